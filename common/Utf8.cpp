#include "common/Utf8.h"

#include <windows.h>

#include <cstring>

namespace utf8 {

namespace {

const wchar_t kReplacement = 0xFFFD;

bool IsHighSurrogate(unsigned unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLowSurrogate(unsigned unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

} // namespace

// The lead byte tells the length and each later byte carries six bits: U+20AC takes the three-byte
// branch and becomes E2 82 AC.
char* PutCodePoint(char* out, unsigned long code)
{
    if (code < 0x80)
    {
        *out++ = static_cast<char>(code);
    }
    else if (code < 0x800)
    {
        *out++ = static_cast<char>(0xC0 | (code >> 6));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    else if (code < 0x10000)
    {
        *out++ = static_cast<char>(0xE0 | (code >> 12));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    else
    {
        *out++ = static_cast<char>(0xF0 | (code >> 18));
        *out++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

unsigned long ReadCodePoint(const wchar_t* text, size_t length, size_t* i)
{
    unsigned unit = static_cast<unsigned short>(text[(*i)++]);
    // The bound is checked before the next unit is read, so a high surrogate at the end of the
    // text counts as unpaired. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (IsHighSurrogate(unit) && *i < length && IsLowSurrogate(static_cast<unsigned short>(text[*i])))
        return 0x10000 + ((unit - 0xD800) << 10) + (static_cast<unsigned short>(text[(*i)++]) - 0xDC00);
    if (IsHighSurrogate(unit) || IsLowSurrogate(unit))
        return kUnpairedSurrogate;
    return unit;
}

namespace {

// Reads the sequence that starts with a byte of 0x80 or more and returns the
// bytes it takes. An ill-formed one gives false and takes its longest prefix
// that could have begun a sequence (at least one byte): one U+FFFD each.
bool ReadSequence(const unsigned char* text, size_t available, unsigned long* code, size_t* used)
{
    unsigned char lead = text[0];
    size_t length;
    unsigned long value;
    // Only the second byte's range depends on the lead; later bytes need just the 10xxxxxx
    // pattern.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    *used = 1;
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        value = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;  // no overlong forms
        else if (lead == 0xED)
            high = 0x9F;  // no encoded surrogates
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;  // nothing above U+10FFFF
    }
    else
    {
        return false;
    }
    // On failure here *used is still 1, so the offending second byte is decoded afresh as a
    // possible start.
    if (available < 2 || text[1] < low || text[1] > high)
        return false;
    value = (value << 6) | (text[1] & 0x3F);
    // *used is both index and result. For E2 82 41 it stops at 2, so the caller writes one U+FFFD
    // and then reads 41 as "A".
    for (*used = 2; *used < length; ++*used)
    {
        if (*used >= available || (text[*used] & 0xC0) != 0x80)
            return false;
        value = (value << 6) | (text[*used] & 0x3F);
    }
    *code = value;
    return true;
}

} // namespace

// exact is only ever cleared, so the caller must set it to true beforehand.
char* EncodeUtf8(char* out, const wchar_t* text, size_t length, bool* exact)
{
    size_t i = 0;
    while (i < length)
    {
        if (static_cast<unsigned short>(text[i]) < 0x80)
        {
            *out++ = static_cast<char>(text[i++]);
            continue;
        }
        unsigned long code = ReadCodePoint(text, length, &i);
        if (code == kUnpairedSurrogate)
        {
            code = kReplacement;
            if (exact != nullptr)
                *exact = false;
        }
        out = PutCodePoint(out, code);
    }
    return out;
}

namespace {

// Writes UTF-16 units as they are.
struct CUnitWriter
{
    wchar_t* at;
    void Put(unsigned unit) { *at++ = static_cast<wchar_t>(unit); }
};

// Writes UTF-16 units as little-endian byte pairs, into a buffer of any alignment.
struct CByteWriter
{
    unsigned char* at;
    void Put(unsigned unit)
    {
        *at++ = static_cast<unsigned char>(unit);
        *at++ = static_cast<unsigned char>(unit >> 8);
    }
};

template <class Writer>
void Decode(const char* text, size_t length, Writer& write)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    while (i < length)
    {
        // Runs of ASCII, four bytes a step: most texts are nothing else.
        while (length - i >= 4)
        {
            UINT32 word;
            std::memcpy(&word, in + i, sizeof word);
            if ((word & 0x80808080u) != 0)
                break;
            write.Put(word & 0xFF);
            write.Put((word >> 8) & 0xFF);
            write.Put((word >> 16) & 0xFF);
            write.Put(word >> 24);
            i += 4;
        }
        if (i == length)
            break;
        unsigned char byte = in[i];
        if (byte < 0x80)
        {
            write.Put(byte);
            ++i;
            continue;
        }
        unsigned long code = 0;
        size_t used = 0;
        bool valid = ReadSequence(in + i, length - i, &code, &used);
        i += used;
        if (!valid)
        {
            write.Put(kReplacement);
            continue;
        }
        if (code >= 0x10000)
        {
            code -= 0x10000;
            write.Put(0xD800 + (code >> 10));
            write.Put(0xDC00 + (code & 0x3FF));
        }
        else
        {
            write.Put(code);
        }
    }
}

} // namespace

wchar_t* DecodeUtf8(const char* text, size_t length, wchar_t* out)
{
    CUnitWriter writer{out};
    Decode(text, length, writer);
    return writer.at;
}

unsigned char* DecodeUtf8ToBytes(const char* text, size_t length, unsigned char* out)
{
    CByteWriter writer{out};
    Decode(text, length, writer);
    return writer.at;
}

void DecodeUtf8(const char* text, size_t length, std::wstring& out)
{
    out.resize(length);
    if (length != 0)
        out.resize(static_cast<size_t>(DecodeUtf8(text, length, &out[0]) - out.data()));
}

} // namespace utf8
