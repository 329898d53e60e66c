#include "Varnel/MainConfig.h"

#include "VARNEL/AppIdentity.h"
#include "VARNEL/Configuration.h"
#include "VARNEL/Interpreters.h"
#include "Varnel/AppFolderMgr.h"
#include "common/DataMgr.h"
#include "common/ErrorReport.h"
#include "common/ReportSink.h"
#include "common/Helpers.h"
#include "common/LibraryStatic.h"
#include "common/QBCritSec.h"
#include "common/NamedEvent.h"

#include <boost/make_shared.hpp>

#include <shlobj.h>

#include <algorithm>
#include <climits>

const wchar_t kMainConfigSentinelText[] = L"{8E3A5C71-2B94-4D0F-A6E8-51C7B9032D4E}";

namespace {

typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> ConfigPtr;

const HRESULT kBadData = static_cast<HRESULT>(0x80040612L);
const HRESULT kConfigCorrupt = static_cast<HRESULT>(0x80040602L);

const wchar_t kMainFile[] = L"config_v9.xml";
const wchar_t kOldMainFile[] = L"config.xml";
const wchar_t kLoadFailedText[] = L"Configuration file could not be loaded, using default instead. Failed to load: ";

// --- the defaults ---

enum class Kind
{
    Bool,
    Int,
    Int64,
    Text
};

struct Default
{
    const wchar_t* section;
    const wchar_t* key;
    Kind kind;
    __int64 number;
    const wchar_t* text;
};

Default B(const wchar_t* section, const wchar_t* key, bool value)
{
    return {section, key, Kind::Bool, value ? 1 : 0, nullptr};
}

Default I(const wchar_t* section, const wchar_t* key, int value)
{
    return {section, key, Kind::Int, value, nullptr};
}

Default T(const wchar_t* section, const wchar_t* key, const wchar_t* value)
{
    return {section, key, Kind::Text, 0, value};
}

const wchar_t kOptions[] = L"Options";
const wchar_t kFolders[] = L"FOLDERS";

// Options switches kept as numbers 0 and 1.
const wchar_t* const kOptionsOff[] = {L"TreatContentsAsRegExp", L"ExcludeFilename",    L"ExprWiz_DontShowIntro",
                                      L"HideContentsView",      L"MatchContentsCase",  L"MatchFilenameCase",
                                      L"MatchTestRegExpCase",   L"OnePhaseSearch",     L"SevenBitChars",
                                      L"LeaveSpecialChars",     L"IncFolderContents",  L"LimitDisplayChars"};
const wchar_t* const kOptionsOn[] = {
    L"AutoConvertToDos",     L"EOLMac",           L"EOLUnix",
    L"ExpertUser",           L"RememberLastSearch", L"RememberWindowSize",
    L"RememberOptions",      L"RememberSort",     L"LikeSimilarity",
    L"DOSImplyBoundary",     L"RightAlignLocation", L"CVTruncate",
    L"IFilterPriority",      L"IncFilenameContents", L"SearchJunctionPoints",
    L"ExcludeSystemHiddenJunctionPoints", L"AllowFileNameFileList", L"AllowContainingFileList",
    L"CacheExpirePolicy"};

// Frame positions not yet chosen: the int -2147483648, stored sign-extended.
const int kNoFramePosition = INT_MIN;

std::vector<Default> FixedDefaults()
{
    std::vector<Default> d = {
        I(L"Editor", L"UseExternalAsDefault", 3),

        B(L"UserInterface", L"UITaskbarPreviews", false),
        I(L"UserInterface", L"UIOption", 0),
        B(L"UserInterface", L"UITabbed", true),
        B(L"UserInterface", L"ShowCVTabs", true),
        I(L"UserInterface", L"UITheme", 0),
        I(L"UserInterface", L"CVTabPos", 0),
        I(L"UserInterface", L"DefaultTab", 1),
    };
    for (const wchar_t* key : kOptionsOff)
        d.push_back(I(kOptions, key, 0));
    for (const wchar_t* key : kOptionsOn)
        d.push_back(I(kOptions, key, 1));
    const std::vector<Default> rest = {
        I(kOptions, L"MaxDropDownHistory", 20),
        I(kOptions, L"MaxNavigationHistory", 20),
        I(kOptions, L"SurroundLinesAfter", 2),
        I(kOptions, L"SurroundLinesBefore", 2),
        I(kOptions, L"MaxNearDistance", 100),
        I(kOptions, L"RegExMaxLines", 10000),
        I(kOptions, L"RegExMaxKb", 10240),
        {kOptions, L"OpenFileWarnSize", Kind::Int64, 0xA00000, nullptr},
        I(kOptions, L"MaxMRUFileList", 10),
        I(kOptions, L"MaxDeferredSearchSize", 500000),
        I(kOptions, L"MaxDepth", 250),
        I(kOptions, L"MaxErrorNotificationSize", 99999),
        I(kOptions, L"MaxLineListSize", 10000),
        I(kOptions, L"MaxLineLength", 20480),
        I(kOptions, L"MaxLineDisplayChars", 5000),
        I(kOptions, L"TabSize", 4),
        I(kOptions, L"SearchTasksRefresh", 200),
        I(kOptions, L"MaxTextCacheSize", 0x3200000),
        I(kOptions, L"CacheExpireDays", 60),
        B(kOptions, L"NormalizeQuotes", true),
        T(kOptions, L"NormalizeQuotesList",
          L"\u201C\u201D\u201E\u201F\u2033\u2036\u275D\u275E\u301D\u301E\u301F"),
        B(kOptions, L"ResolveShortCutFolders", false),
        B(kOptions, L"ResolveShortCutFiles", false),
        B(kOptions, L"ShowHitCount", true),
        B(kOptions, L"SearchRawDocData", false),
        B(kOptions, L"EmailStripHTML", true),
        B(kOptions, L"SearchBinaryFiles", true),
        B(kOptions, L"AutoCheckForUpdates", false),
        B(kOptions, L"SearchAsYouType", true),
        B(kOptions, L"SearchAsYouTypeTextTab", true),
        B(kOptions, L"LoadExtendedLookInList", true),
        B(kOptions, L"CacheOCRText", true),

        B(L"MemMgr", L"UseMemMgr", true),
        B(L"MemMgr", L"UseDefault", true),
        I(L"MemMgr", L"MaxSearchMem", 20),
        I(L"MemMgr", L"ReduceLines", 20),
        I(L"MemMgr", L"ReduceChars", 256),
        B(L"MemMgr", L"ApplyToCurrent", false),

        I(L"DataGuard", L"num", kMainConfigSentinelNumber),
        T(L"DataGuard", L"char", kMainConfigSentinelText),

        I(L"Window Settings", L"HighlightColor", 0xFF0000),
        B(L"Window Settings", L"HighlightBack", true),
        I(L"Window Settings", L"WordWrap", 0),
        I(L"Window Settings", L"DockContentsViewBelow", 0),
        I(L"Window Settings", L"Frame_X", kNoFramePosition),
        I(L"Window Settings", L"Frame_Y", kNoFramePosition),
        I(L"Window Settings", L"FrameWidth", kNoFramePosition),
        I(L"Window Settings", L"FrameHeight", kNoFramePosition),

        I(L"TextTab Settings", L"OriginalLineColor", 0x64C8F0),
        I(L"TextTab Settings", L"SecondaryLineColor", 0xC8B4B4),
        I(L"TextTab Settings", L"SelectedText", 0xC8FFB4),

        B(L"Shell", L"AssociateSRF", true),
        B(L"Shell", L"AddToDirCM", true),
        B(L"Shell", L"AddToFileCM", false),
        B(L"Shell", L"AddToFindMenu", true),
        B(L"Shell", L"ReplaceF3", false),
        B(L"Shell", L"EnableHotKey", false),

        T(L"CustomTransform", L"MSXMLProgId", L"MSXML2.DOMDocument"),

        I(L"Threading", L"Speed", 0),
        I(L"Threading", L"ThreadCount", 1),
        I(L"Threading", L"Foreground", 1),
        I(L"Threading", L"Background", 1),
        I(L"Threading", L"Minimized", 1),

        I(L"IndexThreading", L"Speed", 1),
        I(L"IndexThreading", L"ThreadCount", 1),

        // The empty texts stay items holding the number 0.
        T(L"Filters", L"FileTypes", L""),
        T(L"Filters", L"RegFileTypes", L""),
        B(L"Filters", L"IncludeTextFilters", false),

        T(L"FileType", L"UTF8", L"htm,html,php,asp,aspx"),
        B(L"FileType", L"AutoDetectUTF8", true),
        I(L"FileType", L"UTF8CheckChars", 8192),
        I(L"FileType", L"UTF8MaxGoodChars", 8),

        // The macro stays as written: the hosts expand it.
        T(kFolders, L"ThunderbirdFolder", L"$(ThunderbirdProfiles);"),
    };
    d.insert(d.end(), rest.begin(), rest.end());
    return d;
}

void SetDefault(INTERNAL_IFC::IConfigDataMgr& store, const Default& d)
{
    switch (d.kind)
    {
    case Kind::Bool:
        store.SetBool(d.section, d.key, d.number != 0);
        break;
    case Kind::Int:
        store.SetInt(d.section, d.key, static_cast<int>(d.number));
        break;
    case Kind::Int64:
        store.SetInt64(d.section, d.key, d.number);
        break;
    case Kind::Text:
        store.SetString(d.section, d.key, d.text);
        break;
    }
}

bool QueryDocumentsFolder(std::wstring* out)
{
    wchar_t buffer[MAX_PATH + 2] = {};
    // Created when missing, as the host's first save would need it.
    if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PERSONAL, TRUE))
        return false;
    *out = buffer;
    return true;
}

