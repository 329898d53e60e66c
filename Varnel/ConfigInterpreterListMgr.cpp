#include "Varnel/ConfigInterpreterListMgr.h"

#include "Rillet.h"
#include "VARNEL/AppIdentity.h"
#include "VARNEL/Filters.h"
#include "VARNEL/Interpreters.h"
#include "Varnel/ConfigInterpreterList.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/LibraryStatic.h"
#include "common/QBCritSec.h"
#include "common/QBStream.h"
#include "common/RegistryStream.h"
#include "common/ScopedHandle.h"

#include <boost/make_shared.hpp>

#include <versionhelpers.h>

#include <memory>

namespace {

const long kBadData = 0x80040612L;
const wchar_t kOptionsSection[] = L"Options";
const wchar_t kInterpretersKey[] = L"Interpreters";
const wchar_t kFiltersSection[] = L"Filters";
const wchar_t kRegFileTypesKey[] = L"RegFileTypes";
const wchar_t kPluginFolder[] = L"plugin_cfg";
const wchar_t kIncludeTextFiltersKey[] = L"IncludeTextFilters";
// InactiveFilterTypes puts this before a type and AddRegFileTypes takes it off, so both must use
// the same mark.
const wchar_t kInactiveMark = L'?';

typedef CConfigInterpreterListMgr::Config Config;
typedef CConfigInterpreterListMgr::List List;

bool IsDirectory(const WIN32_FIND_DATAW& found)
{
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One plug-in file, read whole through the stream library; a file the reader
// refuses fails the list.
void AddPluginFile(CConfigInterpreterList& list, const std::wstring& path)
{
    // The whole file is one configuration with no size in front, unlike an entry in a saved list,
    // so the size has to come from Stat.
    RILLET::FileStreamPtr file;
    ThrowIfFailed(RILLET::OpenFileStream(path, 0, 0, 0, 1, 0, &file), L"Trying to open config file", __LINE__);
    ThrowIfNull(file.get(), __LINE__);
    STATSTG status = {};
    // STATFLAG_NONAME leaves the name out of the result, so there is no string to free.
    ThrowIfFailed(file->Stat(&status, STATFLAG_NONAME), L"Getting stream size", __LINE__);
    INTERNAL_IFC::IQBStream* bytes = dynamic_cast<INTERNAL_IFC::IQBStream*>(file.get());
    if (bytes == nullptr)
        ThrowIfFailed(E_NOINTERFACE, L"Reading config file as a byte stream", __LINE__);
    // The full size is judged, so a file of 4 GiB and a few bytes is not taken for a small one.
    ThrowIfFailed(list.LoadConfigFromStream(bytes, status.cbSize.QuadPart), L"Adding new config", __LINE__);
}

// Filters/RegFileTypes: types with a Windows Search filter; "?" marks an inactive one.
void AddRegFileTypes(INTERNAL_IFC::IConfigDataMgr& config, CConfigInterpreterList& list)
{
    std::vector<std::wstring> items;
    Split(config.GetString(kFiltersSection, kRegFileTypesKey, L""), L",", &items);
    std::vector<CConfigInterpreterList::FilterType> types;
    types.reserve(items.size());
    for (const std::wstring& item : items)
    {
        const bool inactive = item[0] == kInactiveMark;
        types.push_back({inactive ? item.substr(1) : item, !inactive});
    }
    ThrowIfFailed(list.AddIFilterTypes(types), L"Adding the filter entries of RegFileTypes", __LINE__);
}


using INTERNAL_IFC::IConfigInterpreterList;

// The last computed RegFileTypes value of the process, one per IncludeTextFilters
// setting, since the setting changes which filters are searched.
struct CFileTypeCache
{
    // Held over a computation and its write, so that computations never interleave
    // and an older value never replaces a newer one.
    CQBCritSec computing;
    // Held only to read or replace a value: a caller with a value cached does not
    // wait for another's registry walk.
    CQBCritSec lock;
    // Position 0 is for the setting off, 1 for on. A null pointer means not computed yet, while an
    // empty string is a computed result without types.
    std::unique_ptr<std::wstring> values[2];

    bool Read(bool includeTextFilters, std::wstring* value)
    {
        CQBCritSecLock hold(lock);
        const std::unique_ptr<std::wstring>& cached = values[includeTextFilters ? 1 : 0];
        if (cached)
            *value = *cached;
        return static_cast<bool>(cached);
    }

    void Replace(bool includeTextFilters, const std::wstring& value)
    {
        std::unique_ptr<std::wstring> computed = std::make_unique<std::wstring>(value);
        CQBCritSecLock hold(lock);
        values[includeTextFilters ? 1 : 0].swap(computed);
    }
};

// Library-wide: nothing of it is torn down at process exit.
CFileTypeCache& FileTypeCache()
{
    static CLibraryStatic<CFileTypeCache> cache;
    return cache.Get();
}

// Types with a filter that is installed and no plug-in: every one inactive.
std::wstring InactiveFilterTypes(const std::vector<std::wstring>& filtered, IConfigInterpreterList& plugins)
{
    // If the filters cover pdf, htm and "a,b" and a plug-in handles htm, the result is "?pdf".
    std::vector<std::wstring> items;
    for (const std::wstring& type : filtered)
    {
        // A comma would split one registry name into two types when the value is read.
        if (type.empty() || type.find(L',') != std::wstring::npos)
            continue;
        if (!plugins.IsFileTypeHandled(type))
            items.push_back(kInactiveMark + type);
    }
    return JoinWithComma(items);
}

} // namespace

// The basic level leaves out short file names and the large fetch uses a bigger buffer; Windows
// versions before 7 support neither, hence the fallback. The caller owns the handle and has to
// close it.
HANDLE FindFirstMatchingFile(const std::wstring& pattern, WIN32_FIND_DATAW* data)
{
    const bool basic = IsWindows7OrGreater();
    return FindFirstFileExW(pattern.c_str(), basic ? FindExInfoBasic : FindExInfoStandard, data,
                            FindExSearchNameMatch, nullptr, basic ? FIND_FIRST_EX_LARGE_FETCH : 0);
}

// Items are joined as they are, so one that contains a comma would read back as two. No items give
// an empty string.
std::wstring JoinWithComma(const std::vector<std::wstring>& items)
{
    std::wstring joined;
    for (size_t i = 0; i < items.size(); ++i)
    {
        if (i > 0)
            joined += L',';
        joined += items[i];
    }
    return joined;
}

long CConfigInterpreterListMgr::ListPluginConfigFiles(std::vector<std::wstring>* out)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        ThrowIfNull(out, __LINE__);
        std::wstring folder;
        HRESULT hr = VARNEL::GetAppPath(&folder);
        ThrowIfFailed(hr, L"Retrieving app path", __LINE__);
        // With an empty folder the pattern would begin with a backslash and search the root of the
        // current drive.
        if (folder.empty())
            ThrowIfFailed(kBadData, L"Retrieving app path", __LINE__);
        const std::wstring prefix = folder + L"\\" + kPluginFolder + L"\\";
        std::vector<std::wstring> files;
        WIN32_FIND_DATAW found = {};
        CFindHandle search(FindFirstMatchingFile(prefix + L"*.xml", &found));
        // A search that finds nothing, or a folder that does not exist, gives an empty list and no
        // error.
        if (search.IsOpen())
        {
            do
            {
                // The pattern also matches a folder whose name ends in .xml, which could not be
                // read as a configuration.
                if (!IsDirectory(found))
                    files.push_back(prefix + found.cFileName);
            } while (FindNextFileW(search.Get(), &found));
        }
        // *out is replaced at the very end, so a failure above leaves the caller's list as it was.
        out->swap(files);
        return hr;
    });
}

