#include "Varnel/ThreadMgr.h"

#include "common/ErrorReport.h"

namespace {

const long E_THREAD_CONTEXT = static_cast<long>(0x8004060C);

void RequireTable(const CThreadMgr::Table* table, const wchar_t* step, int line)
{
    if (table == nullptr)
        ThrowIfFailed(E_POINTER, step, line);
}

} // namespace

CThreadMgr::CThreadMgr() : m_tlsIndex(TLS_OUT_OF_INDEXES)
{
}

// Freeing the index clears its slot in every thread, so a later manager that
// gets the same index starts with empty slots.
CThreadMgr::~CThreadMgr()
{
    CQBCritSecLock lock(m_lock);
    if (m_tlsIndex != TLS_OUT_OF_INDEXES)
        TlsFree(m_tlsIndex);
    m_slots.clear();
    m_ownTables.clear();
}

DWORD CThreadMgr::GetTlsIndex()
{
    CQBCritSecLock lock(m_lock);
    if (m_tlsIndex == TLS_OUT_OF_INDEXES)
    {
        DWORD index = TlsAlloc();
        if (index == TLS_OUT_OF_INDEXES)
            ThrowIfFailed(E_THREAD_CONTEXT, L"Allocating TLS", __LINE__);
        m_tlsIndex = index;
    }
    return m_tlsIndex;
}

// The calling thread's table when the slot holds what this manager put there;
// null for an empty slot and for a value left by another manager.
CThreadMgr::Table* CThreadMgr::KnownSlotTable(DWORD index)
{
    void* value = TlsGetValue(index);
    if (value == nullptr)
    {
        if (GetLastError() != ERROR_SUCCESS)
            ThrowIfFailed(E_THREAD_CONTEXT, L"Getting thread context", __LINE__);
        return nullptr;
    }
    std::map<DWORD, Table*>::const_iterator slot = m_slots.find(GetCurrentThreadId());
    return slot != m_slots.end() && slot->second == value ? slot->second : nullptr;
}

void CThreadMgr::PutInSlot(DWORD index, Table* table)
{
    if (!TlsSetValue(index, table))
        ThrowIfFailed(E_THREAD_CONTEXT, L"Setting thread context", __LINE__);
    if (table != nullptr)
        m_slots[GetCurrentThreadId()] = table;
    else
        m_slots.erase(GetCurrentThreadId());
}

// Also forgets every slot that held it, so no thread follows a freed table.
void CThreadMgr::FreeOwnTable(Table* table)
{
    std::map<const Table*, std::unique_ptr<Table> >::iterator own = m_ownTables.find(table);
    if (own == m_ownTables.end())
        return;
    for (std::map<DWORD, Table*>::iterator slot = m_slots.begin(); slot != m_slots.end();)
    {
        if (slot->second == table)
            slot = m_slots.erase(slot);
        else
            ++slot;
    }
    m_ownTables.erase(own);
}

CThreadMgr::Table* CThreadMgr::GetThreadContext()
{
    CQBCritSecLock lock(m_lock);
    DWORD index = GetTlsIndex();
    Table* table = KnownSlotTable(index);
    if (table != nullptr)
        return table;

    // Owned before it is published: a failed slot write leaves a table that
    // only waits for the manager's destruction, never a dangling slot.
    std::unique_ptr<Table> made(new Table());
    table = made.get();
    m_ownTables[table] = std::move(made);
    PutInSlot(index, table);
    return table;
}

void CThreadMgr::SetThreadContext(Table* table)
{
    CQBCritSecLock lock(m_lock);
    PutInSlot(GetTlsIndex(), table);
}

DWORD CThreadMgr::GetThreadValue(int key)
{
    CQBCritSecLock lock(m_lock);
    return GetContextValue(GetThreadContext(), key);
}

DWORD CThreadMgr::GetContextValue(Table* table, int key)
{
    RequireTable(table, L"Reading thread value", __LINE__);
    CQBCritSecLock lock(m_lock);
    Table::const_iterator found = table->find(key);
    return found != table->end() ? found->second : 0;
}

void CThreadMgr::SetThreadValue(int key, DWORD value)
{
    CQBCritSecLock lock(m_lock);
    SetContextValue(GetThreadContext(), key, value);
}

void CThreadMgr::SetContextValue(Table* table, int key, DWORD value)
{
    RequireTable(table, L"Setting thread value", __LINE__);
    CQBCritSecLock lock(m_lock);
    (*table)[key] = value;
}

void CThreadMgr::ReleaseThreadContext()
{
    CQBCritSecLock lock(m_lock);
    DWORD index = GetTlsIndex();
    if (TlsGetValue(index) == nullptr)
        return;
    Table* table = KnownSlotTable(index);
    PutInSlot(index, nullptr);
    if (table != nullptr)
        FreeOwnTable(table);
}

void CThreadMgr::ClearThreadContext()
{
    CQBCritSecLock lock(m_lock);
    PutInSlot(GetTlsIndex(), nullptr);
}
