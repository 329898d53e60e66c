#pragma once

// Exports of the shell integration.

#include "VarnelExport.h"

#include "VARNEL/ICOMRegistrar.h"

#include <boost/shared_ptr.hpp>

namespace VARNEL {

// A new registrar in *out; it keeps no state, the registry is the state. S_OK,
// or E_POINTER for a null out.
VARNEL_API long CreateCOMRegistrar(boost::shared_ptr<ICOMRegistrar>* out);

} // namespace VARNEL
