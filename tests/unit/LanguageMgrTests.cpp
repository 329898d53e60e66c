#include "Varnel/LanguageMgr.h"

#include "TestSupport.h"
#include "Varnel/GlobalMgr.h"
#include "VARNEL/AppIdentity.h"
#include "VARNEL/Localisation.h"
#include "platform/atl/AtlBase.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <chrono>
#include <climits>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using testsupport::CScopedTestLog;

typedef std::vector<std::pair<int, std::wstring> > Entries;

// Cuts each wide character down to a char, which is enough for the ASCII texts passed here; the
// result only labels failures.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// A text list as the loader leaves it: macro texts carry the marker.
CLanguageMgr::SharedTextList MakeList(const Entries& entries)
{
    CLanguageMgr::SharedTextList list = CLanguageMgr::NewTextList();
    for (const auto& entry : entries)
    {
        std::wstring text = entry.second;
        // Marking has to come before storing, because reading looks at the marker to decide
        // whether a text needs replacing. An unmarked macro text would be handed out with its
        // macro still in it.
        CLanguageMgr::MarkAppNameMacros(text);
        CLanguageMgr::StoreText(*list, entry.first, text);
    }
    return list;
}

CLanguageMgr::SharedResData MakeResData(const Entries& texts, const Entries& attributes = Entries())
{
    CLanguageMgr::SharedResData data(new CLanguageMgr::CResData());
    data->texts = MakeList(texts);
    // Without attributes the pointer stays empty, so a dialog that has no attribute list at all
    // can be tested apart from one whose list lacks an entry.
    if (!attributes.empty())
    {
        // Ten slots make index 10 the first one past the end, which the attribute test uses.
        // Attribute texts are stored without MarkAppNameMacros.
        data->attributes.reset(new CLanguageMgr::TextList(10));
        for (const auto& entry : attributes)
            CLanguageMgr::StoreText(*data->attributes, entry.first, entry.second);
    }
    return data;
}

// Tests never leave the application key behind, so SetAppNames writes nothing.
class LanguageMgrTest : public testing::Test
{
protected:
    LanguageMgrTest() : m_mgr(new CLanguageMgr()) {}
    // The result is ignored because the tree is usually absent.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ostrova"); }

    // The text table is string table 2: GetText(7) and GetString(-2, 7, -99) read the same entry.
    void SetText(const Entries& entries) { m_mgr->SetStringTable(CLanguageMgr::kTextTable, MakeList(entries)); }

    boost::shared_ptr<CLanguageMgr> m_mgr;
};

TEST_F(LanguageMgrTest, FreshManagerIsEmpty)
{
    // Text lookups that miss give an empty string, while a missing dialog attribute gives a null
    // pointer. Callers can therefore tell an absent attribute from an empty one.
    EXPECT_FALSE(m_mgr->IsLoaded());
    EXPECT_STREQ(L"", m_mgr->GetString(1, 1, -99));
    EXPECT_STREQ(L"", m_mgr->GetString(-2, 1, -99));
    EXPECT_STREQ(L"", m_mgr->GetText(539));
    EXPECT_EQ(nullptr, m_mgr->GetDialogAttribute(1, 1));
    EXPECT_STREQ(L"", m_mgr->GetHelpLanguage());
    EXPECT_STREQ(L"", m_mgr->GetAppName());
    // The expression interface is the same object seen through another base, so the cast is needed
    // to compare the right address.
    EXPECT_EQ(static_cast<RES::ILanguageRegexMgr*>(m_mgr.get()), m_mgr->GetRegexMgr());
}

TEST_F(LanguageMgrTest, MacrosAreReplacedCaseSensitively)
{
    m_mgr->SetAppNames(L"My App 2", L"Second");
    SetText({
        {1, L"Run %APP_NAME% now"},
        {2, L"%APP_EXE%"},
        {3, L"%app_name%.ini"},
        {4, L"%App_Name% mixed"},
        {5, L"?plain"},
        {6, L"%APP_NAME% and %APP_NAME%"},
        {7, L""},
        {8, L"100% sure"},
    });
    struct Case
    {
        int id;
        const wchar_t* expected;
    } cases[] = {
        {1, L"Run My App 2 now"}, {2, L"MyApp2.exe"}, {3, L"myapp2.ini"}, {4, L"%App_Name% mixed"},
        {5, L"?plain"},           {6, L"My App 2 and My App 2"},       {7, L""},  {8, L"100% sure"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.id);
        EXPECT_STREQ(c.expected, m_mgr->GetText(c.id));
    }
    // An unmarked text is handed out from the table itself, no copy made.
    EXPECT_EQ(m_mgr->GetText(8), m_mgr->GetText(8));
}

