#pragma once

// Where the report code finds the calling thread's log and the translated
// report texts. The code here sits below the library's managers, so the library
// hands it a sink at start-up; until then reports reach no log and use their
// English texts.

#include "IQBLog.h"

#include <boost/shared_ptr.hpp>

#include <string>

class IReportSink
{
public:
    virtual ~IReportSink() {}
    // The calling thread's current log, else the default log; empty when there is none.
    virtual boost::shared_ptr<IQBLog> ActiveLog() = 0;
    // A copy of Text-table string id, taken while the table cannot change; empty when none.
    virtual std::wstring ReportText(int id) = 0;
};

// The sink is not owned; it must live as long as anything may report (the
// library's lives for the process). Null takes it away again.
void SetReportSink(IReportSink* sink);

// Through the sink: empty without one.
boost::shared_ptr<IQBLog> GetActiveLog();
std::wstring GetReportText(int id);
