/*
 * Keeps a log made of separate activities and turns the ones worth keeping into XML. Direct writes
 * go to a root activity made in the constructor. BeginActivity pushes a new activity on the log
 * manager, and EndActivity pops it and files it in the history if it has messages. ExportXml walks
 * that history under the same lock that guards its changes.
 */
#include "Varnel/MasterLog.h"

#include "Varnel.h"
#include "Varnel/GlobalMgr.h"
#include "common/Helpers.h"

#include <boost/make_shared.hpp>

CMasterLog::CMasterLog(const std::wstring& name, int mostFinishedKept, int activityLevel,
                       const boost::shared_ptr<IQBLog>& underlying)
    : m_mostFinishedKept(mostFinishedKept), m_activityLevel(activityLevel), m_underlying(underlying)
{
    CQBCritSecLock hold(m_lock);
    // The root is in the list as well as in m_root, so the export needs no special case for it.
    m_root = boost::make_shared<CLogActivity>(name, m_activityLevel, m_underlying);
    m_activities.push_back(m_root);
}

boost::shared_ptr<CLogActivity> CMasterLog::Root()
{
    CQBCritSecLock hold(m_lock);
    return m_root;
}

long CMasterLog::WriteBytes(const void* data, unsigned long byteCount)
{
    return Root()->WriteBytes(data, byteCount);
}

long CMasterLog::WriteText(const std::wstring& text)
{
    return Root()->WriteText(text);
}

long CMasterLog::WriteError(const CCP_Exception& error, const std::wstring& reportText)
{
    return Root()->WriteError(error, reportText);
}

void CMasterLog::Clear()
{
    Root()->Clear();
}

boost::shared_ptr<INTERNAL_IFC::ILogActivity> CMasterLog::BeginActivity(const std::wstring& name)
{
    // The new activity joins m_activities only in EndActivity, so an export made while it runs
    // leaves it out.
    boost::shared_ptr<CLogActivity> activity = boost::make_shared<CLogActivity>(name, m_activityLevel, m_underlying);
    if (boost::shared_ptr<INTERNAL_IFC::ILogMgr> logMgr = LookupLogMgr())
        logMgr->PushLog(activity);
    return activity;
}

void CMasterLog::EndActivity(const boost::shared_ptr<INTERNAL_IFC::ILogActivity>& activity)
{
    // The test for a positive limit comes before the cast to size_t, which would turn a negative
    // limit into a huge one.
    if (activity && activity->HasMessages() && m_mostFinishedKept > 0)
    {
        // With a limit of 2, a third finished activity finds 3 entries, drops the one after the
        // root and brings the count back to 3.
        CQBCritSecLock hold(m_lock);
        // The root counts as an entry and always stays first.
        if (m_activities.size() > static_cast<size_t>(m_mostFinishedKept))
            m_activities.erase(std::next(m_activities.begin()));
        m_activities.push_back(activity);
    }
    // Runs even when nothing was filed, to balance the push in BeginActivity. PopLog is not told
    // which activity ends, so nested ones must end in reverse order.
    if (boost::shared_ptr<INTERNAL_IFC::ILogMgr> logMgr = LookupLogMgr())
        logMgr->PopLog(false);
}

std::wstring CMasterLog::ExportXml(bool clear)
{
    CQBCritSecLock hold(m_lock);
    std::wstring xml = L"<masterlog>";
    for (const boost::shared_ptr<INTERNAL_IFC::ILogActivity>& activity : m_activities)
    {
        boost::shared_ptr<INTERNAL_IFC::ILogTracker> tracker;
        if (!activity->HasMessages() || !(tracker = activity->GetTracker()))
            continue;
        // Escaped in a local copy, because the name goes into a quoted attribute.
        std::wstring name = activity->GetName();
        XmlEscape(name);
        xml.append(L"<activity name=\"").append(name).append(L"\">");
        xml.append(tracker->ExportXml(clear));
        xml.append(L"</activity>");
    }
    xml += L"</masterlog>";
    return xml;
}

namespace VARNEL {

boost::shared_ptr<INTERNAL_IFC::IMasterLog> CreateMasterLog(const std::wstring& name, int mostFinishedKept,
                                                            int activityLevel)
{
    boost::shared_ptr<IQBLog> underlying;
    // Without a log manager the activities get an empty underlying log.
    if (boost::shared_ptr<INTERNAL_IFC::ILogMgr> logMgr = LookupLogMgr())
        underlying = logMgr->GetDefaultLog();
    return boost::make_shared<CMasterLog>(name, mostFinishedKept, activityLevel, underlying);
}

} // namespace VARNEL
