/*
 * Checks file streams opened by path, and the temporary folder the library keeps for the process
 * under a base that can be changed. The stream tests work on a ten-byte file that is written
 * afresh for each test. In the folder tests SetBaseTempPath only picks the place, GetTempFolder
 * makes the folder there, and CleanupTempFolder deletes what was made. The base outlasts a single
 * test, so the fixture cleans up and returns to the default after each one.
 */
#include "platform/Rillet/Rillet.h"

#include "INTERNAL_IFC/IQBStream.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::CTempFolder;

LARGE_INTEGER Move(LONGLONG value)
{
    LARGE_INTEGER move;
    move.QuadPart = value;
    return move;
}

// Returns just the bytes the stream reports, so a read cut short by the end of the file gives a
// shorter string: 5 bytes asked for at position 7 of 10 give 789.
std::string ReadBytes(INTERNAL_IFC::IFileStream& stream, ULONG count)
{
    std::string buffer(count, '\0');
    // Starts at a value these reads cannot give, so a Read that leaves the count unset shows up in
    // the result.
    ULONG read = 0xFFFF;
    EXPECT_EQ(S_OK, stream.Read(&buffer[0], count, &read));
    buffer.resize(read);
    return buffer;
}

class RilletFile : public testing::Test
{
protected:
    void SetUp() override
    {
        m_path = m_temp.File(L"digits.txt");
        testsupport::WriteWholeFile(m_path, "0123456789");
    }

    CTempFolder m_temp;
    std::wstring m_path;
};

TEST_F(RilletFile, ReadSeekAndStat)
{
    RILLET::FileStreamPtr stream;
    // The four numbers after the path stand for write, create, truncate and read, so this opens
    // for reading alone.
    ASSERT_EQ(S_OK, RILLET::OpenFileStream(m_path, 0, 0, 0, 1, 0, &stream));
    ASSERT_TRUE(stream);

    // In COM, STATFLAG_DEFAULT asks for the name as well. This stream gives null for both flags,
    // which leaves the caller no string to free.
    for (DWORD flags : {static_cast<DWORD>(STATFLAG_DEFAULT), static_cast<DWORD>(STATFLAG_NONAME)})
    {
        SCOPED_TRACE(flags);
        STATSTG stat;
        stat.pwcsName = reinterpret_cast<LPOLESTR>(&stat);  // must come back null
        ASSERT_EQ(S_OK, stream->Stat(&stat, flags));
        EXPECT_EQ(10u, stat.cbSize.QuadPart);
        EXPECT_EQ(nullptr, stat.pwcsName);
        EXPECT_EQ(static_cast<DWORD>(STGTY_STREAM), stat.type);
    }

    EXPECT_EQ("0123", ReadBytes(*stream, 4));  // opened at its start
    struct Step
    {
        LONGLONG move;
        DWORD origin;
        ULONGLONG position;
        ULONG count;
        const char* bytes;
    };
    // The steps run in order on one stream. The third moves 1 on from where the second stopped:
    // reading 23 ends at position 4, so it lands on 5.
    const std::vector<Step> steps = {
        {-3, STREAM_SEEK_END, 7, 5, "789"},
        {2, STREAM_SEEK_SET, 2, 2, "23"},
        {1, STREAM_SEEK_CUR, 5, 1, "5"},
        {0, STREAM_SEEK_END, 10, 4, ""},  // a read at the end gives 0 bytes, no error
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.position);
        ULARGE_INTEGER position = {};
        ASSERT_EQ(S_OK, stream->Seek(Move(step.move), step.origin, &position));
        EXPECT_EQ(step.position, position.QuadPart);
        EXPECT_EQ(step.bytes, ReadBytes(*stream, step.count));
    }
    EXPECT_LT(stream->Seek(Move(-1), STREAM_SEEK_SET, nullptr), 0);
    // The valid origins are 0, 1 and 2, so 3 must be refused even with a move of nothing.
    EXPECT_LT(stream->Seek(Move(0), 3, nullptr), 0);
}

