/*
 * Keeps messages in memory, in order of arrival and up to a limit, and gives them back as error
 * text, user text or XML. A write first passes the message to the forward log, if there is one,
 * and then calls Keep; m_lock guards the list, so forwarding runs outside it. BeginLogTracking
 * pushes a tracker on the calling thread's log stack and EndLogTracking pops one level there, so
 * the two belong in pairs on one thread.
 */
#include "Varnel/LogTracker.h"

#include "Varnel.h"
#include "Varnel/GlobalMgr.h"
#include "common/Helpers.h"

#include <boost/make_shared.hpp>

#include <cstring>
#include <cwchar>

namespace {

ULONGLONG FileTimeNumber(const SYSTEMTIME& time)
{
    // The fields are packed as they stand, without a change to UTC, so timeft in the export counts
    // in local time.
    FILETIME fileTime;
    if (!SystemTimeToFileTime(&time, &fileTime))
        return 0;
    return (static_cast<ULONGLONG>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

// The record kept with a text message: no failure, the thread's last error.
CCP_Exception TextRecord(DWORD lastError)
{
    return CCP_Exception(0, std::wstring(), lastError, false, -1);
}

void AppendMessageXml(std::wstring& xml, int id, const CLogTracker::CLogMsg& message)
{
    xml.append(L"<msg><id>").append(std::to_wstring(id));
    xml.append(L"</id><hr>").append(std::to_wstring(message.record.hr));
    xml.append(L"</hr><timeft>").append(std::to_wstring(FileTimeNumber(message.time)));
    xml.append(L"</timeft><text>").append(message.text);
    xml.append(L"</text></msg>");
}

} // namespace

// The text ends at the first null character and an odd last byte is dropped: 7 bytes give 3
// characters, and if those are A, null, B, only A is left.
std::wstring Utf16BlockText(const void* data, unsigned long byteCount)
{
    std::wstring text(byteCount / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(&text[0], data, text.size() * sizeof(wchar_t));
    text.resize(std::wcslen(text.c_str()));
    return text;
}

CLogTracker::CLogMsg::CLogMsg(const std::wstring& text_, const CCP_Exception& record_) : text(text_), record(record_)
{
    // Escaped once here, so AppendMessageXml can put the text between its tags unchanged.
    XmlEscape(text);
    GetLocalTime(&time);
}

CLogTracker::CLogTracker(int mostMessages, const boost::shared_ptr<IQBLog>& forward)
    : m_mostMessages(mostMessages), m_forward(forward)
{
}

long CLogTracker::WriteText(const std::wstring& text)
{
    // Read before forwarding, since the forward log's own calls may change the thread's last
    // error.
    const CCP_Exception record = TextRecord(GetLastError());
    if (m_forward)
        m_forward->WriteText(text);
    Keep(text, record);
    return 0;
}

long CLogTracker::WriteError(const CCP_Exception& error, const std::wstring& reportText)
{
    if (m_forward)
        m_forward->WriteError(error, reportText);
    Keep(reportText, error);
    return 0;
}

long CLogTracker::WriteBytes(const void* data, unsigned long byteCount)
{
    if (data == nullptr && byteCount != 0)
        return E_POINTER;
    const CCP_Exception record = TextRecord(GetLastError());
    const std::wstring text = Utf16BlockText(data, byteCount);
    if (m_forward)
        m_forward->WriteText(text);
    Keep(text, record);
    return 0;
}

void CLogTracker::Keep(const std::wstring& text, const CCP_Exception& record)
{
    // Must come before the cast below, which would turn a negative limit into a huge one.
    if (m_mostMessages < 1)
        return;
    CQBCritSecLock lock(m_lock);
    if (m_messages.size() >= static_cast<size_t>(m_mostMessages))
        return;  // full: the first messages are the ones kept
    m_messages.push_back(boost::make_shared<CLogMsg>(text, record));
}

void CLogTracker::Clear()
{
    // Declared before the lock and so destroyed after it: the messages are freed when other
    // threads can already get in again.
    std::list<boost::shared_ptr<CLogMsg> > dropped;
    CQBCritSecLock lock(m_lock);
    dropped.swap(m_messages);
}

// The caller holds m_lock. Only records with hr below 0 count, and a skipped message uses up none
// of mostEntries: with a limit of 1, a text message followed by two errors gives the first error.
std::wstring CLogTracker::ErrorTextLocked(int mostEntries, bool includePlainText)
{
    std::wstring result;
    int taken = 0;
    for (const boost::shared_ptr<CLogMsg>& message : m_messages)
    {
        if (taken >= mostEntries)
            break;
        const CCP_Exception& record = message->record;
        if (record.hr >= 0 || (record.plainText && !includePlainText))
            continue;
        if (taken > 0)
            result += L"\r\n";
        result += record.Format(false);
        ++taken;
    }
    if (taken == 0 && !m_messages.empty())
        return m_messages.front()->text;
    return result;
}

std::wstring CLogTracker::GetErrorText(int mostEntries, bool includePlainText)
{
    CQBCritSecLock lock(m_lock);
    return ErrorTextLocked(mostEntries, includePlainText);
}

std::wstring CLogTracker::GetAllErrorText()
{
    CQBCritSecLock lock(m_lock);
    return ErrorTextLocked(static_cast<int>(m_messages.size()), true);
}

// The plain-text errors' own texts, each once; else the first error line.
std::wstring CLogTracker::GetUserText(bool* usedFallback)
{
    CQBCritSecLock lock(m_lock);
    std::wstring result;
    for (const boost::shared_ptr<CLogMsg>& message : m_messages)
    {
        if (!message->record.plainText)
            continue;
        const std::wstring& text = message->record.text;
        if (result.empty())
            result = text;
        else if (result.find(text) == std::wstring::npos)
            result.append(L"\r\n").append(text);
    }
    // Set before the fallback below fills result, which would hide that no plain text was found.
    if (usedFallback != nullptr)
        *usedFallback = result.empty();
    if (result.empty())
        result = ErrorTextLocked(1, true);
    return result;
}

std::wstring CLogTracker::ExportXml(bool clear)
{
    std::list<boost::shared_ptr<CLogMsg> > dropped;
    CQBCritSecLock lock(m_lock);
    std::wstring xml = L"<log>";
    int id = 0;
    for (const boost::shared_ptr<CLogMsg>& message : m_messages)
        AppendMessageXml(xml, ++id, *message);
    xml += L"</log>";
    // Emptied under the same lock as the export, so a message added by another thread is either in
    // this XML or still in the list.
    if (clear)
        dropped.swap(m_messages);
    return xml;
}

std::wstring CLogTracker::GetXml()
{
    return ExportXml(false);
}

int CLogTracker::GetCount()
{
    CQBCritSecLock lock(m_lock);
    return static_cast<int>(m_messages.size());
}

namespace VARNEL {

boost::shared_ptr<INTERNAL_IFC::ILogTracker> BeginLogTracking(int mostMessages, bool forward)
{
    boost::shared_ptr<INTERNAL_IFC::ILogMgr> logMgr = LookupLogMgr();
    boost::shared_ptr<IQBLog> forwardLog;
    // Takes the default log, not the thread's current one, so a nested tracker forwards past the
    // outer tracker's level.
    if (forward && logMgr)
        forwardLog = logMgr->GetDefaultLog();
    boost::shared_ptr<CLogTracker> tracker = boost::make_shared<CLogTracker>(mostMessages, forwardLog);
    if (logMgr)
        logMgr->PushLog(tracker);
    // The caller shares ownership, so the messages stay readable after EndLogTracking has popped
    // the level.
    return tracker;
}

void EndLogTracking()
{
    boost::shared_ptr<INTERNAL_IFC::ILogMgr> logMgr = LookupLogMgr();
    if (logMgr)
        logMgr->PopLog(false);
}

} // namespace VARNEL
