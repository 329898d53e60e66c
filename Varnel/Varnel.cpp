#include "Varnel/AppPaths.h"
#include "Varnel/Startup.h"

#include "VARNEL/Lifecycle.h"
#include "Varnel/FeatureMgr.h"
#include "Varnel/FilenamePresetMgr.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/LanguageMgr.h"
#include "Varnel/LogFile.h"
#include "Varnel/LogMgr.h"
#include "Varnel/NumberFormat.h"
#include "Varnel/OCRLangMap.h"
#include "Varnel/SearchFilterList.h"
#include "Varnel/ThreadMgr.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/LibraryModule.h"
#include "common/LibraryStatic.h"
#include "Rillet.h"
#include "common/LibraryMgr.h"

#include <boost/make_shared.hpp>

#include "Varnel.h"

namespace {

// Serialises start-up with the registry test before it, and clean-up.
CQBCritSec& StartupLock()
{
    static CLibraryStatic<CQBCritSec> lock;
    return lock.Get();
}

boost::shared_ptr<CGlobalMgr> BuildGlobals()
{
    InstallLibraryReportSink();
    boost::shared_ptr<CGlobalMgr> registry(new CGlobalMgr());
    // Published first: what is built below registers itself and may look things up.
    SetLibraryRegistry(registry);
    boost::shared_ptr<CThreadMgr> threads(new CThreadMgr());
    registry->SetInterface(INTERNAL_IFC::GM_THREAD_MGR, threads);

    boost::shared_ptr<CLogMgr> logMgr(new CLogMgr(threads));
    logMgr->SetDefaultLog(OpenErrorLogFrom(&ResolveLogFolder));
    registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, logMgr);

    boost::shared_ptr<CLanguageMgr> language(new CLanguageMgr());
    SetLibraryLanguageMgr(language);
    registry->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR, language);

    boost::shared_ptr<CFeatureMgr> features(new CFeatureMgr());
    SetLibraryFeatureMgr(features);
    registry->SetInterface(INTERNAL_IFC::GM_FEATURE_MGR, features);

    SetLibraryNumberFormat(BuildNumberFormat());
    return registry;
}

void DropRegistryAndLanguage()
{
    boost::shared_ptr<RES::ILanguageMgr> language = GetLibraryLanguageMgr();
    if (CLanguageMgr* manager = dynamic_cast<CLanguageMgr*>(language.get()))
        manager->ClearTables();
    SetLibraryLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>());

    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> registry = GetLibraryRegistry();
    if (CGlobalMgr* global = dynamic_cast<CGlobalMgr*>(registry.get()))
        global->ReleaseAll();
    SetLibraryRegistry(boost::shared_ptr<INTERNAL_IFC::IGlobalMgr>());
}

void StartIfNeeded()
{
    CQBCritSecLock lock(StartupLock());
    if (!GetLibraryRegistry())
        InitGlobals();
}

void ClearThreadSlot()
{
    if (boost::shared_ptr<INTERNAL_IFC::IThreadMgr> threads = LookupThreadMgr())
        threads->ClearThreadContext();
}

void ReleaseThreadLogs()
{
    if (boost::shared_ptr<INTERNAL_IFC::ILogMgr> logs = LookupLogMgr())
        logs->PopLog(true);
    if (boost::shared_ptr<INTERNAL_IFC::IThreadMgr> threads = LookupThreadMgr())
        threads->ReleaseThreadContext();
}

// A dynamic unload: nothing of the library runs after this, so every manager
// and library-wide object is destroyed here rather than left to the C runtime.
void ReleaseLibrary()
{
    DropRegistryAndLanguage();
    SetLibraryFeatureMgr(boost::shared_ptr<FEATURE::IFeatureMgr>());
    SetLibraryNumberFormat(boost::shared_ptr<CNumberFormatStruct>());
    SetReportSink(nullptr);
    DestroyLibraryStatics();
}

} // namespace

CLibraryMgr& ExtensionLibraries()
{
    // Destroyed, and its libraries freed, only by a dynamic unload.
    static CLibraryStatic<CLibraryMgr> libraries(&VARNEL::GetAppPath);
    return libraries.Get();
}

void InitGlobals()
{
    // Start-up holds the library's lock and may run under the loader's.
    CNoWindowScope noWindow;
    try
    {
        BuildGlobals();
    }
    catch (...)
    {
        DropRegistryAndLanguage();
        throw;
    }
}

namespace VARNEL {

boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> GetGlobalMgr(boost::shared_ptr<RES::ILanguageMgr>* language,
                                                         boost::shared_ptr<FEATURE::IFeatureMgr>* feature)
{
    StartIfNeeded();
    // Outside the start-up lock: the box waits on the user.
    ShowKeptReportIfAny();
    if (language != nullptr)
        *language = GetLibraryLanguageMgr();
    if (feature != nullptr)
        *feature = GetLibraryFeatureMgr();
    return GetLibraryRegistry();
}

void CleanUp()
{
    RILLET::CleanupTempFolder();
    CQBCritSecLock lock(StartupLock());
    DropRegistryAndLanguage();
}

boost::shared_ptr<CNumberFormatStruct> GetNumberFormatW()
{
    return GetLibraryNumberFormat();
}

} // namespace VARNEL

// ---- localisation exports

namespace {

const long kNoLanguageMgr = 0x80040613L;

// Windows are translated only with a loaded translation, whatever handle they come with.
boost::shared_ptr<RES::ILanguageMgr> LoadedLanguageMgr()
{
    boost::shared_ptr<RES::ILanguageMgr> manager;
    ThrowIfFailed(VARNEL::GetLanguageMgr(&manager), L"Language mgr", __LINE__);
    if (!manager || !manager->IsLoaded())
        ThrowIfFailed(kNoLanguageMgr, L"Checking language mgr", __LINE__);
    return manager;
}

HRESULT LoadBuiltInTranslation(RES::ILanguageMgr& manager)
{
    std::string xml;
    ThrowIfFailed(LoadTextFileResource(&xml), L"Loading default text file resource", __LINE__);
    HRESULT hr = manager.LoadXml(xml);
    ThrowIfFailed(hr, L"Loading default language xml", __LINE__);
    return hr;
}

} // namespace