TEST_F(RilletFile, AlsoAByteStream)
{
    RILLET::FileStreamPtr stream;
    ASSERT_EQ(S_OK, RILLET::OpenFileStream(m_path, 0, 0, 0, 1, 0, &stream));
    // One object serves both interfaces. This raw pointer owns nothing and is good only while
    // stream holds the object.
    INTERNAL_IFC::IQBStream* bytes = dynamic_cast<INTERNAL_IFC::IQBStream*>(stream.get());
    ASSERT_TRUE(bytes != nullptr);
    char buffer[3] = {};
    ULONG read = 0;
    EXPECT_EQ(S_OK, bytes->Read(buffer, 3, &read));
    EXPECT_EQ(std::string("012"), std::string(buffer, read));
    // The count is signed in this interface, so a negative one has to be turned away before it can
    // be taken for a huge length.
    EXPECT_EQ(E_INVALIDARG, bytes->Read(buffer, -1, &read));
    ULONG written = 0;
    EXPECT_LT(bytes->Write("x", 1, &written), 0);  // opened for reading only
}

TEST_F(RilletFile, WriteCreateTruncateAndSetSize)
{
    const std::wstring path = m_temp.File(L"new.bin");
    RILLET::FileStreamPtr stream;
    ASSERT_EQ(S_OK, RILLET::OpenFileStream(path, 1, 1, 1, 1, 0, &stream));
    ULONG written = 0;
    EXPECT_EQ(S_OK, stream->Write("abcdef", 6, &written));
    EXPECT_EQ(6u, written);
    ULARGE_INTEGER size;
    // Cuts abcdef down to abcd. The position was 6 after the write, so the seek to the start has
    // to come before the read.
    size.QuadPart = 4;
    EXPECT_EQ(S_OK, stream->SetSize(size));
    EXPECT_EQ(S_OK, stream->Seek(Move(0), STREAM_SEEK_SET, nullptr));
    EXPECT_EQ("abcd", ReadBytes(*stream, 10));
    EXPECT_EQ(S_OK, stream->Close());
    EXPECT_FALSE(stream->IsOpen());
    // Once closed, the stream refuses even a read of no bytes.
    EXPECT_LT(stream->Read(nullptr, 0, nullptr), 0);
    EXPECT_EQ("abcd", testsupport::ReadWholeFile(path));
}

TEST_F(RilletFile, ShareOptionDecidesWhetherOthersMayWrite)
{
    for (int share : {0, 1})
    {
        SCOPED_TRACE(share);
        RILLET::FileStreamPtr stream;
        ASSERT_EQ(S_OK, RILLET::OpenRead(m_path, share, &stream));
        // The writer itself shares both reading and writing, so the outcome depends only on what
        // the first stream allows: refused for share 0, opened for share 1.
        HANDLE writer = CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(share != 0, writer != INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
    }
}

TEST_F(RilletFile, OpenFailuresAreNegativeAndLeaveThePointer)
{
    struct Case
    {
        std::wstring path;
        int write, create, truncate, read;
        HRESULT hr;  // 0: any failure
    };
    // The explicit length 12 keeps the null inside the name: ten characters of digits.txt, the
    // null and the x. Without it the string would end before the null and name an ordinary
    // relative path.
    const std::vector<Case> cases = {
        {m_temp.File(L"missing.txt"), 0, 0, 0, 1, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
        {m_temp.File(L"no\\such\\folder.txt"), 0, 0, 0, 1, HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
        {m_temp.Path(), 0, 0, 0, 1, 0},
        {L"", 0, 0, 0, 1, E_INVALIDARG},
        {std::wstring(L"digits.txt\0x", 12), 0, 0, 0, 1, E_INVALIDARG},
        {m_path, 0, 0, 0, 0, E_INVALIDARG},  // neither read nor write
        {m_path, 0, 1, 0, 1, E_INVALIDARG},  // create without write
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path.c_str());
        RILLET::FileStreamPtr stream;
        HRESULT hr = RILLET::OpenFileStream(c.path, c.write, c.create, c.truncate, c.read, 0, &stream);
        EXPECT_LT(hr, 0);
        if (c.hr != 0)
        {
            EXPECT_EQ(c.hr, hr);
        }
        EXPECT_FALSE(stream);
    }
    RILLET::FileStreamPtr stream;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), RILLET::OpenRead(m_temp.File(L"missing.txt"), 1, &stream));
    EXPECT_FALSE(stream);
    // The path is good here, so the null pointer alone causes the failure.
    EXPECT_EQ(E_POINTER, RILLET::OpenRead(m_path, 1, nullptr));
}

