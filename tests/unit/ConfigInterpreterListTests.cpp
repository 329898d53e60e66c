/*
 * Checks how an interpreter list keeps, finds and merges entries. The list shares entry objects
 * with its callers and keeps insertion order until an entry is read by index, which sorts it by
 * display name. That order matters beyond display, because the first entry for a file type is its
 * handler, and the active checks ask that handler alone. The two merges work in opposite
 * directions: OverrideWith lays a user's stored choices over installed defaults, while UpdateFrom
 * keeps a host's own entries and takes from the current list only which entries exist.
 */
#include "Varnel/ConfigInterpreterList.h"

#include "TestSupport.h"
#include "Varnel/ConfigInterpreter.h"
#include "common/Helpers.h"
#include "common/QBStream.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace {

using INTERNAL_IFC::IConfigInterpreter;
using testsupport::CScopedTestLog;
typedef boost::shared_ptr<IConfigInterpreter> Entry;

// Put before the lower-case file type to form the unique name of a filter entry, both in
// AddIFilterType and for the entries that OverrideWith creates.
const wchar_t kFilterPrefix[] = L"{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_";

Entry Make(const std::wstring& display, const std::wstring& unique, const std::wstring& types,
           const std::wstring& kind, bool active, bool filter = false)
{
    boost::shared_ptr<CConfigInterpreter> entry = boost::make_shared<CConfigInterpreter>();
    entry->SetDisplayName(display);
    entry->SetUniqueName(unique);
    entry->SetFileTypes(types);
    entry->SetInterpreterType(kind);
    entry->SetActive(active);
    entry->SetUseIFilter(filter);
    return entry;
}

// Reads by index and therefore sorts the list as a side effect; don't call it where insertion
// order still matters.
std::vector<std::wstring> DisplayNamesInOrder(CConfigInterpreterList& list)
{
    std::vector<std::wstring> names;
    for (int i = 0; i < list.GetCount(); ++i)
    {
        Entry entry;
        EXPECT_EQ(S_OK, list.GetAt(i, &entry));
        // The placeholder turns an empty slot into a failed comparison instead of a crash.
        names.push_back(entry ? entry->GetDisplayName() : L"<empty>");
    }
    return names;
}

TEST(ConfigInterpreterList, AddRefusesTheReservedNameAndAnEmptyPointer)
{
    CScopedTestLog active;
    CConfigInterpreterList list;
    // The reserved name is matched without regard to case. The call succeeds but adds nothing, so
    // a caller must not take S_OK to mean that the list has grown.
    EXPECT_EQ(S_OK, list.Add(Make(L"Default", L"HTTP://schemas.ostrova.example/UTF8default", L"txt", L"", true)));
    EXPECT_EQ(0, list.GetCount());
    EXPECT_EQ(E_POINTER, list.Add(Entry()));
    EXPECT_EQ(0, list.GetCount());
    // The missing pointer is reported, the reserved name is passed over in silence.
    EXPECT_EQ(1u, active.Log().Count());
    // A name that merely begins with the reserved one is an ordinary name.
    EXPECT_EQ(S_OK, list.Add(Make(L"Other", L"http://schemas.ostrova.example/utf8default/x", L"txt", L"", true)));
    EXPECT_EQ(1, list.GetCount());
}

TEST(ConfigInterpreterList, TheHandlerIsTheFirstInListOrder)
{
    CConfigInterpreterList list;
    EXPECT_FALSE(list.IsFileTypeHandled(L"txt")) << "empty list";
    list.Add(Make(L"Zeta", L"z", L"txt", L"textconverter", true));
    list.Add(Make(L"alpha", L"a", L"TXT,doc", L"textconverter", true));
    list.Add(Make(L"Default", L"d", L"pdf,txt", L"ifilter defaultinterpreter", true));
    EXPECT_EQ(L"Zeta", list.FindHandlerForFileType(L"txt")->GetDisplayName()) << "before sorting";
    Entry first;
    // Called only to sort the list. Both active entries handle txt, so the handler changes from
    // Zeta, which was added first, to alpha, which sorts first.
    list.GetAt(0, &first);
    EXPECT_EQ(L"alpha", list.FindHandlerForFileType(L"Txt")->GetDisplayName()) << "after sorting";
    EXPECT_TRUE(list.IsFileTypeHandled(L"doc"));
    EXPECT_FALSE(list.IsFileTypeHandled(L"pdf")) << "a default interpreter handles nothing";
    // File types are compared without a leading dot, so a caller has to strip it first.
    EXPECT_FALSE(list.IsFileTypeHandled(L".doc"));
}