// Each macro in its turn over the whole text: a later macro that an earlier replacement
// brings in is replaced too, a text just inserted is not searched again for its own.
TEST_F(LanguageMgrTest, MacrosAreReplacedOneAfterAnother)
{
    struct Case
    {
        const wchar_t* appName;
        const wchar_t* text;
        const wchar_t* expected;
    } cases[] = {
        {L"", L"%APP_%APP_NAME%EXE%", L".exe"},
        {L"A%APP_EXE%", L"%APP_NAME%", L"AA%APP_EXE%.exe"},
        {L"%APP_NAME%", L"<%APP_NAME%|%APP_NAME%>", L"<%APP_NAME%|%APP_NAME%>"},
        {L"%app_name%", L"%APP_NAME%", L"%app_name%"},
        {L"Tool", L"%APP_NAME%%APP_NAME%%APP_EXE%%app_name%", L"ToolToolTool.exetool"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << Narrow(c.text) << " with " << Narrow(c.appName));
        m_mgr->SetAppNames(c.appName, L"");
        SetText({{1, c.text}});
        EXPECT_STREQ(c.expected, m_mgr->GetText(1));
    }
}

TEST_F(LanguageMgrTest, MacrosAreEmptyBeforeTheNamesAreSet)
{
    // Before SetAppNames even the executable macro is empty. After SetAppNames with an empty name
    // it would be ".exe", as a later test shows.
    SetText({{1, L"[%APP_NAME%|%APP_EXE%|%app_name%]"}});
    EXPECT_STREQ(L"[||]", m_mgr->GetText(1));
}

TEST_F(LanguageMgrTest, MarkerOnlyForAnyCaseOfTheMacroPrefix)
{
    // A text is marked if it holds "%app_" in any case at any position, or if it already starts
    // with "?". The second rule doubles a real leading question mark, so that removing the marker
    // restores the text. "%app" lacks the underscore and "x?" has its mark in the wrong place, so
    // both stay as they are.
    struct Case
    {
        const wchar_t* text;
        bool marked;
    } cases[] = {
        {L"%app_name%", true}, {L"x %APP_EXE%", true}, {L"%ApP_other", true}, {L"%app", false}, {L"app_", false},
        {L"", false},          {L"?kept", true},      {L"x?", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.text));
        std::wstring text = c.text;
        CLanguageMgr::MarkAppNameMacros(text);
        EXPECT_EQ(c.marked ? L"?" + std::wstring(c.text) : std::wstring(c.text), text);
    }
}

TEST_F(LanguageMgrTest, SetAppNamesDerivesExecutableAndLowerCaseNames)
{
    // The table is stored once, before any name is set. The result changes with each case because
    // macros are replaced on reading, not on storing.
    SetText({{1, L"%APP_EXE%"}});
    // Whitespace of every kind tried here is dropped from the derived names only. " A\tB\r\nC\v\fD
    // " gives "ABCD.exe" and "abcd", while GetAppName returns it untouched.
    struct Case
    {
        const wchar_t* appName;
        const wchar_t* exe;
        const wchar_t* lower;
    } cases[] = {
        {L"My App 2", L"MyApp2.exe", L"myapp2"},
        {L"", L".exe", L""},
        {L" A\tB\r\nC\v\fD ", L"ABCD.exe", L"abcd"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.appName));
        m_mgr->SetAppNames(c.appName, L"the second");
        EXPECT_STREQ(c.appName, m_mgr->GetAppName());
        EXPECT_STREQ(L"the second", m_mgr->GetSecondAppName());
        EXPECT_STREQ(c.lower, m_mgr->GetAppNameLower());
        EXPECT_STREQ(c.exe, m_mgr->GetText(1));
    }
}

