#include "Varnel/SectionRoutes.h"

namespace {

const size_t kFirstCapacity = 16;

} // namespace

CSectionRoutes::Table::Table(size_t capacity) : mask(capacity - 1), slots(new std::atomic<const Entry*>[capacity])
{
    for (size_t i = 0; i < capacity; ++i)
        slots[i].store(nullptr, std::memory_order_relaxed);
}

CSectionRoutes::CSectionRoutes()
{
    m_tables.push_back(std::make_unique<Table>(kFirstCapacity));
    m_table.store(m_tables.back().get(), std::memory_order_release);
}

// An entry is complete before a reader can reach it: the slot is stored last.
void CSectionRoutes::Place(Table& table, const Entry* entry)
{
    size_t i = entry->hash & table.mask;
    while (table.slots[i].load(std::memory_order_relaxed) != nullptr)
        i = (i + 1) & table.mask;
    table.slots[i].store(entry, std::memory_order_release);
}

// The new table is filled before it is published; readers of the old one
// still find every entry it had.
void CSectionRoutes::Grow()
{
    m_tables.push_back(std::make_unique<Table>(2 * (m_tables.back()->mask + 1)));
    Table& grown = *m_tables.back();
    for (const std::unique_ptr<Entry>& entry : m_entries)
        Place(grown, entry.get());
    m_table.store(&grown, std::memory_order_release);
}

void CSectionRoutes::Add(const std::wstring& section, INTERNAL_IFC::IConfigDataMgr* part)
{
    const UINT32 hash = nametable::HashName(section.data(), section.size());
    if (Lookup(*m_tables.back(), section, hash) != nullptr)
        return;  // the first mapping wins
    if (2 * (m_entries.size() + 1) > m_tables.back()->mask + 1)
        Grow();
    m_entries.push_back(std::make_unique<Entry>(Entry{section.data(), section.size(), hash, part}));
    Place(*m_tables.back(), m_entries.back().get());
}
