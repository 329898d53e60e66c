#pragma once

// A log of named activities: each is the calling thread's current log while it
// runs, and those that ended with messages form a bounded history with an XML
// export.

#include "INTERNAL_IFC/IMasterLog.h"
#include "IQBLog.h"
#include "Varnel/LogActivity.h"
#include "common/QBCritSec.h"

#include <boost/shared_ptr.hpp>

#include <list>
#include <string>

class CMasterLog : public IQBLog, public INTERNAL_IFC::IMasterLog
{
public:
    // mostFinishedKept of 0 or less keeps no finished activity; activityLevel
    // is each activity's message limit.
    CMasterLog(const std::wstring& name, int mostFinishedKept, int activityLevel,
               const boost::shared_ptr<IQBLog>& underlying);

    // Written to the root activity.
    long WriteBytes(const void* data, unsigned long byteCount) override;
    long WriteText(const std::wstring& text) override;
    long WriteError(const CCP_Exception& error, const std::wstring& reportText) override;
    void Clear() override;

    boost::shared_ptr<INTERNAL_IFC::ILogActivity> BeginActivity(const std::wstring& name) override;
    void EndActivity(const boost::shared_ptr<INTERNAL_IFC::ILogActivity>& activity) override;
    std::wstring ExportXml(bool clear) override;

private:
    boost::shared_ptr<CLogActivity> Root();

    const int m_mostFinishedKept;
    const int m_activityLevel;
    CQBCritSec m_lock;
    // The root first, then the finished activities, oldest first.
    std::list<boost::shared_ptr<INTERNAL_IFC::ILogActivity> > m_activities;
    boost::shared_ptr<CLogActivity> m_root;
    const boost::shared_ptr<IQBLog> m_underlying;
};
