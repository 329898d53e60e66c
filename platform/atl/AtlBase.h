#pragma once

// Our own small stand-in for the ATL pieces the library uses: the exception
// type, an owning registry key, an owning COM reference and an owning BSTR.

#include <windows.h>

#include <objbase.h>
#include <oleauto.h>

#include <string>
#include <vector>

namespace ATL {

class CAtlException
{
public:
    explicit CAtlException(HRESULT hr = E_FAIL) : m_hr(hr) {}
    operator HRESULT() const { return m_hr; }
    HRESULT m_hr;
};

[[noreturn]] inline void AtlThrow(HRESULT hr)
{
    throw CAtlException(hr);
}

// The two calls that read a registry value of unknown size: query(type, NULL,
// &bytes) asks for the size, query(type, buffer, &bytes) reads. A value over
// maxBytes is refused before anything is allocated. A 0-byte value is read by
// the first call alone, since a second call without a buffer would only ask
// for the size again; every count a call gives back is checked against the
// buffer. A value that keeps growing between the calls gives ERROR_MORE_DATA
// in the end.
template <class Query>
LONG QueryValueBytes(Query&& query, DWORD* type, std::vector<BYTE>& data, DWORD maxBytes = MAXDWORD)
{
    const int kAttempts = 8;
    for (int attempt = 1;; ++attempt)
    {
        DWORD bytes = 0;
        LONG rc = query(type, NULL, &bytes);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (bytes > maxBytes)
            return ERROR_INVALID_DATA;
        data.resize(bytes);
        if (bytes == 0)
            return ERROR_SUCCESS;
        DWORD got = bytes;
        rc = query(type, data.data(), &got);
        if (rc == ERROR_MORE_DATA && attempt < kAttempts)
            continue;  // grew between the two calls
        if (rc != ERROR_SUCCESS)
            return rc;
        if (got > bytes)
            return ERROR_INVALID_DATA;
        data.resize(got);
        return ERROR_SUCCESS;
    }
}

// Owns one open registry key; every call returns the Win32 error code.
class CRegKey
{
public:
    CRegKey() : m_hKey(NULL) {}
    ~CRegKey() { Close(); }
    CRegKey(const CRegKey&) = delete;
    CRegKey& operator=(const CRegKey&) = delete;
    CRegKey(CRegKey&& other) noexcept : m_hKey(other.Detach()) {}
    CRegKey& operator=(CRegKey&& other) noexcept
    {
        if (this != &other)
        {
            Close();
            m_hKey = other.Detach();
        }
        return *this;
    }

    operator HKEY() const { return m_hKey; }
    HKEY Handle() const { return m_hKey; }

    LONG Open(HKEY parent, const wchar_t* name, REGSAM access = KEY_READ | KEY_WRITE)
    {
        HKEY key = NULL;
        LONG rc = RegOpenKeyExW(parent, name, 0, access, &key);
        if (rc == ERROR_SUCCESS)
            Attach(key);
        return rc;
    }

    LONG Create(HKEY parent, const wchar_t* name, REGSAM access = KEY_READ | KEY_WRITE,
                DWORD* disposition = NULL)
    {
        HKEY key = NULL;
        LONG rc = RegCreateKeyExW(parent, name, 0, NULL, REG_OPTION_NON_VOLATILE, access, NULL, &key,
                                  disposition);
        if (rc == ERROR_SUCCESS)
            Attach(key);
        return rc;
    }

    LONG Close()
    {
        LONG rc = ERROR_SUCCESS;
        if (m_hKey != NULL)
        {
            rc = RegCloseKey(m_hKey);
            m_hKey = NULL;
        }
        return rc;
    }

    void Attach(HKEY key)
    {
        Close();
        m_hKey = key;
    }

    HKEY Detach()
    {
        HKEY key = m_hKey;
        m_hKey = NULL;
        return key;
    }

    // Type and size of a value without reading it.
    LONG QueryValueInfo(const wchar_t* name, DWORD* type, DWORD* bytes) const
    {
        return RegQueryValueExW(m_hKey, name, NULL, type, NULL, bytes);
    }

    // A value into the caller's buffer; *bytes is its size in, the value's size out.
    LONG QueryValue(const wchar_t* name, DWORD* type, void* data, DWORD* bytes) const
    {
        return RegQueryValueExW(m_hKey, name, NULL, type, static_cast<BYTE*>(data), bytes);
    }

    // The name of subkey index; *chars is the buffer's size in characters in, the
    // name's length out. ERROR_NO_MORE_ITEMS after the last one.
    LONG EnumKey(DWORD index, wchar_t* name, DWORD* chars) const
    {
        return RegEnumKeyExW(m_hKey, index, name, chars, NULL, NULL, NULL, NULL);
    }

