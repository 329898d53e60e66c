#include "common/ByteBlocks.h"

#include <cstring>
#include <utility>

namespace {

// Every byte is written before it is read; clearing first would write it twice.
std::unique_ptr<BYTE[]> UnclearedBlock(size_t size)
{
    return std::unique_ptr<BYTE[]>(new BYTE[size]);
}

} // namespace

const BYTE* CByteBlocks::Add(const BYTE* data, size_t length)
{
    std::memcpy(Room(length), data, length);
    return Commit(length);
}

BYTE* CByteBlocks::Room(size_t length)
{
    if (length > kOwnBlock)
    {
        m_own = UnclearedBlock(length);
        return m_own.get();
    }
    m_own.reset();
    if (length > m_room)
    {
        // Blocks grow with the content, so a small store keeps a small block.
        size_t size = m_total < kFirstBlockSize ? kFirstBlockSize : m_total < kBlockSize ? m_total : kBlockSize;
        m_blocks.push_back(UnclearedBlock(size));
        m_free = m_blocks.back().get();
        m_room = size;
    }
    return m_free;
}

const BYTE* CByteBlocks::Commit(size_t used)
{
    m_total += used;
    if (m_own)
    {
        m_blocks.push_back(std::move(m_own));
        return m_blocks.back().get();
    }
    const BYTE* kept = m_free;
    m_free += used;
    m_room -= used;
    return kept;
}

void CByteBlocks::Clear()
{
    CByteBlocks empty;
    Swap(empty);
}

void CByteBlocks::Swap(CByteBlocks& other)
{
    m_blocks.swap(other.m_blocks);
    m_own.swap(other.m_own);
    std::swap(m_free, other.m_free);
    std::swap(m_room, other.m_room);
    std::swap(m_total, other.m_total);
    std::swap(m_unused, other.m_unused);
}
