#pragma once

#include "INTERNAL_IFC/ILogMgr.h"
#include "INTERNAL_IFC/IThreadMgr.h"
#include "INTERNAL_IFC/IUnknownMgr.h"
#include "IQBLog.h"
#include "common/QBCritSec.h"

#include <boost/shared_ptr.hpp>

#include <windows.h>

#include <map>
#include <memory>

// Says which log the calling thread writes to: its current log, pushed and
// popped like a stack, else the default log.
//
// Each thread's current log sits in a holder owned by this manager; the
// thread manager's table keeps the holder's address under TLS_KEY_CURRENT_LOG.
// The manager keeps the thread manager it was built with: one kept by a host
// across clean-up never writes into the tables of the managers built after it.
// A value there is only followed when it names one of this manager's holders,
// so a value left by another manager is never dereferenced.
// Lock order: this manager's lock, then the thread manager's.
class CLogMgr : public INTERNAL_IFC::ILogMgr, public INTERNAL_IFC::IUnknownMgr
{
public:
    // One pushed level: forwards to the pushed log and remembers what was
    // current before, so the pushes of a thread form a stack.
    class CTempLog : public IQBLog
    {
    public:
        CTempLog(const boost::shared_ptr<IQBLog>& pushed, const boost::shared_ptr<IQBLog>& previous)
            : m_pushed(pushed), m_previous(previous)
        {
        }
        ~CTempLog() override;

        long WriteBytes(const void* data, unsigned long byteCount) override;
        long WriteText(const std::wstring& text) override;
        long WriteError(const CCP_Exception& error, const std::wstring& reportText) override;
        void Clear() override;

        const boost::shared_ptr<IQBLog>& Pushed() const { return m_pushed; }
        const boost::shared_ptr<IQBLog>& Previous() const { return m_previous; }

    private:
        boost::shared_ptr<IQBLog> m_pushed;
        boost::shared_ptr<IQBLog> m_previous;
    };

    typedef boost::shared_ptr<INTERNAL_IFC::IThreadMgr> ThreadMgrPtr;

    // Without a thread manager no thread has a current log: every thread writes
    // to the default log.
    explicit CLogMgr(const ThreadMgrPtr& threads);
    ~CLogMgr() override;
    CLogMgr(const CLogMgr&) = delete;
    CLogMgr& operator=(const CLogMgr&) = delete;

    boost::shared_ptr<IQBLog> GetDefaultLog() override;
    boost::shared_ptr<IQBLog> GetLog() override;
    void SetDefaultLog(const boost::shared_ptr<IQBLog>& log) override;
    void PushLog(const boost::shared_ptr<IQBLog>& log) override;
    void PopLog(bool all) override;

    // How many thread-log holders the manager keeps (one per thread with a current log).
    size_t HolderCount();

private:
    typedef boost::shared_ptr<IQBLog> Holder;

    // Both run under this manager's lock.
    boost::shared_ptr<IQBLog> GetThreadLog();
    void SetThreadLog(std::unique_ptr<Holder> holder);

    CQBCritSec m_lock;
    const ThreadMgrPtr m_threads;
    boost::shared_ptr<IQBLog> m_defaultLog;
    // Keyed by the address stored in the thread tables.
    std::map<DWORD, std::unique_ptr<Holder> > m_holders;
};
