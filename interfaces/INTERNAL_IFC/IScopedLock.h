#pragma once

namespace INTERNAL_IFC {

// A scoped hold of an owner-tracking lock. Used inside the library only.
class IScopedLock
{
public:
    virtual ~IScopedLock() {}
};

} // namespace INTERNAL_IFC
