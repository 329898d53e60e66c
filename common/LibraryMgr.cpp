/*
 * Loads DLLs by full path from one installation folder, keeps their handles in a map guarded by a
 * lock, and creates objects through an export of theirs. CreateExtension asks GetLibrary for the
 * module, which builds and checks a path only when the name has no entry yet. Created objects run
 * code inside their DLL, so they must be released before FreeLibraries or the destructor unloads
 * it.
 */
#include "common/LibraryMgr.h"

#include "common/ReportSink.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "platform/Addleaf/Addleaf.h"

#include <algorithm>
#include <cwctype>
#include <locale>

namespace {

const wchar_t kInstallLocationContext[] = L"Get install location for library";
const wchar_t kLoadFailedText[] = L"Loading library from install location";

// "C:\..." or "\\server\...": a folder that no search path or working folder completes.
bool IsAbsoluteFolder(const std::wstring& folder)
{
    // The backslash is required because "C:x" is completed from the current folder of drive C.
    // Likewise "\x" fails both tests, as it depends on the current drive.
    if (folder.size() >= 3 && std::iswalpha(folder[0]) && folder[1] == L':' && folder[2] == L'\\')
        return true;
    return folder.size() >= 3 && folder[0] == L'\\' && folder[1] == L'\\';
}

// A file name alone: no folder part, no drive, not "." or "..".
bool IsBareFileName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L"..")
        return false;
    return name.find_first_of(L"\\/:") == std::wstring::npos;
}

// Searches only the library's own folder and the system folders for what it
// imports; where those flags are unknown (no AddDllDirectory), the altered
// search path does the same for the library's folder.
DWORD SafeLoadFlags()
{
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    bool limitedSearch = kernel != NULL && GetProcAddress(kernel, "AddDllDirectory") != NULL;
    return limitedSearch ? LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS
                         : LOAD_WITH_ALTERED_SEARCH_PATH;
}

// Writes a log entry and raises nothing, so GetLibrary can go on and store the null module. The
// error code is passed in because the calls made here may change the thread's last error.
void LogFailedLoad(DWORD lastError)
{
    boost::shared_ptr<IQBLog> log = GetActiveLog();
    if (log)
        log->WriteError(CCP_Exception(E_FAIL, kLoadFailedText, lastError, true, -1), kLoadFailedText);
}

// Gives "Tools.DLL" and "tools.dll" one map key, as the map itself compares exactly.
std::wstring LowerCase(std::wstring text)
{
    const std::locale locale;
    for (wchar_t& c : text)
        c = std::tolower(c, locale);
    return text;
}

} // namespace

CLibraryMgr::CLibraryMgr(FolderSource installFolder) : m_installFolder(std::move(installFolder)) {}

CLibraryMgr::~CLibraryMgr()
{
    // Really frees, so at process end FreeLibraries(true) has to run first; it empties the map and
    // leaves nothing to free here.
    FreeLibraries(false);
}

std::wstring CLibraryMgr::LibraryPath(const std::wstring& name)
{
    std::wstring folder;
    // Calling an empty std::function would throw bad_function_call; a missing source is turned
    // into an ordinary failure instead.
    HRESULT hr = m_installFolder ? m_installFolder(&folder) : E_FAIL;
    ThrowIfFailed(hr, kInstallLocationContext, __LINE__);
    if (!IsAbsoluteFolder(folder))
        ThrowIfFailed(E_FAIL, kInstallLocationContext, __LINE__);
    if (!IsBareFileName(name))
        ThrowIfFailed(E_INVALIDARG, kInstallLocationContext, __LINE__);
    return CombinePath(folder, name);
}

HMODULE CLibraryMgr::GetLibrary(const std::wstring& name)
{
    // Held over the load too, so that no two threads load one library.
    CQBCritSecLock lock(m_lock);
    std::map<std::wstring, Entry>::const_iterator found = m_entries.find(name);
    if (found != m_entries.end())
        return found->second.module;

    const std::wstring path = LibraryPath(name);
    // LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR and the altered search path both need a full path, which
    // LibraryPath ensures.
    HMODULE module = LoadLibraryExW(path.c_str(), NULL, SafeLoadFlags());
    if (module == NULL)
        LogFailedLoad(GetLastError());
    // A null module is stored too, so a failed load is logged once for a name and later calls
    // return from the lookup above.
    m_entries.insert(std::make_pair(name, Entry{name, module}));
    return module;
}

HRESULT CLibraryMgr::CreateExtension(const std::wstring& library, const std::wstring& progId, IUnknown** out)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        ThrowIfNull(out, __LINE__);
        HMODULE module = GetLibrary(LowerCase(library));
        if (module == NULL)
            ThrowIfFailed(E_FAIL, L"Getting library", __LINE__);
        NRCreateInstanceFunction create = reinterpret_cast<NRCreateInstanceFunction>(
            reinterpret_cast<void*>(GetProcAddress(module, ADDLEAF_CREATE_INSTANCE_EXPORT)));
        if (create == nullptr)
            ThrowIfFailed(E_FAIL, L"Getting proc address for create instance", __LINE__);
        // GetLibrary has released the lock by now, so FreeLibraries must not run on another thread
        // during this call.
        HRESULT hr = create(progId.c_str(), out);
        ThrowIfFailed(hr, L"Creating extension directly from library", __LINE__);
        return hr;
    });
}

void CLibraryMgr::FreeLibraries(bool processTerminating)
{
    CQBCritSecLock lock(m_lock);
    for (const std::pair<const std::wstring, Entry>& entry : m_entries)
    {
        if (entry.second.module != NULL && !processTerminating)
            FreeLibrary(entry.second.module);
    }
    // Failed entries go as well, so a later GetLibrary tries those names again.
    m_entries.clear();
}
