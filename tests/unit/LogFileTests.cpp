#include "Varnel/LogFile.h"
#include "common/ErrorReport.h"

#include "TestSupport.h"
#include "Varnel.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <map>
#include <thread>
#include <vector>

namespace {

using testsupport::CTempFolder;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

// The top bit is set, so the value is negative as a long, like other failing HRESULTs, and
// compares equal to the codes the functions return.
const long kBadData = static_cast<long>(0x80040612);

std::vector<std::string> SplitLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::string::size_type start = 0;
    // Only the pair CR LF ends a line; a lone CR or LF stays inside it. For "a\r\nb\r\n", start
    // moves from 0 to 3 to 6, the size of the text, and the lines are "a" and "b".
    for (std::string::size_type end; (end = bytes.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(bytes.substr(start, end - start));
    // Bytes left after the last CR LF mean an unfinished line, which is not in the returned list.
    // Empty input passes with no lines, since both values are 0.
    EXPECT_EQ(bytes.size(), start) << "the file does not end with CR LF";
    return lines;
}

// Turns a time into one integer of 100-nanosecond units that can be compared directly. The
// conversion treats its input as UTC, which does no harm here because local times are only
// compared with other local times. A time that cannot be converted gives 0 and so fails a lower
// bound.
ULONGLONG FileTimeOf(const SYSTEMTIME& time)
{
    FILETIME fileTime = {};
    SystemTimeToFileTime(&time, &fileTime);
    return (static_cast<ULONGLONG>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
}

ULONGLONG LocalNow()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return FileTimeOf(now);
}

// Splits a line into its header and message, checking the header's shape, the
// time window it was written in and that this process and thread wrote it.
std::string MessageOf(const std::string& line, ULONGLONG notBefore, ULONGLONG notAfter)
{
    // Only the header is matched, because the message may hold line breaks or arbitrary bytes;
    // whatever follows the header's last space is returned as it stands.
    static const std::regex header(
        R"(^(\d{4,})\.(\d{2})\.(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3}) \((\d+)\.(\d+)\) )");
    std::smatch match;
    if (!std::regex_search(line, match, header))
    {
        ADD_FAILURE() << "no header in: " << line;
        return std::string();
    }
    SYSTEMTIME written = {};
    written.wYear = static_cast<WORD>(std::stoi(match[1]));
    written.wMonth = static_cast<WORD>(std::stoi(match[2]));
    written.wDay = static_cast<WORD>(std::stoi(match[3]));
    written.wHour = static_cast<WORD>(std::stoi(match[4]));
    written.wMinute = static_cast<WORD>(std::stoi(match[5]));
    written.wSecond = static_cast<WORD>(std::stoi(match[6]));
    written.wMilliseconds = static_cast<WORD>(std::stoi(match[7]));
    const ULONGLONG at = FileTimeOf(written);
    // Both bounds are inclusive, since the header has only milliseconds and a write can fall in
    // the same one as the reading before or after it.
    EXPECT_LE(notBefore, at);
    EXPECT_GE(notAfter, at);
    EXPECT_EQ(std::to_string(GetCurrentProcessId()), match[8].str());
    // The check uses the calling thread's id, so lines written by another thread or process cannot
    // go through this function.
    EXPECT_EQ(std::to_string(GetCurrentThreadId()), match[9].str());
    return match.suffix().str();
}

// The framework makes a new fixture for each test, so each one starts with its own temporary
// folder and no err.log.
class LogFileTest : public testing::Test
{
protected:
    std::wstring Path() const { return m_folder.File(L"err.log"); }
    bool FileExists() const { return GetFileAttributesW(Path().c_str()) != INVALID_FILE_ATTRIBUTES; }

    // The messages of the file's lines; the trailer lines are kept as they are.
    std::vector<std::string> Messages(ULONGLONG notBefore)
    {
        // Taken before the file is read, so the window covers the writes and not the time spent
        // reading and matching.
        const ULONGLONG notAfter = LocalNow();
        std::vector<std::string> messages;
        // A trailer line has no header, so MessageOf would reject it. The prefix is 12 characters
        // long, and a shorter line simply compares unequal.
        for (const std::string& line : SplitLines(ReadWholeFile(Path())))
            messages.push_back(line.compare(0, 12, "Log errors: ") == 0 ? line : MessageOf(line, notBefore, notAfter));
        return messages;
    }

    CTempFolder m_folder;
};

// Holds the file open without sharing, so every open of the log fails meanwhile.
class CFileLocker
{
public:
    // OPEN_ALWAYS creates the file if it is missing, so locking a log that was never written
    // leaves an empty file behind.
    explicit CFileLocker(const std::wstring& path)
        : m_file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL, nullptr))
    {
        EXPECT_NE(INVALID_HANDLE_VALUE, m_file);
    }
    ~CFileLocker() { Release(); }
    void Release()
    {
        if (m_file != INVALID_HANDLE_VALUE)
            CloseHandle(m_file);
        // Reset so that the destructor does not close the handle a second time after an explicit
        // Release.
        m_file = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_file;
};

TEST_F(LogFileTest, EachWriteIsOneLineWithHeaderAndMessage)
{
    struct Case
    {
        const char* name;
        std::function<long(CLogFile&)> write;
        std::string message;
    };
    // The length is given because the text holds a zero byte: 3 letters, CR LF, 5 letters, the
    // zero and 3 letters make 14. Without it the string would stop after 10.
    const std::string rawBytes("raw\r\nbytes\0end", 14);
    // The text writers turn each CR LF into a full stop and a space, so "a\r\nb\r\n" becomes "a.
    // b. " and one write stays one line. WriteBytes changes nothing, and even with no bytes it
    // still writes a header.
    const Case cases[] = {
        {"text with CR LF", [](CLogFile& log) { return log.WriteText(L"two\r\nwords"); }, "two. words"},
        {"lone CR and LF stay", [](CLogFile& log) { return log.WriteText(L"a\rb\nc"); }, "a\rb\nc"},
        {"text as UTF-8", [](CLogFile& log) { return log.WriteText(L"caf\u00e9 \u20ac"); },
         "caf\xc3\xa9 \xe2\x82\xac"},
        {"UTF-8 with CR LF", [](CLogFile& log) { return log.WriteUtf8("a\r\nb\r\n"); }, "a. b. "},
        {"bytes unchanged", [&](CLogFile& log) { return log.WriteBytes(rawBytes.data(), 14); }, rawBytes},
        {"no bytes", [](CLogFile& log) { return log.WriteBytes("", 0); }, ""},
        {"error writes its report alone",
         [](CLogFile& log) { return log.WriteError(CCP_Exception(E_FAIL, L"record", 0, false, 1), L"rep\r\nort"); },
         "rep. ort"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeleteFileW(Path().c_str());
        CLogFile log(m_folder.Path(), L"err.log");
        const ULONGLONG before = LocalNow();
        EXPECT_EQ(0, c.write(log));
        // The whole file: one header, the message, CR LF (which a message of bytes may hold too).
        const std::string content = ReadWholeFile(Path());
        // Stops the test here for a shorter file, since size() - 2 is unsigned and would wrap
        // round to a huge offset.
        ASSERT_GE(content.size(), 2u);
        EXPECT_EQ("\r\n", content.substr(content.size() - 2));
        // The content is not passed through SplitLines, which would cut the raw bytes at their own
        // CR LF and report two lines.
        EXPECT_EQ(c.message, MessageOf(content.substr(0, content.size() - 2), before, LocalNow()));
    }
}

TEST_F(LogFileTest, EmptyTextGivesOneAndWritesNothing)
{
    CLogFile log(m_folder.Path(), L"err.log");
    // 1 means nothing to write, as opposed to the 0 of a write that was carried out. For
    // WriteError it is the empty report that counts, although the exception has a text.
    EXPECT_EQ(1, log.WriteText(L""));
    EXPECT_EQ(1, log.WriteUtf8(""));
    EXPECT_EQ(1, log.WriteError(CCP_Exception(E_FAIL, L"x", 0, false, 1), L""));
    EXPECT_FALSE(FileExists());
}

TEST_F(LogFileTest, LinesAppendAndClearDeletesTheFile)
{
    CLogFile log(m_folder.Path(), L"err.log");
    const ULONGLONG before = LocalNow();
    log.WriteText(L"one");
    log.WriteText(L"two");
    EXPECT_EQ((std::vector<std::string>{"one", "two"}), Messages(before));
    log.Clear();
    EXPECT_FALSE(FileExists());
    // The same object goes on working after Clear: the next write creates the file again.
    log.WriteText(L"three");
    EXPECT_EQ(std::vector<std::string>{"three"}, Messages(before));
}

TEST_F(LogFileTest, PathJoinsFolderAndNameWithOneBackslash)
{
    // A backslash is added only where the folder does not end in one, and an empty folder gives
    // the bare name, not a path from the drive's root.
    struct Case
    {
        const wchar_t* folder;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\logs", L"C:\\logs\\a.log"},
        {L"C:\\logs\\", L"C:\\logs\\a.log"},
        {L"", L"a.log"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "folder " << std::wstring(c.folder).size());
        EXPECT_EQ(std::wstring(c.expected), CLogFile(c.folder, L"a.log").Path());
    }
}

TEST_F(LogFileTest, WritesKeepTheThreadsLastError)
{
    CLogFile log(m_folder.Path(), L"err.log");
    SetLastError(0x1234);
    log.WriteText(L"written");
    EXPECT_EQ(0x1234u, GetLastError());
    {
        CFileLocker locker(Path());
        // Set after the locker is made, because CreateFileW changes the last error itself, even
        // when it succeeds in opening an existing file.
        SetLastError(0x4321);
        log.WriteText(L"fails");
        // Read before the scope ends, so that closing the locker's handle cannot disturb the
        // value.
        EXPECT_EQ(0x4321u, GetLastError());
    }
    SetLastError(0x77);
    log.Truncate(0);
    log.Clear();
    EXPECT_EQ(0x77u, GetLastError());
}

TEST_F(LogFileTest, FailedWritesAreNamedAfterTheNextWholeLine)
{
    CLogFile log(m_folder.Path(), L"err.log");
    {
        CFileLocker locker(Path());
        // A write that cannot open the file still returns 0; the loss shows only in the trailer
        // that follows the next successful line.
        EXPECT_EQ(0, log.WriteText(L"lost one"));
        EXPECT_EQ(0, log.WriteText(L"lost two"));
    }
    const ULONGLONG before = LocalNow();
    log.WriteText(L"after");
    log.WriteText(L"clean");
    // Each lost write adds one "L1", so two give "L1L1". The codes are dropped once written, which
    // is why no trailer follows "clean".
    EXPECT_EQ((std::vector<std::string>{"after", "Log errors: L1L1", "clean"}), Messages(before));
}

TEST_F(LogFileTest, PendingCodesAreBoundedWithACount)
{
    CLogFile log(m_folder.Path(), L"err.log");
    {
        CFileLocker locker(Path());
        for (int i = 0; i < 20; ++i)
            log.WriteText(L"lost");
    }
    const ULONGLONG before = LocalNow();
    log.WriteText(L"after");
    std::string codes;
    // Of 20 lost writes the first 16 keep their codes and the rest are only counted: 20 - 16 gives
    // "+4 more".
    for (int i = 0; i < 16; ++i)
        codes += "L1";
    EXPECT_EQ((std::vector<std::string>{"after", "Log errors: " + codes + " (+4 more)"}), Messages(before));
}

// Distinct bytes at every offset, so a cut one byte off shows.
std::string NumberedLines(size_t size)
{
    std::string bytes;
    // Adds whole lines until the size is reached, then cuts the surplus. For 100 bytes, five lines
    // of 23 make 115 and the last 15 bytes go.
    for (int line = 0; bytes.size() < size; ++line)
        bytes += "line " + std::to_string(line) + " of the old log\r\n";
    bytes.resize(size);
    return bytes;
}

TEST_F(LogFileTest, TruncationKeepsTheLastBytesExactly)
{
    // Making a log object trims a file above 512000 bytes, so 512001 loses one byte and 512000
    // loses none. Truncate takes its own limit: a negative one counts as 0, and one as large as
    // the file changes nothing.
    struct Case
    {
        size_t size;
        long keep;  // LONG_MIN: by making a log object
        size_t kept;
    } cases[] = {
        {600000, LONG_MIN, 512000}, {512001, LONG_MIN, 512000}, {512000, LONG_MIN, 512000},
        {100, LONG_MIN, 100},       {100, 10, 10},              {100, 100, 100},
        {100, 0, 0},                {100, -3, 0},               {200000, 150001, 150001},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "size " << c.size << " keep " << c.keep);
        const std::string original = NumberedLines(c.size);
        WriteWholeFile(Path(), original);
        CLogFile log(m_folder.Path(), L"err.log");
        if (c.keep != LONG_MIN)
        {
            EXPECT_EQ(0, log.Truncate(c.keep));
        }
        const std::string now = ReadWholeFile(Path());
        ASSERT_EQ(c.kept, now.size());
        // The kept bytes are the file's tail: 200000 bytes cut to 150001 must start at offset
        // 49999, even in the middle of a line. Comparing inside EXPECT_TRUE keeps a mismatch from
        // printing both buffers.
        EXPECT_TRUE(now == original.substr(original.size() - c.kept));
    }
}

TEST_F(LogFileTest, TruncatingAMissingFileCreatesNothing)
{
    CLogFile log(m_folder.Path(), L"err.log");
    // Nothing to cut counts as success, so callers need not check for the file first.
    EXPECT_EQ(0, log.Truncate(0));
    EXPECT_FALSE(FileExists());
}

// One command-line argument as CommandLineToArgvW reads it back: backslashes
// before the closing quote are doubled so they stay backslashes.
std::wstring Quoted(const std::wstring& argument)
{
    std::wstring::size_type trailing = argument.size() - argument.find_last_not_of(L'\\') - 1;
    return L"\"" + argument + std::wstring(trailing, L'\\') + L"\"";
}

std::wstring ShortPathOf(const std::wstring& path)
{
    wchar_t buffer[MAX_PATH + 1] = {0};
    // The call gives 0 on failure and the needed size when the buffer is too small; both fall back
    // to the path as given.
    DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : path;
}

// Writers that name the log's folder in different spellings still take turns:
// every line is whole and none is lost.
TEST_F(LogFileTest, WritersUnderDifferentSpellingsWriteWholeLines)
{
    const int kLinesEach = 400;
    const std::wstring folder = m_folder.Path();
    const std::vector<std::wstring> spellings = {
        folder,
        L"\\\\?\\" + folder,
        folder + L"\\.\\",
        folder + L"\\\\",  // a folder given with a trailing backslash, joined with one more
        ShortPathOf(folder),
    };
    // If the short form equals the long one, the last writer would only repeat the first spelling,
    // so the test stops instead of passing with less covered.
    ASSERT_NE(folder, spellings.back()) << "the folder has a short name";
    std::vector<std::unique_ptr<testsupport::CHelperProcess> > writers;
    // All writers are started before any is waited for, so that their writes overlap.
    for (const std::wstring& spelling : spellings)
    {
        writers.push_back(std::make_unique<testsupport::CHelperProcess>(
            L"varnel_log_writer.exe", Quoted(spelling) + L" err.log " + std::to_wstring(kLinesEach)));
        ASSERT_TRUE(writers.back()->Started());
    }
    for (const std::unique_ptr<testsupport::CHelperProcess>& writer : writers)
        ASSERT_EQ(0, writer->Wait(120000));

    // Each line: its header, then "writer <pid> line <n> " and a fixed filler.
    static const std::regex whole(R"(^\d{4,}\.\d{2}\.\d{2} \d{2}:\d{2}:\d{2}:\d{3} \((\d+)\.\d+\) writer (\d+) line (\d+) x{80}$)");
    // Keyed by process id. A new key starts at 0, which is the number expected on each writer's
    // first line.
    std::map<std::string, int> nextLine;
    const std::vector<std::string> lines = SplitLines(ReadWholeFile(Path()));
    EXPECT_EQ(spellings.size() * kLinesEach, lines.size());
    size_t broken = 0;
    size_t outOfOrder = 0;
    for (const std::string& line : lines)
    {
        std::smatch match;
        // The header's process id must equal the one in the message, so a header from one writer
        // joined to another's text counts as broken.
        if (!std::regex_match(line, match, whole) || match[1].str() != match[2].str())
        {
            ++broken;
            continue;
        }
        // Lines of different writers may mix, but each writer's own numbers must rise by one.
        // After one gap every later line of that writer is off too, so the count shows that lines
        // were lost, not how many.
        if (nextLine[match[1].str()]++ != std::stoi(match[3].str()))
            ++outOfOrder;  // a line before it was lost
    }
    EXPECT_EQ(0u, broken) << "lines not whole";
    EXPECT_EQ(0u, outOfOrder) << "lines lost";
    EXPECT_EQ(spellings.size(), nextLine.size());
}

// A log folder source over a folder the test owns.
LogFolderSource FolderOf(const CTempFolder& folder)
{
    return [&folder](std::wstring* out) {
        *out = folder.Path();
        return S_OK;
    };
}

TEST_F(LogFileTest, OpenLogFileNeedsAFolder)
{
    EXPECT_FALSE(OpenLogFileFrom([](std::wstring*) { return E_FAIL; }, L"err.log"));
    // Success with an empty path is refused like a failure; otherwise the log would land in the
    // current directory.
    EXPECT_FALSE(OpenLogFileFrom([](std::wstring* out) {
        out->clear();
        return S_OK;
    }, L"err.log"));

    boost::shared_ptr<IQBLog> log = OpenLogFileFrom(FolderOf(m_folder), L"err.log");
    ASSERT_TRUE(log);
    EXPECT_TRUE(boost::dynamic_pointer_cast<INTERNAL_IFC::ILogFile>(log));
    log->WriteText(L"opened");
    EXPECT_TRUE(FileExists());
}

// The start-up's err.log: a folder that cannot be used is shown, not passed over,
// at the first boundary handler after it and never where no window may be.
TEST_F(LogFileTest, ErrorLogFolderThatCannotBeUsedIsShown)
{
    WriteWholeFile(m_folder.File(L"a file"), "x");
    const std::wstring aFile = m_folder.File(L"a file");
    struct Case
    {
        const char* name;
        LogFolderSource source;
        const wchar_t* shownText;  // null: nothing shown and the log opens
    };
    const Case cases[] = {
        {"usable", FolderOf(m_folder), nullptr},
        {"not found", [](std::wstring*) { return static_cast<HRESULT>(0x80040612L); },
         L"Finding the error log folder (LogFile of master.xml) failed\r\n\r\n0x80040612"},
        {"a file",
         [&aFile](std::wstring* out) {
             *out = aFile;
             return S_OK;
         },
         L"as the error log folder failed\r\n\r\n0x80040612"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::TakeShownMessageBoxes();
        std::vector<testsupport::ShownMessageBox> shown;
        boost::shared_ptr<IQBLog> log;
        {
            CNoWindowScope noWindow;
            log = OpenErrorLogFrom(c.source);
            EXPECT_EQ(S_OK, Guarded(VARNEL_SITE(), [] {}));
            shown = testsupport::TakeShownMessageBoxes();
            EXPECT_TRUE(shown.empty()) << "shown where no window may be";
            OpenErrorLogFrom(c.source);  // a second failure does not add a box
        }
        EXPECT_EQ(S_OK, Guarded(VARNEL_SITE(), [] {}));  // the first call after it
        EXPECT_EQ(S_OK, Guarded(VARNEL_SITE(), [] {}));
        shown = testsupport::TakeShownMessageBoxes();
        EXPECT_EQ(c.shownText == nullptr, static_cast<bool>(log));
        ASSERT_EQ(c.shownText == nullptr ? 0u : 1u, shown.size());
        if (c.shownText != nullptr)
        {
            EXPECT_NE(std::wstring::npos, shown[0].text.find(c.shownText)) << shown[0].text;
            EXPECT_EQ(L"Application Error", shown[0].caption);
        }
    }
}

// Start-up may run under the loader's lock: its err.log waits for no other
// process. A file busy then keeps its size until the next log object trims it.
TEST_F(LogFileTest, ErrorLogOfStartUpWaitsForNoOneToTrim)
{
    const std::string big(CLogFile::kKeepBytes + 1000, 'x');
    WriteWholeFile(Path(), big);
    boost::shared_ptr<CNamedMutex> mutex;
    ASSERT_EQ(S_OK, CreateNamedMutex(Path().c_str(), &mutex));
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread holder([&] {
        CNamedMutexLock lock;
        lock.Acquire(mutex);
        SetEvent(held);
        WaitForSingleObject(release, 30000);
    });
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 10000));
    const DWORD start = GetTickCount();
    boost::shared_ptr<IQBLog> log = OpenErrorLogFrom(FolderOf(m_folder));
    const DWORD took = GetTickCount() - start;
    SetEvent(release);
    holder.join();
    CloseHandle(held);
    CloseHandle(release);
    EXPECT_TRUE(log);
    EXPECT_LT(took, 2000u);
    EXPECT_EQ(big.size(), ReadWholeFile(Path()).size());
    CLogFile later(m_folder.Path(), L"err.log");
    EXPECT_EQ(static_cast<size_t>(CLogFile::kKeepBytes), ReadWholeFile(Path()).size());
}

