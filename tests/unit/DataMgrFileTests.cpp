/*
 * Tests how a settings store, CDataMgr, is bound to a file or a registry value, loaded, merged and
 * saved. A load records which source the store belongs to and what became of it, and later saves
 * depend on that record: a file that could not be read is not written over by a plain Save, while
 * one moved aside or found missing may be written anew. Saves go through a temporary file, so the
 * tests also list the folder to see that nothing is left there. The file tests work in temporary
 * folders and the registry tests below a key of their own, with the log captured so that error
 * codes and messages can be compared. Two helper stores and a scripted registry query create
 * moments that real timing would rarely give, and the last test runs against a second process that
 * saves the same file.
 */
#include "common/DataMgr.h"

#include "TestSupport.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/ScopedHandle.h"
#include "files/SaverDocuments.h"
#include "platform/atl/AtlBase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using testsupport::CRecordingLog;
using testsupport::CScopedTestLog;
using testsupport::CTempFolder;
using testsupport::ReadWholeFile;
using testsupport::WriteWholeFile;

const std::wstring S = L"S";
// The casts are needed because these hexadecimal literals do not fit a signed 32-bit long. The
// value is then negative, as a failure HRESULT is.
const long kBadData = static_cast<long>(0x80040612);
const long kNoSavePath = static_cast<long>(0x80040608);
const long kValueProblem = static_cast<long>(0x8004060D);
const long kCannotRead = static_cast<long>(0x80040618);
const long kCannotWrite = static_cast<long>(0x80040620);

std::string Document(const std::string& sections)
{
    return "<cfg ver=\"2\">" + sections + "</cfg>";
}

// The markup takes 40 bytes before the text and 20 after it, so a document is always 60 bytes
// longer than its value.
const std::string kTextHead = "<cfg ver=\"2\"><section name=\"S\"><K t=\"3\">";
const std::string kTextTail = "</K></section></cfg>";

// The length of the text of S/K in a document of size bytes.
size_t TextLengthFor(size_t size)
{
    // size must be at least 60, or the unsigned subtraction wraps round to a huge length. For the
    // limit of 10,485,759 bytes the text has 10,485,699 characters.
    return size - kTextHead.size() - kTextTail.size();
}

// A document holding the text of S/K, padded with x to exactly size bytes.
std::string DocumentOfSize(size_t size)
{
    return kTextHead + std::string(TextLengthFor(size), 'x') + kTextTail;
}

// Cuts each character to one byte, which is right only for ASCII. It is used only for trace
// messages, so a character lost here changes no result.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Returns folders as well as files, which the test with a folder in the temporary file's place
// depends on. A path that cannot be listed gives an empty result.
std::vector<std::wstring> FilesIn(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    CFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find.IsOpen())
        return names;
    do
    {
        std::wstring name = data.cFileName;
        if (name != L"." && name != L"..")
            names.push_back(name);
    } while (FindNextFileW(find.Get(), &data));
    // The order in which entries are found depends on the file system, so they are sorted before
    // being compared.
    std::sort(names.begin(), names.end());
    return names;
}

std::wstring FileName(const std::wstring& path)
{
    // Without a backslash rfind gives npos, and adding 1 wraps to 0, so the whole text is
    // returned.
    return path.substr(path.rfind(L'\\') + 1);
}

