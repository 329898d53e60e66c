// Binding a store to a file or a registry value: loading, saving, reloading and
// the file-change test.
//
// Every read and write of a file runs under the file's named mutex, which is
// taken inside the store lock and held only while the file is touched. A save
// writes a temporary file beside the target and moves it over the old one, so
// a reader in another process sees either the old document or the new one.

#include "common/DataMgr.h"

#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/LibraryStatic.h"
#include "common/NamedEvent.h"
#include "common/ReportSink.h"
#include "common/ScopedHandle.h"
#include "platform/atl/AtlBase.h"

#include <cstring>

namespace {

const long kBadData = 0x80040612L;
const long kNoPathToSave = 0x80040608L;
const long kValueProblem = 0x8004060DL;
const long kShortRead = 0x8004060EL;
const long kCannotRead = 0x80040618L;
const long kCannotWrite = 0x80040620L;

bool SameTime(const FILETIME& a, const FILETIME& b)
{
    return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// The file's last-write time; zero when it cannot be queried (a missing file).
FILETIME LastWriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return FILETIME();
    return data.ftLastWriteTime;
}

// Raises the thread's last Win32 error as an HRESULT (E_FAIL when none is set).
void ThrowLastError(const wchar_t* context, int line)
{
    DWORD error = GetLastError();
    ThrowIfFailed(error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error), context, line);
}

// Registry calls return their error instead of setting it; the record keeps it.
void ThrowRegistryError(LONG error, long hr, const wchar_t* context, int line)
{
    SetLastError(static_cast<DWORD>(error));
    ThrowIfFailed(hr, context, line);
}

// A document that the loaders would refuse is never written.
void CheckDocumentSize(size_t units)
{
    if (units > kMaxConfigFileBytes)
        ThrowIfFailed(kBadData, L"Checking config document size", __LINE__);
}

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b)
{
    return a.nFileSizeHigh == b.nFileSizeHigh && a.nFileSizeLow == b.nFileSizeLow &&
           SameTime(a.ftCreationTime, b.ftCreationTime) && SameTime(a.ftLastWriteTime, b.ftLastWriteTime);
}

// The size and times of an open file, which tell a file replaced since from the
// one read (a replacement brings its own creation and write times). Asked
// without GetFileInformationByHandle, whose volume query costs more than the
// whole read of a small file under Wine.
bool QueryFileState(HANDLE file, BY_HANDLE_FILE_INFORMATION& info)
{
    info = BY_HANDLE_FILE_INFORMATION();
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size) || !GetFileTime(file, &info.ftCreationTime, nullptr, &info.ftLastWriteTime))
        return false;
    info.nFileSizeHigh = static_cast<DWORD>(size.QuadPart >> 32);
    info.nFileSizeLow = static_cast<DWORD>(size.QuadPart & 0xFFFFFFFF);
    return true;
}

