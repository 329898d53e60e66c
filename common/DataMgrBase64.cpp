#include "common/DataMgrBase64.h"

#include "common/base64.h"

#include <boost/make_shared.hpp>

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

boost::shared_ptr<CT_BYTELIST> DecodeBase64(const char* text, size_t length)
{
    boost::shared_ptr<CT_BYTELIST> bytes = boost::make_shared<CT_BYTELIST>(length / 4 * 3 + 3);
    BYTE* out = bytes->data();
    unsigned char group[4];
    size_t taken = 0;
    bool done = false;
    for (size_t i = 0; i < length && !done; ++i)
    {
        unsigned char value = kDecode.value[static_cast<unsigned char>(text[i])];
        if (value == kSkipped)
            continue;
        group[taken++] = value;
        if (taken < 4)
            continue;
        taken = 0;
        if (group[0] == kPad || group[1] == kPad)
            return Base64DecodeString(std::string(text, length));
        *out++ = static_cast<BYTE>((group[0] << 2) | (group[1] >> 4));
        if (group[2] == kPad)
        {
            done = true;
            continue;
        }
        *out++ = static_cast<BYTE>((group[1] << 4) | (group[2] >> 2));
        if (group[3] == kPad)
        {
            done = true;
            continue;
        }
        *out++ = static_cast<BYTE>((group[2] << 6) | group[3]);
    }
    if (taken != 0)
        return Base64DecodeString(std::string(text, length));  // ends inside a group
    bytes->resize(static_cast<size_t>(out - bytes->data()));
    return bytes;
}

} // namespace datamgr
