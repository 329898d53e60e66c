#pragma once

#include "INTERNAL_IFC/ILogActivity.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace INTERNAL_IFC {

// A log of nested activities with a bounded history and an XML export. Keep
// the slot order.
class IMasterLog
{
public:
    virtual ~IMasterLog() {}
    // The new activity is the calling thread's current log until EndActivity.
    virtual boost::shared_ptr<ILogActivity> BeginActivity(const std::wstring& name) = 0;
    // Undoes the calling thread's last push, whichever log that was.
    virtual void EndActivity(const boost::shared_ptr<ILogActivity>& activity) = 0;
    virtual std::wstring ExportXml(bool clear) = 0;
};

} // namespace INTERNAL_IFC
