#pragma once

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IUnknownMgr.h"
#include "common/QBCritSec.h"

#include <boost/shared_ptr.hpp>

#include <windows.h>

#include <string>

// The section of the master configuration that names the folders.
extern const wchar_t kFoldersSection[];
extern const wchar_t kMasterFileName[];

namespace VARNEL {

// Holds the process's shared master configuration in registry entry 7. The held
// store is never empty: a holder is only made for a store that loaded.
class CMasterConfig : public INTERNAL_IFC::IUnknownMgr
{
public:
    explicit CMasterConfig(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config);
    CMasterConfig(const CMasterConfig&) = delete;
    CMasterConfig& operator=(const CMasterConfig&) = delete;

    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> GetConfig();

    // Whether the store's file is as last loaded, or is an edit that already
    // failed to load (so it is not read and reported again until it changes).
    bool IsUpToDate();
    // Reads a changed file into a copy of the store and moves the copy's content
    // into the shared store only when it loaded; a failure is reported and the
    // last good content stays for every holder.
    void Refresh();

private:
    CQBCritSec m_lock;
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> m_config;
    ULONGLONG m_rejectedTime;  // last-write time of an edit that failed to load; 0 when none
};

} // namespace VARNEL

// The master configuration of folder: the portable defaults with folder\master.xml
// merged over them.
long LoadMasterConfigurationFrom(const std::wstring& folder, boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out);
