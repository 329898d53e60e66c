#pragma once

// Pieces shared by the store's own source files.

#include "common/Helpers.h"

#include <windows.h>

#include <cstring>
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

// strlen, four bytes a step: the document and its long base64 values are
// measured on every load. Reads stay inside aligned words, so never cross into
// a page the text does not touch.
inline size_t TextLength(const char* text)
{
    const char* p = text;
    for (; reinterpret_cast<UINT_PTR>(p) % sizeof(UINT32) != 0; ++p)
        if (*p == '\0')
            return static_cast<size_t>(p - text);
    for (;; p += sizeof(UINT32))
    {
        UINT32 word;
        std::memcpy(&word, p, sizeof word);
        if (((word - 0x01010101u) & ~word & 0x80808080u) != 0)
            break;
    }
    while (*p != '\0')
        ++p;
    return static_cast<size_t>(p - text);
}

// Bytes in the ANSI code page to UTF-16; a failure is reported to the log,
// leaves out as it was and gives false.
inline bool AnsiToWide(const void* text, size_t length, std::wstring& out)
{
    return SUCCEEDED(ConvertToWide(CP_ACP, static_cast<const char*>(text), static_cast<int>(length), &out));
}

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
