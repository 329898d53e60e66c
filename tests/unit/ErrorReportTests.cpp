#include "common/ErrorReport.h"

#include "StubLanguageMgr.h"
#include "TestSupport.h"
#include "Varnel/GlobalMgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace {

using testsupport::CRecordingLog;

// Uses the five-argument constructor so that a table row states its own last error and does not
// depend on the thread's state.
CCP_Exception Record(long hr, const wchar_t* text, DWORD lastError, bool plain, int line)
{
    return CCP_Exception(hr, text, lastError, plain, line);
}

TEST(CCPException, FormatTable)
{
    struct Case
    {
        CCP_Exception record;
        bool block;
        const wchar_t* expected;
    } cases[] = {
        {Record(0x80040612, L"Checking stream size", 0, false, 269), false,
         L"Checking stream size failed. 0x80040612 (0x0) - :269"},
        {Record(0x80040612, L"Checking stream size", 0, false, 269), true,
         L"Checking stream size failed\r\n\r\n0x80040612 (0x0) - :269"},
        {Record(0x80040612, L"Done", 0, true, -1), false, L"Done . 0x80040612 (0x0)"},
        {Record(0x8007000E, L"Alloc", 0x57, false, -1), false, L"Alloc failed. 0x8007000e (0x57)"},
        {Record(0x80004005, L"At zero", 2, false, 0), false, L"At zero failed. 0x80004005 (0x2) - :0"},
        {Record(S_OK, L"Only text", 5, false, 12), true, L"Only text"},
        {Record(S_FALSE, L"Positive", 5, true, 12), false, L"Positive"},
    };
    for (const Case& c : cases)
    {
        // Narrowing character by character works here because the expected texts are plain ASCII.
        SCOPED_TRACE(testing::Message() << "expected " << std::string(c.expected, c.expected + wcslen(c.expected)));
        EXPECT_EQ(std::wstring(c.expected), c.record.Format(c.block));
    }
}

TEST(CCPException, TwoArgumentConstructorReadsLastErrorAndHasNoLine)
{
    // Must come directly before the constructor, which reads the thread's last error; another API
    // call in between could overwrite it.
    SetLastError(0x1234);
    CCP_Exception record(E_FAIL, L"x");
    EXPECT_EQ(0x1234u, record.lastError);
    EXPECT_FALSE(record.plainText);
    EXPECT_EQ(-1, record.line);
}

TEST(RaisingRoutines, ThrowIfFailedOnlyForNegative)
{
    EXPECT_NO_THROW(ThrowIfFailed(S_OK, L"ok", 10));
    // S_FALSE is 1, a success code, so a test for anything other than S_OK would throw wrongly
    // here.
    EXPECT_NO_THROW(ThrowIfFailed(S_FALSE, L"ok", 10));
    // The value has to reach the record, so the raising routine must read the last error before it
    // calls anything that may change it.
    SetLastError(5);
    try
    {
        ThrowIfFailed(E_ACCESSDENIED, L"Opening", 42);
        FAIL() << "no throw";
    }
    catch (const CCP_Exception& e)
    {
        EXPECT_EQ(E_ACCESSDENIED, e.hr);
        EXPECT_EQ(L"Opening", e.text);
        EXPECT_EQ(5u, e.lastError);
        EXPECT_FALSE(e.plainText);
        EXPECT_EQ(42, e.line);
    }
}

TEST(RaisingRoutines, ThrowErrorAlwaysRaisesPlainText)
{
    // Unlike ThrowIfFailed, this routine also throws for zero and positive codes, and it stores
    // the code unchanged.
    for (long hr : {static_cast<long>(E_FAIL), static_cast<long>(S_OK), 7L})
    {
        try
        {
            ThrowError(hr, L"Ready message");
            FAIL() << "no throw";
        }
        catch (const CCP_Exception& e)
        {
            EXPECT_EQ(hr, e.hr);
            EXPECT_TRUE(e.plainText);
            EXPECT_EQ(-1, e.line);
        }
    }
}

TEST(ReportTexts, GetFileNamePart)
{
    EXPECT_EQ(L"Helpers", GetFileNamePart(L"C:\\src\\Helpers"));
    EXPECT_EQ(L"Helpers", GetFileNamePart(L"Helpers"));
    // A path that ends in a backslash has no last part, so the result is empty and not the
    // folder's name.
    EXPECT_EQ(L"", GetFileNamePart(L"C:\\src\\"));
}

