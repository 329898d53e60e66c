#include "common/base64.h"

#include "common/ErrorReport.h"
#include "common/QBStream.h"

#include <boost/make_shared.hpp>

#include <array>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const char kPad = '=';
const int kGroupBytes = 3;
const int kGroupChars = 4;
const int kLineChars = 76;
const long kShortRead = static_cast<long>(0x8004060EUL);
const signed char kNotInAlphabet = -1;

// The inverse of the alphabet; every other byte, "=" included, is outside it.
const std::array<signed char, 256>& DecodeTable()
{
    static const std::array<signed char, 256> table = [] {
        std::array<signed char, 256> built;
        built.fill(kNotInAlphabet);
        for (int value = 0; value < 64; ++value)
            built[static_cast<unsigned char>(kAlphabet[value])] = static_cast<signed char>(value);
        return built;
    }();
    return table;
}

int SextetOf(char c)
{
    return DecodeTable()[static_cast<unsigned char>(c)];
}

bool IsGroupChar(char c)
{
    return c == kPad || SextetOf(c) != kNotInAlphabet;
}

void RequireStreams(INTERNAL_IFC::IQBStream* in, INTERNAL_IFC::IQBStream* out)
{
    if (in == nullptr || out == nullptr)
        ThrowIfFailed(E_POINTER, L"Checking streams", __LINE__);
}

// Reads exactly count bytes; a stream that delivers fewer fails instead of leaving zeros.
void ReadGroup(INTERNAL_IFC::IQBStream* in, unsigned char* group, int count)
{
    ULONG moved = 0;
    ThrowIfFailed(in->Read(group, count, &moved), L"Reading input chars", __LINE__);
    if (moved != static_cast<ULONG>(count))
        ThrowIfFailed(kShortRead, L"Reading input chars", __LINE__);
}

// The four characters of a group of count (1 to 3) bytes, padded with "=".
void EncodeGroup(const unsigned char* group, int count, char* chars)
{
    const unsigned long bits = (static_cast<unsigned long>(group[0]) << 16) |
                               (static_cast<unsigned long>(group[1]) << 8) | group[2];
    for (int i = 0; i < kGroupChars; ++i)
        chars[i] = kAlphabet[(bits >> (18 - 6 * i)) & 0x3F];
    if (count == 1)
        chars[2] = kPad;
    if (count < kGroupBytes)
        chars[3] = kPad;
}

long EncodeStream(INTERNAL_IFC::IQBStream* in, int length, INTERNAL_IFC::IQBStream* out)
{
    long result = S_OK;
    if (length < 1)
        return result;
    RequireStreams(in, out);
    int remaining = length;
    int lineChars = 0;
    while (remaining > 0)
    {
        const int count = remaining < kGroupBytes ? remaining : kGroupBytes;
        unsigned char group[kGroupBytes] = {0, 0, 0};
        ReadGroup(in, group, count);
        remaining -= count;

        char chars[kGroupChars + 2];
        EncodeGroup(group, count, chars);
        long charCount = kGroupChars;
        lineChars += kGroupChars;
        if (lineChars >= kLineChars || remaining == 0)
        {
            chars[charCount++] = '\r';
            chars[charCount++] = '\n';
            lineChars = 0;
        }
        result = out->Write(chars, charCount, nullptr);
        ThrowIfFailed(result, L"Writing output chars", __LINE__);
    }
    return result;
}

// The characters of one group as collected from the input.
struct CollectedGroup
{
    char chars[kGroupChars];
    int taken = 0;       // alphabet characters and "=" kept
    int consumed = 0;    // characters read, kept or skipped
    bool ended = false;  // the stream ran out before the group or the length did
};

CollectedGroup CollectGroup(INTERNAL_IFC::IQBStream* in, int available)
{
    CollectedGroup group;
    while (group.taken < kGroupChars && group.consumed < available)
    {
        char c = 0;  // a stream that claims a byte without giving one yields a skipped byte
        ULONG moved = 0;
        ThrowIfFailed(in->Read(&c, 1, &moved), L"Reading 64bit chunk", __LINE__);
        if (moved == 0)
        {
            group.ended = true;
            break;
        }
        ++group.consumed;
        if (IsGroupChar(c))
            group.chars[group.taken++] = c;
    }
    return group;
}

