#include "common/LibraryModule.h"

namespace {

// Stored by the entry point at process attach.
HMODULE g_module = NULL;

} // namespace

HMODULE GetLibraryModule()
{
    if (g_module == NULL)
    {
        // Not loaded as a DLL (the unit tests): the module that holds this code.
        HMODULE self = NULL;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&GetLibraryModule), &self);
        return self;
    }
    return g_module;
}

void SetLibraryModule(HMODULE module)
{
    g_module = module;
}
