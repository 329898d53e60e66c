/*
 * Finds which file types have a filter registered under HKEY_CLASSES_ROOT, and tests filters
 * through an extension library. A type leads to a persistent handler and the handler to the
 * filter's class id; HasFilter reduces that path to yes or no, and both the listing and the
 * pruning of types rest on it. The test path is separate: it creates an external manager when
 * first needed and keeps it for later calls.
 */
#include "Varnel/FilterMgr.h"

#include "VARNEL/Filters.h"
#include "common/ErrorReport.h"
#include "common/FilterRegistration.h"
#include "common/Helpers.h"
#include "common/LibraryMgr.h"
#include "Varnel/Startup.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cwchar>
#include <utility>

namespace {

// Handlers that never count as a filter, whatever is registered for them.
const wchar_t* const kRejectedHandlers[] = {L"{098f2470-bae0-11cd-b579-08002b30bfeb}",
                                            L"{5e941d80-bf96-11cd-b579-08002b30bfeb}",
                                            L"{00021401-0000-0000-C000-000000000046}"};
// Handlers of plain-text filters, left out on request.
const wchar_t* const kTextFilterHandlers[] = {L"{7E9D8D44-6926-426F-AA2B-217A819A5CCE}",
                                              L"{eec97550-47a9-11cf-b952-00aa0051fe20}",
                                              L"{5645C8C1-E277-11CF-8FDA-00AA00A14F93}"};
// A type whose registration is a security setting, never looked up.
const wchar_t kSecuritySettingsType[] = L"acrobatsecuritysettings";
const wchar_t kNoHandlerName[] = L"<not found>";
const wchar_t kExtensionLibrary[] = L"addleaf.dll";
// Subkey names of HKEY_CLASSES_ROOT are read into a buffer of this many characters.
const DWORD kSubkeyNameChars = 260;

template <size_t N>
bool IsListed(const std::wstring& handler, const wchar_t* const (&list)[N])
{
    // Case is ignored because class ids are written in either case, as the lists above show.
    return std::any_of(std::begin(list), std::end(list),
                       [&](const wchar_t* id) { return _wcsicmp(handler.c_str(), id) == 0; });
}

bool LessIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

// A file-type key: a dot and a name. A comma would split the type lists that
// are kept as comma-separated text, so such a name is no type.
bool IsFileTypeKey(const wchar_t* name, DWORD length)
{
    // For example, ".pdf" passes, while "." alone and "Word.Document" do not.
    return length > 1 && name[0] == L'.' && std::wcschr(name, L',') == nullptr;
}

HRESULT CreateFromExtensionLibrary(IUnknown** out)
{
    return ExtensionLibraries().CreateExtension(kExtensionLibrary, ADDLEAF_EXTERNAL_FILTER_MGR, out);
}

ErrorSite SilentSite(ErrorSite site)
{
    // The lookups using this run once per file type during a listing, so a displayed error could
    // otherwise come up many times over.
    return site.Display(ErrorDisplayKind::Nothing);
}

} // namespace

CFilterMgr::CFilterMgr() : CFilterMgr(&CreateFromExtensionLibrary, &SysAllocString) {}

CFilterMgr::CFilterMgr(ExtensionFactory factory, TextAllocator allocate)
    : m_factory(std::move(factory)), m_allocate(allocate)
{
}

HRESULT CFilterMgr::GetPersistentHandler(const std::wstring& type, std::wstring* handler)
{
    return Guarded(SilentSite(VARNEL_SITE()), [&] { *handler = FilterRegistration::FindPersistentHandler(type); });
}

HRESULT CFilterMgr::GetPersistentAddin(const std::wstring& handler, std::wstring* classId)
{
    return Guarded(VARNEL_SITE(), [&] { FilterRegistration::FindPersistentAddin(handler, classId); });
}

long CFilterMgr::GetFilterCLSID(const std::wstring& type, std::wstring* clsid, bool excludeTextFilters)
{
    return Guarded(SilentSite(VARNEL_SITE()), [&]() -> HRESULT {
        ThrowIfNull(clsid, __LINE__);
        // This exit and the one for an empty handler succeed without touching clsid. A caller has
        // to pass in an empty string and test it afterwards, as HasFilter does.
        if (_wcsicmp(type.c_str(), kSecuritySettingsType) == 0)
            return S_OK;
        std::wstring handler;
        ThrowIfFailed(GetPersistentHandler(type, &handler), L"Getting handler CLSID", __LINE__);
        // Clearing a listed handler makes it look like a type with no handler at all, so the one
        // test below covers both cases.
        if (IsListed(handler, kRejectedHandlers) || (excludeTextFilters && IsListed(handler, kTextFilterHandlers)))
            handler.clear();
        if (handler.empty())
            return S_OK;
        HRESULT hr = GetPersistentAddin(handler, clsid);
        ThrowIfFailed(hr, L"Getting filter CLSID", __LINE__);
        return hr;
    });
}

