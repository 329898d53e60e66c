/*
 * Tests CGlobalMgr, a table of shared manager pointers by id plus strings by key, and the
 * library-wide lookups built on it. A lookup goes from the published registry to the entry under a
 * fixed id and gives an empty pointer if either is absent or the entry has another type. Language
 * texts take a separate library-wide pointer instead. Several tests run a second thread to show
 * that replacing, clearing or releasing these objects does not disturb a reader.
 */
#include "Varnel/GlobalMgr.h"

#include "support/StubLanguageMgr.h"
#include "support/TestSupport.h"
#include "Varnel/LanguageMgr.h"
#include "Varnel/LogMgr.h"
#include "Varnel/ThreadMgr.h"

#include <gtest/gtest.h>

#include <boost/weak_ptr.hpp>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace {

using testsupport::CRecordingLog;
typedef boost::shared_ptr<INTERNAL_IFC::IUnknownMgr> EntryPtr;

using testsupport::CStubLanguageMgr;

class GlobalMgrTest : public ::testing::Test
{
protected:
    // Declared first and so destroyed last, after the managers below. The tests can therefore
    // change the library-wide pointers without setting them back.
    testsupport::CLibraryPointersScope restore;
    boost::shared_ptr<CGlobalMgr> registry{new CGlobalMgr()};
    boost::shared_ptr<CThreadMgr> threads{new CThreadMgr()};
    // Takes the thread manager, so it must stay declared after it.
    boost::shared_ptr<CLogMgr> logs{new CLogMgr(threads)};
    boost::shared_ptr<CStubLanguageMgr> language{new CStubLanguageMgr(L"translated")};
};

struct LookupCase
{
    const char* name;
    bool published;             // the registry is the library's
    EntryPtr thread, log, lang;  // what stands under ids 1, 2 and 4
    bool expectThread, expectLog, expectLang;
};

// The last row shifts the three managers to each other's ids: each entry is filled, but with the
// wrong type, and every lookup comes back empty.
TEST_F(GlobalMgrTest, LookupsGiveTheRightTypeOnlyFromTheirOwnId)
{
    const std::vector<LookupCase> cases = {
        {"no registry", false, threads, logs, language, false, false, false},
        {"all empty", true, EntryPtr(), EntryPtr(), EntryPtr(), false, false, false},
        {"each in its place", true, threads, logs, language, true, true, true},
        {"each in the wrong place", true, logs, language, threads, false, false, false},
    };
    for (const LookupCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One registry serves all rows, so each row writes all three entries, empty ones included,
        // to overwrite what the row before left.
        registry->SetInterface(INTERNAL_IFC::GM_THREAD_MGR, c.thread);
        registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, c.log);
        registry->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR, c.lang);
        SetLibraryRegistry(c.published ? registry : boost::shared_ptr<CGlobalMgr>());

        boost::shared_ptr<INTERNAL_IFC::IThreadMgr> thread = LookupThreadMgr();
        boost::shared_ptr<INTERNAL_IFC::ILogMgr> log = LookupLogMgr();
        boost::shared_ptr<RES::ILanguageMgr> lang = LookupLanguageMgr();
        EXPECT_EQ(c.expectThread, thread.get() == threads.get());
        EXPECT_EQ(c.expectLog, log.get() == logs.get());
        EXPECT_EQ(c.expectLang, lang.get() == language.get());
        // The comparisons above only show that a failed lookup did not give the expected manager.
        // These show that it gave nothing at all.
        EXPECT_EQ(c.expectThread, static_cast<bool>(thread));
        EXPECT_EQ(c.expectLog, static_cast<bool>(log));
        EXPECT_EQ(c.expectLang, static_cast<bool>(lang));
    }
}

// The log is reached through the registry and then its log manager. Each step of the test adds one
// missing link, and only the complete chain gives the log.
TEST_F(GlobalMgrTest, ActiveLogIsTheLogManagersLogOrNone)
{
    boost::shared_ptr<CRecordingLog> defaultLog(new CRecordingLog());
    logs->SetDefaultLog(defaultLog);
    SetLibraryRegistry(boost::shared_ptr<CGlobalMgr>());
    EXPECT_FALSE(GetActiveLog()) << "no registry";

    SetLibraryRegistry(registry);
    EXPECT_FALSE(GetActiveLog()) << "no log manager";

    registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, logs);
    EXPECT_EQ(boost::shared_ptr<IQBLog>(defaultLog), GetActiveLog());
}

