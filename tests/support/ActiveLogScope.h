#pragma once

// Makes a recording log the library's active log for the length of a scope.

#include "TestSupport.h"

#include "INTERNAL_IFC/IGlobalMgr.h"

#include <boost/shared_ptr.hpp>

namespace testsupport {

// Installs a registry whose log manager always answers with a fresh recording log,
// so boundary handlers report into it; the previous registry comes back at the end.
class CActiveLogScope
{
public:
    CActiveLogScope();
    ~CActiveLogScope();
    CActiveLogScope(const CActiveLogScope&) = delete;
    CActiveLogScope& operator=(const CActiveLogScope&) = delete;

    const boost::shared_ptr<CRecordingLog>& Log() const { return m_log; }

private:
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> m_savedRegistry;
    boost::shared_ptr<CRecordingLog> m_log;
};

} // namespace testsupport
