#include "common/ErrorReport.h"

#include "common/Helpers.h"
#include "common/LibraryStatic.h"
#include "common/QBCritSec.h"
#include "common/ReportSink.h"

#include <windows.h>

#include <climits>

namespace {

const wchar_t kEnglishProblemRunningTask[] = L"Problem running task";
const wchar_t kEnglishErrorOccurred[] =
    L"An error has occurred. If the problem persists please contact technical support.";
const wchar_t kEnglishAdditionalInformation[] = L"Additional information";

const int kIdProblemRunningTask = 539;
const int kIdErrorOccurred = 540;
const int kIdAdditionalInformation = 541;

// Falls back to the built-in English when GetReportText gives an empty text, so a report keeps its
// headings.
std::wstring ReportString(int id, const wchar_t* english)
{
    std::wstring text = GetReportText(id);
    return text.empty() ? std::wstring(english) : text;
}

void DefaultMessageBox(const std::wstring& text, const std::wstring& caption, UINT style)
{
    MessageBoxW(NULL, text.c_str(), caption.c_str(), style);
}

volatile LONG_PTR g_messageBox = reinterpret_cast<LONG_PTR>(&DefaultMessageBox);

volatile LONG g_threadsWhereNoWindow = 0;

struct CKeptRecord
{
    CCP_Exception error;
    std::wstring text;
    std::wstring title;
};

// The one report that waits for a place where a window may be shown.
class CKeptReport
{
public:
    void Keep(const CCP_Exception& error, const std::wstring& text, const std::wstring& title)
    {
        boost::shared_ptr<CKeptRecord> record(new CKeptRecord{error, text, title});
        CQBCritSecLock hold(m_lock);
        if (m_record)
            return;
        m_record = record;
        InterlockedExchange(&errorreport_detail::g_reportKept, 1);
    }

    boost::shared_ptr<CKeptRecord> Take()
    {
        boost::shared_ptr<CKeptRecord> record;
        CQBCritSecLock hold(m_lock);
        record.swap(m_record);
        InterlockedExchange(&errorreport_detail::g_reportKept, 0);
        return record;
    }

private:
    CQBCritSec m_lock;
    boost::shared_ptr<CKeptRecord> m_record;
};

CKeptReport& KeptReport()
{
    static CLibraryStatic<CKeptReport> kept;
    return kept.Get();
}

class CDisplayLater : public IDisplayErr
{
public:
    void Display(const CCP_Exception& error, const std::wstring& text, const std::wstring& title) override
    {
        KeptReport().Keep(error, text, title);
    }
    // Formatted as the message box that will show it.
    bool ShowsUi() override { return true; }
};

// Builds the display a handler asked for; a log display keeps its log alive.
class CReportDisplay
{
public:
    explicit CReportDisplay(ErrorDisplayKind kind)
    {
        switch (kind)
        {
        case ErrorDisplayKind::ToLog:
            m_log = GetActiveLog();
            m_display.reset(new CDisplayToLog(m_log.get()));
            break;
        case ErrorDisplayKind::Nothing:
            m_display.reset(new CDisplayNothing());
            break;
        case ErrorDisplayKind::MsgBox:
            m_display.reset(new CDisplayMsgBox());
            break;
        case ErrorDisplayKind::MsgBoxLater:
            m_display.reset(new CDisplayLater());
            break;
        }
    }
    IDisplayErr& operator*() const { return *m_display; }
    IDisplayErr* operator->() const { return m_display.get(); }

private:
    // Declared before m_display so that it is destroyed after it: CDisplayToLog holds only a raw
    // pointer to this log.
    boost::shared_ptr<IQBLog> m_log;
    boost::shared_ptr<IDisplayErr> m_display;
};

HRESULT ShowPlainReport(const ErrorSite& site, long hr, const std::wstring& text, const wchar_t* title)
{
    // The text arrives complete, so the record only carries it and hr to the display; the site's
    // context plays no part here.
    CCP_Exception record(hr, text);
    CReportDisplay display(site.display);
    display->Display(record, record.text, title);
    return hr;
}

} // namespace

