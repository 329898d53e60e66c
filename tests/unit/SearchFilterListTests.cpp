/*
 * Checks a list of search filters that is stored as one XML text in a configuration item. Some
 * tests go through the exported load and save functions with a configuration, others use the list
 * class directly to look at the text and the flags. A missing, numeric or empty item gives the
 * built-in filters, while damaged text gives whatever filters can be read from it. The list shares
 * its filters with its callers, so a change to a filter also makes the list dirty.
 */
#include "Varnel/SearchFilterList.h"

#include "StubLanguageMgr.h"
#include "TestSupport.h"
#include "Varnel.h"
#include "Varnel/GlobalMgr.h"
#include "common/DataMgr.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <cwchar>
#include <new>
#include <string>
#include <vector>

namespace {

using INTERNAL_IFC::ISearchFilter;
using INTERNAL_IFC::ISearchFilterList;

typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> Config;

// Lets a failed check print readable text. Each character from 0x80 up becomes a question mark, so
// SavedTextsAreExact compares the wide strings as well.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

Config NewConfig()
{
    return boost::make_shared<CDataMgr>();
}

boost::shared_ptr<ISearchFilterList> Load(const Config& config)
{
    boost::shared_ptr<ISearchFilterList> list;
    EXPECT_EQ(S_OK, VARNEL::LoadSearchFilterList(config, &list));
    return list;
}

// The setters leave the filter dirty, so a test that needs a clean one has to call ClearDirty.
boost::shared_ptr<ISearchFilter> Filter(const std::wstring& descr, const std::wstring& val, int expr, int type,
                                        bool active)
{
    boost::shared_ptr<ISearchFilter> filter;
    EXPECT_EQ(S_OK, VARNEL::CreateBlankSearchFilter(&filter));
    filter->SetDescr(descr);
    filter->SetVal(val);
    filter->SetExpr(expr);
    filter->SetType(type);
    filter->SetActive(active);
    return filter;
}

struct Fields
{
    std::wstring descr;
    std::wstring val;
    int expr;
    int type;
    bool active;
};

void ExpectFields(const Fields& expected, ISearchFilter& filter)
{
    EXPECT_EQ(Narrow(expected.descr), Narrow(filter.GetDescr()));
    EXPECT_EQ(Narrow(expected.val), Narrow(filter.GetVal()));
    EXPECT_EQ(expected.expr, filter.GetExpr());
    EXPECT_EQ(expected.type, filter.GetType());
    EXPECT_EQ(expected.active, filter.IsActive());
}

TEST(SearchFilterList, BuiltInFiltersWhenNothingUsableIsStored)
{
    struct Case
    {
        const char* name;
        std::function<void(INTERNAL_IFC::IConfigDataMgr&)> store;
    } cases[] = {
        {"missing item", [](INTERNAL_IFC::IConfigDataMgr&) {}},
        {"numeric item", [](INTERNAL_IFC::IConfigDataMgr& c) { c.SetInt(L"PersistentFilters", L"List", 7); }},
        {"empty text", [](INTERNAL_IFC::IConfigDataMgr& c) { c.SetString(L"PersistentFilters", L"List", L""); }},
    };
    const std::wstring svn = L"-\\\\(\\.svn|\\.hg|\\.git|cvs)\\\\";
    // Each pair of backslashes in the source is one character in the text. The count guards
    // against a slip in the escapes.
    ASSERT_EQ(27u, svn.size());
    const Fields expected[] = {
        {L"T", svn, 2, 0, false},
        {L"T", L"!$(ProgramFiles);!$(ProgramFilesx86)", 1, 0, false},
        {L"T", L"!$(WindowsFolder)", 1, 0, false},
        {L"T", L"-recycle", 1, 0, false},
        {L"T", L"NOT:*.exe;*.dll;*.sys", 4, 1, false},
        {L"T", L"NOT:<~$", 4, 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The language manager is set for the whole library, so this scope is in place before the
        // stub is set.
        testsupport::CLibraryPointersScope restore;
        boost::shared_ptr<testsupport::CStubLanguageMgr> language =
            boost::make_shared<testsupport::CStubLanguageMgr>(L"T");
        SetLibraryLanguageMgr(language);
        Config config = NewConfig();
        c.store(*config);
        boost::shared_ptr<ISearchFilterList> list = Load(config);
        ASSERT_EQ(6, list->GetCount());
        for (int i = 0; i < 6; ++i)
        {
            ExpectFields(expected[i], *list->GetAt(i));
            EXPECT_FALSE(list->GetAt(i)->IsDirty());
        }
        EXPECT_EQ((std::vector<int>{37, 38, 40, 42, 914, 899}), language->AskedIds());
        // The list is dirty although none of its filters is: the built-in ones are not yet in the
        // configuration, which still needs a save.
        EXPECT_TRUE(list->IsDirty());
    }
}

TEST(SearchFilterList, BuiltInDescriptionsWithoutALanguage)
{
    testsupport::CLibraryPointersScope restore;
    SetLibraryLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>());
    Config config = NewConfig();
    boost::shared_ptr<ISearchFilterList> list = Load(config);
    ASSERT_EQ(6, list->GetCount());
    // Without a language manager each description falls back to a fixed text. Its angle brackets
    // are markup in XML, so the save and load below show that they survive storing.
    EXPECT_EQ(L"<no language>", list->GetAt(0)->GetDescr());
    ASSERT_EQ(S_OK, VARNEL::SaveSearchFilterList(config, list));
    EXPECT_NE(std::wstring::npos, config->GetString(L"PersistentFilters", L"List", L"").find(L"descr"));
    EXPECT_EQ(L"<no language>", Load(config)->GetAt(0)->GetDescr());
}

TEST(SearchFilterList, SavedTextsAreExact)
{
    // The section SF holds the number of filters, and F0, F1 and so on hold one filter each.
    // Numbers are stored in hex.
    const std::wstring head = L"<cfg ver=\"2\"><section name=\"SF\"><size n=\"1\"/></section><section name=\"F0\">";
    const std::wstring tail = L"</section></cfg>";
    // Blanks and markup are stored as base64 with t set to 2: two spaces, bytes 20 20, become
    // ICA=, and the second text is encoded from its UTF-8 bytes C3 A4 20 26 3C. The other texts
    // appear as they are with t set to 3. The kind -3 is written as 64-bit two's complement,
    // fffffffffffffffd.
    struct Case
    {
        const char* name;
        std::vector<boost::shared_ptr<ISearchFilter> > filters;
        std::wstring expected;
    } cases[] = {
        {"empty list", {}, L"<cfg ver=\"2\"><section name=\"SF\"><size n=\"0\"/></section></cfg>"},
        // Items in the order they were set; an empty text is stored as the number 0.
        {"blank filter",
         {boost::make_shared<CSearchFilter>()},
         head + L"<active n=\"0\"/><expr n=\"1\"/><type n=\"0\"/><descr n=\"0\"/><val n=\"0\"/>" + tail},
        {"base64 for blanks and markup",
         {Filter(L"  ", L"\u00e4 &<", 4, 1, true)},
         head + L"<active n=\"1\"/><expr n=\"4\"/><type n=\"1\"/><descr t=\"2\">ICA=\r\n</descr>"
                L"<val t=\"2\">w6QgJjw=\r\n</val>" + tail},
        {"non-ASCII and a negative kind",
         {Filter(L"Gr\u00fc\u00dfe \u65e5", std::wstring(20, L'x'), -3, 0, false)},
         head + L"<active n=\"0\"/><expr n=\"fffffffffffffffd\"/><type n=\"0\"/><descr t=\"3\">Gr\u00fc\u00dfe "
                L"\u65e5</descr><val t=\"3\">xxxxxxxxxxxxxxxxxxxx</val>" + tail},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CSearchFilterList list;
        for (const boost::shared_ptr<ISearchFilter>& filter : c.filters)
            list.Add(filter);
        EXPECT_EQ(Narrow(c.expected), Narrow(list.SaveToString()));
        EXPECT_EQ(c.expected, list.SaveToString());
        // Writing the text changes no flag.
        EXPECT_EQ(!c.filters.empty(), list.IsDirty());
    }
}

TEST(SearchFilterList, RoundTripThroughAConfigurationFile)
{
    testsupport::CTempFolder folder;
    const std::wstring big(5000, L'x');
    const std::vector<Fields> stored = {
        {L"Ohne Ordner \u00e4\u00f6\u00fc \u20ac", L"!C:\\Temp\\\u65e5\u672c", 2, 0, true},
        {L"", L"", 0, 1, false},
        {L"line\r\nbreak & <tag>", big, -5, 2, true},
        {L"   ", L" ", 7, 1, false},
    };
    Config config = NewConfig();
    CSearchFilterList list;
    for (const Fields& f : stored)
        list.Add(Filter(f.descr, f.val, f.expr, f.type, f.active));
    // The list lives on the stack, so the shared pointer gets a deleter that does nothing; the
    // default one would delete an object that was never allocated.
    ASSERT_EQ(S_OK, VARNEL::SaveSearchFilterList(config, boost::shared_ptr<ISearchFilterList>(
                                                             &list, [](ISearchFilterList*) {})));
    // A successful save clears the flags of the list.
    EXPECT_FALSE(list.IsDirty());
    const std::wstring path = folder.File(L"config_v9.xml");
    ASSERT_EQ(S_OK, config->SaveAs(path));

    // A second store, loaded from the file, shows that the values passed through the disk and not
    // just through memory.
    Config reloaded = NewConfig();
    ASSERT_EQ(S_OK, reloaded->LoadFromFile(path));
    boost::shared_ptr<ISearchFilterList> back = Load(reloaded);
    ASSERT_EQ(4, back->GetCount());
    EXPECT_FALSE(back->IsDirty());
    for (size_t i = 0; i < stored.size(); ++i)
    {
        SCOPED_TRACE(i);
        Fields expected = stored[i];
        expected.type = expected.type != 0 ? 1 : 0;  // only two types come back
        ExpectFields(expected, *back->GetAt(static_cast<int>(i)));
        EXPECT_FALSE(back->GetAt(static_cast<int>(i))->IsDirty());
    }
}

// A stored list of "size" size (numbers are stored in hex), then the sections
// given, each with its expr: 1 for the first, and so on.
std::wstring CountedFilters(int size, const std::vector<std::wstring>& sections)
{
    // Sixteen characters are ample: the largest size used, 2147483647, is 7fffffff in hex.
    wchar_t hex[16];
    swprintf(hex, sizeof hex / sizeof hex[0], L"%x", static_cast<unsigned>(size));
    std::wstring text = L"<cfg ver=\"2\"><section name=\"SF\"><size n=\"" + std::wstring(hex) + L"\"/></section>";
    // The expr is written in decimal though it is read as hex. The two agree up to 9, so a caller
    // should pass no more than nine sections.
    for (size_t i = 0; i < sections.size(); ++i)
        text += L"<section name=\"" + sections[i] + L"\"><expr n=\"" + std::to_wstring(i + 1) + L"\"/></section>";
    return text + L"</cfg>";
}

TEST(SearchFilterList, DamagedStoredValues)
{
    struct Case
    {
        const char* name;
        std::wstring stored;
        // The number of filters to come back. Missing filters at the end are filled with blank
        // ones while they stay within a bound: size 4 with two sections gives 4, and size 1000
        // with none gives 1000. Past the bound none are added, so size 2000 with F0 and F2 gives
        // 3, where F1 is the blank between them.
        int expected;
    } cases[] = {
        {"not XML", L"this is no document", 0},
        {"cut short", L"<cfg ver=\"2\"><section name=\"SF\"><size n=\"2\"/></section><section name=\"F0\"><act", 0},
        {"no size", L"<cfg ver=\"2\"><section name=\"F0\"><expr n=\"3\"/></section></cfg>", 0},
        {"negative size", L"<cfg ver=\"2\"><section name=\"SF\"><size n=\"-1\"/></section></cfg>", 0},
        {"size beyond the sections", CountedFilters(4, {L"F0", L"F1"}), 4},
        {"a thousand, no sections", CountedFilters(1000, {}), 1000},
        {"huge size, no sections", CountedFilters(2147483647, {}), 0},
        {"huge size, one section", CountedFilters(2147483647, {L"F0"}), 1},
        {"100,000 with one section", CountedFilters(100000, {L"F0"}), 1},
        {"large size, sections up to F2", CountedFilters(2000, {L"F0", L"F2"}), 3},
        {"other names are no filter sections", CountedFilters(2000, {L"F0", L"F01", L"f3", L"F4x", L"F-5"}), 1},
        {"a section beyond the count", CountedFilters(2000, {L"F0", L"F2000"}), 1},
        // A gap longer than the bound gives the bound's blank filters, then the next section.
        {"long gap", CountedFilters(5000, {L"F0", L"F4999"}), 1 + kMostBlankSearchFilters + 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::CScopedTestLog log;
        Config config = NewConfig();
        config->SetString(L"PersistentFilters", L"List", c.stored);
        DWORD start = GetTickCount();
        boost::shared_ptr<ISearchFilterList> list = Load(config);
        // Catches a loader that works through every number up to a stored size of 2147483647. The
        // unsigned subtraction stays right even if the tick count wraps round in between.
        EXPECT_LT(GetTickCount() - start, 5000u);
        EXPECT_EQ(c.expected, list->GetCount()) ;
        // Damaged text gives a clean list, unlike a missing item, whose built-in filters leave the
        // list dirty.
        EXPECT_FALSE(list->IsDirty());
        // What was read saves small enough for the main configuration.
        ASSERT_EQ(S_OK, VARNEL::SaveSearchFilterList(config, list));
        EXPECT_LT(config->GetString(L"PersistentFilters", L"List", L"").size(), 200000u);
    }
}

// A stored filter is never dropped, however many there are; the last of a gap
// too long for blank filters keeps its own fields.
TEST(SearchFilterList, EveryStoredFilterLoads)
{
    CSearchFilterList many;
    // The bound applies to blank filters only, so a list this long must come back whole. The
    // values run from v0 to v100000.
    const int kMany = 100001;
    for (int i = 0; i < kMany; ++i)
        many.Add(boost::make_shared<CSearchFilter>(L"", L"v" + std::to_wstring(i), i, 0));
    CSearchFilterList back;
    back.LoadFromString(many.SaveToString());
    ASSERT_EQ(kMany, back.GetCount());
    EXPECT_EQ(L"v100000", back.GetAt(kMany - 1)->GetVal());

    CSearchFilterList gap;
    gap.LoadFromString(CountedFilters(5000, {L"F0", L"F4999"}));
    ASSERT_EQ(kMostBlankSearchFilters + 2, gap.GetCount());
    EXPECT_EQ(1, gap.GetAt(0)->GetExpr());
    // The first filter has index 0 and the blanks follow from 1 up to the bound. The filter from
    // F4999 therefore comes right after them and not at index 4999.
    EXPECT_EQ(0, gap.GetAt(kMostBlankSearchFilters)->GetExpr());
    EXPECT_EQ(2, gap.GetAt(kMostBlankSearchFilters + 1)->GetExpr());
}

TEST(SearchFilterList, MissingSectionsGiveFiltersOfDefaults)
{
    CSearchFilterList list;
    list.LoadFromString(L"<cfg ver=\"2\"><section name=\"SF\"><size n=\"4\"/></section><section name=\"F0\">"
                        L"<expr n=\"3\"/><active n=\"1\"/></section><section name=\"F1\"><type n=\"9\"/></section>"
                        L"</cfg>");
    ASSERT_EQ(4, list.GetCount());
    ExpectFields({L"", L"", 3, 0, true}, *list.GetAt(0));
    // The stored type 9 comes back as 1. A filter read without an expr gets 0, whereas a newly
    // made CSearchFilter has 1.
    ExpectFields({L"", L"", 0, 1, false}, *list.GetAt(1));
    ExpectFields({L"", L"", 0, 0, false}, *list.GetAt(2));
    ExpectFields({L"", L"", 0, 0, false}, *list.GetAt(3));
}

TEST(SearchFilterList, DirtyFlags)
{
    CSearchFilterList list;
    // An empty text given to the list itself leaves it empty and clean. The built-in filters come
    // from LoadSearchFilterList.
    list.LoadFromString(L"");
    EXPECT_FALSE(list.IsDirty());

    boost::shared_ptr<ISearchFilter> filter = Filter(L"d", L"v", 1, 0, false);
    filter->ClearDirty();
    filter->SetActive(false);  // the value it held: still dirty
    EXPECT_TRUE(filter->IsDirty());
    // A clone takes over the dirty flag as it stands, set here and clear two lines on.
    EXPECT_TRUE(filter->Clone()->IsDirty());
    filter->ClearDirty();
    EXPECT_FALSE(filter->Clone()->IsDirty());

    list.Add(filter);
    EXPECT_TRUE(list.IsDirty());
    list.ClearDirty();
    list.GetAt(0)->SetVal(L"other");  // the list shares its filters
    EXPECT_TRUE(list.IsDirty());
    EXPECT_EQ(L"other", filter->GetVal());
    // Clears the flags of the filters too; otherwise the changed filter would keep the list dirty.
    list.ClearDirty();
    EXPECT_FALSE(filter->IsDirty());

    list.RemoveAt(1);  // out of range: nothing removed, still dirty
    EXPECT_EQ(1, list.GetCount());
    EXPECT_TRUE(list.IsDirty());
    list.ClearDirty();
    // Index 5 is past the single filter, so nothing is replaced, but the attempt still marks the
    // list.
    list.SetAt(5, Filter(L"x", L"y", 1, 0, false));
    EXPECT_TRUE(list.IsDirty());
    EXPECT_EQ(L"d", list.GetAt(0)->GetDescr());
}

TEST(SearchFilterList, EmptyPointersAndIndicesOutOfRange)
{
    CSearchFilterList list;
    // An empty pointer is ignored without touching the flag, unlike an index out of range, which
    // does set it.
    list.Add(boost::shared_ptr<ISearchFilter>());
    EXPECT_EQ(0, list.GetCount());
    EXPECT_FALSE(list.IsDirty());
    list.Add(Filter(L"a", L"b", 1, 0, false));
    list.ClearDirty();
    // The filter already at this place stays, so the list never holds an empty pointer for GetAt
    // or a save to run into.
    list.SetAt(0, boost::shared_ptr<ISearchFilter>());
    ASSERT_TRUE(list.GetAt(0));
    EXPECT_FALSE(list.IsDirty());
    EXPECT_FALSE(list.GetAt(-1));
    EXPECT_FALSE(list.GetAt(1));
    list.RemoveAt(0);
    EXPECT_EQ(0, list.GetCount());
    EXPECT_NE(std::wstring::npos, list.SaveToString().find(L"<size n=\"0\"/>"));
}

TEST(SearchFilterList, ExportsRefuseNullPointers)
{
    Config config = NewConfig();
    boost::shared_ptr<ISearchFilterList> list = Load(config);
    // The refused load must leave list as it was, since the calls and checks below still use it.
    EXPECT_EQ(E_POINTER, VARNEL::LoadSearchFilterList(Config(), &list));
    EXPECT_EQ(E_POINTER, VARNEL::LoadSearchFilterList(config, nullptr));
    EXPECT_EQ(E_POINTER, VARNEL::SaveSearchFilterList(Config(), list));
    EXPECT_EQ(E_POINTER, VARNEL::SaveSearchFilterList(config, boost::shared_ptr<ISearchFilterList>()));
    EXPECT_EQ(E_POINTER, VARNEL::CreateBlankSearchFilter(nullptr));
    // Loading the built-in filters stores nothing, and neither did the refused saves.
    EXPECT_FALSE(config->HasValue(L"PersistentFilters", L"List"));
    EXPECT_TRUE(list->IsDirty());
}

// A configuration whose text items cannot be had: the store ran out of memory.
class CFailingTextStore : public CDataMgr
{
public:
    std::wstring GetString(const std::wstring&, const std::wstring&, const std::wstring&) override
    {
        throw std::bad_alloc();
    }
    void SetString(const std::wstring&, const std::wstring&, const std::wstring&) override
    {
        throw std::bad_alloc();
    }
};

TEST(SearchFilterList, AFailingConfigurationIsReportedAndChangesNothing)
{
    testsupport::CScopedTestLog log;
    Config failing = boost::make_shared<CFailingTextStore>();
    boost::shared_ptr<ISearchFilterList> list = Load(NewConfig());
    // Starts as the same pointer as list, so the comparison below shows whether a failed load
    // replaced it.
    boost::shared_ptr<ISearchFilterList> loaded = list;
    long hr = S_OK;
    // The store's exception has to end inside the exported function and come out as a failure
    // code.
    EXPECT_NO_THROW(hr = VARNEL::LoadSearchFilterList(failing, &loaded));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_EQ(list, loaded);
    // The changes stay marked: nothing was stored.
    EXPECT_NO_THROW(hr = VARNEL::SaveSearchFilterList(failing, list));
    EXPECT_TRUE(FAILED(hr));
    EXPECT_TRUE(list->IsDirty());
    // One entry for the failed load and one for the failed save.
    EXPECT_EQ(2u, log.Log().Count());
}

TEST(SearchFilterList, SavedEmptyListLoadsEmpty)
{
    Config config = NewConfig();
    boost::shared_ptr<ISearchFilterList> list = Load(config);
    while (list->GetCount() > 0)
        list->RemoveAt(0);
    ASSERT_EQ(S_OK, VARNEL::SaveSearchFilterList(config, list));
    EXPECT_EQ(L"<cfg ver=\"2\"><section name=\"SF\"><size n=\"0\"/></section></cfg>",
              config->GetString(L"PersistentFilters", L"List", L""));
    // A saved empty list is a text with size 0 and not an empty item, so someone who removes every
    // filter does not get the built-in ones back at the next load.
    EXPECT_EQ(0, Load(config)->GetCount());
}

} // namespace
