/*
 * Checks how a master log gathers the messages of activities and passes them on to an underlying
 * log. Most cases follow one path: BeginActivity makes an activity the calling thread's current
 * log, texts are written through GetActiveLog, EndActivity pops that log and adds the activity to
 * the history, and ExportXml shows what was kept. MasterLogTest supplies the registry, thread
 * manager and log manager this path needs, with a recording log as the default. Other cases use an
 * activity without a master log, do without a log manager, or write to a real error log file.
 */
#include "Varnel/MasterLog.h"

#include "TestSupport.h"
#include "Varnel.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/LogFile.h"
#include "Varnel/LogMgr.h"
#include "Varnel/ThreadMgr.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <thread>

namespace {

using testsupport::CRecordingLog;
typedef boost::shared_ptr<INTERNAL_IFC::ILogActivity> ActivityPtr;

// Reduces the recorded entries to their texts in the order recorded, so a case can compare the
// whole log with one list.
std::vector<std::wstring> Texts(CRecordingLog& log)
{
    std::vector<std::wstring> texts;
    for (const CRecordingLog::Entry& entry : log.Entries())
        texts.push_back(entry.text);
    return texts;
}

// A registry of its own with the real thread and log managers over a recording
// default log, as start-up builds them.
class MasterLogTest : public testing::Test
{
protected:
    // The members below are already built when this body runs. Both managers are entered before
    // the registry becomes the library's, so nobody can see it half filled.
    MasterLogTest()
    {
        registry->SetInterface(INTERNAL_IFC::GM_THREAD_MGR, threads);
        registry->SetInterface(INTERNAL_IFC::GM_LOG_MGR, logs);
        SetLibraryRegistry(registry);
        logs->SetDefaultLog(defaultLog);
    }

    // One activity that writes the given texts through the thread's current log.
    void RunActivity(INTERNAL_IFC::IMasterLog& master, const wchar_t* name, std::vector<const wchar_t*> texts)
    {
        // The texts are not written to the activity by name: they reach it only because
        // BeginActivity made it this thread's current log. An empty list gives an activity that
        // ends without messages.
        ActivityPtr activity = master.BeginActivity(name);
        for (const wchar_t* text : texts)
            GetActiveLog()->WriteText(text);
        master.EndActivity(activity);
    }

