#pragma once

// Attribute values as the configuration store writes them, for other writers
// of XML that the store's readers read back.

#include <cstddef>
#include <string>

// Appends text as the value of an attribute between double quotes: the five
// predefined entities, control characters (CR, LF, tab ...) as character
// references, so that a parser's line-end handling cannot change them. False,
// with nothing appended, when text holds a NUL or an unpaired surrogate, which
// no reader can give back.
bool AppendXmlAttributeValue(std::string& out, const wchar_t* text, size_t length);
