#pragma once

// UTF-16 <-> UTF-8 for the configuration XML, straight into the caller's
// buffers: no temporary strings, no calls into the code-page tables.
// Ill-formed input becomes U+FFFD, as MultiByteToWideChar and
// WideCharToMultiByte do with flags 0.

#include <cstddef>
#include <string>

namespace utf8 {

const unsigned long kUnpairedSurrogate = 0xFFFFFFFFul;

// The code point at text[*i], advancing *i past it; kUnpairedSurrogate for a
// surrogate without its partner.
unsigned long ReadCodePoint(const wchar_t* text, size_t length, size_t* i);
// Writes code (below 0x110000) as UTF-8, at most 4 bytes, and returns the end.
char* PutCodePoint(char* out, unsigned long code);

// Bytes that EncodeUtf8 may write for length UTF-16 units.
inline size_t MaxEncodedBytes(size_t length)
{
    return length * 3;
}

// Writes the UTF-8 form of text to out (room for MaxEncodedBytes) and returns
// the end. exact, when given, is cleared if an unpaired surrogate was replaced.
char* EncodeUtf8(char* out, const wchar_t* text, size_t length, bool* exact = nullptr);

// Writes the UTF-16 form of length bytes of text to out (room for length
// units, never more are needed) and returns the end.
wchar_t* DecodeUtf8(const char* text, size_t length, wchar_t* out);
// The same as UTF-16LE bytes (room for 2 * length), for a buffer of bytes.
unsigned char* DecodeUtf8ToBytes(const char* text, size_t length, unsigned char* out);
// Replaces out with the UTF-16 form of length bytes of text.
void DecodeUtf8(const char* text, size_t length, std::wstring& out);

} // namespace utf8
