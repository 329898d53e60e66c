/*
 * Keeps a NUMBERFMTW together with the two separator buffers its pointers refer to.
 */
#pragma once

#include <windows.h>

// The user's number format; hosts read the fields directly.
class CNumberFormatStruct
{
public:
    CNumberFormatStruct() : numberFormat()
    {
        decimalSep[0] = L'\0';
        thousandSep[0] = L'\0';
        numberFormat.lpDecimalSep = decimalSep;
        numberFormat.lpThousandSep = thousandSep;
    }
    virtual ~CNumberFormatStruct() {}
    // A member-wise copy would keep pointing at the source object's buffers and dangle once that
    // object is gone.
    CNumberFormatStruct(const CNumberFormatStruct&) = delete;
    CNumberFormatStruct& operator=(const CNumberFormatStruct&) = delete;

    // Holds nine characters plus the terminator.
    wchar_t decimalSep[10];
    wchar_t thousandSep[10];
    NUMBERFMTW numberFormat;
};
