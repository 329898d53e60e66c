#include "Varnel/MainConfig.h"

#include "TestSupport.h"
#include "Varnel.h"
#include "Varnel/ConfigInterpreter.h"
#include "common/DataMgr.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <climits>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> Config;

const long kBadData = static_cast<long>(0x80040612L);
const long kConfigCorrupt = static_cast<long>(0x80040602L);
// The text half of the DataGuard sentinel. The loader compares it exactly, so a change of case or
// length makes a document foreign.
const wchar_t kSentinel[] = L"{8E3A5C71-2B94-4D0F-A6E8-51C7B9032D4E}";

// Characters from 0x80 up become '?', so trace messages stay plain ASCII whatever the text holds.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

std::map<std::wstring, size_t> KeysPerSection(INTERNAL_IFC::IConfigDataMgr& store)
{
    std::map<std::wstring, size_t> counts;
    std::vector<std::wstring> sections;
    store.GetSectionNames(sections);
    for (const std::wstring& section : sections)
    {
        // Declared inside the loop, so each section starts with an empty list and the size counts
        // that section's keys alone.
        std::vector<std::wstring> keys;
        store.GetValueNames(section, keys);
        counts[section] = keys.size();
    }
    return counts;
}

size_t TotalKeys(INTERNAL_IFC::IConfigDataMgr& store)
{
    size_t total = 0;
    for (const auto& section : KeysPerSection(store))
        total += section.second;
    return total;
}

// --- the defaults ---

bool NoDocuments(std::wstring*)
{
    // Reports that there is no documents folder and leaves the output alone. The builder must then
    // leave out the keys that need it.
    return false;
}

// A drive root already ends in a backslash, which is the case where careless joining would produce
// two.
bool DriveRootDocuments(std::wstring* out)
{
    *out = L"C:\\";
    return true;
}

// No backslash at the end, unlike the documents folder, so here joining has to add one.
long AppInstallation(std::wstring* out)
{
    *out = L"C:\\App";
    return S_OK;
}

long NoInstallation(std::wstring*)
{
    // The same code is expected in the log record about the install location.
    return E_FAIL;
}

// Calls the builder directly instead of an exported function, so the store is seen as the builder
// leaves it, with its modified flag untouched.
Config Defaults(const MainDefaultFolders& folders)
{
    Config store = boost::make_shared<CDataMgr>();
    BuildMainDefaults(store, folders);
    return store;
}

// The defaults are built once per process and copied for every load: each
// copy is a store of its own, equal to a fresh build with the system's folders.
TEST(MainDefaults, EveryStoreHoldsADefaultsCopyOfItsOwn)
{
    Config first;
    ASSERT_EQ(S_OK, VARNEL::CreateMainDefaultConfiguration(&first));
    EXPECT_TRUE(first->Equals(Defaults(SystemMainDefaultFolders()).get()));
    EXPECT_EQ(L"", first->GetPath());
    EXPECT_FALSE(first->IsModified());
    first->SetInt(L"Editor", L"UseExternalAsDefault", 9);
    first->RemoveSection(L"Shell");
    Config second;
    ASSERT_EQ(S_OK, VARNEL::CreateMainDefaultConfiguration(&second));
    EXPECT_EQ(3, second->GetInt(L"Editor", L"UseExternalAsDefault", 0));
    EXPECT_TRUE(second->HasSection(L"Shell"));
    EXPECT_TRUE(second->Equals(Defaults(SystemMainDefaultFolders()).get()));
}