// The shell's answer costs more than the rest of the defaults: it is kept, and
// asked again only once the folder it named is gone (the query makes it anew).
struct CDocumentsFolderCache
{
    CQBCritSec lock;
    std::wstring folder;
};

bool ShellDocumentsFolder(std::wstring* out)
{
    static CLibraryStatic<CDocumentsFolderCache> cache;
    std::wstring known;
    {
        CQBCritSecLock hold(cache.Get().lock);
        known = cache.Get().folder;
    }
    if (!known.empty() && PathExists(known))
    {
        *out = known;
        return true;
    }
    if (!QueryDocumentsFolder(&known))
        return false;
    CQBCritSecLock hold(cache.Get().lock);
    cache.Get().folder = known;
    *out = known;
    return true;
}

void SetDocumentsDefaults(INTERNAL_IFC::IConfigDataMgr& store, const std::wstring& documents)
{
    for (const wchar_t* key : {L"SavedCriteria", L"SaveResults", L"SaveWorkspace", L"SaveReport", L"BulkCopyFolder"})
        store.SetString(kFolders, key, documents);
    // A drive root keeps one backslash before the file.
    store.SetString(kFolders, L"BulkCopyZip", CombinePath(documents, L"Export.zip"));
}

void SetInstallationDefaults(INTERNAL_IFC::IConfigDataMgr& store, const std::wstring& installation)
{
    store.SetString(kFolders, L"ActiveScripting", CombinePath(installation, L"Sample Scripts\\"));
    store.SetString(kFolders, L"XSLT", CombinePath(installation, L"Sample Transforms\\"));
    store.SetString(kFolders, L"Sounds", CombinePath(installation, L"Sounds\\"));
}

