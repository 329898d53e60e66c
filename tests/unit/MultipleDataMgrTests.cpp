/*
 * Checks a store made of several parts: item calls go to the part mapped to a section or to the
 * default, while save, reload, dump, copy and compare run over the parts together. The tests
 * mostly build a few stores, join them with AddConfig and SetDefaultConfig, act through the multi
 * and then look at the parts themselves. This works because parts are held by shared pointer, so
 * test and multi see the same objects. Counting stores are used where a call or its result
 * matters, and real files and a registry key where the outcome on disk or in the registry matters.
 * Tests that expect a report hold a CScopedTestLog while they run and search its records. Two
 * tests near the end run threads against the composition.
 */
#include "Varnel/MultipleDataMgr.h"

#include "MultiPartSupport.h"
#include "TestSupport.h"
#include "Varnel.h"
#include "common/DataMgr.h"
#include "platform/atl/AtlBase.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <stdexcept>
#include <thread>

namespace {

using testsupport::CRecordingLog;
using testsupport::CScopedTestLog;
// The face through which parts are added and found. Comparing two of these compares addresses, so
// EXPECT_EQ on them asks for the very same part, not for equal content.
typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> ConfigPtr;

// A store whose save and reload give a chosen result, and that counts them.
class CScriptedStore : public CDataMgr
{
public:
    // Both results default to S_OK, so a test names just the one that is to fail.
    explicit CScriptedStore(const std::wstring& path, long saveResult = S_OK, long reloadResult = S_OK)
        : m_saveResult(saveResult), m_reloadResult(reloadResult)
    {
        SetPath(path);
    }
    long Save() override
    {
        // Counted before the result is given, so a failing save counts as well. The base Save is
        // not called: no file is written and the modified flags stay set, which the expected
        // counts of the tests rely on.
        ++saves;
        return m_saveResult;
    }
    long Reload() override
    {
        // As with Save, the base is not called, so items set in memory survive a reload.
        ++reloads;
        return m_reloadResult;
    }

