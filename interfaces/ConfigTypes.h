#pragma once

#include <windows.h>

#include <vector>

// The payload of byte items and of decoded base64, shared through a shared pointer.
typedef std::vector<BYTE> CT_BYTELIST;