ULONGLONG FileSize(const BY_HANDLE_FILE_INFORMATION& info)
{
    return (static_cast<ULONGLONG>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// Only these mean that there is no file. Any other failure of the existence
// test (no rights on the folder, a network path that blinked) leaves a file
// that may hold the user's settings unread.
bool IsNoFileError(DWORD error)
{
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What one locked read of a configuration file found.
} // namespace

// Other programs replace a file such as master.xml by moving a new one over it,
// without this library's mutex. The move opens the old file for delete first:
// without sharing delete, a load at that moment would fail.
HANDLE OpenConfigFileForRead(const std::wstring& path)
{
    return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
}

namespace {

struct CFileRead
{
    BY_HANDLE_FILE_INFORMATION info = {};  // of the file as it was read
    std::string text;                      // up to the first NUL byte
    bool oversize = false;                 // over the limit: nothing read
};

void ReadAll(HANDLE file, char* data, DWORD size)
{
    DWORD done = 0;
    while (done < size)
    {
        DWORD got = 0;
        if (!ReadFile(file, data + done, size - done, &got, nullptr) || got == 0)
            ThrowIfFailed(kShortRead, L"Config file read failed", __LINE__);
        done += got;
    }
}

// Measures and reads an open file; the caller holds its mutex.
void ReadConfigFile(HANDLE file, CFileRead& read)
{
    if (!QueryFileState(file, read.info))
        ThrowIfFailed(kShortRead, L"Config file read failed", __LINE__);
    ULONGLONG size = FileSize(read.info);
    if (size > kMaxConfigFileBytes)
    {
        read.oversize = true;
        return;
    }
    read.text.resize(static_cast<size_t>(size));
    if (size > 0)
        ReadAll(file, &read.text[0], static_cast<DWORD>(size));
    const void* nul = std::memchr(read.text.data(), 0, read.text.size());
    if (nul != nullptr)
        read.text.resize(static_cast<size_t>(static_cast<const char*>(nul) - read.text.data()));
}

// Whether path is still the file that was read: another process may have
// replaced it since the mutex was released.
bool IsFileAsRead(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& read)
{
    BY_HANDLE_FILE_INFORMATION now;
    CFileHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    return file.IsOpen() && QueryFileState(file.Get(), now) && SameFile(read, now);
}

void WriteAll(HANDLE file, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size())
    {
        DWORD written = 0;
        DWORD wanted = static_cast<DWORD>(bytes.size() - done);
        if (!WriteFile(file, bytes.data() + done, wanted, &written, nullptr) || written == 0)
            ThrowLastError(L"Writing config file", __LINE__);
        done += written;
    }
}

// Deletes the temporary file of a save that did not get as far as the move.
class CTempFileRemover
{
public:
    CTempFileRemover() {}
    ~CTempFileRemover()
    {
        if (!m_path.empty())
            DeleteFileW(m_path.c_str());
    }
    CTempFileRemover(const CTempFileRemover&) = delete;
    CTempFileRemover& operator=(const CTempFileRemover&) = delete;

    void Arm(const std::wstring& path) { m_path = path; }
    void Disarm() { m_path.clear(); }

private:
    std::wstring m_path;
};

[[noreturn]] void ThrowCannotWrite(const std::wstring& path)
{
    ThrowError(kCannotWrite, (L"Could not open config file for writing: " + path).c_str());
}

// Writes bytes to a temporary file beside path and moves it over path. On any
// failure path is left as it was and the temporary file is gone. The caller
// holds the mutex; absent: it has found no file at path under that same hold.
void ReplaceFileContent(const std::wstring& path, const std::string& bytes, bool absent)
{
    // A read-only file could not be opened for writing; it is not replaced either.
    DWORD attributes = absent ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        ThrowCannotWrite(path);
    }
    const std::wstring temp = ConfigTempPath(path);
    CTempFileRemover remover;  // declared first: it runs after the handle is closed
    CFileHandle file(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
    if (!file.IsOpen())
        ThrowCannotWrite(path);
    remover.Arm(temp);
    WriteAll(file.Get(), bytes);
    if (!FlushFileBuffers(file.Get()))
        ThrowLastError(L"Flushing config file", __LINE__);
    if (!file.Close())
        ThrowLastError(L"Closing config file", __LINE__);
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        ThrowLastError(L"Replacing config file", __LINE__);
    remover.Disarm();
}

// The largest document value: the largest document and its NUL.
const DWORD kMaxDocumentValueBytes = static_cast<DWORD>((kMaxConfigFileBytes + 1) * sizeof(wchar_t));

// A string value of whole UTF-16 units.
bool IsDocumentValue(DWORD type, size_t bytes)
{
    return (type == REG_SZ || type == REG_EXPAND_SZ) && bytes % sizeof(wchar_t) == 0;
}

} // namespace

bool SplitConfigPath(std::wstring path, std::wstring* folder, std::wstring* fileName)
{
    size_t end = path.find_last_not_of(L'\\');
    if (end == std::wstring::npos)
        return false;
    path.resize(end + 1);
    size_t last = path.rfind(L'\\');
    if (last == std::wstring::npos)
        return false;
    // A drive root such as C:\ keeps its backslash.
    bool keepBackslash = last == path.find(L'\\', 2);
    if (folder != nullptr)
        folder->assign(path, 0, keepBackslash ? last + 1 : last);
    if (fileName != nullptr)
        fileName->assign(path, last + 1, std::wstring::npos);
    return true;
}

std::wstring ConfigTempPath(const std::wstring& path)
{
    return path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetCurrentThreadId()) +
           L".tmp";
}

