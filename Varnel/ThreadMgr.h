#pragma once

#include "INTERNAL_IFC/IThreadMgr.h"
#include "INTERNAL_IFC/IUnknownMgr.h"
#include "common/QBCritSec.h"

#include <windows.h>

#include <map>
#include <memory>

// Per-thread tables of 32-bit values, kept in a TLS slot of the manager's own.
//
// A host may keep a manager across clean-up while a new one serves the library,
// so each manager allocates its own slot and frees it with itself. A manager
// only follows a slot value that it put there itself for that thread (a table
// freed through another thread's release is no longer followed).
class CThreadMgr : public INTERNAL_IFC::IThreadMgr, public INTERNAL_IFC::IUnknownMgr
{
public:
    typedef std::map<int, DWORD> Table;

    CThreadMgr();
    ~CThreadMgr() override;
    CThreadMgr(const CThreadMgr&) = delete;
    CThreadMgr& operator=(const CThreadMgr&) = delete;

    Table* GetThreadContext() override;
    void SetThreadContext(Table* table) override;
    DWORD GetThreadValue(int key) override;
    DWORD GetContextValue(Table* table, int key) override;
    void SetThreadValue(int key, DWORD value) override;
    void SetContextValue(Table* table, int key, DWORD value) override;
    void ReleaseThreadContext() override;
    void ClearThreadContext() override;

    // This manager's TLS index, allocated on first use and freed with the manager.
    DWORD GetTlsIndex();

private:
    Table* KnownSlotTable(DWORD index);
    void PutInSlot(DWORD index, Table* table);
    void FreeOwnTable(Table* table);

    CQBCritSec m_lock;
    DWORD m_tlsIndex;
    // Tables this manager made and frees; keyed by their address.
    std::map<const Table*, std::unique_ptr<Table> > m_ownTables;
    // What this manager last put into each thread's slot (own or given tables).
    std::map<DWORD, Table*> m_slots;
};