TEST(ConfigInterpreterList, GetAtInDisplayNameOrder)
{
    CScopedTestLog active;
    CConfigInterpreterList list;
    // The mixed capitals tell the two orders apart: an ordinal sort would give ALPHA, Gamma, beta,
    // delta.
    for (const wchar_t* name : {L"beta", L"Gamma", L"ALPHA", L"delta"})
        list.Add(Make(name, name, L"", L"", true));
    EXPECT_EQ((std::vector<std::wstring>{L"ALPHA", L"beta", L"delta", L"Gamma"}), DisplayNamesInOrder(list));

    // A renamed entry does not resort the list; the next Add does.
    Entry entry;
    list.GetAt(0, &entry);
    // The list shares the entry object, so it shows the new name at once, but at the old position
    // 0. The order is out of date until an Add asks for a new sort.
    entry->SetDisplayName(L"zulu");
    EXPECT_EQ((std::vector<std::wstring>{L"zulu", L"beta", L"delta", L"Gamma"}), DisplayNamesInOrder(list));
    list.Add(Make(L"epsilon", L"e", L"", L"", true));
    EXPECT_EQ((std::vector<std::wstring>{L"beta", L"delta", L"epsilon", L"Gamma", L"zulu"}), DisplayNamesInOrder(list));

    // The list has five entries by now, so 5 is the first index past the end.
    for (int outside : {-1, 5, 1000})
    {
        // Filled beforehand to show that an index outside the list clears the pointer while still
        // returning S_OK. The caller has to test the pointer, not the result.
        Entry out = entry;
        EXPECT_EQ(S_OK, list.GetAt(outside, &out)) << outside;
        EXPECT_FALSE(out) << outside;
    }
    EXPECT_EQ(E_POINTER, list.GetAt(0, nullptr));
    // The null argument is the single report; indexes outside the list are not logged.
    EXPECT_EQ(1u, active.Log().Count());
}

TEST(ConfigInterpreterList, LookupsByName)
{
    CScopedTestLog active;
    CConfigInterpreterList list;
    // The capital is there to show that unique names are kept in lower case: only "{word}" finds
    // the entry, and a caller has to lower the name first.
    Entry word = Make(L"Word Files", L"{Word}", L"doc", L"textconverter", true);
    list.Add(Make(L"Other", L"other", L"", L"", true));
    list.Add(word);

    Entry out;
    EXPECT_EQ(S_OK, list.FindByUniqueName(L"{word}", &out));
    EXPECT_EQ(word, out) << "the list's own object";
    Entry untouched = Make(L"x", L"x", L"", L"", false);
    // A failed lookup leaves the caller's pointer as it was, unlike GetAt, so the result must be
    // checked before the pointer is used.
    out = untouched;
    EXPECT_EQ(S_FALSE, list.FindByUniqueName(L"{Word}", &out)) << "capitals never match";
    EXPECT_EQ(untouched, out);
    EXPECT_EQ(E_POINTER, list.FindByUniqueName(L"{word}", nullptr));

    for (const wchar_t* name : {L"word files", L"WORD FILES", L"Word Files"})
    {
        // Reset in each round so that a match left from the round before can't hide a miss.
        out.reset();
        EXPECT_TRUE(list.FindByDisplayName(name, &out)) << name;
        EXPECT_EQ(word, out);
    }
    out = untouched;
    EXPECT_FALSE(list.FindByDisplayName(L"Word File", &out));
    EXPECT_EQ(untouched, out);
    EXPECT_FALSE(list.FindByDisplayName(L"Word Files", nullptr));
}