// Sorts an expected list in the same way as FilesIn sorts the names it found.
std::vector<std::wstring> Names(std::vector<std::wstring> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the last write time explicitly, as two writes in quick succession could otherwise carry the
// same time. Only the low part varies: 1000 and 2000 are 1000 units of 100 ns apart, so the times
// differ by a tenth of a millisecond.
void SetWriteTime(const std::wstring& path, DWORD lowPart)
{
    CFileHandle file(CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    FILETIME time = {lowPart, 0x01d00000};
    ASSERT_TRUE(file.IsOpen() && SetFileTime(file.Get(), nullptr, nullptr, &time));
}

// The kind, the code and the whole text must match. A message that merely contains the text does
// not count.
bool HasLogText(CRecordingLog& log, CRecordingLog::Entry::Kind kind, long hr, const std::wstring& text)
{
    for (const CRecordingLog::Entry& entry : log.Entries())
        if (entry.kind == kind && entry.hr == hr && entry.text == text)
            return true;
    return false;
}

class ConfigFileTest : public testing::Test
{
protected:
    std::wstring File(const std::wstring& name) const { return m_folder.File(name); }

    CTempFolder m_folder;
    CScopedTestLog m_log;
};

TEST(SplitConfigPath, FolderAndFileNameAtTheLastBackslash)
{
    // Trailing backslashes are dropped before the split, so "C:\Data\sub\\" gives "sub" in
    // "C:\Data", and a drive root keeps its backslash. When no split is possible both outputs stay
    // as they were, which the "old" values show.
    struct Case
    {
        const wchar_t* path;
        bool split;
        const wchar_t* folder;
        const wchar_t* fileName;
    } cases[] = {
        {L"C:\\Data\\config.xml", true, L"C:\\Data", L"config.xml"},
        {L"C:\\config.xml", true, L"C:\\", L"config.xml"},
        {L"\\\\server\\share\\config.xml", true, L"\\\\server\\share", L"config.xml"},
        {L"C:\\Data\\sub\\\\", true, L"C:\\Data", L"sub"},
        {L"config.xml", false, L"old", L"old"},
        {L"\\\\\\", false, L"old", L"old"},
        {L"", false, L"old", L"old"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.path));
        std::wstring folder = L"old";
        std::wstring fileName = L"old";
        EXPECT_EQ(c.split, SplitConfigPath(c.path, &folder, &fileName));
        EXPECT_EQ(c.folder, folder);
        EXPECT_EQ(c.fileName, fileName);
    }
}

TEST_F(ConfigFileTest, SaveWritesExactlyTheDocumentAndLoadReadsItBack)
{
    const std::wstring path = File(L"a.xml");
    CDataMgr store;
    store.SetString(S, L"K", L"ab c");
    ASSERT_EQ(S_OK, store.SaveAs(path));
    EXPECT_EQ(Document("<section name=\"S\"><K t=\"3\">ab c</K></section>"), ReadWholeFile(path));
    // A successful save to a file clears the modified flag, records the file's time and binds the
    // store to the path.
    EXPECT_FALSE(store.IsModified());
    EXPECT_FALSE(store.HasFileChanged());
    EXPECT_EQ(path, store.GetPath());
    EXPECT_EQ(std::vector<std::wstring>{L"a.xml"}, FilesIn(m_folder.Path())) << "no temporary file is left";

    // Storing a number under a key that held text replaces the item, type included. Numbers are
    // written in hexadecimal, so 31 appears as 1f in the n attribute instead of as element text.
    store.SetInt(S, L"K", 31);
    ASSERT_EQ(S_OK, store.Save());
    EXPECT_EQ(Document("<section name=\"S\"><K n=\"1f\"/></section>"), ReadWholeFile(path));
    EXPECT_EQ(std::vector<std::wstring>{L"a.xml"}, FilesIn(m_folder.Path()));

    CDataMgr loaded;
    ASSERT_EQ(S_OK, loaded.LoadFromFile(path));
    EXPECT_EQ(31, loaded.GetInt(S, L"K", 0));
    EXPECT_FALSE(loaded.IsModified());
    EXPECT_FALSE(loaded.HasFileChanged());
    EXPECT_EQ(path, loaded.GetPath());
    // Saving and loading without trouble must add nothing to the log.
    EXPECT_EQ(0u, m_log.Log().Count());
}

TEST_F(ConfigFileTest, LoadMergesOrRefusesTheFile)
{
    // The cases fall into three groups. A missing file leaves the items and their modified flags
    // alone. A file that is read, even an empty one, merges into the store and clears the flags,
    // also for items it does not hold. A file that cannot be used empties the store and is moved
    // aside.
    struct Case
    {
        const char* name;
        bool exists;
        std::string bytes;
        long hr;
        bool keepsOwnItem;   // S/Own, set before the load
        bool modifiedAfter;  // S/Own still modified
        bool movedAside;
    } cases[] = {
        {"missing file", false, "", S_OK, true, true, false},
        {"empty file", true, "", S_OK, true, false, false},
        {"merged", true, Document("<section name=\"S\"><K n=\"2\"/></section>"), S_OK, true, false, false},
        {"malformed", true, "<cfg ver=\"2\"><section", kBadData, false, false, true},
        {"wrong root", true, "<other/>", kValueProblem, false, false, true},
        {"UTF-16 text", true, std::string("<\0c\0f\0g\0/\0>\0", 12), kBadData, false, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempFolder folder;
        const std::wstring path = folder.File(L"a.xml");
        const std::wstring bad = ConfigBadPath(path);
        // An older copy already stands under the first name, so a move has to shift it to the next
        // one instead of replacing it, and a load that moves nothing must leave it as it is.
        WriteWholeFile(bad, "an older unreadable file");
        if (c.exists)
            WriteWholeFile(path, c.bytes);
        CDataMgr store;
        store.SetInt(S, L"Own", 1);

        EXPECT_EQ(c.hr, store.LoadFromFile(path));
        EXPECT_EQ(path, store.GetPath()) << "the binding is kept";
        EXPECT_EQ(c.keepsOwnItem, store.HasValue(S, L"Own"));
        EXPECT_EQ(c.modifiedAfter, store.IsModified());
        if (c.hr == S_OK && c.exists)
        {
            EXPECT_FALSE(store.HasFileChanged()) << "the file time is the file's";
        }
        if (c.name == std::string("merged"))
        {
            EXPECT_EQ(2, store.GetInt(S, L"K", 0));
        }
        if (!c.movedAside)
        {
            EXPECT_EQ("an older unreadable file", ReadWholeFile(bad));
            continue;
        }
        EXPECT_FALSE(PathExists(path));
        EXPECT_EQ(c.bytes, ReadWholeFile(bad));
        EXPECT_EQ("an older unreadable file", ReadWholeFile(ConfigBadPath(path, 1))) << "the older copy is kept";
        // The failed load removed S/Own, so the new file holds this item alone.
        store.SetInt(S, L"New", 3);
        EXPECT_EQ(S_OK, store.Save()) << "a fresh file is written";
        EXPECT_EQ(Document("<section name=\"S\"><New n=\"3\"/></section>"), ReadWholeFile(path));
        EXPECT_EQ(c.bytes, ReadWholeFile(bad));
    }
}

// Copies of the unusable file, newest first, and whether each is there.
std::vector<std::string> KeptCopies(const std::wstring& path)
{
    // Looks one name past the bound, so a copy pushed too far would be seen too. A missing copy
    // shows as "-".
    std::vector<std::string> copies;
    for (int copy = 0; copy < kKeptBadCopies + 1; ++copy)
        copies.push_back(PathExists(ConfigBadPath(path, copy)) ? ReadWholeFile(ConfigBadPath(path, copy)) : "-");
    return copies;
}

TEST_F(ConfigFileTest, EachUnusableFileIsKeptUnderANameOfItsOwn)
{
    const std::wstring path = File(L"a.xml");
    EXPECT_EQ(path + L".bad", ConfigBadPath(path));
    EXPECT_EQ(path + L".bad3", ConfigBadPath(path, 3));
    std::vector<std::string> expected(kKeptBadCopies + 1, "-");
    // Two rounds more than there are names, so the oldest text has to fall off the end twice.
    for (int n = 0; n < kKeptBadCopies + 2; ++n)
    {
        SCOPED_TRACE(n);
        const std::string broken = "<cfg ver=\"2\"><section " + std::to_string(n);
        WriteWholeFile(path, broken);
        CDataMgr store;
        EXPECT_EQ(kBadData, store.LoadFromFile(path));
        EXPECT_FALSE(PathExists(path));
        // The newest is .bad, the earlier ones one name up each; beyond the
        // bound the oldest goes.
        expected.insert(expected.begin(), broken);
        // Cuts off the text that no longer has a name. The "-" added after it stands for the first
        // name beyond the bound, which must stay unused. After the second round the list begins
        // with text 1, then text 0.
        expected.resize(kKeptBadCopies);
        expected.push_back("-");
        EXPECT_EQ(expected, KeptCopies(path));
        // A store whose unusable file has been moved away may save again, and its file is what the
        // next round replaces.
        store.SetInt(S, L"K", n);
        EXPECT_EQ(S_OK, store.Save());
    }
}

TEST_F(ConfigFileTest, AFileIsNotMovedAsideWhenAnEarlierCopyCannotMoveUp)
{
    const std::wstring path = File(L"a.xml");
    const std::string broken = "<cfg ver=\"2\"><section";
    // held -1 is the file itself, which then cannot move either.
    for (int held = -1; held < kKeptBadCopies - 1; ++held)
    {
        SCOPED_TRACE(held);
        for (int copy = 0; copy < kKeptBadCopies; ++copy)
            WriteWholeFile(ConfigBadPath(path, copy), "copy " + std::to_string(copy));
        WriteWholeFile(path, broken);
        // Another program reads that file and shares no delete.
        const std::wstring heldPath = held < 0 ? path : ConfigBadPath(path, held);
        // While this handle is open Windows refuses to rename or delete the file, because the
        // sharing mode lacks FILE_SHARE_DELETE. Reading is still shared, so the load gets as far
        // as finding the text malformed.
        CFileHandle reader(CreateFileW(heldPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(reader.IsOpen());
        CDataMgr store;
        EXPECT_EQ(kBadData, store.LoadFromFile(path));
        EXPECT_EQ(broken, ReadWholeFile(path)) << "left in place";
        // Every copy is where it was, the oldest too; none was written over.
        for (int copy = 0; copy < kKeptBadCopies; ++copy)
            EXPECT_EQ("copy " + std::to_string(copy), ReadWholeFile(ConfigBadPath(path, copy)));
        store.SetInt(S, L"K", 1);
        // The load's own error comes back from Save, so the caller learns why the file is
        // protected.
        EXPECT_EQ(kBadData, store.Save()) << "and never written over";
        EXPECT_EQ(broken, ReadWholeFile(path));
    }
}

TEST_F(ConfigFileTest, AStoreBoundToAnAbsentFileCreatesItButNeverWritesOverOneThatAppeared)
{
    const std::wstring path = File(L"a.xml");
    const std::string users = Document("<section name=\"S\"><K n=\"1\"/></section>");
    struct Case
    {
        const char* name;
        bool appears;
        long hr;
    } cases[] = {
        {"still no file", false, S_OK},
        {"a file appeared", true, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The cases share one path, so the file left by the case before has to go first.
        DeleteFileW(path.c_str());
        CDataMgr store;
        store.SetInt(S, L"Own", 2);
        // Binds without reading, on the caller's word that there is no file. The save then has to
        // find out for itself whether one has appeared meanwhile.
        store.BindToAbsentFile(path);
        EXPECT_EQ(path, store.GetPath());
        EXPECT_EQ(S_OK, store.GetUnreadFileError()) << "nothing was left unread";
        if (c.appears)
            WriteWholeFile(path, users);
        m_log.Log().Clear();
        EXPECT_EQ(c.hr, store.Save());
        if (c.appears)
        {
            // The user's file is intact and the refusal was logged once with the path. Saving
            // again does not wear the refusal down; only a load does.
            EXPECT_EQ(users, ReadWholeFile(path));
            EXPECT_EQ(1u, m_log.Log().CountErrors(c.hr, path));
            EXPECT_EQ(c.hr, store.Save()) << "refused until a load reads it";
            // Once read, the file is the store's to save, the user's settings merged in.
            ASSERT_EQ(S_OK, store.LoadFromFile(path));
            EXPECT_EQ(S_OK, store.Save());
            CDataMgr saved;
            ASSERT_EQ(S_OK, saved.LoadFromFile(path));
            EXPECT_EQ(1, saved.GetInt(S, L"K", 0));
            // The store's own item survives the merge, so the saved file holds both settings.
            EXPECT_EQ(2, saved.GetInt(S, L"Own", 0));
        }
        else
        {
            EXPECT_EQ(Document("<section name=\"S\"><Own n=\"2\"/></section>"), ReadWholeFile(path));
            EXPECT_EQ(std::vector<std::wstring>{L"a.xml"}, FilesIn(m_folder.Path()));
        }
    }
}

// Whether another thread gets path's mutex within a short wait.
bool OtherThreadGetsMutex(const std::wstring& path)
{
    // Has to ask from another thread: a Windows mutex can be taken again by the thread that owns
    // it, so a test on the calling thread would succeed even while it is held. The mutex is named
    // by the path itself, and the wait is 50 ms.
    bool got = false;
    testsupport::RunOnNewThread([&] {
        boost::shared_ptr<CNamedMutex> mutex;
        CNamedMutexLock lock;
        got = SUCCEEDED(CreateNamedMutex(path.c_str(), &mutex)) && lock.Acquire(mutex, 50);
    });
    return got;
}

TEST_F(ConfigFileTest, AFileHoldCoversTheLoadAndTheSaveInsideIt)
{
    const std::wstring path = File(L"a.xml");
    WriteWholeFile(path, Document("<section name=\"S\"><K n=\"1\"/></section>"));
    CDataMgr store;
    {
        // The hold spans a whole read, change and write, so that no other user of the mutex can
        // save between the load and the save and have its settings lost.
        CDataMgr::CFileHold hold(store);
        ASSERT_TRUE(hold.Acquire(path));
        ASSERT_EQ(S_OK, store.LoadFromFile(path));
        EXPECT_EQ(1, store.GetInt(S, L"K", 0));
        store.SetInt(S, L"K", 2);
        ASSERT_EQ(S_OK, store.SaveAs(path));
        // Checked after both calls, so neither the load nor the save may release the mutex when it
        // finishes inside the hold.
        EXPECT_FALSE(OtherThreadGetsMutex(path)) << "held from the load through the save";
    }
    EXPECT_TRUE(OtherThreadGetsMutex(path));
    EXPECT_EQ(Document("<section name=\"S\"><K n=\"2\"/></section>"), ReadWholeFile(path));
    ASSERT_EQ(S_OK, store.LoadFromFile(path)) << "a load after the hold takes its own";
    EXPECT_TRUE(OtherThreadGetsMutex(path));
}

TEST_F(ConfigFileTest, AFileFoundMissingUnderAHoldIsLookedAtAgainOnceTheHoldHasEnded)
{
    const std::wstring path = File(L"a.xml");
    CDataMgr store;
    {
        CDataMgr::CFileHold hold(store);
        ASSERT_TRUE(hold.Acquire(path));
        // The load finds no file and succeeds. That finding is good only while the hold lasts,
        // because afterwards others may create the file.
        ASSERT_EQ(S_OK, store.LoadFromFile(path));
    }
    // Another program writes a read-only file there meanwhile.
    WriteWholeFile(path, "old");
    ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
    store.SetInt(S, L"K", 1);
    // Had the store still believed the file to be missing, it would not have met the read-only
    // attribute. The refusal shows that it looked again.
    EXPECT_EQ(kCannotWrite, store.SaveAs(path));
    EXPECT_EQ(kCannotWrite, store.Save());
    // A read-only file cannot be deleted, so the attribute is cleared to let the temporary folder
    // be removed.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ("old", ReadWholeFile(path));
}

// The master configuration's store: the library never saves it, so a broken file
// it could not read stays where its owner put it.
TEST_F(ConfigFileTest, AStoreThatKeepsUnreadFilesLeavesThemInPlace)
{
    const std::wstring path = File(L"a.xml");
    const std::string broken = "<cfg ver=\"2\"><section";
    WriteWholeFile(path, broken);
    CDataMgr store;
    // Changes only what happens to the file. The load still fails with the same error and saves
    // are still refused.
    store.KeepUnreadFileInPlace();
    EXPECT_EQ(kBadData, store.LoadFromFile(path));
    EXPECT_EQ(broken, ReadWholeFile(path));
    EXPECT_FALSE(PathExists(ConfigBadPath(path)));
    EXPECT_EQ(kBadData, store.LoadFromFile(path)) << "the next load fails again, not as a missing file";
    store.SetInt(S, L"K", 1);
    EXPECT_EQ(kBadData, store.Save()) << "and nothing is written over it";
    EXPECT_EQ(broken, ReadWholeFile(path));
}

// A store in whose merge another writer replaces the file.
class CReplacedWhileParsing : public CDataMgr
{
public:
    CReplacedWhileParsing(const std::wstring& path, const std::string& bytes) : m_path(path), m_bytes(bytes) {}
    long LoadFromXmlUtf8(const std::string& xml) override
    {
        WriteWholeFile(m_path, m_bytes);
        // Parses the old bytes, not the ones just written, so the load fails although the file on
        // disk is now good.
        return CDataMgr::LoadFromXmlUtf8(xml);
    }

private:
    std::wstring m_path;
    std::string m_bytes;
};

TEST_F(ConfigFileTest, AFileReplacedSinceItWasReadIsNotMovedAside)
{
    const std::wstring path = File(L"a.xml");
    const std::string good = Document("<section name=\"S\"><K n=\"2\"/></section>");
    WriteWholeFile(path, "<cfg");
    // The unusable text is the 4 bytes "<cfg", while the replacement is a complete document.
    // Moving the file aside by its name alone would take away settings that nobody has looked at.
    CReplacedWhileParsing store(path, good);
    EXPECT_EQ(kBadData, store.LoadFromFile(path));
    EXPECT_EQ(good, ReadWholeFile(path));
    EXPECT_FALSE(PathExists(ConfigBadPath(path)));
    EXPECT_EQ(kBadData, store.Save()) << "the new file has not been read either";
    EXPECT_EQ(good, ReadWholeFile(path));
}

// Found by the soak: a program that moves a new master.xml over the old one
// opens the old one for delete first; a load at that moment failed with
// 0x80040618 while the store's read did not share delete.
TEST_F(ConfigFileTest, AFileOpenedForDeleteByAnotherProgramIsStillRead)
{
    const std::wstring path = File(L"master.xml");
    WriteWholeFile(path, Document("<section name=\"S\"><K n=\"1\"/></section>"));
    // Windows checks sharing in both directions. This handle allows others everything, but it has
    // been granted DELETE access, so a later open succeeds only if its own sharing mode admits
    // delete.
    CFileHandle replacing(CreateFileW(path.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(replacing.IsOpen());
    CDataMgr store;
    EXPECT_EQ(S_OK, store.LoadFromFile(path));
    EXPECT_EQ(1, store.GetInt(S, L"K", 0));
}

TEST_F(ConfigFileTest, FilesOverTheSizeLimitAreNotRead)
{
    const std::wstring path = File(L"a.xml");
    // Exactly at the limit, which is still accepted. One byte more, below, is not.
    const std::string largest = DocumentOfSize(kMaxConfigFileBytes);
    WriteWholeFile(path, largest);
    CDataMgr store;
    ASSERT_EQ(S_OK, store.LoadFromFile(path));
    EXPECT_EQ(TextLengthFor(kMaxConfigFileBytes), store.GetString(S, L"K", L"").size()) << "10,485,759 bytes are read";

    const std::string tooLarge = DocumentOfSize(kMaxConfigFileBytes + 1);
    WriteWholeFile(path, tooLarge);
    CDataMgr other;
    other.SetInt(S, L"Own", 1);
    // Unlike malformed XML, a file that is too large does not fail the load: the store keeps its
    // content, its flags are cleared, the error is only logged and the file is moved aside.
    ASSERT_EQ(S_OK, other.LoadFromFile(path));
    EXPECT_EQ(1, other.GetInt(S, L"Own", 0)) << "the content stays";
    EXPECT_FALSE(other.HasValue(S, L"K"));
    EXPECT_FALSE(other.IsModified());
    EXPECT_TRUE(HasLogText(m_log.Log(), CRecordingLog::Entry::Error, kBadData,
                           L"Invalid config file size - load aborted. File:" + path + L" Size:10485760"));
    EXPECT_FALSE(PathExists(path));
    // Compared inside EXPECT_TRUE so that a difference does not print two texts of 10 MB.
    EXPECT_TRUE(ReadWholeFile(ConfigBadPath(path)) == tooLarge) << "moved aside whole";

    ASSERT_EQ(S_OK, other.Save());
    EXPECT_EQ(Document("<section name=\"S\"><Own n=\"1\"/></section>"), ReadWholeFile(path));
}

TEST_F(ConfigFileTest, SavesRefuseDocumentsTheLoaderWouldNotRead)
{
    const std::wstring path = File(L"a.xml");
    WriteWholeFile(path, "old");
    CDataMgr store;
    // The text alone has as many characters as a file may have bytes, so the markup around it
    // takes the document over the limit. Refusing it here prevents a file that the next load would
    // move aside.
    store.SetString(S, L"K", std::wstring(kMaxConfigFileBytes, L'x'));
    EXPECT_EQ(kBadData, store.SaveAs(path));
    EXPECT_EQ("old", ReadWholeFile(path));
    EXPECT_EQ(std::vector<std::wstring>{L"a.xml"}, FilesIn(m_folder.Path()));
}

TEST_F(ConfigFileTest, AFileThatCouldNotBeOpenedIsNeverSavedOver)
{
    const std::wstring path = File(L"a.xml");
    const std::string original = Document("<section name=\"S\"><K n=\"1\"/></section>");
    WriteWholeFile(path, original);
    CDataMgr store;
    {
        // A sharing mode of 0 shuts out any other open, so the load cannot even read the file.
        // That says nothing about its content, so it must not be treated as broken.
        CFileHandle held(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
        ASSERT_TRUE(held.IsOpen());
        EXPECT_EQ(kCannotRead, store.LoadFromFile(path));
        EXPECT_FALSE(store.HasSection(S));
        store.SetInt(S, L"New", 5);
        EXPECT_EQ(kCannotRead, store.Save());
    }
    // The other program has closed the file by now, but the store has still not seen its content,
    // so saving would lose settings it does not know of.
    EXPECT_EQ(kCannotRead, store.Save()) << "refused until a load succeeds";
    // Naming the folder the file is already in leads to the same unread file, so this way is
    // refused too.
    EXPECT_EQ(kCannotRead, store.SaveToFolder(m_folder.Path()));
    EXPECT_EQ(original, ReadWholeFile(path));
    EXPECT_EQ(std::vector<std::wstring>{L"a.xml"}, FilesIn(m_folder.Path())) << "nothing moved aside";

    // A save to another folder does not touch the unread file.
    CTempFolder other;
    EXPECT_EQ(S_OK, store.SaveToFolder(other.Path()));
    EXPECT_EQ(Document("<section name=\"S\"><New n=\"5\"/></section>"), ReadWholeFile(other.File(L"a.xml")));

    // The path is named again because the save to the other folder moved the binding there. The
    // load merges, so item K comes from the file and New stays from the store.
    ASSERT_EQ(S_OK, store.LoadFromFile(path));
    ASSERT_EQ(S_OK, store.Save());
    CDataMgr saved;
    ASSERT_EQ(S_OK, saved.LoadFromFile(path));
    EXPECT_EQ(1, saved.GetInt(S, L"K", 0));
    EXPECT_EQ(5, saved.GetInt(S, L"New", 0));
}

// A store whose open of the file fails as a folder without rights or a network
// path that blinked would make it fail.
class CFailingExistenceTest : public CDataMgr
{
public:
    explicit CFailingExistenceTest(DWORD error) : m_error(error) {}

protected:
    HANDLE OpenFileForLoad(const std::wstring&, DWORD* error) override
    {
        *error = m_error;
        return INVALID_HANDLE_VALUE;
    }

private:
    DWORD m_error;
};

TEST_F(ConfigFileTest, OnlyAMissingFileOrFolderCountsAsNoFile)
{
    const std::wstring path = File(L"a.xml");
    const std::string original = Document("<section name=\"S\"><K n=\"1\"/></section>");
    // Two errors mean that there is no file, and then the store keeps its items and may save. The
    // others leave open whether a file exists, so the load fails and the file is protected.
    struct Case
    {
        const char* name;
        DWORD error;
        long hr;
    } cases[] = {
        {"file not found", ERROR_FILE_NOT_FOUND, S_OK},
        {"path not found", ERROR_PATH_NOT_FOUND, S_OK},
        {"access denied", ERROR_ACCESS_DENIED, kCannotRead},
        {"network path gone", ERROR_BAD_NETPATH, kCannotRead},
        {"network name deleted", ERROR_NETNAME_DELETED, kCannotRead},
        {"device not ready", ERROR_NOT_READY, kCannotRead},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Written afresh for each case, because a case that counts as no file goes on to save to
        // this path.
        WriteWholeFile(path, original);
        CFailingExistenceTest store(c.error);
        store.SetInt(S, L"Own", 1);
        EXPECT_EQ(c.hr, store.LoadFromFile(path));
        EXPECT_EQ(c.hr == S_OK, store.HasValue(S, L"Own")) << "a failed load removes the sections";
        EXPECT_EQ(c.hr, store.Save()) << "an unread file is never saved over";
        if (c.hr != S_OK)
        {
            EXPECT_EQ(original, ReadWholeFile(path));
            EXPECT_EQ(std::vector<std::wstring>{L"a.xml"}, FilesIn(m_folder.Path())) << "nothing moved aside";
        }
    }
}

TEST_F(ConfigFileTest, AnUnreachableNetworkPathFailsTheLoad)
{
    // Uses the real open with a server name that must not resolve, where the test above supplies
    // the errors itself.
    CDataMgr store;
    store.SetInt(S, L"Own", 1);
    EXPECT_EQ(kCannotRead, store.LoadFromFile(L"\\\\no-such-server\\share\\a.xml"));
    EXPECT_EQ(kCannotRead, store.Save());
}

TEST_F(ConfigFileTest, SaveAsNamingThePathWritesOverAnUnreadFile)
{
    const std::wstring path = File(L"a.xml");
    WriteWholeFile(path, "old");
    CDataMgr store;
    {
        CFileHandle held(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                     nullptr));
        ASSERT_TRUE(held.IsOpen());
        EXPECT_EQ(kCannotRead, store.LoadFromFile(path));
    }
    store.SetInt(S, L"K", 2);
    // Naming the path in SaveAs is an explicit order to write there, so the refusal that Save
    // gives after a failed load does not apply. Once it succeeds, plain saves work again as well.
    ASSERT_EQ(S_OK, store.SaveAs(path));
    EXPECT_EQ(Document("<section name=\"S\"><K n=\"2\"/></section>"), ReadWholeFile(path));
    EXPECT_EQ(S_OK, store.Save());
}

TEST_F(ConfigFileTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile)
{
    const std::string old = "old content";
    // arrange may hand back a handle that the save runs beside.
    typedef std::shared_ptr<CFileHandle> Held;
    struct Case
    {
        const char* name;
        // Spoils the target or the store just before the save. Cases that need no open handle
        // return an empty pointer.
        std::function<Held(const std::wstring& target, CDataMgr&)> arrange;
        long hr;
        bool tempSquatted;  // a folder stands where the temporary file would go
    } cases[] = {
        {"temporary file cannot be made",
         [](const std::wstring& target, CDataMgr&) {
             // A folder under the temporary file's name keeps that file from being created. The
             // save must give up without removing the folder, so it is expected in the listing.
             CreateDirectoryW(ConfigTempPath(target).c_str(), nullptr);
             return Held();
         },
         kCannotWrite, true},
        {"target is read-only",
         [](const std::wstring& target, CDataMgr&) {
             SetFileAttributesW(target.c_str(), FILE_ATTRIBUTE_READONLY);
             return Held();
         },
         kCannotWrite, false},
        {"target cannot be replaced",
         [](const std::wstring& target, CDataMgr&) {
             // Shares reading and writing but not delete, so the save gets past writing its
             // temporary file and fails only when it tries to replace the target. The temporary
             // file then has to be removed.
             return std::make_shared<CFileHandle>(CreateFileW(target.c_str(), GENERIC_READ,
                                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
         },
         HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), false},
        {"key that is no element name",
         [](const std::wstring&, CDataMgr& store) {
             // Keys become element names, and a blank is not allowed in one, so the document
             // cannot be written at all.
             store.SetInt(S, L"a b", 1);
             return Held();
         },
         kBadData, false},
        {"NUL in a section name",
         [](const std::wstring&, CDataMgr& store) {
             // The length 3 is passed because the constructor would otherwise stop at the NUL and
             // name the section plain "a".
             store.SetInt(std::wstring(L"a\0b", 3), L"K", 1);
             return Held();
         },
         kBadData, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CTempFolder folder;
        const std::wstring target = folder.File(L"t.xml");
        const std::wstring bound = m_folder.File(L"bound.xml");
        WriteWholeFile(target, old);
        CDataMgr store;
        // The file does not exist, so the load only binds the store to a path other than the
        // target. A failed SaveAs must not change that binding.
        ASSERT_EQ(S_OK, store.LoadFromFile(bound));
        store.SetInt(S, L"K", 7);
        Held held = c.arrange(target, store);

        EXPECT_EQ(c.hr, store.SaveAs(target));
        // Closes the handle before the files are examined and the folder is removed.
        held.reset();
        EXPECT_EQ(old, ReadWholeFile(target));
        std::vector<std::wstring> expected = {L"t.xml"};
        if (c.tempSquatted)
            expected.push_back(FileName(ConfigTempPath(target)));
        EXPECT_EQ(Names(expected), FilesIn(folder.Path()));
        EXPECT_EQ(bound, store.GetPath()) << "the binding is kept";
        EXPECT_TRUE(store.IsModified());
        // Matters only for the case that made the folder. In the others there is nothing to remove
        // and the result is ignored.
        RemoveDirectoryW(ConfigTempPath(target).c_str());
    }
}

TEST_F(ConfigFileTest, SavingWithoutAPathWritesNothing)
{
    CDataMgr store;
    store.SetInt(S, L"K", 1);
    // Reports success although nothing was written. Only the log entry and the modified flag,
    // which stays set, show it.
    EXPECT_EQ(S_OK, store.Save());
    EXPECT_EQ(S_OK, store.SaveAs(L""));
    EXPECT_TRUE(store.IsModified());
    EXPECT_TRUE(HasLogText(m_log.Log(), CRecordingLog::Entry::Error, kNoSavePath,
                           L"Config file path not set prior to save"));
    EXPECT_EQ(kBadData, store.Reload()) << "a store never bound has nothing to reload";
}

TEST_F(ConfigFileTest, HasFileChangedFollowsTheFileOnDisk)
{
    const std::wstring path = File(L"a.xml");
    WriteWholeFile(path, Document("<section name=\"S\"><K n=\"1\"/></section>"));
    // A fixed time, so that the later change is certain to differ from the one recorded by the
    // load.
    SetWriteTime(path, 1000);
    CDataMgr store;
    EXPECT_FALSE(store.HasFileChanged()) << "unbound: no time recorded, no file";
    ASSERT_EQ(S_OK, store.LoadFromFile(path));
    EXPECT_FALSE(store.HasFileChanged());

    WriteWholeFile(path, Document("<section name=\"S\"><K n=\"2\"/></section>"));
    SetWriteTime(path, 2000);
    EXPECT_TRUE(store.HasFileChanged());
    ASSERT_EQ(S_OK, store.Reload());
    EXPECT_EQ(2, store.GetInt(S, L"K", 0));
    EXPECT_FALSE(store.HasFileChanged());

    // The store has a time on record and the file has none, which counts as a difference.
    ASSERT_TRUE(DeleteFileW(path.c_str()));
    EXPECT_TRUE(store.HasFileChanged()) << "a file that disappeared has changed";
}

TEST_F(ConfigFileTest, AFileMovedAsideCountsAsNoFile)
{
    struct Case
    {
        const char* name;
        std::string bytes;
        long hr;
    } cases[] = {
        {"malformed", "<cfg ver=\"2\"><section", kBadData},
        {"over the size limit", DocumentOfSize(kMaxConfigFileBytes + 1), S_OK},
    };
    for (const Case& c : cases)
    {
        // Both ways of moving a file aside are covered: the one that fails the load and the one
        // that reports S_OK.
        SCOPED_TRACE(c.name);
        CTempFolder folder;
        const std::wstring path = folder.File(L"a.xml");
        WriteWholeFile(path, Document("<section name=\"S\"><K n=\"1\"/></section>"));
        SetWriteTime(path, 1000);
        CDataMgr store;
        ASSERT_EQ(S_OK, store.LoadFromFile(path));
        WriteWholeFile(path, c.bytes);
        SetWriteTime(path, 2000);
        ASSERT_TRUE(store.HasFileChanged());

        EXPECT_EQ(c.hr, store.Reload());
        ASSERT_FALSE(PathExists(path)) << "moved aside";
        // The time recorded by the first load has to be forgotten as well. If it stayed, a caller
        // that polls would be told to reload again and again although no file is there.
        EXPECT_FALSE(store.HasFileChanged()) << "no file, and none recorded";
        EXPECT_EQ(S_OK, store.Reload());
        EXPECT_FALSE(store.HasFileChanged());
        WriteWholeFile(path, Document(""));
        EXPECT_TRUE(store.HasFileChanged()) << "a new file is a change";
    }
}

TEST_F(ConfigFileTest, LoadFromFolderJoinsWithOneBackslashAndSaveToFolderMovesTheFile)
{
    WriteWholeFile(File(L"a.xml"), Document("<section name=\"S\"><K n=\"1\"/></section>"));
    // The joining backslash is added without looking at the end of the folder, so a folder that
    // ends in one gives a path with two. Windows still opens it, and GetPath returns it unchanged.
    struct Case
    {
        std::wstring folder;
        std::wstring fullPath;
    } cases[] = {
        {m_folder.Path(), m_folder.Path() + L"\\a.xml"},
        {m_folder.Path() + L"\\", m_folder.Path() + L"\\\\a.xml"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.fullPath));
        CDataMgr store;
        ASSERT_EQ(S_OK, store.LoadFromFolder(c.folder, L"a.xml"));
        EXPECT_EQ(c.fullPath, store.GetPath());
        EXPECT_EQ(1, store.GetInt(S, L"K", 0));
    }

    CDataMgr store;
    ASSERT_EQ(S_OK, store.LoadFromFile(File(L"a.xml")));
    // The name has no backslash, so it cannot be split, and the folder and file name stay those of
    // a.xml although GetPath now gives the new name. The content stays too, because the file is
    // missing.
    ASSERT_EQ(S_OK, store.LoadFromFile(L"no-backslash.xml")) << "a missing file";
    EXPECT_EQ(L"no-backslash.xml", store.GetPath());
    CTempFolder other;
    ASSERT_EQ(S_OK, store.SaveToFolder(other.Path())) << "folder and file name are those of the earlier path";
    EXPECT_EQ(other.File(L"a.xml"), store.GetPath());
    EXPECT_EQ(Document("<section name=\"S\"><K n=\"1\"/></section>"), ReadWholeFile(other.File(L"a.xml")));
}

// A key below HKCU of the test prefix, removed with everything under it.
class RegistryConfigTest : public testing::Test
{
protected:
    RegistryConfigTest()
    {
        static LONG counter = 0;
        // The process id separates test runs that go on at the same time, and the counter
        // separates the tests within one process.
        m_key = L"Software\\VarnelTests\\files-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(InterlockedIncrement(&counter));
    }
    ~RegistryConfigTest() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_key.c_str());
        // Removes the shared parent only when it is empty. RegDeleteKeyW fails on a key that still
        // has subkeys, so the keys of another run are left alone.
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\VarnelTests");
    }

    // Writes the bytes and the type exactly as given, so values can be made that no save would
    // produce.
    void SetRawValue(DWORD type, const void* data, DWORD bytes)
    {
        ATL::CRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_CURRENT_USER, m_key.c_str()));
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"Doc", 0, type, static_cast<const BYTE*>(data), bytes));
    }

    std::wstring m_key;
    CScopedTestLog m_log;
};

TEST_F(RegistryConfigTest, SaveCreatesTheKeyAndLoadReadsTheDocument)
{
    CDataMgr store;
    store.SetString(S, L"K", L"x");
    // Neither the key nor the value needs to exist. The store keeps its item, is bound to the
    // registry from here on and has an empty file path.
    ASSERT_EQ(S_OK, store.LoadFromRegistry(m_key, L"Doc")) << "a missing key binds the store";
    EXPECT_TRUE(HasLogText(m_log.Log(), CRecordingLog::Entry::Text, 0, L"Failed to open registry key: " + m_key));
    EXPECT_EQ(L"", store.GetPath());
    ASSERT_EQ(S_OK, store.Save());
    EXPECT_TRUE(store.IsModified()) << "a registry save leaves the flags";

    ATL::CRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, m_key.c_str(), KEY_READ));
    DWORD type = 0;
    std::vector<BYTE> data;
    ASSERT_EQ(ERROR_SUCCESS, key.QueryRawValue(L"Doc", &type, data));
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
    const std::wstring expected = L"<cfg ver=\"2\"><section name=\"S\"><K t=\"3\">x</K></section></cfg>";
    // The document has 61 characters, so with its NUL it takes 62 * 2 = 124 bytes.
    EXPECT_EQ((expected.size() + 1) * sizeof(wchar_t), data.size()) << "with its terminating NUL";

    CDataMgr loaded;
    ASSERT_EQ(S_OK, loaded.LoadFromRegistry(m_key, L"Doc"));
    EXPECT_EQ(L"x", loaded.GetString(S, L"K", L""));
    EXPECT_FALSE(loaded.IsModified());
}