    LONG QueryDWORDValue(const wchar_t* name, DWORD& value) const
    {
        DWORD type = 0;
        DWORD bytes = sizeof value;
        DWORD data = 0;
        LONG rc = RegQueryValueExW(m_hKey, name, NULL, &type, reinterpret_cast<BYTE*>(&data), &bytes);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (type != REG_DWORD || bytes != sizeof data)
            return ERROR_INVALID_DATA;
        value = data;
        return ERROR_SUCCESS;
    }

    // Raw bytes of a value of any type, whatever its length. A value that another
    // process keeps growing between the two calls gives ERROR_MORE_DATA in the end.
    LONG QueryRawValue(const wchar_t* name, DWORD* type, std::vector<BYTE>& data) const
    {
        return QueryValueBytes(
            [&](DWORD* valueType, BYTE* buffer, DWORD* bytes) {
                return RegQueryValueExW(m_hKey, name, NULL, valueType, buffer, bytes);
            },
            type, data);
    }

    // A REG_SZ or REG_EXPAND_SZ value; a missing terminator or an odd size is tolerated.
    LONG QueryStringValue(const wchar_t* name, std::wstring& value) const
    {
        DWORD type = 0;
        std::vector<BYTE> data;
        LONG rc = QueryRawValue(name, &type, data);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (type != REG_SZ && type != REG_EXPAND_SZ)
            return ERROR_INVALID_DATA;
        std::wstring text(reinterpret_cast<const wchar_t*>(data.data()), data.size() / sizeof(wchar_t));
        std::wstring::size_type end = text.find(L'\0');
        if (end != std::wstring::npos)
            text.resize(end);
        value.swap(text);
        return ERROR_SUCCESS;
    }

    LONG SetDWORDValue(const wchar_t* name, DWORD value)
    {
        return RegSetValueExW(m_hKey, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof value);
    }

    LONG SetStringValue(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ)
    {
        return RegSetValueExW(m_hKey, name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    LONG SetBinaryValue(const wchar_t* name, const void* data, DWORD bytes)
    {
        return RegSetValueExW(m_hKey, name, 0, REG_BINARY, static_cast<const BYTE*>(data), bytes);
    }

    LONG DeleteValue(const wchar_t* name) { return RegDeleteValueW(m_hKey, name); }

    LONG RecurseDeleteKey(const wchar_t* name) { return RegDeleteTreeW(m_hKey, name); }

private:
    HKEY m_hKey;
};

// Owns one COM reference and releases it when it goes.
template <class T>
class CComPtr
{
public:
    CComPtr() : p(NULL) {}
    ~CComPtr() { Release(); }
    CComPtr(const CComPtr&) = delete;
    CComPtr& operator=(const CComPtr&) = delete;

    T* operator->() const { return p; }
    operator T*() const { return p; }
    // For an out-parameter; only an empty owner may be filled.
    T** operator&() { return &p; }

    void Release()
    {
        T* held = p;
        p = NULL;
        if (held != NULL)
            held->Release();
    }

    template <class Q>
    HRESULT QueryInterface(const IID& iid, Q** out) const
    {
        return p->QueryInterface(iid, reinterpret_cast<void**>(out));
    }

    T* p;
};

// A COM object that owns itself: reference counting, and QueryInterface giving
// IUnknown and, when extra is set, that one interface. Made with new, gone at
// its last Release.
template <class Interface>
class CComSelfOwned : public Interface
{
public:
    explicit CComSelfOwned(const IID* extra) : m_extra(extra), m_references(1) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        if (out == NULL)
            return E_POINTER;
        if (!IsEqualIID(iid, IID_IUnknown) && (m_extra == NULL || !IsEqualIID(iid, *m_extra)))
        {
            *out = NULL;
            return E_NOINTERFACE;
        }
        AddRef();
        *out = static_cast<Interface*>(this);
        return S_OK;
    }

    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_references)); }

    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG left = InterlockedDecrement(&m_references);
        if (left == 0)
            delete this;
        return static_cast<ULONG>(left);
    }

protected:
    virtual ~CComSelfOwned() {}

private:
    const IID* m_extra;
    volatile LONG m_references;
};

// Owns one BSTR and frees it when it goes.
class CComBSTR
{
public:
    CComBSTR() : m_str(NULL) {}
    explicit CComBSTR(BSTR owned) : m_str(owned) {}
    ~CComBSTR() { SysFreeString(m_str); }
    CComBSTR(const CComBSTR&) = delete;
    CComBSTR& operator=(const CComBSTR&) = delete;

    operator BSTR() const { return m_str; }

    BSTR m_str;
};

} // namespace ATL
