/*
 * Turns folder settings that may hold $(...) macros into real paths. A request goes from the
 * VARNEL exports to one shared manager, whose GetFolder reads the setting from the master
 * configuration; ResolveFolderPath then replaces the macros, refuses leftovers and creates the
 * folder when it is missing. ExpandMacros is the looser route for free text and leaves in place
 * what it can't replace. A manager caches only the application-data folder, under m_lock; the
 * temporary folder and the Thunderbird profiles are looked up on each call.
 */
#include "Varnel/AppFolderMgr.h"

#include "VARNEL/AppIdentity.h"
#include "VARNEL/Folders.h"
#include "Varnel/MasterConfig.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/LibraryStatic.h"

#include <boost/algorithm/string/find.hpp>
#include <boost/algorithm/string/replace.hpp>
#include <boost/make_shared.hpp>

#include <shlobj.h>

#include <algorithm>
#include <cwchar>
#include <vector>

const wchar_t kInstallFolderMacro[] = L"$(InstallFolder)";
const wchar_t kProductFolderMacro[] = L"$(QuenbrookProFolder)";
const wchar_t kApplicationDataMacro[] = L"$(ApplicationData)";
const wchar_t kTempFolderMacro[] = L"$(TempFolder)";
const wchar_t kThunderbirdProfilesMacro[] = L"$(ThunderbirdProfiles)";

namespace {

const HRESULT kBadData = static_cast<HRESULT>(0x80040612L);
// Longer than any path Windows accepts: a larger answer is not a path.
const DWORD kLongestPath = 32768;
const int kMostThunderbirdProfiles = 1000;

// HoldsFolderMacro searches for these, so a new macro must be listed here too, or
// ResolveFolderPath would let it through unreplaced.
const wchar_t* const kAllMacros[] = {kInstallFolderMacro, kProductFolderMacro, kApplicationDataMacro,
                                     kTempFolderMacro, kThunderbirdProfilesMacro};

std::wstring& EndWithBackslash(std::wstring& path)
{
    if (path.empty() || path.back() != L'\\')
        path += L'\\';
    return path;
}

// The roaming application-data folder (made when missing); empty on failure.
std::wstring QueryRoamingAppData()
{
    wchar_t buffer[MAX_PATH + 1] = {0};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer)))
        return std::wstring();
    buffer[MAX_PATH] = L'\0';
    return buffer;
}

// Case matters here, unlike in HoldsFolderMacro: $(tempfolder) isn't taken for $(TempFolder), so
// ResolveFolderPath leaves it in place and then refuses the path.
bool Contains(const std::wstring& text, const wchar_t* macro)
{
    return text.find(macro) != std::wstring::npos;
}

// Exact match, first occurrence only.
void ReplaceFirst(std::wstring& text, const wchar_t* macro, const std::wstring& value)
{
    std::wstring::size_type at = text.find(macro);
    if (at != std::wstring::npos)
        text.replace(at, std::wcslen(macro), value);
}

// Matched in any case, first occurrence only.
void ReplaceFirstAnyCase(std::wstring& text, const wchar_t* macro, const std::wstring& value)
{
    boost::algorithm::ireplace_first(text, std::wstring(macro), value);
}

// "." and ".." resolved and forward slashes turned; the path as it was when that fails.
std::wstring NormalisePath(const std::wstring& path, std::vector<wchar_t>& buffer)
{
    DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    // A buffer that is too small gives the size needed instead of a text length, so such an answer
    // mustn't be used to cut the text.
    if (length == 0 || length >= buffer.size())
        return path;
    return std::wstring(buffer.data(), length);
}

// Whether a folder macro is still in the text, in any case.
bool HoldsFolderMacro(const std::wstring& text)
{
    for (const wchar_t* macro : kAllMacros)
    {
        if (!boost::algorithm::ifind_first(text, std::wstring(macro)).empty())
            return true;
    }
    return false;
}

} // namespace

std::wstring ReadTempPath(TempPathQuery query)
{
    std::wstring buffer(MAX_PATH, L'\0');
    // A longer path reports the room it needs and the next call reads it whole; a
    // third call covers the value growing in between.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        DWORD length = query(static_cast<DWORD>(buffer.size()), &buffer[0]);
        if (length == 0 || length > kLongestPath)
            return std::wstring();
        // Take a 300-character path ending in a backslash: the first call, with room for 260,
        // returns 301 because the NUL is counted, and the buffer grows to that. The second call
        // returns 300, which is below the size, so the text is cut to 300 and then loses its
        // backslash.
        if (length < buffer.size())
        {
            buffer.resize(length);
            if (!buffer.empty() && buffer.back() == L'\\')
                buffer.pop_back();
            return buffer;
        }
        buffer.assign(length, L'\0');
    }
    return std::wstring();
}

