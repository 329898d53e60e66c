// The folder manager over a master configuration put in place by the test. What
// needs the installation folder or the user's application-data folder runs in
// tests/folders, in processes of its own.

#include "Varnel/AppFolderMgr.h"

#include "TestSupport.h"
#include "Varnel.h"
#include "common/Helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace {

using INTERNAL_IFC::IConfigDataMgr;
using testsupport::CRecordingLog;
using testsupport::CScopedMasterConfig;
using testsupport::CTempFolder;
using testsupport::MakeFoldersStore;

// The failure these tests expect for a missing key, an empty path and a macro left in a path. The
// cast is needed because the value exceeds a 32-bit long and becomes negative, as failing HRESULTs
// are.
const long kBadData = static_cast<long>(0x80040612);

bool IsFolder(const std::wstring& path)
{
    // INVALID_FILE_ATTRIBUTES has all bits set, the folder bit included, so a missing path must be
    // ruled out before that bit is tested.
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring LeafName(const std::wstring& path)
{
    // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole text is
    // returned. A path that ends in a backslash gives an empty name.
    return path.substr(path.rfind(L'\\') + 1);
}

std::wstring SystemTempWithoutBackslash()
{
    wchar_t buffer[MAX_PATH + 1] = {0};
    // The arguments are evaluated before the string is built, so GetTempPathW has filled the
    // buffer by the time it is copied, and its return value is the length.
    std::wstring temp(buffer, GetTempPathW(MAX_PATH, buffer));
    if (!temp.empty() && temp.back() == L'\\')
        temp.pop_back();
    return temp;
}

// The error reports of the log, in order, as (HRESULT, report) pairs.
std::vector<std::pair<long, std::wstring> > Reports(CRecordingLog& log)
{
    std::vector<std::pair<long, std::wstring> > reports;
    for (const CRecordingLog::Entry& entry : log.Entries())
    {
        // Text and byte entries are left out, so indexes into the result count error reports
        // alone.
        if (entry.kind == CRecordingLog::Entry::Error)
            reports.push_back(std::make_pair(entry.hr, entry.text));
    }
    return reports;
}

// Checks the values of a fresh default configuration for both kinds of installation, then that it
// holds nothing beyond them.
TEST(MasterDefaults, PortableAndPerUserFolders)
{
    struct Case
    {
        bool portable;
        const wchar_t* base;
    } cases[] = {{true, L"$(InstallFolder)"}, {false, L"$(ApplicationData)"}};
    struct Folder
    {
        const wchar_t* key;
        const wchar_t* rest;  // after the base
    } folders[] = {{L"LogFile", L"\\logs\\"},          {L"ConfigFile", L"\\config\\"},
                   {L"FavouriteFolder", L"\\Favorites\\"}, {L"IndexFolder", L"\\Index\\"},
                   {L"CrashReports", L"\\CrashReports\\"}, {L"CacheFolder", L"\\Cache\\"},
                   {L"DefaultData", L""}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.portable ? "portable" : "per user");
        // The pointer starts out holding another store, which shows that the call puts a new one
        // in its place instead of filling the one it finds.
        boost::shared_ptr<IConfigDataMgr> previous = MakeFoldersStore({});
        boost::shared_ptr<IConfigDataMgr> store = previous;
        ASSERT_EQ(S_OK, VARNEL::CreateDefaultMasterConfiguration(&store, c.portable));
        ASSERT_TRUE(store);
        EXPECT_NE(previous, store);
        for (const Folder& folder : folders)
            EXPECT_EQ(std::wstring(c.base) + folder.rest, store->GetString(L"FOLDERS", folder.key, L"?")) << folder.key;
        // The temporary folder is the system's whatever the base.
        EXPECT_EQ(L"$(TempFolder)\\", store->GetString(L"FOLDERS", L"TempFolder", L"?"));

        std::vector<std::wstring> sections;
        store->GetSectionNames(sections);
        EXPECT_EQ(std::vector<std::wstring>{L"FOLDERS"}, sections);
        std::vector<std::wstring> keys;
        store->GetValueNames(L"FOLDERS", keys);
        // The seven rows of the folder table and TempFolder, so an added default fails here until
        // the table has it too.
        EXPECT_EQ(8u, keys.size());
        EXPECT_TRUE(store->IsModified());
        EXPECT_EQ(L"", store->GetPath());
    }
    EXPECT_EQ(E_POINTER, VARNEL::CreateDefaultMasterConfiguration(nullptr, true));
}

