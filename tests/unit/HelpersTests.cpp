#include "common/Helpers.h"

#include "TestSupport.h"
#include "common/LibraryModule.h"

#include <gtest/gtest.h>

#include <clocale>
#include <locale>
#include <string>
#include <utility>
#include <vector>

namespace {

using testsupport::CScopedTestLog;
using testsupport::CTempFolder;

// Each failure of a wrapped helper leaves one report whose text starts with this.
void ExpectOneReport(CScopedTestLog& active, long hr, const std::wstring& start)
{
    std::vector<testsupport::CRecordingLog::Entry> entries = active.Log().Entries();
    // A wrong count ends this helper but not the calling test, so entries[0] is never read from an
    // empty list.
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ(hr, entries[0].hr);
    EXPECT_EQ(start, entries[0].text.substr(0, start.size())) << entries[0].text;
}

TEST(Split, Table)
{
    // The length is given because the literal holds a zero: a, b, zero, c, d, semicolon and e are
    // 7 characters, and the constructor without a length would stop after ab.
    const std::wstring withZero(L"ab\0cd;e", 7);
    struct Case
    {
        std::wstring text;
        std::wstring separator;
        std::vector<std::wstring> pieces;
    };
    // Empty pieces are dropped, so a;;b; gives two. A character 5 comes back as a semicolon inside
    // its piece, and a character 6 separates pieces just as the semicolon does. The literal with
    // character 6 is written in two parts because the b after it would be read as another hex
    // digit.
    const std::vector<Case> cases = {
        {L"a;;b;", L";", {L"a", L"b"}},
        {L"a;b", L";;", {L"a;b"}},
        {L"x\x0005y;z", L";", {L"x;y", L"z"}},
        {L"a\x0006" L"b;c", L";", {L"a", L"b", L"c"}},
        {L"a--b---c", L"--", {L"a", L"b", L"-c"}},  // left to right, no overlap
        {L"abc", L"", {L"abc"}},
        {L"", L";", {}},
        {L";;;", L";", {}},
        {withZero, L";", {L"ab", L"e"}},  // a piece ends at its first zero
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "text size " << c.text.size() << ", separator '" << c.separator.c_str()
                                        << "'");
        std::vector<std::wstring> out;
        EXPECT_EQ(static_cast<int>(c.pieces.size()), Split(c.text, c.separator, &out));
        EXPECT_EQ(c.pieces, out);
    }
}

TEST(Split, AppendsToWhatTheListHeld)
{
    std::vector<std::wstring> out = {L"one", L"two"};
    // The result is the length of the whole list, 2 held plus 3 added, not the number of new
    // pieces.
    EXPECT_EQ(5, Split(L"a;b;c", L";", &out));
    EXPECT_EQ((std::vector<std::wstring>{L"one", L"two", L"a", L"b", L"c"}), out);
}

// One text in, one text out.
struct TextCase
{
    const wchar_t* input;
    const wchar_t* expected;
};

// The comparison has to be by content: expected is a plain pointer, so function must return a
// std::wstring, as a returned pointer would be compared by address.
template <class Function>
void ExpectEachText(const std::vector<TextCase>& cases, Function function)
{
    for (const TextCase& c : cases)
    {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(c.expected, function(c.input));
    }
}

TEST(XmlEscape, Table)
{
    ExpectEachText(
        {
            {L"a<b & 'c'", L"a&lt;b &amp; &apos;c&apos;"},
            {L"\"q\">", L"&quot;q&quot;&gt;"},
            {L"&amp;", L"&amp;amp;"},  // an ampersand is escaped once, whatever follows it
            {L"plain", L"plain"},
            {L"", L""},
        },
        [](const wchar_t* input) {
            std::wstring text = input;
            XmlEscape(text);
            return text;
        });
}

TEST(GetPathRoot, Table)
{
    ExpectEachText(
        {
            {L"C:\\a\\b", L"C:\\"},
            {L"C:", L"C:\\"},
            {L"\\\\server\\share\\a", L"\\\\server\\share\\"},
            {L"\\\\server\\share", L"\\\\server\\share\\"},
            {L"\\\\server", L"\\\\server\\"},
            {L"\\\\?\\C:\\a", L"\\\\?\\C:\\"},
            {L"\\\\?\\UNC\\server\\share\\a", L"\\\\?\\UNC\\server\\share\\"},
            {L"\\\\?\\UNC\\server", L"\\\\?\\UNC\\server\\"},
            {L"", L""},
        },
        [](const wchar_t* path) { return GetPathRoot(path); });
    EXPECT_EQ(L"", GetPathRoot(nullptr));
}