// The base temporary folder is process-wide: each test goes back to the default and
// leaves no folder of its own behind.
class RilletTempFolder : public testing::Test
{
protected:
    void TearDown() override
    {
        RILLET::CleanupTempFolder();
        RILLET::SetBaseTempPath(L"");
    }

    // Asking makes the folder if there is none, so this call can change the disk: after a clean-up
    // it returns a new folder.
    static std::wstring OwnFolder()
    {
        std::wstring folder;
        EXPECT_EQ(S_OK, RILLET::GetTempFolder(&folder));
        return folder;
    }

    static bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

    static std::wstring Parent(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }
};

// The base is shared with other programs (by default it is the user's temporary folder).
TEST_F(RilletTempFolder, CleanupLeavesOtherProgramsFilesInTheBase)
{
    CTempFolder temp;
    ASSERT_TRUE(CreateDirectoryW(temp.File(L"other-program").c_str(), nullptr));
    const std::vector<std::wstring> others = {temp.File(L"other.tmp"), temp.File(L"other-program\\data.tmp")};
    for (const std::wstring& file : others)
        testsupport::WriteWholeFile(file, "x");

    ASSERT_EQ(S_OK, RILLET::SetBaseTempPath(temp.Path() + L"\\"));
    // No folder has been asked for under this base, so the clean-up has nothing of its own to
    // delete there.
    RILLET::CleanupTempFolder();

    EXPECT_TRUE(Exists(temp.File(L"other-program")));
    for (const std::wstring& file : others)
        EXPECT_TRUE(Exists(file)) << file.c_str();
}

TEST_F(RilletTempFolder, KeepsItsFilesInAFolderOfItsOwnAndDeletesItWhole)
{
    CTempFolder temp;
    testsupport::WriteWholeFile(temp.File(L"other.tmp"), "x");
    ASSERT_EQ(S_OK, RILLET::SetBaseTempPath(temp.Path()));
    const std::wstring own = OwnFolder();
    EXPECT_EQ(temp.Path(), Parent(own));
    EXPECT_EQ(own, OwnFolder());  // one folder per base
    // Named after the process, so two running processes never share one.
    const std::wstring pid = L"-" + std::to_wstring(GetCurrentProcessId()) + L"-";
    // The search starts at the last backslash, so a number that happens to stand in the base path
    // cannot pass for the process id.
    EXPECT_NE(std::wstring::npos, own.find(pid, own.rfind(L'\\'))) << own.c_str();

    // The outer folder comes first because CreateDirectoryW makes one level only.
    for (const std::wstring& folder : {own + L"\\sub", own + L"\\sub\\deeper"})
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::vector<std::wstring> inside = {own + L"\\a.tmp", own + L"\\sub\\b.tmp", own + L"\\sub\\deeper\\c.tmp"};
    for (const std::wstring& file : inside)
        testsupport::WriteWholeFile(file, "x");
    // DeleteFileW refuses a read-only file, so the clean-up has to deal with the attribute before
    // this one can go.
    SetFileAttributesW(inside[0].c_str(), FILE_ATTRIBUTE_READONLY);

    EXPECT_EQ(S_OK, RILLET::CleanupTempFolder());
    EXPECT_FALSE(Exists(own));
    EXPECT_TRUE(Exists(temp.File(L"other.tmp")));
    EXPECT_EQ(S_OK, RILLET::CleanupTempFolder());  // nothing left to delete

    const std::wstring next = OwnFolder();  // a fresh one after a clean-up
    EXPECT_EQ(temp.Path(), Parent(next));
    EXPECT_TRUE(Exists(next));
}

