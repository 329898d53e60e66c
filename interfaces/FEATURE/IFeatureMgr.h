#pragma once

#include "INTERNAL_IFC/IUnknownMgr.h"

#include <windows.h>

namespace FEATURE {

// The policies a host can ask about.
enum PolicyId
{
    POLICY_DISABLE_CRASH_REPORT_SENDING = 1
};

// The policy service (registry id 10).
class IFeatureMgr
{
public:
    virtual ~IFeatureMgr() {}
    virtual HRESULT Reserved1() = 0;
    // Points the stream library's temporary files at the application's temporary folder.
    virtual HRESULT Initialize(int reserved) = 0;
    virtual bool IsPolicySet(int policyId) = 0;
    virtual HRESULT Reserved2() = 0;
};

} // namespace FEATURE