TEST_F(LanguageMgrTest, SetAppNamesStoresTheDefaultAppName)
{
    ATL::CRegKey key;
    // The name is only stored if this key already exists, so the test has to create it first.
    ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_CURRENT_USER, L"Software\\Ostrova\\QuenbrookPro"));
    m_mgr->SetAppNames(L"Stored Name", L"");
    std::wstring name;
    EXPECT_EQ(S_OK, VARNEL::GetDefaultAppName(&name));
    EXPECT_EQ(L"Stored Name", name);
    // Windows keeps a deleted key until its last handle is closed, so the handle goes before the
    // tree.
    key.Close();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ostrova");
}

// A log that, at its first record, asks another thread for the application name
// and says whether that thread got it within a while.
class CNameReaderLog : public testsupport::CRecordingLog
{
public:
    explicit CNameReaderLog(CLanguageMgr& mgr) : m_mgr(mgr) {}
    ~CNameReaderLog() override
    {
        if (m_reader.joinable())
            m_reader.join();
    }
    long WriteError(const CCP_Exception& error, const std::wstring& reportText) override
    {
        if (!m_reader.joinable())
        {
            m_reader = std::thread([this] {
                m_mgr.GetAppName();
                m_read.set_value();
            });
            m_readInTime = m_read.get_future().wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
        }
        return CRecordingLog::WriteError(error, reportText);
    }
    // Whether the name could be read while the caller of the first record waited.
    bool ReadInTime() const { return m_readInTime; }
    bool Asked() const { return m_reader.joinable(); }

private:
    CLanguageMgr& m_mgr;
    std::promise<void> m_read;
    std::thread m_reader;
    bool m_readInTime = false;
};

// Without the application key the registry write fails and reports while the
// manager's lock is still held: the name cannot be read meanwhile.
TEST_F(LanguageMgrTest, SetAppNamesWritesTheDefaultNameUnderTheLock)
{
    CScopedTestLog capture;
    boost::shared_ptr<CNameReaderLog> log = boost::make_shared<CNameReaderLog>(*m_mgr);
    LookupLogMgr()->SetDefaultLog(log);
    m_mgr->SetAppNames(L"Locked Name", L"");
    ASSERT_TRUE(log->Asked());
    EXPECT_FALSE(log->ReadInTime());
    EXPECT_EQ(1u, log->CountHolding(L"Opening application key"));
}

// Dialog 300 and menu 400 beside string tables 1 and 2.
class GetStringTest : public LanguageMgrTest
{
protected:
    void SetUp() override
    {
        LanguageMgrTest::SetUp();
        m_mgr->SetStringTable(1, MakeList({{7, L"one-7"}}));
        // Entry 7 exists in both tables with different texts and entry 8 only here, so each result
        // shows which table it came from.
        SetText({{7, L"two-7"}, {8, L"two-8"}});
        m_mgr->AddResData(300, MakeResData({{0, L"Caption"}, {4, L"dlg-4"}, {12, L"twelve"}}));
        m_mgr->AddResData(400, MakeResData({{4, L"menu-4"}}));
    }
};

TEST_F(GetStringTest, OverrideTableIsReadFirstUnlessItIsTheSameOrNone)
{
    // A negative id selects a string table, so -2 reads table 2. The override is tried first, and
    // its sign does not matter: 1 and -1 both name table 1. If it has no such entry or no such
    // table exists, the table of the id is read. An override can answer even when the id names no
    // table, as INT_MIN + 1 shows. INT_MIN is tried because it has no positive counterpart in an
    // int.
    struct Case
    {
        int id;
        int index;
        int overrideType;
        const wchar_t* expected;
    } cases[] = {
        {-2, 7, -99, L"two-7"},
        {-2, 7, -2, L"two-7"},
        {-2, 7, 1, L"one-7"},
        {-2, 7, -1, L"one-7"},
        {-2, 8, 1, L"two-8"},  // table 1 has no entry 8
        {-2, 9, 1, L""},
        {-2, 7, INT_MIN, L"two-7"},
        {-2, 7, 6, L"two-7"},  // no table 6
        {-3, 7, -99, L""},     // table 3 not loaded
        {-7, 7, -99, L""},     // beyond the tables
        {INT_MIN, 7, -99, L""},
        {INT_MIN, 7, INT_MIN, L""},
        {INT_MIN + 1, 7, 1, L"one-7"},
        {-2, -1, -99, L""},
        {-2, INT_MAX, -99, L""},
        {300, 4, 1, L"dlg-4"},  // the override means nothing for dialogs and menus
        {300, 0, -99, L"Caption"},
        {400, 4, -99, L"menu-4"},
        {301, 4, 1, L""},
        {300, 99, 0, L""},
        {300, -5, 0, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.id << ", " << c.index << ", " << c.overrideType);
        const wchar_t* text = m_mgr->GetString(c.id, c.index, c.overrideType);
        // A miss must give an empty string that callers can use at once, not a null pointer.
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.expected, text);
    }
}

