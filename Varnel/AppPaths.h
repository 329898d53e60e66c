#pragma once

// Library-internal pieces of the identity and installation-path exports.

#include "VARNEL/AppIdentity.h"
#include "platform/atl/AtlBase.h"

#include <windows.h>

#include <string>

// The editions' context-menu shell-extension classes, tried by the portable test.
extern const CLSID kFullEditionMenuClass;
extern const CLSID kFreeEditionMenuClass;

// The key of the per-user default application name, below HKEY_CURRENT_USER.
extern const wchar_t kDefaultAppNameKey[];
extern const wchar_t kDefaultAppNameValue[];

// A REG_SZ or REG_EXPAND_SZ value of any length, as stored (not expanded), up
// to its first NUL: S_OK with its text, or E_FAIL with out emptied when the
// value is missing, of another type, of an odd size or not ending in a NUL.
HRESULT RegReadString(const ATL::CRegKey& key, const wchar_t* name, std::wstring& out);

// The path of relative inside the installation folder; reported and returned on
// failure, with *out unchanged.
HRESULT GetAppRelativePath(const std::wstring& relative, std::wstring* out);