    int saves = 0;
    int reloads = 0;

private:
    long m_saveResult;
    long m_reloadResult;
};

using testsupport::LogHolds;
using testsupport::Names;
using testsupport::StoreAt;


// Sections A and B to one, C to two (B stays with one), optionally a default.
struct Routing
{
    explicit Routing(bool withDefault)
    {
        // The member initialisers further down have run by now, so the stores exist here. B is
        // offered to both parts, and the earlier mapping wins.
        multi.AddConfig(Names({L"A", L"B"}), one);
        multi.AddConfig(Names({L"B", L"C"}), two);
        if (withDefault)
            multi.SetDefaultConfig(fallback);
    }
    // Kept beside the multi so that a test can look into each store directly. Without a default,
    // fallback stays outside the composition and must remain untouched.
    boost::shared_ptr<CDataMgr> one = StoreAt(L"C:\\one.xml");
    boost::shared_ptr<CDataMgr> two = StoreAt(L"C:\\two.xml");
    boost::shared_ptr<CDataMgr> fallback = StoreAt(L"C:\\default.xml");
    CMultipleDataMgr multi;
};

// Each row writes through the multi, checks which store received the items, and reads them back
// through the multi. Section names compare case-sensitively, so "a" is not "A" and falls to the
// default. "D" without a default has no target: writes go nowhere and reads give the caller's
// fallback.
TEST(MultipleDataMgr, ItemOperationsGoToThePartThatServesTheSection)
{
    struct Case
    {
        const wchar_t* section;
        bool withDefault;
        int target;  // 1, 2, 3 for the default, 0 for none
    } cases[] = {
        {L"A", false, 1}, {L"B", false, 1}, {L"C", false, 2}, {L"D", false, 0},
        {L"A", true, 1},  {L"C", true, 2},  {L"D", true, 3},  {L"a", true, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "section " << c.section << (c.withDefault ? " with" : " without")
                                        << " default");
        // A new composition for each row, so items and modified flags of one row cannot answer for
        // the next.
        Routing routing(c.withDefault);
        CMultipleDataMgr& multi = routing.multi;
        const std::wstring section = c.section;
        CDataMgr* stores[] = {routing.one.get(), routing.two.get(), routing.fallback.get()};

        // One integer serves four getters below: 7 reads back as 7, 7, true and 7.0. Their
        // fallbacks -1, -1, false and 0.5 all differ from that, so a lookup that finds nothing
        // cannot pass for a hit.
        multi.SetInt(section, L"K", 7);
        multi.SetString(section, L"S", L"text");
        multi.SetByteList(section, L"B", testsupport::Bytes({1, 2}));
        // Target 2 matches i + 1 just for stores[1]. Target 0 matches no index, so then none of
        // the three may hold the value.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.target == i + 1, stores[i]->HasValue(section, L"K")) << "store " << i + 1;

        const bool found = c.target != 0;
        EXPECT_EQ(found ? 7 : -1, multi.GetInt(section, L"K", -1));
        EXPECT_EQ(found ? 7 : -1, multi.GetInt64(section, L"K", -1));
        EXPECT_EQ(found, multi.GetBool(section, L"K", false));
        EXPECT_EQ(found ? 7.0 : 0.5, multi.GetDouble(section, L"K", 0.5));
        EXPECT_EQ(found ? L"text" : L"dflt", multi.GetString(section, L"S", L"dflt"));
        // The pointer must be set even when no part serves the section, as it is dereferenced
        // below; then it holds an empty list.
        boost::shared_ptr<CT_BYTELIST> bytes = multi.GetBytes(section, L"B");
        ASSERT_TRUE(bytes) << "never an empty pointer";
        EXPECT_EQ(found ? testsupport::Bytes({1, 2}) : CT_BYTELIST(), *bytes);
        EXPECT_EQ(found, multi.HasValue(section, L"K"));
        EXPECT_EQ(found, multi.HasSection(section));
        EXPECT_EQ(found, multi.IsValueModified(section, L"K"));
        EXPECT_EQ(found, multi.IsSectionModified(section));
        // Filled beforehand so that a leftover name would show. The expected order K, S, B is the
        // order in which the values were set above, not the alphabet.
        std::vector<std::wstring> names{L"left over"};
        multi.GetValueNames(section, names);
        EXPECT_EQ(found ? Names({L"K", L"S", L"B"}) : Names({}), names) << "the caller's list is cleared";

        // Clearing keeps the value but zeroes it: a served section now reads 0, while one without
        // a part still reads the fallback -1.
        multi.ClearValue(section, L"K");
        EXPECT_EQ(found ? 0 : -1, multi.GetInt(section, L"K", -1));
        // This removes content, not the mapping, so the SetInt that follows creates the section
        // again in the store that had it before.
        multi.RemoveSection(section);
        EXPECT_FALSE(multi.HasSection(section));
        multi.SetInt(section, L"K", 8);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(c.target == i + 1, stores[i]->HasValue(section, L"K")) << "back in the same store " << i + 1;
    }
}

TEST(MultipleDataMgr, RemoveAllSectionsEmptiesThePartsOfMappedSectionsOnly)
{
    Routing routing(true);
    // Written to the stores directly, past the multi. The fallback's item sits in D, which no
    // AddConfig names, so the fallback is reached just by being the default.
    routing.one->SetInt(L"A", L"K", 1);
    routing.two->SetInt(L"C", L"K", 2);
    routing.fallback->SetInt(L"D", L"K", 3);
    routing.multi.RemoveAllSections();
    EXPECT_FALSE(routing.one->HasSection(L"A"));
    EXPECT_FALSE(routing.two->HasSection(L"C"));
    EXPECT_TRUE(routing.fallback->HasValue(L"D", L"K")) << "a default that serves no mapped section keeps its content";
    routing.multi.SetInt(L"A", L"K", 4);
    EXPECT_EQ(4, routing.one->GetInt(L"A", L"K", 0)) << "the mappings stay";
}

// A multi has no document of its own. SetPath is ignored, GetPath is empty, and the calls that
// would bind it to one file, folder or registry value answer E_NOTIMPL without passing the request
// on to the parts.
TEST(MultipleDataMgr, OwnSlotsLeaveThePartsAlone)
{
    Routing routing(false);
    CMultipleDataMgr& multi = routing.multi;
    multi.SetPath(L"C:\\elsewhere.xml");
    EXPECT_EQ(L"", multi.GetPath());
    // The calls run while this table is built, so they are all done before the parts' paths are
    // checked at the end.
    struct Case
    {
        const char* name;
        long result;
    } cases[] = {
        {"LoadFromFile", multi.LoadFromFile(L"C:\\x.xml")},
        {"LoadFromFolder", multi.LoadFromFolder(L"C:\\", L"x.xml")},
        {"LoadFromRegistry", multi.LoadFromRegistry(L"Software\\X", L"Doc")},
        {"SaveAs", multi.SaveAs(L"C:\\x.xml")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(E_NOTIMPL, c.result) << c.name;
    EXPECT_EQ(L"C:\\one.xml", routing.one->GetPath());
    EXPECT_EQ(L"C:\\two.xml", routing.two->GetPath());
}

// The steps build on each other and their order matters: D must still be unmapped when the empty
// part is offered, and the default must have been set before its removal can be checked.
TEST(MultipleDataMgr, CompositionRules)
{
    Routing routing(false);
    CMultipleDataMgr& multi = routing.multi;
    EXPECT_EQ(routing.one, multi.FindConfigForPath(L"C:\\one.xml"));
    EXPECT_EQ(ConfigPtr(), multi.FindConfigForPath(L"c:\\one.xml")) << "paths compare case-sensitively";
    EXPECT_EQ(ConfigPtr(), multi.FindConfigForSection(L"D"));

    EXPECT_EQ(S_OK, multi.AddConfig(Names({L"D"}), ConfigPtr())) << "an empty part is ignored";
    EXPECT_EQ(ConfigPtr(), multi.FindConfigForSection(L"D"));
    EXPECT_EQ(S_OK, multi.AddConfig(Names({L"D"}), routing.one)) << "a part added again gets new sections";
    EXPECT_EQ(routing.one, multi.FindConfigForSection(L"D"));

    // E is named by no AddConfig, so a lookup of it shows which default is in force.
    EXPECT_EQ(S_OK, multi.SetDefaultConfig(routing.fallback));
    EXPECT_EQ(routing.fallback, multi.FindConfigForSection(L"E"));
    EXPECT_EQ(routing.fallback, multi.FindConfigForPath(L"C:\\default.xml")) << "the default is a part";
    EXPECT_EQ(S_OK, multi.SetDefaultConfig(ConfigPtr()));
    EXPECT_EQ(ConfigPtr(), multi.FindConfigForSection(L"E")) << "an empty default removes it";
    EXPECT_EQ(routing.fallback, multi.FindConfigForPath(L"C:\\default.xml")) << "the earlier default stays a part";

    // The factory hands out the composing interface, while items and dump are reached through the
    // other one. A null out pointer is answered with E_POINTER.
    boost::shared_ptr<INTERNAL_IFC::IConfigMultipleDataMgr> created;
    EXPECT_EQ(E_POINTER, VARNEL::CreateMultiConfigDataMgr(nullptr));
    ASSERT_EQ(S_OK, VARNEL::CreateMultiConfigDataMgr(&created));
    ConfigPtr face = boost::dynamic_pointer_cast<INTERNAL_IFC::IConfigDataMgr>(created);
    ASSERT_TRUE(face) << "the other face is a dynamic cast away";
    EXPECT_EQ(L"", face->Dump());
    EXPECT_FALSE(face->IsModified());
}

// A part of the host's own whose GetPath throws.
class CThrowingPathStore : public CDataMgr
{
public:
    // Adding a part asks for its path, so this throws in the middle of AddConfig and
    // SetDefaultConfig.
    std::wstring GetPath() override { throw std::runtime_error("no path"); }
};

// A part that throws while it is added is refused with a report; nothing changes.
TEST(MultipleDataMgr, PartThatThrowsIsRefused)
{
    CScopedTestLog log;
    CMultipleDataMgr multi;
    const ConfigPtr part = boost::make_shared<CThrowingPathStore>();
    for (bool asDefault : {false, true})
    {
        SCOPED_TRACE(asDefault ? "as default" : "as part");
        // Log and multi serve both passes. Clearing makes sure that the record found below comes
        // from this pass.
        log.Log().Clear();
        long hr = S_OK;
        // The exception must end inside the call and come back as a result code with its text in
        // the log. An hr left at S_OK would fail the next check.
        EXPECT_NO_THROW(hr = asDefault ? multi.SetDefaultConfig(part) : multi.AddConfig(Names({L"S"}), part));
        EXPECT_EQ(static_cast<long>(0x80040604L), hr);
        EXPECT_TRUE(LogHolds(log.Log(), L"no path"));
        // One lookup covers both passes: had the part been mapped, or had it become the default, S
        // would find it.
        EXPECT_EQ(ConfigPtr(), multi.FindConfigForSection(L"S"));
        EXPECT_EQ(L"", multi.Dump());
    }
}

// Parts with one path, and blank ones, are each a part of their own.
TEST(MultipleDataMgr, EveryDistinctPartIsSavedDumpedAndReloaded)
{
    // Two parts share a path and two have none. What makes a part distinct is the object, not its
    // path, so all four must take part in each operation.
    boost::shared_ptr<CScriptedStore> first = boost::make_shared<CScriptedStore>(L"C:\\same.xml");
    boost::shared_ptr<CScriptedStore> second = boost::make_shared<CScriptedStore>(L"C:\\same.xml");
    boost::shared_ptr<CScriptedStore> blank1 = boost::make_shared<CScriptedStore>(L"");
    boost::shared_ptr<CScriptedStore> blank2 = boost::make_shared<CScriptedStore>(L"");
    CMultipleDataMgr multi;
    multi.AddConfig(Names({L"S1"}), first);
    multi.AddConfig(Names({L"S2"}), second);
    multi.AddConfig(Names({L"B1"}), blank1);
    multi.AddConfig(Names({L"B2"}), blank2);
    for (const wchar_t* section : {L"S1", L"S2", L"B1", L"B2"})
        multi.SetString(section, L"K", section);

    // The empty path sorts before C:\same.xml, so B1 and B2 lead although they were added last.
    // Each value repeats its section's name, which shows whose content stands where.
    EXPECT_EQ(L"B1.K: B1\r\n\r\n\r\nB2.K: B2\r\n\r\n\r\nS1.K: S1\r\n\r\n\r\nS2.K: S2\r\n\r\n\r\n", multi.Dump())
        << "path order, then the order added";
    std::vector<std::wstring> sections;
    multi.GetSectionNames(sections);
    EXPECT_EQ(Names({L"B1", L"B2", L"S1", L"S2"}), sections);
    EXPECT_EQ(first, multi.FindConfigForPath(L"C:\\same.xml")) << "the first part with the path";

    second->ClearModifiedFlags();  // two changed parts of one file are refused: see below
    // Three parts are modified here, first, blank1 and blank2, so second keeps a count of 0.
    // Reload does not look at the flags and reaches all four.
    EXPECT_EQ(S_OK, multi.Save());
    EXPECT_EQ(S_OK, multi.Reload());
    for (CScriptedStore* store : {first.get(), second.get(), blank1.get(), blank2.get()})
    {
        EXPECT_EQ(store == second.get() ? 0 : 1, store->saves);
        EXPECT_EQ(1, store->reloads);
    }
    second->SetInt(L"S2", L"K2", 1);
    // Now second is the one modified part of the shared path. A search by path that stopped at
    // first would miss it.
    first->ClearModifiedFlags();
    EXPECT_EQ(S_OK, multi.Save()) << "the second part of the path is saved too";
    EXPECT_EQ(1, second->saves);
    // The scripted Save leaves the flags set, so the multi still counts as modified after a save
    // that succeeded.
    EXPECT_TRUE(multi.IsModified());
    multi.ClearModifiedFlags();
    EXPECT_FALSE(multi.IsModified());
    EXPECT_FALSE(blank2->IsModified());
    blank2->SetInt(L"B2", L"K2", 1);
    EXPECT_TRUE(multi.IsModified()) << "the last part is looked at too";
    EXPECT_EQ(S_OK, multi.Save());
    EXPECT_EQ(1, first->saves) << "an unmodified part is not saved";
    // blank2 was modified at each of the three saves: twice from the first round of values and
    // once from K2. first was modified just at the first of them.
    EXPECT_EQ(3, blank2->saves);
}

// A key below HKCU of the test prefix, removed with everything under it.
class MultipleRegistryTest : public testing::Test
{
protected:
    // Runs even when an ASSERT has left the test early. RegDeleteKeyW refuses a key that still has
    // subkeys, so the common parent stays while another process has its own key below it.
    ~MultipleRegistryTest() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, m_key.c_str());
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\VarnelTests");
    }

    // Reads the registry itself instead of asking a store, so it proves that Save wrote there.
    // False if the key cannot be opened or has no such value; type and data are dropped.
    bool HasValue(const wchar_t* name)
    {
        ATL::CRegKey key;
        DWORD type = 0;
        std::vector<BYTE> data;
        return key.Open(HKEY_CURRENT_USER, m_key.c_str(), KEY_READ) == ERROR_SUCCESS &&
               key.QueryRawValue(name, &type, data) == ERROR_SUCCESS;
    }

    // The process id keeps test runs that overlap from sharing a key.
    const std::wstring m_key = L"Software\\VarnelTests\\multi-" + std::to_wstring(GetCurrentProcessId());
    CScopedTestLog m_log;
};

TEST_F(MultipleRegistryTest, TwoRegistryBoundPartsAreBothSavedAndDumped)
{
    boost::shared_ptr<CDataMgr> one = boost::make_shared<CDataMgr>();
    boost::shared_ptr<CDataMgr> two = boost::make_shared<CDataMgr>();
    ASSERT_EQ(S_OK, one->LoadFromRegistry(m_key, L"One"));
    ASSERT_EQ(S_OK, two->LoadFromRegistry(m_key, L"Two"));
    // A part bound to the registry has an empty path. Both parts thus have the same path, and must
    // still not be taken for one part or for two changes of one file.
    ASSERT_EQ(L"", one->GetPath());
    CMultipleDataMgr multi;
    multi.AddConfig(Names({L"A"}), one);
    multi.AddConfig(Names({L"B"}), two);
    // Marks both parts as modified; Save would skip them otherwise.
    multi.SetInt(L"A", L"K", 1);
    multi.SetInt(L"B", L"K", 2);

    EXPECT_EQ(L"A.K: 0x1\r\n\r\n\r\nB.K: 0x2\r\n\r\n\r\n", multi.Dump());
    ASSERT_EQ(S_OK, multi.Save());
    EXPECT_TRUE(HasValue(L"One"));
    EXPECT_TRUE(HasValue(L"Two"));
}

// Parts are visited in path order and the middle one fails, so the expected counts are 1, 1, 0:
// the first is done, the second is tried, the third is not reached.
TEST(MultipleDataMgr, SaveAndReloadStopAtTheFirstFailure)
{
    struct Case
    {
        const char* name;
        bool reload;
        long failure;
    } cases[] = {
        {"save of a read-only part", false, E_ACCESSDENIED},
        {"reload of a damaged part", true, static_cast<long>(0x80040612L)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog log;
        // The failure goes into the slot of the operation under test and the other slot gets S_OK.
        boost::shared_ptr<CScriptedStore> stores[] = {
            boost::make_shared<CScriptedStore>(L"C:\\1.xml"),
            boost::make_shared<CScriptedStore>(L"C:\\2.xml", c.reload ? S_OK : c.failure,
                                               c.reload ? c.failure : S_OK),
            boost::make_shared<CScriptedStore>(L"C:\\3.xml"),
        };
        CMultipleDataMgr multi;
        for (const boost::shared_ptr<CScriptedStore>& store : stores)
        {
            // Mapped to no section, so the item is set on the store itself. It marks each part as
            // modified, which Save needs to visit it; such parts are saved and reloaded like
            // mapped ones.
            multi.AddConfig(Names({}), store);
            store->SetInt(L"S", L"K", 1);
        }
        EXPECT_EQ(c.failure, c.reload ? multi.Reload() : multi.Save());
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(i < 2 ? 1 : 0, c.reload ? stores[i]->reloads : stores[i]->saves) << "store " << i + 1;
        // Checked in both rows: the reload must leave this record, the save must not.
        EXPECT_EQ(c.reload, LogHolds(log.Log(), L"Reloading section failed")) << "a reload failure is reported";
    }
}

// Each part writes its whole document: the second save would undo the first one's change.
TEST(MultipleDataMgr, TwoChangedPartsOfOneFileAreNotSaved)
{
    struct Case
    {
        const char* name;
        const wchar_t* secondPath;  // the same file as written by another host
        bool changeBoth;
        long expected;
    } cases[] = {
        {"both changed", L"shared.xml", true, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
        {"both changed, the name in other case", L"SHARED.XML", true, HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
        {"both changed, another spelling of the path", L".\\shared.xml", true,
         HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION)},
        {"one changed", L"shared.xml", false, S_OK},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::CTempFolder folder;
        CScopedTestLog log;
        // Both values start at 1, so a 1 found afterwards means that nobody wrote that section.
        testsupport::WriteWholeFile(folder.File(L"shared.xml"), "<cfg ver=\"2\"><section name=\"A\"><k n=\"1\"/>"
                                                                "</section><section name=\"B\"><k n=\"1\"/></section></cfg>");
        boost::shared_ptr<CDataMgr> one = boost::make_shared<CDataMgr>();
        boost::shared_ptr<CDataMgr> two = boost::make_shared<CDataMgr>();
        // Both stores read the file before either changes. Saved one after the other, the first
        // would write A=10, B=1 and the second A=1, B=20, which loses the 10.
        ASSERT_EQ(S_OK, one->LoadFromFile(folder.File(L"shared.xml")));
        ASSERT_EQ(S_OK, two->LoadFromFile(folder.File(c.secondPath)));
        CMultipleDataMgr multi;
        multi.AddConfig(Names({L"A"}), one);
        multi.AddConfig(Names({L"B"}), two);
        multi.SetInt(L"A", L"k", 10);
        if (c.changeBoth)
            multi.SetInt(L"B", L"k", 20);

        EXPECT_EQ(c.expected, multi.Save());
        // A third store reads the file afresh, so the checks see the disk and not what the two
        // parts hold in memory. In the refused rows neither 10 nor 20 may have arrived.
        CDataMgr file;
        ASSERT_EQ(S_OK, file.LoadFromFile(folder.File(L"shared.xml")));
        EXPECT_EQ(c.changeBoth ? 1 : 10, file.GetInt(L"A", L"k", -1));
        EXPECT_EQ(1, file.GetInt(L"B", L"k", -1));
        EXPECT_EQ(c.changeBoth, multi.IsModified()) << "a refused change stays to be saved";
        // The record may give either part's spelling of the path. In the row that saves, neither
        // may appear in the log.
        EXPECT_EQ(c.changeBoth, LogHolds(log.Log(), folder.File(c.secondPath)) ||
                                    LogHolds(log.Log(), folder.File(L"shared.xml")))
            << "the record names the file";
    }
}

TEST(MultipleDataMgr, SaveToFolderSavesEveryPartThere)
{
    testsupport::CTempFolder from, to;
    CScopedTestLog log;
    CMultipleDataMgr multi;
    // The file name doubles as the section name, so SetInt on a.xml below goes to the store of
    // that file.
    for (const wchar_t* name : {L"a.xml", L"b.xml"})
    {
        testsupport::WriteWholeFile(from.File(name), "<cfg ver=\"2\"></cfg>");
        boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
        ASSERT_EQ(S_OK, store->LoadFromFile(from.File(name)));
        multi.AddConfig(Names({name}), store);
    }
    // Just a.xml is changed. b.xml must turn up in the target too, since SaveToFolder does not go
    // by the modified flags as Save does.
    multi.SetInt(L"a.xml", L"K", 1);
    ASSERT_EQ(S_OK, multi.SaveToFolder(to.Path()));
    // The source document had no K, so finding one shows that the change was written and not just
    // the old file copied.
    EXPECT_NE(std::string::npos, testsupport::ReadWholeFile(to.File(L"a.xml")).find("K"));
    EXPECT_FALSE(testsupport::ReadWholeFile(to.File(L"b.xml")).empty()) << "saved, modified or not";
    // The folder cannot be made on this drive. Any negative result, that is any failure, will do.
    EXPECT_LT(multi.SaveToFolder(testsupport::MissingDriveRoot() + L"nowhere"), 0);
}

// The parts come from two folders and are different files, but in the target both would be x.xml.
TEST(MultipleDataMgr, SaveToFolderRefusesTwoPartsOfOneFileName)
{
    testsupport::CTempFolder one, two, to;
    CScopedTestLog log;
    CMultipleDataMgr multi;
    for (const testsupport::CTempFolder* from : {&one, &two})
    {
        testsupport::WriteWholeFile(from->File(L"x.xml"), "<cfg ver=\"2\"></cfg>");
        boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
        ASSERT_EQ(S_OK, store->LoadFromFile(from->File(L"x.xml")));
        // Section A goes to the part of the first folder and B to that of the second.
        multi.AddConfig(Names({from == &one ? L"A" : L"B"}), store);
    }
    // One changed part is enough for the refusal here, unlike with Save, because SaveToFolder
    // writes unmodified parts as well.
    multi.SetInt(L"A", L"K", 1);
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION), multi.SaveToFolder(to.Path()));
    EXPECT_TRUE(LogHolds(log.Log(), to.File(L"x.xml"))) << "the record names the file";
    // The clash has to be found before the first part is written, or the target would already hold
    // one x.xml.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(to.File(L"x.xml").c_str())) << "nothing written";
    EXPECT_EQ(one.File(L"x.xml"), multi.FindConfigForSection(L"A")->GetPath()) << "the bindings stay";
}

TEST(MultipleDataMgr, HasFileChangedAsksEveryPart)
{
    testsupport::CTempFolder folder;
    CScopedTestLog log;
    CMultipleDataMgr multi;
    // Without parts there is nothing that could have changed.
    EXPECT_FALSE(multi.HasFileChanged());
    boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
    testsupport::WriteWholeFile(folder.File(L"c.xml"), "<cfg ver=\"2\"></cfg>");
    ASSERT_EQ(S_OK, store->LoadFromFile(folder.File(L"c.xml")));
    multi.AddConfig(Names({L"A"}), store);
    EXPECT_FALSE(multi.HasFileChanged());
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME is split in two halves. Adding through the 64-bit member carries from the low into
    // the high one.
    ULARGE_INTEGER shifted;
    shifted.LowPart = now.dwLowDateTime;
    shifted.HighPart = now.dwHighDateTime;
    // A FILETIME counts steps of 100 ns, so a second is 10000000 of them and the shift is
    // 600000000. Setting the time outright needs no wait for the clock to move on from the time
    // noted at loading.
    shifted.QuadPart += 10000000ULL * 60;  // a minute on
    FILETIME later = {shifted.LowPart, shifted.HighPart};
    // FILE_WRITE_ATTRIBUTES is the access that SetFileTime needs. The two null arguments there
    // leave creation and access time as they are, so just the last write time moves.
    HANDLE file = CreateFileW(folder.File(L"c.xml").c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    SetFileTime(file, nullptr, nullptr, &later);
    CloseHandle(file);
    EXPECT_TRUE(multi.HasFileChanged());
}

TEST(MultipleDataMgr, CopyIsDeepAndKeepsTheComposition)
{
    Routing routing(true);
    CMultipleDataMgr& multi = routing.multi;
    // A part without a path could not be found again by path, so the copy has to carry it over as
    // an object.
    boost::shared_ptr<CDataMgr> blank = StoreAt(L"");
    multi.AddConfig(Names({L"X"}), blank);
    multi.SetInt(L"A", L"K", 1);
    multi.SetInt(L"C", L"K", 2);
    multi.SetInt(L"D", L"K", 3);
    multi.SetInt(L"X", L"K", 4);

    ConfigPtr copy;
    EXPECT_EQ(E_POINTER, multi.Copy(nullptr));
    // The multi is a member of a local object, so the pointer handed over gets a deleter that does
    // nothing. With the usual one the multi would be deleted when the pointer goes.
    ASSERT_EQ(S_OK, VARNEL::CopyConfigDataMgr(ConfigPtr(&multi, [](INTERNAL_IFC::IConfigDataMgr*) {}), &copy));
    // The copy must be a multi again, not a flat store with the merged items; the lookups below
    // need that type.
    CMultipleDataMgr* copied = dynamic_cast<CMultipleDataMgr*>(copy.get());
    ASSERT_NE(nullptr, copied);
    EXPECT_EQ(multi.Dump(), copy->Dump());
    // Equals ignores parts that only the other side has, so it is asked both ways.
    EXPECT_TRUE(multi.Equals(copy.get()));
    EXPECT_TRUE(copy->Equals(&multi));

    for (const wchar_t* section : {L"A", L"C", L"D", L"X", L"unmapped"})
    {
        SCOPED_TRACE(testing::Message() << "section " << section);
        ConfigPtr own = multi.FindConfigForSection(section);
        ConfigPtr theirs = copied->FindConfigForSection(section);
        ASSERT_TRUE(theirs);
        EXPECT_NE(own, theirs) << "every part is copied, blank ones and the default included";
        // The source holds 1 to 4 in the mapped sections and in D, and "unmapped" reads the
        // fallback 0. A part shared with the copy would show the 99.
        copy->SetInt(section, L"K", 99);
        EXPECT_NE(99, multi.GetInt(section, L"K", 0)) << "the source is unchanged";
    }
    EXPECT_FALSE(multi.Equals(copy.get()));
    EXPECT_TRUE(copied->FindConfigForPath(L"C:\\default.xml")) << "the paths stay";
    // Taken after the copy was edited, so it must match the source and not the copy.
    ConfigPtr clone = multi.Clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(multi.Dump(), clone->Dump());
}

// Each part of mine needs an equal partner with the same path in theirs; surplus parts there do
// not count. Among parts of one path, the first is paired with the first and the second with the
// second. So a=1, a=2 against a=2, a=1 compares 1 with 2 and fails, while a and b in another order
// still match.
TEST(MultipleDataMgr, EqualsIsOneWayAndPairsPartsByPathInOrder)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<const wchar_t*, int> > mine;    // path and the value of S.K
        std::vector<std::pair<const wchar_t*, int> > theirs;
        bool equal;
    } cases[] = {
        {"the same", {{L"a", 1}, {L"b", 2}}, {{L"b", 2}, {L"a", 1}}, true},
        {"more there", {{L"a", 1}}, {{L"a", 1}, {L"b", 2}}, true},
        {"missing there", {{L"a", 1}, {L"b", 2}}, {{L"a", 1}}, false},
        {"another value", {{L"a", 1}}, {{L"a", 2}}, false},
        {"one path in order", {{L"a", 1}, {L"a", 2}}, {{L"a", 1}, {L"a", 2}}, true},
        {"one path swapped", {{L"a", 1}, {L"a", 2}}, {{L"a", 2}, {L"a", 1}}, false},
        {"one path, one fewer", {{L"a", 1}, {L"a", 2}}, {{L"a", 1}}, false},
        {"empty", {}, {{L"a", 1}}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMultipleDataMgr mine, theirs;
        // Fills both multis in one loop. The address of the list tells which of the two the part
        // belongs to.
        for (auto* side : {&c.mine, &c.theirs})
            for (const auto& part : *side)
            {
                boost::shared_ptr<CDataMgr> store = StoreAt(part.first);
                store->SetInt(L"S", L"K", part.second);
                (side == &c.mine ? mine : theirs).AddConfig(Names({}), store);
            }
        EXPECT_EQ(c.equal, mine.Equals(&theirs));
    }
    CMultipleDataMgr multi;
    CDataMgr store;
    EXPECT_FALSE(multi.Equals(&store)) << "an ordinary store";
    EXPECT_FALSE(multi.Equals(nullptr));
    // Comparing with itself must end and give true, here with no parts at all.
    EXPECT_TRUE(multi.Equals(&multi));
}

// The nesting is a over b over c over leaf, with c also directly in a. Adding a anywhere below
// itself would close a ring, and Dump, Copy or IsModified would go round it without end.
TEST(MultipleDataMgr, CyclesAreRefusedAndChangeNothing)
{
    CScopedTestLog log;
    boost::shared_ptr<CMultipleDataMgr> a = boost::make_shared<CMultipleDataMgr>();
    boost::shared_ptr<CMultipleDataMgr> b = boost::make_shared<CMultipleDataMgr>();
    boost::shared_ptr<CMultipleDataMgr> c = boost::make_shared<CMultipleDataMgr>();
    boost::shared_ptr<CDataMgr> leaf = StoreAt(L"C:\\leaf.xml");
    ASSERT_EQ(S_OK, c->AddConfig(Names({L"L"}), leaf));
    ASSERT_EQ(S_OK, b->AddConfig(Names({L"C"}), c));
    ASSERT_EQ(S_OK, a->AddConfig(Names({L"B"}), b));
    ASSERT_EQ(S_OK, a->AddConfig(Names({L"C2"}), c)) << "the same part twice without a cycle is nesting";
    leaf->SetInt(L"L", L"K", 5);

    struct Case
    {
        const char* name;
        CMultipleDataMgr* into;
        ConfigPtr part;
        bool asDefault;
    } cases[] = {
        {"itself", a.get(), a, false},
        {"itself as default", a.get(), a, true},
        {"the holder", b.get(), a, false},
        {"the holder as default", c.get(), a, true},
        {"through two levels", c.get(), a, false},
    };
    // The rows share the three multis, so an addition that was refused but left traces would upset
    // the rows after it as well.
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        log.Log().Clear();
        const std::wstring before = row.into->Dump();
        const long hr = row.asDefault ? row.into->SetDefaultConfig(row.part)
                                      : row.into->AddConfig(Names({L"Z"}), row.part);
        EXPECT_EQ(E_INVALIDARG, hr);
        EXPECT_TRUE(LogHolds(log.Log(), L"0x80070057")) << "a report in the log";
        // Z would be found if the part had been mapped or made the default, so this one check
        // serves both kinds of row.
        EXPECT_EQ(ConfigPtr(), row.into->FindConfigForSection(L"Z")) << "nothing mapped, no default";
        EXPECT_EQ(before, row.into->Dump());
    }
    // Everything still ends; c is dumped once inside b and once as a's own part.
    EXPECT_EQ(L"L.K: 0x5\r\n\r\n\r\n\r\n\r\n\r\n\r\nL.K: 0x5\r\n\r\n\r\n\r\n\r\n", a->Dump());
    // Just the leaf was changed, three levels down; the question is passed on through the nested
    // multis.
    EXPECT_TRUE(a->IsModified());
    ConfigPtr copy;
    EXPECT_EQ(S_OK, a->Copy(&copy));
    EXPECT_EQ(a->Dump(), copy->Dump());
}

