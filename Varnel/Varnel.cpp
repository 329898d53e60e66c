#include "Varnel/LibraryModule.h"
#include "Varnel/Startup.h"

#include "VARNEL/Lifecycle.h"
#include "Varnel/FeatureMgr.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/LanguageMgr.h"
#include "Varnel/LogMgr.h"
#include "Varnel/NumberFormat.h"
#include "Varnel/ThreadMgr.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "Rillet.h"

#include "Varnel.h"

namespace {

HMODULE g_module = NULL;

// Serialises start-up with the registry test before it, and clean-up.
CQBCritSec& StartupLock()
{
    static CQBCritSec lock;
    return lock;
}

boost::shared_ptr<CGlobalMgr> BuildGlobals()
{
    boost::shared_ptr<CGlobalMgr> registry(new CGlobalMgr());
    // Published first: what is built below registers itself and may look things up.
    SetLibraryRegistry(registry);
    registry->SetInterface(INTERNAL_IFC::GM_THREAD_MGR, boost::shared_ptr<CThreadMgr>(new CThreadMgr()));

    boost::shared_ptr<CLogMgr> logMgr(new CLogMgr());
    logMgr->SetDefaultLog(VARNEL::GetLogFile(L"err.log"));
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

} // namespace

HMODULE GetLibraryModule()
{
    if (g_module == NULL)
    {
        // Not loaded as a DLL (the unit tests): the module that holds this code.
        HMODULE self = NULL;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&GetLibraryModule), &self);
        return self;
    }
    return g_module;
}

void SetLibraryModule(HMODULE module)
{
    g_module = module;
}

void InitGlobals()
{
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
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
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
