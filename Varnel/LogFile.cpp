#include "Varnel/LogFile.h"

#include "Varnel.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/NamedEvent.h"
#include "common/ScopedHandle.h"

#include <boost/make_shared.hpp>

#include <oleauto.h>
#include <versionhelpers.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <exception>

namespace {

const HRESULT kBadData = static_cast<HRESULT>(0x80040612L);
const size_t kNewestLogsKept = 5;
const wchar_t kErrorLogName[] = L"err.log";
const DWORD kCopyChunkBytes = 64 * 1024;
// One line is one WriteFile: its size must fit a DWORD with room to spare.
const unsigned long kMostLineBytes = 0x7fffffffUL;

// Puts the thread's last error back when a log call ends, so a report made after
// logging still sees the error of the step that failed.
class CLastErrorKeeper
{
public:
    CLastErrorKeeper() : m_error(GetLastError()) {}
    ~CLastErrorKeeper() { SetLastError(m_error); }
    CLastErrorKeeper(const CLastErrorKeeper&) = delete;
    CLastErrorKeeper& operator=(const CLastErrorKeeper&) = delete;

private:
    DWORD m_error;
};

// Runs one file step of the log. A failure becomes a pending code, never a
// report: the report would come back to this log.
template <class Step>
void RunRecorded(CPendingLogErrors& pending, const char* recordCode, const char* otherCode, Step&& step)
{
    try
    {
        step();
    }
    catch (const CCP_Exception&)
    {
        pending.Append(recordCode);
    }
    catch (const std::exception&)
    {
        pending.Append(otherCode);
    }
}

std::wstring JoinLogPath(const std::wstring& folder, const std::wstring& fileName)
{
    if (folder.empty() || folder[folder.size() - 1] == L'\\')
        return folder + fileName;
    return folder + L"\\" + fileName;
}

// "2024.03.05 09:07:01:042 (1234.5678) ": local time, process and thread.
std::string LineHeader()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    char header[96];
    std::snprintf(header, sizeof header, "%u.%02u.%02u %02u:%02u:%02u:%03u (%lu.%lu) ", unsigned(now.wYear),
                  unsigned(now.wMonth), unsigned(now.wDay), unsigned(now.wHour), unsigned(now.wMinute),
                  unsigned(now.wSecond), unsigned(now.wMilliseconds), GetCurrentProcessId(), GetCurrentThreadId());
    return header;
}

// Header, message and CR LF, then the pending codes' line when there are any.
std::string ComposeLine(const void* data, unsigned long byteCount, const std::string& pending)
{
    static const char kCrLf[] = "\r\n";
    static const char kLogErrors[] = "Log errors: ";
    const std::string header = LineHeader();
    const size_t trailer = pending.empty() ? 0 : (sizeof kLogErrors - 1) + pending.size() + (sizeof kCrLf - 1);
    if (byteCount > kMostLineBytes - header.size() - trailer)
        ThrowIfFailed(kBadData, L"Checking log line size", __LINE__);
    std::string line;
    line.reserve(header.size() + byteCount + (sizeof kCrLf - 1) + trailer);
    line += header;
    if (byteCount > 0)
        line.append(static_cast<const char*>(data), byteCount);
    line += kCrLf;
    if (!pending.empty())
        line += kLogErrors + pending + kCrLf;
    return line;
}

void WriteAll(HANDLE file, const void* data, DWORD count, const wchar_t* context, int line)
{
    DWORD written = 0;
    if (count > 0 && (!WriteFile(file, data, count, &written, nullptr) || written != count))
        ThrowIfFailed(E_FAIL, context, line);
}

void SeekTo(HANDLE file, LONGLONG offset, const wchar_t* context, int line)
{
    LARGE_INTEGER position;
    position.QuadPart = offset;
    if (!SetFilePointerEx(file, position, nullptr, FILE_BEGIN))
        ThrowIfFailed(E_FAIL, context, line);
}

