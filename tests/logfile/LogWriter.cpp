// Writes numbered lines to one log file through its own log object, for the
// cross-process test: varnel_log_writer FOLDER FILE COUNT.

#include "Varnel/LogFile.h"

#include <windows.h>
#include <shellapi.h>

#include <string>

int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 4)
        return 2;
    const std::wstring folder = argv[1];
    const std::wstring fileName = argv[2];
    const int count = _wtoi(argv[3]);
    LocalFree(argv);

    CLogFile log(folder, fileName);
    const std::wstring filler(80, L'x');
    const std::wstring writer = L"writer " + std::to_wstring(GetCurrentProcessId()) + L" line ";
    for (int line = 0; line < count; ++line)
        log.WriteText(writer + std::to_wstring(line) + L" " + filler);
    return 0;
}
