#pragma once

// Markup that would hold tinyxml2 for quadratic time, found before it sees the text.

#include <cstddef>

// The value of a hexadecimal digit, or -1. Inline: the store reads every number with it.
inline int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// What in text would hold tinyxml2 for quadratic time, or null: a character
// reference that is malformed or names no character (tinyxml2 looks for the ';'
// of each one in the whole rest of the text), or an element with more quoted
// attribute values than maxAttributesPerElement (it compares each attribute
// with all earlier ones), or, when maxAttributeComparisons is not 0, elements
// whose attributes together take more comparisons than that. Comments, CDATA,
// declarations and other <! markup end where tinyxml2 ends them and resolve no
// references.
const wchar_t* FindSlowXmlMarkup(const char* text, size_t length, int maxAttributesPerElement,
                                 unsigned long long maxAttributeComparisons = 0);

// Raises hr ("Checking <what> for <problem>", at line) when text holds such markup.
void ThrowIfSlowXml(const char* text, size_t length, int maxAttributesPerElement, long hr, const wchar_t* what,
                    int line, unsigned long long maxAttributeComparisons = 0);
