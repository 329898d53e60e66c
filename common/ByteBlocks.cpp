#include "common/ByteBlocks.h"

#include <cstring>
#include <utility>

const BYTE* CByteBlocks::Add(const BYTE* data, size_t length)
{
    BYTE* copy;
    if (length > kOwnBlock)
    {
        m_blocks.push_back(std::make_unique<BYTE[]>(length));
        copy = m_blocks.back().get();
    }
    else
    {
        if (length > m_room)
        {
            // Blocks grow with the content, so a small store keeps a small block.
            size_t size = m_total < kFirstBlockSize ? kFirstBlockSize : m_total < kBlockSize ? m_total : kBlockSize;
            m_blocks.push_back(std::make_unique<BYTE[]>(size));
            m_free = m_blocks.back().get();
            m_room = size;
        }
        copy = m_free;
        m_free += length;
        m_room -= length;
    }
    std::memcpy(copy, data, length);
    m_total += length;
    return copy;
}

void CByteBlocks::Clear()
{
    CByteBlocks empty;
    Swap(empty);
}

void CByteBlocks::Swap(CByteBlocks& other)
{
    m_blocks.swap(other.m_blocks);
    std::swap(m_free, other.m_free);
    std::swap(m_room, other.m_room);
    std::swap(m_total, other.m_total);
    std::swap(m_unused, other.m_unused);
}