TEST(CanonicalPath, Table)
{
    const std::wstring m = testsupport::MissingDriveRoot();  // nothing below it exists
    const std::vector<std::pair<std::wstring, std::wstring> > cases = {
        {m + L"a\\.\\b\\..\\c", m + L"a\\c"},
        {m + L"a\\\\b\\\\", m + L"a\\b"},
        {m + L"a/b//c", m + L"a\\b\\c"},
        {L"\\\\?\\" + m + L"a\\b", m + L"a\\b"},
        // Taken as written: dots, blanks and ".." are names after "\\?\".
        {L"\\\\?\\" + m + L"x\\err.log.", m + L"x\\err.log."},
        {L"\\\\?\\" + m + L"x\\err.log ", m + L"x\\err.log "},
        {L"\\\\?\\" + m + L"x\\..\\y\\.\\z", m + L"x\\..\\y\\.\\z"},
        // A drive path behind "\\.\" is read as the drive path.
        {L"\\\\.\\" + m + L"x\\err.log", m + L"x\\err.log"},
        {L"\\\\.\\" + m + L"x\\..\\err.log.", m + L"err.log"},
        {L"//./" + m + L"x/err.log", m + L"x\\err.log"},
        {L"\\\\.\\" + m.substr(0, 2), L"\\\\.\\" + m.substr(0, 2)},  // the volume, not its root
        {L"\\\\?\\UNC\\server\\share\\x", L"\\\\server\\share\\x"},
        {L"//server/share//x", L"\\\\server\\share\\x"},
        {L"\\\\.\\pipe\\x", L"\\\\.\\pipe\\x"},
        {L"\\\\?\\GLOBALROOT\\Device\\x", L"\\\\?\\GLOBALROOT\\Device\\x"},
        {m, m},
        {m + L"Case Kept", m + L"Case Kept"},
        {L"", L""},
    };
    for (const std::pair<std::wstring, std::wstring>& c : cases)
        EXPECT_EQ(c.second, CanonicalPath(c.first)) << c.first;
}

TEST(CanonicalPath, ShortRelativeAndLongSpellings)
{
    CTempFolder temp;
    const std::wstring folder = temp.File(L"a long folder name");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    wchar_t shortFolder[MAX_PATH + 1] = {0};
    ASSERT_NE(0u, GetShortPathNameW(folder.c_str(), shortFolder, MAX_PATH));
    // Where the volume keeps no short names, the query gives the long name back and the test stops
    // here instead of passing without having tested anything.
    ASSERT_NE(folder, shortFolder);
    EXPECT_EQ(folder, CanonicalPath(shortFolder));
    EXPECT_EQ(folder + L"\\file not made yet.log", CanonicalPath(shortFolder + std::wstring(L"\\file not made yet.log")));

    wchar_t current[MAX_PATH + 1] = {0};
    ASSERT_NE(0u, GetCurrentDirectoryW(MAX_PATH, current));
    EXPECT_EQ(CanonicalPath(std::wstring(current) + L"\\x.log"), CanonicalPath(L"x.log"));

    // Beyond MAX_PATH the prefixed form is asked, for what exists and what does not.
    std::wstring deep = folder;
    while (deep.size() < MAX_PATH + 40)
        deep += L"\\another long folder name";
    ASSERT_EQ(S_OK, CreateFolderPath(deep));
    for (const std::wstring& file : {deep, deep + L"\\file not made yet.log", deep + L"\\missing\\a.log"})
    {
        SCOPED_TRACE(testing::Message() << "path " << file);
        EXPECT_EQ(file, CanonicalPath(L"\\\\?\\" + file));
        EXPECT_EQ(file, CanonicalPath(folder + L"\\.\\" + file.substr(folder.size() + 1)));
        EXPECT_EQ(file, CanonicalPath(folder + L"\\\\" + file.substr(folder.size() + 1)));
    }
    // Longer than any path: left as written, never handed to the long-name query.
    const std::wstring tooLong = L"C:\\" + std::wstring(40000, L'x') + L"\\Config.XML";
    EXPECT_EQ(tooLong, CanonicalPath(tooLong));
}