TEST_F(GetStringTest, GetTextReadsTheTextTable)
{
    // The argument is always an entry number here. A negative one is a miss and does not select a
    // table as it would in GetString.
    EXPECT_STREQ(L"two-7", m_mgr->GetText(7));
    EXPECT_STREQ(L"", m_mgr->GetText(9));
    EXPECT_STREQ(L"", m_mgr->GetText(-7));
    EXPECT_STREQ(L"", m_mgr->GetText(INT_MIN));
    EXPECT_STREQ(L"", m_mgr->GetText(INT_MAX));
}

TEST_F(GetStringTest, TranslateTextPlaceholders)
{
    // These come back as the very pointer passed in, so the test compares addresses and not
    // contents. "{0}" is among them although dialog 300 has an entry 0, its caption.
    const wchar_t* same[] = {L"{0}", L"{1", L"{a}", L"x{5}", L"plain", L"", L"{"};
    for (const wchar_t* text : same)
    {
        SCOPED_TRACE(Narrow(text));
        EXPECT_EQ(text, m_mgr->TranslateText(300, text, -99));
    }
    EXPECT_EQ(nullptr, m_mgr->TranslateText(300, nullptr, -99));

    // The number is read up to the first character that is not a digit: "{12abc" gives 12 and so
    // "twelve". Once a text counts as a placeholder, a missing entry or a number too large for an
    // int gives an empty string, not the original text.
    struct Case
    {
        int id;
        const wchar_t* text;
        int overrideType;
        const wchar_t* expected;
    } cases[] = {
        {300, L"{12}", -99, L"twelve"},
        {300, L"{12abc", -99, L"twelve"},
        {300, L"{4}", 1, L"dlg-4"},
        {300, L"{9}", -99, L""},
        {300, L"{99999999999999999999}", -99, L""},
        {-2, L"{7}", 1, L"one-7"},
        {-2, L"{8}", 1, L"two-8"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.text));
        EXPECT_STREQ(c.expected, m_mgr->TranslateText(c.id, c.text, c.overrideType));
    }
}

TEST(PlaceholderText, NeedsBraceDigitAndOneMore)
{
    // The check wants an opening brace, a digit and at least one more character of any kind; a
    // closing brace is not required. "{0}" passes here, and it is TranslateText that leaves it
    // alone.
    EXPECT_TRUE(IsPlaceholderText(L"{1}"));
    EXPECT_TRUE(IsPlaceholderText(L"{0}"));
    EXPECT_TRUE(IsPlaceholderText(L"{12abc"));
    EXPECT_FALSE(IsPlaceholderText(L"{1"));
    EXPECT_FALSE(IsPlaceholderText(L"{a}"));
    EXPECT_FALSE(IsPlaceholderText(L"x{5}"));
    EXPECT_FALSE(IsPlaceholderText(L""));
    EXPECT_FALSE(IsPlaceholderText(nullptr));
}

