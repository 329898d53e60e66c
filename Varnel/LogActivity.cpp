/*
 * Sends each write two ways: to the underlying log, if there is one, with the activity's name on a
 * line before the message, and to a private tracker without the name. The tracker takes messages
 * only from level 1 up and is made on first need.
 */
#include "Varnel/LogActivity.h"

#include <boost/make_shared.hpp>

#include <windows.h>

CLogActivity::CLogActivity(const std::wstring& name, int activityLevel, const boost::shared_ptr<IQBLog>& underlying)
    : m_name(name), m_underlying(underlying), m_activityLevel(activityLevel)
{
}

boost::shared_ptr<CLogTracker> CLogActivity::GetOrCreateTracker()
{
    CQBCritSecLock hold(m_trackerLock);
    // The level doubles as the tracker's message limit, so level 3 keeps the first three messages.
    // The forward log stays empty because the write methods reach the underlying log themselves.
    if (!m_tracker)
        m_tracker = boost::make_shared<CLogTracker>(m_activityLevel, boost::shared_ptr<IQBLog>());
    return m_tracker;
}

// Looks without creating, so HasMessages and Clear make no tracker; the returned copy keeps it
// alive once the lock is released.
boost::shared_ptr<CLogTracker> CLogActivity::ExistingTracker()
{
    CQBCritSecLock hold(m_trackerLock);
    return m_tracker;
}

long CLogActivity::WriteText(const std::wstring& text)
{
    if (m_underlying)
        m_underlying->WriteText(GetLogHeader() + text);
    return m_activityLevel >= 1 ? GetOrCreateTracker()->WriteText(text) : 0;
}

long CLogActivity::WriteError(const CCP_Exception& error, const std::wstring& reportText)
{
    if (m_underlying)
        m_underlying->WriteError(error, GetLogHeader() + reportText);
    return m_activityLevel >= 1 ? GetOrCreateTracker()->WriteError(error, reportText) : 0;
}

// The underlying log gets the block as text behind the header, so the error
// log writes it as UTF-8.
long CLogActivity::WriteBytes(const void* data, unsigned long byteCount)
{
    if (data == nullptr && byteCount != 0)
        return E_POINTER;
    if (m_underlying)
        m_underlying->WriteText(GetLogHeader() + Utf16BlockText(data, byteCount));
    return m_activityLevel >= 1 ? GetOrCreateTracker()->WriteBytes(data, byteCount) : 0;
}

void CLogActivity::Clear()
{
    if (boost::shared_ptr<CLogTracker> tracker = ExistingTracker())
        tracker->Clear();
}

bool CLogActivity::HasMessages()
{
    boost::shared_ptr<CLogTracker> tracker = ExistingTracker();
    return tracker && tracker->GetCount() > 0;
}

std::wstring CLogActivity::GetName()
{
    return m_name;
}

boost::shared_ptr<INTERNAL_IFC::ILogTracker> CLogActivity::GetTracker()
{
    return GetOrCreateTracker();
}
