#pragma once

// Rillet.dll: file streams and the temporary folder shared by the product's programs.

#include <windows.h>
#include <objbase.h>
#include <objidl.h>

#include <boost/shared_ptr.hpp>

#include <string>

#if defined(RILLET_BUILDING_LIBRARY)
#define RILLET_API __declspec(dllexport)
#else
#define RILLET_API __declspec(dllimport)
#endif

namespace INTERNAL_IFC {

// An open file. Seek origins: 0 from the start, 1 from the current position, 2 from the end.
// Every operation returns an HRESULT, negative on failure.
class IFileStream
{
public:
    virtual ~IFileStream() {}
    virtual HRESULT GetPath(std::wstring* path) = 0;
    virtual bool IsOpen() = 0;
    virtual HRESULT Close() = 0;
    virtual HRESULT Read(void* buffer, ULONG count, ULONG* read) = 0;
    virtual HRESULT Write(const void* data, ULONG count, ULONG* written) = 0;
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
    virtual HRESULT SetSize(ULARGE_INTEGER size) = 0;
    virtual HRESULT Flush() = 0;
    // Fills the type, size, times and access mode; the name is always left null.
    virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
};

} // namespace INTERNAL_IFC

namespace RILLET {

typedef boost::shared_ptr<INTERNAL_IFC::IFileStream> FileStreamPtr;

// Opens path at its start. write/read: the access wanted (at least one); create: make
// the file when missing; truncate: empty it (both need write); shareWrite: let other
// handles write and delete while it is open (readers are always let in).
// The stream also answers a dynamic cast to INTERNAL_IFC::IQBStream.
RILLET_API HRESULT OpenFileStream(const std::wstring& path, int write, int create, int truncate, int read,
                                  int shareWrite, FileStreamPtr* out);

// Opens an existing file for reading; shareWrite as above.
RILLET_API HRESULT OpenRead(const std::wstring& path, int shareWrite, FileStreamPtr* out);

// The folder below which this process keeps its temporary files, in a folder of its
// own. Refused with E_INVALIDARG, the base staying as it was: a relative path, a drive
// or share root, and device or namespace forms (\\.\, \\?\GLOBALROOT, a device name
// such as NUL), judged on the full path. An empty path goes back to the default, the
// system temporary folder.
RILLET_API HRESULT SetBaseTempPath(const std::wstring& path);

// This process's own temporary folder below the base, made (with the base) when
// missing. Named after the process id and a unique part: no two processes share one.
// At most 16 such folders are kept at once: one for each base used since the last
// clean-up, counting those a clean-up is deleting or could not delete. A folder for
// a further base is refused with HRESULT_FROM_WIN32(ERROR_TOO_MANY_NAMES)
// (0x80070044) until a clean-up deletes one; no folder is ever dropped unseen.
RILLET_API HRESULT GetTempFolder(std::wstring* folder);

// Deletes the temporary folders this process made, with everything in them; nothing
// else in the base is touched. Links inside are removed, never followed. S_OK when
// there was nothing to delete; otherwise the first failure (a file still open, a
// folder that cannot be listed), after deleting all that could be. A folder left
// stays this process's own, and the next clean-up tries it again.
RILLET_API HRESULT CleanupTempFolder();

} // namespace RILLET
