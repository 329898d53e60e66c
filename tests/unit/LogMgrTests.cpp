/*
 * Checks which log a thread gets from the log manager as logs are pushed and popped on that
 * thread, and how many per-thread holders the manager keeps meanwhile. The fixture wires a thread
 * manager, a log manager and a default log into a registry, so a test can ask the manager itself
 * or go through GetActiveLog and meet the same stack. Comparing pointers shows which log is
 * current, and the recording logs show where a write landed. A thread is back at the default log
 * once its pushes are matched by pops on that same thread, or by one pop of all levels.
 */
#include "Varnel/LogMgr.h"

#include "CCP_Exception.h"
#include "support/TestSupport.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/ThreadMgr.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace {

using testsupport::CRecordingLog;
using testsupport::RunOnNewThread;
typedef boost::shared_ptr<IQBLog> LogPtr;

// A registry of its own with a thread manager, a log manager over it and
// three recording logs; the library-wide pointers come back at the end.
class LogMgrTest : public ::testing::Test
{
protected:
    LogMgrTest()
    {
        registry->SetInterface(INTERNAL_IFC::GM_THREAD_MGR, threads);
        registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, logs);
        SetLibraryRegistry(registry);
        logs->SetDefaultLog(defaultLog);
    }

    // Has to stay the first member: it is built before the constructor body replaces the library
    // registry, and destroyed after the managers and logs below.
    testsupport::CLibraryPointersScope restore;
    boost::shared_ptr<CGlobalMgr> registry{new CGlobalMgr()};
    boost::shared_ptr<CThreadMgr> threads{new CThreadMgr()};
    // Takes the thread manager built above, so the order of these two declarations matters.
    boost::shared_ptr<CLogMgr> logs{new CLogMgr(threads)};
    boost::shared_ptr<CRecordingLog> defaultLog{new CRecordingLog()};
    boost::shared_ptr<CRecordingLog> logA{new CRecordingLog()};
    boost::shared_ptr<CRecordingLog> logB{new CRecordingLog()};
};

// PushEmpty pushes a null pointer, which still makes a level. Pop takes one level off, PopAll the
// calling thread's whole stack.
enum StackStep
{
    PushA,
    PushB,
    PushEmpty,
    Pop,
    PopAll
};

struct StackCase
{
    const char* name;
    std::vector<StackStep> steps;
    char current;  // 'A', 'B' or 'D' for the default log
    // Counts threads with a stack, not levels: A and B pushed on one thread give 1, and popping
    // the last level gives 0.
    size_t holders;
};

TEST_F(LogMgrTest, PushAndPopFollowTheThreadsStack)
{
    // An empty level hides what lies below it. After A and empty the default log is current, and
    // one more pop uncovers A while the holder count stays 1.
    const std::vector<StackCase> cases = {
        {"never pushed", {}, 'D', 0},
        {"push A", {PushA}, 'A', 1},
        {"push A, B", {PushA, PushB}, 'B', 1},
        {"push A, B, pop", {PushA, PushB, Pop}, 'A', 1},
        {"push A, B, pop, pop", {PushA, PushB, Pop, Pop}, 'D', 0},
        {"push A, B, pop all", {PushA, PushB, PopAll}, 'D', 0},
        {"pop without a push", {Pop}, 'D', 0},
        {"pop all without a push", {PopAll}, 'D', 0},
        {"push A, pop, pop", {PushA, Pop, Pop}, 'D', 0},
        {"push empty", {PushEmpty}, 'D', 1},
        {"push A, empty", {PushA, PushEmpty}, 'D', 1},
        {"push A, empty, pop", {PushA, PushEmpty, Pop}, 'A', 1},
    };
    for (const StackCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (StackStep step : c.steps)
        {
            switch (step)
            {
            case PushA: logs->PushLog(logA); break;
            case PushB: logs->PushLog(logB); break;
            case PushEmpty: logs->PushLog(LogPtr()); break;
            case Pop: logs->PopLog(false); break;
            case PopAll: logs->PopLog(true); break;
            }
        }
        LogPtr expected = c.current == 'A' ? LogPtr(logA) : c.current == 'B' ? LogPtr(logB) : LogPtr(defaultLog);
        EXPECT_EQ(expected, logs->GetLog());
        EXPECT_EQ(c.holders, logs->HolderCount());
        // The cases share one manager, so each one has to leave the stack empty for the next.
        logs->PopLog(true);
        EXPECT_EQ(0u, logs->HolderCount());
    }
}