TEST_F(RegistryConfigTest, DocumentsLongerThan32767CharactersComeBack)
{
    CDataMgr store;
    // Longer than a signed 16-bit count can express, so a length limit anywhere on the way out or
    // back would cut the text.
    const std::wstring text(40000, L'y');
    store.SetString(S, L"K", text);
    ASSERT_EQ(S_OK, store.LoadFromRegistry(m_key, L"Doc"));
    ASSERT_EQ(S_OK, store.Save());
    CDataMgr loaded;
    ASSERT_EQ(S_OK, loaded.LoadFromRegistry(m_key, L"Doc"));
    EXPECT_TRUE(loaded.GetString(S, L"K", L"") == text);
}

TEST_F(RegistryConfigTest, ValuesThatAreNoDocument)
{
    const std::wstring doc = L"<cfg ver=\"2\"><section name=\"S\"><K t=\"3\">%TEMP%</K></section></cfg>";
    const DWORD docBytes = static_cast<DWORD>((doc.size() + 1) * sizeof(wchar_t));
    // The registry adds a missing terminator when a NUL follows the given bytes.
    const std::wstring unterminated = doc + L"x";
    const DWORD number = 7;
    // The type must be one of the two text types and the data must be whole characters ending in a
    // NUL; anything else is refused before it is parsed. A missing or empty value counts as no
    // document and succeeds, as a missing file does.
    struct Case
    {
        const char* name;
        bool write;
        DWORD type;
        const void* data;
        DWORD bytes;
        long hr;
        bool loaded;  // S/K holds %TEMP%
    } cases[] = {
        {"REG_SZ", true, REG_SZ, doc.c_str(), docBytes, S_OK, true},
        {"REG_EXPAND_SZ, not expanded", true, REG_EXPAND_SZ, doc.c_str(), docBytes, S_OK, true},
        {"missing value", false, REG_SZ, L"", sizeof(wchar_t), S_OK, false},
        {"empty text", true, REG_SZ, L"", sizeof(wchar_t), S_OK, false},
        {"REG_DWORD", true, REG_DWORD, &number, sizeof number, kValueProblem, false},
        {"no terminating NUL", true, REG_SZ, unterminated.c_str(), docBytes - sizeof(wchar_t), kValueProblem, false},
        {"odd byte count", true, REG_SZ, doc.c_str(), docBytes - 1, kValueProblem, false},
        {"no XML", true, REG_SZ, L"<cfg", 5 * sizeof(wchar_t), kBadData, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Starts each case from a clean key, so that a value from the case before cannot stand in
        // for the missing one.
        RegDeleteTreeW(HKEY_CURRENT_USER, m_key.c_str());
        SetRawValue(c.type, c.data, c.bytes);
        if (!c.write)
            RegDeleteKeyValueW(HKEY_CURRENT_USER, m_key.c_str(), L"Doc");

        const std::wstring file = L"C:\\bound.xml";
        CDataMgr store;
        // Binding to a file first lets the path show afterwards whether the load took the store
        // over to the registry.
        store.SetPath(file);
        store.SetInt(S, L"Own", 1);
        EXPECT_EQ(c.hr, store.LoadFromRegistry(m_key, L"Doc"));
        EXPECT_EQ(c.loaded, store.GetString(S, L"K", L"") == L"%TEMP%");
        EXPECT_TRUE(store.HasValue(S, L"Own")) << "a registry load never removes sections";
        // Success leaves no file path, even when the value was missing or empty, because the store
        // now belongs to the registry.
        EXPECT_EQ(c.hr == S_OK ? L"" : file, store.GetPath()) << "a failed load keeps the binding";
    }
}

TEST_F(RegistryConfigTest, SaveToFolderMovesTheValueToAnotherKey)
{
    CDataMgr store;
    store.SetInt(S, L"K", 4);
    ASSERT_EQ(S_OK, store.LoadFromRegistry(m_key + L"\\one", L"Doc"));
    // For a store bound to the registry the folder is a key path. The value keeps its name and the
    // new key is created.
    ASSERT_EQ(S_OK, store.SaveToFolder(m_key + L"\\two"));
    CDataMgr loaded;
    ASSERT_EQ(S_OK, loaded.LoadFromRegistry(m_key + L"\\two", L"Doc"));
    EXPECT_EQ(4, loaded.GetInt(S, L"K", 0));
    ATL::CRegKey one;
    // Loading from the first key only bound the store to it. Nothing was saved there, so it must
    // not exist.
    EXPECT_NE(ERROR_SUCCESS, one.Open(HKEY_CURRENT_USER, (m_key + L"\\one").c_str(), KEY_READ));
}

TEST_F(RegistryConfigTest, ADocumentThatCannotBeWrittenCreatesNoKey)
{
    CDataMgr store;
    store.SetInt(S, L"a b", 1);
    ASSERT_EQ(S_OK, store.LoadFromRegistry(m_key, L"Doc"));
    // The document is built before the registry is touched, so a failure at that stage leaves no
    // empty key behind.
    EXPECT_EQ(kBadData, store.Save());
    ATL::CRegKey key;
    EXPECT_NE(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, m_key.c_str(), KEY_READ));
}

