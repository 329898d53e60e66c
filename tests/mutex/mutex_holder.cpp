// The second process of the named-mutex tests.
//   mutex_holder hold    PATH BASE  holds PATH's mutex, sets event BASE-ready, and gives
//                                   the mutex back once event BASE-release is set
//   mutex_holder abandon PATH BASE  the same, but ends the process still holding it
//   mutex_holder try     PATH MS    whether PATH's mutex can be had within MS milliseconds

#include "common/NamedEvent.h"

#include <shellapi.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

enum ExitCode
{
    kDone = 0,
    kNotAcquired = 1,
    kBadArguments = 2,
    kNoObject = 3,
    kNoReleaseSignal = 4,
    kEndedHolding = 7
};

const DWORD kReleaseWaitMs = 60000;

std::vector<std::wstring> Arguments()
{
    std::vector<std::wstring> arguments;
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (list != nullptr)
    {
        arguments.assign(list, list + count);
        LocalFree(list);
    }
    return arguments;
}

boost::shared_ptr<CNamedEvent> OpenEvent(const std::wstring& name)
{
    boost::shared_ptr<CNamedEvent> event;
    CreateNamedEvent(name.c_str(), &event);
    return event;
}

int Hold(const std::wstring& path, const std::wstring& base, bool abandon)
{
    boost::shared_ptr<CNamedEvent> ready = OpenEvent(base + L"-ready");
    boost::shared_ptr<CNamedEvent> release = OpenEvent(base + L"-release");
    boost::shared_ptr<CNamedMutex> mutex;
    if (!ready || !release || FAILED(CreateNamedMutex(path.c_str(), &mutex)))
        return kNoObject;
    CNamedMutexLock lock;
    if (!lock.Acquire(mutex))
        return kNotAcquired;
    SetEvent(ready->Handle());
    if (WaitForSingleObject(release->Handle(), kReleaseWaitMs) != WAIT_OBJECT_0)
        return kNoReleaseSignal;
    if (abandon)
        ExitProcess(kEndedHolding);  // no destructors run: the mutex is left owned
    return kDone;
}

int Try(const std::wstring& path, DWORD timeoutMs)
{
    boost::shared_ptr<CNamedMutex> mutex;
    if (FAILED(CreateNamedMutex(path.c_str(), &mutex)))
        return kNoObject;
    CNamedMutexLock lock;
    return lock.Acquire(mutex, timeoutMs) ? kDone : kNotAcquired;
}

} // namespace

int main()
{
    std::vector<std::wstring> arguments = Arguments();
    if (arguments.size() != 4)
        return kBadArguments;
    const std::wstring& mode = arguments[1];
    if (mode == L"hold" || mode == L"abandon")
        return Hold(arguments[2], arguments[3], mode == L"abandon");
    if (mode == L"try")
        return Try(arguments[2], static_cast<DWORD>(std::wcstoul(arguments[3].c_str(), nullptr, 10)));
    return kBadArguments;
}