std::wstring ConfigBadPath(const std::wstring& path, int copy)
{
    return copy == 0 ? path + L".bad" : path + L".bad" + std::to_wstring(copy);
}

namespace {

// Renames made while a file is moved aside, undone newest first when a later one
// fails, so a failure leaves the file and every earlier copy where they were.
class CRenames
{
public:
    CRenames() = default;
    CRenames(const CRenames&) = delete;
    CRenames& operator=(const CRenames&) = delete;
    ~CRenames()
    {
        for (size_t n = m_done.size(); n-- > 0;)
            MoveFileExW(m_done[n].second.c_str(), m_done[n].first.c_str(), MOVEFILE_WRITE_THROUGH);
    }

    // To a name that must be free; missing may be true for a copy that is not there.
    bool Move(const std::wstring& from, const std::wstring& to, bool missingIsFine)
    {
        if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH))
        {
            m_done.emplace_back(from, to);
            return true;
        }
        return missingIsFine && GetLastError() == ERROR_FILE_NOT_FOUND;
    }
    void Keep() { m_done.clear(); }

private:
    std::vector<std::pair<std::wstring, std::wstring> > m_done;  // from, to
};

bool DeleteUnlessMissing(const std::wstring& path)
{
    return DeleteFileW(path.c_str()) || GetLastError() == ERROR_FILE_NOT_FOUND;
}

} // namespace

// The oldest copy steps out under a name of its own and is deleted only once
// the file has taken its place as the newest.
bool MoveConfigFileAside(const std::wstring& path)
{
    const std::wstring retired = ConfigBadPath(path, kKeptBadCopies - 1) + L".old";
    if (!DeleteUnlessMissing(retired))  // left by a move that was cut short: beyond the bound anyway
        return false;
    CRenames renames;
    if (!renames.Move(ConfigBadPath(path, kKeptBadCopies - 1), retired, true))
        return false;
    for (int copy = kKeptBadCopies - 2; copy >= 0; --copy)
        if (!renames.Move(ConfigBadPath(path, copy), ConfigBadPath(path, copy + 1), true))
            return false;
    if (!renames.Move(path, ConfigBadPath(path), false))
        return false;
    renames.Keep();
    DeleteUnlessMissing(retired);
    return true;
}

bool IsConfigContentVerdict(long hr)
{
    return hr == kBadData || hr == kValueProblem;
}

HRESULT ProbeConfigFile(const std::wstring& path)
{
    if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES)
        return S_OK;
    DWORD error = GetLastError();
    return IsNoFileError(error) ? S_FALSE : HRESULT_FROM_WIN32(error);
}

bool ReadRegistryDocument(const RegistryValueQuery& query, std::wstring& text)
{
    DWORD type = 0;
    std::vector<BYTE> data;
    LONG rc = ATL::QueryValueBytes(query, &type, data, kMaxDocumentValueBytes);
    if (rc == ERROR_FILE_NOT_FOUND)
        return false;
    if (rc == ERROR_SUCCESS && !IsDocumentValue(type, data.size()))
        rc = ERROR_INVALID_DATA;
    const wchar_t* units = reinterpret_cast<const wchar_t*>(data.data());
    size_t count = data.size() / sizeof(wchar_t);
    // A value of no bytes at all is the empty text too.
    if (rc == ERROR_SUCCESS && count > 0 && units[count - 1] != L'\0')
        rc = ERROR_INVALID_DATA;
    if (rc != ERROR_SUCCESS)
        ThrowRegistryError(rc, kValueProblem, L"Reading value", __LINE__);
    text.assign(units, count > 0 ? count - 1 : 0);
    return true;
}

bool ReadRegistryDocument(HKEY key, const std::wstring& valueName, std::wstring& text)
{
    return ReadRegistryDocument(
        [&](DWORD* type, BYTE* data, DWORD* bytes) {
            return RegQueryValueExW(key, valueName.c_str(), nullptr, type, data, bytes);
        },
        text);
}

std::wstring CDataMgr::GetPath()
{
    CStoreHold hold(m_lock);
    return m_fullPath;
}

