#pragma once

#include "INTERNAL_IFC/IThreadMgr.h"
#include "INTERNAL_IFC/IUnknownMgr.h"
#include "common/QBCritSec.h"

#include <windows.h>

#include <map>
#include <memory>

// Per-thread tables of 32-bit values, kept in one TLS slot of the process.
//
// The TLS index outlives every manager (a later manager after clean-up reuses
// it), so a slot may still hold a table of an earlier, destroyed manager. A
// manager therefore only follows a slot value that it put there itself;
// anything else counts as "no table yet".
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

    // The process's TLS index for the tables, allocated on first use and never freed.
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
