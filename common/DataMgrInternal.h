#pragma once

// Pieces shared by the store's own source files.

#include <windows.h>

#include <string>

namespace datamgr {

// Writes value in lower-case hexadecimal without leading zeros ("0" for 0).
template <class Char>
Char* PutHex64(Char* out, unsigned __int64 value)
{
    static const char kDigits[] = "0123456789abcdef";
    Char reversed[16];
    int count = 0;
    do
    {
        reversed[count++] = static_cast<Char>(kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    while (count > 0)
        *out++ = reversed[--count];
    return out;
}

// Text in the ANSI code page to UTF-16; a failure is reported to the log and
// gives false. (Helpers.h's ToWide does the same once it is there.)
bool AnsiToWide(const char* text, size_t length, std::wstring& out);

// A name quoted for an error context; control characters are shown as \xNN
// so that the context stays one whole line.
inline std::wstring Quoted(const std::wstring& name)
{
    static const wchar_t kDigits[] = L"0123456789abcdef";
    std::wstring out = L"\"";
    for (wchar_t c : name)
    {
        if (c < 0x20)
        {
            out += L"\\x";
            out += kDigits[c >> 4];
            out += kDigits[c & 0xF];
        }
        else
        {
            out += c;
        }
    }
    out += L"\"";
    return out;
}

} // namespace datamgr
