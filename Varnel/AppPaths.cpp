/*
 * Works out where the library is installed and which edition it belongs to, and derives names and
 * subfolders from that. GetAppExeName looks in the folder from GetAppPath for the editions'
 * executables, IsTamzerScout compares the result, and ActiveEdition picks the names accordingly.
 * Folder and executable name sit in a process-wide cache, where an empty string means not yet
 * found. The default name in the registry and the portable test, which asks COM for the two menu
 * classes, stand apart from that chain and aren't cached.
 */
#include "Varnel/AppPaths.h"

#include "common/LibraryModule.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/LibraryStatic.h"
#include "common/QBCritSec.h"

#include <objbase.h>

#include <cstring>
#include <memory>
#include <vector>

// {6C1A3E52-0B7D-4F19-A2C4-5E8D913B07A6}
const CLSID kFullEditionMenuClass = {0x6c1a3e52, 0x0b7d, 0x4f19, {0xa2, 0xc4, 0x5e, 0x8d, 0x91, 0x3b, 0x07, 0xa6}};
// {93D4B7A1-58E2-4C06-8F3B-1A6E2C947D5B}
const CLSID kFreeEditionMenuClass = {0x93d4b7a1, 0x58e2, 0x4c06, {0x8f, 0x3b, 0x1a, 0x6e, 0x2c, 0x94, 0x7d, 0x5b}};

const wchar_t kDefaultAppNameKey[] = L"Software\\Ostrova\\QuenbrookPro";
const wchar_t kDefaultAppNameValue[] = L"DefaultAppName";

namespace {

const HRESULT kNoEditionExecutable = static_cast<HRESULT>(0x80040612L);
const wchar_t kFallbackAppName[] = L"Quenbrook";

struct Edition
{
    const wchar_t* executable;
    const wchar_t* displayName;
    const wchar_t* internalName;
};

const Edition kFullEdition = {L"QuenbrookPro.exe", L"Quenbrook Pro", L"QuenbrookPro"};
const Edition kFreeEdition = {L"TamzerScout.exe", L"Tamzer Scout", L"TamzerScout"};
// The first of these standing in the installation folder decides the edition.
const Edition* const kEditionsInOrder[] = {&kFullEdition, &kFreeEdition};

// Computed once per process; the lock guards only the reads and stores.
struct CIdentityCache
{
    CQBCritSec lock;
    std::wstring appPath;
    std::wstring exeName;
};

CIdentityCache& Cache()
{
    static CLibraryStatic<CIdentityCache> cache;
    return cache.Get();
}

// cached must be a member of Cache(), because that object's lock is the one taken here. The text
// is copied while the lock is held.
bool ReadCached(const std::wstring& cached, std::wstring* out)
{
    CQBCritSecLock lock(Cache().lock);
    if (cached.empty())
        return false;
    *out = cached;
    return true;
}

// The lock isn't held between ReadCached and this call, so two first callers may both search and
// both store.
void StoreCached(std::wstring& cached, const std::wstring& value)
{
    CQBCritSecLock lock(Cache().lock);
    cached = value;
}

// Falls back to the full edition whenever the free one isn't established, also when no executable
// is found.
const Edition& ActiveEdition()
{
    return VARNEL::IsTamzerScout() ? kFreeEdition : kFullEdition;
}

long AssignEditionName(std::wstring* out, const wchar_t* Edition::*name)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        *out = ActiveEdition().*name;
    });
}

long GetInstallSubFolder(const wchar_t* relative, const wchar_t* context, std::wstring* out)
{
    return Guarded(VARNEL_SITE(), [&] { ThrowIfFailed(GetAppRelativePath(relative, out), context, __LINE__); });
}

std::wstring ReadDefaultAppName()
{
    ATL::CRegKey key;
    std::wstring name;
    if (key.Open(HKEY_CURRENT_USER, kDefaultAppNameKey, KEY_READ) == ERROR_SUCCESS)
        RegReadString(key, kDefaultAppNameValue, name);
    return name;
}

// Six bytes holding a, b and a NUL pass; four bytes holding just a and b don't, nor does an odd
// count such as 5. No bytes at all pass as an empty text, and that size test keeps the two index
// reads inside the data.
bool IsStoredText(DWORD type, const std::vector<BYTE>& data)
{
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        return false;
    if (data.size() % sizeof(wchar_t) != 0)
        return false;
    return data.size() < sizeof(wchar_t) || (data[data.size() - 1] == 0 && data[data.size() - 2] == 0);
}

struct ReleaseUnknown
{
    void operator()(IUnknown* object) const { object->Release(); }
};

// HKCR\CLSID\{class}\InprocServer32, which is what an installed shell extension registers.
bool IsClassRegistered(const CLSID& clsid)
{
    wchar_t text[40] = {0};
    // The braced form takes 38 characters and a NUL, so 40 is enough.
    if (StringFromGUID2(clsid, text, 40) == 0)
        return false;
    std::wstring path = std::wstring(L"CLSID\\") + text + L"\\InprocServer32";
    ATL::CRegKey key;
    return key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// Only "class not registered" means not installed; a class that exists but fails
// to start is still installed. Without COM on this thread the registry answers.
bool IsClassInstalled(const CLSID& clsid)
{
    const DWORD kAnyServer = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;
    IUnknown* created = nullptr;
    // This really creates the object and may load or start its server, so the test costs more than
    // a registry lookup.
    HRESULT hr = CoCreateInstance(clsid, nullptr, kAnyServer, IID_IUnknown, reinterpret_cast<void**>(&created));
    std::unique_ptr<IUnknown, ReleaseUnknown> object(created);  // released at once
    if (SUCCEEDED(hr))
        return true;
    if (hr == CO_E_NOTINITIALIZED)
        return IsClassRegistered(clsid);
    return hr != REGDB_E_CLASSNOTREG;
}

} // namespace

