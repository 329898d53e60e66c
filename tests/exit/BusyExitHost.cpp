// A host whose threads still log when main returns: the process ends while they
// are inside the library, holding its locks or the heap's.
//
//   busy_exit_host THREADS

#include "Varnel.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

namespace {

const DWORD kMainRunsMs = 50;

DWORD WINAPI LogForEver(void*)
{
    boost::shared_ptr<INTERNAL_IFC::ILogMgr> logs = boost::dynamic_pointer_cast<INTERNAL_IFC::ILogMgr>(
        VARNEL::GetGlobalMgr(nullptr, nullptr)->GetInterface(INTERNAL_IFC::GM_LOG_MGR));
    for (unsigned round = 0;; ++round)
    {
        VARNEL::BeginLogTracking(20, false);
        if (boost::shared_ptr<IQBLog> log = logs->GetLog())
            log->WriteText(L"busy at exit " + std::to_wstring(round));
        std::wstring path;
        VARNEL::GetAppPath(&path);
        VARNEL::EndLogTracking();
    }
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    int threads = argc > 1 ? static_cast<int>(wcstol(argv[1], nullptr, 10)) : 4;
    for (int i = 0; i < threads; ++i)
    {
        HANDLE thread = CreateThread(nullptr, 0, &LogForEver, nullptr, 0, nullptr);
        if (thread == NULL)
            return 3;
        CloseHandle(thread);
    }
    Sleep(kMainRunsMs);
    return 0;
}
