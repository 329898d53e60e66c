#pragma once

// Exports: configuration documents.

#include "VarnelExport.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IConfigMultipleDataMgr.h"

#include <boost/shared_ptr.hpp>

namespace VARNEL {

VARNEL_API HRESULT CreateBlankConfigDataMgr(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
VARNEL_API HRESULT CopyConfigDataMgr(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& source,
                                     boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
// An empty multi-part configuration; its IConfigDataMgr face is a dynamic cast away.
VARNEL_API HRESULT CreateMultiConfigDataMgr(boost::shared_ptr<INTERNAL_IFC::IConfigMultipleDataMgr>* out);

} // namespace VARNEL
