#pragma once

// A log that keeps the first messages of a host task, up to a limit, and can pass
// each one on to another log.

#include "CCP_Exception.h"
#include "INTERNAL_IFC/ILogTracker.h"
#include "IQBLog.h"
#include "common/QBCritSec.h"

#include <boost/shared_ptr.hpp>

#include <windows.h>

#include <list>
#include <string>

// A byte block written to a log, read as UTF-16 text: an odd last byte is
// ignored and the text ends at its first NUL, so a block passed with its
// terminator puts no NUL into a text log.
std::wstring Utf16BlockText(const void* data, unsigned long byteCount);

class CLogTracker : public IQBLog, public INTERNAL_IFC::ILogTracker
{
public:
    // One kept message; its text is stored XML-escaped.
    struct CLogMsg
    {
        CLogMsg(const std::wstring& text, const CCP_Exception& record);

        std::wstring text;
        SYSTEMTIME time;
        CCP_Exception record;
    };

    // A limit of 0 or less keeps nothing; forwarding still works.
    CLogTracker(int mostMessages, const boost::shared_ptr<IQBLog>& forward);

    long WriteBytes(const void* data, unsigned long byteCount) override;
    long WriteText(const std::wstring& text) override;
    long WriteError(const CCP_Exception& error, const std::wstring& reportText) override;
    void Clear() override;  // also ILogTracker::Clear

    std::wstring GetAllErrorText() override;
    std::wstring GetErrorText(int mostEntries, bool includePlainText) override;
    std::wstring GetUserText(bool* usedFallback) override;
    std::wstring ExportXml(bool clear) override;
    std::wstring GetXml() override;
    int GetCount() override;

private:
    // Keeps the message while fewer than the limit are kept: the first ones stay.
    void Keep(const std::wstring& text, const CCP_Exception& record);
    std::wstring ErrorTextLocked(int mostEntries, bool includePlainText);

    std::list<boost::shared_ptr<CLogMsg> > m_messages;  // oldest first
    CQBCritSec m_lock;
    const int m_mostMessages;
    const boost::shared_ptr<IQBLog> m_forward;  // may be empty
};
