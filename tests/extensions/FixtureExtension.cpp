// varnel_fixture_extension.dll: an extension library of the tests whose
// NRCreateInstance answers in ways Addleaf.dll never does.
//   "Fixture.SuccessFalse"  a plain object, returned with S_FALSE

#include "platform/atl/AtlBase.h"

#include <new>

namespace {

class CPlainObject final : public ATL::CComSelfOwned<IUnknown>
{
public:
    CPlainObject() : ATL::CComSelfOwned<IUnknown>(NULL) {}
};

} // namespace

extern "C" HRESULT STDAPICALLTYPE NRCreateInstance(const wchar_t* progId, IUnknown** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    if (progId == NULL || lstrcmpW(progId, L"Fixture.SuccessFalse") != 0)
        return CLASS_E_CLASSNOTAVAILABLE;
    *out = new (std::nothrow) CPlainObject();
    return *out == NULL ? E_OUTOFMEMORY : S_FALSE;
}
