#pragma once

// The main configuration: its built-in defaults, the upgrade and sentinel step,
// and the loading of config_v9.xml and the auxiliary files.

#include "INTERNAL_IFC/IConfigDataMgr.h"

#include <boost/shared_ptr.hpp>

#include <string>

// The sentinel that marks a main configuration as this library's own. Fixed for
// good: every stored configuration carries these two values.
const int kMainConfigSentinelNumber = 0x2F6B9D41;
extern const wchar_t kMainConfigSentinelText[];  // 38 characters, a GUID in registry form

// The two machine-dependent folders of the defaults; each gives false when it
// has no answer. Tests hand in their own.
struct MainDefaultFolders
{
    bool (*documents)(std::wstring* out);
    long (*installation)(std::wstring* out);
};
MainDefaultFolders SystemMainDefaultFolders();

// Writes every default into store; the installation folder's failure is
// reported and returned, with its three keys left out.
long BuildMainDefaults(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store,
                       const MainDefaultFolders& folders = SystemMainDefaultFolders());

// Whether a configuration file is there, as ProbeConfigFile answers: S_OK,
// S_FALSE for none, or the error that keeps it from being told.
typedef HRESULT (*ConfigFileProbe)(const std::wstring& path);

// VARNEL::LoadMainConfigurationPath with the look for config.xml passed in;
// tests hand in failures that Wine cannot produce (no rights as root).
long LoadMainConfigurationFolder(const std::wstring& folder, boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out,
                                 ConfigFileProbe probeOld);

// The upgrade and sentinel step: old keys migrated, derived keys filled, and a
// document that fails the sentinel replaced by the upgraded defaults.
long CheckMainConfigDefaults(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* cfg);