// Both the library's lookup and the report texts copy under the manager's
// lock: a table cleared or replaced on another thread is never read half-way.
TEST_F(GlobalMgrTest, TextsAreCopiedWhileTheTableCannotChange)
{
    boost::shared_ptr<CLanguageMgr> manager(new CLanguageMgr());
    SetLibraryLanguageMgr(manager);
    // Each text repeats a single letter 4000 times, so a copy that mixes the two or stops early
    // equals neither.
    const std::wstring texts[] = {std::wstring(4000, L'a'), std::wstring(4000, L'b')};
    std::atomic<bool> stop(false);
    std::thread writer([&] {
        for (size_t round = 0; !stop; ++round)
        {
            CLanguageMgr::SharedTextList list = CLanguageMgr::NewTextList();
            CLanguageMgr::StoreText(*list, 539, texts[round % 2]);
            manager->ClearTables();
            manager->SetStringTable(CLanguageMgr::kTextTable, list);
        }
    });
    const std::function<std::wstring()> readers[] = {[] { return GetLanguageString(539); },
                                                      [] { return GetReportText(539); }};
    int torn = 0;
    for (int round = 0; round < 40000; ++round)
    {
        std::wstring text = readers[round % 2]();
        // Empty is a valid answer, because the writer clears the tables before it sets the new one
        // and a reader may come in between.
        if (!text.empty() && text != texts[0] && text != texts[1])
            ++torn;
    }
    // Has to come before the join, as the writer loops until it sees the flag.
    stop = true;
    writer.join();
    EXPECT_EQ(0, torn);
}

// Two empty cases differ: without a language manager the result is "<no language>", while a
// manager that has no text gives an empty string.
TEST_F(GlobalMgrTest, LanguageStringIsACopyOfTheLibrarysLanguageManagersText)
{
    SetLibraryLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>());
    EXPECT_EQ(L"<no language>", GetLanguageString(539));

    // The library-wide language pointer counts, not the registry entry.
    registry->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR, language);
    SetLibraryRegistry(registry);
    EXPECT_EQ(L"<no language>", GetLanguageString(539));

    SetLibraryLanguageMgr(language);
    std::wstring text = GetLanguageString(539);
    // Changing the manager's text after the call shows that the returned string is a copy of its
    // own.
    language->SetText(L"changed");
    EXPECT_EQ(L"translated", text);
    language->SetText(nullptr);
    EXPECT_EQ(L"", GetLanguageString(539));
}

struct IdCase
{
    int id;
    bool kept;  // a set entry is stored and given back
};

TEST_F(GlobalMgrTest, IdsOutsideTheTableAreEmptyAndIgnored)
{
    // 0 and 11 are the first and last ids that are kept; -1 and 12 lie just outside.
    const IdCase cases[] = {{3, true}, {0, true}, {11, true}, {-1, false}, {12, false}, {1000, false}};
    for (const IdCase& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_FALSE(registry->GetInterface(c.id)) << "a fresh registry is empty";
        boost::shared_ptr<CThreadMgr> entry(new CThreadMgr());
        registry->SetInterface(c.id, entry);
        EXPECT_EQ(c.kept, registry->GetInterface(c.id).get() == entry.get());
        // Two owners if the registry stored the entry, the local pointer and the table; one if the
        // id was ignored.
        EXPECT_EQ(c.kept ? 2 : 1, entry.use_count());
        registry->SetInterface(c.id, EntryPtr());
        EXPECT_EQ(1, entry.use_count()) << "an emptied entry lets its object go";
    }
}

// A second text under the same key replaces the first, and an unknown key gives an empty string.
// Unlike entry ids, keys may be negative.
TEST_F(GlobalMgrTest, StringsByKey)
{
    EXPECT_EQ(L"", registry->GetString(5));
    registry->SetString(5, L"first");
    registry->SetString(5, L"second");
    registry->SetString(-3, L"negative keys are keys too");
    EXPECT_EQ(L"second", registry->GetString(5));
    EXPECT_EQ(L"negative keys are keys too", registry->GetString(-3));
}

