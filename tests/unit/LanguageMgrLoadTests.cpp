// Reading translation documents, files and the built-in English translation.

#include "Varnel/LanguageMgr.h"

#include "TestSupport.h"
#include "VARNEL/AppIdentity.h"
#include "VARNEL/Configuration.h"
#include "VARNEL/Localisation.h"
#include "Varnel/GlobalMgr.h"
#include "common/Helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::CScopedTestLog;

// On Windows long has 32 bits, so these values turn negative, with the same bits as an HRESULT,
// and compare equal to the returned codes.
const long kBadXml = 0x80040612L;
const long kNoTranslation = 0x8004060DL;
const long kStdException = 0x80040604L;
const long kNoLanguageMgr = 0x80040613L;

// The attributes are placed right behind the tag name, so they have to start with a space or be
// empty. The body goes in as it stands, which lets a test close and reopen elements inside it.
std::string Translation(const std::string& body, const std::string& attributes = " helplang=\"xx\"")
{
    return "<translation" + attributes + ">" + body + "</translation>";
}

// A document with dialog 300 holding the given res elements.
std::string DialogDocument(const std::string& resElements)
{
    return Translation("<dialog id=\"300\">" + resElements + "</dialog>");
}

// count attributes the reader does not know, each with a value of its own.
std::string UnknownAttributes(int count)
{
    std::string attributes;
    for (int i = 0; i < count; ++i)
        attributes += " note" + std::to_string(i) + "=\"n" + std::to_string(i) + "\"";
    return attributes;
}

// A missing expression counts as no match, so a false result proves something only next to a true
// one for the same slot, as the tests below pair them. The search finds a match anywhere in the
// text.
bool Matches(const CLanguageMgr::SharedRegex& regex, const wchar_t* text)
{
    return regex && boost::regex_search(std::wstring(text), *regex);
}

// Gives each test a fresh manager and a recording log. The log is declared first, so it exists
// before the manager is built and outlives it.
class LanguageLoadTest : public testing::Test
{
protected:
    LanguageLoadTest() : m_mgr(new CLanguageMgr()) {}
    // Values that an earlier run left under this user key could change what a test sees. A key
    // that is not there is fine, so the result is ignored.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ostrova"); }

    std::wstring Dialog(int index) { return m_mgr->GetString(300, index, -99); }

    CScopedTestLog m_capture;
    boost::shared_ptr<CLanguageMgr> m_mgr;
};

TEST_F(LanguageLoadTest, TextValuesAreUnescapedDecodedAndMarked)
{
    m_mgr->SetAppNames(L"Demo App", L"");
    // \n, \t and \r become characters, while other backslash pairs stay as written. Character
    // references are decoded: &#65; gives A and &#x42; gives B. Macro names are matched by exact
    // case: with Demo App set, %APP_NAME% gives the name itself, %app_name% gives demoapp, and
    // %App_Name% is no macro and stays.
    struct Case
    {
        const char* name;
        const char* text;  // the attribute as it stands in the file
        std::wstring expected;
    } cases[] = {
        {"escapes", "a\\nb\\tc\\rd", L"a\nb\tc\rd"},
        {"other backslashes kept", "a\\bc\\\\x", L"a\\bc\\\\x"},
        {"entities", "&lt;&amp;&gt;&quot;&apos;&#65;&#x42;", L"<&>\"'AB"},
        {"unknown entity kept", "&nope;", L"&nope;"},
        {"UTF-8", "Gr\xc3\xb6\xc3\x9f" "e \xe2\x82\xac \xf0\x9f\x98\x80", L"Gr\u00f6\u00dfe \u20ac \U0001F600"},
        {"leading question mark", "?Really", L"?Really"},
        {"only a question mark", "?", L"?"},
        {"macro", "%APP_NAME% (%APP_EXE%, %app_name%)", L"Demo App (DemoApp.exe, demoapp)"},
        {"macro in other case", "%App_Name%", L"%App_Name%"},
        {"macro after question mark", "?%APP_NAME%", L"?Demo App"},
        {"empty", "", L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, m_mgr->LoadXml(DialogDocument(std::string("<res id=\"1\" text=\"") + c.text + "\"/>")));
        EXPECT_EQ(c.expected, Dialog(1));
    }
}

