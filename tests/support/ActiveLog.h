#pragma once

// Gives the boundary handlers a recording log for the life of one test.

#include "TestSupport.h"

#include "INTERNAL_IFC/IGlobalMgr.h"

#include <boost/shared_ptr.hpp>

namespace testsupport {

// Puts a registry whose log manager hands out one recording log in place of the
// library-wide registry, and puts the old registry back when it ends.
class CActiveLog
{
public:
    CActiveLog();
    ~CActiveLog();
    CActiveLog(const CActiveLog&) = delete;
    CActiveLog& operator=(const CActiveLog&) = delete;

    CRecordingLog& Log() { return *m_log; }
    const boost::shared_ptr<CRecordingLog>& Pointer() const { return m_log; }

private:
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> m_saved;
    boost::shared_ptr<CRecordingLog> m_log;
};

} // namespace testsupport
