/*
 * Registers a class factory with COM under a class id of the test's choice and counts the objects
 * it makes. COM asks the factory for an object, the factory makes a filter that has no content,
 * and the filter answers for IFilter or for IUnknown alone, as the flag given at registration
 * decides. COM must be set up on the thread before the registration.
 */
#include "TestFilterClass.h"

#include "platform/atl/AtlBase.h"

#include <filter.h>
#include <filterr.h>

#include <new>

namespace testsupport {

namespace {

// {89BCB740-6119-101A-BCB7-00DD010655AF}
const IID kIFilter = {0x89bcb740, 0x6119, 0x101a, {0xbc, 0xb7, 0x00, 0xdd, 0x01, 0x06, 0x55, 0xaf}};

class CPlainObject final : public ATL::CComSelfOwned<IUnknown>
{
public:
    CPlainObject() : ATL::CComSelfOwned<IUnknown>(nullptr) {}
};

class CTestFilter final : public ATL::CComSelfOwned<IFilter>
{
public:
    // A null interface id leaves the object with IUnknown alone, so a request for IFilter is
    // refused.
    explicit CTestFilter(bool givesFilter) : ATL::CComSelfOwned<IFilter>(givesFilter ? &kIFilter : nullptr) {}

    SCODE STDMETHODCALLTYPE Init(ULONG, ULONG, const FULLPROPSPEC*, ULONG*) override { return E_NOTIMPL; }
    SCODE STDMETHODCALLTYPE GetChunk(STAT_CHUNK*) override { return FILTER_E_END_OF_CHUNKS; }
    SCODE STDMETHODCALLTYPE GetText(ULONG*, WCHAR*) override { return FILTER_E_NO_TEXT; }
    SCODE STDMETHODCALLTYPE GetValue(PROPVARIANT**) override { return FILTER_E_NO_VALUES; }
    SCODE STDMETHODCALLTYPE BindRegion(FILTERREGION, REFIID, void**) override { return E_NOTIMPL; }
};

class CTestFilterFactory final : public ATL::CComSelfOwned<IClassFactory>
{
public:
    explicit CTestFilterFactory(bool givesFilter) : ATL::CComSelfOwned<IClassFactory>(&IID_IClassFactory), m_givesFilter(givesFilter) {}

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        if (out == nullptr)
            return E_POINTER;
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        CTestFilter* created = new (std::nothrow) CTestFilter(m_givesFilter);
        if (created == nullptr)
            return E_OUTOFMEMORY;
        // Counted before the interface is asked for, so an object whose interface was refused
        // counts too.
        InterlockedIncrement(&m_created);
        HRESULT hr = created->QueryInterface(iid, out);
        // Gives up the creation reference: after a success the caller's own reference keeps the
        // object, after a refusal this one was the last.
        created->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    // Exchanging 0 for 0 changes nothing and serves as an atomic read; the cast is needed because
    // the call takes a non-const pointer.
    LONG Created() const { return InterlockedCompareExchange(const_cast<volatile LONG*>(&m_created), 0, 0); }

private:
    bool m_givesFilter;
    volatile LONG m_created = 0;
};

} // namespace

CRegisteredTestFilter::CRegisteredTestFilter(const CLSID& classId, bool givesFilter)
    : m_factory(new (std::nothrow) CTestFilterFactory(givesFilter)), m_cookie(0), m_hr(E_OUTOFMEMORY)
{
    if (m_factory != nullptr)
        m_hr = CoRegisterClassObject(classId, m_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &m_cookie);
}

CRegisteredTestFilter::~CRegisteredTestFilter()
{
    // m_hr starts as a failure, so a cookie is revoked only when the registration gave one.
    if (SUCCEEDED(m_hr))
        CoRevokeClassObject(m_cookie);
    if (m_factory != nullptr)
        m_factory->Release();
}

LONG CRegisteredTestFilter::Created() const
{
    return m_factory == nullptr ? 0 : static_cast<CTestFilterFactory*>(m_factory)->Created();
}

IUnknown* NewPlainObject()
{
    return new (std::nothrow) CPlainObject();
}

} // namespace testsupport