DWORD TextBytes(const std::wstring& text)
{
    // Counts the terminating NUL, as the registry does for text values: the 4 characters "<cfg"
    // take 10 bytes.
    return static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
}

// What one call of the registry query finds: a value the call answers as the
// registry would, or a scripted result and byte count.
struct RegistryAnswer
{
    // Marks an answer whose result is to be worked out from the value and the buffer. None of the
    // results scripted below has this number.
    static const LONG kAsRegistry = -1;
    std::wstring value;
    LONG rc = kAsRegistry;
    DWORD bytes = 0;
};

RegistryAnswer Stored(const std::wstring& value)
{
    return RegistryAnswer{value};
}

// Returns the given result and byte count whatever the value is, so a count can be reported that
// does not agree with the data or the buffer.
RegistryAnswer Scripted(LONG rc, DWORD bytes, const std::wstring& value = L"")
{
    return RegistryAnswer{value, rc, bytes};
}

// A value that changes between the calls: each call finds the next answer, the
// last one repeats.
class CChangingRegistryValue
{
public:
    explicit CChangingRegistryValue(std::vector<RegistryAnswer> answers) : m_answers(std::move(answers)) {}

    LONG operator()(DWORD* type, BYTE* data, DWORD* bytes)
    {
        // Once the answers run out the last one repeats. The list must not be empty, as size() - 1
        // would then wrap round.
        const RegistryAnswer& answer = m_answers[std::min(m_calls, m_answers.size() - 1)];
        ++m_calls;
        *type = REG_SZ;
        const DWORD stored = TextBytes(answer.value);
        // Without a buffer the call only asks for the size, and the count passed in is not read.
        const bool fits = data != nullptr && *bytes >= stored;
        if (data != nullptr)
            std::memcpy(data, answer.value.c_str(), std::min(*bytes, stored));
        if (answer.rc != RegistryAnswer::kAsRegistry)
        {
            *bytes = answer.bytes;
            return answer.rc;
        }
        *bytes = stored;
        // Reports the size needed in either case: success when only the size was asked for or the
        // value fitted, and ERROR_MORE_DATA when the buffer was too small.
        return data == nullptr || fits ? ERROR_SUCCESS : ERROR_MORE_DATA;
    }
    size_t Calls() const { return m_calls; }

private:
    std::vector<RegistryAnswer> m_answers;
    size_t m_calls = 0;
};

