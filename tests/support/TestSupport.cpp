/*
 * Captures what the library would show or log, and gives tests scratch folders, child processes
 * and temporary replacements of library-wide pointers. Two file-level objects hook the message-box
 * and report paths during static initialization, so tests need no setup call for them. Message
 * boxes and log records are collected under critical sections and handed out as copies or by swap,
 * so callers examine them without holding a lock. The scoped classes save a pointer, install their
 * own and put the old one back, and therefore must be destroyed in reverse order of creation.
 */
#include "TestSupport.h"

#include "Varnel/GlobalMgr.h"
#include "Varnel/MasterConfig.h"
#include "common/DataMgr.h"
#include "common/ErrorReport.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace testsupport {

namespace {

// Guards g_shown, since message boxes may be reported from several threads. g_redirect initializes
// it.
CRITICAL_SECTION g_shownLock;
std::vector<ShownMessageBox> g_shown;

void RecordMessageBox(const std::wstring& text, const std::wstring& caption, UINT style)
{
    EnterCriticalSection(&g_shownLock);
    g_shown.push_back(ShownMessageBox{text, caption, style});
    LeaveCriticalSection(&g_shownLock);
}

struct MessageBoxRedirect
{
    // The lock is initialized before the handler is installed, because the handler enters it on
    // its first call. g_shown is defined above g_redirect, so it is already constructed by then.
    MessageBoxRedirect()
    {
        InitializeCriticalSection(&g_shownLock);
        SetMessageBoxHandler(&RecordMessageBox);
    }
} g_redirect;

// The tests publish registries of their own without start-up, so the report
// code gets the library's sink as start-up would hand it over.
struct ReportSinkInstaller
{
    ReportSinkInstaller() { InstallLibraryReportSink(); }
} g_reportSink;

// A log manager whose every log is one fixed log.
class CFixedLogMgr : public INTERNAL_IFC::ILogMgr, public INTERNAL_IFC::IUnknownMgr
{
public:
    explicit CFixedLogMgr(const boost::shared_ptr<IQBLog>& log) : m_log(log) {}
    boost::shared_ptr<IQBLog> GetDefaultLog() override { return m_log; }
    boost::shared_ptr<IQBLog> GetLog() override { return m_log; }
    // Replaces the log that GetLog returns as well, since both getters read the same member.
    void SetDefaultLog(const boost::shared_ptr<IQBLog>& log) override { m_log = log; }
    // Pushes and pops are ignored, so code under test cannot move the active log away from the one
    // the test watches.
    void PushLog(const boost::shared_ptr<IQBLog>&) override {}
    void PopLog(bool) override {}

private:
    boost::shared_ptr<IQBLog> m_log;
};

// Removes children before their folder, because RemoveDirectoryW refuses a folder that still has
// content. Failures are ignored, so a file that is still open leaves its folder chain behind.
void RemoveTree(const std::wstring& path)
{
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((path + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            std::wstring name = data.cFileName;
            // Without this skip the recursion would re-enter the same folder or climb into its
            // parent.
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = path + L"\\" + name;
            if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(child);
            else
            {
                // DeleteFileW refuses a read-only file, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(find, &data));
        // The search handle has to be closed before the folder is removed, as it keeps the folder
        // in use.
        FindClose(find);
    }
    RemoveDirectoryW(path.c_str());
}

} // namespace

std::vector<ShownMessageBox> TakeShownMessageBoxes()
{
    EnterCriticalSection(&g_shownLock);
    std::vector<ShownMessageBox> shown;
    // Swapping empties the shared list, so each box is handed out once and the next call starts
    // from nothing.
    shown.swap(g_shown);
    LeaveCriticalSection(&g_shownLock);
    return shown;
}

void CRecordingLog::Add(const Entry& entry)
{
    EnterCriticalSection(&m_lock);
    m_entries.push_back(entry);
    LeaveCriticalSection(&m_lock);
}

long CRecordingLog::WriteBytes(const void* data, unsigned long byteCount)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    // Each byte becomes one character without decoding: 0x41 0xE9 gives U+0041 U+00E9, and the
    // text is as long as byteCount.
    Add(Entry{Entry::Bytes, std::wstring(bytes, bytes + byteCount), 0});
    return 0;
}

long CRecordingLog::WriteText(const std::wstring& text)
{
    Add(Entry{Entry::Text, text, 0});
    return 0;
}

long CRecordingLog::WriteError(const CCP_Exception& error, const std::wstring& reportText)
{
    // Of the error only hr is kept; the searchable text is the finished report.
    Add(Entry{Entry::Error, reportText, error.hr});
    return 0;
}

void CRecordingLog::Clear()
{
    EnterCriticalSection(&m_lock);
    m_entries.clear();
    LeaveCriticalSection(&m_lock);
}

std::vector<CRecordingLog::Entry> CRecordingLog::Entries()
{
    // The copy is taken under the lock, so a caller can loop over it while other threads go on
    // writing.
    EnterCriticalSection(&m_lock);
    std::vector<Entry> copy = m_entries;
    LeaveCriticalSection(&m_lock);
    return copy;
}

size_t CRecordingLog::Count()
{
    return Entries().size();
}

size_t CRecordingLog::CountHolding(const std::wstring& text)
{
    size_t count = 0;
    for (const Entry& entry : Entries())
    {
        // An entry counts once however often it holds the text, and an empty text matches every
        // entry.
        if (entry.text.find(text) != std::wstring::npos)
            ++count;
    }
    return count;
}

std::string Filled(const std::string& head, const std::string& unit, const std::string& tail, size_t size)
{
    std::string text = head;
    // With head "ab", unit "xyz", tail "c" and size 10, two units fit and the result has 9 bytes,
    // as a third would make 12. The unit must not be empty, and head and tail together must fit in
    // size.
    while (text.size() + unit.size() + tail.size() <= size)
        text += unit;
    return text + tail;
}

CTempFolder::CTempFolder()
{
    wchar_t base[MAX_PATH + 1] = {0};
    GetTempPathW(MAX_PATH, base);
    // Shared by all threads of the process; the interlocked increment gives each folder its own
    // number, and the process id separates concurrent test programs.
    static volatile LONG counter = 0;
    for (;;)
    {
        wchar_t name[64];
        std::swprintf(name, 64, L"varnel-test-%lu-%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
        m_path = std::wstring(base) + name;
        if (CreateDirectoryW(m_path.c_str(), nullptr))
            return;
        // Only a name that is already taken, such as a leftover of an earlier process with the
        // same id, is worth another try. After any other error m_path names a folder that was not
        // made.
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
}

CTempFolder::~CTempFolder()
{
    RemoveTree(m_path);
}

std::vector<BYTE> Bytes(std::initializer_list<int> values)
{
    std::vector<BYTE> bytes;
    for (int value : values)
        bytes.push_back(static_cast<BYTE>(value));
    return bytes;
}

void WriteWholeFile(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    if (!bytes.empty())
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string ReadWholeFile(const std::wstring& path)
{
    std::string bytes;
    // The wide sharing flags allow reading a file that a log or another process still has open. A
    // file that cannot be opened gives the same empty string as an empty file.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
        bytes.append(buffer, got);
    CloseHandle(file);
    return bytes;
}

std::wstring MissingDriveRoot()
{
    DWORD drives = GetLogicalDrives();
    for (wchar_t letter = L'M'; letter <= L'Y'; ++letter)
    {
        // Bit 0 stands for A, so M is bit 12. If M is mapped and N is not, the result is "N:\"; if
        // M to Y are all mapped, it is empty.
        if ((drives & (1u << (letter - L'A'))) == 0)
            return std::wstring(1, letter) + L":\\";
    }
    return std::wstring();
}

CLibraryPointersScope::CLibraryPointersScope()
    : m_registry(GetLibraryRegistry()), m_language(GetLibraryLanguageMgr())
{
}

CLibraryPointersScope::~CLibraryPointersScope()
{
    SetLibraryRegistry(m_registry);
    SetLibraryLanguageMgr(m_language);
}

void RunOnNewThread(const std::function<void()>& work)
{
    // The join lets work capture the caller's locals by reference. An exception leaving work would
    // end the whole process.
    std::thread thread(work);
    thread.join();
}

std::wstring ExecutableFolder()
{
    std::wstring path(32768, L'\0');
    DWORD length = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(length);
    return path.substr(0, path.rfind(L'\\'));
}

size_t CRecordingLog::CountErrors(long hr, const std::wstring& text)
{
    size_t count = 0;
    for (const Entry& entry : Entries())
        if (entry.kind == Entry::Error && entry.hr == hr && entry.text.find(text) != std::wstring::npos)
            ++count;
    return count;
}

int RunTestCopyInFolder(const std::wstring& exe, const CTempFolder& folder, const std::wstring& filter,
                        const std::wstring& variable, const std::wstring& value, std::string* report)
{
    const wchar_t* const kRuntimeFiles[] = {L"libgcc_s_dw2-1.dll", L"libstdc++-6.dll", L"libwinpthread-1.dll",
                                            L"Rillet.dll"};
    for (const wchar_t* name : kRuntimeFiles)
        if (!CopyFileW((ExecutableFolder() + L"\\" + name).c_str(), folder.File(name).c_str(), FALSE))
            return -1;
    if (!CopyFileW((ExecutableFolder() + L"\\" + exe).c_str(), folder.File(exe).c_str(), FALSE))
        return -1;
    const std::wstring reportPath = folder.File(L"report.xml");
    // The child inherits this process's environment, so the variable must be set before the start
    // and is deleted again after the wait.
    SetEnvironmentVariableW(variable.c_str(), value.c_str());
    int exitCode = CHelperProcess::AtPath(folder.File(exe), L"--gtest_filter=" + filter + L" --gtest_output=xml:\"" +
                                                                 reportPath + L"\"")
                       .Wait(300000);
    SetEnvironmentVariableW(variable.c_str(), nullptr);
    *report = ReadWholeFile(reportPath);
    return exitCode;
}

CHelperProcess::CHelperProcess(const std::wstring& program, const std::wstring& arguments)
    : CHelperProcess(FullPath(), ExecutableFolder() + L"\\" + program, arguments)
{
}

CHelperProcess CHelperProcess::AtPath(const std::wstring& exe, const std::wstring& arguments)
{
    // The class can be neither copied nor moved, so this return relies on C++17 constructing the
    // object directly in the caller.
    return CHelperProcess(FullPath(), exe, arguments);
}

CHelperProcess::CHelperProcess(FullPath, const std::wstring& exe, const std::wstring& arguments) : m_process(NULL)
{
    // The quotes keep a path with spaces together as the first argument. CreateProcessW may write
    // to the command line, hence a modifiable string.
    std::wstring commandLine = L"\"" + exe + L"\" " + arguments;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return;
    CloseHandle(process.hThread);
    m_process = process.hProcess;
}

CHelperProcess::~CHelperProcess()
{
    if (m_process == NULL)
        return;
    // A timeout of zero only asks whether the process has ended.
    if (WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0)
        TerminateProcess(m_process, 1);
    CloseHandle(m_process);
}

int CHelperProcess::Wait(DWORD timeoutMs)
{
    if (m_process == NULL)
        return -1;
    // Stays -1 when the process is terminated for running too long, although 1 is the code it is
    // ended with.
    DWORD exitCode = static_cast<DWORD>(-1);
    if (WaitForSingleObject(m_process, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(m_process, &exitCode);
    else
        TerminateProcess(m_process, 1);
    return static_cast<int>(exitCode);
}

int RunHelperProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs)
{
    CHelperProcess helper(program, arguments);
    return helper.Wait(timeoutMs);
}

CScopedActiveLog::CScopedActiveLog(const boost::shared_ptr<IQBLog>& log) : m_savedRegistry(GetLibraryRegistry())
{
    boost::shared_ptr<CGlobalMgr> registry(new CGlobalMgr());
    registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR,
                           boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>(new CFixedLogMgr(log)));
    SetLibraryRegistry(registry);
}

CScopedActiveLog::~CScopedActiveLog()
{
    SetLibraryRegistry(m_savedRegistry);
}

// m_log is declared before m_active, so the log exists when it is installed and outlives the
// restoring of the previous registry.
CScopedTestLog::CScopedTestLog() : m_log(new CRecordingLog()), m_active(m_log)
{
}

CScopedMasterConfig::CScopedMasterConfig(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& store)
{
    // The m_log member has already installed its own registry, so the entry lands there and goes
    // away with it.
    GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_MASTER_CONFIG, boost::make_shared<VARNEL::CMasterConfig>(store));
}

boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> MakeFoldersStore(
    const std::vector<std::pair<std::wstring, std::wstring> >& folders)
{
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store = boost::make_shared<CDataMgr>();
    for (const std::pair<std::wstring, std::wstring>& folder : folders)
        store->SetString(L"FOLDERS", folder.first, folder.second);
    return store;
}

} // namespace testsupport
