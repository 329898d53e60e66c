#pragma once

// Exports: configuration documents.

#include "VarnelExport.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IConfigMultipleDataMgr.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace VARNEL {

VARNEL_API HRESULT CreateBlankConfigDataMgr(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
VARNEL_API HRESULT CopyConfigDataMgr(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& source,
                                     boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
// An empty multi-part configuration; its IConfigDataMgr face is a dynamic cast away.
VARNEL_API HRESULT CreateMultiConfigDataMgr(boost::shared_ptr<INTERNAL_IFC::IConfigMultipleDataMgr>* out);

// The main configuration and the auxiliary files of the configuration folder.
// long results are HRESULTs; every one of these fills *out, with a new blank
// store when it fails.

// The built-in defaults, bound to no file and not upgraded; 0.
VARNEL_API long CreateMainDefaultConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
// The defaults after the upgrade step, as every loaded main configuration passes it.
VARNEL_API long LoadMainDefaultConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
// The upgraded defaults, or an empty pointer when they cannot be made.
VARNEL_API boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> GetDefaultConfiguration();
// config_v9.xml of folder over the defaults (config.xml converted when it is the
// only one, the defaults written when neither exists), upgraded and checked.
VARNEL_API long LoadMainConfigurationPath(const std::wstring& folder,
                                          boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
// The same in the configuration folder of the master configuration.
VARNEL_API long LoadMainConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
// A document text over the defaults, bound to no file; the empty text gives the upgraded defaults.
VARNEL_API long LoadMainConfigurationXML(const std::wstring& xml,
                                         boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
// A file of the configuration folder as it is, bound to it; a missing or
// unreadable file gives an empty store and 0. name is a bare file name.
VARNEL_API long LoadConfigurationFile(const std::wstring& name,
                                      boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
VARNEL_API long LoadIndexAppConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);    // index.xml
VARNEL_API long LoadHistoryConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);     // history.xml
VARNEL_API long LoadMessageConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);     // msg.xml

} // namespace VARNEL
