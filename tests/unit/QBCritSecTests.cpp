/*
 * Checks a recursive lock that reports its holder and nesting count, and the scope guard that
 * takes and releases it. Some tests nest guards on one thread and read the count and owner at each
 * level. Others start a second thread, handing it a state struct on the test's own stack, and read
 * the struct's results after waiting for that thread to end.
 */
#include "common/QBCritSec.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

TEST(QBCritSec, NestedScopesCountAndClearOwnerAtTheOutermost)
{
    CQBCritSec lock;
    {
        CQBCritSecLock outer(lock);
        {
            CQBCritSecLock inner(lock);
            EXPECT_EQ(2, lock.Count());
        }
        EXPECT_EQ(1, lock.Count());
        EXPECT_EQ(GetCurrentThreadId(), lock.Owner());
    }
    EXPECT_EQ(0, lock.Count());
    EXPECT_EQ(0u, lock.Owner());
}

TEST(QBCritSec, UnlockTwiceAndRelockAreOneHold)
{
    CQBCritSec lock;
    {
        CQBCritSecLock scope(lock);
        scope.Unlock();
        // This scope has no hold left to give back; a second leave would take the count below the
        // 0 checked next.
        scope.Unlock();
        EXPECT_EQ(0, lock.Count());
        scope.Lock();
        scope.Lock();  // already held by this scope: no second enter
        EXPECT_EQ(1, lock.Count());
    }
    EXPECT_EQ(0, lock.Count());
    EXPECT_EQ(0u, lock.Owner());
}

struct WaiterState
{
    CQBCritSec* lock;
    // The test polls this while the other thread may be writing it, hence volatile and the
    // interlocked write.
    volatile LONG entered;
    DWORD ownerSeen;
    LONG countSeen;
};

DWORD WINAPI TakeLock(void* argument)
{
    WaiterState* state = static_cast<WaiterState*>(argument);
    CQBCritSecLock scope(*state->lock);
    state->ownerSeen = state->lock->Owner();
    state->countSeen = state->lock->Count();
    // Set last, so a 1 here means that ownerSeen and countSeen are already filled in.
    InterlockedExchange(&state->entered, 1);
    return 0;
}

TEST(QBCritSec, BlockedThreadProceedsWhenTheOutermostScopeEnds)
{
    CQBCritSec lock;
    WaiterState state = {&lock, 0, 0, 0};
    HANDLE thread = NULL;
    DWORD threadId = 0;
    {
        CQBCritSecLock outer(lock);
        CQBCritSecLock inner(lock);
        thread = CreateThread(nullptr, 0, &TakeLock, &state, 0, &threadId);
        ASSERT_NE(static_cast<HANDLE>(NULL), thread);
        // Gives the new thread time to reach the lock, so that a lock which wrongly let it in
        // would show as entered being 1.
        Sleep(100);
        EXPECT_EQ(0, state.entered);
        inner.Unlock();
        Sleep(100);
        EXPECT_EQ(0, state.entered) << "still held by the outer scope";
    }
    // The time limit turns a lock that is never released into a failed test instead of a hang.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    CloseHandle(thread);
    EXPECT_EQ(1, state.entered);
    EXPECT_EQ(threadId, state.ownerSeen);
    EXPECT_EQ(1, state.countSeen);
}

struct ReaderState
{
    CQBCritSec* lock;
    DWORD ownerSeen;
    LONG countSeen;
};

// Makes no scope of its own, unlike TakeLock, so it can finish while the test still holds the lock
// twice.
DWORD WINAPI ReadOwnerFields(void* argument)
{
    ReaderState* state = static_cast<ReaderState*>(argument);
    state->ownerSeen = state->lock->Owner();
    state->countSeen = state->lock->Count();
    return 0;
}

TEST(QBCritSec, AnotherThreadReadsTheHolderAndItsCountWithoutTakingTheLock)
{
    CQBCritSec lock;
    ReaderState state = {&lock, 0, 0};
    {
        CQBCritSecLock outer(lock);
        CQBCritSecLock inner(lock);
        HANDLE thread = CreateThread(nullptr, 0, &ReadOwnerFields, &state, 0, nullptr);
        ASSERT_NE(static_cast<HANDLE>(NULL), thread);
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000)) << "a reader must never wait for the holder";
        CloseHandle(thread);
    }
    EXPECT_EQ(GetCurrentThreadId(), state.ownerSeen);
    EXPECT_EQ(2, state.countSeen);
    EXPECT_EQ(0u, lock.Owner());
}

} // namespace