long CConfigInterpreterListMgr::BuildDefaultList(const Config& config, List* out, bool withFileTypes)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(config.get(), __LINE__);
        ThrowIfNull(out, __LINE__);
        // The list is filled before *out is set, so one refused plug-in file fails the call
        // without handing over a partial list.
        boost::shared_ptr<CConfigInterpreterList> list = boost::make_shared<CConfigInterpreterList>();
        std::vector<std::wstring> files;
        ThrowIfFailed(ListPluginConfigFiles(&files), L"Getting list of config files", __LINE__);
        for (const std::wstring& path : files)
            AddPluginFile(*list, path);
        // The filter types come after the plug-ins, so a type that a plug-in handles gets no
        // filter entry. ComputeRegFileTypes passes false: otherwise types from the previous value
        // would count as handled and drop out of the new one.
        if (withFileTypes)
            AddRegFileTypes(*config, *list);
        *out = list;
    });
}

long CConfigInterpreterListMgr::LoadDefaultList(const Config& config, List* out)
{
    return BuildDefaultList(config, out, true);
}

long CConfigInterpreterListMgr::LoadStoredList(const Config& config, List* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(config.get(), __LINE__);
        ThrowIfNull(out, __LINE__);
        boost::shared_ptr<CConfigInterpreterList> list = boost::make_shared<CConfigInterpreterList>();
        // A copy of the stored bytes: a reader never writes the item back, which
        // would revert a save made meanwhile on another thread.
        CRegistryStream stored(config, kOptionsSection, kInterpretersKey, CRegistryStream::ReadOnly);
        if (!stored.IsEmpty())
            ThrowIfFailed(list->LoadFromStream(&stored), L"Loading interpreter list from config", __LINE__);
        *out = list;
        return S_FALSE;
    });
}

long CConfigInterpreterListMgr::CreateBlankList(List* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        *out = boost::make_shared<CConfigInterpreterList>();
    });
}

