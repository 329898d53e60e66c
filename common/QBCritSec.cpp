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
    m_owner = 0;
    m_count = 0;
}

CQBCritSecLock::CQBCritSecLock(CQBCritSec& target) : m_target(target), m_locked(false)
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
    m_locked = true;
}

void CQBCritSecLock::Unlock()
{
    if (!IsLocked())
        return;
    m_target.Leave();
    m_locked = false;
}
