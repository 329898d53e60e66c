/*
 * Wraps a Windows critical section and mirrors its owner and depth in two fields, which Enter and
 * Leave change only while they hold the section. The scope class keeps its own flag, so its
 * destructor leaves the section only if an earlier Unlock has not.
 */
#include "common/QBCritSec.h"

#include "platform/atl/AtlBase.h"

#include <cstring>

CQBCritSec::CQBCritSec() : m_owner(0), m_count(0)
{
    std::memset(&m_section, 0, sizeof m_section);
    if (!InitializeCriticalSectionAndSpinCount(&m_section, 0))
    {
        // A failure without an error code must still not leave a dead lock behind.
        DWORD error = GetLastError();
        ATL::AtlThrow(error != 0 ? HRESULT_FROM_WIN32(error) : E_FAIL);
    }
}

CQBCritSec::~CQBCritSec()
{
    DeleteCriticalSection(&m_section);
    InterlockedExchange(&m_owner, 0);
    InterlockedExchange(&m_count, 0);
}

void CQBCritSec::Enter()
{
    EnterCriticalSection(&m_section);
    // Zero here means the outermost entry; a nested Enter takes the count from 1 to 2 and keeps
    // the owner.
    if (InterlockedCompareExchange(&m_count, 0, 0) == 0)
        InterlockedExchange(&m_owner, static_cast<LONG>(GetCurrentThreadId()));
    InterlockedIncrement(&m_count);
}

void CQBCritSec::Leave()
{
    // The owner is cleared before the section is released, or it could wipe the id of the next
    // thread to enter.
    if (InterlockedDecrement(&m_count) == 0)
        InterlockedExchange(&m_owner, 0);
    LeaveCriticalSection(&m_section);
}

CQBCritSecLock::CQBCritSecLock(CQBCritSec& target) : m_target(target), m_locked(0)
{
    Lock();
}

CQBCritSecLock::~CQBCritSecLock()
{
    Unlock();
}

void CQBCritSecLock::Lock()
{
    if (IsLocked())
        return;
    m_target.Enter();
    InterlockedExchange(&m_locked, 1);
}

void CQBCritSecLock::Unlock()
{
    if (!IsLocked())
        return;
    m_target.Leave();
    InterlockedExchange(&m_locked, 0);
}