ULONGLONG ToUInt64(const FILETIME& time)
{
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// 0 when a step fails, so that no file counts as old.
ULONGLONG LocalDateToUtcFileTime(DATE date)
{
    SYSTEMTIME local;
    FILETIME localTime;
    FILETIME utc;
    if (!VariantTimeToSystemTime(date, &local) || !SystemTimeToFileTime(&local, &localTime) ||
        !LocalFileTimeToFileTime(&localTime, &utc))
        return 0;
    return ToUInt64(utc);
}

// A day before now, to the second.
ULONGLONG OldLogThreshold()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    now.wMilliseconds = 0;
    DATE date = 0;
    if (!SystemTimeToVariantTime(&now, &date))
        return 0;
    return LocalDateToUtcFileTime(date - 1.0);
}

bool IsDotEntry(const wchar_t* name)
{
    return std::wcscmp(name, L".") == 0 || std::wcscmp(name, L"..") == 0;
}

bool WrittenEarlier(const boost::shared_ptr<WIN32_FIND_DATAW>& a, const boost::shared_ptr<WIN32_FIND_DATAW>& b)
{
    return ToUInt64(a->ftLastWriteTime) < ToUInt64(b->ftLastWriteTime);
}

// The prefix names files inside the log folder; anything that could reach out of
// it, or widen the search, is refused.
void CheckLogPrefix(const std::wstring& prefix)
{
    if (prefix.find_first_of(L"\\/:*?<>\"") != std::wstring::npos)
        ThrowIfFailed(kBadData, L"Checking log file prefix", __LINE__);
}

HRESULT GetLogFolder(const LogFolderSource& logFolder, std::wstring* folder)
{
    HRESULT hr = logFolder(folder);
    if (SUCCEEDED(hr) && folder->empty())
        return kBadData;  // an empty folder would mean the current directory
    return hr;
}

void DeleteOldLogFiles(const std::wstring& folder, const std::wstring& prefix)
{
    const ULONGLONG threshold = OldLogThreshold();
    FindDataList entries;
    FindFiles(
        CombinePath(folder, prefix + L"*"), &entries,
        [threshold](const WIN32_FIND_DATAW& entry) {
            return (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && IsOldLogFile(entry, threshold);
        },
        -1);
    if (entries.size() <= kNewestLogsKept)
        return;
    std::stable_sort(entries.begin(), entries.end(), &WrittenEarlier);
    for (size_t i = 0; i + kNewestLogsKept < entries.size(); ++i)
        DeleteFileW(CombinePath(folder, entries[i]->cFileName).c_str());  // a file in use stays
}

} // namespace

void CPendingLogErrors::Append(const char* code)
{
    CQBCritSecLock lock(m_lock);
    if (m_codes.size() < kMostCodes * 2)
        m_codes += code;
    else
        ++m_dropped;
}

std::string CPendingLogErrors::Text()
{
    CQBCritSecLock lock(m_lock);
    if (m_dropped == 0)
        return m_codes;
    return m_codes + " (+" + std::to_string(m_dropped) + " more)";
}

void CPendingLogErrors::Clear()
{
    CQBCritSecLock lock(m_lock);
    m_codes.clear();
    m_dropped = 0;
}

CLogFile::CLogFile(const std::wstring& folder, const std::wstring& fileName, DWORD trimWaitMs)
    : m_path(JoinLogPath(folder, fileName))
{
    CreateNamedMutex(m_path.c_str(), &m_mutex);  // without a mutex the log writes nothing
    Trim(kKeepBytes, trimWaitMs);
}

long CLogFile::WriteBytes(const void* data, unsigned long byteCount)
{
    CLastErrorKeeper keepLastError;
    if (data == nullptr && byteCount != 0)
        return E_POINTER;
    CNamedMutexLock lock;
    if (!m_mutex || !lock.Acquire(m_mutex))
        return 0;
    RunRecorded(m_pending, "L1", "L2", [&] { AppendLine(data, byteCount); });
    return 0;
}

