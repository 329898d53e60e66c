#include "Rillet.h"

#include "INTERNAL_IFC/IQBStream.h"
#include "common/ScopedHandle.h"

#include <boost/make_shared.hpp>

#include <new>
#include <vector>

namespace {

HRESULT LastErrorResult()
{
    DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Nothing may leave the DLL as an exception.
template <class Body>
HRESULT Contained(Body&& body)
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}

class CFileStream : public INTERNAL_IFC::IFileStream, public INTERNAL_IFC::IQBStream
{
public:
    CFileStream(const std::wstring& path, HANDLE handle, DWORD mode) : m_path(path), m_file(handle), m_mode(mode) {}

    HRESULT GetPath(std::wstring* path) override
    {
        if (path == nullptr)
            return E_POINTER;
        return Contained([&] {
            *path = m_path;
            return S_OK;
        });
    }

    bool IsOpen() override { return m_file.IsOpen(); }

    HRESULT Close() override { return m_file.Close() != FALSE ? S_OK : LastErrorResult(); }

    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        HRESULT checked = StartTransfer(buffer, count, read);
        if (FAILED(checked))
            return checked;
        DWORD got = 0;
        if (!ReadFile(m_file.Get(), buffer, count, &got, nullptr))
            return LastErrorResult();
        if (read != nullptr)
            *read = got;
        return S_OK;
    }

    HRESULT Write(const void* data, ULONG count, ULONG* written) override
    {
        HRESULT checked = StartTransfer(data, count, written);
        if (FAILED(checked))
            return checked;
        DWORD put = 0;
        if (count > 0 && !WriteFile(m_file.Get(), data, count, &put, nullptr))
            return LastErrorResult();
        if (written != nullptr)
            *written = put;
        return S_OK;
    }

    // The byte-stream view takes signed counts.
    HRESULT Read(void* buffer, long count, ULONG* read) override
    {
        return count < 0 ? E_INVALIDARG : Read(buffer, static_cast<ULONG>(count), read);
    }

    HRESULT Write(const void* data, long count, ULONG* written) override
    {
        return count < 0 ? E_INVALIDARG : Write(data, static_cast<ULONG>(count), written);
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        if (origin > FILE_END)
            return STG_E_INVALIDFUNCTION;
        if (!m_file.IsOpen())
            return E_HANDLE;
        LARGE_INTEGER position;
        if (!SetFilePointerEx(m_file.Get(), move, &position, origin))
            return LastErrorResult();
        if (newPosition != nullptr)
            newPosition->QuadPart = static_cast<ULONGLONG>(position.QuadPart);
        return S_OK;
    }

    HRESULT SetSize(ULARGE_INTEGER size) override
    {
        if (!m_file.IsOpen())
            return E_HANDLE;
        if (size.QuadPart > static_cast<ULONGLONG>(MAXLONGLONG))
            return E_INVALIDARG;
        LARGE_INTEGER zero = {};
        LARGE_INTEGER saved;
        if (!SetFilePointerEx(m_file.Get(), zero, &saved, FILE_CURRENT))
            return LastErrorResult();
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size.QuadPart);
        bool sized = SetFilePointerEx(m_file.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(m_file.Get());
        HRESULT hr = sized ? S_OK : LastErrorResult();
        SetFilePointerEx(m_file.Get(), saved, nullptr, FILE_BEGIN);
        return hr;
    }

    HRESULT Flush() override
    {
        if (!m_file.IsOpen())
            return E_HANDLE;
        return FlushFileBuffers(m_file.Get()) ? S_OK : LastErrorResult();
    }

    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        if (stat == nullptr)
            return STG_E_INVALIDPOINTER;
        if ((flags & ~static_cast<DWORD>(STATFLAG_NONAME | STATFLAG_NOOPEN)) != 0)
            return STG_E_INVALIDFLAG;
        if (!m_file.IsOpen())
            return E_HANDLE;
        BY_HANDLE_FILE_INFORMATION info;
        if (!GetFileInformationByHandle(m_file.Get(), &info))
            return LastErrorResult();
        ZeroMemory(stat, sizeof *stat);
        stat->type = STGTY_STREAM;
        stat->cbSize.HighPart = info.nFileSizeHigh;
        stat->cbSize.LowPart = info.nFileSizeLow;
        stat->mtime = info.ftLastWriteTime;
        stat->ctime = info.ftCreationTime;
        stat->atime = info.ftLastAccessTime;
        stat->grfMode = m_mode;
        return S_OK;
    }

private:
    // The checks of a read or a write; the count moved starts at 0.
    HRESULT StartTransfer(const void* buffer, ULONG count, ULONG* moved) const
    {
        if (moved != nullptr)
            *moved = 0;
        if (buffer == nullptr && count > 0)
            return STG_E_INVALIDPOINTER;
        return m_file.IsOpen() ? S_OK : E_HANDLE;
    }

    std::wstring m_path;
    CFileHandle m_file;
    DWORD m_mode;  // STGM_ access and share flags, as Stat reports them
};

HRESULT Open(const std::wstring& path, bool write, bool read, DWORD disposition, bool shareWrite,
             RILLET::FileStreamPtr* out)
{
    if (out == nullptr)
        return E_POINTER;
    if (path.empty() || path.find(L'\0') != std::wstring::npos || (!write && !read))
        return E_INVALIDARG;
    return Contained([&] {
        DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
        DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0);
        DWORD mode = (read && write ? STGM_READWRITE : write ? STGM_WRITE : STGM_READ) |
                     (shareWrite ? STGM_SHARE_DENY_NONE : STGM_SHARE_DENY_WRITE);
        HANDLE handle =
            CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return LastErrorResult();
        CFileHandle owned(handle);
        boost::shared_ptr<CFileStream> stream = boost::make_shared<CFileStream>(path, handle, mode);
        owned.Release();  // the stream owns it now
        *out = stream;
        return S_OK;
    });
}

} // namespace