TEST_F(LogMgrTest, ActiveLogWritesGoToThePushedLogThenToTheDefault)
{
    logs->PushLog(logA);
    // The active log is asked for again at each write, so each write follows the stack as it
    // stands at that moment.
    GetActiveLog()->WriteText(L"while pushed");
    logs->PopLog(false);
    GetActiveLog()->WriteText(L"after the pop");

    ASSERT_EQ(1u, logA->Count());
    EXPECT_EQ(L"while pushed", logA->Entries()[0].text);
    ASSERT_EQ(1u, defaultLog->Count());
    EXPECT_EQ(L"after the pop", defaultLog->Entries()[0].text);
}

TEST_F(LogMgrTest, EmptyDefaultLogGivesNoLog)
{
    logs->SetDefaultLog(LogPtr());
    EXPECT_FALSE(logs->GetDefaultLog());
    EXPECT_FALSE(logs->GetLog());
    // An empty level falls back to the default log, and as that is empty too, the result is null.
    logs->PushLog(LogPtr());
    EXPECT_FALSE(logs->GetLog());
    logs->PopLog(false);
    logs->SetDefaultLog(logA);
    EXPECT_EQ(LogPtr(logA), logs->GetDefaultLog());
}

TEST_F(LogMgrTest, PushOnOneThreadIsNotSeenOnAnother)
{
    logs->PushLog(logA);
    LogPtr workerBefore, workerPushed, workerPopped;
    // The captured results are read right after this call, which relies on the new thread having
    // finished by then.
    RunOnNewThread([&] {
        workerBefore = logs->GetLog();
        logs->PushLog(logB);
        workerPushed = logs->GetLog();
        logs->PopLog(false);
        workerPopped = logs->GetLog();
    });
    EXPECT_EQ(LogPtr(defaultLog), workerBefore);
    EXPECT_EQ(LogPtr(logB), workerPushed);
    EXPECT_EQ(LogPtr(defaultLog), workerPopped);
    EXPECT_EQ(LogPtr(logA), logs->GetLog());
}

TEST_F(LogMgrTest, EachThreadPopsOnlyItsOwnLevels)
{
    logs->PushLog(logA);
    RunOnNewThread([&] {
        logs->PushLog(logB);
        logs->PushLog(logB);
        // Takes off both of the worker's levels and its holder, but leaves the main thread's logA
        // in place.
        logs->PopLog(true);
    });
    EXPECT_EQ(1u, logs->HolderCount()) << "only the main thread's holder is left";
    EXPECT_EQ(LogPtr(logA), logs->GetLog());

    RunOnNewThread([&] { logs->PopLog(true); });  // a thread with nothing pushed
    EXPECT_EQ(LogPtr(logA), logs->GetLog());

    logs->PopLog(false);
    EXPECT_EQ(LogPtr(defaultLog), logs->GetLog());
    EXPECT_EQ(0u, logs->HolderCount());
}

TEST_F(LogMgrTest, WithoutAThreadManagerEveryThreadWritesToTheDefaultLog)
{
    logs.reset(new CLogMgr(CLogMgr::ThreadMgrPtr()));
    logs->SetDefaultLog(defaultLog);
    // The registry still names the fixture's first manager. Without this line GetActiveLog at the
    // end would ask that one instead of the new one.
    registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, logs);
    logs->PushLog(logA);
    EXPECT_EQ(LogPtr(defaultLog), logs->GetLog());
    EXPECT_EQ(0u, logs->HolderCount()) << "an unreachable holder is not kept";
    // The fixture's own pointer is the only one left, so the push kept no copy of the log.
    EXPECT_EQ(1, logA.use_count());
    logs->PopLog(true);
    EXPECT_EQ(LogPtr(defaultLog), GetActiveLog());
}

TEST_F(LogMgrTest, DestroyingTheManagerReleasesItsLogs)
{
    logs->PushLog(logA);
    logs->PushLog(logB);
    // The registry shares ownership of the manager. Its reference has to go first, or the reset
    // below would not destroy the manager and the use counts would stay above 1.
    registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>());
    logs.reset();
    EXPECT_EQ(1, logA.use_count());
    EXPECT_EQ(1, logB.use_count());
    EXPECT_EQ(1, defaultLog.use_count());
}

