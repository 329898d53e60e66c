// The report code over a sink of the test's own, and without any sink: no
// manager of the library is linked into this test.

#include "common/ErrorReport.h"
#include "common/ReportSink.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace {

// Checks how a failure inside Guarded becomes report text and where that text goes, first with no
// sink installed and then with one the tests supply. The fixture installs its sink before the test
// body; RaiseInGuard throws inside the guard, and the resulting report takes its words and its log
// from that sink. The log keeps texts in a vector that the test compares afterwards. The installed
// sink is shared state, so each test must leave none behind.
class CKeptLog : public IQBLog
{
public:
    long WriteBytes(const void*, unsigned long) override { return 0; }
    long WriteText(const std::wstring& text) override { return Keep(text); }
    long WriteError(const CCP_Exception&, const std::wstring& reportText) override { return Keep(reportText); }
    void Clear() override { texts.clear(); }
    std::vector<std::wstring> texts;

private:
    long Keep(const std::wstring& text)
    {
        texts.push_back(text);
        return 0;
    }
};

class CTestSink : public IReportSink
{
public:
    boost::shared_ptr<IQBLog> ActiveLog() override { return log; }
    std::wstring ReportText(int id) override
    {
        std::map<int, std::wstring>::const_iterator found = texts.find(id);
        return found != texts.end() ? found->second : std::wstring();
    }
    boost::shared_ptr<CKeptLog> log{new CKeptLog()};
    std::map<int, std::wstring> texts;
};

// Installs the sink for one test and takes it away again.
class ReportSinkTest : public testing::Test
{
protected:
    // The sink member is built before this body and destroyed after the destructor's body, so the
    // installed pointer never outlives it.
    ReportSinkTest() { SetReportSink(&sink); }
    ~ReportSinkTest() override { SetReportSink(nullptr); }
    CTestSink sink;
};

const long kFailed = static_cast<long>(0x80040612);

HRESULT RaiseInGuard(const wchar_t* context)
{
    return Guarded(VARNEL_SITE().Context(context), [] {
        // Sets the thread's last error to a known value, so a leftover from earlier calls cannot
        // get into the exact text compared later.
        SetLastError(0);
        ThrowIfFailed(kFailed, L"Reading thing", 7);
    });
}

TEST(ReportWithoutSink, ReportsReachNoLogAndUseTheEnglishTexts)
{
    EXPECT_FALSE(GetActiveLog());
    EXPECT_EQ(L"", GetReportText(540));
    EXPECT_EQ(kFailed, RaiseInGuard(L""));
    std::wstring report = FormatErrorReport(true, L"Saving", L"C:\\src\\Helpers", CCP_Exception(kFailed, L"Step"));
    EXPECT_EQ(0u, report.find(L"An error has occurred. If the problem persists please contact technical support."
                              L"\r\n\r\nAdditional information:\r\n\r\nProblem running task: Saving\r\n\r\n"))
        << testing::PrintToString(report);
}

TEST_F(ReportSinkTest, ReportsGoToTheSinksLogInItsWords)
{
    sink.texts = {{539, L"Task"}, {540, L"Oops"}, {541, L""}};
    EXPECT_EQ(kFailed, RaiseInGuard(L"Loading"));
    ASSERT_EQ(1u, sink.log->texts.size());
    // Text 539 stands before the context, giving "Task: Loading", and the 7 passed to
    // ThrowIfFailed comes out as ":7". Text 540 does not appear in the logged form.
    EXPECT_EQ(L"ERROR: Task: Loading\r\n\r\nReading thing failed\r\n\r\n0x80040612 (0x0) - :7 - ReportSinkTests.cpp",
              sink.log->texts[0]);

    // An empty answer falls back to English.
    std::wstring report = FormatErrorReport(true, L"", L"src\\x", CCP_Exception(kFailed, L"Step", 0, false, -1));
    EXPECT_EQ(L"Oops\r\n\r\nAdditional information:\r\n\r\nStep failed\r\n\r\n0x80040612 (0x0) - src\\x", report);
}

TEST_F(ReportSinkTest, TakingTheSinkAwayStopsTheReports)
{
    SetReportSink(nullptr);
    EXPECT_EQ(kFailed, RaiseInGuard(L""));
    EXPECT_TRUE(sink.log->texts.empty());
}

} // namespace
