// Loads the main configuration of a folder once a start event is set, for the
// test of processes starting together: main_config_loader FOLDER RESULT EVENT.
// RESULT gets "hr errors" (the load's HRESULT and the error records it logged).

#include "TestSupport.h"

#include "Varnel.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 4)
        return 2;
    const std::wstring folder = argv[1];
    const std::wstring result = argv[2];
    HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, argv[3]);
    LocalFree(argv);
    if (start == NULL || WaitForSingleObject(start, 30000) != WAIT_OBJECT_0)
        return 3;
    CloseHandle(start);

    testsupport::CScopedTestLog log;
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store;
    long hr = VARNEL::LoadMainConfigurationPath(folder, &store);
    size_t errors = 0;
    for (const testsupport::CRecordingLog::Entry& entry : log.Log().Entries())
        errors += entry.kind == testsupport::CRecordingLog::Entry::Error ? 1 : 0;
    char text[64];
    std::snprintf(text, sizeof text, "%08lx %u", static_cast<unsigned long>(hr), static_cast<unsigned>(errors));
    testsupport::WriteWholeFile(result, text);
    return 0;
}
