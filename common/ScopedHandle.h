#pragma once

// Owning wrappers of Win32 handles.

#include <windows.h>

// Owns one handle and closes it with Close when it goes. Close() gives the
// result of closing, for writers that must know the data reached the file.
template <BOOL(WINAPI* CloseFunction)(HANDLE)>
class CScopedHandle
{
public:
    explicit CScopedHandle(HANDLE handle) : m_handle(handle) {}
    ~CScopedHandle() { Close(); }
    CScopedHandle(const CScopedHandle&) = delete;
    CScopedHandle& operator=(const CScopedHandle&) = delete;

    bool IsOpen() const { return m_handle != INVALID_HANDLE_VALUE && m_handle != NULL; }
    HANDLE Get() const { return m_handle; }

    // Gives the handle up without closing it.
    HANDLE Release()
    {
        HANDLE handle = m_handle;
        m_handle = NULL;
        return handle;
    }

    // TRUE when there was nothing to close.
    BOOL Close()
    {
        if (!IsOpen())
            return TRUE;
        HANDLE handle = m_handle;
        m_handle = NULL;
        return CloseFunction(handle);
    }

private:
    HANDLE m_handle;
};

typedef CScopedHandle<&CloseHandle> CFileHandle;
// Any other kernel handle closed with CloseHandle: tokens, mutexes, events, processes, threads.
typedef CScopedHandle<&CloseHandle> CKernelHandle;
typedef CScopedHandle<&FindClose> CFindHandle;