// Every default into store: the documents and installation keys only when
// their folder is known.
void SetMainDefaults(INTERNAL_IFC::IConfigDataMgr& store, const std::wstring* documents,
                     const std::wstring* installation)
{
    for (const Default& d : FixedDefaults())
        SetDefault(store, d);
    if (documents != nullptr)
        SetDocumentsDefaults(store, *documents);
    if (installation != nullptr)
        SetInstallationDefaults(store, *installation);
}

// The defaults alone in store, flags cleared.
void FillMainDefaults(const boost::shared_ptr<CDataMgr>& store)
{
    store->RemoveAllSections();
    BuildMainDefaults(store);
    store->ClearModifiedFlags();
}

// Building the defaults costs several times what copying them does, and every
// load starts from them: one built copy is kept per process with the folders
// it holds, and built again when one of them has changed.
struct CDefaultsTemplate
{
    CQBCritSec lock;
    std::wstring documents;
    std::wstring installation;
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store;
};

boost::shared_ptr<CDataMgr> CopyOfDefaults(const std::wstring& documents, const std::wstring& installation)
{
    static CLibraryStatic<CDefaultsTemplate> cache;
    CDefaultsTemplate& kept = cache.Get();
    CQBCritSecLock hold(kept.lock);
    if (!kept.store || kept.documents != documents || kept.installation != installation)
    {
        boost::shared_ptr<CDataMgr> built = boost::make_shared<CDataMgr>();
        SetMainDefaults(*built, &documents, &installation);
        built->ClearModifiedFlags();
        kept.store = built;
        kept.documents = documents;
        kept.installation = installation;
    }
    return boost::dynamic_pointer_cast<CDataMgr>(kept.store->Clone());
}

