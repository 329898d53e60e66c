#include "common/LibraryStatic.h"

#include <windows.h>

namespace {

// A plain pointer: nothing here has a destructor for the C runtime to run.
LibraryStaticNode* volatile g_newest = nullptr;

} // namespace

void RegisterLibraryStatic(LibraryStaticNode* node)
{
    for (;;)
    {
        LibraryStaticNode* newest = g_newest;
        node->next = newest;
        if (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile*>(&g_newest), node, newest) == newest)
            return;
    }
}

void DestroyLibraryStatics()
{
    LibraryStaticNode* node = static_cast<LibraryStaticNode*>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&g_newest), nullptr));
    while (node != nullptr)
    {
        LibraryStaticNode* next = node->next;
        node->destroy(node->object);
        node = next;
    }
}
