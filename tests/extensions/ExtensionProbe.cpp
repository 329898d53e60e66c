// extension_probe RESULT_FILE [LATE_COPY]: tests a filter through the library's
// process-wide extension cache, as a host does, from the folder it stands in, and
// writes "key=value" lines to RESULT_FILE. With LATE_COPY it then copies that
// file beside itself as Addleaf.dll and tests again with a new filter manager.

#include "TestSupport.h"
#include "VARNEL/Filters.h"
#include "common/Helpers.h"

#include <windows.h>

#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

std::string Hex(long hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(hr));
    return text;
}

std::string TestOnce(const std::string& key)
{
    boost::shared_ptr<INTERNAL_IFC::IFilterMgr> filters;
    if (VARNEL::CreateFilterMgr(&filters) != 0 || !filters)
        return key + ".created=0\n";
    std::wstring verdict = L"untouched";
    long hr = filters->TestFilter(L"vftprobe", &verdict);
    return key + ".hr=" + Hex(hr) + "\n" + key + ".verdict=" + ToUtf8(verdict) + "\n";
}

} // namespace

int main()
{
    int count = 0;
    wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr || count < 2)
        return 2;
    const std::wstring resultFile = args[1];
    const std::wstring lateCopy = count > 2 ? args[2] : L"";
    LocalFree(args);

    CoInitialize(nullptr);
    std::string answers;
    {
        testsupport::CScopedTestLog log;
        answers += TestOnce("first");
        if (!lateCopy.empty())
        {
            answers += CopyFileW(lateCopy.c_str(), (testsupport::ExecutableFolder() + L"\\Addleaf.dll").c_str(), FALSE)
                           ? "copied=1\n"
                           : "copied=0\n";
            answers += TestOnce("second");
        }
        const wchar_t* const counted[][2] = {{L"loadRecords", L"Loading library from install location"},
                                             {L"gettingLibrary", L"Getting library"},
                                             {L"loadingExternal", L"Loading ExternalIFilterMgr"}};
        for (const auto& count : counted)
            answers += ToUtf8(count[0]) + "=" + std::to_string(log.Log().CountHolding(count[1])) + "\n";
    }
    CoUninitialize();
    testsupport::WriteWholeFile(resultFile, answers);
    return 0;
}
