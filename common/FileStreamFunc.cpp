/*
 * Reads a whole file stream into a byte string, with its size checked first. ReadStreamIntoString
 * and GetStreamSize run inside Guarded, so their failures are logged and come back as an HRESULT,
 * whereas ReadFileThroughStream raises them again for its caller.
 */
#include "common/FileStreamFunc.h"

#include "common/ErrorReport.h"
#include "common/Helpers.h"

#include <objbase.h>

namespace {

const long kBadData = 0x80040612L;
const long kShortRead = 0x8004060EL;

// Reads until size bytes are in; a stream may hand them out in several pieces.
HRESULT ReadWhole(INTERNAL_IFC::IFileStream* stream, std::string& buffer)
{
    HRESULT hr = S_OK;
    std::string::size_type done = 0;
    // The buffer's size is the target: for 10 bytes delivered as 6 and 4, the second pass asks for
    // 4 at offset 6.
    while (done < buffer.size())
    {
        ULONG read = 0;
        ULONG wanted = static_cast<ULONG>(buffer.size() - done);
        hr = stream->Read(&buffer[done], wanted, &read);
        ThrowIfFailed(hr, L"Reading stream into string", __LINE__);
        // Zero bytes would keep the loop running forever, and a count above the request would push
        // done past the buffer's end.
        if (read == 0 || read > wanted)
            ThrowIfFailed(kShortRead, L"Checking bytes read", __LINE__);
        done += read;
    }
    return hr;
}

} // namespace

HRESULT ReadStreamIntoString(INTERNAL_IFC::IFileStream* stream, std::string* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(stream, __LINE__);
        ThrowIfNull(out, __LINE__);
        LARGE_INTEGER start = {};
        // The stream may have been read before, so it is rewound; its position is not put back
        // afterwards.
        ThrowIfFailed(stream->Seek(start, STREAM_SEEK_SET, nullptr), L"Seeking to start of stream", __LINE__);
        ULARGE_INTEGER size = {};
        HRESULT hr = GetStreamSize(stream, &size);
        // GetStreamSize has already logged its own failure, so raising here adds a second report
        // that names this step.
        ThrowIfFailed(hr, L"Getting stream size", __LINE__);
        // Checked before the allocation; a stream of exactly the limit is accepted, and the sizes
        // let through fit the ULONG counts in ReadWhole.
        if (size.QuadPart > kMaxStreamStringSize)
            ThrowIfFailed(kBadData, L"Checking stream size", __LINE__);
        std::string buffer(static_cast<std::string::size_type>(size.QuadPart), '\0');
        if (!buffer.empty())
            hr = ReadWhole(stream, buffer);
        // Swapped in only after a full read, so on failure the caller's string keeps its old
        // content.
        out->swap(buffer);
        return hr;
    });
}

HRESULT GetStreamSize(INTERNAL_IFC::IFileStream* stream, ULARGE_INTEGER* size)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(stream, __LINE__);
        ThrowIfNull(size, __LINE__);
        STATSTG stat = {};
        HRESULT hr = stream->Stat(&stat, STATFLAG_NONAME);
        ThrowIfFailed(hr, L"Getting size", __LINE__);
        // A stream that names itself anyway must not leak the name.
        CoTaskMemFree(stat.pwcsName);
        *size = stat.cbSize;
        return hr;
    });
}

std::string ReadFileThroughStream(const std::wstring& path, const wchar_t* openContext, const wchar_t* readContext)
{
    RILLET::FileStreamPtr stream;
    ThrowIfFailed(RILLET::OpenRead(path, 1, &stream), openContext, __LINE__);
    std::string bytes;
    ThrowIfFailed(ReadStreamIntoString(stream.get(), &bytes), readContext, __LINE__);
    return bytes;
}
