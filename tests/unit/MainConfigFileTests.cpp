// The main configuration's files: which one is read, what is written, what is
// kept aside, and what a sibling process starting at the same time sees.

#include "TestSupport.h"
#include "Varnel.h"
#include "Varnel/MainConfig.h"
#include "common/DataMgr.h"
#include "common/NamedEvent.h"
#include "common/ScopedHandle.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> Config;

// The loader still returns S_OK for an unusable file, so the tests look for these codes in the
// log. kBadData is also returned directly when a folder or file name is refused.
const long kConfigCorrupt = static_cast<long>(0x80040602L);
const long kBadData = static_cast<long>(0x80040612L);
// Ends with a space because the file's path follows it. Tests that care which file was reported
// append the path to this text.
const wchar_t kLoadFailed[] = L"Configuration file could not be loaded, using default instead. Failed to load: ";

// Cuts each character down to one byte, so it is meant for ASCII only. It feeds SCOPED_TRACE, and
// the names passed to it stay below 0x80.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// A stored document holding Mine/Marker, as another version of the host wrote it.
std::string Document(int marker, const std::function<void(CDataMgr&)>& more = nullptr)
{
    // The document starts empty and gets no DataGuard section unless the callback adds one, and a
    // document without that section passes the loader's check.
    CDataMgr document;
    document.SetInt(L"Mine", L"Marker", marker);
    // The callback runs after the marker is set, so it can add to the document or replace what is
    // there.
    if (more)
        more(document);
    return document.GetXmlUtf8();
}

std::string ForeignDocument(int marker)
{
    // The number 1 is not the one the defaults store in DataGuard, so the loader rejects this
    // document although its XML is well-formed.
    return Document(marker, [](CDataMgr& d) { d.SetInt(L"DataGuard", L"num", 1); });
}

