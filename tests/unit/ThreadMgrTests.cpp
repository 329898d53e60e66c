/*
 * Checks how CThreadMgr gives each thread its own table of values through a thread-local slot. A
 * table is made on first use, found again by later calls on that thread, and given up by a release
 * or a clear. The tests also cover tables handed in by a host and tables shared by two threads.
 * Work for a second thread runs in RunOnNewThread, and its results are read from captured
 * variables afterwards.
 */
#include "Varnel/ThreadMgr.h"

#include "CCP_Exception.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

using testsupport::RunOnNewThread;
typedef CThreadMgr::Table Table;

// Every test starts its manager on a slot that earlier tests' managers may
// have left filled; a manager must never follow such a value.
class ThreadMgrTest : public ::testing::Test
{
protected:
    // The test framework builds a new fixture for each test, so no test sees another's manager.
    std::unique_ptr<CThreadMgr> threads{new CThreadMgr()};
};

TEST_F(ThreadMgrTest, FirstValueReadMakesAnEmptyTableThatLasts)
{
    // A key that was never set reads as 0. The table is still empty afterwards, so reading does
    // not insert the key.
    EXPECT_EQ(0u, threads->GetThreadValue(INTERNAL_IFC::TLS_KEY_CURRENT_LOG));
    Table* table = threads->GetThreadContext();
    ASSERT_NE(nullptr, table);
    EXPECT_TRUE(table->empty());
    threads->SetThreadValue(7, 42);
    EXPECT_EQ(table, threads->GetThreadContext());
    EXPECT_EQ(42u, threads->GetThreadValue(7));
    EXPECT_EQ(42u, (*table)[7]);
}

TEST_F(ThreadMgrTest, EachThreadHasItsOwnValues)
{
    threads->SetThreadValue(2, 100);
    Table* mainTable = threads->GetThreadContext();

    // Both start with values the test does not expect, so a worker that never ran would fail the
    // checks.
    DWORD workerBefore = 1;
    DWORD workerAfter = 0;
    Table* workerTable = nullptr;
    RunOnNewThread([&] {
        workerBefore = threads->GetThreadValue(2);
        threads->SetThreadValue(2, 200);
        workerAfter = threads->GetThreadValue(2);
        workerTable = threads->GetThreadContext();
    });

    EXPECT_EQ(0u, workerBefore) << "the worker must not see the main thread's value";
    EXPECT_EQ(200u, workerAfter);
    EXPECT_NE(mainTable, workerTable);
    EXPECT_EQ(100u, threads->GetThreadValue(2));
    // The worker ended without releasing: its table is still the manager's.
    EXPECT_EQ(200u, threads->GetContextValue(workerTable, 2));
}

TEST_F(ThreadMgrTest, ContextValuesWorkOnTheGivenTable)
{
    // Never attached to a thread: these two methods need only the pointer they are given.
    Table hostTable;
    EXPECT_EQ(0u, threads->GetContextValue(&hostTable, 5));
    threads->SetContextValue(&hostTable, 5, 9);
    threads->SetContextValue(&hostTable, 5, 10);
    EXPECT_EQ(10u, threads->GetContextValue(&hostTable, 5));
    EXPECT_EQ(0u, threads->GetThreadValue(5)) << "the thread's own table is another one";
}

TEST_F(ThreadMgrTest, NullTableIsRefusedWithAnError)
{
    // EXPECT_THROW cannot look into the exception, so the error code is checked by hand here.
    try
    {
        threads->GetContextValue(nullptr, 1);
        FAIL() << "no error for a null table";
    }
    catch (const CCP_Exception& error)
    {
        EXPECT_EQ(E_POINTER, error.hr);
    }
    EXPECT_THROW(threads->SetContextValue(nullptr, 1, 2), CCP_Exception);
}