TEST(MainDefaults, SectionsAndKeysWithAndWithoutTheFolders)
{
    // The counts add up to 121, the total of the first case. The 10 keys of FOLDERS are the full
    // set when both folders are known.
    const std::map<std::wstring, size_t> full = {
        {L"Editor", 1},       {L"UserInterface", 7},     {L"Options", 63},    {L"MemMgr", 6},
        {L"DataGuard", 2},    {L"Window Settings", 8},   {L"TextTab Settings", 3}, {L"Shell", 6},
        {L"CustomTransform", 1}, {L"Threading", 5},      {L"IndexThreading", 2}, {L"Filters", 3},
        {L"FileType", 4},     {L"FOLDERS", 10}};
    // Six keys of FOLDERS need the documents folder and three the installation folder. Without the
    // first, 121 - 6 = 115 keys remain with 4 in FOLDERS. Without the second, 121 - 3 = 118 remain
    // with 7.
    struct Case
    {
        const char* name;
        MainDefaultFolders folders;
        size_t total;
        size_t folderKeys;
        size_t installErrors;
    } cases[] = {
        {"both folders", {&DriveRootDocuments, &AppInstallation}, 121, 10, 0},
        {"no documents folder", {&NoDocuments, &AppInstallation}, 115, 4, 0},
        {"no installation folder", {&DriveRootDocuments, &NoInstallation}, 118, 7, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::CScopedTestLog log;
        Config store = Defaults(c.folders);
        std::map<std::wstring, size_t> counts = KeysPerSection(*store);
        // Must come before the lookups below: operator[] adds a missing section with the count 0,
        // which would change the size.
        EXPECT_EQ(14u, counts.size());
        EXPECT_EQ(c.total, TotalKeys(*store));
        for (const auto& section : full)
        {
            // FOLDERS is the one section whose size differs between the cases, so it is compared
            // with the case's own number instead.
            if (section.first != L"FOLDERS")
            {
                EXPECT_EQ(section.second, counts[section.first]) << Narrow(section.first);
            }
        }
        EXPECT_EQ(c.folderKeys, counts[L"FOLDERS"]);
        // A missing documents folder is normal and logs nothing. A failing installation lookup is
        // logged once.
        EXPECT_EQ(c.installErrors, log.Log().CountErrors(E_FAIL, L"Getting install location"));
        // A build that stopped at the installation folder leaves clearing to its caller.
        EXPECT_EQ(c.installErrors != 0, store->IsModified());
    }
}

TEST(MainDefaults, TypedValues)
{
    Config store = Defaults({&DriveRootDocuments, &AppInstallation});
    // The smallest int has to survive storage. The next line reads a value of the same size as 64
    // bits and expects it to stay negative, not to turn into 2147483648.
    EXPECT_EQ(INT_MIN, store->GetInt(L"Window Settings", L"Frame_X", 0));
    EXPECT_EQ(-2147483648LL, store->GetInt64(L"Window Settings", L"FrameHeight", 0));
    // 16711680 is 0xFF0000, that is 255 * 65536.
    EXPECT_EQ(16711680, store->GetInt(L"Window Settings", L"HighlightColor", 0));
    // 10485760 is 10 * 1024 * 1024, and the 52428800 below is 50 * 1024 * 1024.
    EXPECT_EQ(10485760, store->GetInt64(L"Options", L"OpenFileWarnSize", 0));
    EXPECT_EQ(52428800, store->GetInt(L"Options", L"MaxTextCacheSize", 0));
    EXPECT_TRUE(store->GetBool(L"UserInterface", L"UITabbed", false));
    EXPECT_EQ(1, store->GetInt(L"Options", L"CacheExpirePolicy", 0));
    // The fallbacks differ from the expected values, so a missing key cannot pass as a stored one.
    EXPECT_EQ(0, store->GetInt(L"Options", L"LimitDisplayChars", 7));
    EXPECT_EQ(11u, store->GetString(L"Options", L"NormalizeQuotesList", L"").size());
    EXPECT_EQ(L'\u201C', store->GetString(L"Options", L"NormalizeQuotesList", L"")[0]);
    // The empty texts stay items holding the number 0.
    EXPECT_TRUE(store->HasValue(L"Filters", L"FileTypes"));
    // The item exists but holds a number, so reading it as text gives the fallback, while reading
    // such an item as a number gives 0 and not the fallback.
    EXPECT_EQ(L"default", store->GetString(L"Filters", L"FileTypes", L"default"));
    EXPECT_EQ(0, store->GetInt(L"Filters", L"RegFileTypes", 5));
    EXPECT_EQ(L"$(ThunderbirdProfiles);", store->GetString(L"FOLDERS", L"ThunderbirdFolder", L""));
    EXPECT_EQ(L"MSXML2.DOMDocument", store->GetString(L"CustomTransform", L"MSXMLProgId", L""));
    EXPECT_EQ(L"htm,html,php,asp,aspx", store->GetString(L"FileType", L"UTF8", L""));
    // Together with the text below this is what the loader later recognises as its own. Changing
    // either default would make files already stored look foreign.
    EXPECT_EQ(0x2F6B9D41, store->GetInt(L"DataGuard", L"num", 0));
    EXPECT_EQ(kSentinel, store->GetString(L"DataGuard", L"char", L""));
    EXPECT_EQ(38u, std::wstring(kSentinel).size());
}

TEST(MainDefaults, FolderKeysJoinTheirFolders)
{
    Config store = Defaults({&DriveRootDocuments, &AppInstallation});
    // The documents folder is stored as it stands, since it already ends in a backslash.
    EXPECT_EQ(L"C:\\", store->GetString(L"FOLDERS", L"SavedCriteria", L""));
    EXPECT_EQ(L"C:\\", store->GetString(L"FOLDERS", L"BulkCopyFolder", L""));
    // A drive root keeps one backslash before the file.
    EXPECT_EQ(L"C:\\Export.zip", store->GetString(L"FOLDERS", L"BulkCopyZip", L""));
    // "C:\App" gains a backslash before the subfolder, and the stored folder ends in one too.
    EXPECT_EQ(L"C:\\App\\Sample Scripts\\", store->GetString(L"FOLDERS", L"ActiveScripting", L""));
    EXPECT_EQ(L"C:\\App\\Sample Transforms\\", store->GetString(L"FOLDERS", L"XSLT", L""));
    EXPECT_EQ(L"C:\\App\\Sounds\\", store->GetString(L"FOLDERS", L"Sounds", L""));
}

TEST(MainDefaults, ExportedDefaultsAreUnboundAndClean)
{
    Config store;
    ASSERT_EQ(S_OK, VARNEL::CreateMainDefaultConfiguration(&store));
    ASSERT_TRUE(store);
    // The exported function clears the flag that filling the store may have set, so a host does
    // not take fresh defaults for unsaved changes.
    EXPECT_FALSE(store->IsModified());
    EXPECT_EQ(L"", store->GetPath());
    EXPECT_TRUE(store->HasValue(L"DataGuard", L"num"));
    EXPECT_TRUE(store->HasValue(L"DataGuard", L"char"));
    EXPECT_FALSE(store->HasValue(L"Options", L"ProcessDocExtensions"));  // not upgraded
    // The stored value is 0, not the fallback -1. The upgrade step would have made it 2.
    EXPECT_EQ(0, store->GetInt(L"UserInterface", L"UIOption", -1));
    EXPECT_EQ(E_POINTER, VARNEL::CreateMainDefaultConfiguration(nullptr));
}

// --- the upgrade step ---

typedef std::function<void(INTERNAL_IFC::IConfigDataMgr&)> Edit;

// The entry is active and uses one name for both purposes. The upgrade rules depend on its type
// and on the comma-separated file types.
boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> Interpreter(const wchar_t* name, const wchar_t* type,
                                                                 const wchar_t* fileTypes)
{
    boost::shared_ptr<CConfigInterpreter> entry = boost::make_shared<CConfigInterpreter>();
    entry->SetUniqueName(name);
    entry->SetDisplayName(name);
    entry->SetInterpreterType(type);
    entry->SetFileTypes(fileTypes);
    entry->SetActive(true);
    return entry;
}

void StoreInterpreters(INTERNAL_IFC::IConfigDataMgr& document,
                       const std::vector<boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> >& entries)
{
    // The document belongs to the caller, often as a local variable, so the deleter does nothing.
    // The pointer is good only as long as the document lives and must not be kept beyond this
    // call.
    Config shared(&document, [](INTERNAL_IFC::IConfigDataMgr*) {});
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> list;
    // A failed ASSERT leaves this function only. The calling test goes on and reports its own
    // mismatches as well.
    ASSERT_EQ(S_OK, VARNEL::CreateBlankConfigInterpreterList(&list));
    for (const auto& entry : entries)
        list->Add(entry);
    // Any non-negative result counts as success, not just S_OK.
    ASSERT_GE(VARNEL::SaveConfigInterpreterList(shared, list, true), 0);
    // An empty list must still leave an item behind. The upgrade treats a stored list without
    // entries differently from no list at all, and the cases below need both.
    ASSERT_TRUE(document.HasValue(L"Options", L"Interpreters"));
}

// The document as a host would have stored it, through the XML loader.
Config Upgraded(const Edit& edit)
{
    // Whatever the edit does not set is missing from the document, so a test controls exactly
    // which old keys the upgrade step finds.
    CDataMgr document;
    edit(document);
    Config store;
    // EXPECT keeps the function able to return a value. The caller checks the pointer before using
    // it.
    EXPECT_EQ(S_OK, VARNEL::LoadMainConfigurationXML(document.GetXml(), &store));
    return store;
}

struct Expect
{
    const wchar_t* section;
    const wchar_t* key;
    __int64 value;  // kAbsent: no such item
};
// Serves both as the mark for "must not exist" and as the fallback when reading, so no expected
// value may be equal to it.
const __int64 kAbsent = LLONG_MIN;

void ExpectValues(INTERNAL_IFC::IConfigDataMgr& store, const std::vector<Expect>& values)
{
    for (const Expect& e : values)
    {
        SCOPED_TRACE(Narrow(e.section) + "/" + Narrow(e.key));
        if (e.value == kAbsent)
        {
            EXPECT_FALSE(store.HasValue(e.section, e.key));
        }
        else
        {
            // A missing item returns kAbsent and fails the comparison. Booleans are read as
            // numbers too, with 0 for false and 1 for true.
            EXPECT_EQ(e.value, store.GetInt64(e.section, e.key, kAbsent));
        }
    }
}

TEST(MainConfigUpgrade, RulesFromOldDocuments)
{
    // The first entry should turn on ProcessDocExtensions. The second lists both pst and zip, so
    // it should turn on ProcessPSTFiles and ProcessCompressedFiles.
    const std::vector<boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> > textAndPst = {
        Interpreter(L"text", L"textconverter", L"doc"), Interpreter(L"pst", L"compositefile", L"pst,zip")};
    // Each case names only the items its rule is about. Other items of the upgraded store are not
    // compared.
    struct Case
    {
        const char* name;
        Edit edit;
        std::vector<Expect> expected;
    } cases[] = {
        {"thread auto 1",
         [](INTERNAL_IFC::IConfigDataMgr& d) {
             // The old switch becomes a speed: 1 gives Threading a Speed of 0, and 0 gives 3 in
             // the next case. The thread count 4 is carried over to IndexThreading, and ThreadAuto
             // ends at -1.
             d.SetInt(L"Threading", L"ThreadAuto", 1);
             d.SetInt(L"Threading", L"ThreadCount", 4);
         },
         {{L"Threading", L"Speed", 0}, {L"IndexThreading", L"Speed", 1}, {L"IndexThreading", L"ThreadCount", 4},
          {L"Threading", L"ThreadAuto", -1}}},
        {"thread auto 0", [](INTERNAL_IFC::IConfigDataMgr& d) { d.SetInt(L"Threading", L"ThreadAuto", 0); },
         {{L"Threading", L"Speed", 3}, {L"IndexThreading", L"Speed", 3}, {L"IndexThreading", L"ThreadCount", 1}}},
        {"thread auto -1 or absent",
         [](INTERNAL_IFC::IConfigDataMgr& d) {
             // -1 means that there is nothing left to convert, so the stored Speed 2 stays.
             // Without this rule a second upgrade would replace the user's choice.
             d.SetInt(L"Threading", L"ThreadAuto", -1);
             d.SetInt(L"Threading", L"Speed", 2);
         },
         {{L"Threading", L"Speed", 2}, {L"IndexThreading", L"Speed", 1}, {L"Threading", L"ThreadAuto", -1}}},
        {"interface layout 1", [](INTERNAL_IFC::IConfigDataMgr& d) { d.SetInt(L"UserInterface", L"UIOption", 1); },
         {{L"UserInterface", L"UITheme", 4}, {L"UserInterface", L"UITabbed", 0}, {L"UserInterface", L"UIOption", 2},
          {L"UserInterface", L"UITaskbarPreviews", 0}, {L"UserInterface", L"ShowCVTabs", 1},
          {L"UserInterface", L"DefaultTab", 1}}},
        {"interface layout 3",
         [](INTERNAL_IFC::IConfigDataMgr& d) {
             // Layout 3 wins over what is stored: theme 9 becomes 0 and the taskbar previews are
             // switched off. Layout 1 above leads to theme 4 without tabs. Both end as layout 2.
             d.SetInt(L"UserInterface", L"UIOption", 3);
             d.SetInt(L"UserInterface", L"UITheme", 9);
             d.SetBool(L"UserInterface", L"UITaskbarPreviews", true);
         },
         {{L"UserInterface", L"UITheme", 0}, {L"UserInterface", L"UITabbed", 1},
          {L"UserInterface", L"UITaskbarPreviews", 0}, {L"UserInterface", L"UIOption", 2}}},
        {"interface layout 2 kept",
         [](INTERNAL_IFC::IConfigDataMgr& d) {
             // Layout 2 is already the new form. The values differ from those the conversion of
             // layouts 1 and 3 gives for the same keys, so an unwanted conversion would show.
             d.SetInt(L"UserInterface", L"UIOption", 2);
             d.SetInt(L"UserInterface", L"UITheme", 7);
             d.SetBool(L"UserInterface", L"UITabbed", false);
             d.SetBool(L"UserInterface", L"UITaskbarPreviews", true);
             d.SetBool(L"UserInterface", L"ShowCVTabs", false);
             d.SetInt(L"UserInterface", L"DefaultTab", 3);
         },
         {{L"UserInterface", L"UITheme", 7}, {L"UserInterface", L"UITabbed", 0},
          {L"UserInterface", L"UITaskbarPreviews", 1}, {L"UserInterface", L"ShowCVTabs", 0},
          {L"UserInterface", L"DefaultTab", 3}}},
        {"no interpreters", [](INTERNAL_IFC::IConfigDataMgr&) {},
         {{L"Filters", L"AutoManage", 2}, {L"Options", L"UseAllDocExtensionTypes", 1},
          {L"Options", L"ProcessDocExtensions", 1}, {L"Options", L"UseAllCompressedFileTypes", 0},
          {L"Options", L"ProcessCompressedFiles", 0}, {L"Options", L"ProcessPSTFiles", 0}}},
        {"active text converter and composite for pst",
         [&](INTERNAL_IFC::IConfigDataMgr& d) { StoreInterpreters(d, textAndPst); },
         {{L"Filters", L"AutoManage", 0}, {L"Options", L"ProcessDocExtensions", 1},
          {L"Options", L"UseAllDocExtensionTypes", 0}, {L"Options", L"ProcessCompressedFiles", 1},
          {L"Options", L"UseAllCompressedFileTypes", 0}, {L"Options", L"ProcessPSTFiles", 1}}},
        {"stored list without entries", [](INTERNAL_IFC::IConfigDataMgr& d) { StoreInterpreters(d, {}); },
         {{L"Filters", L"AutoManage", 0}, {L"Options", L"ProcessDocExtensions", 0},
          {L"Options", L"UseAllDocExtensionTypes", 1}, {L"Options", L"ProcessCompressedFiles", 0},
          {L"Options", L"ProcessPSTFiles", 0}}},
        {"auto manage 1 whatever the list",
         [&](INTERNAL_IFC::IConfigDataMgr& d) {
             // The empty list alone gives AutoManage 0 and ProcessDocExtensions 0, as in the case
             // before. With AutoManage set to 1 the list no longer counts, and both document
             // options become 1.
             StoreInterpreters(d, {});
             d.SetInt(L"Filters", L"AutoManage", 1);
         },
         {{L"Filters", L"AutoManage", 1}, {L"Options", L"ProcessDocExtensions", 1},
          {L"Options", L"UseAllDocExtensionTypes", 1}}},
        {"existing keys never changed",
         [&](INTERNAL_IFC::IConfigDataMgr& d) {
             // This list alone would set both options below to 1, but their stored false has to
             // stay. Only the missing ProcessCompressedFiles is derived, and AutoManage is not
             // added.
             StoreInterpreters(d, textAndPst);
             d.SetBool(L"Options", L"ProcessDocExtensions", false);
             d.SetBool(L"Options", L"ProcessPSTFiles", false);
         },
         {{L"Options", L"ProcessDocExtensions", 0}, {L"Options", L"ProcessPSTFiles", 0},
          {L"Options", L"ProcessCompressedFiles", 1}, {L"Filters", L"AutoManage", kAbsent},
          {L"Options", L"UseAllDocExtensionTypes", kAbsent}}},
        {"all three present: nothing derived",
         [](INTERNAL_IFC::IConfigDataMgr& d) {
             // With these three options in place the step has no reason to look at interpreters,
             // so it does not add its helper keys either.
             d.SetBool(L"Options", L"ProcessDocExtensions", true);
             d.SetBool(L"Options", L"ProcessCompressedFiles", true);
             d.SetBool(L"Options", L"ProcessPSTFiles", true);
         },
         {{L"Filters", L"AutoManage", kAbsent}, {L"Options", L"UseAllCompressedFileTypes", kAbsent}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Config store = Upgraded(c.edit);
        ASSERT_TRUE(store);
        ExpectValues(*store, c.expected);
        // Values written by the upgrade step do not count as changes, so loading alone gives a
        // host no reason to save.
        EXPECT_FALSE(store->IsModified());
        EXPECT_EQ(L"", store->GetPath());
    }
}

TEST(MainConfigUpgrade, SentinelVariants)
{
    // Lower case leaves digits, hyphens and braces as they are, so this differs from the sentinel
    // in its letters only.
    std::wstring lower = kSentinel;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(towlower(c));
    struct Case
    {
        const char* name;
        Edit edit;
        // True if the document's own values must survive, false if the store must be reset to the
        // defaults.
        bool passes;
    } cases[] = {
        {"own sentinel",
         [](INTERNAL_IFC::IConfigDataMgr& d) {
             d.SetInt(L"DataGuard", L"num", 0x2F6B9D41);
             d.SetString(L"DataGuard", L"char", kSentinel);
         },
         true},
        {"no DataGuard section", [](INTERNAL_IFC::IConfigDataMgr&) {}, true},
        {"other number", [](INTERNAL_IFC::IConfigDataMgr& d) { d.SetInt(L"DataGuard", L"num", 12345); }, false},
        {"text in lower case", [&](INTERNAL_IFC::IConfigDataMgr& d) { d.SetString(L"DataGuard", L"char", lower); },
         false},
        {"text cut short",
         [](INTERNAL_IFC::IConfigDataMgr& d) {
             // 37 of 38 characters, so only the closing brace is missing. This catches a
             // comparison that stops at the shorter text.
             d.SetString(L"DataGuard", L"char", std::wstring(kSentinel).substr(0, 37));
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::CScopedTestLog log;
        // The marker and layout 1 go in before the case's own edit. They tell afterwards whether
        // the result came from the document or from the defaults.
        Config store = Upgraded([&](INTERNAL_IFC::IConfigDataMgr& d) {
            d.SetInt(L"Mine", L"Marker", 7);
            d.SetInt(L"UserInterface", L"UIOption", 1);
            c.edit(d);
        });
        ASSERT_TRUE(store);
        EXPECT_EQ(c.passes, store->HasValue(L"Mine", L"Marker"));
        EXPECT_EQ(c.passes ? 0u : 1u,
                  log.Log().CountErrors(kConfigCorrupt, L"Configuration corrupt, resetting to defaults."));
        // Either way the host gets an upgraded store; a foreign one gets the upgraded defaults.
        EXPECT_EQ(2, store->GetInt(L"UserInterface", L"UIOption", -1));
        // Layout 1 from the document is converted to theme 4. If the document was thrown away, the
        // defaults give theme 0, and the layout is 2 in both cases.
        EXPECT_EQ(c.passes ? 4 : 0, store->GetInt(L"UserInterface", L"UITheme", -1));
        EXPECT_TRUE(store->HasValue(L"Options", L"ProcessDocExtensions"));
        // Also holds for the document that had no DataGuard section: it leaves the loader with the
        // sentinel filled in.
        EXPECT_EQ(kSentinel, store->GetString(L"DataGuard", L"char", L""));
    }
}

TEST(MainConfigUpgrade, ThreeWaysToTheUpgradedDefaultsAgree)
{
    Config loaded;
    ASSERT_EQ(S_OK, VARNEL::LoadMainDefaultConfiguration(&loaded));
    Config fromText;
    // Empty text is not treated as broken XML. It succeeds and gives the upgraded defaults.
    ASSERT_EQ(S_OK, VARNEL::LoadMainConfigurationXML(L"", &fromText));
    Config got = VARNEL::GetDefaultConfiguration();
    ASSERT_TRUE(loaded && fromText && got);
    EXPECT_TRUE(loaded->Equals(fromText.get()));
    EXPECT_TRUE(loaded->Equals(got.get()));
    EXPECT_EQ(2, loaded->GetInt(L"UserInterface", L"UIOption", -1));
    // The defaults hold no interpreter list, so this is the same 2 as in the "no interpreters"
    // case above.
    EXPECT_EQ(2, loaded->GetInt(L"Filters", L"AutoManage", -1));
    EXPECT_FALSE(loaded->IsModified());
    EXPECT_EQ(L"", loaded->GetPath());
}

TEST(MainConfigUpgrade, BrokenTextGivesABlankStore)
{
    testsupport::CScopedTestLog log;
    Config store;
    // Unlike a foreign document, text that cannot be parsed fails the call and does not fall back
    // to the defaults. The caller still gets a store, but an empty one.
    EXPECT_EQ(kBadData, VARNEL::LoadMainConfigurationXML(L"<cfg ver=\"2\"><section", &store));
    ASSERT_TRUE(store);
    EXPECT_FALSE(store->HasSection(L"DataGuard"));
    EXPECT_EQ(1u, log.Log().CountErrors(kBadData, L"Loading config xml"));
    // These loaders share one signature, so the list has a single pointer type. The XML loader
    // also takes the text and is checked separately.
    for (auto load : {&VARNEL::LoadMainDefaultConfiguration, &VARNEL::LoadMainConfiguration,
                      &VARNEL::LoadHistoryConfiguration})
        EXPECT_EQ(E_POINTER, load(nullptr));
    EXPECT_EQ(E_POINTER, VARNEL::LoadMainConfigurationXML(L"", nullptr));
}

} // namespace