// Without a language manager the English texts are used.
class ReportTextsTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The manager is shared by the whole library, so it is saved before being cleared and put
        // back in TearDown; otherwise later tests would run without one.
        m_savedLanguage = GetLibraryLanguageMgr();
        SetLibraryLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>());
    }
    void TearDown() override { SetLibraryLanguageMgr(m_savedLanguage); }

    boost::shared_ptr<RES::ILanguageMgr> m_savedLanguage;
};

TEST_F(ReportTextsTest, FormatErrorReportTable)
{
    const CCP_Exception record = Record(0x80040612, L"Checking stream size", 0, false, 269);
    const CCP_Exception plain = Record(0x80040612, L"Whole message", 0, true, -1);
    const std::wstring core = L"Checking stream size failed\r\n\r\n0x80040612 (0x0) - :269";
    // A source with a drive is cut to its last part, a relative one stays whole, and "C:" leaves
    // nothing after the dash. A plain record drops the opening words, the codes and the source,
    // but a context still goes in front: "Task" gives "Problem running task: Task", a blank line
    // and the message.
    struct Case
    {
        bool interactive;
        const wchar_t* context;
        const wchar_t* source;
        const CCP_Exception* error;
        std::wstring expected;
    } cases[] = {
        {false, L"", L"C:\\src\\Helpers", &record, L"ERROR: " + core + L" - Helpers"},
        {false, L"Loading language data", L"C:\\src\\Helpers", &record,
         L"ERROR: Problem running task: Loading language data\r\n\r\n" + core + L" - Helpers"},
        {true, L"", L"C:\\src\\Helpers", &record,
         L"An error has occurred. If the problem persists please contact technical support.\r\n\r\n"
         L"Additional information:\r\n\r\n" +
             core + L" - Helpers"},
        {false, L"", L"src\\Helpers", &record, L"ERROR: " + core + L" - src\\Helpers"},
        {false, L"", L"C:", &record, L"ERROR: " + core + L" - "},
        {false, L"", L"C:\\src\\Helpers", &plain, L"Whole message"},
        {true, L"Task", L"C:\\src\\Helpers", &plain, L"Problem running task: Task\r\n\r\nWhole message"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "source " << std::string(c.source, c.source + wcslen(c.source))
                                        << " interactive " << c.interactive);
        EXPECT_EQ(c.expected, FormatErrorReport(c.interactive, c.context, c.source, *c.error));
    }
}

TEST_F(ReportTextsTest, PlainReportsAlwaysCarryLineAndLastError)
{
    // These reports have no record to take the last error from, so it is read from the thread
    // while formatting.
    SetLastError(0);
    EXPECT_EQ(L"ERROR: bad allocation std::exception\r\n\r\n0x00000000 (0x0) - :1493 - Helpers",
              FormatStdErrorReport("bad allocation", "std::exception", L"C:\\src\\Helpers", 1493));
    SetLastError(0x20);
    // The space between description and type stays when either is empty, which gives two spaces
    // after "ERROR:" here. The line is printed even when it is -1, and a relative source is
    // shortened, which FormatErrorReport does not do.
    EXPECT_EQ(L"ERROR:  _com_error\r\n\r\n0x00000000 (0x20) - :-1 - Helpers",
              FormatPlainErrorReport(L"", L"_com_error", L"src\\Helpers", -1));
    SetLastError(0);
    EXPECT_EQ(L"ERROR: desc \r\n\r\n0x00000000 (0x0) - :3 - x", FormatPlainErrorReport(L"desc", L"", L"x", 3));
}

TEST_F(ReportTextsTest, LocalisedStringsComeFromTheLanguageManagerUnlessEmpty)
{
    // The test keeps its own pointer to the stub so that it can read the requested ids and change
    // the text after handing it over.
    boost::shared_ptr<testsupport::CStubLanguageMgr> language(new testsupport::CStubLanguageMgr(L"T"));
    SetLibraryLanguageMgr(language);
    CCP_Exception record = Record(E_FAIL, L"Step", 0, false, -1);
    // The stub answers "T" for each of the three strings. The colons, line breaks and context
    // around them come from the formatter, so translated texts must not bring their own.
    EXPECT_EQ(L"T\r\n\r\nT:\r\n\r\nT: ctx\r\n\r\nStep failed\r\n\r\n0x80004005 (0x0) - src",
              FormatErrorReport(true, L"ctx", L"src", record));
    std::vector<int> asked = language->AskedIds();
    // Sorting leaves the order of the lookups open, while the comparison still requires each id to
    // be asked for exactly once.
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ((std::vector<int>{539, 540, 541}), asked);

    // An empty translation counts as missing, so the English text is used although a manager is
    // set.
    language->SetText(L"");
    EXPECT_EQ(L"ERROR: Problem running task: ctx\r\n\r\nStep failed\r\n\r\n0x80004005 (0x0) - src",
              FormatErrorReport(false, L"ctx", L"src", record));
}

