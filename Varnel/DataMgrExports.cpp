// Exports that create and copy configuration stores.

#include "Varnel.h"

#include "common/DataMgr.h"

#include <boost/make_shared.hpp>

namespace VARNEL {

// Any store already in out is replaced by a new, empty pointer target.
HRESULT CreateBlankConfigDataMgr(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = boost::make_shared<CDataMgr>();
    return S_OK;
}

HRESULT CopyConfigDataMgr(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& source,
                          boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    // An empty source is refused because the next line calls through it; out goes on to Copy
    // unexamined.
    if (!source)
        return E_POINTER;
    return source->Copy(out);
}

} // namespace VARNEL