// The defaults in a new store bound to no file, flags cleared.
boost::shared_ptr<CDataMgr> NewMainDefaults()
{
    std::wstring documents;
    std::wstring installation;
    boost::shared_ptr<CDataMgr> store;
    // A folder without an answer is left to the build, which reports it.
    if (ShellDocumentsFolder(&documents) && SUCCEEDED(VARNEL::GetAppPath(&installation)))
        store = CopyOfDefaults(documents, installation);
    if (!store)
    {
        store = boost::make_shared<CDataMgr>();
        BuildMainDefaults(store);
    }
    store->ClearModifiedFlags();
    return store;
}

// --- the upgrade step ---

void MigrateThreadSettings(INTERNAL_IFC::IConfigDataMgr& store)
{
    const int threadAuto = store.GetInt(L"Threading", L"ThreadAuto", -1);
    if (threadAuto < 0)
        return;
    store.SetInt(L"Threading", L"Speed", threadAuto == 1 ? 0 : 3);
    store.SetInt(L"IndexThreading", L"Speed", threadAuto == 1 ? 1 : 3);
    store.SetInt(L"IndexThreading", L"ThreadCount", store.GetInt(L"Threading", L"ThreadCount", 1));
    store.SetInt(L"Threading", L"ThreadAuto", -1);
}

void MigrateInterfaceSettings(INTERNAL_IFC::IConfigDataMgr& store)
{
    const wchar_t* const ui = L"UserInterface";
    const int layout = store.GetInt(ui, L"UIOption", 0);
    if (layout == 2)
        return;
    store.SetInt(ui, L"UITheme", layout == 1 ? 4 : 0);
    store.SetBool(ui, L"UITabbed", layout != 1);
    store.SetBool(ui, L"UITaskbarPreviews", false);
    store.SetBool(ui, L"ShowCVTabs", true);
    store.SetBool(ui, L"DefaultTab", true);
    store.SetInt(ui, L"UIOption", 2);
}

boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> StoredInterpreters(const ConfigPtr& store)
{
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> list;
    if (!store->HasValue(kOptions, L"Interpreters"))
        return list;
    if (FAILED(VARNEL::LoadStoredConfigInterpreterList(store, &list)))
        list.reset();
    return list;
}

// Keys that exist are never changed, whatever the list says.
void DeriveDocumentProcessing(const ConfigPtr& store)
{
    const bool hasDocs = store->HasValue(kOptions, L"ProcessDocExtensions");
    const bool hasCompressed = store->HasValue(kOptions, L"ProcessCompressedFiles");
    const bool hasPst = store->HasValue(kOptions, L"ProcessPSTFiles");
    if (hasDocs && hasCompressed && hasPst)
        return;
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> list = StoredInterpreters(store);
    if (!hasDocs)
    {
        bool process = true;
        bool useAll = true;
        int manage = 0;
        if (store->HasValue(L"Filters", L"AutoManage"))
            manage = store->GetInt(L"Filters", L"AutoManage", 0);
        else
        {
            manage = list ? 0 : 2;
            store->SetInt(L"Filters", L"AutoManage", manage);
        }
        if (manage == 0 && list)
        {
            process = list->HasActiveTextInterpreter();
            useAll = !process;
        }
        store->SetBool(kOptions, L"UseAllDocExtensionTypes", useAll);
        store->SetBool(kOptions, L"ProcessDocExtensions", process);
    }
    if (!hasCompressed)
    {
        store->SetBool(kOptions, L"UseAllCompressedFileTypes", false);
        store->SetBool(kOptions, L"ProcessCompressedFiles", list && list->HasActiveCompositeInterpreter());
    }
    if (!hasPst)
        store->SetBool(kOptions, L"ProcessPSTFiles",
                       list && list->IsActiveForFileType(INTERNAL_IFC::IsCompositeInterpreter, L"pst"));
}