TEST(ReadRegistryDocument, AValueThatChangesBetweenTheCallsNeverOverrunsTheBuffer)
{
    const std::wstring doc = L"<cfg ver=\"2\"></cfg>";
    const std::wstring longer = doc + L"<!-- grown -->";
    std::vector<RegistryAnswer> growing;
    // Each answer is one character longer than the one before, so the buffer sized by one call is
    // always too small for the next. Twenty answers outlast the 16 calls after which the reader
    // gives up.
    for (size_t i = 0; i < 20; ++i)
        growing.push_back(Stored(doc + std::wstring(i, L' ')));
    // The call counts trace the reader: one call for the size and one for the data. A value that
    // grew in between costs another pair, hence 4. A size of 0 or one over the limit ends it after
    // the first call, and a count larger than the buffer is refused after the second without using
    // the data.
    struct Case
    {
        const char* name;
        std::vector<RegistryAnswer> answers;
        long hr;
        bool read;
        std::wstring text;
        size_t calls;
    } cases[] = {
        // Asked again without a buffer, the grown value would answer with its new size.
        {"0 bytes, then grown", {Scripted(ERROR_SUCCESS, 0), Stored(longer)}, S_OK, true, L"", 1},
        {"read at once", {Stored(doc)}, S_OK, true, doc, 2},
        {"grown between the calls", {Stored(doc), Stored(longer)}, S_OK, true, longer, 4},
        {"count beyond the buffer", {Stored(doc), Scripted(ERROR_SUCCESS, TextBytes(longer), longer)}, kValueProblem,
         false, L"", 2},
        {"shrunk to nothing", {Stored(doc), Scripted(ERROR_SUCCESS, 0)}, S_OK, true, L"", 2},
        {"deleted between the calls", {Stored(doc), Scripted(ERROR_FILE_NOT_FOUND, 0)}, S_OK, false, L"", 2},
        {"keeps growing", growing, kValueProblem, false, L"", 16},
        {"over the size limit", {Scripted(ERROR_SUCCESS, 0x7FFFFFFE)}, kValueProblem, false, L"", 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog capture;
        CChangingRegistryValue value(c.answers);
        std::wstring text = L"before";
        bool read = false;
        HRESULT hr = Guarded(VARNEL_SITE(), [&] {
            // The lambda refers to value rather than copying it, so the calls are counted in the
            // object that is checked below.
            read = ReadRegistryDocument([&](DWORD* type, BYTE* data, DWORD* bytes) { return value(type, data, bytes); },
                                        text);
        });
        EXPECT_EQ(c.hr, hr);
        // Distinguishes an empty document, which was read, from a value that was not there: both
        // give S_OK.
        EXPECT_EQ(c.read, read);
        if (c.read)
        {
            EXPECT_TRUE(text == c.text);
        }
        EXPECT_EQ(c.calls, value.Calls());
    }
}

TEST(ConfigFileAcrossProcesses, LoadsNeverSeeATornOrEmptyFile)
{
    CTempFolder folder;
    const std::wstring path = folder.File(L"shared.xml");
    // The second process saves to the same path for 3000 ms.
    testsupport::CHelperProcess saver(L"varnel_config_saver.exe", L"\"" + path + L"\" 3000");
    ASSERT_TRUE(saver.Started());
    const std::wstring texts[2] = {saver::Text(0), saver::Text(1)};

    // Loads run while the saver still saves: its run is 3 s, these loops stop after 2.5 s.
    int seen[2] = {0, 0};
    int other = 0;
    DWORD waitStart = GetTickCount();
    // Waits up to 20 s for the first save, because a missing file loads with S_OK and an empty
    // text and would be counted below as a bad load.
    while (!PathExists(path) && GetTickCount() - waitStart < 20000)
        Sleep(1);
    DWORD start = GetTickCount();
    // The unsigned subtraction gives the right interval even when the tick count wraps round.
    while (GetTickCount() - start < 2500)
    {
        CDataMgr store;
        if (store.LoadFromFile(path) != S_OK)
        {
            ++other;
            continue;
        }
        std::wstring text = store.GetString(saver::kSection, saver::kKey, L"");
        if (text == texts[0])
            ++seen[0];
        else if (text == texts[1])
            ++seen[1];
        else
            ++other;  // torn, empty, or missing between two saves
    }
    EXPECT_EQ(0, other) << "every load is one of the two documents";
    // Seeing both documents proves that the loads ran while the file was being replaced, and not
    // just before or after.
    EXPECT_GT(seen[0], 0);
    EXPECT_GT(seen[1], 0);
    // Waits for the saver to end before the folder is listed, as its temporary file could
    // otherwise still be there.
    EXPECT_EQ(0, saver.Wait(30000)) << "every save of the other process succeeded";
    EXPECT_EQ(std::vector<std::wstring>{L"shared.xml"}, FilesIn(folder.Path()));
}

} // namespace