// Builds the folder from the roaming folder, Ostrova and the edition's internal name, for example
// ...\AppData\Roaming\Ostrova\QuenbrookPro, without creating the product folder itself. A failure
// isn't remembered, so the next call looks again.
long CAppFolderMgr::GetAppDataFolder(std::wstring* out)
{
    if (out == nullptr)
        return E_POINTER;
    {
        CQBCritSecLock hold(m_lock);
        if (!m_appData.empty())
        {
            *out = m_appData;
            return S_OK;
        }
    }
    // Found outside the lock: two first callers may both look, and find the same.
    std::wstring folder = QueryRoamingAppData();
    if (!folder.empty())
    {
        std::wstring product;
        VARNEL::GetAppInternalName(&product);
        EndWithBackslash(folder) += L"Ostrova\\" + product;
    }
    CQBCritSecLock hold(m_lock);
    // The result is taken from m_appData, not from folder, so a caller whose own lookup failed
    // still succeeds when another thread has stored the folder meanwhile.
    if (!folder.empty())
        m_appData = folder;
    *out = m_appData;
    return m_appData.empty() ? E_FAIL : S_OK;
}

std::wstring CAppFolderMgr::GetSystemTempFolder()
{
    return ReadTempPath(&GetTempPathW);
}

// Joins the profile folders with semicolons, in section order; empty when there is no roaming
// folder or Profile0 has no Path.
std::wstring CAppFolderMgr::GetThunderbirdProfiles()
{
    std::wstring base = QueryRoamingAppData();
    if (base.empty())
        return std::wstring();
    EndWithBackslash(base) += L"Thunderbird\\";
    const std::wstring listFile = base + L"profiles.ini";

    std::vector<wchar_t> buffer(kLongestPath);
    std::wstring profiles;
    // Profile0, Profile1, ... up to the first section without a Path.
    for (int i = 0; i < kMostThunderbirdProfiles; ++i)
    {
        const std::wstring section = L"Profile" + std::to_wstring(i);
        DWORD length = GetPrivateProfileStringW(section.c_str(), L"Path", L"", buffer.data(),
                                                static_cast<DWORD>(buffer.size()), listFile.c_str());
        if (length == 0)
            break;
        std::wstring path(buffer.data(), length);
        // A relative Path counts from the folder of profiles.ini: Profiles/abc becomes
        // ...\Thunderbird\Profiles/abc, and NormalisePath then turns the slash.
        if (GetPrivateProfileIntW(section.c_str(), L"IsRelative", 0, listFile.c_str()) == 1)
            path = base + path;
        if (!profiles.empty())
            profiles += L';';
        // The buffer can be overwritten here because path already holds its own copy of the text.
        profiles += NormalisePath(path, buffer);
    }
    return profiles;
}

// Replaces the first occurrence of each of three macros, in any case. The product-folder and
// Thunderbird macros aren't handled, so they come back unchanged.
std::wstring CAppFolderMgr::ExpandMacros(const std::wstring& text)
{
    std::wstring expanded = text;
    std::wstring value;
    if (SUCCEEDED(VARNEL::GetAppPath(&value)))
        ReplaceFirstAnyCase(expanded, kInstallFolderMacro, value);
    if (SUCCEEDED(GetAppDataFolder(&value)))
        ReplaceFirstAnyCase(expanded, kApplicationDataMacro, value);
    value = GetSystemTempFolder();
    if (!value.empty())
        ReplaceFirstAnyCase(expanded, kTempFolderMacro, value);
    return expanded;
}

// Handles one family per call: the first branch whose macro is found wins, and macros of other
// families stay. A failed source also leaves its macro, with no error from here, so the caller
// must check with HoldsFolderMacro before using the path.
bool CAppFolderMgr::ReplaceMacroFamily(std::wstring& path)
{
    std::wstring value;
    if (Contains(path, kProductFolderMacro) || Contains(path, kInstallFolderMacro))
    {
        if (SUCCEEDED(VARNEL::GetAppPath(&value)))
        {
            ReplaceFirst(path, kProductFolderMacro, value);
            ReplaceFirst(path, kInstallFolderMacro, value);
        }
    }
    else if (Contains(path, kApplicationDataMacro))
    {
        if (SUCCEEDED(GetAppDataFolder(&value)))
            ReplaceFirst(path, kApplicationDataMacro, value);
    }
    else if (Contains(path, kTempFolderMacro))
    {
        value = GetSystemTempFolder();
        if (!value.empty())
            ReplaceFirst(path, kTempFolderMacro, value);
    }
    else if (Contains(path, kThunderbirdProfilesMacro))
    {
        value = GetThunderbirdProfiles();
        if (!value.empty())
            ReplaceFirst(path, kThunderbirdProfilesMacro, value);
        return false;
    }
    return true;
}