void ThrowIfFailed(long hr, const wchar_t* text, int line)
{
    // Success codes other than S_OK pass too: S_FALSE (1) returns, E_FAIL (0x80004005, negative as
    // a long) raises.
    if (hr < 0)
    {
        // Read before the exception is built, because building it may call system functions that
        // overwrite the thread's last error.
        DWORD error = GetLastError();
        throw CCP_Exception(hr, text, error, false, line);
    }
}

void ThrowError(long hr, const wchar_t* text)
{
    DWORD error = GetLastError();
    throw CCP_Exception(hr, text, error, true, -1);
}

std::wstring GetFileNamePart(const std::wstring& path)
{
    // Only backslashes separate: "C:\src\a.cpp" gives "a.cpp", while "src/a.cpp" comes back whole
    // and a path ending in a backslash gives an empty text.
    std::wstring::size_type slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring FormatErrorReport(bool interactive, const std::wstring& context, const std::wstring& sourcePath,
                               CCP_Exception error)
{
    std::wstring contextPart;
    if (!context.empty())
        contextPart = ReportString(kIdProblemRunningTask, kEnglishProblemRunningTask) + L": " + context +
                      L"\r\n\r\n";
    // A plain-text record is shown as written: only the context goes in front, with no heading,
    // error code or source file.
    if (error.plainText)
        return contextPart + error.text;

    std::wstring report;
    if (interactive)
        report = ReportString(kIdErrorOccurred, kEnglishErrorOccurred) + L"\r\n\r\n" +
                 ReportString(kIdAdditionalInformation, kEnglishAdditionalInformation) + L":\r\n\r\n";
    else
        report = L"ERROR: ";
    report += contextPart;
    report += error.Format(true);
    report += L" - ";
    // The size test keeps compare from throwing on an empty path, as position 1 would lie past its
    // end. A drive path such as "C:\src\a.cpp" is cut to "a.cpp"; a relative one such as
    // "src\a.cpp" stays whole.
    if (sourcePath.size() > 2)
        report += sourcePath.compare(1, 2, L":\\") == 0 ? GetFileNamePart(sourcePath) : sourcePath;
    return report;
}

std::wstring FormatStdErrorReport(const std::string& what, const std::string& kindName,
                                  const std::wstring& sourcePath, int line)
{
    return FormatPlainErrorReport(QuietToWide(CP_THREAD_ACP, what), QuietToWide(CP_THREAD_ACP, kindName), sourcePath,
                                  line);
}

std::wstring FormatPlainErrorReport(const std::wstring& description, const std::wstring& kindName,
                                    const std::wstring& sourcePath, int line)
{
    DWORD lastError = GetLastError();
    std::wstring report = L"ERROR: " + description + L" " + kindName;
    report += L"\r\n\r\n0x00000000 (0x" + CCP_Exception::Hex(lastError) + L") - :" + std::to_wstring(line);
    report += L" - " + GetFileNamePart(sourcePath);
    return report;
}

void LogText(const std::wstring& text)
{
    boost::shared_ptr<IQBLog> log = GetActiveLog();
    if (log)
        log->WriteText(text);
}

void LogPlainError(long hr, const std::wstring& text)
{
    boost::shared_ptr<IQBLog> log = GetActiveLog();
    if (log)
        log->WriteError(CCP_Exception(hr, text, GetLastError(), true, -1), text);
}

void CSkipRecords::Report(long hr, const std::wstring& text)
{
    if (m_skipped < kMaxRecords)
        LogPlainError(hr, text);
    if (m_skipped < UINT_MAX)
        ++m_skipped;
}

void CSkipRecords::ReportUnlogged(long hr, const std::wstring& text) const
{
    if (m_skipped > kMaxRecords)
        LogPlainError(hr, text + std::to_wstring(m_skipped - kMaxRecords));
}

void CDisplayToLog::Display(const CCP_Exception& error, const std::wstring& text, const std::wstring&)
{
    if (m_log != nullptr)
        m_log->WriteError(error, text);
}

std::wstring CDisplayMsgBox::ShortenForWindow(const std::wstring& text)
{
    const std::wstring::size_type kLimit = 2000;
    const std::wstring::size_type kKept = 1000;
    // A text of 2000 units passes unchanged; one of 5000 becomes 1000 + 7 + 1000 = 2007, the 7
    // being the dots and their line breaks.
    if (text.size() <= kLimit)
        return text;
    return text.substr(0, kKept) + L"\r\n...\r\n" + text.substr(text.size() - kKept);
}

void CDisplayMsgBox::Display(const CCP_Exception& error, const std::wstring& text, const std::wstring& title)
{
    boost::shared_ptr<IQBLog> log = GetActiveLog();
    // The log gets the full text, and gets it before the window opens, since the default message
    // box blocks until the user closes it.
    if (log)
        log->WriteError(error, text);
    MessageBoxHandler show = reinterpret_cast<MessageBoxHandler>(g_messageBox);
    show(ShortenForWindow(text), title.empty() ? L"Error" : title, MB_TASKMODAL);
}

namespace errorreport_detail {
volatile LONG g_reportKept = 0;
}

CNoWindowScope::CNoWindowScope()
{
    InterlockedIncrement(&g_threadsWhereNoWindow);
}

CNoWindowScope::~CNoWindowScope()
{
    InterlockedDecrement(&g_threadsWhereNoWindow);
}

// A failure here must not become the failure of the call that shows it.
void ShowKeptReport()
{
    if (g_threadsWhereNoWindow != 0)
        return;
    try
    {
        boost::shared_ptr<CKeptRecord> kept = KeptReport().Take();
        if (kept)
            CDisplayMsgBox().Display(kept->error, kept->text, kept->title);
    }
    catch (...)
    {
    }
}

MessageBoxHandler SetMessageBoxHandler(MessageBoxHandler handler)
{
    // Null restores the default, so the stored pointer is never null and Display can call it
    // without a test.
    if (handler == nullptr)
        handler = &DefaultMessageBox;
    return reinterpret_cast<MessageBoxHandler>(
        InterlockedExchange(reinterpret_cast<volatile LONG*>(&g_messageBox), reinterpret_cast<LONG>(handler)));
}

HRESULT ReportCaughtRecord(const ErrorSite& site, const CCP_Exception& error)
{
    CReportDisplay display(site.display);
    // The display must exist before the text, because ShowsUi decides between the headed window
    // wording and the short "ERROR: " form.
    std::wstring text = FormatErrorReport(display->ShowsUi(), site.context, site.sourcePath, error);
    display->Display(error, text, L"Application Error");
    return error.hr;
}

HRESULT ReportCaughtStd(const ErrorSite& site, const std::exception& error)
{
    std::wstring text = FormatStdErrorReport(error.what(), "std::exception", site.sourcePath, site.line);
    // A standard exception carries no HRESULT, so callers get this fixed failure code for all of
    // them.
    return ShowPlainReport(site, 0x80040604L, text, L"Application - STL Error");
}

HRESULT ReportCaughtCom(const ErrorSite& site, const _com_error& error)
{
    std::wstring description;
    // ErrorInfo hands out its own reference, hence the Release below; without an info object the
    // description stays empty and the report is still made.
    IErrorInfo* info = error.ErrorInfo();
    if (info != nullptr)
    {
        BSTR text = nullptr;
        // The length comes from the BSTR itself, so embedded NULs survive. The caller owns the
        // string, and SysFreeString accepts null when none was returned.
        if (SUCCEEDED(info->GetDescription(&text)) && text != nullptr)
            description.assign(text, SysStringLen(text));
        SysFreeString(text);
        info->Release();
    }
    std::wstring report = FormatPlainErrorReport(description, L"_com_error", site.sourcePath, site.line);
    return ShowPlainReport(site, error.Error(), report, L"Application - COM Error");
}