TEST(Displays, MessageBoxShorteningKeepsEnds)
{
    std::wstring exact(2000, L'a');
    EXPECT_EQ(exact, CDisplayMsgBox::ShortenForWindow(exact));

    // This is 1000 + 1 + 1000 = 2001 characters, one over the longest text left alone. Only the X
    // is replaced, by a seven-character marker, so the result has 2007 characters and is longer
    // than the input.
    std::wstring longer = std::wstring(1000, L'h') + L"X" + std::wstring(1000, L't');
    std::wstring shown = CDisplayMsgBox::ShortenForWindow(longer);
    ASSERT_EQ(2007u, shown.size());
    EXPECT_EQ(std::wstring(1000, L'h') + L"\r\n...\r\n" + std::wstring(1000, L't'), shown);
}

TEST(Displays, LogDisplayWithoutLogWritesNothing)
{
    // A null log is allowed: Display returns without writing.
    CDisplayToLog nowhere(nullptr);
    nowhere.Display(Record(E_FAIL, L"x", 0, false, -1), L"text", L"title");
    EXPECT_FALSE(nowhere.ShowsUi());

    CRecordingLog log;
    CDisplayToLog display(&log);
    // The log receives the finished text passed in, not one formatted again from the record.
    display.Display(Record(E_FAIL, L"x", 0, false, -1), L"report", L"title");
    ASSERT_EQ(1u, log.Count());
    EXPECT_EQ(L"report", log.Entries()[0].text);
}

// The boundary handlers report to the active log: here a recording one.
class GuardedTest : public ReportTextsTest
{
protected:
    void SetUp() override
    {
        // The base call has to stay, or the reports would use whatever language manager is set.
        // The next call throws away message boxes left by earlier tests, so that counts start at
        // zero.
        ReportTextsTest::SetUp();
        testsupport::TakeShownMessageBoxes();
    }

    // Declared before m_log, because members are initialised in declaration order and m_log takes
    // its pointer from this one.
    testsupport::CScopedTestLog m_testLog;
    const boost::shared_ptr<CRecordingLog> m_log = m_testLog.Pointer();
};

TEST_F(GuardedTest, EachKindBecomesItsResultAndOneReport)
{
    // A callable that returns nothing counts as S_OK; one that returns an HRESULT has it passed
    // through, S_FALSE included.
    EXPECT_EQ(S_OK, Guarded(VARNEL_SITE(), [] {}));
    EXPECT_EQ(S_FALSE, Guarded(VARNEL_SITE(), [] { return S_FALSE; }));
    EXPECT_EQ(0u, m_log->Count());

    SetLastError(0);
    EXPECT_EQ(static_cast<HRESULT>(0x80040612), Guarded(ErrorSite(L"C:\\src\\DataMgr", 7), [] {
                  ThrowIfFailed(0x80040612, L"Parsing", 99);
                  return S_OK;
              }));
    EXPECT_EQ(static_cast<HRESULT>(0x80040604), Guarded(ErrorSite(L"C:\\src\\DataMgr", 8), []() -> HRESULT {
                  throw std::runtime_error("boom");
              }));
    EXPECT_EQ(E_OUTOFMEMORY, Guarded(ErrorSite(L"C:\\src\\DataMgr", 9), []() -> HRESULT {
                  throw _com_error(E_OUTOFMEMORY);
              }));
    // A positive plain-text record is reported and its value returned.
    EXPECT_EQ(S_FALSE, Guarded(VARNEL_SITE(), []() -> HRESULT { ThrowError(S_FALSE, L"Just so"); }));

    std::vector<CRecordingLog::Entry> entries = m_log->Entries();
    ASSERT_EQ(4u, entries.size());
    EXPECT_EQ(L"ERROR: Parsing failed\r\n\r\n0x80040612 (0x0) - :99 - DataMgr", entries[0].text);
    EXPECT_EQ(static_cast<long>(0x80040612), entries[0].hr);
    EXPECT_EQ(L"ERROR: boom std::exception\r\n\r\n0x00000000 (0x0) - :8 - DataMgr", entries[1].text);
    EXPECT_EQ(static_cast<long>(0x80040604), entries[1].hr);
    // The text shows a zero code for a _com_error, while the entry and the returned value carry
    // E_OUTOFMEMORY.
    EXPECT_EQ(L"ERROR:  _com_error\r\n\r\n0x00000000 (0x0) - :9 - DataMgr", entries[2].text);
    EXPECT_EQ(E_OUTOFMEMORY, entries[2].hr);
    EXPECT_EQ(L"Just so", entries[3].text);
}

