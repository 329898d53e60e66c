// identity_probe RESULT_FILE [MODE]: answers the identity exports for the folder
// it stands in and writes them to RESULT_FILE as UTF-8 lines "key=value".
//   MODE addfull    after the first answers, puts a QuenbrookPro.exe file beside
//                   itself and answers again (keys prefixed "again.")
//   MODE badmodule  first asks with an invalid library module, then with its own

#include "VARNEL/AppIdentity.h"
#include "common/LibraryModule.h"
#include "common/Helpers.h"

#include <windows.h>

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

class CResults
{
public:
    void Add(const std::string& key, const std::string& value) { m_text += key + "=" + value + "\n"; }
    void Add(const std::string& key, const std::wstring& value) { Add(key, ToUtf8(value)); }
    bool Save(const std::wstring& path) const
    {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        BOOL ok = WriteFile(file, m_text.data(), static_cast<DWORD>(m_text.size()), &written, nullptr);
        CloseHandle(file);
        return ok && written == m_text.size();
    }

private:
    std::string m_text;
};

void AskEdition(CResults& results, const std::string& prefix)
{
    std::wstring exe = L"untouched";
    results.Add(prefix + "exeHr", Hex(VARNEL::GetAppExeName(&exe)));
    results.Add(prefix + "exe", exe);
    results.Add(prefix + "tamzer", std::to_string(VARNEL::IsTamzerScout()));
    std::wstring display;
    std::wstring internalName;
    results.Add(prefix + "displayHr", Hex(VARNEL::GetAppDisplayName(&display)));
    results.Add(prefix + "display", display);
    results.Add(prefix + "internalHr", Hex(VARNEL::GetAppInternalName(&internalName)));
    results.Add(prefix + "internal", internalName);
}

void AskPath(CResults& results, const std::string& prefix)
{
    std::wstring path = L"untouched";
    results.Add(prefix + "pathHr", Hex(VARNEL::GetAppPath(&path)));
    results.Add(prefix + "path", path);
}

std::wstring OwnFolder()
{
    wchar_t name[MAX_PATH * 4] = {0};
    DWORD length = GetModuleFileNameW(nullptr, name, MAX_PATH * 4);
    std::wstring path(name, length);
    return path.substr(0, path.rfind(L'\\'));
}

} // namespace

int main()
{
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argv == nullptr || argc < 2)
        return 2;
    std::wstring resultFile = argv[1];
    std::wstring mode = argc > 2 ? argv[2] : L"";
    LocalFree(argv);

    CResults results;
    if (mode == L"badmodule")
    {
        SetLibraryModule(reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x10)));
        AskPath(results, "bad.");
        AskEdition(results, "bad.");
        SetLibraryModule(nullptr);
    }
    AskPath(results, "");
    AskEdition(results, "");
    if (mode == L"addfull")
    {
        HANDLE file = CreateFileW((OwnFolder() + L"\\QuenbrookPro.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        AskEdition(results, "again.");
    }
    return results.Save(resultFile) ? 0 : 3;
}