// Writes *out only as its last step, so a refused macro or a folder that can't be made leaves the
// caller's string as it was.
long CAppFolderMgr::ResolveFolderPath(const std::wstring& path, std::wstring* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        // A folder written with forward slashes (as in a hand-edited master.xml)
        // means the same folder: every step below splits at backslashes only.
        std::wstring resolved = path;
        std::replace(resolved.begin(), resolved.end(), L'/', L'\\');
        const bool oneFolder = ReplaceMacroFamily(resolved);
        // A macro left over (its source failed, or a second family) would otherwise
        // become a folder of that name below the working directory.
        if (HoldsFolderMacro(resolved))
            ThrowIfFailed(kBadData, L"Replacing folder macro", __LINE__);
        // A Thunderbird list such as A;B skips this step, since it can't be tested or created as
        // one path.
        if (oneFolder && !PathExists(resolved))
            ThrowIfFailed(CreateFolderPath(resolved), L"Creating core folder", __LINE__);
        out->swap(resolved);
    });
}

long CAppFolderMgr::GetFolder(const std::wstring& name, std::wstring* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> master;
        ThrowIfFailed(VARNEL::GetGlobalMasterConfiguration(&master), L"Loading master configuration", __LINE__);
        const std::wstring configured = master->GetString(kFoldersSection, name, std::wstring());
        HRESULT hr = ResolveFolderPath(configured, out);
        ThrowIfFailed(hr, L"Resolved folder path", __LINE__);
        return hr;
    });
}

// This and the six getters below differ only in the key they pass, and share GetFolder's side
// effect of creating a missing folder.
long CAppFolderMgr::GetConfigLocation(std::wstring* out)
{
    return GetFolder(L"ConfigFile", out);
}

long CAppFolderMgr::GetLogFileLocation(std::wstring* out)
{
    return GetFolder(L"LogFile", out);
}

long CAppFolderMgr::GetCacheFolder(std::wstring* out)
{
    return GetFolder(L"CacheFolder", out);
}

long CAppFolderMgr::GetFavouritesFolder(std::wstring* out)
{
    return GetFolder(L"FavouriteFolder", out);
}

long CAppFolderMgr::GetIndexFolder(std::wstring* out)
{
    return GetFolder(L"IndexFolder", out);
}

long CAppFolderMgr::GetCrashReportFolder(std::wstring* out)
{
    return GetFolder(L"CrashReports", out);
}

// This is the configured folder, which need not be the system's own; GetSystemTempFolder gives
// that one.
long CAppFolderMgr::GetBaseTempFolder(std::wstring* out)
{
    return GetFolder(L"TempFolder", out);
}

// The location exports below all use this one manager and so share its cached application-data
// folder.
CAppFolderMgr& LibraryFolderMgr()
{
    static CLibraryStatic<CAppFolderMgr> manager;
    return manager.Get();
}

namespace VARNEL {

// Each call makes a separate manager, whose cache starts empty and isn't shared with
// LibraryFolderMgr.
long CreateAppFolderMgr(boost::shared_ptr<IAppFolderMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        *out = boost::make_shared<CAppFolderMgr>();
    });
}

long GetConfigLocation(std::wstring* out)
{
    return LibraryFolderMgr().GetConfigLocation(out);
}

long GetLogFileLocation(std::wstring* out)
{
    return LibraryFolderMgr().GetLogFileLocation(out);
}

long GetCacheFolder(std::wstring* out)
{
    return LibraryFolderMgr().GetCacheFolder(out);
}

long GetFavouritesFolder(std::wstring* out)
{
    return LibraryFolderMgr().GetFavouritesFolder(out);
}

long GetIndexFolder(std::wstring* out)
{
    return LibraryFolderMgr().GetIndexFolder(out);
}

long GetBaseTempFolder(std::wstring* out)
{
    return LibraryFolderMgr().GetBaseTempFolder(out);
}

long GetCrashReportFolder(std::wstring* out)
{
    return LibraryFolderMgr().GetCrashReportFolder(out);
}

} // namespace VARNEL
