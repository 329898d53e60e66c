#pragma once

#include "INTERNAL_IFC/IScopedLock.h"

#include <windows.h>

// Recursive lock with its owning thread and recursion count beside it, which
// other threads may read at any time. Only the thread that holds the section
// writes them, so they need no interlocked operations: an aligned 32-bit store
// never tears, and leaving the section orders them before the next holder's.
// Enter and Leave are inline: the store takes the lock on every lookup.
class CQBCritSec
{
public:
    CQBCritSec();  // raises ATL::CAtlException when the critical section cannot be made
    ~CQBCritSec();
    CQBCritSec(const CQBCritSec&) = delete;
    CQBCritSec& operator=(const CQBCritSec&) = delete;

    void Enter()
    {
        EnterCriticalSection(&m_section);
        LONG count = m_count;
        if (count == 0)
            m_owner = GetCurrentThreadId();
        m_count = count + 1;
    }
    void Leave()
    {
        LONG count = m_count - 1;
        m_count = count;
        if (count == 0)
            m_owner = 0;
        LeaveCriticalSection(&m_section);
    }

    DWORD Owner() const { return m_owner; }
    LONG Count() const { return m_count; }

private:
    CRITICAL_SECTION m_section;
    volatile DWORD m_owner;
    volatile LONG m_count;
};

// Takes a CQBCritSec for a scope; Unlock and Lock let a scope do slow work without it.
class CQBCritSecLock : public INTERNAL_IFC::IScopedLock
{
public:
    explicit CQBCritSecLock(CQBCritSec& target);
    ~CQBCritSecLock() override;
    CQBCritSecLock(const CQBCritSecLock&) = delete;
    CQBCritSecLock& operator=(const CQBCritSecLock&) = delete;

    void Lock();    // nothing while this scope already holds the lock
    void Unlock();  // nothing while this scope does not hold it
    bool IsLocked() const { return m_locked; }

private:
    CQBCritSec& m_target;
    bool m_locked;  // the scope lives on its thread's stack: no other thread reads it
};