TEST(ConfigInterpreterList, Predicates)
{
    using namespace INTERNAL_IFC;
    // The kind is a list of words separated by spaces, and an entry can be several things at once.
    // The filter switch overrides the words: "emailrepository textconverter" is text, e-mail and
    // e-mail text without it, but only text with it. The ocrformat word counts either way.
    struct Case
    {
        const wchar_t* kind;
        bool filter;
        bool text, composite, email, emailText, ocr;
    } cases[] = {
        {L"textconverter", false, true, false, false, false, false},
        {L"textinterpreter", false, true, false, false, false, false},
        {L"ifilter", false, true, false, false, false, false},
        {L"", true, true, false, false, false, false},
        {L"compositefile", false, false, true, false, false, false},
        {L"compositefile", true, true, false, false, false, false},
        {L"emailrepository", false, false, false, true, false, false},
        {L"emailrepository textconverter", false, true, false, true, true, false},
        {L"emailrepository textconverter", true, true, false, false, false, false},
        {L"ocrformat", true, true, false, false, false, true},
        {L"CompositeFile OCRFormat", false, false, false, false, false, false},  // case-sensitive words
        {L"defaultinterpreter", false, false, false, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << ToUtf8(c.kind) << (c.filter ? " with filter" : ""));
        Entry entry = Make(L"n", L"n", L"x", c.kind, true, c.filter);
        EXPECT_EQ(c.text, IsTextInterpreter(entry));
        EXPECT_EQ(c.composite, IsCompositeInterpreter(entry));
        EXPECT_EQ(c.email, IsEmailRepositoryInterpreter(entry));
        EXPECT_EQ(c.emailText, IsEmailRepositoryTextConverter(entry));
        EXPECT_EQ(c.ocr, IsOCRFormatInterpreter(entry));
    }
    for (const InterpreterPredicate* predicate : {&IsTextInterpreter, &IsCompositeInterpreter,
                                                  &IsEmailRepositoryInterpreter, &IsEmailRepositoryTextConverter,
                                                  &IsOCRFormatInterpreter})
        EXPECT_FALSE((*predicate)(Entry())) << "an empty pointer";
}

TEST(ConfigInterpreterList, ActiveForFileType)
{
    // A type counts as active when its first handler exists, is switched on and passes the
    // predicate. In the fifth row the text converter "q" is the first handler of pst, so the
    // active composite reader behind it is not asked. An empty predicate gives false instead of
    // being called.
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        INTERNAL_IFC::InterpreterPredicate filter;
        bool expected;
    } cases[] = {
        {"no handler", {Make(L"t", L"t", L"txt", L"compositefile", true)}, INTERNAL_IFC::IsCompositeInterpreter,
         false},
        {"handler uses its filter", {Make(L"p", L"p", L"pst", L"compositefile", true, true)},
         INTERNAL_IFC::IsCompositeInterpreter, false},
        {"inactive handler", {Make(L"p", L"p", L"pst", L"compositefile", false)},
         INTERNAL_IFC::IsCompositeInterpreter, false},
        {"active composite handler", {Make(L"p", L"p", L"pst", L"compositefile emailrepository", true)},
         INTERNAL_IFC::IsCompositeInterpreter, true},
        {"only the first handler counts",
         {Make(L"q", L"q", L"pst", L"textconverter", true), Make(L"p", L"p", L"pst", L"compositefile", true)},
         INTERNAL_IFC::IsCompositeInterpreter, false},
        {"an empty filter", {Make(L"p", L"p", L"pst", L"compositefile", true)}, INTERNAL_IFC::InterpreterPredicate(),
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CConfigInterpreterList list;
        for (const Entry& entry : c.entries)
            list.Add(entry);
        // The entries hold "pst" in small letters, so this call also covers matching without
        // regard to case.
        EXPECT_EQ(c.expected, list.IsActiveForFileType(c.filter, L"PST"));
    }
}

