#pragma once

// The multi-part configuration's index from section name to part, searched by
// the item operations without a lock.
//
// Entries are only ever added, never changed or removed (the first mapping of
// a section wins), and a table that grows keeps its older arrays until the
// index dies, so a reader may still be walking one while a writer adds. The
// writers are serialised by the owner's lock; readers take none. The names
// and parts are the owner's: it keeps both, unchanged, as long as the index.

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "common/NameTable.h"

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CSectionRoutes
{
public:
    CSectionRoutes();
    CSectionRoutes(const CSectionRoutes&) = delete;
    CSectionRoutes& operator=(const CSectionRoutes&) = delete;

    // The part mapped to section, else null; safe while another thread adds.
    INTERNAL_IFC::IConfigDataMgr* Find(const std::wstring& section) const;
    // Maps section to part unless it is mapped already; one writer at a time.
    void Add(const std::wstring& section, INTERNAL_IFC::IConfigDataMgr* part);

private:
    struct Entry
    {
        const wchar_t* name;  // the owner's text, which never moves
        size_t length;
        UINT32 hash;
        INTERNAL_IFC::IConfigDataMgr* part;
    };
    // Open addressing, at most half full, so every probe ends at an empty slot.
    struct Table
    {
        explicit Table(size_t capacity);
        size_t mask;
        std::unique_ptr<std::atomic<const Entry*>[]> slots;
    };

    static bool SameName(const Entry& entry, const std::wstring& section);
    static const Entry* Lookup(const Table& table, const std::wstring& section, UINT32 hash);
    static void Place(Table& table, const Entry* entry);
    void Grow();

    std::atomic<const Table*> m_table;
    std::vector<std::unique_ptr<Table> > m_tables;   // every table made, the current one last
    std::vector<std::unique_ptr<Entry> > m_entries;  // in the order added
};

// ---- the readers' side, inline: it runs on every item operation

// An inline loop: names are short, and the runtime's memcmp is a call away.
inline bool CSectionRoutes::SameName(const Entry& entry, const std::wstring& section)
{
    if (entry.length != section.size())
        return false;
    const wchar_t* text = section.data();
    for (size_t i = 0; i < entry.length; ++i)
        if (entry.name[i] != text[i])
            return false;
    return true;
}

inline const CSectionRoutes::Entry* CSectionRoutes::Lookup(const Table& table, const std::wstring& section,
                                                           UINT32 hash)
{
    for (size_t i = hash & table.mask;; i = (i + 1) & table.mask)
    {
        const Entry* entry = table.slots[i].load(std::memory_order_acquire);
        if (entry == nullptr || (entry->hash == hash && SameName(*entry, section)))
            return entry;
    }
}

// The store's own hash of names: the same spread, and no second function to keep.
inline INTERNAL_IFC::IConfigDataMgr* CSectionRoutes::Find(const std::wstring& section) const
{
    const Entry* entry =
        Lookup(*m_table.load(std::memory_order_acquire), section, nametable::HashName(section.data(), section.size()));
    return entry != nullptr ? entry->part : nullptr;
}
