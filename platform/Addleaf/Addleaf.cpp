// Addleaf.dll: our own extension library. Its external filter manager tests the
// Windows Search filter of a file type: it follows the type's registration to
// the filter class and asks that class for an IFilter. It never sets up COM:
// the calling thread has done that.

#include "platform/Addleaf/Addleaf.h"

#include "common/FilterRegistration.h"
#include "platform/atl/AtlBase.h"

#include <new>
#include <string>

namespace {

// The IFilter class of a file type; false when it has none or its id is unreadable.
bool FindFilterClass(const std::wstring& fileType, CLSID* filterClass)
{
    std::wstring handler = FilterRegistration::FindPersistentHandler(fileType);
    std::wstring classText;
    if (handler.empty() || !FilterRegistration::FindPersistentAddin(handler, &classText))
        return false;
    return SUCCEEDED(CLSIDFromString(classText.c_str(), filterClass));
}

// Failures that mean the class gives no filter, as opposed to a broken set-up.
bool MeansNoFilter(HRESULT hr)
{
    return hr == REGDB_E_CLASSNOTREG || hr == CLASS_E_CLASSNOTAVAILABLE || hr == E_NOINTERFACE;
}

HRESULT CreatesFilter(const CLSID& filterClass, VARIANT_BOOL* works)
{
    IID filterInterface;
    HRESULT hr = CLSIDFromString(FilterRegistration::kIFilterInterfaceId, &filterInterface);
    if (FAILED(hr))
        return hr;
    IUnknown* filter = NULL;
    hr = CoCreateInstance(filterClass, NULL, CLSCTX_INPROC_SERVER, filterInterface, reinterpret_cast<void**>(&filter));
    if (filter != NULL)
        filter->Release();
    if (SUCCEEDED(hr) && filter != NULL)
    {
        *works = VARIANT_TRUE;
        return S_OK;
    }
    return MeansNoFilter(hr) ? S_OK : hr;
}

class CExternalFilterMgr final : public ATL::CComSelfOwned<IExternalFilterMgr>
{
public:
    CExternalFilterMgr() : ATL::CComSelfOwned<IExternalFilterMgr>(&IID_IExternalFilterMgr) {}

    HRESULT STDMETHODCALLTYPE TestFilter(BSTR fileType, VARIANT_BOOL* works) override
    {
        if (works == NULL)
            return E_POINTER;
        *works = VARIANT_FALSE;
        try
        {
            const std::wstring type = fileType == NULL ? std::wstring() : std::wstring(fileType, SysStringLen(fileType));
            CLSID filterClass;
            if (!FindFilterClass(type, &filterClass))
                return S_OK;
            return CreatesFilter(filterClass, works);
        }
        catch (const std::bad_alloc&)
        {
            return E_OUTOFMEMORY;
        }
    }
};

} // namespace

// Exported undecorated through Addleaf.def.
extern "C" HRESULT STDAPICALLTYPE NRCreateInstance(const wchar_t* progId, IUnknown** out)
{
    if (out == NULL)
        return E_POINTER;
    *out = NULL;
    if (progId == NULL || _wcsicmp(progId, ADDLEAF_EXTERNAL_FILTER_MGR) != 0)
        return CLASS_E_CLASSNOTAVAILABLE;
    CExternalFilterMgr* created = new (std::nothrow) CExternalFilterMgr();
    if (created == NULL)
        return E_OUTOFMEMORY;
    *out = created;
    return S_OK;
}
