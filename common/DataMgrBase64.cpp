#include "common/DataMgrBase64.h"

#include "common/base64.h"

#include <string>

namespace datamgr {

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
const size_t kGroupsPerLine = 19;
const unsigned char kPad = 64;
const unsigned char kSkipped = 255;

struct DecodeTable
{
    unsigned char value[256];
    DecodeTable()
    {
        for (unsigned char& entry : value)
            entry = kSkipped;
        for (unsigned char i = 0; i < 64; ++i)
            value[static_cast<unsigned char>(kAlphabet[i])] = i;
        value[static_cast<unsigned char>('=')] = kPad;
    }
};

const DecodeTable kDecode;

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
bool DecodeWithCodec(const char* text, size_t length, std::vector<BYTE>& out)
{
    boost::shared_ptr<CT_BYTELIST> bytes = Base64DecodeString(std::string(text, length));
    if (!bytes)
        return false;
    out.swap(*bytes);
    return true;
}

} // namespace

bool DecodeBase64(const char* text, size_t length, std::vector<BYTE>& out)
{
    out.resize(length / 4 * 3 + 3);
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    BYTE* write = out.data();
    unsigned char group[4];
    size_t taken = 0;
    size_t i = 0;
    while (i < length)
    {
        // Whole groups of four plain characters, the bulk of every line.
        if (taken == 0 && length - i >= 4)
        {
            unsigned a = kDecode.value[in[i]], b = kDecode.value[in[i + 1]];
            unsigned c = kDecode.value[in[i + 2]], d = kDecode.value[in[i + 3]];
            if ((a | b | c | d) < 64)
            {
                unsigned long bits = (a << 18) | (b << 12) | (c << 6) | d;
                write[0] = static_cast<BYTE>(bits >> 16);
                write[1] = static_cast<BYTE>(bits >> 8);
                write[2] = static_cast<BYTE>(bits);
                write += 3;
                i += 4;
                continue;
            }
        }
        unsigned char value = kDecode.value[in[i++]];
        if (value == kSkipped)
            continue;
        group[taken++] = value;
        if (taken < 4)
            continue;
        taken = 0;
        if (group[0] == kPad || group[1] == kPad)
            return DecodeWithCodec(text, length, out);
        *write++ = static_cast<BYTE>((group[0] << 2) | (group[1] >> 4));
        if (group[2] == kPad)
            break;  // padding ends the data; what follows is not read
        *write++ = static_cast<BYTE>((group[1] << 4) | (group[2] >> 2));
        if (group[3] == kPad)
            break;
        *write++ = static_cast<BYTE>((group[2] << 6) | group[3]);
    }
    if (taken != 0)
        return DecodeWithCodec(text, length, out);  // ends inside a group
    out.resize(static_cast<size_t>(write - out.data()));
    return true;
}

} // namespace datamgr
