// A load that runs out of memory says nothing about the file: the file stays
// where it is, whole, and the store never writes over it. The allocations of
// this executable fail on demand (operator new is replaced), so a valid file
// of a few megabytes meets a host with little address space left.

#include "TestSupport.h"
#include "Varnel.h"
#include "common/DataMgr.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

namespace {

// While above zero, every allocation of at least that many bytes fails.
volatile LONG g_failFrom = 0;

void* Allocate(std::size_t size)
{
    const LONG limit = g_failFrom;
    if (limit > 0 && size >= static_cast<std::size_t>(limit))
        throw std::bad_alloc();
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

} // namespace

void* operator new(std::size_t size)
{
    return Allocate(size);
}

void* operator new[](std::size_t size)
{
    return Allocate(size);
}

void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return Allocate(size);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept
{
    return operator new(size, tag);
}

void operator delete(void* block) noexcept
{
    std::free(block);
}

void operator delete[](void* block) noexcept
{
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept
{
    std::free(block);
}

void operator delete[](void* block, std::size_t) noexcept
{
    std::free(block);
}

namespace {

typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> Config;

const long kStdError = static_cast<long>(0x80040604L);
const wchar_t kLoadFailed[] = L"Configuration file could not be loaded, using default instead. Failed to load: ";

// Blocks of a megabyte or more cannot be had while it lives.
class CScarceMemory
{
public:
    CScarceMemory() { InterlockedExchange(&g_failFrom, 1 << 20); }
    ~CScarceMemory() { InterlockedExchange(&g_failFrom, 0); }
    CScarceMemory(const CScarceMemory&) = delete;
    CScarceMemory& operator=(const CScarceMemory&) = delete;
};

// A valid document of about 5.8 MB: Mine/Marker 7 and a long text.
std::string LargeDocument()
{
    return "<cfg ver=\"2\"><section name=\"Mine\"><Marker n=\"7\"/><Pad t=\"3\">" + std::string(5800000, 'x') +
           "</Pad></section></cfg>";
}

bool Exists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int MarkerOf(const Config& store)
{
    return store->GetInt(L"Mine", L"Marker", 0);
}

struct LowMemoryCase
{
    const char* name;
    const wchar_t* file;
    // Loads the folder's file as a host would; gives the store and its result.
    std::function<long(const testsupport::CTempFolder& folder, Config* store)> load;
    long loadHr;
    long loggedHr;  // the record of the loader that gave up on the file, 0 for none
};

TEST(LowMemory, AFileThatCouldNotBeLoadedForWantOfMemoryStaysAndIsNeverWrittenOver)
{
    const LowMemoryCase cases[] = {
        {"store", L"a.xml",
         [](const testsupport::CTempFolder& folder, Config* store) {
             *store = boost::make_shared<CDataMgr>();
             return (*store)->LoadFromFile(folder.File(L"a.xml"));
         },
         kStdError, 0},
        {"main configuration", L"config_v9.xml",
         [](const testsupport::CTempFolder& folder, Config* store) {
             return VARNEL::LoadMainConfigurationPath(folder.Path(), store);
         },
         S_OK, kStdError},
        {"auxiliary configuration", L"msg.xml",
         [](const testsupport::CTempFolder&, Config* store) { return VARNEL::LoadMessageConfiguration(store); },
         S_OK, kStdError},
    };
    const std::string document = LargeDocument();
    for (const LowMemoryCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::CTempFolder folder;
        const std::wstring path = folder.File(c.file);
        testsupport::WriteWholeFile(path, document);
        // The configuration folder of the auxiliary files; its log records them all.
        testsupport::CScopedMasterConfig master(
            testsupport::MakeFoldersStore({{L"ConfigFile", folder.Path() + L"\\"}}));
        Config store;
        long hr = S_OK;
        {
            CScarceMemory scarce;
            hr = c.load(folder, &store);
        }
        EXPECT_EQ(c.loadHr, hr);
        ASSERT_TRUE(store);
        EXPECT_EQ(0, MarkerOf(store));
        EXPECT_EQ(path, store->GetPath());
        if (c.loggedHr != 0)
        {
            EXPECT_EQ(1u, master.Log().CountErrors(c.loggedHr, kLoadFailed + path));
        }
        EXPECT_FALSE(Exists(ConfigBadPath(path))) << "nothing was found wrong with the file";
        EXPECT_TRUE(testsupport::ReadWholeFile(path) == document);

        store->SetInt(L"Mine", L"Marker", 9);
        EXPECT_EQ(kStdError, store->Save()) << "the file it could not read is never written over";
        EXPECT_TRUE(testsupport::ReadWholeFile(path) == document);
        Config again;
        ASSERT_EQ(S_OK, c.load(folder, &again)) << "with memory enough it loads";
        EXPECT_EQ(7, MarkerOf(again));
    }
}

} // namespace
