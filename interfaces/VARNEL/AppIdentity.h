#pragma once

// Exports: where the application is installed, which edition it is, and the
// per-user default application name.

#include "VarnelExport.h"

#include <string>

namespace VARNEL {

// Results of type long are HRESULTs; int is a Win32 BOOL.

// The installation folder (the folder of the library's module), no trailing backslash.
VARNEL_API long GetAppPath(std::wstring* out);
// "QuenbrookPro.exe" or "TamzerScout.exe", whichever stands first in the
// installation folder; 0x80040612 with *out untouched when neither does.
VARNEL_API long GetAppExeName(std::wstring* out);
VARNEL_API int IsTamzerScout();
VARNEL_API long GetAppDisplayName(std::wstring* out);
VARNEL_API long GetAppInternalName(std::wstring* out);

// Value DefaultAppName of HKCU\Software\Ostrova\QuenbrookPro; the key is never created.
VARNEL_API long SetDefaultAppName(const std::wstring& name);
// "Quenbrook" when there is no readable, non-empty value.
VARNEL_API long GetDefaultAppName(std::wstring* out);

// Folders below the installation folder, each ending in a backslash.
VARNEL_API long GetPresetsLocation(std::wstring* out);
VARNEL_API long GetLangFileLocation(std::wstring* out);
VARNEL_API long GetOCRTrainingDataLocation(std::wstring* out);

// TRUE when neither edition's context-menu class is installed.
VARNEL_API int IsPortableInstall();

} // namespace VARNEL
