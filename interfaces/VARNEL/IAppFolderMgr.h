#pragma once

#include <string>

namespace VARNEL {

// The application's folders: the folder macros of the master configuration
// replaced, and each named folder resolved and created when missing. Hosts call
// these by slot: keep the order. long results are HRESULTs.
class IAppFolderMgr
{
public:
    virtual ~IAppFolderMgr() {}

    // The roaming application-data folder followed by \Ostrova\ and the edition's
    // internal name, no trailing backslash; E_FAIL when it cannot be had.
    virtual long GetAppDataFolder(std::wstring* out) = 0;
    // The system temporary folder without its trailing backslash; empty on failure.
    virtual std::wstring GetSystemTempFolder() = 0;
    // Thunderbird's profile folders joined by ";", empty when there are none.
    virtual std::wstring GetThunderbirdProfiles() = 0;
    // The text with the first $(InstallFolder), $(ApplicationData) and
    // $(TempFolder) replaced, matched in any case; tests and creates nothing.
    virtual std::wstring ExpandMacros(const std::wstring& text) = 0;
    // The path with its first macro family replaced and the folder created when
    // missing ($(ThunderbirdProfiles) gives a list and creates nothing).
    virtual long ResolveFolderPath(const std::wstring& path, std::wstring* out) = 0;
    // The resolved folder of key name in section FOLDERS of the master configuration.
    virtual long GetFolder(const std::wstring& name, std::wstring* out) = 0;

    virtual long GetConfigLocation(std::wstring* out) = 0;     // "ConfigFile"
    virtual long GetLogFileLocation(std::wstring* out) = 0;    // "LogFile"
    virtual long GetCacheFolder(std::wstring* out) = 0;        // "CacheFolder"
    virtual long GetFavouritesFolder(std::wstring* out) = 0;   // "FavouriteFolder"
    virtual long GetIndexFolder(std::wstring* out) = 0;        // "IndexFolder"
    virtual long GetCrashReportFolder(std::wstring* out) = 0;  // "CrashReports"
    virtual long GetBaseTempFolder(std::wstring* out) = 0;     // "TempFolder"
};

} // namespace VARNEL
