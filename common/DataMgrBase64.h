#pragma once

// Base64 for the configuration XML, over memory: the codec of base64.h gives
// the layout (76-character lines, each ended by CR LF) and the decoding rules;
// these work straight on the document's buffers, which matters for large byte
// items. Whatever the fast path does not take as plainly valid goes to
// Base64DecodeString, so failures are judged and reported in one place.

#include "ConfigTypes.h"

#include <cstddef>
#include <vector>

namespace datamgr {

// Characters that PutBase64 writes for length bytes.
size_t Base64Size(size_t length);
char* PutBase64(char* out, const BYTE* data, size_t length);

// Room that decoding length characters may need.
inline size_t MaxDecodedSize(size_t length)
{
    return length / 4 * 3 + 3;
}

// Decodes into out (room for MaxDecodedSize) and gives the count in *decoded.
// False when the text is not valid base64; the failure is then in the log.
bool DecodeBase64(const char* text, size_t length, BYTE* out, size_t* decoded);
// The same into a buffer that is resized to the decoded bytes.
bool DecodeBase64(const char* text, size_t length, std::vector<BYTE>& out);

} // namespace datamgr
