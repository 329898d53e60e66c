// The extension library is loaded at most once per process and a failed load is
// remembered, so each row runs a fresh probe in an installation folder of its own.
// The tests run with a working folder that holds a copy of Addleaf.dll, which
// must never be the one loaded.

#include "ProbeFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const wchar_t kLibrary[] = L"Addleaf.dll";

// Runs with a working folder holding its own Addleaf.dll.
class ExtensionLoading : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(CopyFileW((testsupport::ExecutableFolder() + L"\\" + kLibrary).c_str(),
                              m_working.File(kLibrary).c_str(), FALSE));
        ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH, m_saved));
        ASSERT_TRUE(SetCurrentDirectoryW(m_working.Path().c_str()));
    }
    void TearDown() override { SetCurrentDirectoryW(m_saved); }

    testsupport::CTempFolder m_working;
    wchar_t m_saved[MAX_PATH] = {};
};

TEST_F(ExtensionLoading, OnlyFromTheInstallationFolderAndOncePerProcess)
{
    struct Case
    {
        const char* name;
        bool installed;    // Addleaf.dll in the installation folder from the start
        bool copyLater;    // copied in between the two tests
        const char* firstHr;
        const char* firstVerdict;
        const char* secondHr;
        const char* secondVerdict;
        const char* loadRecords;  // the failed load, logged once
        const char* failedTests;  // each failed test: "Getting library" and "Loading ExternalIFilterMgr"
    } cases[] = {
        {"installed", true, false, "00000000", "Fail", "", "", "0", "0"},
        {"absent, working folder has it", false, false, "80004005", "untouched", "", "", "1", "1"},
        {"absent, then copied in", false, true, "80004005", "untouched", "80004005", "untouched", "1", "2"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<std::wstring> copies;
        if (c.installed)
            copies.push_back(kLibrary);
        testsupport::CProbeFolder folder(L"extension_probe.exe", copies, {}, {});
        ASSERT_TRUE(folder.Ready());
        std::wstring lateCopy = c.copyLater ? L"\"" + m_working.File(kLibrary) + L"\"" : L"";
        testsupport::ProbeAnswers answers = folder.Probe(lateCopy);
        EXPECT_EQ(c.firstHr, answers["first.hr"]);
        EXPECT_EQ(c.firstVerdict, answers["first.verdict"]);
        EXPECT_EQ(c.secondHr, answers["second.hr"]);
        EXPECT_EQ(c.secondVerdict, answers["second.verdict"]);
        EXPECT_EQ(c.copyLater ? "1" : "", answers["copied"]);
        EXPECT_EQ(c.loadRecords, answers["loadRecords"]);
        EXPECT_EQ(c.failedTests, answers["gettingLibrary"]);
        EXPECT_EQ(c.failedTests, answers["loadingExternal"]);
    }
}

} // namespace