// Called with the file's mutex held: nothing else of this object touches the
// pending codes between reading and clearing them. Append access and one write
// per line: a writer that does not share the mutex (another spelling of the path
// in an older build) can still not split a line or write over one.
void CLogFile::AppendLine(const void* data, unsigned long byteCount)
{
    const std::string pending = m_pending.Text();
    const std::string line = ComposeLine(data, byteCount, pending);
    CFileHandle file(CreateFileW(m_path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen())
        ThrowIfFailed(E_FAIL, L"Creating log file", __LINE__);
    WriteAll(file.Get(), line.data(), static_cast<DWORD>(line.size()), L"Writing data to log file", __LINE__);
    if (!pending.empty())
        m_pending.Clear();
}

long CLogFile::WriteUtf8(const std::string& text)
{
    if (text.empty())
        return 1;
    if (text.find("\r\n") == std::string::npos)
        return WriteBytes(text.data(), static_cast<unsigned long>(text.size()));
    const std::string oneLine = ReplaceCrLf(text);
    return WriteBytes(oneLine.data(), static_cast<unsigned long>(oneLine.size()));
}

long CLogFile::WriteText(const std::wstring& text)
{
    if (text.empty())
        return 1;
    return WriteUtf8(WideToUtf8(text));
}

long CLogFile::WriteError(const CCP_Exception&, const std::wstring& reportText)
{
    return WriteText(reportText);
}

void CLogFile::Clear()
{
    CLastErrorKeeper keepLastError;
    CNamedMutexLock lock;
    if (m_mutex && lock.Acquire(m_mutex))
        DeleteFileW(m_path.c_str());
}

long CLogFile::Truncate(long keepBytes)
{
    Trim(keepBytes, kNamedMutexWaitMs);
    return 0;
}

void CLogFile::Trim(long keepBytes, DWORD waitMs)
{
    CLastErrorKeeper keepLastError;
    CNamedMutexLock lock;
    if (!m_mutex || !lock.Acquire(m_mutex, waitMs))
        return;
    RunRecorded(m_pending, "T1", "T1", [&] { KeepTail(keepBytes); });
}

// Moves the last keepBytes bytes to the front in chunks, so memory stays small
// whatever the file and the keep, then cuts the file behind them. The cut is
// byte-exact: the first line kept is usually partial.
void CLogFile::KeepTail(long keepBytes)
{
    CFileHandle file(CreateFileW(m_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.IsOpen())
        return;  // no file, nothing to trim
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart <= static_cast<LONGLONG>(keepBytes))
        return;

    const LONGLONG keep = keepBytes > 0 ? keepBytes : 0;
    const LONGLONG start = size.QuadPart - keep;
    std::vector<char> chunk(static_cast<size_t>(std::min<LONGLONG>(keep, kCopyChunkBytes)));
    LONGLONG moved = 0;
    while (moved < keep)
    {
        SeekTo(file.Get(), start + moved, L"Setting pointer to truncate point", __LINE__);
        const DWORD wanted = static_cast<DWORD>(std::min<LONGLONG>(keep - moved, kCopyChunkBytes));
        DWORD got = 0;
        if (!ReadFile(file.Get(), &chunk[0], wanted, &got, nullptr))
            ThrowIfFailed(E_FAIL, L"Reading from truncate point", __LINE__);
        if (got == 0)
            break;
        SeekTo(file.Get(), moved, L"Setting pointer to beginning of file", __LINE__);
        WriteAll(file.Get(), &chunk[0], got, L"Writing untruncated data", __LINE__);
        moved += got;
    }
    SeekTo(file.Get(), moved, L"Setting pointer to beginning of file", __LINE__);
    if (!SetEndOfFile(file.Get()))
        ThrowIfFailed(E_FAIL, L"Cutting log file", __LINE__);
}

std::string WideToUtf8(const std::wstring& text)
{
    try
    {
        return QuietToUtf8(text);
    }
    catch (const std::exception&)
    {
        return "Error string conversion failed.";
    }
}

std::string ReplaceCrLf(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')
        {
            out += ". ";
            ++i;
        }
        else
            out += text[i];
    }
    return out;
}