TEST_F(LanguageMgrTest, DialogAttributesAreReadAsStored)
{
    // The second attribute looks like a marked macro text. It has to come back with its "?" and
    // macro intact even though a name is set.
    m_mgr->AddResData(300, MakeResData({{0, L"Dialog"}}, {{1, L"700"}, {2, L"?%APP_NAME%"}}));
    m_mgr->AddResData(301, MakeResData({{0, L"No maxgrow"}}));
    m_mgr->AddResData(400, MakeResData({{1, L"Menu item"}}));
    m_mgr->SetAppNames(L"Name", L"");
    // Index 0 is an unfilled slot, and 10 and -1 lie outside the list. Dialog 301 and menu 400
    // have texts but no attribute list, and 999 and -300 are unknown ids. All of them give null.
    struct Case
    {
        int dialogId;
        int index;
        const wchar_t* expected;  // nullptr: NULL
    } cases[] = {
        {300, 1, L"700"}, {300, 2, L"?%APP_NAME%"}, {300, 0, nullptr}, {300, 10, nullptr}, {300, -1, nullptr},
        {301, 1, nullptr}, {400, 1, nullptr},        {999, 1, nullptr}, {-300, 1, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.dialogId << ", " << c.index);
        const wchar_t* text = m_mgr->GetDialogAttribute(c.dialogId, c.index);
        if (c.expected == nullptr)
            EXPECT_EQ(nullptr, text);
        else
            EXPECT_STREQ(c.expected, text);
    }
}

TEST_F(LanguageMgrTest, SubstitutedTextOutlivesNinetyNineLaterOnes)
{
    m_mgr->SetAppNames(L"Keeper", L"");
    Entries entries;
    // Each text holds a macro, so each read needs a substituted copy. Counting from 1000 keeps
    // every number at four digits and thus every copy at the same length.
    for (int id = 1; id <= 100; ++id)
        entries.push_back({id, L"%APP_NAME% text " + std::to_wstring(1000 + id)});
    SetText(entries);

    // The caller does not own this pointer. It must stay valid while ids 2 to 100 are read, which
    // makes 99 further copies.
    const wchar_t* first = m_mgr->GetText(1);
    const std::wstring expected = L"Keeper text 1001";
    for (int id = 2; id <= 100; ++id)
        m_mgr->GetText(id);
    // A freed copy's memory would be reused by strings of the same size.
    std::vector<std::wstring> filler(8, std::wstring(expected.size(), L'#'));
    EXPECT_EQ(expected, std::wstring(first));
}

TEST_F(LanguageMgrTest, RegexIsCompiledOnceCaseInsensitively)
{
    SetText({{5, L"a\\d+"}});
    // GetRegex compiles the text with that id on first use and ignores case. It then hands out the
    // same shared object, which the pointer comparison below proves.
    CLanguageMgr::SharedRegex regex = m_mgr->GetRegex(5);
    ASSERT_TRUE(regex);
    EXPECT_TRUE(boost::regex_search(std::wstring(L"xA12"), *regex));
    EXPECT_TRUE(boost::regex_search(std::wstring(L"a12"), *regex));
    EXPECT_FALSE(boost::regex_search(std::wstring(L"ab"), *regex));
    EXPECT_EQ(regex, m_mgr->GetRegex(5));

    // A changed text keeps the cached expression until its slot is replaced.
    SetText({{5, L"b+"}});
    EXPECT_EQ(regex, m_mgr->GetRegex(5));
    // CompileRegex puts its result into slot 5 whatever was there before. The last argument asks
    // for case to count, so "A12" no longer matches.
    CLanguageMgr::SharedRegex replaced = m_mgr->CompileRegex(5, L"a\\d+", true);
    EXPECT_EQ(replaced, m_mgr->GetRegex(5));
    EXPECT_TRUE(boost::regex_search(std::wstring(L"a12"), *replaced));
    EXPECT_FALSE(boost::regex_search(std::wstring(L"A12"), *replaced));
}

TEST_F(LanguageMgrTest, RegexIdsOutsideTheTableGiveEmptyPointers)
{
    SetText({{1, L"x"}});
    // Expression ids start at 1, unlike text entries, where 0 is in use. A lookup outside the
    // range gives an empty pointer, while compiling into such a slot throws.
    for (int id : {0, -1, -1000, INT_MIN, CLanguageMgr::kMaxResId + 1, INT_MAX})
    {
        SCOPED_TRACE(id);
        EXPECT_FALSE(m_mgr->GetRegex(id));
    }
    EXPECT_THROW(m_mgr->CompileRegex(0, L"x", false), CCP_Exception);
    EXPECT_THROW(m_mgr->CompileRegex(CLanguageMgr::kMaxResId + 1, L"x", false), CCP_Exception);
}