TEST(ConfigInterpreterList, ActiveTextAndCompositeInterpreters)
{
    // One active entry of the right sort is enough, whatever its file types. The filter row has an
    // empty kind and still counts as text because of its filter switch.
    struct Case
    {
        const char* name;
        std::vector<Entry> entries;
        bool text, composite;
    } cases[] = {
        {"empty", {}, false, false},
        {"inactive ones only",
         {Make(L"a", L"a", L"txt", L"textconverter", false), Make(L"b", L"b", L"zip", L"compositefile", false)},
         false, false},
        {"an active text converter", {Make(L"a", L"a", L"txt", L"textconverter", true)}, true, false},
        {"an active filter entry", {Make(L"a", L"a", L"pdf", L"", true, true)}, true, false},
        {"an active composite reader", {Make(L"b", L"b", L"zip", L"compositefile", true)}, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CConfigInterpreterList list;
        for (const Entry& entry : c.entries)
            list.Add(entry);
        EXPECT_EQ(c.text, list.HasActiveTextInterpreter());
        EXPECT_EQ(c.composite, list.HasActiveCompositeInterpreter());
    }
}

TEST(ConfigInterpreterList, FilterEntriesForUnhandledTypes)
{
    CConfigInterpreterList list;
    list.Add(Make(L"Text", L"text", L"txt", L"textconverter", true));
    // The first call decides the switch. The second finds pdf already handled and leaves it off,
    // which is the "no" in the a element below.
    EXPECT_EQ(S_OK, list.AddIFilterType(L"PDF", false));
    EXPECT_EQ(S_OK, list.AddIFilterType(L"pdf", true));
    // An entry for txt exists, so nothing is added. The empty type is passed over too, and both
    // calls still return S_OK, which leaves Text and pdf as the two entries.
    EXPECT_EQ(S_OK, list.AddIFilterType(L"TXT", true));
    EXPECT_EQ(S_OK, list.AddIFilterType(L"", true));
    ASSERT_EQ(2, list.GetCount());
    Entry pdf;
    ASSERT_EQ(S_OK, list.FindByUniqueName(std::wstring(kFilterPrefix) + L"pdf", &pdf));
    EXPECT_EQ(L"<ic><dn v=\"pdf\"/><un v=\"{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_pdf\"/><pi v=\"\"/>"
              L"<it v=\"ifilter\"/><ft v=\"pdf\"/><fp v=\"\"/><nrl v=\"\"/><a v=\"no\"/><sm v=\"\"/>"
              L"<isf v=\"yes\"/><sb v=\"yes\"/><ex v=\"no\"/></ic>",
              pdf->SaveXml(true));
    // The sm element above is empty because safe mode was not set, and an unset switch reads as
    // false.
    EXPECT_FALSE(pdf->IsSafeMode());
}

TEST(ConfigInterpreterList, OverrideWithAKnownEntry)
{
    CConfigInterpreterList defaults;
    defaults.Add(Make(L"Alpha", L"alpha", L"a", L"textconverter", true));
    // Differs from the stored entry in each field compared below, so the origin of a merged value
    // can be read from the value itself.
    Entry installed = Make(L"Word", L"word", L"doc,docx", L"textconverter", true);
    installed->SetProgId(L"Word.Reader.2");
    installed->SetNonRegLibrary(L"word2.dll");
    installed->SetSetup(L"new setup");
    installed->SetFilePaths(L"C:\\new");
    defaults.Add(installed);
    defaults.Add(Make(L"Zip", L"zip", L"zip", L"compositefile", true));

    CConfigInterpreterList stored;
    Entry user = Make(L"My Word", L"word", L"doc", L"old kind", false);
    user->SetProgId(L"Word.Reader.1");
    user->SetSafeMode(true);
    stored.Add(user);

    // The default supplies what describes the installed component: display name, program id,
    // library, kind, setup and file paths. The stored entry supplies the user's choices: file
    // types, active switch and safe mode.
    ASSERT_EQ(S_OK, defaults.OverrideWith(&stored));
    ASSERT_EQ(3, defaults.GetCount());
    Entry merged;
    ASSERT_EQ(S_OK, defaults.FindByUniqueName(L"word", &merged));
    // The merge writes the default's fields into this shared object, so the entry in the stored
    // list changes as well and is no longer what the user saved.
    EXPECT_EQ(user, merged) << "the stored object takes the default's place";
    EXPECT_EQ(L"Word", merged->GetDisplayName());
    EXPECT_EQ(L"Word.Reader.2", merged->GetProgId());
    EXPECT_EQ(L"word2.dll", merged->GetNonRegLibrary());
    EXPECT_EQ(L"textconverter", merged->GetInterpreterType());
    EXPECT_EQ(L"new setup", merged->GetSetup());
    EXPECT_EQ(L"C:\\new", merged->GetFilePaths());
    EXPECT_EQ(L"doc", merged->GetFileTypes());
    EXPECT_FALSE(merged->IsActive());
    EXPECT_TRUE(merged->IsSafeMode());
    // The merged entry sorts as "Word" and not as "My Word", and its neighbours on both sides are
    // still there.
    EXPECT_EQ((std::vector<std::wstring>{L"Alpha", L"Word", L"Zip"}), DisplayNamesInOrder(defaults));
}

TEST(ConfigInterpreterList, OverrideWithUnknownEntries)
{
    // No stored entry here has a unique name known to the defaults, so only its file types can
    // link it to them. For a handled type its active switch goes to the default entry. Its filter
    // switch goes over only when the type lists are equal: "txt,rtf" leaves Text without a filter,
    // and rtf gets an entry of its own, hence the count of 2. An inactive entry for an unhandled
    // type leaves no trace.
    struct Case
    {
        const char* name;
        Entry stored;
        int count;
        bool textActive;
        bool textFilter;
        bool xyzActive;  // when an entry for xyz was added
    } cases[] = {
        {"inactive, for a handled type", Make(L"S", L"s", L"txt", L"textconverter", false), 1, false, false, false},
        {"active, for a handled type", Make(L"S", L"s", L"txt", L"", true), 1, true, false, false},
        {"a filter entry of the same types", Make(L"S", L"s", L"txt", L"ifilter", true), 1, true, true, false},
        {"a filter entry of other types", Make(L"S", L"s", L"txt,rtf", L"ifilter", true), 2, true, false, false},
        {"active, for an unhandled type", Make(L"S", L"s", L"xyz", L"textconverter", true), 2, true, false, true},
        {"inactive, for an unhandled type", Make(L"S", L"s", L"xyz", L"textconverter", false), 1, true, false,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CConfigInterpreterList defaults;
        // Kept outside the list so that the switches can be read from the same object after the
        // merge.
        Entry text = Make(L"Text", L"text", L"txt", L"textconverter", true);
        defaults.Add(text);
        CConfigInterpreterList stored;
        stored.Add(c.stored);
        ASSERT_EQ(S_OK, defaults.OverrideWith(&stored));
        EXPECT_EQ(c.count, defaults.GetCount());
        EXPECT_EQ(c.textActive, text->IsActive());
        EXPECT_EQ(c.textFilter, text->UseIFilter());
        Entry xyz;
        if (c.xyzActive)
        {
            // The new entry is named after the file type; the stored unique name "s" is not
            // carried over.
            ASSERT_EQ(S_OK, defaults.FindByUniqueName(std::wstring(kFilterPrefix) + L"xyz", &xyz));
            EXPECT_TRUE(xyz->IsActive());
        }
    }
}

TEST(ConfigInterpreterList, UpdateFromTheCurrentList)
{
    CConfigInterpreterList host;
    // Its display name, setup and active switch all differ from the current list's entry of the
    // same unique name, so any field copied over would show.
    Entry kept = Make(L"Kept", L"kept", L"txt", L"textconverter", false);
    kept->SetSetup(L"host setting");
    host.Add(kept);
    host.Add(Make(L"Removed", L"removed", L"rtf", L"textconverter", true));

    CConfigInterpreterList current;
    // Zed is added before Another, so the saved order below can come only from sorting by display
    // name and not from the order in the current list.
    current.Add(Make(L"Zed New", L"zed", L"z", L"textconverter", true));
    current.Add(Make(L"Kept renamed", L"kept", L"txt", L"textconverter", true));
    current.Add(Make(L"Another New", L"another", L"an", L"textconverter", true));

    ASSERT_EQ(S_OK, host.UpdateFrom(&current));
    ASSERT_EQ(3, host.GetCount());
    Entry out;
    ASSERT_EQ(S_OK, host.FindByUniqueName(L"kept", &out));
    EXPECT_EQ(kept, out) << "the host's own object";
    EXPECT_EQ(L"Kept", out->GetDisplayName());
    EXPECT_EQ(L"host setting", out->GetSetup());
    EXPECT_FALSE(out->IsActive());
    EXPECT_EQ(S_FALSE, host.FindByUniqueName(L"removed", &out));
    // New ones appended in display-name order, as fresh objects.
    ASSERT_EQ(S_OK, host.FindByUniqueName(L"another", &out));
    // The host gets a copy, so changing the host's new entry later does not reach into the current
    // list.
    EXPECT_NE(current.FindHandlerForFileType(L"an"), out);
    CMemStream saved;
    ASSERT_EQ(S_OK, host.SaveToStream(&saved));  // saving keeps the list order
    const std::string bytes(saved.Bytes().begin(), saved.Bytes().end());
    // A sort of the whole host list would put "Another New" before "Kept". Kept coming first shows
    // that the new entries are appended behind those the host already had.
    EXPECT_LT(bytes.find("Kept"), bytes.find("Another New"));
    EXPECT_LT(bytes.find("Another New"), bytes.find("Zed New"));
    // Needed because find returns its largest value for a missing text, so the comparison above
    // would also pass if "Zed New" were not there.
    EXPECT_NE(std::string::npos, bytes.find("Zed New"));

    CConfigInterpreterList empty;
    // An empty current list is not taken as a failed load: it removes every entry from the host.
    ASSERT_EQ(S_OK, host.UpdateFrom(&empty));
    EXPECT_EQ(0, host.GetCount());
}

TEST(ConfigInterpreterList, MergesRefuseMissingLists)
{
    CScopedTestLog active;
    CConfigInterpreterList list;
    EXPECT_EQ(E_POINTER, list.OverrideWith(nullptr));
    EXPECT_EQ(E_POINTER, list.UpdateFrom(nullptr));
    EXPECT_EQ(E_POINTER, list.OverrideWithStream(nullptr));
    // One report for each refused call. OverrideWithStream has to stop at the missing stream
    // without a second report from an inner load.
    EXPECT_EQ(3u, active.Log().Count());
}

} // namespace
