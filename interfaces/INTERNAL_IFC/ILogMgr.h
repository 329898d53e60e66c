#pragma once

#include "IQBLog.h"

#include <boost/shared_ptr.hpp>

namespace INTERNAL_IFC {

// The per-process log manager: default log, per-thread current log, push and pop.
class ILogMgr
{
public:
    virtual ~ILogMgr() {}
    virtual boost::shared_ptr<IQBLog> GetDefaultLog() = 0;
    virtual boost::shared_ptr<IQBLog> GetLog() = 0;
    virtual void SetDefaultLog(const boost::shared_ptr<IQBLog>& log) = 0;
    virtual void PushLog(const boost::shared_ptr<IQBLog>& log) = 0;
    virtual void PopLog(bool all) = 0;
};

} // namespace INTERNAL_IFC