TEST_F(GlobalMgrTest, EarlierCopyOutlivesReleaseAll)
{
    registry->SetInterface(INTERNAL_IFC::GM_THREAD_MGR, threads);
    registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, logs);
    SetLibraryRegistry(registry);
    boost::shared_ptr<INTERNAL_IFC::IThreadMgr> held = LookupThreadMgr();
    // A weak pointer does not keep the log manager alive. Once the local pointer is reset, the
    // registry holds the last reference, so expiry proves that ReleaseAll let it go.
    boost::weak_ptr<CLogMgr> logsGone = logs;
    logs.reset();
    threads.reset();

    registry->ReleaseAll();
    EXPECT_TRUE(logsGone.expired()) << "the registry's reference is released";
    for (int id = 0; id < INTERNAL_IFC::GM_SLOT_COUNT; ++id)
        EXPECT_FALSE(registry->GetInterface(id)) << id;
    EXPECT_FALSE(LookupThreadMgr());

    // The copy taken before the release still owns the thread manager, which goes on working
    // though the registry no longer knows it.
    ASSERT_TRUE(held);
    held->SetThreadValue(9, 90);
    EXPECT_EQ(90u, held->GetThreadValue(9));
}

// An entry whose destructor waits (a bounded time) for another thread that asks
// the registry for something, as a manager stopping its worker would. The test
// owns the thread and the flags, and joins once ReleaseAll is over.
class CWaitsForLookupOnRelease : public INTERNAL_IFC::IUnknownMgr
{
public:
    CWaitsForLookupOnRelease(const boost::shared_ptr<CGlobalMgr>& registry, std::thread& worker,
                             std::atomic<bool>& looked, bool& answered)
        : m_registry(registry), m_worker(worker), m_looked(looked), m_answered(answered)
    {
    }
    ~CWaitsForLookupOnRelease() override
    {
        // The thread gets its own registry pointer and a reference to the test's flag, not the
        // members. If the wait below runs out, it may still be running after this object is gone.
        boost::shared_ptr<CGlobalMgr> registry = m_registry;
        std::atomic<bool>& looked = m_looked;
        m_worker = std::thread([registry, &looked] {
            registry->GetInterface(INTERNAL_IFC::GM_LOG_MGR);
            looked = true;
        });
        // Waits at most 200 times 10 ms. If ReleaseAll held its lock here, the other thread could
        // not finish, and the limit turns a deadlock into a failed check.
        for (int waited = 0; waited < 2000 && !looked; waited += 10)
            Sleep(10);
        m_answered = looked;
    }

private:
    // The entry and the registry own each other until ReleaseAll drops the entry, so a test that
    // uses this class has to call it.
    boost::shared_ptr<CGlobalMgr> m_registry;
    std::thread& m_worker;
    std::atomic<bool>& m_looked;
    bool& m_answered;
};

TEST_F(GlobalMgrTest, ReleaseAllReleasesEntriesOutsideItsLock)
{
    std::thread worker;
    std::atomic<bool> looked(false);
    bool answered = false;
    registry->SetInterface(INTERNAL_IFC::GM_MASTER_CONFIG,
                           EntryPtr(new CWaitsForLookupOnRelease(registry, worker, looked, answered)));
    registry->ReleaseAll();
    // The destructor started this thread inside ReleaseAll. It must be joined before the
    // std::thread object goes out of scope, or the program terminates.
    worker.join();
    EXPECT_TRUE(answered) << "another thread's lookup waited for the release to end";
    EXPECT_FALSE(registry->GetInterface(INTERNAL_IFC::GM_MASTER_CONFIG));
}

// The published registry switches between the filled one, none and a new empty one. A lookup may
// find nothing at any moment, but what it finds must be the one thread manager.
TEST_F(GlobalMgrTest, LookupsSurviveTheRegistryBeingReplacedMeanwhile)
{
    registry->SetInterface(INTERNAL_IFC::GM_THREAD_MGR, threads);
    std::atomic<bool> stop(false);
    std::thread replacer([&] {
        for (int i = 0; i < 2000; ++i)
        {
            SetLibraryRegistry(i % 2 == 0 ? registry : boost::shared_ptr<CGlobalMgr>());
            SetLibraryRegistry(boost::shared_ptr<CGlobalMgr>(new CGlobalMgr()));
        }
        stop = true;
    });
    int found = 0;
    while (!stop)
    {
        boost::shared_ptr<INTERNAL_IFC::IThreadMgr> thread = LookupThreadMgr();
        if (thread)
        {
            EXPECT_EQ(threads.get(), thread.get());
            ++found;
        }
    }
    replacer.join();
    // The count depends on timing and may be zero, so it is reported and not checked.
    SUCCEED() << found << " lookups found the manager";
}

} // namespace
