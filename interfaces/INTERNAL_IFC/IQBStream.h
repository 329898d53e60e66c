#pragma once

#include <windows.h>

namespace INTERNAL_IFC {

// A byte stream. Seek origins: 0 from the start, 1 from the current position, 2 from the end.
class IQBStream
{
public:
    virtual ~IQBStream() {}
    virtual HRESULT Write(const void* data, long count, ULONG* written) = 0;
    virtual HRESULT Read(void* buffer, long count, ULONG* read) = 0;
    virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) = 0;
};

} // namespace INTERNAL_IFC