namespace {

// The base temporary folder, shared by every thread of the process.
class CTempBase
{
public:
    CTempBase() { InitializeCriticalSection(&m_lock); }
    ~CTempBase() { DeleteCriticalSection(&m_lock); }
    CTempBase(const CTempBase&) = delete;
    CTempBase& operator=(const CTempBase&) = delete;

    void Set(const std::wstring& path)
    {
        std::wstring copy = path;
        CHold hold(m_lock);
        m_path.swap(copy);
    }
    std::wstring Get()
    {
        CHold hold(m_lock);
        return m_path;
    }

private:
    class CHold
    {
    public:
        explicit CHold(CRITICAL_SECTION& lock) : m_held(lock) { EnterCriticalSection(&m_held); }
        ~CHold() { LeaveCriticalSection(&m_held); }
        CHold(const CHold&) = delete;
        CHold& operator=(const CHold&) = delete;

    private:
        CRITICAL_SECTION& m_held;
    };

    CRITICAL_SECTION m_lock;
    std::wstring m_path;
};

CTempBase& TempBase()
{
    static CTempBase base;
    return base;
}

bool IsDriveLetter(wchar_t c)
{
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

std::wstring WithoutLongPrefix(const std::wstring& path)
{
    if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0)
        return L"\\\\" + path.substr(8);
    if (path.compare(0, 4, L"\\\\?\\") == 0)
        return path.substr(4);
    return path;
}

size_t CountNames(const std::wstring& path, size_t from)
{
    size_t names = 0;
    bool inName = false;
    for (size_t i = from; i < path.size(); ++i)
    {
        bool separator = path[i] == L'\\';
        if (!separator && !inName)
            ++names;
        inName = !separator;
    }
    return names;
}

// The base made absolute, or empty when it is unsafe to empty: relative (it would
// depend on the current folder), or naming a drive or share root.
std::wstring SafeCleanupFolder(const std::wstring& given)
{
    std::wstring path = WithoutLongPrefix(given);
    for (wchar_t& c : path)
        if (c == L'/')
            c = L'\\';
    bool drive = path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && path[2] == L'\\';
    bool share = path.compare(0, 2, L"\\\\") == 0;
    if (!drive && !share)
        return std::wstring();
    DWORD length = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return std::wstring();
    std::wstring full(length, L'\0');
    length = GetFullPathNameW(path.c_str(), length, &full[0], nullptr);
    if (length == 0 || length >= full.size())
        return std::wstring();
    full.resize(length);
    size_t rootNames = drive ? 1 : 2;  // "C:" or "server\share"
    return CountNames(full, drive ? 0 : 2) > rootNames ? full : std::wstring();
}

void Remember(HRESULT& first, bool done)
{
    if (!done && SUCCEEDED(first))
        first = LastErrorResult();
}

// Empties folder without recursion (deep trees cannot exhaust the stack); links are
// removed themselves, their targets are left alone. Goes on past what cannot be
// deleted (a file still open elsewhere) and returns the first failure.
HRESULT EmptyFolder(const std::wstring& folder)
{
    HRESULT first = S_OK;
    std::vector<std::wstring> folders(1, folder);
    for (size_t i = 0; i < folders.size(); ++i)
    {
        WIN32_FIND_DATAW data;
        HANDLE raw = FindFirstFileW((folders[i] + L"\\*").c_str(), &data);
        if (raw == INVALID_HANDLE_VALUE)
            continue;
        CFindHandle find(raw);  // closed also when a path cannot be allocated
        do
        {
            std::wstring name = data.cFileName;
            if (name == L"." || name == L"..")
                continue;
            std::wstring child = folders[i] + L"\\" + name;
            bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            bool link = (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
            if (directory && !link)
                folders.push_back(child);
            else if (directory)
                Remember(first, RemoveDirectoryW(child.c_str()) != FALSE);
            else
            {
                if (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
                    SetFileAttributesW(child.c_str(), data.dwFileAttributes & ~FILE_ATTRIBUTE_READONLY);
                Remember(first, DeleteFileW(child.c_str()) != FALSE);
            }
        } while (FindNextFileW(find.Get(), &data));
    }
    // Children stand after their parents: remove from the back, keep the base itself.
    for (size_t i = folders.size(); i-- > 1;)
        Remember(first, RemoveDirectoryW(folders[i].c_str()) != FALSE);
    return first;
}

} // namespace

namespace RILLET {

HRESULT OpenFileStream(const std::wstring& path, int write, int create, int truncate, int read, int shareWrite,
                       FileStreamPtr* out)
{
    if ((create || truncate) && !write)
        return E_INVALIDARG;
    DWORD disposition = create && truncate ? CREATE_ALWAYS
                        : create           ? OPEN_ALWAYS
                        : truncate         ? TRUNCATE_EXISTING
                                           : OPEN_EXISTING;
    return Open(path, write != 0, read != 0, disposition, shareWrite != 0, out);
}

HRESULT OpenRead(const std::wstring& path, int shareWrite, FileStreamPtr* out)
{
    return Open(path, false, true, OPEN_EXISTING, shareWrite != 0, out);
}

HRESULT SetBaseTempPath(const std::wstring& path)
{
    return Contained([&] {
        TempBase().Set(path);
        return S_OK;
    });
}

HRESULT CleanupTempFolder()
{
    return Contained([&] {
        // The deletion runs outside the lock: it may take long.
        std::wstring folder = SafeCleanupFolder(TempBase().Get());
        return folder.empty() ? E_INVALIDARG : EmptyFolder(folder);
    });
}

} // namespace RILLET