typedef long (VARNEL::IAppFolderMgr::*FolderSlot)(std::wstring*);
typedef long (*FolderExport)(std::wstring*);

// One folder with the three ways to ask for it: its key by name, the interface method and the
// exported function. The test below expects the same path from each.
struct NamedFolder
{
    const wchar_t* key;
    FolderSlot slot;
    FolderExport exported;
};

// Each row ties a key to its own method and export; a row that paired them wrongly would fail,
// because every key is configured with a different path.
const NamedFolder kNamedFolders[] = {
    {L"ConfigFile", &VARNEL::IAppFolderMgr::GetConfigLocation, &VARNEL::GetConfigLocation},
    {L"LogFile", &VARNEL::IAppFolderMgr::GetLogFileLocation, &VARNEL::GetLogFileLocation},
    {L"CacheFolder", &VARNEL::IAppFolderMgr::GetCacheFolder, &VARNEL::GetCacheFolder},
    {L"FavouriteFolder", &VARNEL::IAppFolderMgr::GetFavouritesFolder, &VARNEL::GetFavouritesFolder},
    {L"IndexFolder", &VARNEL::IAppFolderMgr::GetIndexFolder, &VARNEL::GetIndexFolder},
    {L"CrashReports", &VARNEL::IAppFolderMgr::GetCrashReportFolder, &VARNEL::GetCrashReportFolder},
    {L"TempFolder", &VARNEL::IAppFolderMgr::GetBaseTempFolder, &VARNEL::GetBaseTempFolder},
};

TEST(AppFolders, EachNamedFolderIsItsKeyResolvedAndCreated)
{
    CTempFolder temp;
    std::vector<std::pair<std::wstring, std::wstring> > configured;
    for (const NamedFolder& folder : kNamedFolders)
        configured.push_back(std::make_pair(folder.key, temp.File(std::wstring(folder.key) + L"\\made\\")));
    // Replaces the library's registry for the rest of the test, so the exported functions, which
    // are given no configuration, read this one too.
    CScopedMasterConfig master(MakeFoldersStore(configured));

    boost::shared_ptr<VARNEL::IAppFolderMgr> own;
    ASSERT_EQ(S_OK, VARNEL::CreateAppFolderMgr(&own));
    ASSERT_TRUE(own);
    for (const NamedFolder& folder : kNamedFolders)
    {
        SCOPED_TRACE(testing::Message() << "key " << std::string(folder.key, folder.key + wcslen(folder.key)));
        const std::wstring expected = temp.File(std::wstring(folder.key) + L"\\made\\");
        std::wstring bySlot;
        EXPECT_EQ(S_OK, (own.get()->*folder.slot)(&bySlot));
        EXPECT_EQ(expected, bySlot);
        // Checked right after the first request, so the folder's existence is due to the interface
        // method and not to the two requests that follow.
        EXPECT_TRUE(IsFolder(expected));
        std::wstring byExport;
        EXPECT_EQ(S_OK, folder.exported(&byExport));
        EXPECT_EQ(expected, byExport);
        std::wstring byName;
        EXPECT_EQ(S_OK, own->GetFolder(folder.key, &byName));
        EXPECT_EQ(expected, byName);
    }
    // Success must be silent: one log entry of whatever kind in the whole loop fails the test.
    EXPECT_EQ(0u, master.Log().Count());
}

