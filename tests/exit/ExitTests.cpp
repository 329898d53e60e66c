// How the library ends: a dynamic unload releases every manager, process exit
// tears nothing down, and a host whose threads still log can always exit.

#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <windows.h>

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

// Each run ends within the bound; a hang would show as a terminated host.
TEST(LibraryEnding, HostWhoseThreadsStillLogExitsEveryTime)
{
    const int kRuns = 12;
    int ended = 0;
    for (int run = 0; run < kRuns; ++run)
    {
        if (testsupport::RunHelperProgram(L"busy_exit_host.exe", L"4", kHostTimeoutMs) == 0)
            ++ended;
    }
    EXPECT_EQ(kRuns, ended);
}

} // namespace
