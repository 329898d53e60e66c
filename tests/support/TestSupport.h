#pragma once

// Shared fixtures of the unit tests.

#include "CCP_Exception.h"
#include "INTERNAL_IFC/IGlobalMgr.h"
#include "IQBLog.h"

#include <boost/shared_ptr.hpp>

#include <windows.h>

#include <string>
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

private:
    void Add(const Entry& entry);
    CRITICAL_SECTION m_lock;
    std::vector<Entry> m_entries;
};

// Gives the library a registry whose log manager hands out one recording log,
// so that boundary handlers report there; the earlier registry comes back at the end.
class CLogCapture
{
public:
    CLogCapture();
    ~CLogCapture();
    CLogCapture(const CLogCapture&) = delete;
    CLogCapture& operator=(const CLogCapture&) = delete;
    CRecordingLog& Log() { return *m_log; }
    const boost::shared_ptr<CRecordingLog>& LogPointer() const { return m_log; }
    // The installed registry, for registering further managers.
    INTERNAL_IFC::IGlobalMgr& Registry() { return *m_registry; }

private:
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> m_saved;
    boost::shared_ptr<CRecordingLog> m_log;
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> m_registry;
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

void WriteWholeFile(const std::wstring& path, const std::string& bytes);
std::string ReadWholeFile(const std::wstring& path);

// The folder of the running test executable (helper programs sit beside it).
std::wstring ExecutableFolder();

// Runs a program (full path) with arguments; returns its exit code, or -1.
int RunProgram(const std::wstring& exe, const std::wstring& arguments, DWORD timeoutMs = 60000);
// Runs a program beside the tests with arguments; returns its exit code, or -1.
int RunHelperProgram(const std::wstring& program, const std::wstring& arguments, DWORD timeoutMs = 60000);

} // namespace testsupport
