#pragma once

// The shared error log: one UTF-8 line per message, appended under a machine-wide
// mutex so that every process of the family can write the same file.

#include "INTERNAL_IFC/ILogFile.h"
#include "INTERNAL_IFC/IUnknownMgr.h"
#include "common/NamedEvent.h"
#include "common/QBCritSec.h"

#include <boost/shared_ptr.hpp>

#include <windows.h>

#include <functional>
#include <string>
#include <vector>


// Codes of line writes that failed since the last line written whole. Only the
// first codes are kept, with a count of the rest, so a long run of failures
// cannot grow memory.
class CPendingLogErrors
{
public:
    static const size_t kMostCodes = 16;

    void Append(const char* code);  // a two-letter code such as "L1"
    // "L1L2", then " (+N more)" when codes were dropped; empty when none is pending.
    std::string Text();
    void Clear();

private:
    CQBCritSec m_lock;
    std::string m_codes;
    unsigned long m_dropped = 0;
};

class CLogFile : public INTERNAL_IFC::ILogFile, public INTERNAL_IFC::IUnknownMgr
{
public:
    // Files beyond this size are trimmed to it whenever a log object is made.
    static const long kKeepBytes = 512000;

    // trimWaitMs: how long the trim at creation waits for the file's mutex.
    CLogFile(const std::wstring& folder, const std::wstring& fileName, DWORD trimWaitMs = kNamedMutexWaitMs);

    long WriteBytes(const void* data, unsigned long byteCount) override;
    long WriteText(const std::wstring& text) override;
    long WriteError(const CCP_Exception& error, const std::wstring& reportText) override;
    void Clear() override;
    long Truncate(long keepBytes) override;
    long WriteUtf8(const std::string& text) override;

    const std::wstring& Path() const { return m_path; }

private:
    void AppendLine(const void* data, unsigned long byteCount);
    void KeepTail(long keepBytes);
    void Trim(long keepBytes, DWORD waitMs);

    boost::shared_ptr<CNamedMutex> m_mutex;  // empty when it could not be made: nothing is written
    std::wstring m_path;
    CPendingLogErrors m_pending;
};

// UTF-16 to UTF-8 for the log; empty on failure. Never reports: the report would
// come back here.
std::string WideToUtf8(const std::wstring& text);
// Every CR LF pair becomes ". ", so a message stays on one line.
std::string ReplaceCrLf(const std::string& text);

typedef std::vector<boost::shared_ptr<WIN32_FIND_DATAW> > FindDataList;
typedef std::function<bool(const WIN32_FIND_DATAW&)> FindFilter;
// Appends the entries of pattern that the filter (when given) accepts, "." and ".."
// left out, until mostEntries (-1: no limit); returns the size of *out.
int FindFiles(const std::wstring& pattern, FindDataList* out, const FindFilter& filter, int mostEntries);
// Last accessed at or before the threshold (a UTC FILETIME as a 64-bit number).
bool IsOldLogFile(const WIN32_FIND_DATAW& entry, ULONGLONG threshold);

// Where the log files live; the exports ask through this so tests can give a folder.
typedef std::function<HRESULT(std::wstring*)> LogFolderSource;
// The library's own answer: the resolved "LogFile" folder.
HRESULT ResolveLogFolder(std::wstring* folder);
// A new log file in the source's folder; empty when the folder cannot be had.
boost::shared_ptr<IQBLog> OpenLogFileFrom(const LogFolderSource& logFolder, const std::wstring& fileName);
// The library's err.log in the source's folder; empty when that folder cannot be
// had or is not a folder, the report then kept for the message box of the next
// boundary handler after start-up (ShowKeptReport).
boost::shared_ptr<IQBLog> OpenErrorLogFrom(const LogFolderSource& logFolder);
// Deletes the prefix's files not accessed for a day, except the five written last.
long DeleteOldLogsFrom(const LogFolderSource& logFolder, const std::wstring& prefix);
