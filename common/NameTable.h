#pragma once

// A hash table from exact UTF-16 names to values, built for the configuration
// store: the names live in one text buffer per table (no allocation per
// name), the values in one array in insertion order, and an open-addressing
// index of positions finds them. Values are visited by position 0 to Size()-1;
// a removal moves the last entry into the gap, so no order is promised.
// Pointers to values stay valid until the next insertion or removal.

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace nametable {

// Mixes two UTF-16 units at a time; the finaliser spreads them over the low bits
// that the index uses.
inline UINT32 HashName(const wchar_t* name, size_t length)
{
    UINT32 hash = 0x811C9DC5u ^ static_cast<UINT32>(length);
    size_t i = 0;
    for (; i + 1 < length; i += 2)
    {
        UINT32 pair = static_cast<UINT32>(static_cast<UINT16>(name[i])) |
                      (static_cast<UINT32>(static_cast<UINT16>(name[i + 1])) << 16);
        hash = ((hash << 5) | (hash >> 27)) ^ pair;
        hash *= 0x9E3779B1u;
    }
    if (i < length)
    {
        hash = ((hash << 5) | (hash >> 27)) ^ static_cast<UINT16>(name[i]);
        hash *= 0x9E3779B1u;
    }
    hash ^= hash >> 15;
    hash *= 0x2C1B3C6Du;
    hash ^= hash >> 12;
    return hash;
}

} // namespace nametable

template <class Value>
class CNameTable
{
public:
    CNameTable() = default;
    CNameTable(CNameTable&&) noexcept = default;
    CNameTable& operator=(CNameTable&&) noexcept = default;
    CNameTable(const CNameTable&) = delete;
    CNameTable& operator=(const CNameTable&) = delete;

    size_t Size() const { return m_entries.size(); }
    bool Empty() const { return m_entries.empty(); }

    Value& ValueAt(size_t position) { return m_entries[position].value; }
    const Value& ValueAt(size_t position) const { return m_entries[position].value; }
    const wchar_t* NameData(size_t position) const { return m_names.data() + m_entries[position].nameOffset; }
    size_t NameLength(size_t position) const { return m_entries[position].nameLength; }
    std::wstring Name(size_t position) const { return std::wstring(NameData(position), NameLength(position)); }

    Value* Find(const std::wstring& name) { return Find(name.data(), name.size()); }
    const Value* Find(const std::wstring& name) const { return Find(name.data(), name.size()); }
    Value* Find(const wchar_t* name, size_t length)
    {
        return const_cast<Value*>(static_cast<const CNameTable*>(this)->Find(name, length));
    }
    const Value* Find(const wchar_t* name, size_t length) const
    {
        if (m_entries.empty())
            return nullptr;
        size_t slot = FindSlot(name, length, nametable::HashName(name, length));
        return m_index[slot] == 0 ? nullptr : &m_entries[m_index[slot] - 1].value;
    }

    // The value under name, a new default value when there was none.
    Value& FindOrAdd(const std::wstring& name, bool* created = nullptr)
    {
        return FindOrAdd(name.data(), name.size(), created);
    }
    Value& FindOrAdd(const wchar_t* name, size_t length, bool* created = nullptr)
    {
        UINT32 hash = nametable::HashName(name, length);
        size_t slot = 0;
        if (!m_index.empty())
        {
            slot = FindSlot(name, length, hash);
            if (m_index[slot] != 0)
            {
                if (created != nullptr)
                    *created = false;
                return m_entries[m_index[slot] - 1].value;
            }
        }
        if (ReserveIndex(m_entries.size() + 1))
            slot = FindSlot(name, length, hash);
        m_entries.emplace_back();
        Entry& entry = m_entries.back();
        entry.nameOffset = static_cast<UINT32>(m_names.size());
        entry.nameLength = static_cast<UINT32>(length);
        entry.hash = hash;
        // Unit by unit: a range insert is a call of the runtime's memmove, dear for short names.
        for (size_t i = 0; i < length; ++i)
            m_names.push_back(name[i]);
        m_index[slot] = static_cast<UINT32>(m_entries.size());
        if (created != nullptr)
            *created = true;
        return entry.value;
    }

    bool Remove(const std::wstring& name)
    {
        if (m_entries.empty())
            return false;
        size_t slot = FindSlot(name.data(), name.size(), nametable::HashName(name.data(), name.size()));
        if (m_index[slot] == 0)
            return false;
        size_t position = m_index[slot] - 1;
        m_garbage += m_entries[position].nameLength;
        EraseSlot(slot);
        size_t last = m_entries.size() - 1;
        if (position != last)
        {
            m_index[SlotOfPosition(last)] = static_cast<UINT32>(position + 1);
            m_entries[position] = std::move(m_entries[last]);
        }
        m_entries.pop_back();
        if (m_entries.empty())
            Clear();
        else if (m_garbage > m_names.size() / 2)
            CompactNames();
        return true;
    }

