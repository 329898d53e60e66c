#pragma once

// A small filter class of the tests' own, registered in-process with
// CoRegisterClassObject while its owner lives, so that a creation by class id
// (CLSCTX_INPROC_SERVER) finds it without any registry entry.

#include <windows.h>

#include <objbase.h>

namespace testsupport {

// Sets COM up on the calling thread (single-threaded apartment) for a scope.
class CScopedCom
{
public:
    CScopedCom() : m_hr(CoInitialize(nullptr)) {}
    ~CScopedCom()
    {
        if (SUCCEEDED(m_hr))
            CoUninitialize();
    }
    CScopedCom(const CScopedCom&) = delete;
    CScopedCom& operator=(const CScopedCom&) = delete;
    HRESULT Result() const { return m_hr; }

private:
    HRESULT m_hr;
};

// While it lives, classId creates objects that give IFilter, or, when givesFilter
// is false, objects that give only IUnknown.
class CRegisteredTestFilter
{
public:
    CRegisteredTestFilter(const CLSID& classId, bool givesFilter);
    ~CRegisteredTestFilter();
    CRegisteredTestFilter(const CRegisteredTestFilter&) = delete;
    CRegisteredTestFilter& operator=(const CRegisteredTestFilter&) = delete;

    HRESULT Result() const { return m_hr; }
    // Objects of the class made so far.
    LONG Created() const;

private:
    IClassFactory* m_factory;
    DWORD m_cookie;
    HRESULT m_hr;
};

// An object that gives IUnknown only.
IUnknown* NewPlainObject();

} // namespace testsupport