void CDataMgr::SetPath(const std::wstring& path)
{
    CStoreHold hold(m_lock);
    m_fullPath = path;
}

namespace {

// Opening a named mutex costs as much as reading a small file, and a process
// locks the same few files again and again (every load of the main
// configuration makes a new store): the mutexes of the files locked last stay
// open, shared by every store of the process.
const size_t kKeptFileMutexes = 8;

struct CFileMutexCache
{
    CQBCritSec lock;
    std::vector<boost::shared_ptr<CNamedMutex> > recent;  // the newest last
};

// The kept mutex of that name, made the newest; false when none is kept.
bool FindKeptMutex(CFileMutexCache& kept, const std::wstring& name, boost::shared_ptr<CNamedMutex>* out)
{
    for (size_t n = kept.recent.size(); n-- > 0;)
        if (kept.recent[n]->Name() == name)
        {
            *out = kept.recent[n];
            kept.recent.erase(kept.recent.begin() + static_cast<std::ptrdiff_t>(n));
            kept.recent.push_back(*out);
            return true;
        }
    return false;
}

HRESULT SharedFileMutex(const std::wstring& path, const std::wstring& name, boost::shared_ptr<CNamedMutex>* out)
{
    static CLibraryStatic<CFileMutexCache> cache;
    CFileMutexCache& kept = cache.Get();
    {
        CQBCritSecLock hold(kept.lock);
        if (FindKeptMutex(kept, name, out))
            return S_OK;
    }
    // Made outside the cache's lock: it is a kernel call.
    boost::shared_ptr<CNamedMutex> made;
    HRESULT hr = CreateNamedMutex(path.c_str(), &made);
    if (FAILED(hr))
        return hr;
    CQBCritSecLock hold(kept.lock);
    if (FindKeptMutex(kept, name, out))  // another thread made it meanwhile
        return S_OK;
    if (kept.recent.size() >= kKeptFileMutexes)
        kept.recent.erase(kept.recent.begin());
    kept.recent.push_back(made);
    *out = made;
    return S_OK;
}

} // namespace

bool CDataMgr::TryLockFileMutex(CNamedMutexLock& holder, const std::wstring& path)
{
    CStoreHold hold(m_lock);
    // The hold of a whole sequence covers this step; its own spelling of the
    // path is known without making the name.
    if (m_heldMutex && path == m_heldPath)
        return true;
    const std::wstring name = MakeMutexName(path);
    if (m_heldMutex && m_heldMutex->Name() == name)
        return true;
    if (m_fileMutex && m_fileMutex->Name() != name)
        m_fileMutex.reset();
    if (!m_fileMutex && FAILED(SharedFileMutex(path, name, &m_fileMutex)))
        return false;
    return holder.Acquire(m_fileMutex);
}

void CDataMgr::LockFileMutex(CNamedMutexLock& holder, const std::wstring& path)
{
    if (!TryLockFileMutex(holder, path))
        ThrowIfFailed(E_FAIL, L"Locking file mutex", __LINE__);
}

CDataMgr::CFileHold::CFileHold(CDataMgr& store)
    : m_store(store), m_storeHold(store.m_lock), m_outer(store.m_heldMutex), m_outerPath(store.m_heldPath)
{
}

CDataMgr::CFileHold::~CFileHold()
{
    m_store.m_heldMutex = m_outer;
    m_store.m_heldPath = m_outerPath;
    m_store.m_missingUnderHold = false;
}

bool CDataMgr::CFileHold::Acquire(const std::wstring& path)
{
    if (!m_store.TryLockFileMutex(m_mutex, path))
        return false;
    if (m_mutex.IsHeld())
    {
        m_store.m_heldMutex = m_store.m_fileMutex;
        m_store.m_heldPath = path;
    }
    return true;
}

void CDataMgr::RecordFileTime()
{
    m_fileTime = LastWriteTime(GetPath());
}

HANDLE CDataMgr::OpenFileForLoad(const std::wstring& path, DWORD* error)
{
    HANDLE file = OpenConfigFileForRead(path);
    *error = file == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    // A network path that cannot be reached fails the open as a path not found
    // under Wine, as a missing folder does; the attributes query tells them apart.
    if (*error == ERROR_PATH_NOT_FOUND)
        *error = GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_OPEN_FAILED;
    return file;
}