TEST(PathExists, TrailingBackslashesFilesAndRoots)
{
    CTempFolder temp;
    testsupport::WriteWholeFile(temp.File(L"file.txt"), "x");
    EXPECT_TRUE(PathExists(temp.Path() + L"\\\\"));
    EXPECT_TRUE(PathExists(temp.File(L"file.txt")));
    // A trailing backslash does not turn an existing file into a missing folder, while the same
    // ending on a missing name below still gives false.
    EXPECT_TRUE(PathExists(temp.File(L"file.txt\\")));
    EXPECT_TRUE(PathExists(L"C:\\"));
    EXPECT_TRUE(PathExists(L"C:\\windows\\\\"));
    EXPECT_FALSE(PathExists(temp.File(L"missing\\")));
    EXPECT_FALSE(PathExists(L""));
}

class HelperReports : public testing::Test
{
protected:
    CScopedTestLog m_active;
};

TEST_F(HelperReports, CreateFolderPathTable)
{
    CTempFolder temp;
    testsupport::WriteWholeFile(temp.File(L"file.txt"), "x");
    const std::wstring missingDrive = testsupport::MissingDriveRoot();
    ASSERT_FALSE(missingDrive.empty());
    struct Case
    {
        std::wstring path;
        HRESULT hr;
        std::vector<std::wstring> folders;  // exist afterwards
        std::wstring report;                // start of the one report, when it fails
    };
    const std::vector<Case> cases = {
        {temp.File(L"a\\b\\c"), S_OK, {temp.File(L"a"), temp.File(L"a\\b"), temp.File(L"a\\b\\c")}, L""},
        {temp.File(L"d\\\\e"), S_OK, {temp.File(L"d"), temp.File(L"d\\e")}, L""},
        {temp.File(L"f\\g\\"), S_OK, {temp.File(L"f\\g")}, L""},
        {temp.Path(), S_OK, {temp.Path()}, L""},
        {L"", static_cast<HRESULT>(0x80040612), {}, L"ERROR: Checking folder path is not empty failed"},
        {temp.File(L"file.txt\\sub"), E_FAIL, {}, L"ERROR: Creating directory: " + temp.File(L"file.txt\\sub")},
        // Nothing below the root to create, and the root is not there.
        {missingDrive, E_FAIL, {}, L"ERROR: Creating directory: " + missingDrive},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        m_active.Log().Clear();
        EXPECT_EQ(c.hr, CreateFolderPath(c.path));
        for (const std::wstring& folder : c.folders)
        {
            // INVALID_FILE_ATTRIBUTES has every bit set, so testing the directory bit alone would
            // take a missing folder for an existing one.
            DWORD attributes = GetFileAttributesW(folder.c_str());
            EXPECT_TRUE(attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) << folder;
        }
        if (c.report.empty())
        {
            EXPECT_EQ(0u, m_active.Log().Count());
        }
        else
        {
            ExpectOneReport(m_active, c.hr, c.report);
        }
        // A failed Win32 step hands on its error.
        if (c.hr == E_FAIL && m_active.Log().Count() == 1)
        {
            // The count is tested again above because a failed ASSERT inside ExpectOneReport does
            // not end this test. An error of zero in the text would mean that the Win32 error was
            // lost before it was reported.
            EXPECT_EQ(std::wstring::npos, m_active.Log().Entries()[0].text.find(L"(0x0)"));
        }
    }
}

struct RaceState
{
    HANDLE start;
    std::wstring path;
    HRESULT hr;
};

DWORD WINAPI CreateAfterStart(void* argument)
{
    RaceState* state = static_cast<RaceState*>(argument);
    WaitForSingleObject(state->start, INFINITE);
    state->hr = CreateFolderPath(state->path);
    return 0;
}

// Several threads make the same new folders at once: whoever loses the race to a
// folder still succeeds.
TEST_F(HelperReports, CreateFolderPathSucceedsWhenAnotherCreatesTheFolderFirst)
{
    CTempFolder temp;
    const int kRounds = 20;
    const int kThreads = 4;
    for (int round = 0; round < kRounds; ++round)
    {
        // A manual-reset event stays set, so one SetEvent releases all the waiting threads and
        // also one that reaches its wait late.
        HANDLE start = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_TRUE(start != NULL);
        const std::wstring path = temp.File(L"r" + std::to_wstring(round) + L"\\x\\y\\z");
        // Filled to its full size before a thread starts, since the threads hold pointers to the
        // elements. E_UNEXPECTED remains where a thread stored no result.
        std::vector<RaceState> states(kThreads, RaceState{start, path, E_UNEXPECTED});
        std::vector<HANDLE> threads;
        for (RaceState& state : states)
            threads.push_back(CreateThread(nullptr, 0, &CreateAfterStart, &state, 0, nullptr));
        SetEvent(start);
        // TRUE waits for the end of all the threads; after that their results can be read without
        // a lock and states may be destroyed.
        WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
        for (HANDLE thread : threads)
            CloseHandle(thread);
        CloseHandle(start);
        for (const RaceState& state : states)
            EXPECT_EQ(S_OK, state.hr) << "round " << round;
    }
    EXPECT_EQ(0u, m_active.Log().Count());
}