TEST(FindFiles, FilterLimitAndAppending)
{
    CTempFolder folder;
    for (const wchar_t* name : {L"a.log", L"b.log", L"c.log"})
        WriteWholeFile(folder.File(name), "x");
    const std::wstring all = folder.Path() + L"\\*";

    FindDataList found;
    // The result is the size of the whole list, not the number added, and -1 sets no limit.
    EXPECT_EQ(3, FindFiles(all, &found, FindFilter(), -1));  // "." and ".." left out
    // The list already holds 3 entries, so a limit of 5 leaves room for 2 more.
    EXPECT_EQ(5, FindFiles(all, &found, FindFilter(), 5));   // appends up to the limit
    // A pattern without "." and "..": the first entry found is a file.
    const std::wstring logs = folder.Path() + L"\\*.log";
    EXPECT_EQ(5, FindFiles(logs, &found, FindFilter(), 5));  // a list at the limit gets nothing more
    FindDataList none;
    EXPECT_EQ(0, FindFiles(logs, &none, FindFilter(), 0));
    FindDataList filtered;
    EXPECT_EQ(2, FindFiles(all, &filtered, [](const WIN32_FIND_DATAW& e) { return e.cFileName[0] != L'b'; }, -1));
    // Nothing matches, and the 2 entries from the call before are still counted.
    EXPECT_EQ(2, FindFiles(folder.File(L"none*"), &filtered, FindFilter(), -1));
}

