/*
 * Routes the library's log lookups to one recording log by replacing the registry they go through.
 * The swap is library-wide, not per thread, so scopes must nest and not overlap.
 */
#include "ActiveLogScope.h"

#include "INTERNAL_IFC/ILogMgr.h"
#include "Varnel/GlobalMgr.h"

namespace testsupport {

namespace {

// A minimal log manager: one log for every thread.
class CFixedLogMgr : public INTERNAL_IFC::ILogMgr, public INTERNAL_IFC::IUnknownMgr
{
public:
    explicit CFixedLogMgr(const boost::shared_ptr<IQBLog>& log) : m_log(log) {}
    boost::shared_ptr<IQBLog> GetDefaultLog() override { return m_log; }
    boost::shared_ptr<IQBLog> GetLog() override { return m_log; }
    void SetDefaultLog(const boost::shared_ptr<IQBLog>& log) override { m_log = log; }
    // Ignoring the levels keeps GetLog on the same log however pushes and pops are paired.
    void PushLog(const boost::shared_ptr<IQBLog>&) override {}
    void PopLog(bool) override {}

private:
    boost::shared_ptr<IQBLog> m_log;
};

} // namespace

CActiveLogScope::CActiveLogScope() : m_savedRegistry(GetLibraryRegistry()), m_log(new CRecordingLog())
{
    boost::shared_ptr<CGlobalMgr> registry(new CGlobalMgr());
    registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR,
                           boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>(new CFixedLogMgr(m_log)));
    // Installed last, once the log manager is in it, so no lookup meets a registry without one.
    SetLibraryRegistry(registry);
}

CActiveLogScope::~CActiveLogScope()
{
    SetLibraryRegistry(m_savedRegistry);
}

} // namespace testsupport
