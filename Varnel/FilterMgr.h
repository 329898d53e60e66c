#pragma once

#include "INTERNAL_IFC/IFilterMgr.h"
#include "platform/Addleaf/Addleaf.h"
#include "platform/atl/AtlBase.h"

#include <functional>
#include <string>
#include <vector>

// The Windows Search filter lookup under HKEY_CLASSES_ROOT, and the test of a
// filter through the extension library's external filter manager. One object
// serves one thread at a time; it has no lock.
class CFilterMgr : public INTERNAL_IFC::IFilterMgr
{
public:
    // Creates the external filter manager into its out pointer.
    typedef std::function<HRESULT(IUnknown**)> ExtensionFactory;
    // Copies a text into a new BSTR; null when out of memory.
    typedef BSTR(WINAPI* TextAllocator)(const OLECHAR*);

    CFilterMgr();
    // Seams for the tests: another factory or allocator.
    CFilterMgr(ExtensionFactory factory, TextAllocator allocate);
    CFilterMgr(const CFilterMgr&) = delete;
    CFilterMgr& operator=(const CFilterMgr&) = delete;

    long KeepFilteredTypes(std::vector<std::wstring>& types) override;
    long GetFilteredTypes(std::vector<std::wstring>* types, bool excludeTextFilters) override;
    long GetFilterCLSID(const std::wstring& type, std::wstring* clsid, bool excludeTextFilters) override;
    long GetHandlerName(const std::wstring& type, std::wstring* name) override;
    long TestFilter(const std::wstring& text, std::wstring* verdict) override;

private:
    HRESULT GetPersistentHandler(const std::wstring& type, std::wstring* handler);
    HRESULT GetPersistentAddin(const std::wstring& handler, std::wstring* classId);
    bool HasFilter(const std::wstring& type, bool excludeTextFilters);
    void CreateExternalFilterMgr();

    ExtensionFactory m_factory;
    TextAllocator m_allocate;
    // Created at the first test that gets that far, kept for the object's life.
    ATL::CComPtr<IExternalFilterMgr> m_externalFilterMgr;
};