    // This has to stay the first member. Members are built in this order and destroyed in reverse,
    // so the scope is entered before the constructor sets the registry and left after the managers
    // and the log are released.
    testsupport::CLibraryPointersScope restore;
    boost::shared_ptr<CGlobalMgr> registry = boost::make_shared<CGlobalMgr>();
    boost::shared_ptr<CThreadMgr> threads = boost::make_shared<CThreadMgr>();
    // The log manager is built from threads, which therefore must be declared above it.
    boost::shared_ptr<CLogMgr> logs = boost::make_shared<CLogMgr>(threads);
    boost::shared_ptr<CRecordingLog> defaultLog = boost::make_shared<CRecordingLog>();
};

// The names of the exported activities, in order.
std::vector<std::wstring> ExportedNames(const std::wstring& xml)
{
    std::vector<std::wstring> names;
    const std::wstring open = L"<activity name=\"";
    // The name runs from behind the opening quote to the next quote. For <activity name="A"> the
    // opening text is 16 characters long, so the name starts at position 16 and has length 1.
    // Escaped characters in a name are returned as they stand in the XML.
    for (size_t at = xml.find(open); at != std::wstring::npos; at = xml.find(open, at + 1))
    {
        const size_t start = at + open.size();
        names.push_back(xml.substr(start, xml.find(L'"', start) - start));
    }
    return names;
}

TEST_F(MasterLogTest, HistoryKeepsTheLatestActivitiesThatEndedWithMessages)
{
    struct Case
    {
        const char* name;
        // The limit counts activities that ended with messages; the root is not part of it. With
        // 2, A is dropped and B and C stay beside the root. The activity named silent is missing
        // even in the row that keeps ten.
        int kept;
        int level;
        std::vector<std::wstring> exported;
    } cases[] = {
        {"two kept", 2, 5, {L"root", L"B", L"C"}},
        {"one kept", 1, 5, {L"root", L"C"}},
        {"none kept", 0, 5, {L"root"}},
        {"many kept", 10, 5, {L"root", L"A", L"B", L"C"}},
        {"level 0 keeps no messages", 2, 0, {}},
        {"negative level", 2, -1, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The default log is shared by all rows, so it must be emptied for the list below to hold
        // this row's messages alone.
        defaultLog->Clear();
        boost::shared_ptr<INTERNAL_IFC::IMasterLog> master = VARNEL::CreateMasterLog(L"root", c.kept, c.level);
        // The master log is not the thread's current log, so its own message has to go through its
        // IQBLog face.
        boost::dynamic_pointer_cast<IQBLog>(master)->WriteText(L"root text");
        RunActivity(*master, L"A", {L"a"});
        RunActivity(*master, L"silent", {});
        RunActivity(*master, L"B", {L"b"});
        RunActivity(*master, L"C", {L"c1", L"c2"});
        EXPECT_EQ(c.exported, ExportedNames(master->ExportXml(false)));
        // The same five entries are expected in every row: neither the history limit nor the level
        // holds a message back from the default log.
        EXPECT_EQ((std::vector<std::wstring>{L"root\r\nroot text", L"A\r\na", L"B\r\nb", L"C\r\nc1", L"C\r\nc2"}),
                  Texts(*defaultLog))
            << "the default log gets every message under its activity's name";
    }
}

TEST_F(MasterLogTest, ExactExportXml)
{
    boost::shared_ptr<INTERNAL_IFC::IMasterLog> master = VARNEL::CreateMasterLog(L"Job & <co>", 5, 5);
    EXPECT_EQ(L"<masterlog></masterlog>", master->ExportXml(false));
    boost::dynamic_pointer_cast<IQBLog>(master)->WriteText(L"first");
    ActivityPtr step = master->BeginActivity(L"Step \"1\"");
    GetActiveLog()->WriteText(L"a < b");
    master->EndActivity(step);

    const std::wstring xml = master->ExportXml(false);
    // The log part of the step is taken from its own tracker, and the prefix stops right after the
    // opening log tag. Thus the comparison is exact without knowing what else an entry carries
    // besides its text.
    const std::wstring stepXml = step->GetTracker()->ExportXml(false);
    const std::wstring prefix = L"<masterlog><activity name=\"Job &amp; &lt;co&gt;\"><log>";
    ASSERT_EQ(0u, xml.find(prefix)) << std::string(xml.begin(), xml.end());
    // The root is exported first, so the first closing tag is the root's own. The message texts
    // cannot supply an earlier one because their angle brackets are escaped.
    const size_t rootEnd = xml.find(L"</activity>");
    ASSERT_NE(std::wstring::npos, rootEnd);
    EXPECT_NE(std::wstring::npos, xml.substr(0, rootEnd).find(L"<text>first</text>"));
    EXPECT_EQ(L"</activity><activity name=\"Step &quot;1&quot;\">" + stepXml + L"</activity></masterlog>",
              xml.substr(rootEnd));
    EXPECT_NE(std::wstring::npos, stepXml.find(L"<text>a &lt; b</text>"));

    EXPECT_EQ(xml, master->ExportXml(true)) << "clear exports first";
    EXPECT_EQ(L"<masterlog></masterlog>", master->ExportXml(false)) << "then the trackers are empty";
    // The clear reached the activity the caller still holds, so the history does not keep a
    // separate copy of the messages.
    EXPECT_FALSE(step->HasMessages());
}

TEST_F(MasterLogTest, ActivitiesArePushedAndPopped)
{
    boost::shared_ptr<INTERNAL_IFC::IMasterLog> master = VARNEL::CreateMasterLog(L"root", 5, 5);
    EXPECT_EQ(defaultLog, GetActiveLog()) << "the master log is pushed for nobody";
    ActivityPtr outer = master->BeginActivity(L"outer");
    // The activity and the current log are pointers to different interfaces, so one is cast across
    // before the two are compared.
    EXPECT_EQ(boost::dynamic_pointer_cast<IQBLog>(outer), GetActiveLog());
    ActivityPtr inner = master->BeginActivity(L"inner");
    EXPECT_EQ(boost::dynamic_pointer_cast<IQBLog>(inner), GetActiveLog());
    testsupport::RunOnNewThread([&] { EXPECT_EQ(defaultLog, GetActiveLog()) << "only the calling thread"; });
    master->EndActivity(ActivityPtr());
    EXPECT_EQ(boost::dynamic_pointer_cast<IQBLog>(outer), GetActiveLog()) << "an empty pointer still pops";

    // Tracking pushes a log too, so the thread now has outer with the tracker on top. The first
    // EndActivity pops the tracker and only the second pops outer: the argument does not select
    // what is popped.
    boost::shared_ptr<INTERNAL_IFC::ILogTracker> tracker = VARNEL::BeginLogTracking(5, false);
    master->EndActivity(outer);
    EXPECT_EQ(boost::dynamic_pointer_cast<IQBLog>(outer), GetActiveLog()) << "the last push is popped, whatever it was";
    master->EndActivity(outer);
    EXPECT_EQ(defaultLog, GetActiveLog());
    master->EndActivity(outer);  // nothing left to pop
    // With every push popped the count is back at zero, and the surplus call has not added to it.
    EXPECT_EQ(0u, logs->HolderCount());
}

TEST_F(MasterLogTest, AnActivityEndedTwiceIsListedTwice)
{
    boost::shared_ptr<INTERNAL_IFC::IMasterLog> master = VARNEL::CreateMasterLog(L"root", 5, 5);
    ActivityPtr activity = master->BeginActivity(L"twice");
    GetActiveLog()->WriteText(L"x");
    master->EndActivity(activity);
    // The second end finds nothing to pop but still appends the activity: the history does not
    // check whether it already holds it.
    master->EndActivity(activity);
    EXPECT_EQ((std::vector<std::wstring>{L"twice", L"twice"}), ExportedNames(master->ExportXml(false)));
}

TEST(MasterLog, WithoutALogManagerActivitiesStandAlone)
{
    testsupport::CLibraryPointersScope restore;
    // Without a registry there is no log manager to push to and no current log. The text must
    // therefore be written to the activity itself, which still tracks it and still enters the
    // history.
    SetLibraryRegistry(boost::shared_ptr<INTERNAL_IFC::IGlobalMgr>());
    boost::shared_ptr<INTERNAL_IFC::IMasterLog> master = VARNEL::CreateMasterLog(L"root", 5, 5);
    ActivityPtr activity = master->BeginActivity(L"alone");
    EXPECT_FALSE(GetActiveLog());
    boost::dynamic_pointer_cast<IQBLog>(activity)->WriteText(L"kept");
    master->EndActivity(activity);
    EXPECT_EQ((std::vector<std::wstring>{L"alone"}), ExportedNames(master->ExportXml(false)));
}

TEST(LogActivity, WritesGoUnderItsNameToTheUnderlyingLogAndAloneToItsTracker)
{
    boost::shared_ptr<CRecordingLog> underlying = boost::make_shared<CRecordingLog>();
    CLogActivity activity(L"Work", 5, underlying);
    EXPECT_FALSE(activity.HasMessages());
    EXPECT_EQ(0, activity.WriteText(L"text"));
    // The report is what goes on under the activity's name; the exception's own text, bad, does
    // not show up in the recorded entry.
    EXPECT_EQ(0, activity.WriteError(CCP_Exception(E_FAIL, L"bad", 0, false, 3), L"report"));
    // The length is in bytes and a character has two: 10 bytes give the five characters of block,
    // while 5 bytes give two characters, od.
    EXPECT_EQ(0, activity.WriteBytes(L"block", 10));
    EXPECT_EQ(0, activity.WriteBytes(L"odd", 5)) << "an odd last byte is left out";
    // A null block with a length is refused and nothing is written. With length 0 it is accepted
    // as an empty message, which is the bare name at the end of the list and the fifth entry of
    // the tracker.
    EXPECT_EQ(E_POINTER, activity.WriteBytes(nullptr, 4));
    EXPECT_EQ(0, activity.WriteBytes(nullptr, 0));

    EXPECT_EQ((std::vector<std::wstring>{L"Work\r\ntext", L"Work\r\nreport", L"Work\r\nblock", L"Work\r\nod",
                                         L"Work\r\n"}),
              Texts(*underlying));
    EXPECT_EQ(CRecordingLog::Entry::Text, underlying->Entries()[2].kind) << "a block goes on as text";
    EXPECT_EQ(CRecordingLog::Entry::Error, underlying->Entries()[1].kind);
    EXPECT_EQ(5, activity.GetTracker()->GetCount());
    const std::wstring xml = activity.GetTracker()->GetXml();
    EXPECT_NE(std::wstring::npos, xml.find(L"<text>block</text>")) << "the tracker gets the block itself";
    EXPECT_EQ(std::wstring::npos, xml.find(L"Work"));
    EXPECT_EQ(L"Work", activity.GetName());
}

TEST(LogActivity, ConcurrentFirstUsesMakeOneTracker)
{
    // A race is not hit on each try, so it is repeated. Every round needs a new activity, since
    // only the first GetTracker on it can create the tracker.
    for (int round = 0; round < 50; ++round)
    {
        CLogActivity activity(L"A", 5, boost::shared_ptr<IQBLog>());
        boost::shared_ptr<INTERNAL_IFC::ILogTracker> seen[2];
        // The start gate: both threads spin until it is set, so their calls come as close together
        // as possible. It is volatile so that the loops keep reading it.
        volatile LONG go = 0;
        std::thread one([&] {
            while (go == 0)
                YieldProcessor();
            seen[0] = activity.GetTracker();
        });
        std::thread two([&] {
            while (go == 0)
                YieldProcessor();
            seen[1] = activity.GetTracker();
        });
        InterlockedExchange(&go, 1);
        one.join();
        two.join();
        ASSERT_EQ(seen[0], seen[1]) << "round " << round;
    }
}

// The real error log in a folder of its own.
class MasterLogFileTest : public testing::Test
{
protected:
    std::string FileText() { return testsupport::ReadWholeFile(m_folder.File(L"err.log")); }

    // Must be declared before the log, which takes its path from it; the folder then also outlives
    // the log.
    testsupport::CTempFolder m_folder;
    boost::shared_ptr<CLogFile> m_file = boost::make_shared<CLogFile>(m_folder.Path(), L"err.log");
};

TEST_F(MasterLogFileTest, Utf16BlocksReachTheErrorLogAsUtf8Lines)
{
    CMasterLog master(L"Job", 5, 5, m_file);
    // Eight characters, some outside ASCII, so 16 bytes as UTF-16, or 18 with the terminator.
    const std::wstring block = L"Gr\u00fc\u00dfe \u65e5\u672c";
    struct Case
    {
        const char* name;
        unsigned long bytes;
        // In the file the name and the text share one line, joined by a full stop and a blank. The
        // expected literals are split before the letter e because \x9f followed by e would be read
        // as one longer hex escape.
        std::string line;
    } cases[] = {
        {"whole block", static_cast<unsigned long>(block.size() * 2),
         "Job. Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5\xe6\x9c\xac\r\n"},
        {"odd byte count", 5, "Job. Gr\r\n"},
        {"with its terminator", static_cast<unsigned long>((block.size() + 1) * 2),
         "Job. Gr\xc3\xbc\xc3\x9f"
         "e \xe6\x97\xa5\xe6\x9c\xac\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, master.WriteBytes(block.data(), c.bytes));
        const std::string text = FileText();
        ASSERT_GE(text.size(), c.line.size());
        // All rows append to the same file, so only its end is compared with the row's line.
        EXPECT_EQ(c.line, text.substr(text.size() - c.line.size()));
        EXPECT_EQ(std::string::npos, text.find('\0')) << "no UTF-16 bytes in the file";
    }
}

TEST_F(MasterLogFileTest, ClearLeavesTheErrorLogInPlace)
{
    CMasterLog master(L"Job", 5, 5, m_file);
    master.WriteText(L"one");
    ActivityPtr activity = master.BeginActivity(L"Step");
    IQBLog& asLog = dynamic_cast<IQBLog&>(*activity);
    asLog.WriteText(L"two");
    const std::string before = FileText();
    // Makes sure the line was really written; otherwise the comparison after clearing could hold
    // between two empty texts.
    ASSERT_NE(std::string::npos, before.find("Step. two\r\n"));

    master.Clear();
    asLog.Clear();
    EXPECT_EQ(before, FileText()) << "the shared log keeps every line";
    EXPECT_FALSE(activity->HasMessages());
    // The activity was cleared before it ended, so it ends without messages and stays out of the
    // history. As the root was cleared too, the export is empty.
    master.EndActivity(activity);
    EXPECT_EQ(L"<masterlog></masterlog>", master.ExportXml(false));
}

} // namespace