TEST_F(GuardedTest, ReportNamesTheSourceFileNotTheBuildPath)
{
    Guarded(VARNEL_SITE(), [] { ThrowIfFailed(E_FAIL, L"Step", 1); });
    ASSERT_EQ(1u, m_log->Count());
    std::wstring text = m_log->Entries()[0].text;
    // The last " - " is searched for because the line part before it uses the same separator. Only
    // the tail is compared, since this test does not set the last error.
    EXPECT_EQ(L" - ErrorReportTests.cpp", text.substr(text.rfind(L" - ")));
}

TEST_F(GuardedTest, OtherExceptionKindsPassOn)
{
    // An int is none of the kinds that Guarded turns into a result, so it reaches the caller
    // unreported.
    EXPECT_THROW(Guarded(VARNEL_SITE(), [] { throw 5; }), int);
    EXPECT_EQ(0u, m_log->Count());
}

TEST_F(GuardedTest, NothingDisplayDropsAndMessageBoxDisplayLogsAndShows)
{
    SetLastError(0);
    // The display kind affects only the reporting; the failure code still comes back.
    EXPECT_EQ(E_FAIL, Guarded(VARNEL_SITE().Display(ErrorDisplayKind::Nothing), [] {
                  ThrowIfFailed(E_FAIL, L"Quiet", 1);
              }));
    EXPECT_EQ(0u, m_log->Count());
    EXPECT_TRUE(testsupport::TakeShownMessageBoxes().empty());

    EXPECT_EQ(E_FAIL, Guarded(ErrorSite(L"C:\\src\\OCRLangMap", 3)
                                  .Display(ErrorDisplayKind::MsgBox)
                                  .Context(L"Loading language data"),
                              [] { ThrowIfFailed(E_FAIL, L"Loud", 1); }));
    // The message box kind uses the interactive wording, and the log gets the same text as the
    // window.
    const std::wstring expected =
        L"An error has occurred. If the problem persists please contact technical support.\r\n\r\n"
        L"Additional information:\r\n\r\nProblem running task: Loading language data\r\n\r\n"
        L"Loud failed\r\n\r\n0x80004005 (0x0) - :1 - OCRLangMap";
    ASSERT_EQ(1u, m_log->Count());
    EXPECT_EQ(expected, m_log->Entries()[0].text);
    std::vector<testsupport::ShownMessageBox> shown = testsupport::TakeShownMessageBoxes();
    ASSERT_EQ(1u, shown.size());
    EXPECT_EQ(expected, shown[0].text);
    EXPECT_EQ(L"Application Error", shown[0].caption);
    // The exact style is compared: MB_TASKMODAL alone means an OK button and no icon.
    EXPECT_EQ(static_cast<UINT>(MB_TASKMODAL), shown[0].style);
}

TEST_F(GuardedTest, NoLogStillReturnsTheResult)
{
    // Takes the library's registry away, and with it the route to the log. The fixture's own
    // pointer still lets the test see that nothing was written.
    SetLibraryRegistry(boost::shared_ptr<INTERNAL_IFC::IGlobalMgr>());
    EXPECT_EQ(E_FAIL, Guarded(VARNEL_SITE(), [] { ThrowIfFailed(E_FAIL, L"x", 1); }));
    EXPECT_EQ(0u, m_log->Count());
}

TEST(SkipRecords, TheFirstSkipsAreWrittenThenOneCount)
{
    struct Case
    {
        unsigned skips;
        size_t records;
        const wchar_t* summary;  // null: none
    } cases[] = {
        {0, 0, nullptr},
        {CSkipRecords::kMaxRecords, CSkipRecords::kMaxRecords, nullptr},
        {CSkipRecords::kMaxRecords + 5, CSkipRecords::kMaxRecords + 1, L"not logged: 5"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.skips);
        testsupport::CScopedTestLog active;
        CSkipRecords skips;
        for (unsigned n = 0; n < c.skips; ++n)
        {
            EXPECT_EQ(n < CSkipRecords::kMaxRecords, skips.Logging());
            skips.Report(E_INVALIDARG, L"skipped " + std::to_wstring(n));
        }
        skips.ReportUnlogged(E_FAIL, L"not logged: ");
        EXPECT_EQ(c.records, active.Log().Count());
        if (c.summary != nullptr)
        {
            EXPECT_EQ(c.summary, active.Log().Entries().back().text);
            EXPECT_EQ(E_FAIL, active.Log().Entries().back().hr);
        }
    }
}

} // namespace
