#pragma once

#include <string>

class CCP_Exception;

// Every log, decorator and activity. Statuses: 0 when the message was taken.
class IQBLog
{
public:
    virtual ~IQBLog() {}
    virtual long WriteBytes(const void* data, unsigned long byteCount) = 0;
    virtual long WriteText(const std::wstring& text) = 0;
    virtual long WriteError(const CCP_Exception& error, const std::wstring& reportText) = 0;
    virtual void Clear() = 0;
};
