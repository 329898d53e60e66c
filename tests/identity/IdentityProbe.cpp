// identity_probe RESULT_FILE [MODE]: answers the identity exports for the folder
// it stands in and writes them to RESULT_FILE as UTF-8 lines "key=value".
//   MODE addfull    after the first answers, puts a QuenbrookPro.exe file beside
//                   itself and answers again (keys prefixed "again.")
//   MODE badmodule  first asks with an invalid library module, then with its own

#include "VARNEL/AppIdentity.h"
#include "common/LibraryModule.h"
#include "common/Helpers.h"
#include "tests/support/ProbeSupport.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

using probe::Hex;
using probe::OwnFolder;

// Gathers the library's identity answers in memory and writes them to the result file in one go at
// the end. The rounds run in one process and therefore share whatever the library remembers, which
// makes their order part of the test. The exit code is 2 without arguments, 3 when the file could
// not be written in full, and 0 otherwise.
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
        // A short write counts as a failure too, so a truncated result file does not end in exit
        // code 0.
        return ok && written == m_text.size();
    }

private:
    std::string m_text;
};

void AskEdition(CResults& results, const std::string& prefix)
{
    // The starting text shows whether a failing call wrote to its output: "untouched" in the
    // answers means that it did not.
    std::wstring exe = L"untouched";
    // The call finishes within this statement, so the next one reads the name it left in exe.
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

} // namespace

int main()
{
    const std::vector<std::wstring> arguments = probe::Arguments();
    if (arguments.empty())
        return 2;
    std::wstring resultFile = arguments[0];
    std::wstring mode = arguments.size() > 1 ? arguments[1] : L"";

    CResults results;
    if (mode == L"badmodule")
    {
        // This round has to come first. A name found in an ordinary round stays for the process
        // and would hide the failure that is asked for here.
        SetLibraryModule(reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x10)));
        AskPath(results, "bad.");
        AskEdition(results, "bad.");
        SetLibraryModule(nullptr);
    }
    AskPath(results, "");
    AskEdition(results, "");
    if (mode == L"addfull")
    {
        // CREATE_NEW does not replace an existing file. If creation fails, the probe still goes
        // on, and the "again." answers describe the folder as it is.
        HANDLE file = CreateFileW((OwnFolder() + L"\\QuenbrookPro.exe").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        AskEdition(results, "again.");
    }
    return results.Save(resultFile) ? 0 : 3;
}