// Writes the 1 to 3 bytes of a full group; returns whether padding ended the data.
bool DecodeGroup(const CollectedGroup& group, INTERNAL_IFC::IQBStream* out, long& result)
{
    const char* chars = group.chars;
    // The encoder never pads the first two places; such a group carries no byte.
    if (chars[0] == kPad || chars[1] == kPad)
        ThrowIfFailed(E_FAIL, L"Validating BASE64 padding", __LINE__);
    unsigned char bytes[kGroupBytes];
    long count = 1;
    bytes[0] = static_cast<unsigned char>((SextetOf(chars[0]) << 2) | (SextetOf(chars[1]) >> 4));
    if (chars[2] != kPad)
    {
        bytes[count++] = static_cast<unsigned char>(((SextetOf(chars[1]) & 0x0F) << 4) | (SextetOf(chars[2]) >> 2));
        if (chars[3] != kPad)
            bytes[count++] = static_cast<unsigned char>(((SextetOf(chars[2]) & 0x03) << 6) | SextetOf(chars[3]));
    }
    result = out->Write(bytes, count, nullptr);
    ThrowIfFailed(result, L"Writing output to stream", __LINE__);
    return count < kGroupBytes;
}

long DecodeStream(INTERNAL_IFC::IQBStream* in, int length, INTERNAL_IFC::IQBStream* out)
{
    long result = S_OK;
    if (length < 1)
        return result;
    RequireStreams(in, out);
    int consumed = 0;
    bool done = false;
    while (length - consumed >= 1)
    {
        if (done)
            return result;  // nothing after a padded group is read
        const CollectedGroup group = CollectGroup(in, length - consumed);
        if (group.ended)
            break;
        consumed += group.consumed;
        const bool full = group.taken == kGroupChars;
        result = full ? S_OK : S_FALSE;
        if (full)
            done = DecodeGroup(group, out, result);
        if (!done && consumed == length && group.taken % kGroupChars == 0)
            done = true;
    }
    if (!done)
        ThrowIfFailed(E_FAIL, L"Validating BASE64 data processed correctly", __LINE__);
    return result;
}

} // namespace

long Base64EncodeStream(INTERNAL_IFC::IQBStream* in, int length, INTERNAL_IFC::IQBStream* out)
{
    return Guarded(VARNEL_SITE(), [&] { return EncodeStream(in, length, out); });
}

long Base64DecodeStream(INTERNAL_IFC::IQBStream* in, int length, INTERNAL_IFC::IQBStream* out)
{
    return Guarded(VARNEL_SITE(), [&] { return DecodeStream(in, length, out); });
}

boost::shared_ptr<CT_BYTELIST> Base64DecodeString(const std::string& text)
{
    // A std::string of a 32-bit process always fits a stream count.
    const long length = static_cast<long>(text.size());
    CMemStream in;
    if (FAILED(in.Write(text.data(), length, nullptr)) || FAILED(in.Seek(LARGE_INTEGER(), 0, nullptr)))
        return boost::shared_ptr<CT_BYTELIST>();
    // Decoded straight into a byte buffer that becomes the list without a copy.
    CMemStream out;
    if (Base64DecodeStream(&in, length, &out) < 0)
        return boost::shared_ptr<CT_BYTELIST>();
    return boost::make_shared<CT_BYTELIST>(out.TakeBytes());
}

std::string Base64EncodeBytes(const BYTE* data, int length)
{
    if (length <= 0)
        return std::string();
    CMemStream in;
    if (FAILED(in.Write(data, length, nullptr)) || FAILED(in.Seek(LARGE_INTEGER(), 0, nullptr)))
        return std::string();
    CStdStringStream out;
    if (Base64EncodeStream(&in, length, &out) < 0)
        return std::string();
    return out.Text();
}

std::string Base64EncodeList(const std::vector<BYTE>& data)
{
    return Base64EncodeBytes(data.empty() ? nullptr : data.data(), static_cast<int>(data.size()));
}