    void Clear()
    {
        std::vector<Entry>().swap(m_entries);
        std::vector<UINT32>().swap(m_index);
        std::vector<wchar_t>().swap(m_names);
        m_garbage = 0;
    }

    // Room for count entries in all without another rebuild. Called again for
    // each part of a growing table, so the room grows by doubling at least.
    void Reserve(size_t count)
    {
        ReserveGrowing(m_entries, count);
        ReserveIndex(count);
    }

    void ReserveNames(size_t units) { ReserveGrowing(m_names, m_names.size() + units); }

    // A copy with the same names, index and order; copyValue copies one value.
    template <class Copier>
    CNameTable CopyWith(Copier copyValue) const
    {
        CNameTable copy;
        copy.m_entries.reserve(m_entries.size());
        for (const Entry& entry : m_entries)
        {
            Entry copied;
            copied.value = copyValue(entry.value);
            copied.nameOffset = entry.nameOffset;
            copied.nameLength = entry.nameLength;
            copied.hash = entry.hash;
            copy.m_entries.push_back(std::move(copied));
        }
        copy.m_index = m_index;
        copy.m_names = m_names;
        copy.m_garbage = m_garbage;
        return copy;
    }

private:
    template <class Vector>
    static void ReserveGrowing(Vector& vector, size_t count)
    {
        if (count > vector.capacity())
            vector.reserve(std::max(count, 2 * vector.capacity()));
    }

    struct Entry
    {
        Value value;
        UINT32 nameOffset = 0;
        UINT32 nameLength = 0;
        UINT32 hash = 0;
    };

    // Names are short: a loop of our own costs less than a call of the runtime's memcmp.
    bool Matches(const Entry& entry, const wchar_t* name, size_t length, UINT32 hash) const
    {
        if (entry.hash != hash || entry.nameLength != length)
            return false;
        const wchar_t* held = m_names.data() + entry.nameOffset;
        for (size_t i = 0; i < length; ++i)
            if (held[i] != name[i])
                return false;
        return true;
    }

    // The slot that holds the name, else the empty slot where it would go.
    size_t FindSlot(const wchar_t* name, size_t length, UINT32 hash) const
    {
        size_t mask = m_index.size() - 1;
        for (size_t slot = hash & mask;; slot = (slot + 1) & mask)
        {
            UINT32 held = m_index[slot];
            if (held == 0 || Matches(m_entries[held - 1], name, length, hash))
                return slot;
        }
    }

    size_t SlotOfPosition(size_t position) const
    {
        size_t mask = m_index.size() - 1;
        size_t slot = m_entries[position].hash & mask;
        while (m_index[slot] != position + 1)
            slot = (slot + 1) & mask;
        return slot;
    }

    // Backward-shift deletion keeps every probe chain unbroken without tombstones.
    void EraseSlot(size_t slot)
    {
        size_t mask = m_index.size() - 1;
        size_t hole = slot;
        for (size_t next = (hole + 1) & mask; m_index[next] != 0; next = (next + 1) & mask)
        {
            size_t home = m_entries[m_index[next] - 1].hash & mask;
            // Move the entry back when its home does not lie in (hole, next].
            if (((next - home) & mask) >= ((next - hole) & mask))
            {
                m_index[hole] = m_index[next];
                hole = next;
            }
        }
        m_index[hole] = 0;
    }

    // The index stays at most three quarters full; true when it was rebuilt.
    bool ReserveIndex(size_t count)
    {
        if (count <= m_index.size() - m_index.size() / 4)
            return false;
        size_t slots = m_index.empty() ? 8 : m_index.size();
        while (slots - slots / 4 < count)
            slots *= 2;
        Rehash(slots);
        return true;
    }

    void Rehash(size_t slots)
    {
        std::vector<UINT32> index(slots, 0);
        size_t mask = slots - 1;
        for (size_t position = 0; position < m_entries.size(); ++position)
        {
            size_t slot = m_entries[position].hash & mask;
            while (index[slot] != 0)
                slot = (slot + 1) & mask;
            index[slot] = static_cast<UINT32>(position + 1);
        }
        m_index.swap(index);
    }

    void CompactNames()
    {
        std::vector<wchar_t> names;
        names.reserve(m_names.size() - m_garbage);
        for (Entry& entry : m_entries)
        {
            const wchar_t* start = m_names.data() + entry.nameOffset;
            entry.nameOffset = static_cast<UINT32>(names.size());
            names.insert(names.end(), start, start + entry.nameLength);
        }
        m_names.swap(names);
        m_garbage = 0;
    }

    std::vector<Entry> m_entries;
    std::vector<UINT32> m_index;  // position + 1 of an entry, 0 for an empty slot
    std::vector<wchar_t> m_names;
    size_t m_garbage = 0;  // units of m_names left behind by removed entries
};
