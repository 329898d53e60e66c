#pragma once

// Addleaf.dll, the extension library: what callers rely on. It is not
// registered with COM; its export NRCreateInstance creates its objects by ProgID.

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

// The ProgID of the external filter manager.
#define ADDLEAF_EXTERNAL_FILTER_MGR L"Addleaf.ExternalIFilterMgr"

// {A06E3F15-72C8-4D9B-B4E2-8C517A0D39F6}
const IID IID_IExternalFilterMgr = {0xa06e3f15, 0x72c8, 0x4d9b, {0xb4, 0xe2, 0x8c, 0x51, 0x7a, 0x0d, 0x39, 0xf6}};

// Tests the Windows Search filter of one file type.
struct IExternalFilterMgr : public IUnknown
{
    // fileType is an extension without its dot. S_OK with *works VARIANT_TRUE when
    // the type's registered filter class gives an IFilter, VARIANT_FALSE when it
    // has none or that class does not give one; another failure as it came.
    // COM must be set up on the calling thread; the library never does it.
    virtual HRESULT STDMETHODCALLTYPE TestFilter(BSTR fileType, VARIANT_BOOL* works) = 0;
};

// The export every extension library has, found by its plain name.
typedef HRESULT(STDAPICALLTYPE* NRCreateInstanceFunction)(const wchar_t* progId, IUnknown** out);
#define ADDLEAF_CREATE_INSTANCE_EXPORT "NRCreateInstance"