// Item operations find their part without the lock: while one thread adds
// parts (the index grows many times) and swaps the default, readers always get
// the part a section was mapped to, or a default that was set.
TEST(MultipleDataMgr, LookupsDuringAddsAndDefaultChangesFindTheirParts)
{
    const int kParts = 1500;
    std::vector<boost::shared_ptr<CDataMgr> > stores;
    for (int i = 0; i < kParts; ++i)
    {
        // Store i holds i in its own section and nothing else, so a lookup that lands in another
        // part reads -1 and is noticed.
        stores.push_back(StoreAt(L"C:\\part" + std::to_wstring(i) + L".xml"));
        stores.back()->SetInt(L"S" + std::to_wstring(i), L"k", i);
    }
    boost::shared_ptr<CDataMgr> defaults[] = {StoreAt(L"C:\\d1.xml"), StoreAt(L"C:\\d2.xml")};
    // Both values differ from the fallback 0, so a moment without any default would show as 0.
    defaults[0]->SetInt(L"Other", L"k", -10);
    defaults[1]->SetInt(L"Other", L"k", -20);
    CMultipleDataMgr multi;
    multi.SetDefaultConfig(defaults[0]);
    // Says how many sections are mapped by now. The writer raises it after the AddConfig that maps
    // the section, so a reader that picks a number below it asks for something that must be found.
    volatile LONG added = 0;
    volatile LONG wrong = 0;
    // Each part is added twice, first without a section and then with one, so the second call
    // extends a part that is already in the index while readers use it.
    std::thread writer([&] {
        for (int i = 0; i < kParts; ++i)
        {
            multi.AddConfig(Names({}), stores[i]);
            multi.AddConfig({L"S" + std::to_wstring(i)}, stores[i]);
            multi.SetDefaultConfig(defaults[i % 2]);
            InterlockedExchange(&added, i + 1);
        }
    });
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r)
        readers.emplace_back([&, r] {
            unsigned next = static_cast<unsigned>(r) * 7919u;
            while (added < kParts)
            {
                // Read once, because the count may grow at any moment. A known of 0 is skipped, as
                // the remainder below would divide by it.
                const int known = added;
                if (known == 0)
                    continue;
                // A small generator whose unsigned overflow wraps by rule. Shifting by 8 drops the
                // low bits, which repeat soonest, and the seeds 0 and 7919 give the readers
                // different sequences.
                next = next * 1103515245u + 12345u;
                const int i = static_cast<int>((next >> 8) % static_cast<unsigned>(known));
                // Other is mapped to no part and goes to the default of the moment. During a swap
                // either value is right, but nothing else is.
                const int other = multi.GetInt(L"Other", L"k", 0);
                if (multi.GetInt(L"S" + std::to_wstring(i), L"k", -1) != i || (other != -10 && other != -20))
                    InterlockedIncrement(&wrong);
            }
        });
    // The readers leave their loop when added reaches kParts, so the writer is waited for first.
    // The count of wrong answers is looked at when no thread runs any more.
    writer.join();
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(0, wrong);
    for (int i = 0; i < kParts; ++i)
        ASSERT_EQ(stores[i], multi.FindConfigForSection(L"S" + std::to_wstring(i))) << i;
    // The last round has i = 1499, and 1499 % 2 is 1, so defaults[1] with its -20 remains.
    EXPECT_EQ(-20, multi.GetInt(L"Other", L"k", 0));
}