// Sets a file's times to some days before now.
void AgeFile(const std::wstring& path, double accessedDaysAgo, double writtenDaysAgo)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG nowValue = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    // File times count 100-nanosecond units: 86400 seconds times 10000000 per second.
    const double kPerDay = 864000000000.0;
    auto ago = [&](double days) {
        ULONGLONG value = nowValue - static_cast<ULONGLONG>(days * kPerDay);
        FILETIME time = {static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
        return time;
    };
    const FILETIME accessed = ago(accessedDaysAgo);
    const FILETIME written = ago(writtenDaysAgo);
    // The right to write attributes is enough to set times. This has to follow the writing of the
    // content, which would set the written time to now again.
    HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    EXPECT_TRUE(SetFileTime(file, nullptr, &accessed, &written));
    CloseHandle(file);
}

std::vector<std::wstring> FileNames(const CTempFolder& folder)
{
    FindDataList found;
    FindFiles(folder.Path() + L"\\*", &found, FindFilter(), -1);
    std::vector<std::wstring> names;
    for (const boost::shared_ptr<WIN32_FIND_DATAW>& entry : found)
        names.push_back(entry->cFileName);
    // Sorted because the order of a directory search depends on the file system.
    std::sort(names.begin(), names.end());
    return names;
}

// app-1.log to app-7.log, last read two days ago; app-1 written longest ago.
void MakeOldLogs(const CTempFolder& folder)
{
    for (int i = 1; i <= 7; ++i)
    {
        const std::wstring path = folder.File(L"app-" + std::to_wstring(i) + L".log");
        WriteWholeFile(path, "old");
        // app-1 gets 19 days and app-7 gets 13, so a higher number means written later.
        AgeFile(path, 2.0, 20.0 - i);
    }
}

