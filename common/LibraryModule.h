#pragma once

#include <windows.h>

// The module that holds the library's code: Varnel.dll, or the test executable
// that links the same objects.
HMODULE GetLibraryModule();
void SetLibraryModule(HMODULE module);