int FindFiles(const std::wstring& pattern, FindDataList* out, const FindFilter& filter, int mostEntries)
{
    const bool basic = IsWindows7OrGreater();
    WIN32_FIND_DATAW data;
    CFindHandle find(FindFirstFileExW(pattern.c_str(), basic ? FindExInfoBasic : FindExInfoStandard, &data,
                                      FindExSearchNameMatch, nullptr, basic ? FIND_FIRST_EX_LARGE_FETCH : 0));
    if (!find.IsOpen())
        return static_cast<int>(out->size());
    // Checked before each entry: a list already at the limit gets nothing more.
    const auto full = [&] { return mostEntries >= 0 && out->size() >= static_cast<size_t>(mostEntries); };
    do
    {
        if (full())
            break;
        if (!IsDotEntry(data.cFileName) && (!filter || filter(data)))
            out->push_back(boost::make_shared<WIN32_FIND_DATAW>(data));
    } while (FindNextFileW(find.Get(), &data));
    return static_cast<int>(out->size());
}

bool IsOldLogFile(const WIN32_FIND_DATAW& entry, ULONGLONG threshold)
{
    return ToUInt64(entry.ftLastAccessTime) <= threshold;
}

HRESULT ResolveLogFolder(std::wstring* folder)
{
    return VARNEL::GetLogFileLocation(folder);
}

boost::shared_ptr<IQBLog> OpenLogFileFrom(const LogFolderSource& logFolder, const std::wstring& fileName)
{
    std::wstring folder;
    if (FAILED(GetLogFolder(logFolder, &folder)))
        return boost::shared_ptr<IQBLog>();
    return boost::make_shared<CLogFile>(folder, fileName);
}

// Start-up has no log yet, so a log folder that cannot be used is shown in a
// message box; without it the process would run with no error log and nothing
// would say so. Start-up may run under the loader's lock, where no window may
// be shown: the box waits for the host's first call.
boost::shared_ptr<IQBLog> OpenErrorLogFrom(const LogFolderSource& logFolder)
{
    std::wstring folder;
    HRESULT hr = Guarded(VARNEL_SITE().Display(ErrorDisplayKind::MsgBoxLater), [&] {
        ThrowIfFailed(GetLogFolder(logFolder, &folder), L"Finding the error log folder (LogFile of master.xml)",
                      __LINE__);
        if (!IsFolder(folder))
            ThrowIfFailed(kBadData, (L"Using " + folder + L" as the error log folder").c_str(), __LINE__);
    });
    if (FAILED(hr))
        return boost::shared_ptr<IQBLog>();
    // Nor does it wait for another process: a file busy now is trimmed by the
    // next log object made for it.
    return boost::make_shared<CLogFile>(folder, kErrorLogName, 0);
}

long DeleteOldLogsFrom(const LogFolderSource& logFolder, const std::wstring& prefix)
{
    return Guarded(VARNEL_SITE(), [&] {
        CheckLogPrefix(prefix);
        std::wstring folder;
        ThrowIfFailed(GetLogFolder(logFolder, &folder), L"Getting log file location", __LINE__);
        DeleteOldLogFiles(folder, prefix);
    });
}

namespace VARNEL {

boost::shared_ptr<IQBLog> GetLogFile(const std::wstring& fileName)
{
    return OpenLogFileFrom(&ResolveLogFolder, fileName);
}

long DeleteOldLogs(const std::wstring& prefix)
{
    return DeleteOldLogsFrom(&ResolveLogFolder, prefix);
}

} // namespace VARNEL