TEST_F(HelperReports, ConvertToUtf8)
{
    std::string out = "old";
    // WideCharToMultiByte refuses a length of 0, so an empty text needs its own path, which
    // empties out and succeeds.
    EXPECT_EQ(S_OK, ConvertToUtf8(L"x", 0, &out));
    EXPECT_EQ("", out);

    const std::wstring text = L"a\x00e9\xd83d\xde00";  // a, e acute, a surrogate pair
    EXPECT_EQ(S_OK, ConvertToUtf8(text.c_str(), static_cast<int>(text.size()), &out));
    EXPECT_EQ("a\xc3\xa9\xf0\x9f\x98\x80", out);
    EXPECT_EQ(0u, m_active.Log().Count());

    // An unpaired surrogate is an error, not a replacement character.
    out = "kept";
    const std::wstring broken = L"a\xd800z";
    // The failure comes while the size is being worked out, before out is written, which is why
    // the old text is still there.
    EXPECT_EQ(static_cast<HRESULT>(0x80040608), ConvertToUtf8(broken.c_str(), 3, &out));
    EXPECT_EQ("kept", out);
    ExpectOneReport(m_active, 0x80040608, L"ERROR: Finding string size failed");

    m_active.Log().Clear();
    EXPECT_EQ("", ToUtf8(broken));
    EXPECT_EQ(1u, m_active.Log().Count());
}

TEST_F(HelperReports, ConvertToWide)
{
    std::wstring out = L"old";
    EXPECT_EQ(S_OK, ConvertToWide(CP_UTF8, "x", 0, &out));
    EXPECT_EQ(L"", out);
    out = L"old";
    // For Win32 a length of -1 means a zero-terminated text; here it counts as empty, so x is not
    // converted.
    EXPECT_EQ(S_OK, ConvertToWide(CP_UTF8, "x", -1, &out));
    EXPECT_EQ(L"", out);

    // Exactly length bytes, a zero among them included.
    EXPECT_EQ(S_OK, ConvertToWide(CP_UTF8, "a\0\xc3\xa9zz", 4, &out));
    // The 4 bytes a, zero, C3 and A9 give 3 characters, and the two z behind them are left out.
    EXPECT_EQ(std::wstring(L"a\0\x00e9", 3), out);
    EXPECT_EQ(L"\x00e9", ToWide(1252, "\xe9"));
    EXPECT_EQ(0u, m_active.Log().Count());

    out = L"kept";
    EXPECT_EQ(E_FAIL, ConvertToWide(12345, "abc", 3, &out));  // no such code page
    EXPECT_EQ(L"kept", out);
    ExpectOneReport(m_active, E_FAIL, L"ERROR: Calculating multi-byte length failed");
}

TEST_F(HelperReports, MissingArgumentsAreReportedNotDereferenced)
{
    EXPECT_EQ(E_POINTER, ConvertToWide(CP_UTF8, nullptr, 3, nullptr));
    std::string utf8;
    EXPECT_EQ(E_POINTER, ConvertToUtf8(nullptr, 3, &utf8));
    EXPECT_EQ(E_POINTER, LoadTextFileResource(nullptr));
    EXPECT_EQ(3u, m_active.Log().Count());
}

TEST(AppendPath, Table)
{
    struct Case
    {
        const wchar_t* base;
        const wchar_t* relative;
        const wchar_t* joined;
    };
    // Spaces, tabs and line ends around the base are trimmed, then a backslash is added unless the
    // base is empty or already ends in one. An empty relative part still gets it: C:\x becomes
    // C:\x\.
    const std::vector<Case> cases = {
        {L" C:\\x ", L"y", L"C:\\x\\y"},
        {L"", L"y", L"y"},
        {L" \t ", L"y", L"y"},
        {L"C:\\x\\", L"y\\z", L"C:\\x\\y\\z"},
        {L"\tC:\\x\r\n", L"", L"C:\\x\\"},
        {L"C:\\x", L" y ", L"C:\\x\\ y "},  // the relative part is taken as it is
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.base);
        std::wstring base = c.base;
        EXPECT_EQ(&base, &AppendPath(base, c.relative));
        EXPECT_EQ(c.joined, base);
        std::wstring copied = c.base;
        EXPECT_EQ(c.joined, CombinePath(copied, c.relative));
        EXPECT_EQ(c.base, copied);
    }
}

