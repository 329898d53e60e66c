/*
 * Checks a log that keeps the first messages up to a limit, passes messages on to another log if
 * it has one, and gives back what it kept as XML, error text or user text. The first tests build
 * trackers directly and write to them. The later ones use BeginLogTracking and EndLogTracking,
 * which put a tracker on the calling thread's log stack and take it off again, so that writes
 * through GetActiveLog reach it in between. The returned pointer keeps the tracker alive, so its
 * contents can be read after the bracket is closed.
 */
#include "Varnel/LogTracker.h"

#include "TestSupport.h"
#include "Varnel.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/LogMgr.h"
#include "Varnel/ThreadMgr.h"
#include "common/ErrorReport.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <regex>

namespace {

using testsupport::CRecordingLog;

// The top bit makes this a failure code, negative as a long: the XML shows it as -2147219950, the
// error text as 0x80040612.
const long kBadData = static_cast<long>(0x80040612);

CCP_Exception Failure(const wchar_t* text, int line)
{
    return CCP_Exception(kBadData, text, 0, false, line);
}

// Makes a plain record, the kind GetUserText collects. With line -1 the error text has no line
// part: "P . 0x80004005 (0x0)".
CCP_Exception PlainFailure(const wchar_t* text)
{
    return CCP_Exception(E_FAIL, text, 0, true, -1);
}

// Joins the two halves of the FILETIME into one number that can be compared with the times in the
// XML. SYSTEMTIME counts whole milliseconds, so calls close together can give equal values.
ULONGLONG LocalNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    FILETIME fileTime;
    SystemTimeToFileTime(&now, &fileTime);
    return (static_cast<ULONGLONG>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

TEST(LogTracker, KeepsTheFirstMessagesUpToItsLimitAndForwardsAll)
{
    // Three messages are written per case, so limit 5 keeps 3. A negative limit keeps nothing,
    // just as 0 does.
    struct Case
    {
        int limit;
        int kept;
    } cases[] = {{2, 2}, {5, 3}, {0, 0}, {-1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "limit " << c.limit);
        boost::shared_ptr<CRecordingLog> forward = boost::make_shared<CRecordingLog>();
        CLogTracker tracker(c.limit, forward);
        EXPECT_EQ(0, tracker.WriteText(L"A"));
        EXPECT_EQ(0, tracker.WriteError(Failure(L"B", 1), L"report B"));
        // Two bytes are the one UTF-16 unit of L"C", without its terminator.
        EXPECT_EQ(0, tracker.WriteBytes(L"C", 2));
        EXPECT_EQ(c.kept, tracker.GetCount());

        const std::vector<CRecordingLog::Entry> forwarded = forward->Entries();
        // The limit applies to keeping only: all three messages are forwarded even when none is
        // kept.
        ASSERT_EQ(3u, forwarded.size());
        EXPECT_EQ(CRecordingLog::Entry::Text, forwarded[0].kind);
        EXPECT_EQ(L"A", forwarded[0].text);
        EXPECT_EQ(CRecordingLog::Entry::Error, forwarded[1].kind);
        EXPECT_EQ(L"report B", forwarded[1].text);
        EXPECT_EQ(kBadData, forwarded[1].hr);
        EXPECT_EQ(CRecordingLog::Entry::Text, forwarded[2].kind);  // a block is passed on as text
        EXPECT_EQ(L"C", forwarded[2].text);
        if (c.kept == 0)
        {
            EXPECT_EQ(L"", tracker.GetAllErrorText());
            EXPECT_EQ(L"", tracker.GetUserText(nullptr));
            EXPECT_EQ(L"<log></log>", tracker.GetXml());
        }
    }
}

// A block is UTF-16 text up to its first NUL: a block passed with its terminator
// forwards and keeps no NUL.
TEST(LogTracker, ByteBlocksEndAtTheirFirstNul)
{
    struct Case
    {
        const char* name;
        const wchar_t* block;
        unsigned long bytes;
        std::wstring text;
    } cases[] = {
        {"without terminator", L"ab", 4, L"ab"},
        {"with terminator", L"ab", 6, L"ab"},
        {"odd byte after the terminator", L"ab", 7, L"ab"},
        {"NUL first", L"\0ab", 6, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        boost::shared_ptr<CRecordingLog> forward = boost::make_shared<CRecordingLog>();
        CLogTracker tracker(5, forward);
        EXPECT_EQ(0, tracker.WriteBytes(c.block, c.bytes));
        // A block that starts with a NUL still counts as a message, forwarded with empty text.
        ASSERT_EQ(1u, forward->Entries().size());
        EXPECT_EQ(c.text, forward->Entries()[0].text);
        EXPECT_EQ(std::wstring::npos, tracker.GetXml().find(L'\0'));
    }
}

TEST(LogTracker, ExactXmlOfTheKeptMessages)
{
    CLogTracker tracker(10, boost::shared_ptr<IQBLog>());
    // Taken before the first write and after the last, so each kept time has to lie between the
    // two, ends included.
    const ULONGLONG before = LocalNow();
    tracker.WriteText(L"a<b & 'c'");
    tracker.WriteError(Failure(L"Parsing", 7), L"ERROR: \"x\" > y");
    const std::wstring utf16 = L"blk";
    // Six bytes make the three characters. The seventh lies in the string's own terminator, so the
    // read stays inside its storage.
    tracker.WriteBytes(utf16.data(), 7);  // the odd last byte is ignored
    const ULONGLONG after = LocalNow();

    const std::wstring xml = tracker.GetXml();
    // The times are the local time of keeping, as FILETIME numbers; check them, then the rest exactly.
    std::wregex time(L"<timeft>(\\d+)</timeft>");
    // The times change from run to run, so each is replaced by T before the exact comparison.
    std::wstring withoutTimes;
    int times = 0;
    for (std::wsregex_iterator it(xml.begin(), xml.end(), time), end; it != end; ++it, ++times)
    {
        const ULONGLONG at = std::stoull((*it)[1].str());
        EXPECT_LE(before, at);
        EXPECT_GE(after, at);
    }
    // Without this count the loop above would also pass if the XML held no times at all.
    EXPECT_EQ(3, times);
    withoutTimes = std::regex_replace(xml, time, L"<timeft>T</timeft>");
    // Texts are escaped, text and byte messages carry hr 0, and an error message shows the report
    // text passed with it, not the exception's own L"Parsing".
    EXPECT_EQ(L"<log>"
              L"<msg><id>1</id><hr>0</hr><timeft>T</timeft><text>a&lt;b &amp; &apos;c&apos;</text></msg>"
              L"<msg><id>2</id><hr>-2147219950</hr><timeft>T</timeft><text>ERROR: &quot;x&quot; &gt; y</text></msg>"
              L"<msg><id>3</id><hr>0</hr><timeft>T</timeft><text>blk</text></msg>"
              L"</log>",
              withoutTimes);
}

TEST(LogTracker, ExportWithClearEmptiesAndKeepsAgain)
{
    CLogTracker tracker(1, boost::shared_ptr<IQBLog>());
    tracker.WriteText(L"first");
    tracker.WriteText(L"dropped: full");
    // The XML is built before the messages are cleared, so the caller still gets them, and the
    // limit of 1 has room again afterwards.
    EXPECT_NE(std::wstring::npos, tracker.ExportXml(true).find(L"<text>first</text>"));
    EXPECT_EQ(L"<log></log>", tracker.GetXml());
    EXPECT_EQ(0, tracker.GetCount());
    tracker.WriteText(L"again");
    EXPECT_EQ(1, tracker.GetCount());
    tracker.Clear();
    EXPECT_EQ(0, tracker.GetCount());
}

class TrackerTextTest : public testing::Test
{
protected:
    // No log to forward to, and a limit above the number of messages either test below writes, so
    // nothing is dropped.
    TrackerTextTest() : m_tracker(10, boost::shared_ptr<IQBLog>()) {}
    CLogTracker m_tracker;
};

TEST_F(TrackerTextTest, ErrorTextTakesFailedRecordsInOrder)
{
    m_tracker.WriteError(Failure(L"E1", 1), L"report 1");
    m_tracker.WriteText(L"T");
    m_tracker.WriteError(Failure(L"E2", 2), L"report 2");
    m_tracker.WriteError(PlainFailure(L"P"), L"P");
    // S_FALSE is a success code, so this record is left out of the error text, as is the text
    // message L"T".
    m_tracker.WriteError(CCP_Exception(S_FALSE, L"S", 0, false, 3), L"not a failure");

    const std::wstring e1 = L"E1 failed. 0x80040612 (0x0) - :1";
    const std::wstring e2 = L"E2 failed. 0x80040612 (0x0) - :2";
    const std::wstring p = L"P . 0x80004005 (0x0)";
    struct Case
    {
        // The largest number of records to take. With 1 the search ends at E1, although E2 would
        // match too.
        int most;
        // Whether plain records are taken as well; P appears only when this is true.
        bool plain;
        std::wstring expected;
    } cases[] = {
        {5, false, e1 + L"\r\n" + e2},
        {1, false, e1},
        {5, true, e1 + L"\r\n" + e2 + L"\r\n" + p},
        {0, true, L"report 1"},  // nothing taken: the oldest message's text
        {-1, false, L"report 1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "most " << c.most << " plain " << c.plain);
        EXPECT_EQ(c.expected, m_tracker.GetErrorText(c.most, c.plain));
    }
    // Equals the result with plain records included and a limit high enough for all of them.
    EXPECT_EQ(e1 + L"\r\n" + e2 + L"\r\n" + p, m_tracker.GetAllErrorText());
}

TEST_F(TrackerTextTest, OnlyTextMessagesFallBackToTheOldestEscapedText)
{
    m_tracker.WriteText(L"x < y");
    m_tracker.WriteText(L"second");
    EXPECT_EQ(L"x &lt; y", m_tracker.GetErrorText(5, false));
    // Starts as the opposite of the expected value, so the check fails if the call leaves it
    // untouched.
    bool usedFallback = false;
    EXPECT_EQ(L"x &lt; y", m_tracker.GetUserText(&usedFallback));
    EXPECT_TRUE(usedFallback);
}

// Takes only plain records and skips a text already contained in what is collected. The second
// L"Disk <full>" and L"full" add nothing, nor does the empty text, while L"Done" is taken although
// its code is S_OK.
TEST_F(TrackerTextTest, UserTextJoinsPlainTextsOnce)
{
    m_tracker.WriteError(Failure(L"Not for users", 1), L"report");
    m_tracker.WriteError(PlainFailure(L"Disk <full>"), L"ignored report");
    m_tracker.WriteError(PlainFailure(L"Disk <full>"), L"ignored report");
    m_tracker.WriteError(PlainFailure(L"full"), L"already within");
    m_tracker.WriteError(CCP_Exception(S_OK, L"Done", 0, true, -1), L"done");
    m_tracker.WriteError(PlainFailure(L""), L"empty");
    bool usedFallback = true;
    EXPECT_EQ(L"Disk <full>\r\nDone", m_tracker.GetUserText(&usedFallback));  // the record's own text, unescaped
    EXPECT_FALSE(usedFallback);
    EXPECT_EQ(L"Disk <full>\r\nDone", m_tracker.GetUserText(nullptr));
}

// A registry of its own with the real thread and log managers over a recording
// default log, as start-up builds them.
class TrackingTest : public testing::Test
{
protected:
    TrackingTest()
    {
        registry->SetInterface(INTERNAL_IFC::GM_THREAD_MGR, threads);
        registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, logs);
        SetLibraryRegistry(registry);
        logs->SetDefaultLog(defaultLog);
    }

    // The texts the active log of the calling thread is given.
    static void Write(const wchar_t* text) { GetActiveLog()->WriteText(text); }
    std::vector<std::wstring> DefaultTexts()
    {
        std::vector<std::wstring> texts;
        for (const CRecordingLog::Entry& entry : defaultLog->Entries())
            texts.push_back(entry.text);
        return texts;
    }

    // Built before the constructor body sets the library registry and destroyed after the members
    // below, so it has to stay first.
    testsupport::CLibraryPointersScope restore;
    boost::shared_ptr<CGlobalMgr> registry = boost::make_shared<CGlobalMgr>();
    boost::shared_ptr<CThreadMgr> threads = boost::make_shared<CThreadMgr>();
    boost::shared_ptr<CLogMgr> logs = boost::make_shared<CLogMgr>(threads);
    boost::shared_ptr<CRecordingLog> defaultLog = boost::make_shared<CRecordingLog>();
};

TEST_F(TrackingTest, BeginAndEndBracketTheCallingThreadOnly)
{
    boost::shared_ptr<INTERNAL_IFC::ILogTracker> outer = VARNEL::BeginLogTracking(10, false);
    // The active log comes as an IQBLog, so it is cast across to the tracker interface before the
    // pointers are compared.
    EXPECT_EQ(outer, boost::dynamic_pointer_cast<INTERNAL_IFC::ILogTracker>(GetActiveLog()));
    Write(L"outer 1");
    // This thread has no tracker on its own stack, so its text goes to the default log although
    // the main thread is tracking.
    testsupport::RunOnNewThread([] { Write(L"other thread"); });
    boost::shared_ptr<INTERNAL_IFC::ILogTracker> inner = VARNEL::BeginLogTracking(10, false);
    Write(L"inner");
    VARNEL::EndLogTracking();
    Write(L"outer 2");
    VARNEL::EndLogTracking();
    Write(L"default again");
    VARNEL::EndLogTracking();  // nothing left to pop

    // Holds "outer 1" and "outer 2" only: while the inner tracker was on top, it alone got the
    // writes.
    EXPECT_EQ(2, outer->GetCount());
    EXPECT_NE(std::wstring::npos, outer->GetXml().find(L"<text>outer 2</text>"));
    EXPECT_EQ(1, inner->GetCount());
    EXPECT_EQ((std::vector<std::wstring>{L"other thread", L"default again"}), DefaultTexts());
    EXPECT_EQ(0u, logs->HolderCount());
}

TEST_F(TrackingTest, ForwardsToTheDefaultLogOnlyWhenAsked)
{
    for (bool forward : {true, false})
    {
        SCOPED_TRACE(testing::Message() << "forward " << forward);
        // Both rounds share the default log, so the texts forwarded in the first must not be left
        // for the second.
        defaultLog->Clear();
        // The limit of 1 is below the two writes, which shows that a message too many to keep is
        // still forwarded.
        boost::shared_ptr<INTERNAL_IFC::ILogTracker> tracker = VARNEL::BeginLogTracking(1, forward);
        Write(L"one");
        Write(L"two");
        VARNEL::EndLogTracking();
        EXPECT_EQ(1, tracker->GetCount());
        const std::vector<std::wstring> forwarded = forward ? std::vector<std::wstring>{L"one", L"two"}
                                                            : std::vector<std::wstring>();
        EXPECT_EQ(forwarded, DefaultTexts());
    }
}

TEST_F(TrackingTest, ReportsOfTheBracketReachTheTracker)
{
    boost::shared_ptr<INTERNAL_IFC::ILogTracker> tracker = VARNEL::BeginLogTracking(10, false);
    // Clears any code an earlier call left on this thread, so that the (0x0) in the expected text
    // does not depend on it.
    SetLastError(0);
    // Guarded turns the exception into its code, and the report goes to the active log, here the
    // tracker.
    EXPECT_EQ(kBadData, Guarded(VARNEL_SITE(), [] { ThrowIfFailed(kBadData, L"Parsing", 12); }));
    EXPECT_EQ(kBadData, Guarded(VARNEL_SITE(), [] { ThrowError(kBadData, L"The file is damaged."); }));
    VARNEL::EndLogTracking();

    EXPECT_EQ(L"Parsing failed. 0x80040612 (0x0) - :12", tracker->GetErrorText(5, false));
    // The two failures part by kind: the one thrown with a step and line shows in the error text
    // without plain records, the one with a full sentence in the user text.
    EXPECT_EQ(L"The file is damaged.", tracker->GetUserText(nullptr));
    EXPECT_TRUE(defaultLog->Entries().empty());
}

TEST(Tracking, WithoutALogManagerTheTrackerStandsAlone)
{
    testsupport::CLibraryPointersScope restore;
    // With an empty registry there is no log manager, so no stack to put the tracker on.
    // BeginLogTracking still has to return a usable one.
    SetLibraryRegistry(boost::shared_ptr<INTERNAL_IFC::IGlobalMgr>());
    boost::shared_ptr<INTERNAL_IFC::ILogTracker> tracker = VARNEL::BeginLogTracking(5, true);
    ASSERT_TRUE(tracker);
    EXPECT_FALSE(GetActiveLog());
    // The active log is null here, so the tracker can only be written to through its own log
    // interface.
    boost::dynamic_pointer_cast<IQBLog>(tracker)->WriteText(L"kept");
    EXPECT_EQ(1, tracker->GetCount());
    VARNEL::EndLogTracking();
}

} // namespace
