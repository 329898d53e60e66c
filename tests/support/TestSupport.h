#pragma once

// Shared fixtures of the unit tests.

#include "CCP_Exception.h"
#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IGlobalMgr.h"
#include "IQBLog.h"
#include "RES/ILanguageMgr.h"

#include <boost/shared_ptr.hpp>


#include <boost/shared_ptr.hpp>

#include <windows.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A log that keeps what it is given, for assertions.
class CRecordingLog : public IQBLog
{
public:
    struct Entry
    {
        enum Kind
        {
            Bytes,
            Text,
            Error
        } kind;
        std::wstring text;  // the text, the report, or the bytes widened one by one
        long hr;
    };

    CRecordingLog() { InitializeCriticalSection(&m_lock); }
    ~CRecordingLog() override { DeleteCriticalSection(&m_lock); }
    CRecordingLog(const CRecordingLog&) = delete;
    CRecordingLog& operator=(const CRecordingLog&) = delete;

    long WriteBytes(const void* data, unsigned long byteCount) override;
    long WriteText(const std::wstring& text) override;
    long WriteError(const CCP_Exception& error, const std::wstring& reportText) override;
    void Clear() override;

    std::vector<Entry> Entries();
    size_t Count();
    // Error records with hr whose report holds text.
    size_t CountErrors(long hr, const std::wstring& text);
    // How many entries hold text anywhere in theirs.
    size_t CountHolding(const std::wstring& text);

private:
    void Add(const Entry& entry);
    CRITICAL_SECTION m_lock;
    std::vector<Entry> m_entries;
};

// What the message-box display would have shown; tests never open a window.
struct ShownMessageBox
{
    std::wstring text;
    std::wstring caption;
    UINT style;
};
std::vector<ShownMessageBox> TakeShownMessageBoxes();

// A fresh folder below the prefix's temp folder, removed with everything in it.
class CTempFolder
{
public:
    CTempFolder();
    ~CTempFolder();
    CTempFolder(const CTempFolder&) = delete;
    CTempFolder& operator=(const CTempFolder&) = delete;
    const std::wstring& Path() const { return m_path; }
    std::wstring File(const std::wstring& name) const { return m_path + L"\\" + name; }

private:
    std::wstring m_path;
};

// head, then unit as often as fits, then tail: at most size bytes.
std::string Filled(const std::string& head, const std::string& unit, const std::string& tail, size_t size);

// A byte list written as numbers, {0x01, 0xAB}.
std::vector<BYTE> Bytes(std::initializer_list<int> values);

void WriteWholeFile(const std::wstring& path, const std::string& bytes);
std::string ReadWholeFile(const std::wstring& path);

// The root of a drive letter that the prefix does not map, such as "M:\\": paths on it
// never exist, so a test can hand them to code that must refuse or fail.
std::wstring MissingDriveRoot();

// Keeps the library-wide registry and language manager pointers of the test's
// start and puts them back at its end, so tests do not leak into each other.
class CLibraryPointersScope
{
public:
    CLibraryPointersScope();
    ~CLibraryPointersScope();
    CLibraryPointersScope(const CLibraryPointersScope&) = delete;
    CLibraryPointersScope& operator=(const CLibraryPointersScope&) = delete;

private:
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> m_registry;
    boost::shared_ptr<RES::ILanguageMgr> m_language;
};

// Runs work on a new thread and waits for it to end.
void RunOnNewThread(const std::function<void()>& work);

// The folder of the running test executable (helper programs sit beside it).
std::wstring ExecutableFolder();

// A program beside the tests, started with arguments and running alongside the
// test; one still running when this goes is terminated.
class CHelperProcess
{
public:
    CHelperProcess(const std::wstring& program, const std::wstring& arguments);
    // A program anywhere, by its full path.
    static CHelperProcess AtPath(const std::wstring& exe, const std::wstring& arguments);
    ~CHelperProcess();
    CHelperProcess(const CHelperProcess&) = delete;
    CHelperProcess& operator=(const CHelperProcess&) = delete;

    bool Started() const { return m_process != NULL; }
    // The exit code once it has ended within timeoutMs; else it is terminated and -1 returned.
    int Wait(DWORD timeoutMs);

private:
    struct FullPath
    {
    };
    CHelperProcess(FullPath, const std::wstring& exe, const std::wstring& arguments);

    HANDLE m_process;
};

// Runs a copy of the test executable exe (from beside the tests, with the runtime
// DLLs) in folder, which becomes its installation folder: only its cases that
// match filter, with the environment variable set to value while it starts. Its
// exit code, or -1; *report gets its XML report for the failure message.
int RunTestCopyInFolder(const std::wstring& exe, const CTempFolder& folder, const std::wstring& filter,
                        const std::wstring& variable, const std::wstring& value, std::string* report);

// Runs a program beside the tests with arguments; returns its exit code, or -1.
int RunHelperProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs = 60000);

// While it lives, the library's active log is the given one (a registry with a
// minimal log manager is installed, and the previous registry put back after).
class CScopedActiveLog
{
public:
    explicit CScopedActiveLog(const boost::shared_ptr<IQBLog>& log);
    ~CScopedActiveLog();
    CScopedActiveLog(const CScopedActiveLog&) = delete;
    CScopedActiveLog& operator=(const CScopedActiveLog&) = delete;

private:
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> m_savedRegistry;
};

// While it lives, the library's active log is a recording log.
class CScopedTestLog
{
public:
    CScopedTestLog();
    CScopedTestLog(const CScopedTestLog&) = delete;
    CScopedTestLog& operator=(const CScopedTestLog&) = delete;

    CRecordingLog& Log() { return *m_log; }
    const boost::shared_ptr<CRecordingLog>& Pointer() const { return m_log; }

private:
    boost::shared_ptr<CRecordingLog> m_log;
    CScopedActiveLog m_active;
};

// While it lives, the library's master configuration is the given store: a
// scoped test registry (with a recording log) holds it in entry 7.
class CScopedMasterConfig
{
public:
    explicit CScopedMasterConfig(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& store);
    CScopedMasterConfig(const CScopedMasterConfig&) = delete;
    CScopedMasterConfig& operator=(const CScopedMasterConfig&) = delete;

    CRecordingLog& Log() { return m_log.Log(); }

private:
    CScopedTestLog m_log;
};

// A store whose section FOLDERS holds the given keys and values as text.
boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> MakeFoldersStore(
    const std::vector<std::pair<std::wstring, std::wstring> >& folders);

} // namespace testsupport
