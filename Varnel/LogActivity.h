#pragma once

// One named activity of a master log: what is written to it goes, under its
// name, to the underlying log and into a tracker of its own.

#include "INTERNAL_IFC/ILogActivity.h"
#include "IQBLog.h"
#include "Varnel/LogTracker.h"
#include "common/QBCritSec.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CLogActivity : public IQBLog, public INTERNAL_IFC::ILogActivity
{
public:
    // A level of 0 or less keeps no messages; the underlying log may be empty.
    CLogActivity(const std::wstring& name, int activityLevel, const boost::shared_ptr<IQBLog>& underlying);

    long WriteBytes(const void* data, unsigned long byteCount) override;
    long WriteText(const std::wstring& text) override;
    long WriteError(const CCP_Exception& error, const std::wstring& reportText) override;
    // Only the activity's own messages: the underlying log is shared.
    void Clear() override;

    bool HasMessages() override;
    std::wstring GetName() override;
    boost::shared_ptr<INTERNAL_IFC::ILogTracker> GetTracker() override;

private:
    boost::shared_ptr<CLogTracker> GetOrCreateTracker();
    boost::shared_ptr<CLogTracker> ExistingTracker();
    std::wstring GetLogHeader() const { return m_name + L"\r\n"; }

    const std::wstring m_name;
    CQBCritSec m_trackerLock;  // two first uses on two threads make one tracker
    boost::shared_ptr<CLogTracker> m_tracker;
    const boost::shared_ptr<IQBLog> m_underlying;
    const int m_activityLevel;
};