TEST_F(LanguageMgrTest, RegexTableGrowsForLargeIdsAlsoAfterClearTables)
{
    SetText({{1500, L"^k"}, {CLanguageMgr::kMaxResId, L"z+"}});
    // The second round shows that the expression table can grow again after it has been cleared.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "as built" : "after ClearTables");
        if (round == 1)
        {
            m_mgr->ClearTables();
            SetText({{1500, L"^k"}, {CLanguageMgr::kMaxResId, L"z+"}});
        }
        // The highest id is asked for first, so the table has to reach its full size in one call;
        // 1500 then falls inside it.
        CLanguageMgr::SharedRegex high = m_mgr->GetRegex(CLanguageMgr::kMaxResId);
        ASSERT_TRUE(high);
        EXPECT_TRUE(boost::regex_search(std::wstring(L"ZZ"), *high));
        EXPECT_EQ(high, m_mgr->GetRegex(CLanguageMgr::kMaxResId));
        CLanguageMgr::SharedRegex middle = m_mgr->GetRegex(1500);
        ASSERT_TRUE(middle);
        EXPECT_TRUE(boost::regex_search(std::wstring(L"Kite"), *middle));
    }
}

TEST_F(LanguageMgrTest, ClearTablesEmptiesTheCachedExpressions)
{
    SetText({{5, L"a"}});
    CLanguageMgr::SharedRegex before = m_mgr->GetRegex(5);
    m_mgr->ClearTables();
    SetText({{5, L"b"}});
    CLanguageMgr::SharedRegex after = m_mgr->GetRegex(5);
    ASSERT_TRUE(after);
    // "before" still holds the old expression, so a new one cannot sit at the same address by
    // chance and hide a stale cache.
    EXPECT_NE(before, after);
    EXPECT_TRUE(boost::regex_search(std::wstring(L"B"), *after));
}

TEST_F(LanguageMgrTest, InvalidExpressionIsReportedAndGivesAnEmptyPointer)
{
    SetText({{9, L"a("}, {10, L"ok"}});
    CScopedTestLog capture;
    // A failed compilation is not cached. The second call tries again and writes its own record,
    // which is why two are expected below.
    EXPECT_FALSE(m_mgr->GetRegex(9));
    EXPECT_FALSE(m_mgr->GetRegex(9));
    ASSERT_EQ(2u, capture.Log().Count());
    // The literal is unsigned, and the cast turns it into the negative value that a 32-bit long
    // holds for a failure code.
    EXPECT_EQ(static_cast<long>(0x80040604), capture.Log().Entries()[0].hr);
    EXPECT_TRUE(m_mgr->GetRegex(10));
}

TEST_F(LanguageMgrTest, ComboBoxPatternIsCompiledOnce)
{
    CLanguageMgr::SharedRegex pattern = m_mgr->ComboBoxPattern();
    ASSERT_TRUE(pattern);
    EXPECT_TRUE(boost::regex_search(std::wstring(L"ComboBoxEx32"), *pattern));
    EXPECT_FALSE(boost::regex_search(std::wstring(L"Edit"), *pattern));
    EXPECT_EQ(pattern, m_mgr->ComboBoxPattern());
}

TEST_F(LanguageMgrTest, ClearTablesDropsTranslationButKeepsNames)
{
    m_mgr->SetAppNames(L"Kept", L"Also kept");
    m_mgr->SetHelpLanguage(L"de");
    m_mgr->AddResData(300, MakeResData({{1, L"dialog text"}}));
    m_mgr->SetStringTable(4, MakeList({{1, L"rowkeeper"}}));
    SetText({{1, L"text"}});
    ASSERT_TRUE(m_mgr->IsLoaded());

    // Clearing drops resource maps and string tables alike. The application names and the help
    // language do not belong to the translation and must survive it.
    m_mgr->ClearTables();
    EXPECT_FALSE(m_mgr->IsLoaded());
    EXPECT_STREQ(L"", m_mgr->GetString(300, 1, -99));
    EXPECT_STREQ(L"", m_mgr->GetString(-4, 1, -99));
    EXPECT_STREQ(L"", m_mgr->GetText(1));
    EXPECT_STREQ(L"Kept", m_mgr->GetAppName());
    EXPECT_STREQ(L"Also kept", m_mgr->GetSecondAppName());
    EXPECT_STREQ(L"de", m_mgr->GetHelpLanguage());

    // A table loaded again is usable.
    SetText({{1, L"back"}});
    EXPECT_STREQ(L"back", m_mgr->GetText(1));
}

