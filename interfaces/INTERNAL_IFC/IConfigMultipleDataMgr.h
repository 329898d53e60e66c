#pragma once

#include "INTERNAL_IFC/IConfigDataMgr.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace INTERNAL_IFC {

// The composition of a multi-part configuration: which document serves which
// sections, and which serves the rest. The same object is also an
// IConfigDataMgr; reach that face by a dynamic cast. Keep the slot order.
class IConfigMultipleDataMgr
{
public:
    virtual ~IConfigMultipleDataMgr() {}
    // The first document given a section keeps it.
    virtual long AddConfig(const std::vector<std::wstring>& sections,
                           const boost::shared_ptr<IConfigDataMgr>& config) = 0;
    // Serves every section no document was given; empty removes the default.
    virtual long SetDefaultConfig(const boost::shared_ptr<IConfigDataMgr>& config) = 0;
};

} // namespace INTERNAL_IFC
