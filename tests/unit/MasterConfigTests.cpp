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

// An entry of this class can be put in the registry but does not cast to CMasterConfig.
class CSomethingElse : public INTERNAL_IFC::IUnknownMgr
{
};

TEST(MasterConfigurationFrom, DefaultsWithTheFolderMasterXmlOverThem)
{
    // FOLDERS gives ConfigFile and nothing else, so the LogFile and TempFolder values checked
    // below cannot have come from this text.
    const std::string oneKey =
        "<cfg ver=\"2\"><section name=\"FOLDERS\"><ConfigFile t=\"3\">D:\\cfg\\</ConfigFile></section>"
        "<section name=\"OTHER\"><K n=\"1\"/></section></cfg>";
    struct Case
    {
        const char* name;
        const char* xml;  // null: no master.xml
        long hr;
        const wchar_t* configFile;  // null: the load fails
    } cases[] = {
        {"no master.xml", nullptr, S_OK, L"$(InstallFolder)\\config\\"},
        {"one key", oneKey.c_str(), S_OK, L"D:\\cfg\\"},
        {"broken", "<cfg ver=\"2\"><section name=\"FOLDERS\">", static_cast<long>(0x80040612), nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row gets a folder of its own, so a master.xml written for one row is not there for
        // the next.
        testsupport::CTempFolder folder;
        if (c.xml != nullptr)
            testsupport::WriteWholeFile(folder.File(L"master.xml"), c.xml);
        testsupport::CScopedTestLog reports;
        // The out pointer starts on a known store. Comparing pointers afterwards tells whether the
        // call replaced it: a failed load has to leave it alone, a successful one has to set
        // another.
        Store untouched = testsupport::MakeFoldersStore({});
        Store out = untouched;
        EXPECT_EQ(c.hr, LoadMasterConfigurationFrom(folder.Path(), &out));
        if (c.configFile == nullptr)
        {
            EXPECT_EQ(untouched, out);
            std::vector<testsupport::CRecordingLog::Entry> logged = reports.Log().Entries();
            ASSERT_FALSE(logged.empty());
            EXPECT_NE(std::wstring::npos, logged.back().text.find(L"Loading user config file failed"));
            EXPECT_EQ(c.xml, testsupport::ReadWholeFile(folder.File(L"master.xml"))) << "left where it was";
            // After a failed load the out pointer still leads to the untouched store, so the
            // checks on loaded values below do not apply.
            continue;
        }
        ASSERT_NE(untouched, out);
        EXPECT_EQ(c.configFile, out->GetString(L"FOLDERS", L"ConfigFile", L""));
        // Keys the file does not hold keep the portable defaults.
        EXPECT_EQ(L"$(InstallFolder)\\logs\\", out->GetString(L"FOLDERS", L"LogFile", L""));
        EXPECT_EQ(L"$(TempFolder)\\", out->GetString(L"FOLDERS", L"TempFolder", L""));
        // This holds for the first row too: the store carries the path of master.xml even when
        // there is no such file, and its absence counts neither as a change nor as something to
        // report.
        EXPECT_EQ(folder.File(L"master.xml"), out->GetPath());
        EXPECT_FALSE(out->HasFileChanged());
        EXPECT_EQ(0u, reports.Log().Count());
    }
}

TEST(GlobalMasterConfiguration, TheHeldStoreIsSharedByEveryCall)
{
    Store placed = testsupport::MakeFoldersStore({{L"ConfigFile", L"C:\\placed\\"}});
    // The store has to be in place before the first call. Both calls must then return this very
    // pointer; a copy with equal content would fail the comparison.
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
    // The expected path is built from the folder the library itself reports, so the check does not
    // depend on where the tests are installed.
    ASSERT_EQ(S_OK, VARNEL::GetAppPath(&install));
    EXPECT_EQ(install + L"\\master.xml", loaded->GetPath());

    // Returning a good store is not enough: the entry must now hold a CMasterConfig with that same
    // store, or the next call would find the wrong kind again.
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
    // Both vectors get their full size before a thread starts. Each thread writes its own element,
    // so the references stay valid and no lock is needed, and a result that was not written stays
    // E_FAIL.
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
    // This scope is entered while the library pointers still have their earlier values; the
    // registry is emptied only after it.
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
