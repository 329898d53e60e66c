#pragma once

// What the stream library's source files share.

#include <windows.h>

#include <new>

namespace rillet_detail {

inline HRESULT LastErrorResult()
{
    DWORD error = GetLastError();
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
}

// Nothing may leave the DLL as an exception.
template <class Body>
HRESULT Contained(Body&& body)
{
    try
    {
        return body();
    }
    catch (const std::bad_alloc&)
    {
        return E_OUTOFMEMORY;
    }
    catch (...)
    {
        return E_UNEXPECTED;
    }
}

} // namespace rillet_detail
