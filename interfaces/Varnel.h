#pragma once

// Everything a host needs from Varnel.dll: the exports and every interface.

#include "VarnelExport.h"

#include "CCP_Exception.h"
#include "ConfigTypes.h"
#include "IDisplayErr.h"
#include "IQBLog.h"

#include "INTERNAL_IFC/IGlobalMgr.h"
#include "INTERNAL_IFC/ILogFile.h"
#include "INTERNAL_IFC/ILogMgr.h"
#include "INTERNAL_IFC/ILogTracker.h"
#include "INTERNAL_IFC/IQBStream.h"
#include "INTERNAL_IFC/IScopedLock.h"
#include "INTERNAL_IFC/IThreadMgr.h"
#include "INTERNAL_IFC/IUnknownMgr.h"

#include "RES/ILanguageMgr.h"

#include "CNumberFormatStruct.h"
#include "FEATURE/IFeatureMgr.h"

#include "VARNEL/AppIdentity.h"
#include "VARNEL/Lifecycle.h"
#include "VARNEL/Localisation.h"

// The file streams of Rillet.dll, which Varnel.dll imports and hosts link with it.
#include "Rillet.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace VARNEL {

// Logging.
// A log file of that name in the log folder; empty when the folder cannot be had.
VARNEL_API boost::shared_ptr<IQBLog> GetLogFile(const std::wstring& fileName);
// Deletes the log files starting with prefix that nobody read for a day, except the
// five written last. A prefix with a path separator, colon or wildcard is refused.
VARNEL_API long DeleteOldLogs(const std::wstring& prefix);
// Makes a tracker the calling thread's current log until EndLogTracking.
VARNEL_API boost::shared_ptr<INTERNAL_IFC::ILogTracker> BeginLogTracking(int mostMessages, bool forward);
VARNEL_API void EndLogTracking();

} // namespace VARNEL
