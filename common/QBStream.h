#pragma once

// In-memory byte streams.

#include "INTERNAL_IFC/IQBStream.h"

#include <windows.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

// A growable byte buffer with one read/write position. A write ends the
// content after the written block, so rewriting from 0 replaces it whole.
class CMemStream : public INTERNAL_IFC::IQBStream
{
public:
    CMemStream() : m_position(0) {}
    // Starts over bytes taken as they are, at position 0.
    explicit CMemStream(std::vector<unsigned char> bytes) : m_buffer(std::move(bytes)), m_position(0) {}

    HRESULT Write(const void* data, long count, ULONG* written) override;
    HRESULT Read(void* buffer, long count, ULONG* read) override;
    // Origin 2 counts the move back from the end: length - move.
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;

    const std::vector<unsigned char>& Bytes() const { return m_buffer; }
    // Hands the content over without a copy; the stream is left empty at 0.
    std::vector<unsigned char> TakeBytes();
    DWORD Position() const { return m_position; }

private:
    std::vector<unsigned char> m_buffer;
    DWORD m_position;
};

// A stream over an 8-bit string stream with separate read and write positions;
// seeking moves only the write position.
class CStdStringStream : public INTERNAL_IFC::IQBStream
{
public:
    CStdStringStream();

    HRESULT Write(const void* data, long count, ULONG* written) override;
    HRESULT Read(void* buffer, long count, ULONG* read) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;

    // Everything written so far.
    std::string Text() const { return m_stream.str(); }

private:
    std::stringstream m_stream;
};