TEST_F(LanguageMgrTest, ResourceEntriesKeepTheFirstAndMayBeShared)
{
    EXPECT_FALSE(m_mgr->IsLoaded());
    // Only dialog and menu maps make a manager count as loaded; string tables alone do not.
    m_mgr->SetStringTable(1, MakeList({{1, L"only strings"}}));
    EXPECT_FALSE(m_mgr->IsLoaded());

    CLanguageMgr::SharedResData first = MakeResData({{1, L"first"}});
    EXPECT_TRUE(m_mgr->AddResData(300, first));
    // A second entry for a taken id is refused by the return value, without an exception, and the
    // first one stays.
    EXPECT_FALSE(m_mgr->AddResData(300, MakeResData({{1, L"second"}})));
    // Two ids may point to one map. FindResData hands out the stored pointer itself, so nothing is
    // copied.
    EXPECT_TRUE(m_mgr->AddResData(301, m_mgr->FindResData(300)));
    EXPECT_TRUE(m_mgr->IsLoaded());
    EXPECT_STREQ(L"first", m_mgr->GetString(300, 1, -99));
    EXPECT_STREQ(L"first", m_mgr->GetString(301, 1, -99));
    EXPECT_EQ(first, m_mgr->FindResData(301));
    EXPECT_FALSE(m_mgr->FindResData(302));
    // An empty pointer throws and must leave no entry behind for 302.
    EXPECT_THROW(m_mgr->AddResData(302, CLanguageMgr::SharedResData()), CCP_Exception);
    EXPECT_FALSE(m_mgr->FindResData(302));

    // This clears less than ClearTables: string table 1 stays readable.
    m_mgr->ClearResources();
    EXPECT_FALSE(m_mgr->IsLoaded());
    EXPECT_STREQ(L"only strings", m_mgr->GetString(-1, 1, -99));
}

TEST(TextList, GrowsByTwiceThePlusTwoAndRefusesIdsOutsideTheRange)
{
    CLanguageMgr::SharedTextList list = CLanguageMgr::NewTextList();
    EXPECT_EQ(200u, list->size());
    CLanguageMgr::GrowTextList(*list, 199);
    EXPECT_EQ(200u, list->size());
    CLanguageMgr::GrowTextList(*list, 200);
    EXPECT_EQ(402u, list->size());
    // Growth repeats size * 2 + 2 until the id fits: 402, 806, 1614 and so on up to 51710, then
    // 103422.
    CLanguageMgr::StoreText(*list, CLanguageMgr::kMaxResId, L"last");
    EXPECT_EQ(103422u, list->size());

    CLanguageMgr::TextList empty;
    // The added two let an empty list grow at all. For id 5 it goes from 0 to 2 to 6.
    CLanguageMgr::GrowTextList(empty, 5);
    EXPECT_EQ(6u, empty.size());

    // An id outside the range must throw before anything is resized, since a negative one would
    // become huge as an unsigned size.
    for (int id : {-1, INT_MIN, CLanguageMgr::kMaxResId + 1, INT_MAX})
    {
        SCOPED_TRACE(id);
        EXPECT_THROW(CLanguageMgr::GrowTextList(*list, id), CCP_Exception);
    }
    CLanguageMgr mgr;
    // Tables are set by their plain number. The negated form belongs to GetString, so -1 is
    // refused here.
    EXPECT_THROW(mgr.SetStringTable(-1, list), CCP_Exception);
    EXPECT_THROW(mgr.SetStringTable(INT_MAX, list), CCP_Exception);
}