// path is the binding Save must not write over (empty for none), with the
// error that kept unreadFile (path when empty) unread.
void CDataMgr::SetUnreadFile(const std::wstring& path, long hr, const std::wstring& unreadFile)
{
    m_unreadPath = path;
    m_unreadFile = unreadFile.empty() ? path : unreadFile;
    m_unreadError = path.empty() ? S_OK : hr;
    m_absentWhenBound = false;
}

void CDataMgr::BindToFile(const std::wstring& path)
{
    BindToUnreadFile(path, S_OK);
}

void CDataMgr::BindToUnreadFile(const std::wstring& path, long hr, const std::wstring& unreadFile)
{
    CQBCritSecLock hold(m_lock);
    const std::wstring full = path;  // path may be m_fullPath itself
    m_fullPath = full;
    SplitConfigPath(full, &m_folder, &m_fileName);
    m_registryMode = false;
    SetUnreadFile(SUCCEEDED(hr) ? std::wstring() : full, hr, unreadFile);
    // The file is taken as it stands now: a time kept from another file would
    // read as a change for ever.
    if (SUCCEEDED(hr))
        RecordFileTime();
}

void CDataMgr::BindToAbsentFile(const std::wstring& path)
{
    CQBCritSecLock hold(m_lock);
    BindToFile(path);
    SetUnreadFile(m_fullPath, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    m_absentWhenBound = true;
}

// Whether the guard's file is the one the store is bound to now.
bool CDataMgr::GuardsBoundFile()
{
    CQBCritSecLock hold(m_lock);
    return !m_unreadPath.empty() && MakeMutexName(m_unreadPath) == MakeMutexName(m_fullPath);
}

bool CDataMgr::IsBoundToAbsentFile()
{
    CQBCritSecLock hold(m_lock);
    return m_absentWhenBound && GuardsBoundFile();
}

long CDataMgr::GetUnreadFileError()
{
    CQBCritSecLock hold(m_lock);
    return !m_absentWhenBound && GuardsBoundFile() ? m_unreadError : S_OK;
}

CDataMgr::LoadedFile CDataMgr::LastLoadedFile()
{
    CQBCritSecLock hold(m_lock);
    return m_lastLoad;
}

void CDataMgr::KeepUnreadFileInPlace(bool keep)
{
    CQBCritSecLock hold(m_lock);
    m_moveUnreadAside = !keep;
}

bool CDataMgr::MoveUnreadFileAside(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& read)
{
    if (!m_moveUnreadAside)
        return false;
    bool moved = false;
    {
        CNamedMutexLock mutex;
        LockFileMutex(mutex, path);
        moved = IsFileAsRead(path, read) && MoveConfigFileAside(path);
    }
    if (moved)
        LogText(L"Config file that could not be loaded was moved to " + ConfigBadPath(path));
    return moved;
}

long CDataMgr::LoadFile(const std::wstring& path)
{
    CQBCritSecLock hold(m_lock);
    bool movedAside = false;
    HRESULT hr = Guarded(VARNEL_SITE(), [&] {
        SetUnreadFile(std::wstring(), S_OK);
        m_lastLoad = LoadedFile::Missing;
        m_missingUnderHold = false;
        CFileRead read;
        {
            CNamedMutexLock mutex;
            LockFileMutex(mutex, path);
            // The open is the existence test: only a missing file or folder is no file.
            DWORD error = ERROR_SUCCESS;
            CFileHandle file(OpenFileForLoad(path, &error));
            if (!file.IsOpen() && IsNoFileError(error))
            {
                // Nothing of the family makes one while a hold of its mutex lasts.
                m_missingUnderHold = IsHeldPath(path);
                m_registryMode = false;
                return;
            }
            m_lastLoad = LoadedFile::Unread;
            if (!file.IsOpen())
            {
                SetLastError(error);
                ThrowIfFailed(kCannotRead, L"Could not read config file", __LINE__);
            }
            ReadConfigFile(file.Get(), read);
        }
        if (read.oversize)
        {
            LogPlainError(kBadData, L"Invalid config file size - load aborted. File:" + path + L" Size:" +
                                        std::to_wstring(FileSize(read.info)));
            movedAside = MoveUnreadFileAside(path, read.info);
            // One that could not be moved aside is still unread.
            SetUnreadFile(movedAside ? std::wstring() : path, kBadData);
        }
        else if (!read.text.empty())
        {
            HRESULT loaded = LoadFromXmlUtf8(read.text);
            // Only a verdict on the content moves the file; memory running
            // out says nothing about it.
            if (IsConfigContentVerdict(loaded))
                movedAside = MoveUnreadFileAside(path, read.info);
            ThrowIfFailed(loaded, L"Loading config xml", __LINE__);
        }
        // The time of the file as it was read, not as it may be by now.
        m_fileTime = read.info.ftLastWriteTime;
        ClearModifiedFlags();
        m_lastLoad = movedAside ? LoadedFile::MovedAside : read.oversize ? LoadedFile::Unread : LoadedFile::Read;
        m_registryMode = false;
    });
    if (FAILED(hr))
    {
        RemoveAllSections();
        SetUnreadFile(movedAside ? std::wstring() : path, hr);
        m_lastLoad = movedAside ? LoadedFile::MovedAside : LoadedFile::Unread;
    }
    // What is there now is no file; a time kept from it would read as a change for ever.
    if (movedAside)
        m_fileTime = FILETIME();
    return hr;
}

long CDataMgr::LoadFromFile(const std::wstring& path)
{
    CQBCritSecLock hold(m_lock);
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        const std::wstring full = path;  // path may be m_fullPath itself
        m_fullPath = full;
        SplitConfigPath(full, &m_folder, &m_fileName);
        HRESULT hr = LoadFile(full);
        ThrowIfFailed(hr, L"Loading configuration", __LINE__);
        return hr;
    });
}