void Upgrade(const ConfigPtr& store)
{
    MigrateThreadSettings(*store);
    MigrateInterfaceSettings(*store);
    DeriveDocumentProcessing(store);
}

// The sentinel; a document without DataGuard passes, as every main
// configuration is loaded over the defaults that hold it.
bool PassesSentinel(INTERNAL_IFC::IConfigDataMgr& store)
{
    return store.GetInt(L"DataGuard", L"num", 0) == kMainConfigSentinelNumber &&
           store.GetString(L"DataGuard", L"char", L"") == kMainConfigSentinelText;
}

bool PassesSentinelOrLogs(INTERNAL_IFC::IConfigDataMgr& store)
{
    if (PassesSentinel(store))
        return true;
    LogPlainError(kConfigCorrupt, L"Configuration corrupt, resetting to defaults.");
    return false;
}

ConfigPtr UpgradedDefaults()
{
    ConfigPtr store = NewMainDefaults();
    Upgrade(store);
    store->ClearModifiedFlags();
    return store;
}

// --- the main files ---

void LogLoadFailure(HRESULT hr, const std::wstring& path)
{
    LogPlainError(hr, kLoadFailedText + path);
}

// Loads config_v9.xml, or converts config.xml, or writes the defaults, all in
// one store under one hold of config_v9.xml's mutex: a sibling process starting
// at the same time finds the file this one wrote instead of writing over it.
class CMainFiles
{
public:
    CMainFiles(const std::wstring& folder, ConfigFileProbe probeOld)
        : m_current(CombinePath(folder, kMainFile)), m_old(CombinePath(folder, kOldMainFile)), m_probeOld(probeOld),
          m_store(NewMainDefaults())
    {
    }

    ConfigPtr Load()
    {
        CDataMgr::CFileHold hold(*m_store);
        if (!hold.Acquire(m_current))
            return DefaultsKeepingUnreadFile(E_FAIL, L"Locking main configuration file", m_current);
        // The load's open is the one look at config_v9.xml.
        const HRESULT hr = m_store->LoadFromFile(m_current);
        switch (m_store->LastLoadedFile())
        {
        case CDataMgr::LoadedFile::Read:
            return PassesSentinelOrLogs(*m_store) ? ConfigPtr(m_store) : ReplaceFailedCheck();
        case CDataMgr::LoadedFile::MovedAside:
            // Moved aside by the store: its content was unusable.
            LogLoadFailure(SUCCEEDED(hr) ? kBadData : hr, m_current);
            return WriteDefaults();
        case CDataMgr::LoadedFile::Unread:
            // Still there, perhaps whole: never written over.
            return KeepUnreadCurrent(SUCCEEDED(hr) ? m_store->GetUnreadFileError() : hr);
        case CDataMgr::LoadedFile::Missing:
            break;
        }
        // Only a missing config.xml is none: one that cannot be told is kept for a later start.
        const HRESULT old = m_probeOld(m_old);
        if (old == S_OK)
            return ConvertOld();
        if (FAILED(old))
            return DefaultsKeepingUnreadFile(old, L"Looking for old main configuration file", m_old);
        // No file was loaded: the store holds the defaults alone.
        SaveFirst();
        return m_store;
    }

private:
    ConfigPtr KeepUnreadCurrent(HRESULT hr)
    {
        LogLoadFailure(hr, m_current);
        FillMainDefaults(m_store);
        m_store->BindToUnreadFile(m_current, hr);
        return m_store;
    }

    // Only a file unchanged since it was read is set aside and replaced.
    ConfigPtr ReplaceFailedCheck()
    {
        if (m_store->HasFileChanged() || !MoveConfigFileAside(m_current))
            return DefaultsKeepingUnreadFile(kConfigCorrupt, L"Keeping main configuration that failed its check",
                                             m_current);
        LogText(L"Main configuration that failed its check was moved to " + ConfigBadPath(m_current));
        return WriteDefaults();
    }

