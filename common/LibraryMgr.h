#pragma once

// The maker's extension libraries: DLLs in the installation folder, not
// registered with COM, whose export NRCreateInstance creates objects by ProgID.
// Each library is loaded at most once per cache, and a failed load is
// remembered: it is not tried again while the cache lives.

#include "common/QBCritSec.h"

#include <windows.h>

#include <objbase.h>

#include <functional>
#include <map>
#include <string>

class CLibraryMgr
{
public:
    // Gives the installation folder, as VARNEL::GetAppPath does.
    typedef std::function<HRESULT(std::wstring*)> FolderSource;

    explicit CLibraryMgr(FolderSource installFolder);
    ~CLibraryMgr();  // frees what FreeLibraries has not
    CLibraryMgr(const CLibraryMgr&) = delete;
    CLibraryMgr& operator=(const CLibraryMgr&) = delete;

    // The module of a bare file name in the installation folder, loaded at the
    // first call; null when it could not be loaded, now or earlier. Names are
    // compared exactly. Raises "Get install location for library" when the folder
    // is unknown, empty or relative, or the name is not a bare file name; then no
    // entry is made.
    HMODULE GetLibrary(const std::wstring& name);

    // Lets the library's NRCreateInstance create the object of progId into *out.
    // The name is lower-cased first. Its result as it came (S_FALSE included);
    // failures are reported to the thread's log.
    HRESULT CreateExtension(const std::wstring& library, const std::wstring& progId, IUnknown** out);

    // Frees every loaded library and empties the cache. While the process is
    // terminating the libraries are left to the system: they may already be gone.
    void FreeLibraries(bool processTerminating);

private:
    struct Entry
    {
        std::wstring name;
        HMODULE module;
    };

    std::wstring LibraryPath(const std::wstring& name);

    std::map<std::wstring, Entry> m_entries;
    CQBCritSec m_lock;
    FolderSource m_installFolder;
};
