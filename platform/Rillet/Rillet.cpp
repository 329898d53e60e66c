/*
 * Opens Win32 files and hands them out as shared stream objects that offer two views of one
 * handle, one with unsigned and one with signed counts. The two public openers turn their flags
 * into a creation disposition and meet in Open, which checks the path, opens the file and wraps
 * the handle. Reads, writes, seeks and resizing all work with the handle's single file position,
 * and nothing here locks, so callers on several threads must order their calls themselves.
 */
#include "Rillet.h"
#include "RilletInternal.h"

#include "INTERNAL_IFC/IQBStream.h"
#include "common/ScopedHandle.h"

#include <boost/make_shared.hpp>


namespace {

using rillet_detail::Contained;
using rillet_detail::LastErrorResult;

class CFileStream : public INTERNAL_IFC::IFileStream, public INTERNAL_IFC::IQBStream
{
public:
    // m_path is declared before m_file, so the string copy, which may throw, is done before m_file
    // takes the handle.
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
        // At the end of the file ReadFile succeeds with 0 bytes, so callers see S_OK and must look
        // at the count to notice the end.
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
        // A write of 0 bytes succeeds without reaching WriteFile, so a null data pointer is fine
        // then.
        if (count > 0 && !WriteFile(m_file.Get(), data, count, &put, nullptr))
            return LastErrorResult();
        if (written != nullptr)
            *written = put;
        return S_OK;
    }

    // The byte-stream view takes signed counts.
    HRESULT Read(void* buffer, long count, ULONG* read) override
    {
        // The cast selects the ULONG overload; without it this method would call itself without
        // end.
        return count < 0 ? E_INVALIDARG : Read(buffer, static_cast<ULONG>(count), read);
    }

    HRESULT Write(const void* data, long count, ULONG* written) override
    {
        return count < 0 ? E_INVALIDARG : Write(data, static_cast<ULONG>(count), written);
    }

    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        // Origins 0, 1 and 2 equal FILE_BEGIN, FILE_CURRENT and FILE_END, so a checked origin goes
        // to Win32 unchanged.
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

    // Moves the file pointer to the new end, cuts or extends the file there, then puts the pointer
    // back. With the position at 100 and a size of 40, the file ends at 40 and the position is
    // again 100, past the end.
    HRESULT SetSize(ULARGE_INTEGER size) override
    {
        if (!m_file.IsOpen())
            return E_HANDLE;
        // A larger value would turn negative in the signed cast below.
        if (size.QuadPart > static_cast<ULONGLONG>(MAXLONGLONG))
            return E_INVALIDARG;
        LARGE_INTEGER zero = {};
        LARGE_INTEGER saved;
        if (!SetFilePointerEx(m_file.Get(), zero, &saved, FILE_CURRENT))
            return LastErrorResult();
        LARGE_INTEGER end;
        end.QuadPart = static_cast<LONGLONG>(size.QuadPart);
        bool sized = SetFilePointerEx(m_file.Get(), end, nullptr, FILE_BEGIN) && SetEndOfFile(m_file.Get());
        // The error is taken before the pointer is restored, since that call may overwrite the
        // thread's last error.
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
        // Cleared before the checks, so a refused or failed transfer reports 0 bytes.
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
    // CreateFileW stops at the first null character, so a path with one inside would open a
    // different file than the stored path names.
    if (path.empty() || path.find(L'\0') != std::wstring::npos || (!write && !read))
        return E_INVALIDARG;
    return Contained([&] {
        DWORD access = (read ? GENERIC_READ : 0) | (write ? GENERIC_WRITE : 0);
        // Sharing writes also lets others delete or rename the open file; without it they may only
        // read. A read-write open without sharing gets FILE_SHARE_READ here and STGM_READWRITE
        // with STGM_SHARE_DENY_WRITE below.
        DWORD share = FILE_SHARE_READ | (shareWrite ? FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0);
        DWORD mode = (read && write ? STGM_READWRITE : write ? STGM_WRITE : STGM_READ) |
                     (shareWrite ? STGM_SHARE_DENY_NONE : STGM_SHARE_DENY_WRITE);
        HANDLE handle =
            CreateFileW(path.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            return LastErrorResult();
        // Guards the handle while make_shared may throw. It must let go once the stream exists, or
        // the handle would have two owners.
        CFileHandle owned(handle);
        boost::shared_ptr<CFileStream> stream = boost::make_shared<CFileStream>(path, handle, mode);
        owned.Release();  // the stream owns it now
        *out = stream;
        return S_OK;
    });
}

} // namespace

namespace RILLET {

HRESULT OpenFileStream(const std::wstring& path, int write, int create, int truncate, int read, int shareWrite,
                       FileStreamPtr* out)
{
    // Without this check, a read-only call with create and truncate would reach CREATE_ALWAYS,
    // which empties an existing file.
    if ((create || truncate) && !write)
        return E_INVALIDARG;
    // Create alone keeps existing content and makes a missing file; truncate alone fails when the
    // file is missing.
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

} // namespace RILLET
