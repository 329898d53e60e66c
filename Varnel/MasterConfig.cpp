#include "Varnel/MasterConfig.h"

#include "VARNEL/AppIdentity.h"
#include "VARNEL/Folders.h"
#include "Varnel/AppFolderMgr.h"
#include "Varnel/GlobalMgr.h"
#include "common/DataMgr.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/LibraryStatic.h"

#include <boost/make_shared.hpp>

const wchar_t kFoldersSection[] = L"FOLDERS";
const wchar_t kMasterFileName[] = L"master.xml";

namespace {

using INTERNAL_IFC::IConfigDataMgr;

struct FolderDefault
{
    const wchar_t* key;
    const wchar_t* macro;  // null: the base, $(InstallFolder) or $(ApplicationData)
    const wchar_t* rest;
};

// Set in this order.
const FolderDefault kFolderDefaults[] = {
    {L"LogFile", nullptr, L"\\logs\\"},
    {L"ConfigFile", nullptr, L"\\config\\"},
    {L"FavouriteFolder", nullptr, L"\\Favorites\\"},
    {L"IndexFolder", nullptr, L"\\Index\\"},
    {L"CrashReports", nullptr, L"\\CrashReports\\"},
    {L"CacheFolder", nullptr, L"\\Cache\\"},
    {L"DefaultData", nullptr, L""},
    {L"TempFolder", kTempFolderMacro, L"\\"},
};

// Held for the whole of a load or reload, so two threads read master.xml once.
CQBCritSec& MasterLock()
{
    static CLibraryStatic<CQBCritSec> lock;
    return lock.Get();
}

boost::shared_ptr<VARNEL::CMasterConfig> FindHolder()
{
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> registry = GetLibraryRegistry();
    if (!registry)
        return boost::shared_ptr<VARNEL::CMasterConfig>();
    return boost::dynamic_pointer_cast<VARNEL::CMasterConfig>(registry->GetInterface(INTERNAL_IFC::GM_MASTER_CONFIG));
}

// 0 when the file is missing or cannot be asked.
ULONGLONG LastWriteTime(const std::wstring& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (path.empty() || !GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return 0;
    return (static_cast<ULONGLONG>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

// The file merged over a copy of the current content, as a reload in place would,
// but into a store nobody else sees.
// The library only reads master.xml: a broken one stays in place, so the next load
// fails again instead of quietly giving the portable defaults.
CDataMgr& ReadOnlyStore(IConfigDataMgr& store)
{
    CDataMgr& data = dynamic_cast<CDataMgr&>(store);
    data.KeepUnreadFileInPlace();
    return data;
}

void LoadIntoCopy(const boost::shared_ptr<IConfigDataMgr>& config, const std::wstring& path,
                  boost::shared_ptr<IConfigDataMgr>* copy)
{
    ThrowIfFailed(config->Copy(copy), L"Copying master configuration", __LINE__);
    ReadOnlyStore(**copy);
    ThrowIfFailed((*copy)->LoadFromFile(path), L"Reloading master configuration", __LINE__);
}

} // namespace

long LoadMasterConfigurationFrom(const std::wstring& folder, boost::shared_ptr<IConfigDataMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        boost::shared_ptr<IConfigDataMgr> store;
        // The portable defaults whoever asks: master.xml says where a per-user install keeps its data.
        ThrowIfFailed(VARNEL::CreateDefaultMasterConfiguration(&store, true), L"Creating default master configuration",
                      __LINE__);
        ReadOnlyStore(*store);
        HRESULT hr = store->LoadFromFolder(folder, kMasterFileName);
        ThrowIfFailed(hr, L"Loading user config file", __LINE__);
        out->swap(store);
        return hr;
    });
}

namespace VARNEL {

CMasterConfig::CMasterConfig(const boost::shared_ptr<IConfigDataMgr>& config) : m_config(config), m_rejectedTime(0)
{
}

boost::shared_ptr<IConfigDataMgr> CMasterConfig::GetConfig()
{
    CQBCritSecLock hold(m_lock);
    return m_config;
}

bool CMasterConfig::IsUpToDate()
{
    boost::shared_ptr<IConfigDataMgr> config = GetConfig();
    if (!config->HasFileChanged())
        return true;
    ULONGLONG rejected = 0;
    {
        CQBCritSecLock hold(m_lock);
        rejected = m_rejectedTime;
    }
    return rejected != 0 && LastWriteTime(config->GetPath()) == rejected;
}

void CMasterConfig::Refresh()
{
    if (IsUpToDate())
        return;
    boost::shared_ptr<IConfigDataMgr> config = GetConfig();
    const std::wstring path = config->GetPath();
    const ULONGLONG seen = LastWriteTime(path);
    HRESULT hr = Guarded(VARNEL_SITE(), [&] {
        CDataMgr& shared = dynamic_cast<CDataMgr&>(*config);
        boost::shared_ptr<IConfigDataMgr> copy;
        LoadIntoCopy(config, path, &copy);
        shared.SwapContent(ReadOnlyStore(*copy));
    });
    CQBCritSecLock hold(m_lock);
    m_rejectedTime = FAILED(hr) ? seen : 0;
}

long CreateDefaultMasterConfiguration(boost::shared_ptr<IConfigDataMgr>* out, bool portable)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        boost::shared_ptr<IConfigDataMgr> store = boost::make_shared<CDataMgr>();
        const std::wstring base = portable ? kInstallFolderMacro : kApplicationDataMacro;
        for (const FolderDefault& folder : kFolderDefaults)
            store->SetString(kFoldersSection, folder.key, (folder.macro ? folder.macro : base) + folder.rest);
        out->swap(store);
    });
}

long LoadMasterConfiguration(boost::shared_ptr<IConfigDataMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        std::wstring folder;
        ThrowIfFailed(GetAppPath(&folder), L"Get install path", __LINE__);
        HRESULT hr = LoadMasterConfigurationFrom(folder, out);
        ThrowIfFailed(hr, L"Loading user config file", __LINE__);
        return hr;
    });
}

long GetGlobalMasterConfiguration(boost::shared_ptr<IConfigDataMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        ThrowIfNull(out, __LINE__);
        // Most calls find the shared store current and need no more than its change test.
        boost::shared_ptr<CMasterConfig> holder = FindHolder();
        if (holder && holder->IsUpToDate())
        {
            *out = holder->GetConfig();
            return S_OK;
        }
        CQBCritSecLock hold(MasterLock());
        holder = FindHolder();
        if (holder)
        {
            holder->Refresh();
            *out = holder->GetConfig();
            return S_OK;
        }
        boost::shared_ptr<IConfigDataMgr> config;
        HRESULT hr = LoadMasterConfiguration(&config);
        ThrowIfFailed(hr, L"Loading user config file", __LINE__);
        // Without a registry nothing is kept, and the next call loads again.
        if (boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> registry = GetLibraryRegistry())
            registry->SetInterface(INTERNAL_IFC::GM_MASTER_CONFIG, boost::make_shared<CMasterConfig>(config));
        out->swap(config);
        return hr;
    });
}

} // namespace VARNEL