TEST_F(LogMgrTest, LaterManagerIgnoresTheThreadLogOfAnEarlierOne)
{
    {
        // Uses the fixture's thread manager, so both log managers share the same slot in this
        // thread's table.
        CLogMgr earlier(threads);
        earlier.PushLog(logB);
        ASSERT_NE(0u, threads->GetThreadValue(INTERNAL_IFC::TLS_KEY_CURRENT_LOG));
    }
    // The thread table still names the destroyed manager's holder.
    EXPECT_EQ(LogPtr(defaultLog), logs->GetLog());
    // The holder named in the slot is gone, so this pop must neither follow it nor fail.
    logs->PopLog(true);
    EXPECT_EQ(0u, logs->HolderCount());
    logs->PushLog(logA);
    EXPECT_EQ(LogPtr(logA), logs->GetLog());
    logs->PopLog(false);
    EXPECT_EQ(LogPtr(defaultLog), logs->GetLog());
}

TEST_F(LogMgrTest, ConcurrentPushesAndPopsStayPerThread)
{
    const int threadCount = 4;
    const int rounds = 300;
    std::vector<boost::shared_ptr<CRecordingLog> > own;
    for (int i = 0; i < threadCount; ++i)
        own.push_back(boost::shared_ptr<CRecordingLog>(new CRecordingLog()));
    // Workers only count mismatches, and the check itself runs on the main thread after the joins.
    volatile LONG mismatches = 0;
    std::vector<std::thread> workers;
    for (int i = 0; i < threadCount; ++i)
    {
        // The index is captured by value because the loop goes on changing it. The rest is
        // captured by reference and outlives the workers, as they are joined below.
        workers.emplace_back([&, i] {
            for (int round = 0; round < rounds; ++round)
            {
                logs->PushLog(own[i]);
                logs->PushLog(logA);
                logs->PopLog(false);
                if (logs->GetLog() != LogPtr(own[i]))
                    InterlockedIncrement(&mismatches);
                // Both paths leave the stack empty. Round 0 pops all levels at once; round 1 pops
                // the one level left and then pops once more on an empty stack.
                logs->PopLog(round % 2 == 0);
                if (round % 2 != 0)
                    logs->PopLog(false);
            }
        });
    }
    for (std::thread& worker : workers)
        worker.join();
    EXPECT_EQ(0, mismatches);
    EXPECT_EQ(0u, logs->HolderCount());
}

// A log that answers with its own status, to see that a level passes it on.
class CStatusLog : public CRecordingLog
{
public:
    // The base call still records the entry so that it can be counted. The answers 5, 6 and 7
    // differ, so a level that forwards to the wrong method shows up.
    long WriteBytes(const void* data, unsigned long byteCount) override
    {
        CRecordingLog::WriteBytes(data, byteCount);
        return 5;
    }
    long WriteText(const std::wstring& text) override
    {
        CRecordingLog::WriteText(text);
        return 6;
    }
    long WriteError(const CCP_Exception& error, const std::wstring& reportText) override
    {
        CRecordingLog::WriteError(error, reportText);
        return 7;
    }
};

struct ForwardCase
{
    const char* name;
    std::function<long(IQBLog&)> call;
    long status;  // what the status log answers
    // Includes the entry written before the call: 1 + 1 = 2 after a write, 0 after a clear.
    size_t entriesAfter;
};

TEST(LogMgrTempLog, ForwardsToThePushedLogAndAnswersZeroWithoutOne)
{
    const CCP_Exception record(static_cast<long>(0x80040612), L"Checking", 0, false, 1);
    const std::vector<ForwardCase> cases = {
        {"bytes", [](IQBLog& log) { return log.WriteBytes("ab", 2); }, 5, 2},
        {"text", [](IQBLog& log) { return log.WriteText(L"t"); }, 6, 2},
        {"error", [&](IQBLog& log) { return log.WriteError(record, L"report"); }, 7, 2},
        {"clear", [](IQBLog& log) { log.Clear(); return 0L; }, 0, 0},
    };
    for (const ForwardCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        boost::shared_ptr<CStatusLog> pushed(new CStatusLog());
        pushed->WriteText(L"already there");
        boost::shared_ptr<IQBLog> previous(new CRecordingLog());
        CLogMgr::CTempLog level(pushed, previous);
        EXPECT_EQ(c.status, c.call(level));
        EXPECT_EQ(c.entriesAfter, pushed->Count());

        // Has a previous log but no pushed one, and the answer is 0 where the status log would
        // give 5, 6 or 7.
        CLogMgr::CTempLog emptyLevel(LogPtr(), previous);
        EXPECT_EQ(0, c.call(emptyLevel));
    }
}

} // namespace
