#pragma once

#include <string>

namespace INTERNAL_IFC {

// A log that keeps a bounded number of messages for the host and exports them.
class ILogTracker
{
public:
    virtual ~ILogTracker() {}
    virtual std::wstring GetAllErrorText() = 0;
    virtual std::wstring GetErrorText(int mostEntries, bool includePlainText) = 0;
    virtual std::wstring GetUserText(bool* usedFallback) = 0;
    virtual std::wstring ExportXml(bool clear) = 0;
    virtual std::wstring GetXml() = 0;
    virtual int GetCount() = 0;
    virtual void Clear() = 0;
};

} // namespace INTERNAL_IFC
