#include "Varnel/LibraryModule.h"
#include "Varnel/Startup.h"

#include "VARNEL/Lifecycle.h"
#include "Varnel/FeatureMgr.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/LanguageMgr.h"
#include "Varnel/LogMgr.h"
#include "Varnel/NumberFormat.h"
#include "Varnel/ThreadMgr.h"
#include "Rillet.h"
#include "common/LibraryMgr.h"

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

CLibraryMgr& ExtensionLibraries()
{
    static CLibraryMgr libraries(&VARNEL::GetAppPath);
    return libraries;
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

// Nothing may leave the entry point: a start-up that throws fails the load instead.
extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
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
        case DLL_PROCESS_DETACH:
            // A non-null reserved means the process is ending.
            ExtensionLibraries().FreeLibraries(reserved != nullptr);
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
