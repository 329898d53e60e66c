/*
 * Checks the library cache against real DLLs: what it agrees to load, what it remembers and when
 * it lets go. A test builds a LibraryCache, whose callback reports a folder the test controls,
 * then asks for a library through CreateExtension or GetLibrary. Results are read from the
 * HRESULT, from the records in a scoped log and from GetModuleHandleW, which finds a loaded module
 * without loading it or adding a reference. Tests that look for a leftover module use a copy in
 * their own temporary folder, so that full path cannot match a DLL loaded from the executable's
 * folder.
 */
#include "common/LibraryMgr.h"

#include "TestSupport.h"
#include "platform/Addleaf/Addleaf.h"
#include "platform/atl/AtlBase.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::CScopedTestLog;
using testsupport::CTempFolder;

// Counted to tell a failed load from a refusal before the load or an answer from the cache. One
// test also compares it with a record's whole text, so it has to stay the complete message.
const wchar_t kLoadRecord[] = L"Loading library from install location";

// A cache over a folder the test can change between calls.
struct LibraryCache
{
    explicit LibraryCache(const std::wstring& folder_) : folder(folder_)
    {
    }
    HRESULT ReadFolder(std::wstring* out)
    {
        // A failure returns before out is written, so the cache sees the error code and no path.
        if (FAILED(folderResult))
            return folderResult;
        *out = folder;
        return S_OK;
    }

    std::wstring folder;
    HRESULT folderResult = S_OK;
    // Declared last, so the two fields its callback reads are initialized before it and destroyed
    // after it. The callback captures this, so a copied LibraryCache would still read the fields
    // of the original.
    CLibraryMgr libraries{[this](std::wstring* out) { return ReadFolder(out); }};
};

// Copies a DLL from the test executable's folder under the same name. The final FALSE lets
// CopyFileW overwrite an existing file.
bool CopyBeside(const std::wstring& name, const CTempFolder& folder)
{
    return CopyFileW((testsupport::ExecutableFolder() + L"\\" + name).c_str(), folder.File(name).c_str(), FALSE) !=
           FALSE;
}

// Fixes the ProgID, so callers vary only the library name and the folder behind the cache.
HRESULT CreateFilterMgr(CLibraryMgr& libraries, const std::wstring& library, IUnknown** out)
{
    return libraries.CreateExtension(library, ADDLEAF_EXTERNAL_FILTER_MGR, out);
}