    // config.xml is only ever read: a broken or foreign one stays as it is and
    // is not carried into config_v9.xml.
    ConfigPtr ConvertOld()
    {
        m_store->KeepUnreadFileInPlace();
        HRESULT hr = m_store->LoadFromFile(m_old);
        // The host's store moves a broken config_v9.xml aside as any store does.
        m_store->KeepUnreadFileInPlace(false);
        // One over the size limit loads as nothing and succeeds; the store,
        // which keeps it in place, holds its error.
        if (SUCCEEDED(hr))
            hr = m_store->GetUnreadFileError();
        if (FAILED(hr))
        {
            LogLoadFailure(hr, m_old);
            // One that was read and found broken is left behind; one that could
            // not be read at all is converted at a later start: config_v9.xml is
            // not written until then.
            if (IsConfigContentVerdict(hr))
                return WriteDefaults();
            return DefaultsKeepingUnreadFile(hr, L"Keeping old main configuration that could not be read", m_old);
        }
        if (!PassesSentinelOrLogs(*m_store))
            return WriteDefaults();
        SaveFirst();
        LogText(L"Main configuration converted from " + m_old + L" to " + m_current);
        return m_store;
    }

    ConfigPtr WriteDefaults()
    {
        FillMainDefaults(m_store);
        SaveFirst();
        return m_store;
    }

    // Written as it stands before the upgrade. Bound to config_v9.xml also when
    // the write failed, so config.xml is never the file saved; as the file was
    // not there, a later Save creates it but never writes over one that has
    // appeared meanwhile (a folder that was not there yet).
    void SaveFirst()
    {
        if (FAILED(m_store->SaveAs(m_current)))
            m_store->BindToAbsentFile(m_current);
    }

    // The defaults, bound to config_v9.xml with the read error of unread; its
    // Save refuses, naming unread.
    ConfigPtr DefaultsKeepingUnreadFile(HRESULT hr, const wchar_t* step, const std::wstring& unread)
    {
        LogPlainError(hr, std::wstring(step) + L": " + unread);
        FillMainDefaults(m_store);
        m_store->BindToUnreadFile(m_current, hr, unread);
        return m_store;
    }

    const std::wstring m_current;
    const std::wstring m_old;
    const ConfigFileProbe m_probeOld;
    const boost::shared_ptr<CDataMgr> m_store;
};

// Runs body, which fills store; a failure hands out a new blank store instead.
template <class Body>
long HandOut(ConfigPtr* out, const ErrorSite& site, Body&& body)
{
    ConfigPtr store;
    HRESULT hr = Guarded(site, [&]() -> HRESULT {
        ThrowIfNull(out, __LINE__);
        return body(store);
    });
    if (out == nullptr)
        return hr;
    if (FAILED(hr) || !store)
        store = boost::make_shared<CDataMgr>();
    *out = store;
    return hr;
}

HRESULT CheckAndClear(ConfigPtr& store)
{
    HRESULT hr = CheckMainConfigDefaults(&store);
    ThrowIfFailed(hr, L"Checking main config defaults", __LINE__);
    store->ClearModifiedFlags();
    return hr;
}

std::wstring ConfigFolder()
{
    std::wstring folder;
    ThrowIfFailed(LibraryFolderMgr().GetConfigLocation(&folder), L"Getting main configuration path", __LINE__);
    // Without the trailing backslash, as every other spelling of its files.
    while (folder.size() > 3 && folder.back() == L'\\')
        folder.pop_back();
    return folder;
}

bool IsNamed(const std::wstring& text, const wchar_t* name)
{
    return CompareStringOrdinal(text.c_str(), static_cast<int>(text.size()), name, -1, TRUE) == CSTR_EQUAL;
}

// The names that open a device in every folder, with any extension.
bool IsDeviceName(const std::wstring& name)
{
    std::wstring stem = name.substr(0, name.find(L'.'));
    stem.erase(stem.find_last_not_of(L' ') + 1);
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
        if (IsNamed(stem, device))
            return true;
    return stem.size() == 4 && (IsNamed(stem.substr(0, 3), L"COM") || IsNamed(stem.substr(0, 3), L"LPT")) &&
           stem[3] >= L'0' && stem[3] <= L'9';
}

bool HasControlCharacter(const std::wstring& name)
{
    return std::any_of(name.begin(), name.end(), [](wchar_t c) { return c < L' '; });
}

