#pragma once

// Error records: raising, report texts, displays and the boundary handlers.

#include "CCP_Exception.h"
#include "IDisplayErr.h"
#include "IQBLog.h"

#include <boost/shared_ptr.hpp>

#include <comdef.h>

#include <exception>
#include <string>
#include <type_traits>

#define VARNEL_WIDEN2(x) L##x
#define VARNEL_WIDEN(x) VARNEL_WIDEN2(x)
// The source file named in reports: its own name, not the build machine's path.
#define VARNEL_SOURCE_FILE VARNEL_WIDEN(__FILE_NAME__)

// Raises when hr is negative, with the thread's last error and the caller's line.
void ThrowIfFailed(long hr, const wchar_t* text, int line);
// Always raises a plain-text record.
[[noreturn]] void ThrowError(long hr, const wchar_t* text);

// A plain-text record with the thread's last error and no line, written to the
// active log only; the operation goes on.
void LogPlainError(long hr, const std::wstring& text);
// A text message to the active log; nothing without one.
void LogText(const std::wstring& text);

// The records of what one pass over outside input skips: the first ones are
// written to the active log, the rest only counted, so that input full of bad
// entries cannot flood the log.
class CSkipRecords
{
public:
    static const unsigned kMaxRecords = 16;

    // Whether the next skip is still written out; a caller may silence the
    // reports of its own steps once it is not.
    bool Logging() const { return m_skipped < kMaxRecords; }
    // A plain-text record (LogPlainError) while logging, else only counted.
    void Report(long hr, const std::wstring& text);
    // One record of the skips only counted: text followed by their number; nothing when there are none.
    void ReportUnlogged(long hr, const std::wstring& text) const;

private:
    unsigned m_skipped = 0;
};

std::wstring GetFileNamePart(const std::wstring& path);
std::wstring FormatErrorReport(bool interactive, const std::wstring& context, const std::wstring& sourcePath,
                               CCP_Exception error);
std::wstring FormatStdErrorReport(const std::string& what, const std::string& kindName,
                                  const std::wstring& sourcePath, int line);
std::wstring FormatPlainErrorReport(const std::wstring& description, const std::wstring& kindName,
                                    const std::wstring& sourcePath, int line);

class CDisplayToLog : public IDisplayErr
{
public:
    explicit CDisplayToLog(IQBLog* log) : m_log(log) {}
    void Display(const CCP_Exception& error, const std::wstring& text, const std::wstring& title) override;
    bool ShowsUi() override { return false; }

private:
    IQBLog* m_log;
};

class CDisplayNothing : public IDisplayErr
{
public:
    void Display(const CCP_Exception&, const std::wstring&, const std::wstring&) override {}
    bool ShowsUi() override { return false; }
};

class CDisplayMsgBox : public IDisplayErr
{
public:
    void Display(const CCP_Exception& error, const std::wstring& text, const std::wstring& title) override;
    bool ShowsUi() override { return true; }

    // The text as the window shows it: long texts keep their first and last 1000 units.
    static std::wstring ShortenForWindow(const std::wstring& text);
};

// The message box behind CDisplayMsgBox; tests put a recorder in its place.
typedef void (*MessageBoxHandler)(const std::wstring& text, const std::wstring& caption, UINT style);
MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler);  // returns the previous one

enum class ErrorDisplayKind
{
    ToLog,
    Nothing,
    MsgBox,
    // The message box, shown later: for a report found where no window may be
    // shown (start-up under the loader's lock). See ShowKeptReport.
    MsgBoxLater
};

// Marks the calling thread's stay where nothing may show a window or wait on
// the user (the library's entry point, under the loader's lock; start-up, under
// the library's own): kept reports wait until no thread is in such a place.
class CNoWindowScope
{
public:
    CNoWindowScope();
    ~CNoWindowScope();
    CNoWindowScope(const CNoWindowScope&) = delete;
    CNoWindowScope& operator=(const CNoWindowScope&) = delete;
};

namespace errorreport_detail {
extern volatile LONG g_reportKept;  // a report of MsgBoxLater waits to be shown
}

// Shows the report kept by a MsgBoxLater display through the message box and
// forgets it; nothing while a thread is in a CNoWindowScope or nothing is kept.
// Only the first kept report waits: start-up keeps at most one. Every boundary
// handler asks before its body runs, so the host's first call shows it.
void ShowKeptReport();
inline void ShowKeptReportIfAny()
{
    if (errorreport_detail::g_reportKept != 0)
        ShowKeptReport();
}

// Where a boundary handler stands and how it reports.
struct ErrorSite
{
    ErrorSite(const wchar_t* sourcePath_, int line_) : sourcePath(sourcePath_), line(line_) {}
    ErrorSite& Context(const wchar_t* text)
    {
        context = text;
        return *this;
    }
    ErrorSite& Display(ErrorDisplayKind kind)
    {
        display = kind;
        return *this;
    }

    const wchar_t* sourcePath;
    int line;
    const wchar_t* context = L"";
    ErrorDisplayKind display = ErrorDisplayKind::ToLog;
};

#define VARNEL_SITE() ::ErrorSite(VARNEL_SOURCE_FILE, __LINE__)

HRESULT ReportCaughtRecord(const ErrorSite& site, const CCP_Exception& error);
HRESULT ReportCaughtStd(const ErrorSite& site, const std::exception& error);
HRESULT ReportCaughtCom(const ErrorSite& site, const _com_error& error);

// Runs body under the three boundary handlers and turns what they catch into
// a report and an HRESULT. A body returning void counts as S_OK.
template <class Body>
HRESULT Guarded(const ErrorSite& site, Body&& body)
{
    ShowKeptReportIfAny();
    try
    {
        if constexpr (std::is_void_v<decltype(body())>)
        {
            body();
            return S_OK;
        }
        else
        {
            return body();
        }
    }
    catch (CCP_Exception error)
    {
        return ReportCaughtRecord(site, error);
    }
    catch (const std::exception& error)
    {
        return ReportCaughtStd(site, error);
    }
    catch (const _com_error& error)
    {
        return ReportCaughtCom(site, error);
    }
}