TEST(LibraryMgr, LoadsOnlyABareNameFromAnAbsoluteFolder)
{
    // The expected code shows which check refused: a failing callback's code comes back unchanged,
    // an unusable folder gives E_FAIL and an unusable name gives E_INVALIDARG. "folder unknown"
    // pairs a good folder with E_ACCESSDENIED, so only the callback's result can cause that
    // failure.
    struct Case
    {
        const char* name;
        std::wstring folder;
        HRESULT folderResult;
        std::wstring library;
        HRESULT expected;
    } cases[] = {
        {"folder unknown", testsupport::ExecutableFolder(), E_ACCESSDENIED, L"addleaf.dll", E_ACCESSDENIED},
        {"empty folder", L"", S_OK, L"addleaf.dll", E_FAIL},
        {"relative folder", L"bin", S_OK, L"addleaf.dll", E_FAIL},
        {"drive-relative folder", L"Z:bin", S_OK, L"addleaf.dll", E_FAIL},
        {"rooted without drive", L"\\bin", S_OK, L"addleaf.dll", E_FAIL},
        {"empty name", testsupport::ExecutableFolder(), S_OK, L"", E_INVALIDARG},
        {"name with a folder", testsupport::ExecutableFolder(), S_OK, L"..\\bin\\addleaf.dll", E_INVALIDARG},
        {"name with a slash", testsupport::ExecutableFolder(), S_OK, L"./addleaf.dll", E_INVALIDARG},
        {"absolute name", testsupport::ExecutableFolder(), S_OK, testsupport::ExecutableFolder() + L"\\addleaf.dll",
         E_INVALIDARG},
        {"drive name", testsupport::ExecutableFolder(), S_OK, L"Z:addleaf.dll", E_INVALIDARG},
        {"dot dot", testsupport::ExecutableFolder(), S_OK, L"..", E_INVALIDARG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog log;
        LibraryCache cache(c.folder);
        cache.folderResult = c.folderResult;
        IUnknown* created = nullptr;
        EXPECT_EQ(c.expected, CreateFilterMgr(cache.libraries, c.library, &created));
        EXPECT_EQ(nullptr, created);
        // One record for the refusal and none for a load: the request was turned down before the
        // load was tried.
        EXPECT_EQ(1u, log.Log().CountHolding(L"Get install location for library"));
        EXPECT_EQ(0u, log.Log().CountHolding(kLoadRecord));

        // No entry was made: with a usable folder the next call loads.
        cache.folder = testsupport::ExecutableFolder();
        cache.folderResult = S_OK;
        ATL::CComPtr<IUnknown> object;
        // CreateExtension lower-cases the name, so after the folder cases this asks for the same
        // entry again, and a remembered failure would come back here instead of S_OK.
        EXPECT_EQ(S_OK, CreateFilterMgr(cache.libraries, L"Addleaf.dll", &object));
        EXPECT_NE(nullptr, object.p);
    }
}

TEST(LibraryMgr, MissingLibraryIsRememberedAndLoggedOnce)
{
    CScopedTestLog log;
    CTempFolder folder;
    LibraryCache cache(folder.Path());
    IUnknown* created = nullptr;
    // The folder is valid but empty, so this request reaches the load itself and leaves two
    // records: one from the load and one from the request around it.
    EXPECT_EQ(E_FAIL, CreateFilterMgr(cache.libraries, L"Addleaf.dll", &created));
    EXPECT_EQ(1u, log.Log().CountHolding(kLoadRecord));
    EXPECT_EQ(1u, log.Log().CountHolding(L"Getting library"));
    // The load's own record: E_FAIL and the plain text alone.
    std::vector<testsupport::CRecordingLog::Entry> entries = log.Log().Entries();
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(testsupport::CRecordingLog::Entry::Error, entries[0].kind);
    EXPECT_EQ(kLoadRecord, entries[0].text);
    EXPECT_EQ(E_FAIL, entries[0].hr);

    // Copied in afterwards, it is still not loaded, and not tried again.
    ASSERT_TRUE(CopyBeside(L"Addleaf.dll", folder));
    // The other spelling becomes the same lower-case key and meets the remembered failure,
    // although the file now exists.
    EXPECT_EQ(E_FAIL, CreateFilterMgr(cache.libraries, L"addleaf.dll", &created));
    EXPECT_EQ(nullptr, created);
    EXPECT_EQ(1u, log.Log().CountHolding(kLoadRecord));
    // Each failing request adds its own record, so this count goes from 1 to 2 while the load's
    // count stays at 1.
    EXPECT_EQ(2u, log.Log().CountHolding(L"Getting library"));
    EXPECT_EQ(nullptr, GetModuleHandleW(folder.File(L"Addleaf.dll").c_str()));
}

TEST(LibraryMgr, NeverLoadsFromTheWorkingFolder)
{
    CScopedTestLog log;
    CTempFolder installation;
    CTempFolder working;
    // The DLL exists only in the working folder, so a load by bare name through the standard
    // search order could find it, while a load from the installation folder must fail.
    ASSERT_TRUE(CopyBeside(L"Addleaf.dll", working));
    wchar_t saved[MAX_PATH] = {};
    ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH, saved));
    ASSERT_TRUE(SetCurrentDirectoryW(working.Path().c_str()));
    LibraryCache cache(installation.Path());
    IUnknown* created = nullptr;
    HRESULT hr = CreateFilterMgr(cache.libraries, L"addleaf.dll", &created);
    // Restored before the checks and before the temporary folders are destroyed, since Windows
    // does not remove a folder that is a process's current directory.
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(E_FAIL, hr);
    EXPECT_EQ(nullptr, created);
    EXPECT_EQ(nullptr, GetModuleHandleW(working.File(L"Addleaf.dll").c_str()));
}

TEST(LibraryMgr, NamesAreLowerCasedOnceButCachedExactly)
{
    CScopedTestLog log;
    LibraryCache cache(testsupport::ExecutableFolder());
    // Both pointers are declared after the cache, so the objects are released while the cache that
    // holds their library still exists.
    ATL::CComPtr<IUnknown> first;
    ATL::CComPtr<IUnknown> second;
    EXPECT_EQ(S_OK, CreateFilterMgr(cache.libraries, L"ADDLEAF.DLL", &first));
    EXPECT_EQ(S_OK, CreateFilterMgr(cache.libraries, L"addleaf.dll", &second));
    HMODULE module = cache.libraries.GetLibrary(L"addleaf.dll");
    EXPECT_NE(nullptr, module);
    // GetLibrary itself compares exactly: another spelling is another entry of the same file.
    EXPECT_EQ(module, cache.libraries.GetLibrary(L"Addleaf.dll"));
    // Successful requests write nothing, so an empty log also shows that none of the four calls
    // failed along the way.
    EXPECT_EQ(0u, log.Log().Count());
}

