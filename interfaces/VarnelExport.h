#pragma once

// Functions exported by Varnel.dll. The library's own build (and its unit
// tests, which link the same objects) defines VARNEL_BUILDING_LIBRARY.
#if defined(VARNEL_BUILDING_LIBRARY)
#define VARNEL_API __declspec(dllexport)
#else
#define VARNEL_API __declspec(dllimport)
#endif