TEST_F(RilletTempFolder, RefusesRelativeDeviceAndRootBasesAndKeepsTheEarlierOne)
{
    CTempFolder temp;
    ASSERT_EQ(S_OK, RILLET::SetBaseTempPath(temp.Path()));
    // On a drive that is not there: a wrong answer could make or delete nothing.
    const std::wstring drive = testsupport::MissingDriveRoot();
    ASSERT_FALSE(drive.empty());
    // The letter and its colon without the backslash, which makes letter plus a name a path
    // relative to that drive's current folder.
    const std::wstring letter = drive.substr(0, 2);
    // Roots are refused however they are spelled: plainly, with an extra or forward slash, behind
    // the long-path prefix, or as sub\\.. which resolves back to the root. The roots of network
    // shares are treated alike. The last entry has a null inside it, and text after a null would
    // be lost to a Win32 call.
    const std::vector<std::wstring> refused = {
        L"relative\\folder",
        L"\\rooted\\on\\the\\current\\drive",
        letter,
        letter + L"folder",  // relative to that drive's current folder
        drive,
        drive + L"\\",
        drive + L"sub\\..",
        letter + L"/",
        L"\\\\?\\" + drive,
        L"\\\\nohost\\share",
        L"\\\\nohost\\share\\",
        L"\\\\nohost\\share\\sub\\..",
        L"\\\\nohost",
        L"\\\\?\\UNC\\",
        L"\\\\?\\UNC\\nohost\\share\\",
        L"\\\\.\\" + drive + L"folder",
        L"//./" + letter + L"/folder",
        L"\\\\.\\pipe\\folder",
        L"\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1\\folder",
        L"\\??\\" + drive + L"folder",
        drive + L"folder\\NUL",  // a device name: its full path is \\.\NUL
        drive + L"folder\\con.txt",
        std::wstring(drive + L"fol") + L'\0' + L"der",
    };
    for (const std::wstring& base : refused)
    {
        SCOPED_TRACE(base.c_str());
        EXPECT_EQ(E_INVALIDARG, RILLET::SetBaseTempPath(base));
        // A refusal must leave the earlier base in force, so the folder is still found directly
        // under it.
        EXPECT_EQ(temp.Path(), Parent(OwnFolder()));
    }
}

TEST_F(RilletTempFolder, TakesLongAndForwardSlashFormsOfAFolder)
{
    CTempFolder temp;
    std::wstring slashed = temp.Path();
    for (wchar_t& c : slashed)
        if (c == L'\\')
            c = L'/';
    // Three spellings of one folder: with the long-path prefix, with forward slashes and one at
    // the end, and with a step into sub and back. Each must yield the plain path, because Parent
    // is compared with it character by character.
    const std::vector<std::wstring> spellings = {L"\\\\?\\" + temp.Path(), slashed + L"/", temp.File(L"sub\\..\\")};
    for (const std::wstring& base : spellings)
    {
        SCOPED_TRACE(base.c_str());
        EXPECT_EQ(S_OK, RILLET::SetBaseTempPath(base));
        EXPECT_EQ(temp.Path(), Parent(OwnFolder()));
        EXPECT_EQ(S_OK, RILLET::CleanupTempFolder());
    }
}

TEST_F(RilletTempFolder, DefaultsToTheSystemTemporaryFolder)
{
    // One more than MAX_PATH is the longest result GetTempPathW can give.
    wchar_t system[MAX_PATH + 1] = {};
    ASSERT_NE(0u, GetTempPathW(MAX_PATH + 1, system));
    std::wstring expected = system;
    expected.pop_back();  // the trailing backslash
    EXPECT_EQ(S_OK, RILLET::SetBaseTempPath(L""));
    // Compared without regard to case, as Windows paths may differ in that and still name the same
    // folder.
    EXPECT_EQ(0, lstrcmpiW(expected.c_str(), Parent(OwnFolder()).c_str()));
}

