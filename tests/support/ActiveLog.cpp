/*
 * Swaps the library-wide registry for one holding a fixed log manager, and swaps it back on
 * destruction. Nested objects must end in reverse order of creation, since each restores the
 * registry it found.
 */
#include "ActiveLog.h"

#include "INTERNAL_IFC/ILogMgr.h"
#include "INTERNAL_IFC/IUnknownMgr.h"
#include "Varnel/GlobalMgr.h"

#include <boost/make_shared.hpp>

namespace testsupport {

namespace {

class CFixedLogMgr : public INTERNAL_IFC::ILogMgr, public INTERNAL_IFC::IUnknownMgr
{
public:
    explicit CFixedLogMgr(const boost::shared_ptr<IQBLog>& log) : m_log(log) {}
    boost::shared_ptr<IQBLog> GetDefaultLog() override { return m_log; }
    boost::shared_ptr<IQBLog> GetLog() override { return m_log; }
    void SetDefaultLog(const boost::shared_ptr<IQBLog>& log) override { m_log = log; }
    // Pushes and pops are ignored, so code that starts its own log level still writes to the
    // recording log.
    void PushLog(const boost::shared_ptr<IQBLog>&) override {}
    void PopLog(bool) override {}

private:
    boost::shared_ptr<IQBLog> m_log;
};

} // namespace

// The current registry is saved here, before the body replaces it.
CActiveLog::CActiveLog() : m_saved(GetLibraryRegistry()), m_log(boost::make_shared<CRecordingLog>())
{
    boost::shared_ptr<CGlobalMgr> registry = boost::make_shared<CGlobalMgr>();
    registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, boost::make_shared<CFixedLogMgr>(m_log));
    SetLibraryRegistry(registry);
}

CActiveLog::~CActiveLog()
{
    SetLibraryRegistry(m_saved);
}

} // namespace testsupport