// Escapes and macros are replaced in one pass over the text: a long text full of
// them loads and reads back at once, not in time that grows with its square.
TEST_F(LanguageLoadTest, LongTextsFullOfEscapesAndMacrosAreReplacedInOnePass)
{
    m_mgr->SetAppNames(L"Demo", L"");
    // The two attributes hold 400,000 and 2,000,000 characters, enough for a method that moves the
    // rest of the text at each replacement to miss the limit below.
    const int kCount = 200000;
    std::string escapes, macros;
    for (int i = 0; i < kCount; ++i)
    {
        escapes += "\\n";
        macros += "%app_name%";
    }
    const DWORD start = GetTickCount();
    ASSERT_EQ(S_OK, m_mgr->LoadXml(DialogDocument("<res id=\"1\" text=\"" + escapes + "\"/><res id=\"2\" text=\"" +
                                                  macros + "\"/>")));
    EXPECT_EQ(std::wstring(kCount, L'\n'), Dialog(1));
    std::wstring expected;
    for (int i = 0; i < kCount; ++i)
        expected += L"demo";
    EXPECT_EQ(expected, Dialog(2));
    EXPECT_LT(GetTickCount() - start, 2000u);
}

TEST_F(LanguageLoadTest, EntryIdsAreReadAsAtoiAndBounded)
{
    // Reading skips leading blanks, accepts a sign and stops at the first other character, so +7x
    // gives 7 and abc gives 0. Ids 1 to 99998 are stored. 4294967297 is 2^32 + 1 and would become
    // 1 if it wrapped, so an overflowing number must be skipped too.
    struct Case
    {
        const char* id;
        int storedAt;  // 0: skipped with a log record
    } cases[] = {
        {"12", 12},      {" 12", 12},       {"+7x", 7},         {"99998", 99998}, {"1", 1},
        {"0", 0},        {"99999", 0},      {"-1", 0},          {"abc", 0},       {"", 0},
        {"4294967297", 0}, {"-2147483648", 0}, {"2147483647", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        m_capture.Log().Clear();
        ASSERT_EQ(S_OK, m_mgr->LoadXml(DialogDocument(std::string("<res id=\"") + c.id + "\" text=\"T\"/>")));
        CLanguageMgr::SharedResData dialog = m_mgr->FindResData(300);
        ASSERT_TRUE(dialog);
        if (c.storedAt != 0)
        {
            EXPECT_EQ(L"T", Dialog(c.storedAt));
            EXPECT_EQ(0u, m_capture.Log().Count());
        }
        else
        {
            // A list starts with 200 slots, and a skipped id must not make it grow.
            EXPECT_EQ(200u, dialog->texts->size());
            EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Skipping translation entry with id out of range"));
        }
    }
    ASSERT_EQ(S_OK, m_mgr->LoadXml(DialogDocument("<res text=\"no id\"/>")));
    // The log still holds the record of the loop's last row, so the id at the end of the search
    // text picks out the new one: a missing id reads as 0.
    EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Skipping translation entry with id out of range: 0"));

    ASSERT_EQ(S_OK, m_mgr->LoadXml(DialogDocument("<res id=\"99998\" text=\"last\"/>")));
    // The size fits a list that starts at 200 and goes to twice its size plus two while an id does
    // not fit: 200, 402, 806 and so on to 51710, which is too small for 99998, and then 103422.
    EXPECT_EQ(103422u, m_mgr->FindResData(300)->texts->size());
}

// A file of bad ids writes a bounded number of records, not one per element.
TEST_F(LanguageLoadTest, SkippedElementsLogABoundedNumberOfRecords)
{
    struct Case
    {
        const char* name;
        std::string element;  // repeated 5000 times
        const wchar_t* record;
    } cases[] = {
        {"entries", "<res id=\"0\" text=\"x\"/>", L"Skipping translation entry with id out of range"},
        {"string tables", "</dialog><string id=\"-1\"/><dialog id=\"301\">", L"Skipping string table"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string body;
        // In the second row the repeated text closes the open dialog, adds a table with a bad id
        // and opens dialog 301, which the end of the document closes.
        for (int i = 0; i < 5000; ++i)
            body += c.element;
        m_capture.Log().Clear();
        ASSERT_EQ(S_OK, m_mgr->LoadXml(DialogDocument(body)));
        // The first 16 skips are logged and the others are counted in one closing record: 5000 -
        // 16 = 4984, and 16 + 1 = 17.
        EXPECT_EQ(16u, m_capture.Log().CountHolding(c.record));
        EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Skipped translation elements not logged: 4984"));
        EXPECT_EQ(17u, m_capture.Log().Count());
    }
}

// Each list holding id 99998 has 103422 slots: 38 of them fit in one load, the 39th does not.
TEST_F(LanguageLoadTest, ManyListsWithHighIdsEndTheLoad)
{
    std::string dialogs;
    // 38 lists take 38 * 103422 = 3,930,036 slots and the 39th would bring them to 4,033,458, so
    // the limit for one load lies between the two. Changing how lists grow changes which dialog
    // ends the load.
    for (int id = 1; id <= 39; ++id)
        dialogs += "<dialog id=\"" + std::to_string(id) + "\"><res id=\"99998\" text=\"x\"/></dialog>";
    EXPECT_EQ(kBadXml, m_mgr->LoadXml(Translation(dialogs)));
    EXPECT_TRUE(m_mgr->FindResData(38));
    EXPECT_FALSE(m_mgr->FindResData(39));
    EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Checking translation size"));
}

TEST_F(LanguageLoadTest, RefidSharesAnEarlierEntryOnly)
{
    // A refid finds just what has been stored before it. Entry 3 names itself, 5 names a later
    // entry, and 8 names 5, which stayed empty, so these three get nothing. Entry 7 has a text of
    // its own, which wins over its refid.
    ASSERT_EQ(S_OK, m_mgr->LoadXml(DialogDocument("<res id=\"1\" text=\"one\"/>"
                                                  "<res id=\"2\" refid=\"1\"/>"
                                                  "<res id=\"3\" refid=\"3\"/>"
                                                  "<res id=\"4\" refid=\"0\"/>"
                                                  "<res id=\"5\" refid=\"6\"/>"
                                                  "<res id=\"6\" text=\"six\"/>"
                                                  "<res id=\"7\" text=\"own\" refid=\"1\"/>"
                                                  "<res id=\"8\" refid=\"5\"/>"
                                                  "<res id=\"500\" refid=\"1\"/>"
                                                  "<res id=\"9\"/>")));
    // The pointer returned by FindResData ends with this statement. The reference stays valid
    // because the manager still holds the list, so no load may come between here and its last use.
    CLanguageMgr::TextList& texts = *m_mgr->FindResData(300)->texts;
    struct Case
    {
        int id;
        const wchar_t* expected;  // nullptr: no entry
    } cases[] = {
        {2, L"one"}, {3, nullptr}, {4, nullptr}, {5, nullptr}, {7, L"own"}, {8, nullptr}, {500, L"one"}, {9, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        if (c.expected == nullptr)
            EXPECT_FALSE(texts[static_cast<size_t>(c.id)]);
        else
            EXPECT_EQ(c.expected, *texts[static_cast<size_t>(c.id)]);
    }
    EXPECT_EQ(texts[1], texts[2]);  // one shared string
    EXPECT_EQ(806u, texts.size());   // grown for 500
}

TEST_F(LanguageLoadTest, RegexEntriesFillTheirSlotWithTheirCaseFlag)
{
    // The values 1 and 10 make the expression case-sensitive; a missing, empty, zero or
    // non-numeric value leaves it ignoring case.
    struct Case
    {
        const char* caseAttribute;  // nullptr: none
        bool matchesUpper;
    } cases[] = {
        {nullptr, true}, {"0", true}, {"", true}, {"yes", true}, {"1", false}, {"10", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.caseAttribute == nullptr ? "no case" : c.caseAttribute);
        std::string caseText = c.caseAttribute != nullptr ? std::string(" case=\"") + c.caseAttribute + "\"" : "";
        ASSERT_EQ(S_OK, m_mgr->LoadXml(Translation("<string id=\"2\"><res id=\"5\" regex=\"a\\d+\\n\"" + caseText +
                                                   "/></string>")));
        CLanguageMgr::SharedRegex regex = m_mgr->GetRegex(5);
        EXPECT_TRUE(Matches(regex, L"a12\n"));
        EXPECT_EQ(c.matchesUpper, Matches(regex, L"A12\n"));
        // The stored copy is a text value: its escapes are turned into characters.
        EXPECT_STREQ(L"a\\d+\n", m_mgr->GetText(5));
    }
    // A dialog's expression takes the same table's slot.
    ASSERT_EQ(S_OK, m_mgr->LoadXml(DialogDocument("<res id=\"5\" regex=\"^b$\" case=\"1\"/>")));
    EXPECT_TRUE(Matches(m_mgr->GetRegex(5), L"b"));
    EXPECT_FALSE(Matches(m_mgr->GetRegex(5), L"B"));
}

// Expressions of Text entries, one escaped, and one of a menu.
const char kExpressions[] = "<string id=\"2\"><res id=\"6\" regex=\"^a\\d+$\" case=\"1\"/>"
                            "<res id=\"7\" regex=\"^C:\\\\temp$\"/></string>"
                            "<menu id=\"1\"><res id=\"8\" regex=\"^m$\" case=\"1\"/></menu>";

TEST_F(LanguageLoadTest, ExpressionsStayUntilALoadCompilesAnotherIntoTheirSlot)
{
    struct Case
    {
        const char* name;
        std::string later;
        long hr;
    } cases[] = {
        {"a document without them", Translation("<dialog id=\"2\"/>"), S_OK},
        {"other texts at their ids",
         Translation("<string id=\"2\"><res id=\"6\" text=\"six\"/><res id=\"8\" text=\"x\"/></string>"), S_OK},
        {"not well-formed", "<translation>", kBadXml},
        {"no translation", "<other/>", kNoTranslation},
        {"a failure within", Translation("<dialog id=\"3\" copyid=\"4\"/>"), E_FAIL},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, m_mgr->LoadXml(Translation(kExpressions)));
        CLanguageMgr::SharedRegex six = m_mgr->GetRegex(6);
        CLanguageMgr::SharedRegex seven = m_mgr->GetRegex(7);
        CLanguageMgr::SharedRegex eight = m_mgr->GetRegex(8);

        EXPECT_EQ(c.hr, m_mgr->LoadXml(c.later));
        EXPECT_EQ(six, m_mgr->GetRegex(6));
        EXPECT_EQ(seven, m_mgr->GetRegex(7));
        EXPECT_EQ(eight, m_mgr->GetRegex(8));
        EXPECT_TRUE(Matches(m_mgr->GetRegex(6), L"a12"));
        EXPECT_FALSE(Matches(m_mgr->GetRegex(6), L"A12"));
        EXPECT_TRUE(Matches(m_mgr->GetRegex(7), L"c:\\TEMP"));
        EXPECT_TRUE(Matches(m_mgr->GetRegex(8), L"m"));
        EXPECT_FALSE(Matches(m_mgr->GetRegex(8), L"x"));
    }

    // A document that compiles another expression into a slot replaces that one only.
    CLanguageMgr::SharedRegex seven = m_mgr->GetRegex(7);
    ASSERT_EQ(S_OK, m_mgr->LoadXml(Translation("<dialog id=\"5\"><res id=\"6\" regex=\"^b$\"/></dialog>")));
    EXPECT_TRUE(Matches(m_mgr->GetRegex(6), L"B"));
    EXPECT_FALSE(Matches(m_mgr->GetRegex(6), L"a12"));
    EXPECT_EQ(seven, m_mgr->GetRegex(7));
}

TEST_F(LanguageLoadTest, ExpressionThatDoesNotCompileEndsTheLoad)
{
    // The bracket without its partner makes the regex library throw, and the load turns that into
    // an error code. Menu 1 came before it and stays; menu 2 comes after it and is not read.
    EXPECT_EQ(kStdException, m_mgr->LoadXml(Translation("<menu id=\"1\"><res id=\"1\" text=\"m\"/></menu>"
                                                        "<string id=\"2\"><res id=\"5\" regex=\"a(\"/></string>"
                                                        "<menu id=\"2\"/>")));
    EXPECT_TRUE(m_mgr->FindResData(1));
    EXPECT_FALSE(m_mgr->FindResData(2));
    EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Loading string resource"));
}

TEST_F(LanguageLoadTest, DialogsAndMenus)
{
    // For dialogs and menus the first element with an id wins: the second dialog 100 and the menu
    // 100 are ignored. An element with copyid takes nothing from its own caption or entries.
    ASSERT_EQ(S_OK, m_mgr->LoadXml(Translation(
                        "<dialog id=\"100\" name=\"IDD_A\" caption=\"Caption\\tA\" maxgrow=\"700\\n\">"
                        "<res id=\"1\" text=\"a1\"/></dialog>"
                        "<dialog id=\"101\" caption=\"%APP_NAME%\"/>"
                        "<dialog id=\"102\" copyid=\"100\" caption=\"ignored\"><res id=\"1\" text=\"ignored\"/></dialog>"
                        "<dialog id=\"100\" caption=\"second\"><res id=\"1\" text=\"second\"/></dialog>"
                        "<menu id=\"200\"><res id=\"1\" text=\"m1\"/></menu>"
                        "<menu id=\"201\" copyid=\"101\"/>"
                        "<menu id=\"100\"><res id=\"1\" text=\"menu in a dialog's id\"/></menu>"
                        "<unknown id=\"5\"/><dialog><res id=\"1\" text=\"no id\"/></dialog>")));
    EXPECT_TRUE(m_mgr->IsLoaded());
    EXPECT_STREQ(L"xx", m_mgr->GetHelpLanguage());
    EXPECT_STREQ(L"Caption\tA", m_mgr->GetString(100, 0, -99));
    EXPECT_STREQ(L"a1", m_mgr->GetString(100, 1, -99));
    EXPECT_STREQ(L"700\\n", m_mgr->GetDialogAttribute(100, 1));  // kept as it stands
    EXPECT_EQ(nullptr, m_mgr->GetDialogAttribute(101, 1));
    EXPECT_EQ(nullptr, m_mgr->GetDialogAttribute(200, 1));
    // Compares pointers: a copy shares the resource of its source, so a change to one would show
    // in both. The next line shows that a menu may copy a dialog.
    EXPECT_EQ(m_mgr->FindResData(100), m_mgr->FindResData(102));
    EXPECT_EQ(m_mgr->FindResData(101), m_mgr->FindResData(201));
    EXPECT_STREQ(L"m1", m_mgr->GetString(200, 1, -99));
    EXPECT_STREQ(L"no id", m_mgr->GetString(0, 1, -99));
}

TEST_F(LanguageLoadTest, CopyOfAnEntryNotReadYetStopsTheLoad)
{
    struct Case
    {
        const char* element;
        const wchar_t* record;
    } cases[] = {
        {"dialog", L"Looking for dialog resource map to copy"},
        {"menu", L"Looking for menu resource map to copy"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        m_capture.Log().Clear();
        std::string element = c.element;
        // Element 3 is in the document but comes after the copy. The copyid is looked up among
        // what has been read so far, so the load ends at element 2 and never reaches 3.
        EXPECT_EQ(E_FAIL, m_mgr->LoadXml(Translation("<dialog id=\"1\"/><" + element + " id=\"2\" copyid=\"3\"/>"
                                                     "<dialog id=\"3\"/>")));
        EXPECT_TRUE(m_mgr->FindResData(1));
        EXPECT_FALSE(m_mgr->FindResData(2));
        EXPECT_FALSE(m_mgr->FindResData(3));
        EXPECT_EQ(1u, m_capture.Log().CountHolding(c.record));
        EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Loading string resource failed"));
    }
}

TEST_F(LanguageLoadTest, StringTablesAreReplacedAndCarriedOver)
{
    // Among string tables the last one with an id wins, the reverse of dialogs, and it replaces
    // the earlier table whole instead of merging with it.
    ASSERT_EQ(S_OK, m_mgr->LoadXml(Translation("<dialog id=\"1\"/>"
                                               "<string id=\"1\"><res id=\"1\" text=\"one-a\"/></string>"
                                               "<string id=\"2\"><res id=\"1\" text=\"two-a\"/></string>"
                                               "<string id=\"2\"><res id=\"2\" text=\"two-b\"/></string>"
                                               "<string id=\"7\"><res id=\"1\" text=\"seven\"/></string>")));
    EXPECT_STREQ(L"", m_mgr->GetText(1));  // the second table 2 replaced the first
    EXPECT_STREQ(L"two-b", m_mgr->GetText(2));
    EXPECT_STREQ(L"seven", m_mgr->GetString(-7, 1, -99));

    // The second load brings table 2 alone. Tables 1 and 7 are carried over, table 2 is replaced
    // with all its entries, and the dialog and the help language of the first load are gone.
    ASSERT_EQ(S_OK, m_mgr->LoadXml(Translation("<string id=\"2\"><res id=\"1\" text=\"two-new\"/></string>", "")));
    EXPECT_FALSE(m_mgr->IsLoaded());  // strings alone load no dialog or menu
    EXPECT_STREQ(L"", m_mgr->GetHelpLanguage());
    EXPECT_STREQ(L"one-a", m_mgr->GetString(-1, 1, -99));
    EXPECT_STREQ(L"two-new", m_mgr->GetText(1));
    EXPECT_STREQ(L"", m_mgr->GetText(2));
    EXPECT_STREQ(L"seven", m_mgr->GetString(-7, 1, -99));
    EXPECT_FALSE(m_mgr->FindResData(1));
}

TEST_F(LanguageLoadTest, StringTableTypesOutsideTheRangeAreSkipped)
{
    // Types 0 to 99998 are taken, and x reads as 0. String tables outlive a load, so skipped rows
    // are checked by their record and not by a missing text.
    struct Case
    {
        const char* id;
        int type;  // -1: skipped
    } cases[] = {
        {"0", 0}, {"4", 4}, {"99998", 99998}, {"x", 0}, {"-1", -1}, {"99999", -1}, {"-2147483648", -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        m_capture.Log().Clear();
        ASSERT_EQ(S_OK, m_mgr->LoadXml(Translation(std::string("<string id=\"") + c.id +
                                                   "\"><res id=\"3\" text=\"t\"/></string><dialog id=\"1\"/>")));
        EXPECT_TRUE(m_mgr->IsLoaded());
        if (c.type == 0)  // id 0 names a dialog: table 0 is read as an override
            EXPECT_STREQ(L"t", m_mgr->GetString(-1, 3, 0));
        else if (c.type > 0)
            EXPECT_STREQ(L"t", m_mgr->GetString(-c.type, 3, -99));
        else
            EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Skipping string table with type out of range"));
    }
}

TEST_F(LanguageLoadTest, DocumentsThatAreNoTranslation)
{
    // Two kinds of failure have different codes: text that is not usable XML, and XML whose top
    // level has no translation element. An element of that name deeper in the tree does not count.
    struct Case
    {
        const char* name;
        std::string xml;
        long hr;
        const wchar_t* record;
    } cases[] = {
        {"empty", "", kBadXml, L"Parsing language xml"},
        {"blank", "  \r\n", kBadXml, L"Parsing language xml"},
        {"not closed", "<translation><dialog id=\"1\"/>", kBadXml, L"Parsing language xml"},
        {"not XML", "translation", kBadXml, L"Parsing language xml"},
        {"wrong root", "<translations><dialog id=\"1\"/></translations>", kNoTranslation, L"Loading trans element"},
        {"nested root", "<root><translation><dialog id=\"1\"/></translation></root>", kNoTranslation,
         L"Loading trans element"},
        // Would hold tinyxml2 for quadratic time: each reference looks for its ';' in all the rest.
        {"unclosed character references",
         testsupport::Filled("<translation><dialog id=\"1\" caption=\"", "&#1", "\"/></translation>", 1 << 20),
         kBadXml, L"Checking language xml for a malformed character reference"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A good document goes in first, so that the false IsLoaded below shows that a failed load
        // has dropped the earlier dialogs.
        ASSERT_EQ(S_OK, m_mgr->LoadXml(Translation("<dialog id=\"9\"/>")));
        m_capture.Log().Clear();
        EXPECT_EQ(c.hr, m_mgr->LoadXml(c.xml));
        EXPECT_FALSE(m_mgr->IsLoaded());  // the earlier dialogs went first
        EXPECT_EQ(1u, m_capture.Log().CountHolding(c.record));
    }
}

// Elements may carry attributes the reader ignores, up to 1024 quoted values each.
// Dialog 300 with entry 1, then count elements it skips with attributes each.
std::string ManyElementsDocument(int count, int attributes)
{
    std::string skipped;
    const std::string element = "<other" + UnknownAttributes(attributes) + "/>";
    for (int n = 0; n < count; ++n)
        skipped += element;
    return Translation("<dialog id=\"300\"><res id=\"1\" text=\"t\"/></dialog>" + skipped);
}

TEST_F(LanguageLoadTest, UnknownAttributesAreIgnoredUpToABound)
{
    struct Case
    {
        const char* name;
        std::string xml;
        bool loads;
    } cases[] = {
        {"a dialog with 17 more", Translation("<dialog id=\"300\" caption=\"c\"" + UnknownAttributes(17) +
                                              "><res id=\"1\" text=\"t\"/></dialog>"),
         true},
        {"an entry with 1021 more",
         DialogDocument("<res id=\"1\" text=\"t\"" + UnknownAttributes(1021) + " case=\"1\"/>"), true},
        {"the root with 1023 more", Translation("<dialog id=\"300\"><res id=\"1\" text=\"t\"/></dialog>",
                                                " helplang=\"xx\"" + UnknownAttributes(1023)),
         true},
        {"a dialog with 1024 more",
         Translation("<dialog id=\"300\"" + UnknownAttributes(1024) + "><res id=\"1\" text=\"t\"/></dialog>"),
         false},
        {"an element it skips with 1025",
         Translation("<dialog id=\"300\"><res id=\"1\" text=\"t\"/></dialog><other" + UnknownAttributes(1025) +
                     "/>"),
         false},
        // Each such element costs tinyxml2 about half a million comparisons: a
        // file may hold a few dozen, not as many as it likes.
        {"60 elements with 1000 each", ManyElementsDocument(60, 1000), true},
        {"70 elements with 1000 each", ManyElementsDocument(70, 1000), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_capture.Log().Clear();
        if (c.loads)
        {
            EXPECT_EQ(S_OK, m_mgr->LoadXml(c.xml));
            EXPECT_EQ(L"t", Dialog(1));
            EXPECT_EQ(0u, m_capture.Log().Count());
        }
        else
        {
            EXPECT_EQ(kBadXml, m_mgr->LoadXml(c.xml));
            EXPECT_FALSE(m_mgr->IsLoaded());
            EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Checking language xml for an element with more attributes"));
        }
    }
}

TEST_F(LanguageLoadTest, FirstTranslationElementAndByteOrderMark)
{
    // The first translation element at the top level is read. An element in front of it is passed
    // over and a second translation is ignored, so the help language in that row is fr and not no.
    struct Case
    {
        const char* name;
        std::string xml;
        const wchar_t* help;
    } cases[] = {
        {"BOM", "\xef\xbb\xbf" + Translation("<dialog id=\"1\"/>", " helplang=\"de\""), L"de"},
        {"declaration", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + Translation("<dialog id=\"1\"/>"), L"xx"},
        {"after another element", "<other/>" + Translation("<dialog id=\"1\"/>", " helplang=\"fr\"") +
                                      Translation("", " helplang=\"no\""),
         L"fr"},
        {"no helplang", Translation("<dialog id=\"1\"/>", " lang=\"x\""), L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(S_OK, m_mgr->LoadXml(c.xml));
        EXPECT_TRUE(m_mgr->IsLoaded());
        EXPECT_STREQ(c.help, m_mgr->GetHelpLanguage());
    }
}

TEST_F(LanguageLoadTest, LoadFileReadsTheWholeFile)
{
    testsupport::CTempFolder folder;
    testsupport::WriteWholeFile(folder.File(L"good.xml"), "\xef\xbb\xbf" + DialogDocument("<res id=\"1\" text=\"f\"/>"));
    testsupport::WriteWholeFile(folder.File(L"broken.xml"), "<translation>");
    testsupport::WriteWholeFile(folder.File(L"empty.xml"), "");

    EXPECT_EQ(S_OK, m_mgr->LoadFile(folder.File(L"good.xml")));
    EXPECT_EQ(L"f", Dialog(1));
    EXPECT_EQ(0u, m_capture.Log().Count());

    // A file that cannot be opened is expected with the record of the opening. A file that is read
    // but not understood is reported twice, by the parsing and by the load around it.
    struct Case
    {
        const wchar_t* file;
        long hr;
        std::vector<const wchar_t*> records;
    } cases[] = {
        {L"missing.xml", HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), {L"Opening xml file"}},
        {L"broken.xml", kBadXml, {L"Parsing language xml", L"Loading language xml"}},
        {L"empty.xml", kBadXml, {L"Parsing language xml", L"Loading language xml"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << std::string(c.file, c.file + wcslen(c.file)));
        m_capture.Log().Clear();
        EXPECT_EQ(c.hr, m_mgr->LoadFile(folder.File(c.file)));
        for (const wchar_t* record : c.records)
            EXPECT_EQ(1u, m_capture.Log().CountHolding(record)) << std::wstring(record).size();
    }
}

TEST_F(LanguageLoadTest, BuiltInTranslationHoldsTheLibrarysTexts)
{
    std::string xml;
    ASSERT_EQ(S_OK, LoadTextFileResource(&xml));
    ASSERT_EQ(S_OK, m_mgr->LoadXml(xml));
    EXPECT_EQ(0u, m_capture.Log().Count());
    EXPECT_TRUE(m_mgr->IsLoaded());
    EXPECT_STREQ(L"en", m_mgr->GetHelpLanguage());

    // The names are set after the load, and text 251 must still show the new one.
    m_mgr->SetAppNames(L"Quenbrook Pro", L"");
    struct Case
    {
        int id;
        const wchar_t* text;
    } cases[] = {
        {37, L"Exclude SVN/HG/GIT/CVS meta data folders"},
        {38, L"Exclude Program Files folder"},
        {40, L"Exclude Windows system files"},
        {42, L"Exclude Recycle bin"},
        {251, L"Quenbrook Pro Keyboard Hook"},
        {539, L"Problem running task"},
        {540, L"An error has occurred. If the problem persists please contact technical support."},
        {541, L"Additional information"},
        {899, L"Exclude MS Office Temporary Files"},
        {914, L"Exclude EXE, DLL, SYS files"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(c.text, m_mgr->GetText(c.id));
    }
    for (int type : {1, 3, 4})
        EXPECT_STRNE(L"", m_mgr->GetString(-type, 1, -99)) << type;
}

// A translation file in the installation's language folder, removed at the end.
class CLanguageFolderFile
{
public:
    CLanguageFolderFile(const std::wstring& name, const std::string& bytes)
        : m_folder(testsupport::ExecutableFolder() + L"\\config"), m_path(m_folder + L"\\" + name)
    {
        // CreateDirectoryW fails when the folder is already there, so the flag marks the object
        // that made it. Where a test holds several objects, the first makes the folder and, being
        // destroyed last, removes it.
        m_createdFolder = CreateDirectoryW(m_folder.c_str(), nullptr) != FALSE;
        testsupport::WriteWholeFile(m_path, bytes);
    }
    ~CLanguageFolderFile()
    {
        // The file goes first, since RemoveDirectoryW refuses a folder that is not empty.
        DeleteFileW(m_path.c_str());
        if (m_createdFolder)
            RemoveDirectoryW(m_folder.c_str());
    }
    CLanguageFolderFile(const CLanguageFolderFile&) = delete;
    CLanguageFolderFile& operator=(const CLanguageFolderFile&) = delete;

private:
    // Declared before m_path, whose initialiser reads it; members are built in the order of their
    // declaration.
    std::wstring m_folder;
    std::wstring m_path;
    bool m_createdFolder;
};

// A null file leaves the configuration blank, which makes the loader take its default file name.
boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> LanguageConfig(const wchar_t* file)
{
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> config;
    VARNEL::CreateBlankConfigDataMgr(&config);
    if (file != nullptr)
        config->SetString(L"Language", L"File", file);
    return config;
}

// LoadLanguageMgr takes no manager as an argument but finds it in the library registry, so the
// fixture's manager is registered there and the tests can inspect what was loaded into it.
class LoadLanguageMgrTest : public LanguageLoadTest
{
protected:
    void SetUp() override
    {
        LanguageLoadTest::SetUp();
        GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR, m_mgr);
    }
};

TEST_F(LoadLanguageMgrTest, ConfiguredFileOrTheBuiltInTranslation)
{
    CLanguageFolderFile good(L"l10n-test-good.xml", Translation("<dialog id=\"1\"/>", " helplang=\"gd\""));
    CLanguageFolderFile fallback(L"l10n-test-default.xml", Translation("<dialog id=\"1\"/>", " helplang=\"df\""));
    CLanguageFolderFile empty(L"l10n-test-empty.xml", "");
    CLanguageFolderFile broken(L"l10n-test-broken.xml", "<translation><dialog");
    CLanguageFolderFile foreign(L"l10n-test-foreign.xml", "<cfg version=\"2\"/>");
    // The help language tells which source was used: gd the configured file, df the default file,
    // en the built-in text. A configured file that is missing or unusable leads straight to the
    // built-in translation, not to the default file.
    struct Case
    {
        const char* name;
        const wchar_t* configured;  // nullptr: a blank configuration
        const wchar_t* help;
        const wchar_t* record;      // nullptr: none
    } cases[] = {
        {"configured", L"l10n-test-good.xml", L"gd", nullptr},
        {"default", nullptr, L"df", nullptr},
        {"missing", L"l10n-test-missing.xml", L"en", L"Opening xml file"},
        {"empty", L"l10n-test-empty.xml", L"en", L"Parsing language xml"},
        {"broken", L"l10n-test-broken.xml", L"en", L"Parsing language xml"},
        {"foreign", L"l10n-test-foreign.xml", L"en", L"Loading trans element"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_capture.Log().Clear();
        m_mgr->ClearTables();
        boost::shared_ptr<RES::ILanguageMgr> out;
        // S_OK is expected for the fallback rows too: the failed file shows up in the log and not
        // in the result.
        EXPECT_EQ(S_OK, VARNEL::LoadLanguageMgr(&out, LanguageConfig(c.configured), L"l10n-test-default.xml"));
        EXPECT_EQ(static_cast<RES::ILanguageMgr*>(m_mgr.get()), out.get());
        EXPECT_TRUE(m_mgr->IsLoaded());
        EXPECT_STREQ(c.help, m_mgr->GetHelpLanguage());
        if (c.record == nullptr)
            EXPECT_EQ(0u, m_capture.Log().Count());
        else
            EXPECT_EQ(1u, m_capture.Log().CountHolding(c.record));
    }
    EXPECT_EQ(S_OK, VARNEL::LoadLanguageMgr(nullptr, LanguageConfig(nullptr), L"l10n-test-good.xml"));
    EXPECT_STREQ(L"gd", m_mgr->GetHelpLanguage());
}

TEST_F(LoadLanguageMgrTest, BadArgumentsLoadNothing)
{
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> noConfig;
    // Starts with a manager of its own in kept, so the test can tell an untouched out pointer from
    // one that was reset or replaced.
    boost::shared_ptr<RES::ILanguageMgr> kept(new CLanguageMgr());
    RES::ILanguageMgr* before = kept.get();
    EXPECT_EQ(E_POINTER, VARNEL::LoadLanguageMgr(&kept, noConfig, L"x.xml"));
    EXPECT_EQ(E_POINTER, VARNEL::LoadLanguageMgr(&kept, LanguageConfig(nullptr), nullptr));
    EXPECT_FALSE(m_mgr->IsLoaded());

    // An empty pointer takes the manager out of the registry. The arguments are good this time, so
    // the failure is that of the missing manager.
    GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR, boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>());
    EXPECT_EQ(kNoLanguageMgr, VARNEL::LoadLanguageMgr(&kept, LanguageConfig(nullptr), L"x.xml"));
    EXPECT_EQ(before, kept.get());
    EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Checking language mgr"));
    EXPECT_EQ(2u, m_capture.Log().CountHolding(L"Checking arguments"));
}

} // namespace
