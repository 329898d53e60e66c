#pragma once

// Exports of the translation of the hosts' user interface.

#include "VarnelExport.h"

#include "RES/ILanguageMgr.h"

#include <boost/shared_ptr.hpp>

namespace VARNEL {

// The process's translation manager; an empty pointer after clean-up. S_OK.
VARNEL_API long GetLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>* out);

} // namespace VARNEL