TEST_F(RilletTempFolder, GoesOnPastAFileInUseAndReportsIt)
{
    CTempFolder temp;
    ASSERT_EQ(S_OK, RILLET::SetBaseTempPath(temp.Path()));
    const std::wstring own = OwnFolder();
    const std::wstring busy = own + L"\\busy.tmp";
    const std::wstring other = own + L"\\other.tmp";
    testsupport::WriteWholeFile(busy, "x");
    testsupport::WriteWholeFile(other, "x");
    // Opened without FILE_SHARE_DELETE, so the file cannot be deleted until this handle is closed.
    HANDLE held = CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    EXPECT_LT(RILLET::CleanupTempFolder(), 0);
    EXPECT_FALSE(Exists(other));
    CloseHandle(held);
    EXPECT_EQ(S_OK, RILLET::CleanupTempFolder());  // the folder left is tried again
    EXPECT_FALSE(Exists(own));
}

DWORD WINAPI RunCleanup(void* result)
{
    *static_cast<HRESULT*>(result) = RILLET::CleanupTempFolder();
    return 0;
}

// A folder a clean-up cannot delete keeps its room while the clean-up runs, so
// other bases used meanwhile cannot push it out of the list: the next clean-up
// still deletes it. One base past the bound is refused.
TEST_F(RilletTempFolder, AFolderACleanupLeavesIsNeverDropped)
{
    CTempFolder temp;
    ASSERT_EQ(S_OK, RILLET::SetBaseTempPath(temp.File(L"first")));
    const std::wstring own = OwnFolder();
    // Enough files that the clean-up is still deleting while the bases below are used.
    const int kFiles = 3000;
    for (int i = 0; i < kFiles; ++i)
        testsupport::WriteWholeFile(own + L"\\f" + std::to_wstring(i) + L".tmp", "x");
    const std::wstring busy = own + L"\\f0.tmp";
    HANDLE held = CreateFileW(busy.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, held);

    HRESULT cleaned = S_OK;
    HANDLE thread = CreateThread(nullptr, 0, &RunCleanup, &cleaned, 0, nullptr);
    ASSERT_NE(static_cast<HANDLE>(NULL), thread);
    // Once a file is gone the clean-up holds the folder.
    const auto deleting = [&] {
        // Looks at 20 files, f1, f151 and so on up to f2851, since the order of deletion is not
        // known. It skips f0, which is held open and never goes.
        for (int i = 1; i < kFiles; i += kFiles / 20)
            if (!Exists(own + L"\\f" + std::to_wstring(i) + L".tmp"))
                return true;
        return false;
    };
    // Also stops when the thread has ended, so a clean-up that is done before a gap is seen cannot
    // leave this loop running.
    while (!deleting() && WaitForSingleObject(thread, 0) == WAIT_TIMEOUT)
        Sleep(0);
    std::vector<HRESULT> results;
    // The folder under first keeps one place. The folders under base0 to base14 take fifteen more,
    // which makes 16, so base15 finds no room.
    for (int base = 0; base < 16; ++base)
    {
        std::wstring folder;
        EXPECT_EQ(S_OK, RILLET::SetBaseTempPath(temp.File(L"base" + std::to_wstring(base))));
        // The results are kept and checked after the thread has ended. Setting the last base still
        // succeeds; it is the request for a folder that is refused.
        results.push_back(RILLET::GetTempFolder(&folder));
    }
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 60000));
    CloseHandle(thread);
    EXPECT_LT(cleaned, 0);
    for (int base = 0; base < 15; ++base)
        EXPECT_EQ(S_OK, results[base]) << base;
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_TOO_MANY_NAMES), results[15]);

    CloseHandle(held);
    EXPECT_EQ(S_OK, RILLET::CleanupTempFolder());
    EXPECT_FALSE(Exists(own));
}

TEST_F(RilletTempFolder, MakesAMissingBase)
{
    CTempFolder temp;
    const std::wstring base = temp.File(L"not-made-yet\\deeper");
    EXPECT_EQ(S_OK, RILLET::SetBaseTempPath(base));
    EXPECT_EQ(S_OK, RILLET::CleanupTempFolder());  // nothing made yet
    EXPECT_FALSE(Exists(base));
    // Asking for the folder makes both missing levels of the base as well as the folder itself.
    const std::wstring own = OwnFolder();
    EXPECT_EQ(base, Parent(own));
    EXPECT_TRUE(Exists(own));
    EXPECT_EQ(E_POINTER, RILLET::GetTempFolder(nullptr));
}

} // namespace
