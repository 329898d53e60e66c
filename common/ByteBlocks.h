#pragma once

// Bytes kept in a few large blocks instead of one heap block each: the values a
// configuration store reads from a document. A copy never moves, so callers keep
// plain pointers to it; what they give up is counted, and Compact starts over
// with only what is still used.

#include <windows.h>

#include <memory>
#include <vector>

class CByteBlocks
{
public:
    // A copy of length bytes (length above 0), valid until Clear or Compact.
    const BYTE* Add(const BYTE* data, size_t length);
    // Lets a caller write up to length bytes in place: Room gives where, and
    // Commit, called next, keeps the first used of them (above 0) as Add would
    // have. Room without Commit keeps nothing.
    BYTE* Room(size_t length);
    const BYTE* Commit(size_t used);
    // length bytes of an earlier Add or Commit are no longer used.
    void Release(size_t length) { m_unused += length; }

    // Worth compacting: more given up than still in use, and not just a little.
    bool WantsCompacting() const { return m_unused > kBlockSize && m_unused > m_total - m_unused; }
    // Copies every slice that visit reports still in use into fresh blocks.
    // visit(relocate) calls relocate(pointer, length) for each such slice and
    // stores the pointer it returns.
    template <class Visit>
    void Compact(Visit visit)
    {
        CByteBlocks fresh;
        visit([&fresh](const BYTE* data, size_t length) { return fresh.Add(data, length); });
        Swap(fresh);
    }

    void Clear();
    void Swap(CByteBlocks& other);

private:
    static const size_t kFirstBlockSize = 4 * 1024;
    static const size_t kBlockSize = 64 * 1024;
    static const size_t kOwnBlock = 4 * 1024;  // more than this gets a block of its own

    std::vector<std::unique_ptr<BYTE[]>> m_blocks;
    std::unique_ptr<BYTE[]> m_own;  // the block of the last Room above kOwnBlock
    BYTE* m_free = nullptr;         // room left in the shared block being filled
    size_t m_room = 0;
    size_t m_total = 0;  // bytes kept by Add and Commit
    size_t m_unused = 0;
};
