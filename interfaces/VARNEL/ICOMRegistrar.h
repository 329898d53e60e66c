#pragma once

// VARIANT_BOOL comes from wtypes.h, which a host defining WIN32_LEAN_AND_MEAN
// does not get through windows.h.
#include <windows.h>
#include <wtypes.h>

namespace VARNEL {

// The application's entries in the Windows shell: document types, context menus,
// the Explorer F3 helper and the start-up entries of the sibling programs. Hosts
// call these by slot: keep the order. Any non-zero argument means on; answers are
// VARIANT_TRUE or VARIANT_FALSE. long results are HRESULTs.
class ICOMRegistrar
{
public:
    virtual ~ICOMRegistrar() {}

    // The third answer is reserved and always VARIANT_FALSE.
    virtual long GetStates(VARIANT_BOOL* fileTypes, VARIANT_BOOL* folderMenus, VARIANT_BOOL* reserved,
                           VARIANT_BOOL* explorerF3) = 0;
    virtual long SetFileTypes(VARIANT_BOOL on) = 0;
    virtual long SetFolderMenus(VARIANT_BOOL on) = 0;
    virtual long SetExplorerF3(VARIANT_BOOL on) = 0;
    virtual long Reserved(long unused) = 0;
    virtual long IsHotKeyStartupOn(VARIANT_BOOL* on) = 0;
    virtual long SetHotKeyStartup(VARIANT_BOOL on) = 0;
    virtual long IsFileMenuOn(VARIANT_BOOL* on) = 0;
    virtual long SetFileMenu(VARIANT_BOOL on) = 0;
    virtual long SetIndexScheduler(VARIANT_BOOL on) = 0;
};

} // namespace VARNEL
