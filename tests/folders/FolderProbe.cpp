// folder_probe SCRIPT ANSWERS: runs the folder and master-configuration calls of
// SCRIPT (UTF-8, one call a line, fields split by tabs) in the folder it stands
// in, which is its installation folder, and writes one UTF-8 line per call to
// ANSWERS: the call's HRESULT in hex, then its values, split by tabs.
//
//   start                 builds the library's globals (registry, logs, err.log)
//   call                  runs one boundary handler, as the host's first call does
//   folder NAME           a named folder export: ConfigFile, LogFile, CacheFolder,
//                         FavouriteFolder, IndexFolder, CrashReports, TempFolder
//   resolve PATH          the library's folder manager: ResolveFolderPath
//   expand TEXT           ExpandMacros (its HRESULT is always 0)
//   appdata | thunderbird | systemp
//                         GetAppDataFolder, GetThunderbirdProfiles, GetSystemTempFolder
//   master KEY            GetGlobalMasterConfiguration: value of FOLDERS/KEY, the
//                         store's number (1 for the first store seen, and so on), its path
//   load KEY              LoadMasterConfiguration, answered the same way
//   hold                  keeps the store of the last master or load line
//   held KEY              FOLDERS/KEY of the kept store
//   replace FILE          copies FILE of this folder over master.xml with a newer
//                         last-write time
//   log NAME TEXT         GetLogFile(NAME) and writes TEXT to it
//   deleteold PREFIX      DeleteOldLogs
//   shown TEXT            how many message boxes the error display has shown (none
//                         opens: they are recorded), the last one's caption, and
//                         "found" or "missing" for TEXT in its text

#include "VARNEL/Folders.h"
#include "VARNEL/Logging.h"
#include "Varnel/AppFolderMgr.h"
#include "Varnel/Startup.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "tests/support/ProbeSupport.h"

#include <windows.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using probe::Hex;
using probe::OwnFolder;

typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> Store;

std::string ReadFile(const std::wstring& path)
{
    std::string bytes;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

bool WriteFile(const std::wstring& path, const std::string& bytes, const FILETIME* written)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    DWORD count = 0;
    BOOL ok = bytes.empty() || ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr);
    ok = ok && (written == nullptr || SetFileTime(file, nullptr, nullptr, written));
    CloseHandle(file);
    return ok != FALSE;
}

