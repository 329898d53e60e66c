// Start-up as a host meets it: startup_host loads a copy of the real Varnel.dll
// from a folder of its own, whose master.xml names the log folder.

#include "support/ProbeFolder.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A load that shows nothing and waits on nothing returns at once; this bound
// is loose for a busy machine. A host stuck in a message box is stopped by the
// probe's own bound, so a hang fails the test.
const unsigned long kPromptLoadMs = 5000;

std::string LogFolder(const std::string& folder)
{
    return "<cfg ver=\"2\"><section name=\"FOLDERS\"><LogFile t=\"3\">" + folder + "</LogFile></section></cfg>";
}

// Nothing under the loader's lock shows a window: a log folder that cannot be
// used is shown at the host's first call, whichever export that is.
TEST(StartupHost, AnUnusableLogFolderIsShownAtTheFirstCallNotDuringTheLoad)
{
    struct Case
    {
        const char* name;
        std::string logFolder;
        const wchar_t* firstCall;
        int shown;
    };
    const Case cases[] = {
        {"usable folder", "$(InstallFolder)\\logs\\", L"registry", 0},
        {"below a plain file, GetGlobalMgr first", "$(InstallFolder)\\Varnel.dll\\logs\\", L"registry", 1},
        {"below a plain file, a folder export first", "$(InstallFolder)\\Varnel.dll\\logs\\", L"folder", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::CProbeFolder install(L"startup_host.exe", {L"Varnel.dll"}, {}, {});
        ASSERT_TRUE(install.Ready());
        testsupport::WriteWholeFile(install.Path() + L"\\master.xml", LogFolder(c.logFolder));
        testsupport::ProbeAnswers answers = install.Probe(c.firstCall);
        ASSERT_FALSE(answers.empty());
        std::printf("%s: loaded in %s ms\n", c.name, answers["load"].c_str());
        EXPECT_LT(std::stoul(answers["load"]), kPromptLoadMs);
        EXPECT_EQ("0", answers["during-load"]);
        EXPECT_EQ(std::to_string(c.shown), answers["first-call"]);
        if (c.shown == 0)
            continue;
        EXPECT_EQ("Application Error", answers["caption"]);
        EXPECT_NE(std::string::npos, answers["text"].find("Finding the error log folder (LogFile of master.xml) failed"))
            << answers["text"];
    }
}

} // namespace
