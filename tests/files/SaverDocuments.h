#pragma once

// The two documents the config saver writes in turn; of different lengths, so
// that a reader that caught a file half-written would see neither.

#include <string>

namespace saver {

const wchar_t kSection[] = L"S";
const wchar_t kKey[] = L"K";

inline std::wstring Text(int which)
{
    return which == 0 ? std::wstring(300000, L'a') : std::wstring(100000, L'b');
}

} // namespace saver