// Each replacement is dated ten seconds after the one before, so a change test
// cannot miss it however coarse the file system's clock.
bool ReplaceFile(const std::wstring& path, const std::string& bytes)
{
    static ULONGLONG step = 0;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG tenSeconds = 100000000ULL;
    ULONGLONG later = ((static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime) + (++step) * tenSeconds;
    FILETIME time = {static_cast<DWORD>(later), static_cast<DWORD>(later >> 32)};
    return WriteFile(path, bytes, &time);
}

struct ShownBoxes
{
    int count = 0;
    std::wstring text;
    std::wstring caption;
};

ShownBoxes& Shown()
{
    static ShownBoxes shown;
    return shown;
}

void RecordMessageBox(const std::wstring& text, const std::wstring& caption, UINT)
{
    ++Shown().count;
    Shown().text = text;
    Shown().caption = caption;
}

class CProbe
{
public:
    std::string Run(const std::vector<std::string>& fields)
    {
        const std::string& call = fields[0];
        const std::wstring argument = fields.size() > 1 ? ToWide(CP_UTF8, fields[1]) : std::wstring();
        if (call == "start")
        {
            InitGlobals();
            return Hex(S_OK);
        }
        if (call == "call")
            return Hex(Guarded(VARNEL_SITE(), [] {}));
        if (call == "folder")
            return Folder(argument);
        if (call == "resolve")
        {
            std::wstring out = L"untouched";
            long hr = LibraryFolderMgr().ResolveFolderPath(argument, &out);
            return Hex(hr) + "\t" + ToUtf8(out);
        }
        if (call == "expand")
            return Hex(S_OK) + "\t" + ToUtf8(LibraryFolderMgr().ExpandMacros(argument));
        if (call == "appdata")
        {
            std::wstring out;
            long hr = LibraryFolderMgr().GetAppDataFolder(&out);
            return Hex(hr) + "\t" + ToUtf8(out);
        }
        if (call == "thunderbird")
            return Hex(S_OK) + "\t" + ToUtf8(LibraryFolderMgr().GetThunderbirdProfiles());
        if (call == "systemp")
            return Hex(S_OK) + "\t" + ToUtf8(LibraryFolderMgr().GetSystemTempFolder());
        if (call == "master")
            return Master(&VARNEL::GetGlobalMasterConfiguration, argument);
        if (call == "load")
            return Master(&VARNEL::LoadMasterConfiguration, argument);
        if (call == "hold")
        {
            m_held = m_last;
            return Hex(m_held ? S_OK : E_POINTER);
        }
        if (call == "held")
            return m_held ? Hex(S_OK) + "\t" + ToUtf8(m_held->GetString(L"FOLDERS", argument, L"-")) : Hex(E_POINTER);
        if (call == "replace")
        {
            const std::wstring folder = OwnFolder();
            return Hex(ReplaceFile(folder + L"\\master.xml", ReadFile(folder + L"\\" + argument)) ? S_OK : E_FAIL);
        }
        if (call == "log")
        {
            boost::shared_ptr<IQBLog> log = VARNEL::GetLogFile(argument);
            const std::string text = fields.size() > 2 ? fields[2] : std::string();
            return Hex(log ? log->WriteText(ToWide(CP_UTF8, text)) : E_POINTER);
        }
        if (call == "deleteold")
            return Hex(VARNEL::DeleteOldLogs(argument));
        if (call == "shown")
        {
            const ShownBoxes& shown = Shown();
            const bool found = !argument.empty() && shown.text.find(argument) != std::wstring::npos;
            return Hex(S_OK) + "\t" + std::to_string(shown.count) + "\t" + ToUtf8(shown.caption) + "\t" +
                   (found ? "found" : "missing");
        }
        return Hex(E_INVALIDARG);
    }

private:
    std::string Folder(const std::wstring& name)
    {
        static const std::map<std::wstring, long (*)(std::wstring*)> exports = {
            {L"ConfigFile", &VARNEL::GetConfigLocation},     {L"LogFile", &VARNEL::GetLogFileLocation},
            {L"CacheFolder", &VARNEL::GetCacheFolder},       {L"FavouriteFolder", &VARNEL::GetFavouritesFolder},
            {L"IndexFolder", &VARNEL::GetIndexFolder},       {L"CrashReports", &VARNEL::GetCrashReportFolder},
            {L"TempFolder", &VARNEL::GetBaseTempFolder}};
        std::map<std::wstring, long (*)(std::wstring*)>::const_iterator found = exports.find(name);
        if (found == exports.end())
            return Hex(E_INVALIDARG);
        std::wstring out = L"untouched";
        long hr = found->second(&out);
        return Hex(hr) + "\t" + ToUtf8(out);
    }

    std::string Master(long (*get)(Store*), const std::wstring& key)
    {
        Store store;
        long hr = get(&store);
        if (!store)
            return Hex(hr);
        m_last = store;
        size_t number = 0;
        while (number < m_seen.size() && m_seen[number] != store)
            ++number;
        if (number == m_seen.size())
            m_seen.push_back(store);
        return Hex(hr) + "\t" + ToUtf8(store->GetString(L"FOLDERS", key, L"-")) + "\t" + std::to_string(number + 1) +
               "\t" + ToUtf8(store->GetPath());
    }

    Store m_last;
    Store m_held;
    std::vector<Store> m_seen;  // every store answered, kept so none is freed and its address reused
};

std::vector<std::string> SplitFields(const std::string& line)
{
    std::vector<std::string> fields;
    std::string::size_type start = 0;
    for (;;)
    {
        std::string::size_type tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

} // namespace

int main()
{
    const std::vector<std::wstring> arguments = probe::Arguments();
    if (arguments.size() < 2)
        return 2;
    const std::wstring scriptFile = arguments[0];
    const std::wstring answerFile = arguments[1];

    SetMessageBoxHandler(&RecordMessageBox);  // a test never waits on a window
    CProbe probe;
    std::istringstream script(ReadFile(scriptFile));
    std::string answers;
    std::string line;
    while (std::getline(script, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            answers += probe.Run(SplitFields(line)) + "\n";
    }
    return WriteFile(answerFile, answers, nullptr) ? 0 : 3;
}
