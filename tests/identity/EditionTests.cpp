// The edition is decided once per process from the executables in the
// installation folder, so every row runs a fresh probe in a folder of its own.

#include "ProbeFolder.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Each row builds a temporary folder with chosen executables, runs identity_probe in it once and
// compares the answers that come back with an expected edition. One run can hold several rounds of
// answers, told apart by a key prefix: none for the ordinary round, "again." after a second
// executable was added, "bad." for the round with an invalid module. ExpectEdition checks one
// round, so a test states what the same process should say at each stage.
typedef testsupport::ProbeAnswers Answers;

std::string Narrow(const std::wstring& text)
{
    // Cuts every UTF-16 unit down to one char, so the result equals the probe's UTF-8 output only
    // for ASCII text.
    return std::string(text.begin(), text.end());
}

// A temporary installation folder holding the probe and the given entries.
class CInstallFolder : public testsupport::CProbeFolder
{
public:
    CInstallFolder(const std::vector<std::wstring>& files, const std::vector<std::wstring>& folders)
        : testsupport::CProbeFolder(L"identity_probe.exe", {}, files, folders)
    {
    }
};

struct Edition
{
    const char* exeHr;
    const char* exe;
    const char* tamzer;
    const char* display;
    const char* internal;
};

const Edition kFull = {"00000000", "QuenbrookPro.exe", "0", "Quenbrook Pro", "QuenbrookPro"};
const Edition kFree = {"00000000", "TamzerScout.exe", "1", "Tamzer Scout", "TamzerScout"};
// With no executable found, the name call fails and leaves its output alone, yet the display and
// internal names still succeed with the full edition's values.
const Edition kNone = {"80040612", "untouched", "0", "Quenbrook Pro", "QuenbrookPro"};

void ExpectEdition(const Edition& expected, Answers& answers, const std::string& prefix)
{
    EXPECT_EQ(expected.exeHr, answers[prefix + "exeHr"]);
    EXPECT_EQ(expected.exe, answers[prefix + "exe"]);
    EXPECT_EQ(expected.tamzer, answers[prefix + "tamzer"]);
    // The two name calls are expected to succeed in every edition, so their results are fixed here
    // and not part of Edition.
    EXPECT_EQ("00000000", answers[prefix + "displayHr"]);
    EXPECT_EQ(expected.display, answers[prefix + "display"]);
    EXPECT_EQ("00000000", answers[prefix + "internalHr"]);
    EXPECT_EQ(expected.internal, answers[prefix + "internal"]);
}

TEST(Edition, DecidedByTheFirstExecutableInTheInstallationFolder)
{
    struct Case
    {
        const char* name;
        std::vector<std::wstring> files;
        std::vector<std::wstring> folders;
        const Edition& expected;
    } cases[] = {
        {"both executables", {L"QuenbrookPro.exe", L"TamzerScout.exe"}, {}, kFull},
        {"only the full edition", {L"QuenbrookPro.exe"}, {}, kFull},
        {"only the free edition", {L"TamzerScout.exe"}, {}, kFree},
        // The test is for an existing path of that name, folder or file.
        {"only a folder named TamzerScout.exe", {}, {L"TamzerScout.exe"}, kFree},
        {"neither", {}, {}, kNone},
        {"other names only", {L"quenbrookpro.exe.bak", L"Tamzer.exe"}, {}, kNone},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CInstallFolder folder(c.files, c.folders);
        // A failed ASSERT leaves the whole test, so the rows after it do not run either.
        ASSERT_TRUE(folder.Ready());
        Answers answers = folder.Probe(L"");
        EXPECT_EQ("00000000", answers["pathHr"]);
        EXPECT_EQ(Narrow(folder.Path()), answers["path"]);
        ExpectEdition(c.expected, answers, "");
    }
}

TEST(Edition, FoundNameStaysForTheProcessAndAFailedSearchIsRepeated)
{
    // In the first row both executables exist by the second round. A fresh process would then
    // choose the full edition, so kFree shows that the earlier answer was kept.
    struct Case
    {
        const char* name;
        std::vector<std::wstring> files;
        const Edition& first;
        const Edition& again;  // after QuenbrookPro.exe appeared
    } cases[] = {
        {"free edition found first", {L"TamzerScout.exe"}, kFree, kFree},
        {"nothing found first", {}, kNone, kFull},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CInstallFolder folder(c.files, {});
        ASSERT_TRUE(folder.Ready());
        Answers answers = folder.Probe(L"addfull");
        ExpectEdition(c.first, answers, "");
        ExpectEdition(c.again, answers, "again.");
    }
}

TEST(Edition, NoInstallationFolderIsAnErrorThatIsNotCached)
{
    // Only the free edition is present, so its answers differ from the kNone values expected while
    // the module is invalid.
    CInstallFolder folder({L"TamzerScout.exe"}, {});
    ASSERT_TRUE(folder.Ready());
    Answers answers = folder.Probe(L"badmodule");
    EXPECT_EQ("80004005", answers["bad.pathHr"]);
    EXPECT_EQ("untouched", answers["bad.path"]);
    ExpectEdition(kNone, answers, "bad.");

    // These keys come from the same process after the bad round, so a remembered failure would
    // show up here.
    EXPECT_EQ("00000000", answers["pathHr"]);
    EXPECT_EQ(Narrow(folder.Path()), answers["path"]);
    ExpectEdition(kFree, answers, "");
}

} // namespace
