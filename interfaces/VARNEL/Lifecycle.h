#pragma once

// Exports: the library's global managers, clean-up and the user's number format.

#include "VarnelExport.h"

#include "CNumberFormatStruct.h"
#include "FEATURE/IFeatureMgr.h"
#include "INTERNAL_IFC/IGlobalMgr.h"
#include "RES/ILanguageMgr.h"

#include <boost/shared_ptr.hpp>

namespace VARNEL {

// The global registry (built again after CleanUp); language and feature may be null.
VARNEL_API boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> GetGlobalMgr(boost::shared_ptr<RES::ILanguageMgr>* language,
                                                                    boost::shared_ptr<FEATURE::IFeatureMgr>* feature);
// The host's last call: empties the temporary folder and releases every manager.
VARNEL_API void CleanUp();
VARNEL_API boost::shared_ptr<CNumberFormatStruct> GetNumberFormatW();

} // namespace VARNEL
