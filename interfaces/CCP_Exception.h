#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

// The error record thrown inside the library and handed to logs. Plain data,
// copied by value, so hosts built with the same toolchain can read it.
class CCP_Exception
{
public:
    long hr;
    std::wstring text;
    DWORD lastError;
    bool plainText;
    int line;

    CCP_Exception(long hr_, const std::wstring& text_, DWORD lastError_, bool plainText_, int line_)
        : hr(hr_), text(text_), lastError(lastError_), plainText(plainText_), line(line_)
    {
    }

    // The last error is read after the text is copied: the copy may allocate.
    CCP_Exception(long hr_, const std::wstring& text_)
        : hr(hr_), text(text_), lastError(0), plainText(false), line(-1)
    {
        lastError = GetLastError();
    }

    // "text failed. 0x80040612 (0x0) - :269"; block puts "\r\n\r\n" in place of ". ".
    std::wstring Format(bool block) const
    {
        if (hr >= 0)
            return text;
        std::wstring out = text;
        out += plainText ? L" " : L" failed";
        out += block ? L"\r\n\r\n" : L". ";
        out += L"0x" + Hex(static_cast<unsigned long>(hr));
        out += L" (0x" + Hex(lastError) + L")";
        if (line >= 0)
            out += L" - :" + std::to_wstring(line);
        return out;
    }

    static std::wstring Hex(unsigned long value)
    {
        wchar_t buffer[16];
        std::swprintf(buffer, sizeof buffer / sizeof buffer[0], L"%lx", value);
        return buffer;
    }
};
