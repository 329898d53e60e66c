#pragma once

// Exports: content-interpreter lists of a configuration.

#include "VarnelExport.h"

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IConfigInterpreterList.h"
#include "INTERNAL_IFC/IConfigInterpreterListMgr.h"

#include <boost/shared_ptr.hpp>

namespace VARNEL {

// Results of type long are HRESULTs; out-parameters are written only on success.

VARNEL_API long CreateBlankConfigInterpreterList(boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>* out);
VARNEL_API long CreateConfigInterpreterListMgr(boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterListMgr>* out);
// The user's list of Options/Interpreters alone; 1 (S_FALSE) on every success.
VARNEL_API long LoadStoredConfigInterpreterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                                boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>* out);
// The default list with the stored one merged over it.
VARNEL_API long LoadCurrentConfigInterpreterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                                 boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>* out);
VARNEL_API long SaveConfigInterpreterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                          const boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>& list,
                                          bool storeNow);
VARNEL_API long UpdateConfigInterpreterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                            const boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>& list);

} // namespace VARNEL
