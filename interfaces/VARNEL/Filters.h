#pragma once

// Exports: the Windows Search filter lookup.

#include "VarnelExport.h"

#include "INTERNAL_IFC/IFilterMgr.h"

#include <boost/shared_ptr.hpp>

namespace VARNEL {

// A new filter manager in *out; 0, or E_POINTER for a null out.
VARNEL_API long CreateFilterMgr(boost::shared_ptr<INTERNAL_IFC::IFilterMgr>* out);

} // namespace VARNEL