TEST(DeleteOldLogs, KeepsTheFiveWrittenLastOfTheOldOnes)
{
    CTempFolder folder;
    MakeOldLogs(folder);
    // Written longest ago of all, but read within the day.
    WriteWholeFile(folder.File(L"app-0.log"), "read today");
    // 0.1 days is about two and a half hours. The recent read protects the file although its
    // written time alone would put it first in line to go.
    AgeFile(folder.File(L"app-0.log"), 0.1, 30.0);
    WriteWholeFile(folder.File(L"other.log"), "another prefix");
    AgeFile(folder.File(L"other.log"), 2.0, 40.0);

    // Seven files match the prefix and are old enough; the five written last stay, so app-1 and
    // app-2 go.
    EXPECT_EQ(0, DeleteOldLogsFrom(FolderOf(folder), L"app-"));
    EXPECT_EQ((std::vector<std::wstring>{L"app-0.log", L"app-3.log", L"app-4.log", L"app-5.log", L"app-6.log",
                                         L"app-7.log", L"other.log"}),
              FileNames(folder));

    // Five or fewer old files, or none at all: nothing goes.
    EXPECT_EQ(0, DeleteOldLogsFrom(FolderOf(folder), L"app-"));
    EXPECT_EQ(0, DeleteOldLogsFrom(FolderOf(folder), L"none-"));
    EXPECT_EQ(7u, FileNames(folder).size());
}

