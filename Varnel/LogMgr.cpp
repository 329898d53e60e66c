/*
 * Finds and changes the calling thread's current log. A push wraps the new log and the level
 * before it in a CTempLog, puts that in a holder and stores the holder's address in the thread's
 * table; GetLog follows the address back through m_holders and unwraps the level. Push, pop and
 * GetLog hold m_lock when they call the thread-log helpers, which take it again, so the lock must
 * let its owner re-enter.
 */
#include "Varnel/LogMgr.h"

namespace {

static_assert(sizeof(void*) <= sizeof(DWORD), "thread tables keep holder addresses in 32-bit values");

DWORD HolderKey(const void* holder)
{
    return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(holder));
}

boost::shared_ptr<CLogMgr::CTempLog> AsTempLog(const boost::shared_ptr<IQBLog>& log)
{
    return boost::dynamic_pointer_cast<CLogMgr::CTempLog>(log);
}

// Forwards one call to the pushed log, holding it for the call; an empty
// pushed log takes nothing and answers 0.
template <class Call>
auto Forward(boost::shared_ptr<IQBLog> pushed, Call&& call) -> decltype(call(*pushed))
{
    if (!pushed)
        return decltype(call(*pushed))();
    return call(*pushed);
}

} // namespace

CLogMgr::CTempLog::~CTempLog()
{
    // The previous level goes first, then the pushed log.
    m_previous.reset();
    m_pushed.reset();
}

long CLogMgr::CTempLog::WriteBytes(const void* data, unsigned long byteCount)
{
    return Forward(m_pushed, [&](IQBLog& log) { return log.WriteBytes(data, byteCount); });
}

long CLogMgr::CTempLog::WriteText(const std::wstring& text)
{
    return Forward(m_pushed, [&](IQBLog& log) { return log.WriteText(text); });
}

long CLogMgr::CTempLog::WriteError(const CCP_Exception& error, const std::wstring& reportText)
{
    return Forward(m_pushed, [&](IQBLog& log) { return log.WriteError(error, reportText); });
}

void CLogMgr::CTempLog::Clear()
{
    Forward(m_pushed, [](IQBLog& log) { log.Clear(); });
}

CLogMgr::CLogMgr(const ThreadMgrPtr& threads) : m_threads(threads)
{
}

CLogMgr::~CLogMgr()
{
    CQBCritSecLock lock(m_lock);
    m_holders.clear();
    m_defaultLog.reset();
}

boost::shared_ptr<IQBLog> CLogMgr::GetDefaultLog()
{
    CQBCritSecLock lock(m_lock);
    return m_defaultLog;
}

void CLogMgr::SetDefaultLog(const boost::shared_ptr<IQBLog>& log)
{
    CQBCritSecLock lock(m_lock);
    m_defaultLog = log;
}

boost::shared_ptr<IQBLog> CLogMgr::GetLog()
{
    CQBCritSecLock lock(m_lock);
    boost::shared_ptr<IQBLog> current = GetThreadLog();
    // A level pushed with an empty log yields nothing here, so the default log answers even when
    // an outer level has a log.
    if (boost::shared_ptr<CTempLog> pushed = AsTempLog(current))
        current = pushed->Pushed();
    return current ? current : m_defaultLog;
}

void CLogMgr::PushLog(const boost::shared_ptr<IQBLog>& log)
{
    CQBCritSecLock lock(m_lock);
    // The new level takes its own reference to the level before it, because SetThreadLog then
    // erases the holder that kept that one.
    boost::shared_ptr<IQBLog> level(new CTempLog(log, GetThreadLog()));
    SetThreadLog(std::unique_ptr<Holder>(new Holder(level)));
}

// On a thread with no current log, after pushes of A and B one pop makes A's level current again
// and a second stores 0. With all set, the loop runs until no pushed level is left.
void CLogMgr::PopLog(bool all)
{
    CQBCritSecLock lock(m_lock);
    do
    {
        boost::shared_ptr<CTempLog> current = AsTempLog(GetThreadLog());
        if (!current)
            return;
        std::unique_ptr<Holder> previous;
        if (current->Previous())
            previous.reset(new Holder(current->Previous()));
        SetThreadLog(std::move(previous));
    } while (all);
}

size_t CLogMgr::HolderCount()
{
    CQBCritSecLock lock(m_lock);
    return m_holders.size();
}

boost::shared_ptr<IQBLog> CLogMgr::GetThreadLog()
{
    CQBCritSecLock lock(m_lock);
    if (!m_threads)
        return boost::shared_ptr<IQBLog>();
    std::map<DWORD, std::unique_ptr<Holder> >::const_iterator holder =
        m_holders.find(m_threads->GetThreadValue(INTERNAL_IFC::TLS_KEY_CURRENT_LOG));
    return holder != m_holders.end() ? *holder->second : boost::shared_ptr<IQBLog>();
}

// Without a thread manager the new holder could never be reached again, so it
// is not kept: the thread simply has no current log.
void CLogMgr::SetThreadLog(std::unique_ptr<Holder> holder)
{
    CQBCritSecLock lock(m_lock);
    if (!m_threads)
        return;
    // The address is taken before the move below empties holder; the object pointed to stays where
    // it is, so the key remains right.
    DWORD key = holder ? HolderKey(holder.get()) : 0;
    if (holder)
        m_holders[key] = std::move(holder);
    DWORD old = m_threads->GetThreadValue(INTERNAL_IFC::TLS_KEY_CURRENT_LOG);
    m_threads->SetThreadValue(INTERNAL_IFC::TLS_KEY_CURRENT_LOG, key);
    // The old holder goes last, when the table already names the new one or 0, so the table does
    // not point at a freed holder in between.
    if (old != 0 && old != key)
        m_holders.erase(old);
}
