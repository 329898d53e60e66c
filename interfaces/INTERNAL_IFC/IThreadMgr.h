/*
 * Gives access to tables of values by int key, either with no table named or through a table
 * pointer the caller passes. A value is a DWORD, 32 bits even in a 64-bit process, so a pointer
 * does not fit there.
 */
#pragma once

#include <windows.h>

#include <map>

namespace INTERNAL_IFC {

enum ThreadKey
{
    TLS_KEY_CURRENT_LOG = 2
};

// Small per-thread tables of 32-bit values by key.
class IThreadMgr
{
public:
    virtual ~IThreadMgr() {}
    virtual std::map<int, DWORD>* GetThreadContext() = 0;
    virtual void SetThreadContext(std::map<int, DWORD>* table) = 0;
    virtual DWORD GetThreadValue(int key) = 0;
    virtual DWORD GetContextValue(std::map<int, DWORD>* table, int key) = 0;
    virtual void SetThreadValue(int key, DWORD value) = 0;
    virtual void SetContextValue(std::map<int, DWORD>* table, int key, DWORD value) = 0;
    virtual void ReleaseThreadContext() = 0;
    virtual void ClearThreadContext() = 0;
};

} // namespace INTERNAL_IFC