long CConfigInterpreterListMgr::LoadCurrentList(const Config& config, List* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(config.get(), __LINE__);
        ThrowIfNull(out, __LINE__);
        List list;
        ThrowIfFailed(LoadDefaultList(config, &list), L"Loading default config interpreter list", __LINE__);
        // A copy of the stored bytes: a reader never writes the item back, which
        // would revert a save made meanwhile on another thread.
        CRegistryStream stored(config, kOptionsSection, kInterpretersKey, CRegistryStream::ReadOnly);
        if (!stored.IsEmpty())
        {
            // The stored item stays as it is; the user's list may still be read by a later version.
            if (FAILED(list->OverrideWithStream(&stored)))
            {
                LogPlainError(kBadData, L"Unable to load interpreter configuration from file. Using default list.");
                ThrowIfFailed(LoadDefaultList(config, &list), L"Loading default config interpreter list (again)",
                              __LINE__);
            }
        }
        *out = list;
    });
}

// Changes the caller's list in memory; storing it takes a separate SaveList. Entries already in
// the list keep their settings, those missing from the current list go, and new ones are appended.
long CConfigInterpreterListMgr::UpdateList(const Config& config, const List& list)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(list.get(), __LINE__);
        List current;
        ThrowIfFailed(LoadCurrentList(config, &current), L"Loading current default", __LINE__);
        HRESULT hr = list->UpdateFrom(current.get());
        ThrowIfFailed(hr, L"Updating from default", __LINE__);
        return hr;
    });
}

long CConfigInterpreterListMgr::SaveList(const Config& config, const List& list, bool)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(config.get(), __LINE__);
        ThrowIfNull(list.get(), __LINE__);
        // Written aside first: a list the writer refuses leaves the item as it was.
        CMemStream buffer;
        ThrowIfFailed(list->SaveToStream(&buffer), L"Saving config list to memory", __LINE__);
        // The item's bytes are replaced as a whole once the complete list is in the buffer.
        config->SetByteList(kOptionsSection, kInterpretersKey, buffer.Bytes());
    });
}

// Raises on failure and so must run under the caller's Guarded.
std::wstring CConfigInterpreterListMgr::ComputeRegFileTypes(const Config& config, bool includeTextFilters)
{
    boost::shared_ptr<INTERNAL_IFC::IFilterMgr> filters;
    ThrowIfFailed(VARNEL::CreateFilterMgr(&filters), L"Creating filter manager", __LINE__);
    std::vector<std::wstring> filtered;
    // The filter manager's flag has the opposite sense of the setting, hence the negation.
    ThrowIfFailed(filters->GetFilteredTypes(&filtered, !includeTextFilters), L"Getting extension list", __LINE__);
    List plugins;
    ThrowIfFailed(BuildDefaultList(config, &plugins, false), L"Loading current list", __LINE__);
    return InactiveFilterTypes(filtered, *plugins);
}

long CConfigInterpreterListMgr::UpdateRegFileTypes(const Config& config, bool force)
{
    return UpdateRegFileTypesFrom(config, force, [this](const Config& of, bool includeTextFilters) {
        return ComputeRegFileTypes(of, includeTextFilters);
    });
}

long CConfigInterpreterListMgr::UpdateRegFileTypesFrom(const Config& config, bool force, const FileTypeSource& compute)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        ThrowIfNull(config.get(), __LINE__);
        const bool includeTextFilters = config->GetBool(kFiltersSection, kIncludeTextFiltersKey, false);
        CFileTypeCache& cache = FileTypeCache();
        std::wstring value;
        if (!force && cache.Read(includeTextFilters, &value))
        {
            config->SetString(kFiltersSection, kRegFileTypesKey, value);
            return S_FALSE;
        }
        CQBCritSecLock computing(cache.computing);
        HRESULT result = S_FALSE;
        // A computation that ended while this call waited serves it too.
        if (force || !cache.Read(includeTextFilters, &value))
        {
            value = compute(config, includeTextFilters);
            result = value.empty() ? S_FALSE : S_OK;
            cache.Replace(includeTextFilters, value);
        }
        config->SetString(kFiltersSection, kRegFileTypesKey, value);
        return result;
    });
}

namespace VARNEL {

// This and the load, save and update functions below use a manager that lives for the one call; a
// list handed out is held by its shared pointer and outlives it.
long CreateBlankConfigInterpreterList(boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>* out)
{
    return CConfigInterpreterListMgr().CreateBlankList(out);
}

long CreateConfigInterpreterListMgr(boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterListMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        *out = boost::make_shared<CConfigInterpreterListMgr>();
    });
}

long LoadStoredConfigInterpreterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                     boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>* out)
{
    return CConfigInterpreterListMgr().LoadStoredList(config, out);
}

long LoadCurrentConfigInterpreterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                      boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>* out)
{
    return CConfigInterpreterListMgr().LoadCurrentList(config, out);
}

long SaveConfigInterpreterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                               const boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>& list, bool storeNow)
{
    return CConfigInterpreterListMgr().SaveList(config, list, storeNow);
}

long UpdateConfigInterpreterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                 const boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList>& list)
{
    return CConfigInterpreterListMgr().UpdateList(config, list);
}

} // namespace VARNEL
