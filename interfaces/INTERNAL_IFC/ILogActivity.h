#pragma once

#include "INTERNAL_IFC/ILogTracker.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace INTERNAL_IFC {

// One named activity of a master log. Keep the slot order.
class ILogActivity
{
public:
    virtual ~ILogActivity() {}
    virtual bool HasMessages() = 0;
    virtual std::wstring GetName() = 0;
    virtual boost::shared_ptr<ILogTracker> GetTracker() = 0;
};

} // namespace INTERNAL_IFC
