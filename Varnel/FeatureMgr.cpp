#include "Varnel/FeatureMgr.h"

#include "Varnel/AppFolderMgr.h"
#include "common/ErrorReport.h"
#include "platform/atl/AtlBase.h"

#include "Rillet.h"

namespace {

const wchar_t kPolicyKey[] = L"Software\\Policies\\Ostrova\\QuenbrookPro";
const wchar_t kDisableCrashReportSending[] = L"DisableCrashReportSending";

} // namespace

bool ReadPolicyDword(const std::wstring& name)
{
    ATL::CRegKey key;
    if (key.Open(HKEY_CURRENT_USER, kPolicyKey, KEY_READ) != ERROR_SUCCESS)
        return false;
    DWORD value = 0;
    // QueryDWORDValue accepts only a REG_DWORD of exactly four bytes.
    return key.QueryDWORDValue(name.c_str(), value) == ERROR_SUCCESS && value != 0;
}

HRESULT CFeatureMgr::Initialize(int)
{
    // A folder that cannot be had leaves the stream library with its own default.
    Guarded(VARNEL_SITE(), [] {
        CAppFolderMgr folders;
        std::wstring temp;
        if (SUCCEEDED(folders.GetBaseTempFolder(&temp)))
            RILLET::SetBaseTempPath(temp);
    });
    return S_OK;
}

bool CFeatureMgr::IsPolicySet(int policyId)
{
    return policyId == FEATURE::POLICY_DISABLE_CRASH_REPORT_SENDING && ReadPolicyDword(kDisableCrashReportSending);
}