// Threads that ask at once share one load: a second load would keep a reference
// that the cache does not hold, and the library would stay after the cache freed it.
TEST(LibraryMgr, ThreadsAskingAtOnceShareOneLoad)
{
    CScopedTestLog log;
    CTempFolder folder;
    ASSERT_TRUE(CopyBeside(L"Addleaf.dll", folder));
    const std::wstring path = folder.File(L"Addleaf.dll");
    {
        // The inner scope ends the cache's life before the module is looked up again below.
        LibraryCache cache(folder.Path());
        const int kThreads = 8;
        // Sized before the threads start, so each thread writes its own element and the vector
        // never reallocates under them.
        std::vector<HMODULE> modules(kThreads, nullptr);
        std::vector<std::thread> threads;
        // The index is captured by value because the loop changes it while earlier threads may
        // still be running.
        for (int i = 0; i < kThreads; ++i)
            threads.emplace_back([&, i] { modules[i] = cache.libraries.GetLibrary(L"addleaf.dll"); });
        for (std::thread& thread : threads)
            thread.join();
        for (HMODULE module : modules)
            EXPECT_EQ(GetModuleHandleW(path.c_str()), module);
        // The loop above would also pass if every handle were null, so one handle is checked
        // separately.
        EXPECT_NE(nullptr, modules[0]);
        cache.libraries.FreeLibraries(false);
    }
    // Windows counts references per module. With one load, the cache's single release brings the
    // count from 1 to 0 and the lookup gives null; with two loads it would stop at 1 and the
    // module would still be found.
    HMODULE left = GetModuleHandleW(path.c_str());
    EXPECT_EQ(nullptr, left);
    if (left != nullptr)
        FreeLibrary(left);
}

TEST(LibraryMgr, FailuresAfterTheLoad)
{
    // Both libraries load, so the failure comes from a later step, and the logged text tells
    // which: finding the create function or calling it.
    struct Case
    {
        const char* name;
        const wchar_t* library;
        const wchar_t* progId;
        HRESULT expected;
        const wchar_t* logged;
    } cases[] = {
        {"no export", L"Rillet.dll", ADDLEAF_EXTERNAL_FILTER_MGR, E_FAIL, L"Getting proc address for create instance"},
        {"unknown ProgID", L"Addleaf.dll", L"Addleaf.Unknown", CLASS_E_CLASSNOTAVAILABLE,
         L"Creating extension directly from library"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog log;
        LibraryCache cache(testsupport::ExecutableFolder());
        IUnknown* created = nullptr;
        EXPECT_EQ(c.expected, cache.libraries.CreateExtension(c.library, c.progId, &created));
        EXPECT_EQ(nullptr, created);
        EXPECT_EQ(1u, log.Log().CountHolding(c.logged));
    }
    CScopedTestLog log;
    LibraryCache cache(testsupport::ExecutableFolder());
    // A null out pointer is refused with E_POINTER, even though the library and ProgID are good.
    EXPECT_EQ(E_POINTER, cache.libraries.CreateExtension(L"addleaf.dll", ADDLEAF_EXTERNAL_FILTER_MGR, nullptr));
}

TEST(LibraryMgr, ASuccessOtherThanSOkPassesOnUnreported)
{
    CScopedTestLog log;
    LibraryCache cache(testsupport::ExecutableFolder());
    ATL::CComPtr<IUnknown> object;
    // S_FALSE counts as success under SUCCEEDED, so the caller must get both the code and the
    // object. A comparison with S_OK alone would turn this into a failure.
    EXPECT_EQ(S_FALSE, cache.libraries.CreateExtension(L"Varnel_Fixture_Extension.dll", L"Fixture.SuccessFalse", &object));
    EXPECT_NE(nullptr, object.p);
    EXPECT_EQ(0u, log.Log().Count());
}

TEST(LibraryMgr, FreeingLeavesLibrariesToAnEndingProcess)
{
    // With false the cache gives its reference back and the module goes; with true it leaves the
    // module loaded.
    struct Case
    {
        bool processTerminating;
        bool stillLoaded;
    } cases[] = {{false, false}, {true, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.processTerminating);
        CScopedTestLog log;
        CTempFolder folder;
        ASSERT_TRUE(CopyBeside(L"Addleaf.dll", folder));
        const std::wstring path = folder.File(L"Addleaf.dll");
        {
            LibraryCache cache(folder.Path());
            ASSERT_NE(nullptr, cache.libraries.GetLibrary(L"addleaf.dll"));
            EXPECT_NE(nullptr, GetModuleHandleW(path.c_str()));
            cache.libraries.FreeLibraries(c.processTerminating);
        }
        HMODULE left = GetModuleHandleW(path.c_str());
        EXPECT_EQ(c.stillLoaded, left != nullptr);
        if (left != nullptr)
            FreeLibrary(left);  // so that the folder can go
    }
}

} // namespace
