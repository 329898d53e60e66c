#pragma once

// Exports: the error log and message tracking.

#include "VarnelExport.h"

#include "INTERNAL_IFC/ILogTracker.h"
#include "INTERNAL_IFC/IMasterLog.h"
#include "IQBLog.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace VARNEL {

// A log file of that name in the log folder; empty when the folder cannot be had.
VARNEL_API boost::shared_ptr<IQBLog> GetLogFile(const std::wstring& fileName);
// Deletes the log files starting with prefix that nobody read for a day, except the
// five written last. A prefix with a path separator, colon or wildcard is refused.
VARNEL_API long DeleteOldLogs(const std::wstring& prefix);
// Makes a tracker the calling thread's current log until EndLogTracking.
VARNEL_API boost::shared_ptr<INTERNAL_IFC::ILogTracker> BeginLogTracking(int mostMessages, bool forward);
VARNEL_API void EndLogTracking();
// A master log over the current default log. Its history keeps the last
// mostFinishedKept activities that ended with messages; activityLevel is each
// activity's message limit (0 or less keeps none).
VARNEL_API boost::shared_ptr<INTERNAL_IFC::IMasterLog> CreateMasterLog(const std::wstring& name,
                                                                       int mostFinishedKept, int activityLevel);

} // namespace VARNEL
