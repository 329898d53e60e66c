#pragma once

namespace INTERNAL_IFC {

// Base of every object kept in the global registry.
class IUnknownMgr
{
public:
    virtual ~IUnknownMgr() {}
};

} // namespace INTERNAL_IFC
