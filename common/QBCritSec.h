#pragma once

#include "INTERNAL_IFC/IScopedLock.h"

#include <windows.h>

// Recursive lock with its owning thread and recursion count beside it, kept with
// interlocked operations so other threads can read them without tearing.
class CQBCritSec
{
public:
    CQBCritSec();  // raises ATL::CAtlException when the critical section cannot be made
    ~CQBCritSec();
    CQBCritSec(const CQBCritSec&) = delete;
    CQBCritSec& operator=(const CQBCritSec&) = delete;

    void Enter();
    void Leave();

    DWORD Owner() const { return static_cast<DWORD>(InterlockedCompareExchange(&m_owner, 0, 0)); }
    LONG Count() const { return InterlockedCompareExchange(&m_count, 0, 0); }

private:
    CRITICAL_SECTION m_section;
    mutable volatile LONG m_owner;
    mutable volatile LONG m_count;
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
    bool IsLocked() const { return InterlockedCompareExchange(&m_locked, 0, 0) != 0; }

private:
    CQBCritSec& m_target;
    mutable volatile LONG m_locked;
};
