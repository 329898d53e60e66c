#pragma once

#include "FEATURE/IFeatureMgr.h"
#include "INTERNAL_IFC/IUnknownMgr.h"

#include <string>

// The policy service.
class CFeatureMgr : public FEATURE::IFeatureMgr, public INTERNAL_IFC::IUnknownMgr
{
public:
    HRESULT Reserved1() override { return S_OK; }
    HRESULT Initialize(int reserved) override;
    bool IsPolicySet(int policyId) override;
    HRESULT Reserved2() override { return S_OK; }
};

// Whether value name under the per-user policy key is a non-zero 4-byte REG_DWORD.
bool ReadPolicyDword(const std::wstring& name);