// One failure is reported three times on its way out, from the innermost check to the outermost
// caller, with the same code each time.
TEST(AppFolders, MissingKeyIsReportedAtEveryLevel)
{
    CTempFolder temp;
    // ConfigFile is the one key present, so the lookups below fail for their key and not for want
    // of a configuration.
    CScopedMasterConfig master(MakeFoldersStore({{L"ConfigFile", temp.File(L"config\\")}}));
    CAppFolderMgr folders;
    struct Case
    {
        const char* name;
        std::function<long(std::wstring*)> ask;
    } cases[] = {
        {"a key the configuration lacks", [&](std::wstring* out) { return folders.GetFolder(L"NoSuchFolder", out); }},
        // Keys match exactly.
        {"a key in other case", [&](std::wstring* out) { return folders.GetFolder(L"configfile", out); }},
        {"a named folder", [&](std::wstring* out) { return VARNEL::GetCacheFolder(out); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Cleared for each case, because the count of three below is meant per request.
        master.Log().Clear();
        // A preset value shows that a failing request leaves the caller's string alone.
        std::wstring out = L"untouched";
        EXPECT_EQ(kBadData, c.ask(&out));
        EXPECT_EQ(L"untouched", out);
        std::vector<std::pair<long, std::wstring> > reports = Reports(master.Log());
        const wchar_t* texts[] = {L"Checking folder path is not empty", L"Creating core folder",
                                  L"Resolved folder path"};
        // Must stop the test on a mismatch, as the loop below indexes three reports.
        ASSERT_EQ(3u, reports.size());
        for (size_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(kBadData, reports[i].first) << i;
            EXPECT_NE(std::wstring::npos, reports[i].second.find(texts[i])) << i;
        }
    }
}

TEST(AppFolders, ResolvesPlainAndTemporaryPaths)
{
    CTempFolder temp;
    CreateDirectoryW(temp.File(L"there").c_str(), nullptr);
    // The test's folder lies directly below the system's temporary folder, so the macro followed
    // by its last name leads back into it, and whatever is created is removed with it.
    const std::wstring viaMacro = L"$(TempFolder)\\" + LeafName(temp.Path()) + L"\\via macro\\x";
    struct Case
    {
        const char* name;
        std::wstring path;
        std::wstring expected;
    } cases[] = {
        {"existing, trailing backslash kept", temp.File(L"there\\"), temp.File(L"there\\")},
        {"existing, no backslash", temp.File(L"there"), temp.File(L"there")},
        {"missing, every level made", temp.File(L"a\\b\\c\\"), temp.File(L"a\\b\\c\\")},
        {"temporary folder macro", viaMacro, SystemTempWithoutBackslash() + viaMacro.substr(13)},
    };
    CAppFolderMgr folders;
    testsupport::CScopedTestLog reports;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::wstring out;
        EXPECT_EQ(S_OK, folders.ResolveFolderPath(c.path, &out));
        EXPECT_EQ(c.expected, out);
        EXPECT_TRUE(IsFolder(c.expected));
    }
    // Finds the macro's folder through the test's own path as well, which shows that both routes
    // lead to the same place.
    EXPECT_TRUE(IsFolder(temp.File(L"via macro\\x")));
    EXPECT_EQ(0u, reports.Log().Count());
}

// A macro still in the path after its family was replaced must not become a
// folder of that name below the working directory.
TEST(AppFolders, LeftoverMacroIsAnErrorAndCreatesNothing)
{
    CTempFolder temp;
    // Places the leftover macro inside the test's folder once the first macro is replaced, so a
    // folder created by mistake would turn up in the listing at the end.
    const std::wstring inside = L"\\" + LeafName(temp.Path()) + L"\\";
    struct Case
    {
        const char* name;
        std::wstring path;
        const wchar_t* report;  // the first report's text
    } cases[] = {
        {"second occurrence", L"$(TempFolder)" + inside + L"$(TempFolder)", L"Replacing folder macro"},
        {"second family", L"$(TempFolder)" + inside + L"$(InstallFolder)", L"Replacing folder macro"},
        {"macro in capitals", L"$(TEMPFOLDER)" + inside + L"x", L"Replacing folder macro"},
        {"empty path", L"", L"Checking folder path is not empty"},
    };
    CAppFolderMgr folders;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new log for each case makes logged[0] the first report of this request.
        testsupport::CScopedTestLog reports;
        std::wstring out = L"untouched";
        EXPECT_EQ(kBadData, folders.ResolveFolderPath(c.path, &out));
        EXPECT_EQ(L"untouched", out);
        std::vector<std::pair<long, std::wstring> > logged = Reports(reports.Log());
        ASSERT_FALSE(logged.empty());
        EXPECT_NE(std::wstring::npos, logged[0].second.find(c.report));
    }
    // These names are relative, so they are looked up in the working directory, where an
    // unreplaced macro would end up as a folder.
    EXPECT_FALSE(PathExists(L"$(TEMPFOLDER)"));
    EXPECT_FALSE(PathExists(L"$(InstallFolder)"));
    std::vector<std::wstring> made;
    WIN32_FIND_DATAW entry;
    HANDLE find = FindFirstFileW(temp.File(L"*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE)
    {
        do
        {
            // Skips the "." and ".." entries that a listing of an empty folder still returns.
            if (entry.cFileName[0] != L'.')
                made.push_back(entry.cFileName);
        } while (FindNextFileW(find, &entry));
        FindClose(find);
    }
    EXPECT_TRUE(made.empty());
}

// A temporary-path query that answers as GetTempPathW does, from a given text;
// the text may change between calls.
std::vector<std::wstring> g_tempAnswers;
// Both the index of the next answer and the number of calls made; each case must reset it.
size_t g_tempCalls = 0;

DWORD WINAPI FakeTempPath(DWORD size, LPWSTR buffer)
{
    // Once the answers run out the last one repeats, so a list may be shorter than the number of
    // calls. It must not be empty, or size() - 1 would wrap round.
    const std::wstring& path = g_tempAnswers[std::min(g_tempCalls++, g_tempAnswers.size() - 1)];
    if (path.empty())
        return 0;
    // A buffer that is too small is left untouched and the size needed is returned, counting the
    // NUL; a success returns the length without it. A caller tells the two apart by comparing the
    // result with its buffer size.
    if (path.size() + 1 > size)
        return static_cast<DWORD>(path.size() + 1);
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = L'\0';
    return static_cast<DWORD>(path.size());
}

// Compares the real folder first, then drives the reading with made-up answers; the call counts
// show when it had to ask again.
TEST(AppFolders, SystemTempFolderIsReadWholeWithoutItsBackslash)
{
    CAppFolderMgr folders;
    EXPECT_EQ(SystemTempWithoutBackslash(), folders.GetSystemTempFolder());

    // 403 characters, so with its backslash and NUL it needs 405 and the first call can only
    // report that size; the second call succeeds. In the case that grows, the second answer needs
    // 407, more than the 405 just reported, so a third call is due.
    const std::wstring longPath = L"C:\\" + std::wstring(400, L'a');
    // 3 + 255 characters make 258; the backslash and the NUL bring it to exactly MAX_PATH, the
    // largest path that one call must be able to read.
    const std::wstring fits = L"C:\\" + std::wstring(MAX_PATH - 5, L'b');  // with its backslash and NUL: 260
    struct Case
    {
        const char* name;
        std::vector<std::wstring> answers;
        std::wstring expected;
        size_t calls;
    } cases[] = {
        {"short", {L"C:\\Temp\\"}, L"C:\\Temp", 1},
        {"no backslash to remove", {L"C:\\Temp"}, L"C:\\Temp", 1},
        {"filling the first buffer", {fits + L"\\"}, fits, 1},
        {"longer than the first buffer", {longPath + L"\\"}, longPath, 2},
        {"grown between the calls", {longPath + L"\\", longPath + L"xx\\"}, longPath + L"xx", 3},
        {"no answer", {L""}, L"", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        g_tempAnswers = c.answers;
        g_tempCalls = 0;
        EXPECT_EQ(c.expected, ReadTempPath(&FakeTempPath));
        EXPECT_EQ(c.calls, g_tempCalls);
    }
}

} // namespace