bool CFilterMgr::HasFilter(const std::wstring& type, bool excludeTextFilters)
{
    std::wstring clsid;
    // Both tests are needed: a lookup can succeed and still leave the class id empty, and a failed
    // lookup counts as no filter.
    return SUCCEEDED(GetFilterCLSID(type, &clsid, excludeTextFilters)) && !clsid.empty();
}

long CFilterMgr::GetFilteredTypes(std::vector<std::wstring>* types, bool excludeTextFilters)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(types, __LINE__);
        ATL::CRegKey root;
        if (root.Open(HKEY_CLASSES_ROOT, L"", KEY_READ) != ERROR_SUCCESS)
            ThrowIfFailed(E_FAIL, L"Opening root key", __LINE__);
        // Registry key names have at most 255 characters, so the buffer also has room for the
        // terminator.
        wchar_t name[kSubkeyNameChars];
        for (DWORD index = 0;; ++index)
        {
            // EnumKey takes the buffer size in length and writes the name's length back, so it
            // must be set again on each pass; otherwise a short name would shrink the room for the
            // next.
            DWORD length = kSubkeyNameChars;
            // Any result but success ends the listing, running out of subkeys included.
            if (root.EnumKey(index, name, &length) != ERROR_SUCCESS)
                break;
            // The dot is dropped for both lookup and result: the key ".pdf" is tested and stored
            // as "pdf".
            if (IsFileTypeKey(name, length) && HasFilter(name + 1, excludeTextFilters))
                types->push_back(name + 1);
        }
        // Found types were appended, so this also sorts in whatever the vector held before the
        // call.
        std::sort(types->begin(), types->end(), &LessIgnoringCase);
    });
}

long CFilterMgr::KeepFilteredTypes(std::vector<std::wstring>& types)
{
    return Guarded(VARNEL_SITE(), [&] {
        // The survivors are gathered aside in their old order and swapped in at the end, so an
        // exception on the way leaves the caller's list whole.
        std::vector<std::wstring> kept;
        kept.reserve(types.size());
        for (const std::wstring& type : types)
        {
            // Plain-text filters count here, since false leaves them in.
            if (HasFilter(type, false))
                kept.push_back(type);
        }
        kept.swap(types);
    });
}

long CFilterMgr::GetHandlerName(const std::wstring& type, std::wstring* name)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(name, __LINE__);
        std::wstring handler;
        HRESULT hr = GetPersistentHandler(type, &handler);
        ThrowIfFailed(hr, L"Getting handler CLSID", __LINE__);
        // The placeholder is what the caller gets when the type has no handler.
        std::wstring found = kNoHandlerName;
        if (!handler.empty())
            FilterRegistration::ReadClassesDefault(L"CLSID\\" + handler, handler, &found);
        // The caller's string changes only here, so a failure above leaves it as it was.
        name->swap(found);
        return hr;
    });
}

void CFilterMgr::CreateExternalFilterMgr()
{
    ATL::CComPtr<IUnknown> created;
    ThrowIfFailed(m_factory(&created), L"Loading ExternalIFilterMgr", __LINE__);
    // A success without an object would be called through a null pointer.
    if (created == nullptr)
        ThrowIfFailed(E_POINTER, L"Loading ExternalIFilterMgr", __LINE__);
    // Writing through the raw pointer does not release an earlier object, so this must run only
    // while the member is null, which TestFilter checks first.
    ThrowIfFailed(created.QueryInterface(IID_IExternalFilterMgr, &m_externalFilterMgr.p), L"Querying for IFilterMgr ifc",
                  __LINE__);
}

long CFilterMgr::TestFilter(const std::wstring& text, std::wstring* verdict)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        ThrowIfNull(verdict, __LINE__);
        // If creation throws and the member is still null, the next call tries again.
        if (m_externalFilterMgr == nullptr)
            CreateExternalFilterMgr();
        ATL::CComBSTR copy(m_allocate(text.c_str()));
        if (copy.m_str == nullptr)
            ThrowIfFailed(E_OUTOFMEMORY, L"Copying the text to test", __LINE__);
        VARIANT_BOOL works = VARIANT_FALSE;
        // A filter that does not work is still a successful call with the verdict "Fail"; an error
        // result throws below and leaves the verdict untouched.
        HRESULT hr = m_externalFilterMgr->TestFilter(copy, &works);
        ThrowIfFailed(hr, L"Testing filter", __LINE__);
        *verdict = works != VARIANT_FALSE ? L"OK" : L"Fail";
        return hr;
    });
}

namespace VARNEL {

long CreateFilterMgr(boost::shared_ptr<INTERNAL_IFC::IFilterMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        *out = boost::make_shared<CFilterMgr>();
    });
}

} // namespace VARNEL
