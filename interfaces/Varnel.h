#pragma once

// Everything a host needs from Varnel.dll: the exports and every interface.

#include "VarnelExport.h"

#include "CCP_Exception.h"
#include "ConfigTypes.h"
#include "IDisplayErr.h"
#include "IQBLog.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IGlobalMgr.h"
#include "INTERNAL_IFC/ILogMgr.h"
#include "INTERNAL_IFC/IQBStream.h"
#include "INTERNAL_IFC/IScopedLock.h"
#include "INTERNAL_IFC/IThreadMgr.h"
#include "INTERNAL_IFC/IUnknownMgr.h"

#include "RES/ILanguageMgr.h"

#include <boost/shared_ptr.hpp>

namespace VARNEL {

// Configuration stores.
VARNEL_API HRESULT CreateBlankConfigDataMgr(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
VARNEL_API HRESULT CopyConfigDataMgr(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& source,
                                     boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);

} // namespace VARNEL