TEST(LanguageMgrSlots, ReservedSucceedAndDoNothing)
{
    CLanguageMgr mgr;
    CScopedTestLog capture;
    EXPECT_EQ(S_OK, mgr.Reserved1(1));
    EXPECT_EQ(S_OK, mgr.Reserved2(2));
    EXPECT_EQ(0u, capture.Log().Count());
}

// Counts its destructions, to see that a delete reached the whole object.
class CCountedLanguageMgr : public CLanguageMgr
{
public:
    explicit CCountedLanguageMgr(int* destroyed) : m_destroyed(destroyed) {}
    ~CCountedLanguageMgr() override { ++*m_destroyed; }

private:
    int* m_destroyed;
};

// Through a plain pointer to the interface: a shared pointer would remember the
// object's own type and destroy it whole either way.
template <class Interface>
void DeleteThrough(int* destroyed)
{
    std::unique_ptr<Interface> held(new CCountedLanguageMgr(destroyed));
    held.reset();
}

TEST(LanguageMgrSlots, DeletingThroughAnyInterfaceDestroysTheObject)
{
    struct Case
    {
        const char* name;
        void (*deleteThrough)(int*);
    } cases[] = {
        {"ILanguageMgr", &DeleteThrough<RES::ILanguageMgr>},
        {"ILanguageRegexMgr", &DeleteThrough<RES::ILanguageRegexMgr>},
        {"IUnknownMgr", &DeleteThrough<INTERNAL_IFC::IUnknownMgr>},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        int destroyed = 0;
        c.deleteThrough(&destroyed);
        EXPECT_EQ(1, destroyed);
    }
}

TEST(GetLanguageMgr, HandsOutTheRegisteredManagerOrNothing)
{
    // The pointer starts out filled so that the second call can show it is emptied, not just left
    // alone.
    boost::shared_ptr<RES::ILanguageMgr> out(new CLanguageMgr());
    {
        CScopedTestLog capture;
        boost::shared_ptr<CLanguageMgr> registered(new CLanguageMgr());
        GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR, registered);
        EXPECT_EQ(S_OK, VARNEL::GetLanguageMgr(&out));
        // The interface is a base of CLanguageMgr and may lie at another address, so the pointer
        // is converted before comparing.
        EXPECT_EQ(static_cast<RES::ILanguageMgr*>(registered.get()), out.get());

        // Registering an empty pointer removes the manager, which also keeps it from reaching
        // later tests. Having no manager still counts as success.
        GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR,
                                        boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>());
        EXPECT_EQ(S_OK, VARNEL::GetLanguageMgr(&out));
        EXPECT_FALSE(out);
    }
}

// Lookups take the manager's lock, so they never see a table half-replaced.
TEST_F(LanguageMgrTest, LookupsRunSafelyBesideClearTables)
{
    SetText({{1, L"x"}});
    volatile bool stop = false;
    std::thread writer([&] {
        for (int round = 0; round < 3000; ++round)
        {
            m_mgr->ClearTables();
            // The second id runs from 2 to 1001. From 200 on it forces the new list to grow, so
            // tables of several sizes are swapped in under the reader.
            SetText({{1, L"x"}, {round % 1000 + 2, L"y"}});
            // ClearTables has just emptied the maps, so the id is free again in every round.
            m_mgr->AddResData(round % 50, MakeResData({{1, L"d"}}));
        }
        stop = true;
    });
    size_t lookups = 0;
    while (!stop)
    {
        // Only the pointer is tested. The reader may arrive between clearing and refilling, when
        // the text is empty, and the writer may drop the table before its characters could be
        // read.
        EXPECT_NE(nullptr, m_mgr->GetText(1));
        EXPECT_NE(nullptr, m_mgr->GetString(lookups % 50, 1, -99));
        m_mgr->GetRegex(static_cast<int>(lookups % 900) + 1);
        ++lookups;
    }
    // The thread uses the fixture's manager and local variables, and destroying a thread that was
    // not joined would end the process.
    writer.join();
    // Without a single lookup the test would have shown nothing about running side by side.
    EXPECT_LT(0u, lookups);
}

} // namespace