long CDataMgr::LoadFromFolder(const std::wstring& folder, const std::wstring& name)
{
    CQBCritSecLock hold(m_lock);
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        m_folder = folder;
        m_fileName = name;
        m_fullPath = m_folder + L"\\" + m_fileName;
        HRESULT hr = LoadFile(std::wstring(m_fullPath));
        ThrowIfFailed(hr, L"Loading configuration", __LINE__);
        return hr;
    });
}

long CDataMgr::Reload()
{
    CQBCritSecLock hold(m_lock);
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        if (m_fullPath.empty())
            ThrowIfFailed(kBadData, L"Looking for previous configuration path", __LINE__);
        HRESULT hr = LoadFromFile(std::wstring(m_fullPath));
        ThrowIfFailed(hr, L"Reloading configuration", __LINE__);
        return hr;
    });
}

bool CDataMgr::HasFileChanged()
{
    CQBCritSecLock hold(m_lock);
    return !SameTime(LastWriteTime(GetPath()), m_fileTime);
}

bool CDataMgr::IsHeldPath(const std::wstring& path)
{
    return m_heldMutex && (path == m_heldPath || MakeMutexName(path) == m_heldMutex->Name());
}

bool CDataMgr::IsKnownAbsent(const std::wstring& path)
{
    return m_missingUnderHold && IsHeldPath(path);
}

long CDataMgr::SaveAs(const std::wstring& path)
{
    CQBCritSecLock hold(m_lock);
    return Guarded(VARNEL_SITE(), [&] {
        if (path.empty())
        {
            LogPlainError(kNoPathToSave, L"Config file path not set prior to save");
            return;
        }
        const std::wstring target = path;  // path may be m_fullPath itself
        // Built and checked before the file is touched: a document that cannot
        // be written or read back leaves the old file alone.
        std::string xml;
        ThrowIfFailed(WriteXmlUtf8(xml), L"Writing config xml", __LINE__);
        CheckDocumentSize(xml.size());
        {
            CNamedMutexLock mutex;
            LockFileMutex(mutex, target);
            ReplaceFileContent(target, xml, IsKnownAbsent(target));
            m_missingUnderHold = false;
            m_fullPath = target;
            SplitConfigPath(target, &m_folder, &m_fileName);
            // Read before the mutex goes, so another process's next write shows as a change.
            RecordFileTime();
        }
        ClearModifiedFlags();
        SetUnreadFile(std::wstring(), S_OK);
    });
}

