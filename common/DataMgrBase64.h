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

// Replaces out with the decoded bytes (none for text without any). False when
// the text is not valid base64; the failure is then in the log.
bool DecodeBase64(const char* text, size_t length, std::vector<BYTE>& out);

} // namespace datamgr
