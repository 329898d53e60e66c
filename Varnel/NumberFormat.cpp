/*
 * Builds a number format from the current user's Windows locale settings: each one is read as
 * text, then kept as a separator, converted to a number or, for grouping, packed into decimal
 * digits. A setting that cannot be read becomes empty text or zero, and the build goes on.
 */
#include "Varnel/NumberFormat.h"

#include <cwchar>

namespace {

std::wstring ReadLocaleText(LCTYPE type)
{
    wchar_t buffer[100] = {0};
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, buffer, 100) == 0)
        return std::wstring();
    return buffer;
}

// Empty text, as after a failed read, converts to 0.
UINT ReadLocaleNumber(LCTYPE type)
{
    std::wstring text = ReadLocaleText(type);
    return static_cast<UINT>(std::wcstoul(text.c_str(), nullptr, 0));
}

// A separator of at most 9 characters and its terminator; a failed call leaves it empty.
void ReadLocaleSeparator(LCTYPE type, wchar_t (&target)[10])
{
    if (GetLocaleInfoW(LOCALE_USER_DEFAULT, type, target, 10) == 0)
        target[0] = L'\0';
}

} // namespace

UINT ParseGrouping(const std::wstring& text)
{
    UINT grouping = 0;
    for (wchar_t c : text)
    {
        // Zero is skipped like the semicolons, so a text of "0" leaves the result at 0, which
        // means no grouping.
        if (c >= L'1' && c <= L'9')
            grouping = grouping * 10 + static_cast<UINT>(c - L'0');
    }
    return grouping;
}

boost::shared_ptr<CNumberFormatStruct> BuildNumberFormat()
{
    boost::shared_ptr<CNumberFormatStruct> format(new CNumberFormatStruct());
    format->numberFormat.LeadingZero = ReadLocaleNumber(LOCALE_ILZERO);
    ReadLocaleSeparator(LOCALE_SDECIMAL, format->decimalSep);
    // The monetary thousands separator is the one the hosts show.
    ReadLocaleSeparator(LOCALE_SMONTHOUSANDSEP, format->thousandSep);
    format->numberFormat.NegativeOrder = ReadLocaleNumber(LOCALE_INEGNUMBER);
    format->numberFormat.Grouping = ParseGrouping(ReadLocaleText(LOCALE_SGROUPING));
    // Whole numbers: no digits after the decimal separator.
    format->numberFormat.NumDigits = 0;
    return format;
}
