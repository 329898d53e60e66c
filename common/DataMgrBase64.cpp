/*
 * Encodes bytes as base64 lines and decodes them again, in buffers the caller provides. For
 * encoding, the caller sizes the buffer with Base64Size and PutBase64 fills it group by group.
 * Decoding first tries four characters at once through a lookup table, and drops to one character
 * at a time around line ends, padding and other characters outside the alphabet. Text whose groups
 * do not work out is decoded again from its start by the shared codec, over whatever was already
 * written. The vector overload sizes its own buffer and then calls the same decoder.
 */
#include "common/DataMgrBase64.h"

#include "common/base64.h"

#include <algorithm>
#include <string>

namespace datamgr {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const size_t kGroupsPerLine = 19;
const unsigned char kPad = 64;
const unsigned char kSkipped = 255;

const UINT32 kNotPlain = 0x01000000;  // above any 24 bits of a group

// value: the 6 bits of a character, kPad or kSkipped. shifted[k]: the bits
// already moved to place k of a group of four, or kNotPlain for anything else.
struct DecodeTable
{
    unsigned char value[256];
    UINT32 shifted[4][256];
    DecodeTable()
    {
        for (int c = 0; c < 256; ++c)
        {
            value[c] = kSkipped;
            for (int k = 0; k < 4; ++k)
                shifted[k][c] = kNotPlain;
        }
        for (UINT32 i = 0; i < 64; ++i)
        {
            unsigned char c = static_cast<unsigned char>(kAlphabet[i]);
            value[c] = static_cast<unsigned char>(i);
            // 'B' has value 1, so it is stored as 0x40000 for place 0 and as 1 for place 3.
            for (int k = 0; k < 4; ++k)
                shifted[k][c] = i << (18 - 6 * k);
        }
        // Only value knows '='; its shifted entries stay kNotPlain, so padding always leaves the
        // fast loop.
        value[static_cast<unsigned char>('=')] = kPad;
    }
};

const DecodeTable kDecode;

// Takes 1 to 3 bytes; absent ones count as zero bits and show as '='. The single byte 0x4D becomes
// "TQ==".
char* PutGroup(char* out, const BYTE* data, size_t count)
{
    unsigned long bits = static_cast<unsigned long>(data[0]) << 16;
    if (count > 1)
        bits |= static_cast<unsigned long>(data[1]) << 8;
    if (count > 2)
        bits |= data[2];
    out[0] = kAlphabet[(bits >> 18) & 0x3F];
    out[1] = kAlphabet[(bits >> 12) & 0x3F];
    out[2] = count > 1 ? kAlphabet[(bits >> 6) & 0x3F] : '=';
    out[3] = count > 2 ? kAlphabet[bits & 0x3F] : '=';
    return out + 4;
}

} // namespace

size_t Base64Size(size_t length)
{
    if (length == 0)
        return 0;
    size_t groups = (length + 2) / 3;
    // A started line counts as a full one: 58 bytes make 20 groups on 2 lines, so 80 + 4 = 84
    // characters.
    size_t lines = (groups + kGroupsPerLine - 1) / kGroupsPerLine;
    return groups * 4 + lines * 2;
}

char* PutBase64(char* out, const BYTE* data, size_t length)
{
    size_t inLine = 0;
    while (length > 0)
    {
        size_t count = length < 3 ? length : 3;
        out = PutGroup(out, data, count);
        data += count;
        length -= count;
        // The last group closes its line even when short, but a group that is both last and
        // nineteenth adds just one line end, as Base64Size counts it.
        if (++inLine == kGroupsPerLine || length == 0)
        {
            *out++ = '\r';
            *out++ = '\n';
            inLine = 0;
        }
    }
    return out;
}

namespace {

// What the shared codec makes of text that the fast path does not take.
bool DecodeWithCodec(const char* text, size_t length, BYTE* out, size_t* decoded)
{
    boost::shared_ptr<CT_BYTELIST> bytes = Base64DecodeString(std::string(text, length));
    if (!bytes)
        return false;
    // Never more than MaxDecodedSize: every 4 characters give at most 3 bytes.
    std::copy(bytes->begin(), bytes->end(), out);
    *decoded = bytes->size();
    return true;
}

} // namespace

bool DecodeBase64(const char* text, size_t length, BYTE* out, size_t* decoded)
{
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    BYTE* write = out;
    unsigned char group[4];
    size_t taken = 0;
    size_t i = 0;
    while (i < length)
    {
        // Whole groups of four plain characters, the bulk of every line.
        while (taken == 0 && length - i >= 4)
        {
            // One foreign character sets bit 24 of the result, so a single comparison checks all
            // four. "TWFu" gives 0x4D616E, the bytes of "Man".
            UINT32 bits = kDecode.shifted[0][in[i]] | kDecode.shifted[1][in[i + 1]] |
                          kDecode.shifted[2][in[i + 2]] | kDecode.shifted[3][in[i + 3]];
            if (bits >= kNotPlain)
                break;
            write[0] = static_cast<BYTE>(bits >> 16);
            write[1] = static_cast<BYTE>(bits >> 8);
            write[2] = static_cast<BYTE>(bits);
            write += 3;
            i += 4;
        }
        if (i == length)
            break;
        unsigned char value = kDecode.value[in[i++]];
        if (value == kSkipped)
            continue;
        group[taken++] = value;
        if (taken < 4)
            continue;
        // Reset before the padding exits below, because a nonzero count after the loop means the
        // text stopped inside a group.
        taken = 0;
        if (group[0] == kPad || group[1] == kPad)
            return DecodeWithCodec(text, length, out, decoded);
        *write++ = static_cast<BYTE>((group[0] << 2) | (group[1] >> 4));
        if (group[2] == kPad)
            break;  // padding ends the data; what follows is not read
        *write++ = static_cast<BYTE>((group[1] << 4) | (group[2] >> 2));
        if (group[3] == kPad)
            break;
        *write++ = static_cast<BYTE>((group[2] << 6) | group[3]);
    }
    if (taken != 0)
        return DecodeWithCodec(text, length, out, decoded);  // ends inside a group
    *decoded = static_cast<size_t>(write - out);
    return true;
}

bool DecodeBase64(const char* text, size_t length, std::vector<BYTE>& out)
{
    // Room for at least 3 bytes, even for empty text, which decodes to nothing and succeeds.
    out.resize(MaxDecodedSize(length));
    size_t decoded = 0;
    bool valid = DecodeBase64(text, length, out.data(), &decoded);
    out.resize(valid ? decoded : 0);
    return valid;
}

} // namespace datamgr
