// The shared master configuration in registry entry 7. The installation folder of
// these tests holds no master.xml, so a load gives the portable defaults; the
// cases with master.xml run in tests/folders.

#include "Varnel/MasterConfig.h"

#include "TestSupport.h"
#include "Varnel.h"
#include "Varnel/GlobalMgr.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <thread>
#include <vector>

namespace {

using INTERNAL_IFC::IConfigDataMgr;
typedef boost::shared_ptr<IConfigDataMgr> Store;

class CSomethingElse : public INTERNAL_IFC::IUnknownMgr
{
};

TEST(GlobalMasterConfiguration, TheHeldStoreIsSharedByEveryCall)
{
    Store placed = testsupport::MakeFoldersStore({{L"ConfigFile", L"C:\\placed\\"}});
    testsupport::CScopedMasterConfig master(placed);
    Store first;
    Store second;
    EXPECT_EQ(S_OK, VARNEL::GetGlobalMasterConfiguration(&first));
    EXPECT_EQ(S_OK, VARNEL::GetGlobalMasterConfiguration(&second));
    EXPECT_EQ(placed, first);
    EXPECT_EQ(placed, second);
    EXPECT_EQ(E_POINTER, VARNEL::GetGlobalMasterConfiguration(nullptr));
}

TEST(GlobalMasterConfiguration, AnEntryOfAnotherKindIsReplacedByALoadedHolder)
{
    testsupport::CScopedTestLog reports;
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> registry = GetLibraryRegistry();
    registry->SetInterface(INTERNAL_IFC::GM_MASTER_CONFIG, boost::make_shared<CSomethingElse>());

    Store loaded;
    ASSERT_EQ(S_OK, VARNEL::GetGlobalMasterConfiguration(&loaded));
    ASSERT_TRUE(loaded);
    EXPECT_EQ(L"$(InstallFolder)\\config\\", loaded->GetString(L"FOLDERS", L"ConfigFile", L""));
    std::wstring install;
    ASSERT_EQ(S_OK, VARNEL::GetAppPath(&install));
    EXPECT_EQ(install + L"\\master.xml", loaded->GetPath());

    boost::shared_ptr<VARNEL::CMasterConfig> holder =
        boost::dynamic_pointer_cast<VARNEL::CMasterConfig>(registry->GetInterface(INTERNAL_IFC::GM_MASTER_CONFIG));
    ASSERT_TRUE(holder);
    EXPECT_EQ(loaded, holder->GetConfig());
    EXPECT_EQ(0u, reports.Log().Count());
}

// The first callers meet at the library-wide lock: master.xml is read once and
// every thread gets the same store.
TEST(GlobalMasterConfiguration, ConcurrentFirstCallsShareOneStore)
{
    testsupport::CScopedTestLog reports;
    const size_t kThreads = 8;
    std::vector<Store> stores(kThreads);
    std::vector<long> results(kThreads, E_FAIL);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < kThreads; ++i)
        threads.emplace_back([&stores, &results, i] { results[i] = VARNEL::GetGlobalMasterConfiguration(&stores[i]); });
    for (std::thread& thread : threads)
        thread.join();
    for (size_t i = 0; i < kThreads; ++i)
    {
        EXPECT_EQ(S_OK, results[i]) << i;
        EXPECT_TRUE(stores[i]) << i;
        EXPECT_EQ(stores[0], stores[i]) << i;
    }
}

TEST(GlobalMasterConfiguration, WithoutARegistryEachCallLoadsItsOwn)
{
    testsupport::CLibraryPointersScope keep;
    SetLibraryRegistry(boost::shared_ptr<INTERNAL_IFC::IGlobalMgr>());
    Store first;
    Store second;
    EXPECT_EQ(S_OK, VARNEL::GetGlobalMasterConfiguration(&first));
    EXPECT_EQ(S_OK, VARNEL::GetGlobalMasterConfiguration(&second));
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_NE(first, second);
}

} // namespace
