#include "common/XmlGuard.h"

#include "common/ErrorReport.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

const unsigned long kLargestCodePoint = 0x10FFFF;

const wchar_t kMalformedReference[] = L"a malformed character reference";
const wchar_t kTooManyAttributes[] = L"an element with more attributes than the formats use";

bool StartsWith(const char* p, const char* end, const char* literal)
{
    size_t length = std::strlen(literal);
    return static_cast<size_t>(end - p) >= length && std::memcmp(p, literal, length) == 0;
}

// Past the first marker at or after p, or end.
const char* SkipPast(const char* p, const char* end, const char* marker)
{
    const char* found = std::search(p, end, marker, marker + std::strlen(marker));
    return found == end ? end : found + std::strlen(marker);
}

// Past the character reference at p ("&#"), or null when it is malformed or
// names no character: tinyxml2 looks for the ';' of each one in the whole rest
// of the text.
const char* SkipCharacterReference(const char* p, const char* end)
{
    p += 2;
    const bool hex = p < end && *p == 'x';
    if (hex)
        ++p;
    const char* digits = p;
    unsigned long value = 0;
    for (; p < end; ++p)
    {
        int digit = hex ? HexDigitValue(*p) : *p >= '0' && *p <= '9' ? *p - '0' : -1;
        if (digit < 0)
            break;
        value = value * (hex ? 16 : 10) + static_cast<unsigned long>(digit);
        if (value > kLargestCodePoint)
            return nullptr;
    }
    if (p == digits || p == end || *p != ';' || value == 0 || (value >= 0xD800 && value <= 0xDFFF))
        return nullptr;
    return p + 1;
}

bool HasZeroByte(UINT32 word)
{
    return ((word - 0x01010101u) & ~word & 0x80808080u) != 0;
}

// Past the bytes at p that are neither stop nor '&', four a step; it may stop
// short of the first such byte, never past it.
const char* SkipPlain(const char* p, const char* end, char stop)
{
    const UINT32 stops = 0x01010101u * static_cast<unsigned char>(stop);
    const UINT32 references = 0x01010101u * static_cast<unsigned char>('&');
    while (end - p >= 4)
    {
        UINT32 word;
        std::memcpy(&word, p, sizeof word);
        if (HasZeroByte(word ^ stops) || HasZeroByte(word ^ references))
            break;
        p += 4;
    }
    return p;
}

// Up to the next stop character (or end), over text whose character references
// tinyxml2 will resolve; null at a malformed one.
const char* SkipText(const char* p, const char* end, char stop)
{
    while ((p = SkipPlain(p, end, stop)) < end && *p != stop)
    {
        if (*p == '&' && end - p > 1 && p[1] == '#')
        {
            p = SkipCharacterReference(p, end);
            if (p == nullptr)
                return nullptr;
        }
        else
        {
            ++p;
        }
    }
    return p;
}

// tinyxml2 compares each attribute of an element with the earlier ones: what a
// whole document may make it compare (0: no bound beyond the one per element).
class CAttributeBudget
{
public:
    explicit CAttributeBudget(unsigned long long comparisons) : m_left(comparisons), m_bounded(comparisons != 0) {}
    bool Take(int comparisons)
    {
        if (!m_bounded)
            return true;
        if (static_cast<unsigned long long>(comparisons) > m_left)
            return false;
        m_left -= static_cast<unsigned long long>(comparisons);
        return true;
    }

private:
    unsigned long long m_left;
    bool m_bounded;
};

// Past the start or end tag at p, whose attributes are counted by their quoted
// values (tinyxml2 reads attributes in end tags too); null with *problem set.
const char* SkipTag(const char* p, const char* end, int maxAttributes, CAttributeBudget& budget,
                    const wchar_t** problem)
{
    int attributes = 0;
    for (++p; p < end; ++p)
    {
        if (*p == '>')
            return p + 1;
        if (*p != '"' && *p != '\'')
            continue;
        if (++attributes > maxAttributes || !budget.Take(attributes - 1))
        {
            *problem = kTooManyAttributes;
            return nullptr;
        }
        p = SkipText(p + 1, end, *p);
        if (p == nullptr)
        {
            *problem = kMalformedReference;
            return nullptr;
        }
        if (p == end)
            break;
    }
    return end;
}

} // namespace

const wchar_t* FindSlowXmlMarkup(const char* text, size_t length, int maxAttributesPerElement,
                                 unsigned long long maxAttributeComparisons)
{
    CAttributeBudget budget(maxAttributeComparisons);
    const char* p = text;
    const char* end = text + length;
    const wchar_t* problem = nullptr;
    while (p < end)
    {
        p = SkipText(p, end, '<');
        if (p == nullptr)
            return kMalformedReference;
        if (p == end)
            break;
        if (StartsWith(p, end, "<!--"))
            p = SkipPast(p + 4, end, "-->");
        else if (StartsWith(p, end, "<![CDATA["))
            p = SkipPast(p + 9, end, "]]>");
        else if (StartsWith(p, end, "<?"))
            p = SkipPast(p + 2, end, "?>");
        else if (StartsWith(p, end, "<!"))
            p = SkipPast(p + 2, end, ">");
        else if ((p = SkipTag(p, end, maxAttributesPerElement, budget, &problem)) == nullptr)
            return problem;
    }
    return nullptr;
}


void ThrowIfSlowXml(const char* text, size_t length, int maxAttributesPerElement, long hr, const wchar_t* what,
                    int line, unsigned long long maxAttributeComparisons)
{
    if (const wchar_t* problem = FindSlowXmlMarkup(text, length, maxAttributesPerElement, maxAttributeComparisons))
        ThrowIfFailed(hr, (std::wstring(L"Checking ") + what + L" for " + problem).c_str(), line);
}