HRESULT RegReadString(const ATL::CRegKey& key, const wchar_t* name, std::wstring& out)
{
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    if (key.QueryRawValue(name, &type, data) != ERROR_SUCCESS || !IsStoredText(type, data))
    {
        out.clear();
        return E_FAIL;
    }
    // Eight bytes holding a, NUL, b, NUL give four characters here and are cut to a single a
    // below.
    std::wstring text(data.size() / sizeof(wchar_t), L'\0');
    if (!text.empty())
        std::memcpy(&text[0], data.data(), data.size());
    // A text ends at its first NUL, also when the writer added more.
    std::wstring::size_type end = text.find(L'\0');
    if (end != std::wstring::npos)
        text.resize(end);
    out.swap(text);
    return S_OK;
}

HRESULT GetAppRelativePath(const std::wstring& relative, std::wstring* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        std::wstring folder;
        HRESULT hr = VARNEL::GetAppPath(&folder);
        ThrowIfFailed(hr, L"Getting path", __LINE__);
        *out = CombinePath(folder, relative);
        return hr;
    });
}

namespace VARNEL {

long GetAppPath(std::wstring* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        if (ReadCached(Cache().appPath, out))
            return;
        std::wstring folder = GetModuleFolder(GetLibraryModule());
        if (folder.empty())
            ThrowIfFailed(E_FAIL, L"Getting installation folder", __LINE__);
        // Stored before the swap, which leaves folder holding the caller's old string. An empty
        // folder must not get this far, as the cache would read it as not yet found.
        StoreCached(Cache().appPath, folder);
        out->swap(folder);
    });
}

// With both executables present, QuenbrookPro.exe wins by table order. A failure isn't cached, so
// an executable that appears later is found by the next call.
long GetAppExeName(std::wstring* out)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        ThrowIfNull(out, __LINE__);
        if (ReadCached(Cache().exeName, out))
            return S_OK;
        std::wstring folder;
        if (FAILED(GetAppPath(&folder)))
            return kNoEditionExecutable;
        for (const Edition* edition : kEditionsInOrder)
        {
            if (PathExists(CombinePath(folder, edition->executable)))
            {
                StoreCached(Cache().exeName, edition->executable);
                *out = edition->executable;
                return S_OK;
            }
        }
        return kNoEditionExecutable;
    });
}

// An exact comparison is enough because the name comes from the edition table, not from the
// spelling on disk. Any failure answers FALSE.
int IsTamzerScout()
{
    std::wstring name;
    return GetAppExeName(&name) == S_OK && name == kFreeEdition.executable ? TRUE : FALSE;
}

long GetAppDisplayName(std::wstring* out)
{
    return AssignEditionName(out, &Edition::displayName);
}

long GetAppInternalName(std::wstring* out)
{
    return AssignEditionName(out, &Edition::internalName);
}

long SetDefaultAppName(const std::wstring& name)
{
    return Guarded(VARNEL_SITE(), [&] {
        ATL::CRegKey key;
        // The conversion matters: a raw Win32 code such as 5 is positive and would pass as
        // success, while 0x80070005 counts as a failure.
        ThrowIfFailed(HRESULT_FROM_WIN32(key.Open(HKEY_CURRENT_USER, kDefaultAppNameKey, KEY_WRITE)),
                      L"Opening application key", __LINE__);
        ThrowIfFailed(HRESULT_FROM_WIN32(key.SetStringValue(kDefaultAppNameValue, name)),
                      L"Writing default application name", __LINE__);
    });
}

// With no name stored, or an unreadable one, the call still succeeds and gives the fallback. *out
// is set after the guarded part, so a failed read gives the fallback too.
long GetDefaultAppName(std::wstring* out)
{
    std::wstring name;
    HRESULT hr = Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        name = ReadDefaultAppName();
    });
    if (out != nullptr)
        *out = name.empty() ? kFallbackAppName : name;
    return hr;
}

long GetPresetsLocation(std::wstring* out)
{
    return GetInstallSubFolder(L"config\\", L"Getting presets location", out);
}

long GetLangFileLocation(std::wstring* out)
{
    return GetInstallSubFolder(L"config\\", L"Getting lang file path", out);
}

long GetOCRTrainingDataLocation(std::wstring* out)
{
    return GetInstallSubFolder(L"ocr\\training_data\\", L"Getting tess training data path", out);
}

// Portable means that neither edition's menu class is installed; the second is tried only when the
// first isn't found.
int IsPortableInstall()
{
    return IsClassInstalled(kFullEditionMenuClass) || IsClassInstalled(kFreeEditionMenuClass) ? FALSE : TRUE;
}

} // namespace VARNEL
