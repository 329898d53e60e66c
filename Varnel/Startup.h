#pragma once

// Builds the global registry and the process-wide managers. On a failure part way
// nothing stays published, so a later GetGlobalMgr tries again; the failure passes on.
void InitGlobals();

class CLibraryMgr;
// The process-wide cache of the extension libraries of the installation folder;
// emptied when the library is unloaded.
CLibraryMgr& ExtensionLibraries();
