// Loads the main configuration of a folder once a start event is set, for the
// test of processes starting together: main_config_loader FOLDER RESULT EVENT.
// RESULT gets "hr errors" (the load's HRESULT and the error records it logged).

#include "ProbeSupport.h"
#include "TestSupport.h"

#include "Varnel.h"

#include <windows.h>

#include <string>
#include <vector>

int main()
{
    const std::vector<std::wstring> arguments = probe::Arguments();
    if (arguments.size() != 3)
        return 2;
    const std::wstring& folder = arguments[0];
    const std::wstring& result = arguments[1];
    HANDLE start = OpenEventW(SYNCHRONIZE, FALSE, arguments[2].c_str());
    if (start == NULL || WaitForSingleObject(start, 30000) != WAIT_OBJECT_0)
        return 3;
    CloseHandle(start);

    testsupport::CScopedTestLog log;
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store;
    long hr = VARNEL::LoadMainConfigurationPath(folder, &store);
    size_t errors = 0;
    for (const testsupport::CRecordingLog::Entry& entry : log.Log().Entries())
        errors += entry.kind == testsupport::CRecordingLog::Entry::Error ? 1 : 0;
    testsupport::WriteWholeFile(result, probe::Hex(hr) + " " + std::to_string(errors));
    return 0;
}