TEST(DeleteOldLogs, RefusesPrefixesThatLeaveTheFolderOrWiden)
{
    CTempFolder folder;
    // These files are old enough to be deleted, so a prefix that widened the search would show as
    // missing files in the count at the end.
    MakeOldLogs(folder);
    testsupport::CScopedTestLog reports;
    const wchar_t* prefixes[] = {L"..\\app-", L"sub/app-", L"C:app-", L"*", L"app-?", L"app<", L"app\"", L"\\"};
    for (const wchar_t* prefix : prefixes)
    {
        SCOPED_TRACE(testing::Message() << "prefix length " << std::wstring(prefix).size());
        reports.Log().Clear();
        EXPECT_EQ(kBadData, DeleteOldLogsFrom(FolderOf(folder), prefix));
        EXPECT_EQ(kBadData, VARNEL::DeleteOldLogs(prefix));
        const std::vector<testsupport::CRecordingLog::Entry> entries = reports.Log().Entries();
        // One record from each of the two calls above, since the log is cleared for every prefix.
        ASSERT_EQ(2u, entries.size());
        EXPECT_EQ(kBadData, entries[0].hr);
        EXPECT_EQ(0u, entries[0].text.find(L"ERROR: Checking log file prefix failed")) << entries[0].text.size();
    }
    EXPECT_EQ(7u, FileNames(folder).size());
}

