#pragma once

// Base64 for the configuration XML, over memory: the codec of base64.h gives
// the layout (76-character lines, each ended by CR LF) and the decoding rules;
// these work straight on the document's buffers, which matters for large byte
// items. Whatever the fast path does not take as plainly valid goes to
// Base64DecodeString, so failures are judged and reported in one place.

#include "ConfigTypes.h"

#include <boost/shared_ptr.hpp>

#include <cstddef>

namespace datamgr {

// Characters that PutBase64 writes for length bytes.
size_t Base64Size(size_t length);
char* PutBase64(char* out, const BYTE* data, size_t length);

// The decoded bytes (an empty list for text without any), or an empty pointer
// when the text is not valid base64; the failure is then in the log.
boost::shared_ptr<CT_BYTELIST> DecodeBase64(const char* text, size_t length);

} // namespace datamgr
