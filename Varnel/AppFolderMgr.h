#pragma once

#include "VARNEL/IAppFolderMgr.h"
#include "common/QBCritSec.h"

#include <windows.h>

#include <string>

// The folder macros, as the master configuration spells them.
extern const wchar_t kInstallFolderMacro[];
extern const wchar_t kProductFolderMacro[];
extern const wchar_t kApplicationDataMacro[];
extern const wchar_t kTempFolderMacro[];
extern const wchar_t kThunderbirdProfilesMacro[];

class CAppFolderMgr : public VARNEL::IAppFolderMgr
{
public:
    CAppFolderMgr() = default;
    CAppFolderMgr(const CAppFolderMgr&) = delete;
    CAppFolderMgr& operator=(const CAppFolderMgr&) = delete;

    long GetAppDataFolder(std::wstring* out) override;
    std::wstring GetSystemTempFolder() override;
    std::wstring GetThunderbirdProfiles() override;
    std::wstring ExpandMacros(const std::wstring& text) override;
    long ResolveFolderPath(const std::wstring& path, std::wstring* out) override;
    long GetFolder(const std::wstring& name, std::wstring* out) override;

    long GetConfigLocation(std::wstring* out) override;
    long GetLogFileLocation(std::wstring* out) override;
    long GetCacheFolder(std::wstring* out) override;
    long GetFavouritesFolder(std::wstring* out) override;
    long GetIndexFolder(std::wstring* out) override;
    long GetCrashReportFolder(std::wstring* out) override;
    long GetBaseTempFolder(std::wstring* out) override;

private:
    // Replaces the first macro of the family that the path holds; false when the
    // result is a list of folders rather than one folder.
    bool ReplaceMacroFamily(std::wstring& path);

    CQBCritSec m_lock;       // guards only the cached folder
    std::wstring m_appData;  // empty until found
};

// The temporary folder as a GetTempPathW-like query gives it, read whole however
// long, without its trailing backslash; empty on failure.
typedef DWORD(WINAPI* TempPathQuery)(DWORD size, LPWSTR buffer);
std::wstring ReadTempPath(TempPathQuery query);

// The library's own folder manager, which serves the folder exports.
CAppFolderMgr& LibraryFolderMgr();