TEST_F(ThreadMgrTest, GivenTableIsUsedButNeverFreed)
{
    // Lives on the stack, so a manager that tried to free it would damage the process.
    Table hostTable;
    hostTable[3] = 33;
    threads->SetThreadContext(&hostTable);
    EXPECT_EQ(&hostTable, threads->GetThreadContext());
    EXPECT_EQ(33u, threads->GetThreadValue(3));
    threads->SetThreadValue(4, 44);

    // For a table the manager did not make, a release only empties the slot.
    threads->ReleaseThreadContext();
    EXPECT_EQ(44u, hostTable[4]) << "the host's table must stay whole";
    Table* fresh = threads->GetThreadContext();
    EXPECT_NE(&hostTable, fresh) << "the slot was cleared";
    EXPECT_TRUE(fresh->empty());
}

struct ReleaseCase
{
    const char* name;
    // Whether the thread gets a table before the releases; without one, a release must do nothing.
    bool makeTable;
    int releases;
};

TEST_F(ThreadMgrTest, ReleaseWithOrWithoutATableLeavesTheThreadWithoutOne)
{
    const ReleaseCase cases[] = {
        {"no table", false, 1},
        {"one release", true, 1},
        {"released twice", true, 2},
    };
    for (const ReleaseCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case runs on its own thread, so it starts without a table from the case before.
        RunOnNewThread([&] {
            if (c.makeTable)
                threads->SetThreadValue(1, 11);
            for (int i = 0; i < c.releases; ++i)
                threads->ReleaseThreadContext();
            // Looking at the context makes a new table, which is why another release follows.
            EXPECT_TRUE(threads->GetThreadContext()->empty());
            threads->ReleaseThreadContext();
        });
    }
}

TEST_F(ThreadMgrTest, ClearKeepsTheOldTableAndStartsAFreshOne)
{
    threads->SetThreadValue(1, 11);
    Table* old = threads->GetThreadContext();
    // Only detaches the table from the thread, where ReleaseThreadContext would free it.
    threads->ClearThreadContext();
    EXPECT_EQ(0u, threads->GetThreadValue(1));
    EXPECT_NE(old, threads->GetThreadContext());
    // Not freed: the manager still owns it until it is destroyed.
    EXPECT_EQ(11u, threads->GetContextValue(old, 1));
}

// The main thread's slot still holds the old address after the worker's release. The manager must
// notice that the table is gone before using it.
TEST_F(ThreadMgrTest, ReleasingASharedTableOnOneThreadLeavesTheOtherWithoutIt)
{
    threads->SetThreadValue(1, 11);
    Table* shared = threads->GetThreadContext();
    RunOnNewThread([&] {
        threads->SetThreadContext(shared);
        threads->ReleaseThreadContext();  // frees it: the manager made it
    });
    Table* now = threads->GetThreadContext();
    // Tests the content and not the address, since a new table may be placed where the freed one
    // was.
    EXPECT_TRUE(now->empty()) << "the main thread must not follow the freed table";
}

// A host may keep a manager across clean-up: each has a slot of its own.
TEST(ThreadMgr, EachManagerHasItsOwnSlotFreedWithIt)
{
    DWORD index = 0;
    {
        CThreadMgr earlier;
        // Both managers live at once and store under the same key, so a shared slot would show as
        // an overwritten value.
        CThreadMgr later;
        earlier.SetThreadValue(INTERNAL_IFC::TLS_KEY_CURRENT_LOG, 0x1234);
        later.SetThreadValue(INTERNAL_IFC::TLS_KEY_CURRENT_LOG, 0x5678);
        EXPECT_NE(earlier.GetTlsIndex(), later.GetTlsIndex());
        EXPECT_EQ(0x1234u, earlier.GetThreadValue(INTERNAL_IFC::TLS_KEY_CURRENT_LOG));
        EXPECT_EQ(0x5678u, later.GetThreadValue(INTERNAL_IFC::TLS_KEY_CURRENT_LOG));
        // Read while the manager still exists; the index is needed after its slot is freed.
        index = earlier.GetTlsIndex();
    }
    // The lowest free index comes back first, and its slot was cleared when freed.
    DWORD again = TlsAlloc();
    EXPECT_EQ(index, again);
    EXPECT_EQ(nullptr, TlsGetValue(again));
    // Gives the slot back, as no manager owns this one.
    TlsFree(again);
}

} // namespace
