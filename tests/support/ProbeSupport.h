#pragma once

// Pieces every probe program shares; header-only, since the probes link the
// library's code and not the test support sources.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace probe {

// An HRESULT as eight lower-case hexadecimal digits.
inline std::string Hex(long hr)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08lx", static_cast<unsigned long>(hr));
    return text;
}

// The folder of the running program, which is its installation folder.
inline std::wstring OwnFolder()
{
    wchar_t name[MAX_PATH * 4] = {0};
    DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH * 4);
    std::wstring path(name, length);
    return path.substr(0, path.rfind(L'\\'));
}

// The command line's arguments after the program's name.
inline std::vector<std::wstring> Arguments()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::vector<std::wstring> arguments;
    if (argv == nullptr)
        return arguments;
    arguments.assign(argv + (argc > 0 ? 1 : 0), argv + argc);
    LocalFree(argv);
    return arguments;
}

} // namespace probe