TEST(MultipleDataMgr, TwoThreadsCannotCloseACycleBetweenThem)
{
    CScopedTestLog log;
    // Whether the two calls overlap is up to the scheduler, so the attempt is repeated.
    for (int round = 0; round < 200; ++round)
    {
        boost::shared_ptr<CMultipleDataMgr> a = boost::make_shared<CMultipleDataMgr>();
        boost::shared_ptr<CMultipleDataMgr> b = boost::make_shared<CMultipleDataMgr>();
        long first = S_OK, second = S_OK;
        // Both threads spin on this gate, so they start their calls as close together as possible.
        volatile LONG go = 0;
        std::thread one([&] {
            while (go == 0)
                YieldProcessor();
            first = a->AddConfig(Names({L"S"}), b);
        });
        std::thread two([&] {
            while (go == 0)
                YieldProcessor();
            second = b->AddConfig(Names({L"S"}), a);
        });
        InterlockedExchange(&go, 1);
        one.join();
        two.join();
        // Taken together the two checks allow just one outcome: one call returns S_OK and the
        // other E_INVALIDARG. Both succeeding would close the ring, and both being refused would
        // turn down an addition that was valid by itself.
        ASSERT_TRUE(first == E_INVALIDARG || second == E_INVALIDARG) << "round " << round;
        ASSERT_TRUE(first == S_OK || second == S_OK) << "round " << round;
        a->Dump();  // ends: no cycle was closed
    }
}

} // namespace
