#pragma once

// Reading whole file streams of the stream library.

#include "platform/Rillet/Rillet.h"

#include <windows.h>

#include <string>

// The largest stream read whole: 500 MiB.
const ULONGLONG kMaxStreamStringSize = 524288000;

// Reads the whole stream from its start into *out (bytes as they are). A stream over
// the limit fails with 0x80040612, one that delivers less than its size with
// 0x8004060E; an empty stream gives an empty text.
HRESULT ReadStreamIntoString(INTERNAL_IFC::IFileStream* stream, std::string* out);

// The whole file, opened for reading (others may write) and read; a failure
// raises with openContext or readContext.
std::string ReadFileThroughStream(const std::wstring& path, const wchar_t* openContext, const wchar_t* readContext);

// The stream's size from its Stat.
HRESULT GetStreamSize(INTERNAL_IFC::IFileStream* stream, ULARGE_INTEGER* size);