bool Exists(const std::wstring& path)
{
    // True for a folder as well as for a file.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int MarkerOf(const Config& store)
{
    // The fallback 0 doubles as "no marker". Stored markers must therefore be nonzero, and a 0 in
    // a test means that the store came from the defaults.
    return store->GetInt(L"Mine", L"Marker", 0);
}

// What a file holds, read into a plain store.
Config ReadBack(const std::wstring& path)
{
    // A plain store applies no defaults, no upgrade and no sentinel check, so the tests see what
    // is really on disk.
    Config store = boost::make_shared<CDataMgr>();
    // EXPECT rather than ASSERT, because ASSERT needs a function returning void. A failed read
    // leaves an empty store whose marker is 0, and without this check a test expecting 0 would
    // pass on it.
    EXPECT_EQ(S_OK, store->LoadFromFile(path));
    return store;
}

// A file the loader cannot use, and the record it must leave.
struct UnusableFile
{
    const char* name;
    std::string text;
    long loggedHr;
    std::wstring loggedText;
};

class MainConfigFiles : public ::testing::Test
{
protected:
    // The loader prefers this file and binds the store to it. The old one is looked at when this
    // one does not exist, and is not written.
    std::wstring Current() const { return m_folder.File(L"config_v9.xml"); }
    std::wstring Old() const { return m_folder.File(L"config.xml"); }

    Config Load(long expected = S_OK, const std::wstring& folder = std::wstring())
    {
        Config store;
        EXPECT_EQ(expected, VARNEL::LoadMainConfigurationPath(folder.empty() ? m_folder.Path() : folder, &store));
        EXPECT_TRUE(store);
        if (store)
        {
            EXPECT_FALSE(store->IsModified());
        }
        return store;
    }

    // Another program holds path open and shares nothing while the loader runs.
    Config LoadWhileLocked(const std::wstring& path)
    {
        // A share mode of 0 makes other attempts to open the file fail while this handle lives.
        // OPEN_EXISTING means the test must write the file first. The handle closes when the
        // function returns, so the caller's checks run with the file free again.
        CFileHandle locked(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        EXPECT_TRUE(locked.IsOpen());
        return Load();
    }

    testsupport::CTempFolder m_folder;
    testsupport::CScopedTestLog m_log;
};

TEST_F(MainConfigFiles, AnEmptyFolderGetsTheDefaultsWritten)
{
    Config store = Load();
    EXPECT_EQ(Current(), store->GetPath());
    // The built defaults hold 0 here and the upgrade step turns it into 2, so this shows that the
    // store in memory was upgraded.
    EXPECT_EQ(2, store->GetInt(L"UserInterface", L"UIOption", -1));
    // The file holds the defaults as they stand before the upgrade step.
    Config written = ReadBack(Current());
    Config defaults;
    ASSERT_EQ(S_OK, VARNEL::CreateMainDefaultConfiguration(&defaults));
    EXPECT_TRUE(written->Equals(defaults.get()));
    // The upgrade step adds this key. Its absence shows that the file was written before that step
    // ran.
    EXPECT_FALSE(written->HasValue(L"Options", L"ProcessDocExtensions"));
    EXPECT_EQ(0u, m_log.Log().Count());

    // A save followed by a second load proves that the store is bound to the file the next start
    // reads.
    store->SetInt(L"Mine", L"Marker", 3);
    ASSERT_EQ(S_OK, store->Save());
    EXPECT_EQ(3, MarkerOf(Load()));
}

TEST_F(MainConfigFiles, AnOldFileAloneIsConvertedOnce)
{
    const std::string old = Document(1);
    testsupport::WriteWholeFile(Old(), old);
    Config store = Load();
    EXPECT_EQ(1, MarkerOf(store));
    EXPECT_EQ(Current(), store->GetPath());
    EXPECT_EQ(1, MarkerOf(ReadBack(Current())));
    // Compared as raw text, so even a rewrite with the same values would be noticed.
    EXPECT_EQ(old, testsupport::ReadWholeFile(Old()));

    // From now on the old file is not read.
    testsupport::WriteWholeFile(Old(), Document(2));
    // If the old file were read again, the marker would be 2.
    EXPECT_EQ(1, MarkerOf(Load()));
}

TEST_F(MainConfigFiles, BothFilesReadTheCurrentOneOnly)
{
    const std::string current = Document(1);
    testsupport::WriteWholeFile(Current(), current);
    testsupport::WriteWholeFile(Old(), Document(2));
    Config store = Load();
    EXPECT_EQ(1, MarkerOf(store));
    // The upgrade step changes the store in memory only. The file keeps its exact text until
    // somebody saves.
    EXPECT_EQ(current, testsupport::ReadWholeFile(Current()));
    EXPECT_EQ(0u, m_log.Log().Count());
}

TEST_F(MainConfigFiles, AnUnusableCurrentFileIsKeptAsideAndReplacedByTheDefaults)
{
    // The first text lacks its closing tags. The second is 0xA00000 = 10 * 1024 * 1024 = 10485760
    // spaces. The third parses but fails the sentinel check, hence its different code and message.
    const UnusableFile cases[] = {
        {"not well-formed", "<cfg ver=\"2\"><section name=\"Mine\"><Marker n=\"1\"/>", kBadData, kLoadFailed},
        {"over the size limit", std::string(0xA00000, ' '), kBadData, kLoadFailed},
        {"foreign sentinel", ForeignDocument(1), kConfigCorrupt, L"Configuration corrupt, resetting to defaults."},
    };
    for (const UnusableFile& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A fresh folder per case keeps the .bad file and the new configuration of one case from
        // being found by the next.
        testsupport::CTempFolder folder;
        const std::wstring current = folder.File(L"config_v9.xml");
        testsupport::WriteWholeFile(current, c.text);
        // A usable old file lies beside the unusable one. Falling back to it would give marker 2
        // instead of 0.
        testsupport::WriteWholeFile(folder.File(L"config.xml"), Document(2));
        m_log.Log().Clear();
        Config store;
        ASSERT_EQ(S_OK, VARNEL::LoadMainConfigurationPath(folder.Path(), &store));
        EXPECT_EQ(0, MarkerOf(store));  // neither the broken file nor config.xml
        EXPECT_EQ(2, store->GetInt(L"UserInterface", L"UIOption", -1));
        EXPECT_EQ(current, store->GetPath());
        EXPECT_EQ(c.text, testsupport::ReadWholeFile(current + L".bad"));
        EXPECT_EQ(0, MarkerOf(ReadBack(current)));
        EXPECT_EQ(1u, m_log.Log().CountErrors(c.loggedHr, c.loggedText));

        // The first load left a good file behind, so a second start has nothing to report and
        // nothing to move aside.
        m_log.Log().Clear();
        Config again;
        ASSERT_EQ(S_OK, VARNEL::LoadMainConfigurationPath(folder.Path(), &again));
        EXPECT_EQ(0u, m_log.Log().Count());
    }
}

TEST_F(MainConfigFiles, ACurrentFileThatCannotBeReadIsNeverWrittenOver)
{
    const std::string current = Document(1);
    testsupport::WriteWholeFile(Current(), current);
    testsupport::WriteWholeFile(Old(), Document(2));
    Config store = LoadWhileLocked(Current());
    EXPECT_EQ(0, MarkerOf(store));
    EXPECT_EQ(2, store->GetInt(L"UserInterface", L"UIOption", -1));
    // The store is bound to the file although its content was never seen, which is why Save has to
    // refuse further down.
    EXPECT_EQ(Current(), store->GetPath());
    // A file that cannot be opened says nothing about its content, so it is not treated as broken
    // and stays where it is.
    EXPECT_FALSE(Exists(Current() + L".bad"));
    EXPECT_EQ(1u, m_log.Log().CountErrors(static_cast<long>(0x80040618L), kLoadFailed));
    // Its Save refuses with the read error, also once the file is free again.
    EXPECT_EQ(static_cast<long>(0x80040618L), store->Save());
    EXPECT_EQ(current, testsupport::ReadWholeFile(Current()));
}

TEST_F(MainConfigFiles, ABrokenOrForeignOldFileIsLeftAloneAndNotCarriedOver)
{
    const UnusableFile cases[] = {
        {"not well-formed", "<cfg ver=\"2\"><section", kBadData, kLoadFailed},
        {"over the size limit", std::string(0xA00000, ' '), kBadData, kLoadFailed},
        {"foreign sentinel", ForeignDocument(2), kConfigCorrupt, L"Configuration corrupt"},
    };
    for (const UnusableFile& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::CTempFolder folder;
        const std::wstring old = folder.File(L"config.xml");
        testsupport::WriteWholeFile(old, c.text);
        m_log.Log().Clear();
        Config store;
        ASSERT_EQ(S_OK, VARNEL::LoadMainConfigurationPath(folder.Path(), &store));
        EXPECT_EQ(0, MarkerOf(store));
        EXPECT_EQ(folder.File(L"config_v9.xml"), store->GetPath());
        // The defaults are now in config_v9.xml, so later starts use that file and do not come
        // back to the unusable old one.
        EXPECT_EQ(0, MarkerOf(ReadBack(folder.File(L"config_v9.xml"))));
        EXPECT_EQ(c.text, testsupport::ReadWholeFile(old));
        // Only the current file is moved aside. The old one keeps both its name and its content.
        EXPECT_FALSE(Exists(old + L".bad"));
        EXPECT_EQ(1u, m_log.Log().CountErrors(c.loggedHr, c.loggedText));
        EXPECT_EQ(0u, m_log.Log().CountHolding(L"converted"));
    }
}

TEST_F(MainConfigFiles, AnOldFileThatCannotBeReadIsConvertedAtALaterStart)
{
    const std::string old = Document(1);
    testsupport::WriteWholeFile(Old(), old);
    Config store = LoadWhileLocked(Old());
    EXPECT_EQ(0, MarkerOf(store));
    EXPECT_EQ(2, store->GetInt(L"UserInterface", L"UIOption", -1));
    EXPECT_EQ(Current(), store->GetPath());
    EXPECT_FALSE(Exists(Current()));
    EXPECT_EQ(1u, m_log.Log().CountErrors(static_cast<long>(0x80040618L), kLoadFailed + Old()));
    // Nothing is written that would keep the old file from its conversion; the
    // refusal names the file it keeps.
    m_log.Log().Clear();
    EXPECT_EQ(static_cast<long>(0x80040618L), store->Save());
    EXPECT_EQ(1u, m_log.Log().CountErrors(static_cast<long>(0x80040618L), L"could not be read: " + Old()));
    EXPECT_FALSE(Exists(Current()));
    EXPECT_EQ(old, testsupport::ReadWholeFile(Old()));
    EXPECT_EQ(1, MarkerOf(Load()));
    EXPECT_EQ(1, MarkerOf(ReadBack(Current())));
}

// The look for config.xml fails as a folder without rights or a network path
// that blinked would make it fail.
HRESULT g_oldProbeResult = S_OK;
HRESULT FailingOldProbe(const std::wstring& path)
{
    return path.size() >= 10 && path.compare(path.size() - 10, 10, L"config.xml") == 0 ? g_oldProbeResult
                                                                                        : ProbeConfigFile(path);
}

TEST_F(MainConfigFiles, AnOldFileThatCannotBeToldIsConvertedAtALaterStart)
{
    const std::string old = Document(1);
    testsupport::WriteWholeFile(Old(), old);
    for (HRESULT error : {HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), HRESULT_FROM_WIN32(ERROR_BAD_NETPATH),
                          HRESULT_FROM_WIN32(ERROR_NOT_READY)})
    {
        SCOPED_TRACE(error);
        g_oldProbeResult = error;
        m_log.Log().Clear();
        Config store;
        ASSERT_EQ(S_OK, LoadMainConfigurationFolder(m_folder.Path(), &store, &FailingOldProbe));
        EXPECT_EQ(0, MarkerOf(store));
        EXPECT_EQ(2, store->GetInt(L"UserInterface", L"UIOption", -1));
        EXPECT_EQ(Current(), store->GetPath());
        EXPECT_FALSE(Exists(Current())) << "the defaults would keep config.xml from its conversion";
        EXPECT_EQ(1u, m_log.Log().CountErrors(error, Old()));
        EXPECT_EQ(error, store->Save());
        EXPECT_EQ(1u, m_log.Log().CountErrors(error, L"could not be read: " + Old()));
        EXPECT_FALSE(Exists(Current()));
        EXPECT_EQ(old, testsupport::ReadWholeFile(Old()));
    }
    EXPECT_EQ(1, MarkerOf(Load()));
    EXPECT_EQ(1, MarkerOf(ReadBack(Current())));
}

TEST_F(MainConfigFiles, EachUnusableCurrentFileIsKeptUnderANameOfItsOwn)
{
    const std::string first = "<cfg ver=\"2\"><section name=\"Mine\"><Marker n=\"1\"/>";
    const std::string second = ForeignDocument(2);
    testsupport::WriteWholeFile(Current(), first);
    Load();
    testsupport::WriteWholeFile(Current(), second);
    Load();
    EXPECT_EQ(second, testsupport::ReadWholeFile(Current() + L".bad"));
    EXPECT_EQ(first, testsupport::ReadWholeFile(Current() + L".bad1")) << "the first copy is kept";
    EXPECT_EQ(0, MarkerOf(ReadBack(Current())));
}

TEST_F(MainConfigFiles, AFolderMissingAtStartUpNeverLetsASaveWriteOverTheUsersFile)
{
    const std::string users = Document(4);
    struct Case
    {
        const char* name;
        bool usersFileBack;
        long saved;
    } cases[] = {
        {"the folder comes back with the user's file", true, HRESULT_FROM_WIN32(ERROR_FILE_EXISTS)},
        {"the folder comes back empty", false, S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring folder = m_folder.File(c.usersFileBack ? L"drive1" : L"drive2");
        const std::wstring current = folder + L"\\config_v9.xml";
        Config store;
        ASSERT_EQ(S_OK, VARNEL::LoadMainConfigurationPath(folder, &store));
        EXPECT_EQ(current, store->GetPath());
        EXPECT_EQ(2, store->GetInt(L"UserInterface", L"UIOption", -1));
        // The network drive or the link is there now.
        ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
        if (c.usersFileBack)
            testsupport::WriteWholeFile(current, users);
        store->SetInt(L"Mine", L"Marker", 6);
        EXPECT_EQ(c.saved, store->Save());
        if (c.usersFileBack)
        {
            EXPECT_EQ(users, testsupport::ReadWholeFile(current));
            EXPECT_EQ(4, MarkerOf(Load(S_OK, folder)));
        }
        else
        {
            EXPECT_EQ(6, MarkerOf(ReadBack(current)));
        }
    }
}

// The first save's temporary file is in the way: a folder of that name.
class CBlockedFirstSave
{
public:
    // ConfigTempPath names the temporary file that a save goes through. A folder with that name
    // keeps the file from being created, which makes the save fail without touching access rights.
    explicit CBlockedFirstSave(const std::wstring& target) : m_temp(ConfigTempPath(target))
    {
        // Creation fails if something with that name already exists. The test asserts Made()
        // first, as otherwise it would run without the obstacle it relies on.
        m_made = CreateDirectoryW(m_temp.c_str(), nullptr) != FALSE;
    }
    // RemoveDirectoryW deletes empty folders only, and nothing is put into this one. After that
    // the next save can go through.
    ~CBlockedFirstSave() { RemoveDirectoryW(m_temp.c_str()); }
    bool Made() const { return m_made; }

private:
    std::wstring m_temp;
    bool m_made = false;
};

TEST_F(MainConfigFiles, AFailedFirstSaveStillBindsTheCurrentFile)
{
    struct Case
    {
        const char* name;
        bool oldFile;
        int marker;
    } cases[] = {
        {"conversion of the old file", true, 1},
        {"defaults of an empty folder", false, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::CTempFolder folder;
        const std::wstring old = folder.File(L"config.xml");
        const std::string oldText = Document(1);
        if (c.oldFile)
            testsupport::WriteWholeFile(old, oldText);
        // Declared outside the inner block so that the store outlives the obstacle. The same store
        // must then save successfully.
        Config store;
        {
            CBlockedFirstSave blocked(folder.File(L"config_v9.xml"));
            ASSERT_TRUE(blocked.Made());
            // A failed first save does not fail the load. The host still gets S_OK and a usable
            // store.
            ASSERT_EQ(S_OK, VARNEL::LoadMainConfigurationPath(folder.Path(), &store));
        }
        EXPECT_EQ(c.marker, MarkerOf(store));
        EXPECT_EQ(folder.File(L"config_v9.xml"), store->GetPath());
        EXPECT_FALSE(Exists(folder.File(L"config_v9.xml")));
        // No file has changed since: the old file's time is not the new file's.
        EXPECT_FALSE(store->HasFileChanged());
        if (c.oldFile)
        {
            EXPECT_EQ(oldText, testsupport::ReadWholeFile(old));
        }
        // The next save writes config_v9.xml, never config.xml.
        ASSERT_EQ(S_OK, store->Save());
        EXPECT_EQ(c.marker, MarkerOf(ReadBack(folder.File(L"config_v9.xml"))));
    }
}

TEST_F(MainConfigFiles, AnEmptyFolderNameIsRefused)
{
    Config store;
    EXPECT_EQ(kBadData, VARNEL::LoadMainConfigurationPath(L"", &store));
    // Even a refused call hands out a store, but a blank one with no path and no defaults.
    ASSERT_TRUE(store);
    EXPECT_EQ(L"", store->GetPath());
    EXPECT_FALSE(store->HasSection(L"DataGuard"));
    // A relative name is looked up in the working directory, where an empty folder name would lead
    // if it were simply joined with the file name.
    EXPECT_FALSE(Exists(L"config_v9.xml"));
    // A null output pointer is refused before any work is done, so the next check finds no new
    // file.
    EXPECT_EQ(E_POINTER, VARNEL::LoadMainConfigurationPath(m_folder.Path(), nullptr));
    EXPECT_FALSE(Exists(Current()));
}

TEST_F(MainConfigFiles, ASiblingsFreshFileUnderItsMutexIsNeverOverwritten)
{
    // Manual reset and initially not signalled. It tells the main thread that the sibling holds
    // the mutex.
    HANDLE holding = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const std::string fresh = Document(5);
    std::thread sibling([&] {
        boost::shared_ptr<CNamedMutex> mutex;
        // Declared after the mutex, so it is destroyed before it. Nothing releases the lock
        // explicitly: it goes at the end of the lambda, after the file is written.
        CNamedMutexLock lock;
        // The name is made from the file's path and has to be the one the loader waits on, or the
        // two would not exclude each other.
        ASSERT_EQ(S_OK, CreateNamedMutex(Current().c_str(), &mutex));
        ASSERT_TRUE(lock.Acquire(mutex));
        SetEvent(holding);
        // The sibling is still writing when this process starts to load.
        Sleep(300);
        testsupport::WriteWholeFile(Current(), fresh);
    });
    // Loading may start only once the mutex is held, otherwise the loader could win the race. The
    // limit of 10 seconds keeps a sibling that failed early from hanging the test.
    WaitForSingleObject(holding, 10000);
    Config store = Load();
    // The thread uses the event and locals of this test by reference, so it must end before the
    // handle is closed and the test returns.
    sibling.join();
    CloseHandle(holding);
    // A loader that did not wait would find no file and write the defaults, giving marker 0 here.
    EXPECT_EQ(5, MarkerOf(store));
    EXPECT_EQ(fresh, testsupport::ReadWholeFile(Current()));
}

TEST_F(MainConfigFiles, ThreeProcessesStartingTogetherMakeOneGoodFile)
{
    // The process id keeps test runs going on at the same time from sharing one event.
    const std::wstring eventName = L"Local\\varnel-main-config-start-" + std::to_wstring(GetCurrentProcessId());
    // With manual reset one SetEvent releases all three helpers, and a helper that arrives late
    // still finds the event set.
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(HANDLE(NULL), start);
    std::vector<std::unique_ptr<testsupport::CHelperProcess> > loaders;
    for (int i = 0; i < 3; ++i)
        loaders.emplace_back(new testsupport::CHelperProcess(
            L"main_config_loader.exe", L"\"" + m_folder.Path() + L"\" \"" + m_folder.File(L"result" + std::to_wstring(i)) +
                                           L"\" " + eventName));
    // Gives the helpers time to reach the event so that they start close together. The result does
    // not depend on it, as the event stays set.
    Sleep(200);
    SetEvent(start);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(0, loaders[i]->Wait(60000));
        EXPECT_EQ("00000000 0", testsupport::ReadWholeFile(m_folder.File(L"result" + std::to_wstring(i))));
    }
    CloseHandle(start);
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data;
    CFindHandle find(FindFirstFileW(m_folder.File(L"*").c_str(), &data));
    if (find.IsOpen())
        do
            names.push_back(data.cFileName);
        while (FindNextFileW(find.Get(), &data));
    // The order in which the system lists files depends on the file system, so the names are
    // sorted before they are compared.
    std::sort(names.begin(), names.end());
    // The full listing shows that no temporary file and no .bad file is left over from the three
    // loaders.
    EXPECT_EQ((std::vector<std::wstring>{L".", L"..", L"config_v9.xml", L"result0", L"result1", L"result2"}), names);
    Config written = ReadBack(Current());
    EXPECT_TRUE(written->HasValue(L"DataGuard", L"num"));
}

// --- through the folder manager ---

class ConfigFolderFiles : public ::testing::Test
{
protected:
    ConfigFolderFiles()
        : m_master(testsupport::MakeFoldersStore({{L"ConfigFile", m_folder.File(L"config\\")}}))
    {
    }

    std::wstring File(const std::wstring& name) const { return m_folder.File(L"config\\" + name); }

    // Must stay declared before m_master. Members are built in this order, and m_master's
    // initializer already asks this folder for a path.
    testsupport::CTempFolder m_folder;
    testsupport::CScopedMasterConfig m_master;
};

TEST_F(ConfigFolderFiles, MainConfigurationOfTheMasterConfigurationsFolder)
{
    Config store;
    ASSERT_EQ(S_OK, VARNEL::LoadMainConfiguration(&store));
    // The loader takes no folder here. The path shows that it used the ConfigFile entry of the
    // master configuration.
    EXPECT_EQ(File(L"config_v9.xml"), store->GetPath());
    EXPECT_TRUE(Exists(File(L"config_v9.xml")));
}

TEST_F(ConfigFolderFiles, AuxiliaryFilesLoadAsTheyAre)
{
    // The three loaders share one signature, so a table can hold them as plain function pointers.
    typedef long (*Loader)(Config*);
    struct Case
    {
        const char* name;
        Loader load;
        const wchar_t* file;
        const char* text;  // nullptr: no file
        int marker;
        bool movedAside;
    } cases[] = {
        {"missing history", &VARNEL::LoadHistoryConfiguration, L"history.xml", nullptr, 0, false},
        {"index present", &VARNEL::LoadIndexAppConfiguration, L"index.xml", "", 4, false},
        {"broken messages", &VARNEL::LoadMessageConfiguration, L"msg.xml", "<cfg ver=\"2\"><sect", 0, true},
    };
    // An empty text in the table stands for this document. That is how the "index present" case
    // gets its marker 4.
    const std::string present = Document(4);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The result is ignored on purpose: from the second case on the folder is already there.
        CreateDirectoryW(m_folder.File(L"config").c_str(), nullptr);
        if (c.text != nullptr)
            testsupport::WriteWholeFile(File(c.file), *c.text != 0 ? c.text : present);
        m_master.Log().Clear();
        Config store;
        // A missing file and a broken one both count as success. The store is then empty but bound
        // to its path.
        ASSERT_EQ(S_OK, c.load(&store));
        ASSERT_TRUE(store);
        EXPECT_EQ(File(c.file), store->GetPath());
        EXPECT_EQ(c.marker, MarkerOf(store));
        // No defaults, no upgrade, no check.
        EXPECT_FALSE(store->HasSection(L"DataGuard"));
        EXPECT_FALSE(store->HasSection(L"UserInterface"));
        EXPECT_EQ(c.movedAside, Exists(File(c.file) + L".bad"));
        EXPECT_EQ(c.movedAside ? 1u : 0u, m_master.Log().CountErrors(kBadData, kLoadFailed + File(c.file)));
        // Saving must work in all three cases, also where no file existed and where the broken one
        // was moved aside.
        store->SetInt(L"Mine", L"Marker", 9);
        ASSERT_EQ(S_OK, store->Save());
        EXPECT_EQ(9, MarkerOf(ReadBack(File(c.file))));
    }
}

TEST_F(ConfigFolderFiles, FileNamesOutsideTheFolderAreRefused)
{
    // Covers the empty name, path separators, a drive prefix, wildcards, the dot names, device
    // names in any case and with an extension, a trailing dot or space, which Windows drops, and a
    // control character. Joined to the folder, such names could reach another file or a device.
    for (const wchar_t* name : {L"", L"..\\x.xml", L"sub\\x.xml", L"sub/x.xml", L"C:x.xml", L"*.xml", L"x?.xml",
                                L"..", L".", L"NUL", L"nul.xml", L"Con .xml", L"COM1", L"lpt9.xml", L"CONIN$",
                                L"index.xml.", L"index.xml ", L"index\x01.xml"})
    {
        SCOPED_TRACE(Narrow(name));
        Config store;
        EXPECT_EQ(kBadData, VARNEL::LoadConfigurationFile(name, &store));
        ASSERT_TRUE(store);
        EXPECT_EQ(L"", store->GetPath());
    }
}

TEST(ConfigFolderMissing, MainConfigurationFailsWithABlankStoreAndDefaultsStillCome)
{
    testsupport::CScopedMasterConfig master(
        testsupport::MakeFoldersStore({{L"ConfigFile", testsupport::MissingDriveRoot() + L"config\\"}}));
    Config store;
    // HRESULT failures are negative, so this accepts any failure code. Which one comes back
    // depends on how the missing drive is reported.
    EXPECT_GT(0, VARNEL::LoadMainConfiguration(&store));
    ASSERT_TRUE(store);
    EXPECT_EQ(L"", store->GetPath());
    EXPECT_FALSE(store->HasSection(L"DataGuard"));
    // The same variable is passed again, so the loader is called with a pointer that already holds
    // a store.
    EXPECT_GT(0, VARNEL::LoadHistoryConfiguration(&store));
    // The defaults need no configuration folder, so a host still gets a store when the folder
    // cannot be reached.
    EXPECT_TRUE(VARNEL::GetDefaultConfiguration());
}

} // namespace