void CDataMgr::SaveToRegistry(const std::wstring& keyPath, const std::wstring& valueName)
{
    std::wstring xml;
    ThrowIfFailed(WriteXml(xml), L"Writing config xml", __LINE__);
    CheckDocumentSize(xml.size());
    ATL::CRegKey key;
    LONG rc = key.Create(HKEY_CURRENT_USER, keyPath.c_str(), KEY_WRITE);
    if (rc != ERROR_SUCCESS)
        ThrowRegistryError(rc, kCannotWrite, L"Opening registry key for writing", __LINE__);
    rc = key.SetStringValue(valueName.c_str(), xml);
    if (rc != ERROR_SUCCESS)
        ThrowRegistryError(rc, kValueProblem, L"Writing value to registry", __LINE__);
}

// A store bound to a file that was not there writes one only while there is
// still none: told and written under one hold of the file's mutex.
void CDataMgr::SaveOverAbsentFile(const std::wstring& path)
{
    CFileHold hold(*this);
    if (!hold.Acquire(path))
        ThrowIfFailed(E_FAIL, L"Locking file mutex", __LINE__);
    // Another thread's save of this store may have written the file meanwhile:
    // the store's own file is no file that appeared.
    if (!IsBoundToAbsentFile())
    {
        ThrowIfFailed(SaveAs(path), L"Saving to file", __LINE__);
        return;
    }
    HRESULT there = ProbeConfigFile(path);
    if (there == S_OK)
        there = HRESULT_FROM_WIN32(ERROR_FILE_EXISTS);
    if (there != S_FALSE)
        ThrowIfFailed(there, (L"Keeping config file that appeared since the store was bound: " + path).c_str(),
                      __LINE__);
    ThrowIfFailed(SaveAs(path), L"Saving to file", __LINE__);
}

long CDataMgr::Save()
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        std::wstring folder, fileName, fullPath, unreadFile;
        bool registryMode = false;
        bool absentWhenBound = false;
        long unreadError = S_OK;
        {
            CQBCritSecLock hold(m_lock);
            folder = m_folder;
            fileName = m_fileName;
            fullPath = m_fullPath;
            registryMode = m_registryMode;
            unreadError = GetUnreadFileError();
            unreadFile = m_unreadFile;
            absentWhenBound = IsBoundToAbsentFile();
        }
        if (registryMode)
        {
            SaveToRegistry(folder, fileName);
            return S_OK;
        }
        // The file holds what the last load could not read; writing would lose it.
        ThrowIfFailed(unreadError, (L"Keeping config file that could not be read: " + unreadFile).c_str(), __LINE__);
        if (absentWhenBound)
        {
            SaveOverAbsentFile(fullPath);
            return S_OK;
        }
        HRESULT hr = SaveAs(fullPath);
        ThrowIfFailed(hr, L"Saving to file", __LINE__);
        return hr;
    });
}

long CDataMgr::SaveToFolder(const std::wstring& folder)
{
    {
        CQBCritSecLock hold(m_lock);
        m_folder = folder;
        m_fullPath = m_folder + L"\\" + m_fileName;
    }
    return Save();
}

long CDataMgr::LoadFromRegistry(const std::wstring& keyPath, const std::wstring& valueName)
{
    CQBCritSecLock hold(m_lock);
    return Guarded(VARNEL_SITE(), [&] {
        const std::wstring key = keyPath;  // either may be a binding field itself
        const std::wstring value = valueName;
        ATL::CRegKey opened;
        if (opened.Open(HKEY_CURRENT_USER, key.c_str(), KEY_READ) != ERROR_SUCCESS)
        {
            LogText(L"Failed to open registry key: " + key);
        }
        else
        {
            std::wstring text;
            if (ReadRegistryDocument(opened.Handle(), value, text))
                ThrowIfFailed(LoadFromXml(text), L"Loading xml from registry", __LINE__);
        }
        m_folder = key;
        m_fileName = value;
        m_fullPath.clear();
        m_registryMode = true;
    });
}