TEST(DeleteOldLogs, FolderFailuresAreReportedAndReturned)
{
    testsupport::CScopedTestLog reports;
    // The folder lookup's own code is passed on, while a lookup that succeeds with an empty path
    // gives kBadData.
    EXPECT_EQ(E_ACCESSDENIED, DeleteOldLogsFrom([](std::wstring*) { return E_ACCESSDENIED; }, L"app-"));
    ASSERT_EQ(1u, reports.Log().Count());
    EXPECT_EQ(0u, reports.Log().Entries()[0].text.find(L"ERROR: Getting log file location failed"));
    EXPECT_EQ(kBadData, DeleteOldLogsFrom([](std::wstring* out) {
        out->clear();
        return S_OK;
    }, L"app-"));
}

// The exports find their folder as the master configuration's "LogFile" folder.
TEST(LogFileExports, WorkInTheResolvedLogFolder)
{
    CTempFolder logs;
    {
        // A folder that is not there yet is made.
        testsupport::CScopedMasterConfig master(testsupport::MakeFoldersStore({{L"LogFile", logs.File(L"made\\")}}));
        boost::shared_ptr<IQBLog> log = VARNEL::GetLogFile(L"err.log");
        ASSERT_TRUE(log);
        EXPECT_EQ(0, log->WriteText(L"through the log folder"));
        EXPECT_NE(std::string::npos, ReadWholeFile(logs.File(L"made\\err.log")).find("through the log folder"));
        EXPECT_EQ(0u, master.Log().Count());
    }
    {
        testsupport::CScopedMasterConfig master(testsupport::MakeFoldersStore({{L"LogFile", logs.Path() + L"\\"}}));
        // The first block left the folder "made" here, which the clean-up must pass over; it
        // appears in the names below.
        MakeOldLogs(logs);
        EXPECT_EQ(0, VARNEL::DeleteOldLogs(L"app-"));
        EXPECT_EQ((std::vector<std::wstring>{L"app-3.log", L"app-4.log", L"app-5.log", L"app-6.log", L"app-7.log",
                                             L"made"}),
                  FileNames(logs));
    }
    {
        // With no log folder configured, the first export returns a null log and the second an
        // error. The 6 entries are the five logs kept above and "made".
        testsupport::CScopedMasterConfig master(testsupport::MakeFoldersStore({}));
        EXPECT_FALSE(VARNEL::GetLogFile(L"err.log"));
        EXPECT_EQ(kBadData, VARNEL::DeleteOldLogs(L"app-"));
        EXPECT_EQ(6u, FileNames(logs).size());
    }
}

} // namespace