namespace VARNEL {

long LoadLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>* out,
                     const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config, const wchar_t* defaultFile)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        ThrowIfNull(config.get(), __LINE__);
        ThrowIfNull(defaultFile, __LINE__);
        boost::shared_ptr<RES::ILanguageMgr> manager = LookupLanguageMgr();
        if (!manager)
            ThrowIfFailed(kNoLanguageMgr, L"Checking language mgr", __LINE__);
        std::wstring fileName = config->GetString(L"Language", L"File", defaultFile);
        std::wstring folder;
        ThrowIfFailed(GetLangFileLocation(&folder), L"Getting lang file location", __LINE__);
        // The file's failure is in the log already, written by the load.
        HRESULT hr = manager->LoadFile(folder + fileName);
        if (FAILED(hr))
            hr = LoadBuiltInTranslation(*manager);
        if (out != nullptr)
            *out = manager;
        return hr;
    });
}

long TranslateDialog(int dialogId, HWND dialog)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        HRESULT hr = LoadedLanguageMgr()->TranslateDialog(dialogId, dialog);
        ThrowIfFailed(hr, L"Translating dialog", __LINE__);
        return hr;
    });
}

long TranslateMenu(int menuId, int overrideMenuId, HMENU menu)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        HRESULT hr = LoadedLanguageMgr()->TranslateMenu(menuId, overrideMenuId, menu);
        ThrowIfFailed(hr, L"Translating menu", __LINE__);
        return hr;
    });
}

long TranslateMenu(int menuId, HMENU menu)
{
    return TranslateMenu(menuId, -1, menu);
}

} // namespace VARNEL

// Nothing may leave the entry point: a start-up that throws fails the load instead.
// At process termination (reserved set) the other threads were killed wherever
// they stood, perhaps holding a lock or the heap's: nothing is torn down then.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    // Under the loader's lock: a report found now is shown at the host's first call.
    CNoWindowScope noWindow;
    try
    {
        switch (reason)
        {
        case DLL_PROCESS_ATTACH:
            SetLibraryModule(instance);
            StartIfNeeded();
            ClearThreadSlot();
            break;
        case DLL_THREAD_ATTACH:
            ClearThreadSlot();
            break;
        case DLL_THREAD_DETACH:
            ReleaseThreadLogs();
            break;
        case DLL_PROCESS_DETACH:
            if (reserved == nullptr)
                ReleaseLibrary();
            break;
        default:
            break;
        }
    }
    catch (...)
    {
        return reason == DLL_PROCESS_ATTACH ? FALSE : TRUE;
    }
    return TRUE;
}

namespace VARNEL {

// The search-settings exports check their pointers before any file is touched:
// a null pointer is refused without a box or a report.

long CreateFilenamePresetMgr(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                             boost::shared_ptr<INTERNAL_IFC::IFilenamePresetMgr>* out)
{
    if (out == nullptr)
        return E_POINTER;
    return Guarded(VARNEL_SITE(), [&] {
        boost::shared_ptr<CFilenamePresetMgr> manager = boost::make_shared<CFilenamePresetMgr>();
        // The presets come from the installation alone; an empty configuration will do.
        ThrowIfFailed(manager->Load(config), L"Loading file name expr mgr", __LINE__);
        *out = manager;
    });
}

long LoadSearchFilterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                          boost::shared_ptr<INTERNAL_IFC::ISearchFilterList>* out)
{
    if (!config || out == nullptr)
        return E_POINTER;
    // A configuration that fails (out of memory) is reported, not thrown at the host.
    return Guarded(VARNEL_SITE(), [&] {
        boost::shared_ptr<CSearchFilterList> list = boost::make_shared<CSearchFilterList>();
        const std::wstring stored = config->GetString(L"PersistentFilters", L"List", L"");
        // A stored list that does not read stays empty: the user chose its filters.
        if (!stored.empty())
            list->LoadFromString(stored);
        else
            list->AddBuiltInFilters();
        *out = list;
    });
}

long SaveSearchFilterList(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                          const boost::shared_ptr<INTERNAL_IFC::ISearchFilterList>& list)
{
    if (!config || !list)
        return E_POINTER;
    return Guarded(VARNEL_SITE(), [&] {
        // Clean only once the text is stored: a failed store keeps the changes marked.
        config->SetString(L"PersistentFilters", L"List", list->SaveToString());
        list->ClearDirty();
    });
}

long CreateBlankSearchFilter(boost::shared_ptr<INTERNAL_IFC::ISearchFilter>* out)
{
    if (out == nullptr)
        return E_POINTER;
    return Guarded(VARNEL_SITE(), [&] { *out = boost::make_shared<CSearchFilter>(); });
}

long LoadOCRLangMap(boost::shared_ptr<IOCRLangMap>* out)
{
    if (out == nullptr)
        return E_POINTER;
    return Guarded(VARNEL_SITE(), [&] {
        std::wstring path;
        ThrowIfFailed(GetAppRelativePath(L"ocr\\ocrdata_lang.xml", &path), L"Getting tess lang map path", __LINE__);
        boost::shared_ptr<COCRLangMap> map = boost::make_shared<COCRLangMap>();
        ThrowIfFailed(map->Load(path), L"Loading map file", __LINE__);
        *out = map;
    });
}

} // namespace VARNEL
