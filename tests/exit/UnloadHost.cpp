// A host that loads Varnel.dll by hand, hands the log manager a default log of
// its own and lets go of everything it holds. The log leaves a marker file when
// it is destroyed, which tells whether the library tore its managers down.
//
//   unload_host unload MARKER   FreeLibrary, then return from main
//   unload_host exit MARKER     return from main with the library loaded

#include "Varnel.h"

#include <windows.h>

#include <string>

namespace {

// The export as the DLL names it; the host cannot link the import library, or
// FreeLibrary would never unload the DLL.
const char kGetGlobalMgrExport[] =
    "_ZN6VARNEL12GetGlobalMgrEPN5boost10shared_ptrIN3RES12ILanguageMgrEEEPNS1_IN7FEATURE11IFeatureMgrEEE";
typedef boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> (*GetGlobalMgrFunction)(boost::shared_ptr<RES::ILanguageMgr>*,
                                                                             boost::shared_ptr<FEATURE::IFeatureMgr>*);

enum ExitCode
{
    kDone = 0,
    kUsage = 2,
    kNoLibrary = 3,
    kNoLogMgr = 4,
    kStillLoaded = 5
};

class CMarkerLog : public IQBLog
{
public:
    explicit CMarkerLog(const std::wstring& marker) : m_marker(marker) {}
    ~CMarkerLog() override
    {
        HANDLE file = CreateFileW(m_marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
    }
    long WriteBytes(const void*, unsigned long) override { return 0; }
    long WriteText(const std::wstring&) override { return 0; }
    long WriteError(const CCP_Exception&, const std::wstring&) override { return 0; }
    void Clear() override {}

private:
    std::wstring m_marker;
};

// Everything the host holds of the library is gone when this returns.
int HandOverMarkerLog(HMODULE library, const std::wstring& marker)
{
    GetGlobalMgrFunction getGlobalMgr =
        reinterpret_cast<GetGlobalMgrFunction>(reinterpret_cast<void*>(GetProcAddress(library, kGetGlobalMgrExport)));
    if (getGlobalMgr == nullptr)
        return kNoLibrary;
    boost::shared_ptr<INTERNAL_IFC::ILogMgr> logs = boost::dynamic_pointer_cast<INTERNAL_IFC::ILogMgr>(
        getGlobalMgr(nullptr, nullptr)->GetInterface(INTERNAL_IFC::GM_LOG_MGR));
    if (!logs)
        return kNoLogMgr;
    logs->SetDefaultLog(boost::shared_ptr<IQBLog>(new CMarkerLog(marker)));
    return kDone;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return kUsage;
    const std::wstring mode = argv[1];
    HMODULE library = LoadLibraryW(L"Varnel.dll");
    if (library == NULL)
        return kNoLibrary;
    int result = HandOverMarkerLog(library, argv[2]);
    if (result != kDone || mode != L"unload")
        return result;
    FreeLibrary(library);
    return GetModuleHandleW(L"Varnel.dll") == NULL ? kDone : kStillLoaded;
}
