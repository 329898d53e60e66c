#pragma once

// Exports: configuration documents.

#include "VarnelExport.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"

#include <boost/shared_ptr.hpp>

namespace VARNEL {

VARNEL_API HRESULT CreateBlankConfigDataMgr(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
VARNEL_API HRESULT CopyConfigDataMgr(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& source,
                                     boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);

} // namespace VARNEL
