/*
 * Holds one process-wide sink pointer, swapped atomically, to which the log and text lookups are
 * forwarded.
 */
#include "common/ReportSink.h"

#include <windows.h>

namespace {

// Set once at start-up and read by every report, from any thread.
IReportSink* volatile g_sink = nullptr;

IReportSink* CurrentSink()
{
    // Exchanging null for null changes nothing, so this is an atomic read.
    return static_cast<IReportSink*>(
        InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&g_sink), nullptr, nullptr));
}

} // namespace

void SetReportSink(IReportSink* sink)
{
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&g_sink), sink);
}

boost::shared_ptr<IQBLog> GetActiveLog()
{
    // Test and call share one copy, so a concurrent change cannot slip between them.
    IReportSink* sink = CurrentSink();
    return sink != nullptr ? sink->ActiveLog() : boost::shared_ptr<IQBLog>();
}

std::wstring GetReportText(int id)
{
    IReportSink* sink = CurrentSink();
    return sink != nullptr ? sink->ReportText(id) : std::wstring();
}
