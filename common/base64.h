#pragma once

// Base64 (RFC 4648 alphabet, "=" padding) between byte streams, strings and byte lists.
// Encoded text comes in lines of 76 characters, each line, the last included, ending in CR LF.

#include "ConfigTypes.h"
#include "INTERNAL_IFC/IQBStream.h"

#include <boost/shared_ptr.hpp>

#include <windows.h>

#include <string>
#include <vector>

// Encodes length bytes read from in; fails when in delivers fewer.
long Base64EncodeStream(INTERNAL_IFC::IQBStream* in, int length, INTERNAL_IFC::IQBStream* out);
// Decodes up to length characters read from in, skipping characters outside the alphabet
// and stopping after a padded group. S_OK when the data ended on a group (or padding),
// S_FALSE when only skipped characters followed the last group; a partial group fails.
long Base64DecodeStream(INTERNAL_IFC::IQBStream* in, int length, INTERNAL_IFC::IQBStream* out);

// The decoded bytes (an empty list for an empty text), or an empty pointer on failure.
boost::shared_ptr<CT_BYTELIST> Base64DecodeString(const std::string& text);
// The encoded text; empty for no bytes or on failure.
std::string Base64EncodeBytes(const BYTE* data, int length);
std::string Base64EncodeList(const std::vector<BYTE>& data);