// A file name of the configuration folder only. A trailing dot or blank is
// dropped by the file system, so such a name would be another spelling of a
// file, with a mutex of its own.
void CheckConfigFileName(const std::wstring& name)
{
    if (name.empty() || name.find_first_of(L"\\/:*?\"<>|") != std::wstring::npos || name.back() == L'.' ||
        name.back() == L' ' || HasControlCharacter(name) || IsDeviceName(name))
        ThrowIfFailed(kBadData, L"Checking configuration file name", __LINE__);
}

} // namespace

MainDefaultFolders SystemMainDefaultFolders()
{
    return MainDefaultFolders{&ShellDocumentsFolder, &VARNEL::GetAppPath};
}

long BuildMainDefaults(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store, const MainDefaultFolders& folders)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        ThrowIfNull(store.get(), __LINE__);
        std::wstring documents;
        const bool hasDocuments = folders.documents(&documents);
        std::wstring installation;
        const HRESULT hr = folders.installation(&installation);
        SetMainDefaults(*store, hasDocuments ? &documents : nullptr, SUCCEEDED(hr) ? &installation : nullptr);
        ThrowIfFailed(hr, L"Getting install location", __LINE__);
        store->ClearModifiedFlags();
        return hr;
    });
}

long CheckMainConfigDefaults(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* cfg)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(cfg, __LINE__);
        ThrowIfNull(cfg->get(), __LINE__);
        Upgrade(*cfg);
        // A foreign document gets the defaults as they are handed out, upgraded.
        if (!PassesSentinelOrLogs(**cfg))
            *cfg = UpgradedDefaults();
    });
}

long LoadMainConfigurationFolder(const std::wstring& folder, boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out,
                                 ConfigFileProbe probeOld)
{
    return HandOut(out, VARNEL_SITE(), [&](ConfigPtr& store) {
        // Never a file of the working folder.
        if (folder.empty())
            ThrowIfFailed(kBadData, L"Checking main configuration folder", __LINE__);
        store = CMainFiles(folder, probeOld).Load();
        return CheckAndClear(store);
    });
}

namespace VARNEL {

long CreateMainDefaultConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        *out = NewMainDefaults();
    });
}

long LoadMainDefaultConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return HandOut(out, VARNEL_SITE(), [&](ConfigPtr& store) {
        store = NewMainDefaults();
        return CheckAndClear(store);
    });
}

boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> GetDefaultConfiguration()
{
    ConfigPtr store;
    return SUCCEEDED(LoadMainDefaultConfiguration(&store)) ? store : ConfigPtr();
}

long LoadMainConfigurationPath(const std::wstring& folder, boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return LoadMainConfigurationFolder(folder, out, &ProbeConfigFile);
}

long LoadMainConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return HandOut(out, VARNEL_SITE(), [&](ConfigPtr& store) {
        const std::wstring folder = ConfigFolder();
        HRESULT hr = LoadMainConfigurationPath(folder, &store);
        ThrowIfFailed(hr, L"Loading main configuration", __LINE__);
        return hr;
    });
}

long LoadMainConfigurationXML(const std::wstring& xml, boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return HandOut(out, VARNEL_SITE(), [&](ConfigPtr& store) {
        store = NewMainDefaults();
        ThrowIfFailed(store->LoadFromXml(xml), L"Loading config xml", __LINE__);
        return CheckAndClear(store);
    });
}

long LoadConfigurationFile(const std::wstring& name, boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return HandOut(out, VARNEL_SITE(), [&](ConfigPtr& store) -> HRESULT {
        CheckConfigFileName(name);
        const std::wstring folder = ConfigFolder();
        store = boost::make_shared<CDataMgr>();
        const HRESULT hr = store->LoadFromFolder(folder, name);
        if (FAILED(hr))
        {
            LogLoadFailure(hr, CombinePath(folder, name));
            store->RemoveAllSections();
        }
        return S_OK;
    });
}

long LoadIndexAppConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return LoadConfigurationFile(L"index.xml", out);
}

long LoadHistoryConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return LoadConfigurationFile(L"history.xml", out);
}

long LoadMessageConfiguration(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return LoadConfigurationFile(L"msg.xml", out);
}

} // namespace VARNEL
