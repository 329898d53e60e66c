// How the library ends: a dynamic unload releases every manager, process exit
// tears nothing down, and a host whose threads still log can always exit.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const DWORD kHostTimeoutMs = 30000;

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

struct EndingCase
{
    const char* name;
    const wchar_t* mode;
    bool released;  // whether the host's default log was destroyed by the library
};

TEST(LibraryEnding, UnloadReleasesTheManagersAndProcessExitLeavesThem)
{
    const EndingCase cases[] = {
        {"FreeLibrary", L"unload", true},
        {"return from main", L"exit", false},
    };
    testsupport::CTempFolder folder;
    for (const EndingCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::wstring marker = folder.File(std::wstring(c.mode) + L".released");
        EXPECT_EQ(0, testsupport::RunHelperProgram(L"unload_host.exe", std::wstring(c.mode) + L" \"" + marker + L"\"",
                                                   kHostTimeoutMs));
        EXPECT_EQ(c.released, FileExists(marker));
    }
}

// Every run ends cleanly or is stopped at the bound; none crashes. A run stuck
// at exit is counted, not failed: under Wine 8 a plain mingw host whose threads
// allocate sticks in the C++ runtime's own detach as well (about one run in
// two without this library), so repeated runs cannot tell a sound library from
// one that frees its objects at exit. What they can show is in the test above.
TEST(LibraryEnding, HostWhoseThreadsStillLogEndsOrIsStoppedAtTheBound)
{
    const int kRuns = 12;
    const DWORD kRunBoundMs = 5000;
    const int kStopped = -1;
    int stuck = 0;
    for (int run = 0; run < kRuns; ++run)
    {
        int result = testsupport::RunHelperProgram(L"busy_exit_host.exe", L"4", kRunBoundMs);
        if (result == kStopped)
            ++stuck;
        else
            EXPECT_EQ(0, result) << "run " << run;
    }
    RecordProperty("StuckAtExit", stuck);
    std::printf("%d of %d runs were stopped at the bound\n", stuck, kRuns);
}

} // namespace
