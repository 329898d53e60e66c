#include "common/QBStream.h"

#include <algorithm>
#include <cstring>

namespace {

// The checks every read and write shares: nothing moves for a count of 0 or less,
// a missing block is refused, and the moved count is reported when asked for.
// body(count, moved) does the transfer.
template <class Body>
HRESULT Transfer(const void* block, long count, ULONG* moved, Body body)
{
    ULONG done = 0;
    if (count > 0)
    {
        if (block == nullptr)
            return E_POINTER;
        HRESULT hr = body(static_cast<size_t>(count), done);
        if (FAILED(hr))
            return hr;
    }
    if (moved != nullptr)
        *moved = done;
    return S_OK;
}

} // namespace

HRESULT CMemStream::Write(const void* data, long count, ULONG* written)
{
    return Transfer(data, count, written, [&](size_t size, ULONG& done) -> HRESULT {
        if (size > m_buffer.max_size() - m_position)
            return E_OUTOFMEMORY;
        m_buffer.resize(static_cast<size_t>(m_position) + size);
        std::memcpy(m_buffer.data() + m_position, data, size);
        m_position += static_cast<DWORD>(size);
        done = static_cast<ULONG>(size);
        return S_OK;
    });
}

HRESULT CMemStream::Read(void* buffer, long count, ULONG* read)
{
    return Transfer(buffer, count, read, [&](size_t size, ULONG& done) -> HRESULT {
        size_t moved = std::min(size, m_buffer.size() - static_cast<size_t>(m_position));
        if (moved > 0)
            std::memcpy(buffer, m_buffer.data() + m_position, moved);
        m_position += static_cast<DWORD>(moved);
        done = static_cast<ULONG>(moved);
        return S_OK;
    });
}

HRESULT CMemStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    // Only the low 32 bits count, as a signed number.
    const LONGLONG offset = static_cast<LONG>(move.LowPart);
    const LONGLONG length = static_cast<LONGLONG>(m_buffer.size());
    LONGLONG target = 0;
    switch (origin)
    {
    case 0:
        target = offset;
        break;
    case 1:
        target = static_cast<LONGLONG>(m_position) + offset;
        break;
    case 2:
        target = length - offset;
        break;
    default:
        break;
    }
    if (target < 0 || target > length)
        return E_FAIL;
    m_position = static_cast<DWORD>(target);
    if (newPosition != nullptr)
        newPosition->QuadPart = static_cast<ULONGLONG>(target);
    return S_OK;
}

std::vector<unsigned char> CMemStream::TakeBytes()
{
    std::vector<unsigned char> bytes;
    bytes.swap(m_buffer);
    m_position = 0;
    return bytes;
}

CStdStringStream::CStdStringStream()
    : m_stream(std::ios_base::in | std::ios_base::out | std::ios_base::binary)
{
}

HRESULT CStdStringStream::Write(const void* data, long count, ULONG* written)
{
    return Transfer(data, count, written, [&](size_t size, ULONG& done) -> HRESULT {
        m_stream.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
        if (m_stream.fail())
        {
            // Only a string that cannot grow refuses a write.
            m_stream.clear();
            return E_OUTOFMEMORY;
        }
        done = static_cast<ULONG>(size);
        return S_OK;
    });
}

HRESULT CStdStringStream::Read(void* buffer, long count, ULONG* read)
{
    return Transfer(buffer, count, read, [&](size_t size, ULONG& done) -> HRESULT {
        m_stream.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
        done = static_cast<ULONG>(m_stream.gcount());
        // Reading to the end sets eof and fail; later writes must still work.
        m_stream.clear();
        return S_OK;
    });
}

HRESULT CStdStringStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    std::ios_base::seekdir from = origin == 0 ? std::ios_base::beg : origin == 2 ? std::ios_base::end
                                                                                 : std::ios_base::cur;
    m_stream.seekp(static_cast<std::streamoff>(move.QuadPart), from);
    if (m_stream.fail())
    {
        // A refused move changes nothing and leaves the stream writable.
        m_stream.clear();
        return E_FAIL;
    }
    if (newPosition != nullptr)
        newPosition->QuadPart = static_cast<ULONGLONG>(m_stream.tellp());
    return S_OK;
}