TEST(GetModuleFolder, OfTheLibraryAndOfNoModule)
{
    EXPECT_EQ(testsupport::ExecutableFolder(), GetModuleFolder(GetLibraryModule()));
    EXPECT_EQ(L"", GetModuleFolder(reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x10))));
}

// A module whose path is longer than the first buffer still gives its whole folder.
TEST(GetModuleFolder, LongPath)
{
    CTempFolder temp;
    std::wstring folder = temp.Path();
    while (folder.size() < 400)
        folder += L"\\a-rather-long-folder-name-for-the-module-path";
    ASSERT_EQ(S_OK, CreateFolderPath(folder));
    const std::wstring copy = folder + L"\\probe.dll";
    ASSERT_TRUE(CopyFileW((testsupport::ExecutableFolder() + L"\\Rillet.dll").c_str(), copy.c_str(), FALSE));
    HMODULE module = LoadLibraryW(copy.c_str());
    ASSERT_TRUE(module != NULL) << GetLastError();
    EXPECT_EQ(folder, GetModuleFolder(module));
    // Windows does not delete the file of a loaded library, so it is released before temp goes out
    // of scope.
    FreeLibrary(module);
}

// The Z: drive of the prefix shows the build machine's root.
std::wstring WinePath(const std::string& unixPath)
{
    std::wstring path = L"Z:";
    // Slashes become backslashes, so /a/b gives Z:\a\b. The step through unsigned char keeps bytes
    // above 0x7F from being sign-extended.
    for (char c : unixPath)
        path += c == '/' ? L'\\' : static_cast<wchar_t>(static_cast<unsigned char>(c));
    return path;
}

TEST(LoadTextFileResource, GivesTheResourceBytes)
{
    const std::string expected = testsupport::ReadWholeFile(WinePath(VARNEL_TEST_SOURCE_DIR "/resources/english.xml"));
    // Without this check an empty source would match an empty resource and prove nothing.
    ASSERT_FALSE(expected.empty());
    std::string out;
    EXPECT_EQ(S_OK, LoadTextFileResource(&out));
    EXPECT_EQ(expected, out);
}

// The facet of the global locale, applied directly.
std::wstring MappedByFacet(std::wstring text, bool lower)
{
    const std::ctype<wchar_t>& ctype = std::use_facet<std::ctype<wchar_t> >(std::locale());
    if (!text.empty())
        lower ? ctype.tolower(&text[0], &text[0] + text.size()) : ctype.toupper(&text[0], &text[0] + text.size());
    return text;
}

// Swaps the cases of x and y alone.
class CSwappingCtype : public std::ctype<wchar_t>
{
protected:
    wchar_t do_tolower(wchar_t c) const override { return c == L'X' ? L'y' : c; }
    const wchar_t* do_tolower(wchar_t* begin, const wchar_t* end) const override
    {
        for (; begin < end; ++begin)
            *begin = do_tolower(*begin);
        return end;
    }
    wchar_t do_toupper(wchar_t c) const override { return c == L'y' ? L'X' : c; }
    const wchar_t* do_toupper(wchar_t* begin, const wchar_t* end) const override
    {
        for (; begin < end; ++begin)
            *begin = do_toupper(*begin);
        return end;
    }
};

TEST(Helpers, CaseMappingIsTheGlobalLocalesFacet)
{
    std::wstring ascii;
    for (wchar_t c = 1; c < 0x80; ++c)
        ascii += c;
    const std::wstring texts[] = {ascii, L"Mixed Case 123", L"\x00c4rger \x0130stanbul", L"A\x00e9Z", L""};
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    for (const char* runtimeLocale : {"C", "Turkish", "German", "Greek"})
    {
        if (std::setlocale(LC_ALL, runtimeLocale) == nullptr)
            continue;
        SCOPED_TRACE(runtimeLocale);
        for (const std::wstring& text : texts)
        {
            EXPECT_EQ(MappedByFacet(text, true), LowerCased(text));
            EXPECT_EQ(MappedByFacet(text, false), UpperCased(text));
        }
    }
    std::setlocale(LC_ALL, saved.c_str());

    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CSwappingCtype()));
    EXPECT_EQ(L"yay", LowerCased(L"XaX"));
    EXPECT_EQ(L"XAX", UpperCased(L"yAy"));
    std::locale::global(previous);
}

} // namespace
