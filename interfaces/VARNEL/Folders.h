#pragma once

// Exports: the master configuration and the application folders it names.

#include "VarnelExport.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "VARNEL/IAppFolderMgr.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace VARNEL {

// Results of type long are HRESULTs; out-parameters are written only on success.

// The built-in master configuration: section FOLDERS based on $(InstallFolder)
// when portable, else on $(ApplicationData). Bound to no file.
VARNEL_API long CreateDefaultMasterConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out,
                                                 bool portable);
// A new store: the portable defaults with master.xml of the installation folder
// merged over them (a missing file keeps the defaults).
VARNEL_API long LoadMasterConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
// The process's shared master configuration, loaded once and brought up to date
// when master.xml changes; an edit that does not load keeps the last good content.
VARNEL_API long GetGlobalMasterConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);

// A new folder manager of the host's own.
VARNEL_API long CreateAppFolderMgr(boost::shared_ptr<IAppFolderMgr>* out);

// The configured folders, resolved by the library's own folder manager: macro
// replaced, created when missing, a trailing backslash of the value kept.
VARNEL_API long GetConfigLocation(std::wstring* out);
VARNEL_API long GetLogFileLocation(std::wstring* out);
VARNEL_API long GetCacheFolder(std::wstring* out);
VARNEL_API long GetFavouritesFolder(std::wstring* out);
VARNEL_API long GetIndexFolder(std::wstring* out);
VARNEL_API long GetBaseTempFolder(std::wstring* out);
VARNEL_API long GetCrashReportFolder(std::wstring* out);

} // namespace VARNEL
