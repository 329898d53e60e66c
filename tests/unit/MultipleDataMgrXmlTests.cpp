/*
 * Checks the XML text that a CMultipleDataMgr writes and reads back. The text is a multiconfig
 * element with the default's path and one wrapper for each part, holding the sections mapped to
 * it, its path and its own document. Small helpers put the expected text together, so the writer
 * is compared with the whole text and not with pieces of it. The reader tests feed such text to
 * LoadFromXml or LoadFromXmlUtf8 and then ask which store serves a section, what it holds and
 * which is the default. Refused input is checked by result code, by log record and by what stays
 * loaded.
 */
#include "Varnel/MultipleDataMgr.h"

#include "MultiPartSupport.h"
#include "TestSupport.h"
#include "Varnel.h"
#include "common/DataMgr.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <functional>

namespace {

using testsupport::CRecordingLog;
using testsupport::CScopedTestLog;
typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> ConfigPtr;

// Expected where the text does not parse or lacks an element around the parts' documents. kNoCfg
// is for a wrapper whose document has the wrong root element.
const long kBadXml = static_cast<long>(0x80040612L);
const long kNoCfg = static_cast<long>(0x8004060DL);
// What a store without items writes, and so the document of a part to which a test adds nothing.
const std::string kEmptyCfg = "<cfg ver=\"2\"></cfg>";

using testsupport::LogHolds;
using testsupport::Names;
using testsupport::StoreAt;


// Arguments go in as they are, without escaping. A test passes names and paths in the form in
// which they must stand in the text, such as a&amp; for a&.
std::string Wrapper(const std::string& sections, const std::string& path, const std::string& document = kEmptyCfg)
{
    return "<configwrapper><sectionlist>" + sections + "</sectionlist><configxml path=\"" + path + "\">" + document +
           "</configxml></configwrapper>";
}

std::string Section(const std::string& name)
{
    return "<section name=\"" + name + "\"/>";
}

// An empty defaultPath is how the writer says that there is no default; the attribute is still
// there.
std::string Multi(const std::string& defaultPath, const std::string& wrappers)
{
    return "<multiconfig defaultpath=\"" + defaultPath + "\">" + wrappers + "</multiconfig>";
}

// A part whose own writer fails.
class CUnwritableStore : public CDataMgr
{
public:
    // An empty text is no document, so the multi leaves this part out and logs it.
    std::string GetXmlUtf8() override { return std::string(); }
};

// Each row builds a composition and gives the full text expected of it. The text must not depend
// on chance: parts go by path and then by the order added, sections by name.
TEST(MultipleDataMgrXml, WriterTexts)
{
    struct Case
    {
        const char* name;
        // Run while the row's log is in place, so a record made during the building would be seen
        // too.
        std::function<void(CMultipleDataMgr&)> build;
        std::string expected;
        // Null means that the log must stay empty, which the rows without it check.
        const wchar_t* logged = nullptr;  // a record that names what was left out
    } cases[] = {
        {"empty", [](CMultipleDataMgr&) {}, Multi("", "")},
        {"sections in order, a default",
         [](CMultipleDataMgr& multi) {
             // Given as B, A and written as A, B. The default is a part that is there already, so
             // it gets no second wrapper.
             multi.AddConfig(Names({L"B", L"A"}), StoreAt(L"C:\\p.xml"));
             multi.SetDefaultConfig(multi.FindConfigForPath(L"C:\\p.xml"));
         },
         Multi("C:\\p.xml", Wrapper(Section("A") + Section("B"), "C:\\p.xml"))},
        {"a part without sections", [](CMultipleDataMgr& multi) { multi.AddConfig(Names({}), StoreAt(L"x")); },
         Multi("", Wrapper("", "x"))},
        {"escaping",
         [](CMultipleDataMgr& multi) {
             // Covers the five characters that have a named entity, in a section name and in a
             // path.
             multi.AddConfig(Names({L"a&<>\"'"}), StoreAt(L"C:\\x&y'<z>\".xml"));
         },
         Multi("", Wrapper(Section("a&amp;&lt;&gt;&quot;&apos;"), "C:\\x&amp;y&apos;&lt;z&gt;&quot;.xml"))},
        {"line ends and tabs as character references",
         [](CMultipleDataMgr& multi) { multi.AddConfig(Names({L"a\rb\r\nc\td"}), StoreAt(L"C:\\a\rb\n.xml")); },
         Multi("", Wrapper(Section("a&#xd;b&#xd;&#xa;c&#x9;d"), "C:\\a&#xd;b&#xa;.xml"))},
        {"paths in order",
         [](CMultipleDataMgr& multi) {
             multi.AddConfig(Names({L"Z"}), StoreAt(L"z"));
             multi.AddConfig(Names({L"A"}), StoreAt(L"a"));
         },
         Multi("", Wrapper(Section("A"), "a") + Wrapper(Section("Z"), "z"))},
        {"two parts with one path, in the order added, after the default",
         [](CMultipleDataMgr& multi) {
             // Added in the order S2, S1, default, S0. The default moves to the front of its path
             // and the others keep their order.
             multi.AddConfig(Names({L"S2"}), StoreAt(L"same"));
             multi.AddConfig(Names({L"S1"}), StoreAt(L"same"));
             multi.SetDefaultConfig(StoreAt(L"same"));
             multi.AddConfig(Names({L"S0"}), StoreAt(L"same"));
         },
         Multi("same", Wrapper("", "same") + Wrapper(Section("S2"), "same") + Wrapper(Section("S1"), "same") +
                           Wrapper(Section("S0"), "same"))},
        {"non-ASCII path",
         [](CMultipleDataMgr& multi) {
             // In the expected bytes the literal is cut after \x9f, because the e that follows is
             // a hex digit and would be read as part of the escape.
             multi.AddConfig(Names({L"\u00e9t\u00e9"}), StoreAt(L"C:\\Gr\u00fc\u00dfe\\\u65e5.xml"));
         },
         Multi("", Wrapper(Section("\xc3\xa9t\xc3\xa9"), "C:\\Gr\xc3\xbc\xc3\x9f" "e\\\xe6\x97\xa5.xml"))},
        {"the default's path as its wrapper has it",
         [](CMultipleDataMgr& multi) {
             // The path is taken when the part is added, so a later SetPath changes neither
             // defaultpath nor the wrapper. The two must agree, or a reader would not find the
             // default.
             boost::shared_ptr<CDataMgr> store = StoreAt(L"old");
             multi.SetDefaultConfig(store);
             store->SetPath(L"new");
         },
         Multi("old", Wrapper("", "old"))},
        // What cannot be written is left out, with a record naming it; the rest is written.
        {"a part that cannot be written",
         [](CMultipleDataMgr& multi) {
             multi.AddConfig(Names({L"A"}), StoreAt(L"a"));
             // This store has no path, so the record names it with an empty string.
             multi.AddConfig(Names({L"B"}), boost::make_shared<CUnwritableStore>());
         },
         Multi("", Wrapper(Section("A"), "a")), L"Configuration \"\" left out"},
        {"a path that is not UTF-16",
         [](CMultipleDataMgr& multi) {
             multi.AddConfig(Names({L"A"}), StoreAt(L"a"));
             // A low surrogate without its high one has no UTF-8 form. As the default goes,
             // defaultpath is left empty too instead of naming a wrapper that is not there.
             multi.SetDefaultConfig(StoreAt(L"b\xdc00"));
         },
         Multi("", Wrapper(Section("A"), "a")), L"Configuration \"b\xdc00\" left out"},
        {"a section name that is not UTF-16",
         [](CMultipleDataMgr& multi) { multi.AddConfig(Names({L"bad\xd800", L"good"}), StoreAt(L"a")); },
         Multi("", Wrapper(Section("good"), "a")), L"Section \"bad\xd800\" left out"},
        {"a section name with a NUL",
         [](CMultipleDataMgr& multi) {
             // The length 5 is given because a string built from the pointer alone would end at
             // the NUL. XML cannot hold that character, and the record shows it as \x00.
             multi.AddConfig({std::wstring(L"nul\0x", 5), L"good"}, StoreAt(L"a"));
         },
         Multi("", Wrapper(Section("good"), "a")), L"Section \"nul\\x00x\" left out"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog log;
        CMultipleDataMgr multi;
        c.build(multi);
        EXPECT_EQ(c.expected, multi.GetXmlUtf8());
        // The wide form must be the same text in UTF-16, with the same parts left out.
        EXPECT_EQ(ToWide(CP_UTF8, c.expected), multi.GetXml());
        if (c.logged != nullptr)
        {
            EXPECT_TRUE(LogHolds(log.Log(), c.logged));
        }
        else
        {
            EXPECT_TRUE(log.Log().Entries().empty());
        }
    }
}

TEST(MultipleDataMgrXml, ManyUnwritableNamesGiveABoundedLog)
{
    // The lone surrogate makes each name unwritable, and the number added below keeps the 100
    // names distinct.
    std::vector<std::wstring> sections(100, std::wstring(L"bad\xd800"));
    for (size_t i = 0; i < sections.size(); ++i)
        sections[i] += std::to_wstring(i);
    CScopedTestLog log;
    CMultipleDataMgr multi;
    multi.AddConfig(sections, StoreAt(L"a"));
    // Losing all its sections does not cost the part its wrapper.
    EXPECT_EQ(Multi("", Wrapper("", "a")), multi.GetXmlUtf8());
    // 100 names with 84 not logged make 16 records, and one more entry gives the count of the
    // rest.
    EXPECT_EQ(CSkipRecords::kMaxRecords + 1, log.Log().Entries().size());
    EXPECT_TRUE(LogHolds(log.Log(), L"not logged: 84"));
}

TEST(MultipleDataMgrXml, EachPartWritesItsOwnDocument)
{
    CMultipleDataMgr multi;
    boost::shared_ptr<CDataMgr> store = StoreAt(L"p");
    multi.AddConfig(Names({L"S"}), store);
    multi.SetString(L"S", L"K", L"x");
    // S stands in the text twice: in the section list as the mapping and in the part's document as
    // content.
    EXPECT_EQ(Multi("", Wrapper(Section("S"), "p",
                                "<cfg ver=\"2\"><section name=\"S\"><K t=\"3\">x</K></section></cfg>")),
              multi.GetXmlUtf8());
}

// Parts A+B, C (the default) and a blank one with X, with items of each kind.
void BuildSample(CMultipleDataMgr& multi)
{
    multi.AddConfig(Names({L"A", L"B"}), StoreAt(L"C:\\one.xml"));
    // The path itself contains the characters &amp;, so the writer has to escape its ampersand
    // once more. Unescaped, it would come back as a bare & and the path would no longer match.
    multi.AddConfig(Names({L"C"}), StoreAt(L"C:\\two &amp; 'more'.xml"));
    multi.AddConfig(Names({L"X"}), StoreAt(L""));
    multi.SetDefaultConfig(multi.FindConfigForPath(L"C:\\two &amp; 'more'.xml"));
    // Needs more than 32 bits, so a value cut on the way would show.
    multi.SetInt64(L"A", L"big", -1234567890123LL);
    multi.SetString(L"B", L"text", L"\u00fcber <&>");
    multi.SetByteList(L"C", L"bytes", testsupport::Bytes({0, 1, 255}));
    multi.SetInt(L"X", L"n", 4);
    multi.SetInt(L"unmapped", L"n", 5);  // to the default
}

TEST(MultipleDataMgrXml, RoundTripsInBothEncodings)
{
    CMultipleDataMgr source;
    BuildSample(source);
    for (bool wide : {false, true})
    {
        SCOPED_TRACE(wide ? "UTF-16" : "UTF-8");
        CMultipleDataMgr read;
        ASSERT_EQ(S_OK, wide ? read.LoadFromXml(source.GetXml()) : read.LoadFromXmlUtf8(source.GetXmlUtf8()));
        // Equal text covers the order, the mappings and the default. Equals looks one way, so it
        // is asked from both sides.
        EXPECT_EQ(source.GetXmlUtf8(), read.GetXmlUtf8());
        EXPECT_TRUE(source.Equals(&read));
        EXPECT_TRUE(read.Equals(&source));
        EXPECT_FALSE(read.IsModified()) << "read stores start unmodified";
        EXPECT_EQ(L"\u00fcber <&>", read.GetString(L"B", L"text", L""));
        EXPECT_EQ(-1234567890123LL, read.GetInt64(L"A", L"big", 0));
        EXPECT_EQ(5, read.GetInt(L"unmapped", L"n", 0));
        EXPECT_EQ(4, read.GetInt(L"X", L"n", 0));
        // The default must come back as the very store that serves C, not as a second one with the
        // same path.
        EXPECT_EQ(read.FindConfigForPath(L"C:\\two &amp; 'more'.xml"), read.FindConfigForSection(L"unmapped"));
        EXPECT_EQ(L"C:\\one.xml", read.FindConfigForSection(L"B")->GetPath());
    }
}

// A reader takes the first wrapper of defaultpath: the default's own comes first.
TEST(MultipleDataMgrXml, DefaultSharingAPartsPathComesBackAsTheDefault)
{
    // Three parts share one path, and the default was added last. If its wrapper were not written
    // first, defaultpath would lead a reader to the User part.
    CMultipleDataMgr source;
    source.AddConfig(Names({L"User"}), StoreAt(L"C:\\user.xml"));
    source.AddConfig(Names({L"Late"}), StoreAt(L"C:\\user.xml"));
    source.SetDefaultConfig(StoreAt(L"C:\\user.xml"));
    source.SetInt(L"User", L"k", 1);
    source.SetInt(L"Other", L"k", 2);

    CMultipleDataMgr read;
    ASSERT_EQ(S_OK, read.LoadFromXmlUtf8(source.GetXmlUtf8()));
    EXPECT_EQ(source.GetXmlUtf8(), read.GetXmlUtf8()) << "a second round trip writes the same text";
    EXPECT_EQ(1, read.GetInt(L"User", L"k", -1));
    EXPECT_EQ(2, read.GetInt(L"Other", L"k", -1));
    // Written after reading, to show where an unmapped section goes now: into the default's store,
    // and not into that of User, which has the same path.
    read.SetInt(L"Other", L"k", 3);
    ConfigPtr user = read.FindConfigForSection(L"User");
    ConfigPtr fallback = read.FindConfigForSection(L"Other");
    ASSERT_TRUE(user && fallback);
    EXPECT_NE(user, fallback);
    EXPECT_NE(fallback, read.FindConfigForSection(L"Late"));
    EXPECT_EQ(3, fallback->GetInt(L"Other", L"k", -1));
    EXPECT_FALSE(user->HasSection(L"Other")) << "the user part's document is left alone";
}

// The parser turns raw CR and CR LF into LF: such names must come back as they were.
TEST(MultipleDataMgrXml, LineEndsInNamesAndPathsRoundTrip)
{
    // A carriage return written raw would reach the reader as a line feed. Names and path are
    // therefore written with character references, which the parser does not change.
    const std::wstring path = L"C:\\a\rb\r\n\t.xml";
    CMultipleDataMgr source;
    source.AddConfig(Names({L"a\rb", L"c\r\nd", L"e\nf\tg"}), StoreAt(path));
    // The value repeats the name, so the same characters are tried in the part's own document as
    // well.
    for (const wchar_t* section : {L"a\rb", L"c\r\nd", L"e\nf\tg"})
        source.SetString(section, L"k", section);

    CMultipleDataMgr read;
    ASSERT_EQ(S_OK, read.LoadFromXmlUtf8(source.GetXmlUtf8()));
    ConfigPtr part = read.FindConfigForPath(path);
    ASSERT_TRUE(part);
    EXPECT_EQ(path, part->GetPath());
    for (const wchar_t* section : {L"a\rb", L"c\r\nd", L"e\nf\tg"})
    {
        EXPECT_EQ(part, read.FindConfigForSection(section));
        EXPECT_EQ(section, read.GetString(section, L"k", L""));
    }
    // This is what the first name would have become had its carriage return been written raw.
    EXPECT_FALSE(read.FindConfigForSection(L"a\nb"));
    EXPECT_EQ(source.GetXmlUtf8(), read.GetXmlUtf8());
}

TEST(MultipleDataMgrXml, EmptyTextReadsBackAsNothing)
{
    // A multiconfig without wrappers is valid input: it loads with S_OK and adds nothing.
    CMultipleDataMgr empty, read;
    ASSERT_EQ(S_OK, read.LoadFromXmlUtf8(empty.GetXmlUtf8()));
    EXPECT_EQ(Multi("", ""), read.GetXmlUtf8());
}

TEST(MultipleDataMgrXml, ReadingIntoAnExistingMultiOnlyAdds)
{
    CMultipleDataMgr existing;
    boost::shared_ptr<CDataMgr> own = StoreAt(L"C:\\own.xml");
    existing.AddConfig(Names({L"A"}), own);
    existing.SetDefaultConfig(own);
    // An edit not yet saved. Reading must neither overwrite it nor clear its flag.
    existing.SetInt(L"A", L"edited", 1);
    // The text claims A, which is taken, and N, which is free, and its defaultpath names none of
    // its wrappers.
    const std::string text = Multi("C:\\nowhere.xml",
                                   Wrapper(Section("A") + Section("N"), "C:\\new.xml",
                                           "<cfg ver=\"2\"><section name=\"A\"><K t=\"3\">x</K></section></cfg>"));
    ASSERT_EQ(S_OK, existing.LoadFromXmlUtf8(text));
    EXPECT_EQ(own, existing.FindConfigForSection(L"A")) << "the section stays with its part";
    ConfigPtr added = existing.FindConfigForPath(L"C:\\new.xml");
    ASSERT_TRUE(added) << "the new store still joins";
    EXPECT_EQ(added, existing.FindConfigForSection(L"N"));
    // The wrapper's document is kept whole in the new store, content of A included, although the
    // multi goes on routing A to the host's part.
    EXPECT_EQ(L"x", added->GetString(L"A", L"K", L""));
    EXPECT_EQ(own, existing.FindConfigForSection(L"other")) << "a defaultpath naming no part leaves the default";
    EXPECT_TRUE(own->IsValueModified(L"A", L"edited")) << "the host's edit keeps its flag";
    EXPECT_FALSE(added->IsModified());
}

// The default named by the text is one of its own wrappers: a part the host added
// before under that path neither becomes the default nor takes the wrapper's place.
TEST(MultipleDataMgrXml, DefaultPathNamesAWrapperOfTheText)
{
    struct Case
    {
        const char* name;
        std::string wrapperPath;
        bool defaultIsNewStore;  // else the host's default stays
    } cases[] = {
        {"a host part's path only", "C:\\new.xml", false},
        {"a wrapper with a host part's path", "C:\\host.xml", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CMultipleDataMgr existing;
        boost::shared_ptr<CDataMgr> own = StoreAt(L"C:\\own.xml");
        boost::shared_ptr<CDataMgr> host = StoreAt(L"C:\\host.xml");
        existing.AddConfig(Names({L"A"}), own);
        existing.AddConfig(Names({L"H"}), host);
        existing.SetDefaultConfig(own);
        // In both rows defaultpath is the host part's path. In the first no wrapper has that path,
        // so the default stays own; in the second the wrapper has it, and its new store becomes
        // the default although the host's part came first.
        ASSERT_EQ(S_OK, existing.LoadFromXmlUtf8(Multi("C:\\host.xml", Wrapper(Section("N"), c.wrapperPath))));
        ConfigPtr added = existing.FindConfigForSection(L"N");
        ASSERT_TRUE(added);
        ASSERT_NE(ConfigPtr(host), added);
        EXPECT_EQ(c.defaultIsNewStore ? added : ConfigPtr(own), existing.FindConfigForSection(L"other"));
    }
}

TEST(MultipleDataMgrXml, OlderDocumentElementAndOtherChildrenAreRead)
{
    // The part's document may have configuration as its root in place of cfg. Children the reader
    // does not know, here note and other, are passed over.
    const std::string text =
        "<multiconfig defaultpath=\"p\"><note/><configwrapper><sectionlist><section name=\"S\"/><other/>"
        "</sectionlist><configxml path=\"p\"><configuration ver=\"2\"><section name=\"S\"><K t=\"3\">y</K>"
        "</section></configuration></configxml></configwrapper></multiconfig>";
    CMultipleDataMgr multi;
    ASSERT_EQ(S_OK, multi.LoadFromXmlUtf8(text));
    EXPECT_EQ(L"y", multi.GetString(L"S", L"K", L""));
    EXPECT_EQ(multi.FindConfigForPath(L"p"), multi.FindConfigForSection(L"unmapped")) << "the default";
}

TEST(MultipleDataMgrXml, ReaderRefusals)
{
    // Stands first in most of the damaged texts, so the rows can tell whether parts read before
    // the failure stay.
    const std::string good = Wrapper(Section("A"), "a");
    struct Case
    {
        const char* name;
        std::string text;
        // With 0 the exact code is left open and the check below asks just for a negative one.
        long hr;  // 0: the store's own failure
        const wchar_t* context;
        // False where the text is refused as a whole. The one with unclosed references begins with
        // the good wrapper too, but it is turned down before it is parsed.
        bool partALoaded;
    } cases[] = {
        {"empty text", "", kBadXml, L"Parsing multi-config xml", false},
        {"not XML", "<multiconfig", kBadXml, L"Parsing multi-config xml", false},
        {"another root", "<other/>", kBadXml, L"Searching for multi-config list", false},
        {"no section list", Multi("a", good + "<configwrapper><configxml path=\"b\"/></configwrapper>"), kBadXml,
         L"Searching for section list", true},
        {"no configuration data", Multi("a", good + "<configwrapper><sectionlist/></configwrapper>"), kBadXml,
         L"Searching for configuration data", true},
        {"no cfg element", Multi("a", good + Wrapper("", "b", "<multiconfig/>")), kNoCfg,
         L"Looking for cfg element", true},
        // Would hold tinyxml2 for quadratic time: each reference looks for its ';' in all the rest.
        {"unclosed character references", testsupport::Filled(Multi("a", good) + "<x v=\"", "&#x", "\"/>", 1 << 20),
         kBadXml, L"Checking multi-config xml for a malformed character reference", false},
        {"a damaged document",
         Multi("a", good + Wrapper("", "b",
                                   "<cfg ver=\"2\"><section name=\"S\"><K n=\"11112222333344445\"/></section></cfg>")),
         0,
         L"Loading sub config", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog log;
        CMultipleDataMgr multi;
        const long hr = multi.LoadFromXmlUtf8(c.text);
        if (c.hr != 0)
        {
            EXPECT_EQ(c.hr, hr);
        }
        EXPECT_LT(hr, 0);
        EXPECT_TRUE(LogHolds(log.Log(), c.context));
        EXPECT_EQ(c.partALoaded, static_cast<bool>(multi.FindConfigForPath(L"a"))) << "parts read before stay";
        // In the later rows defaultpath names part a, which did load. The default is set when all
        // wrappers have been read, so a failure on the way leaves none.
        EXPECT_FALSE(multi.FindConfigForSection(L"unmapped")) << "no default after a failure";
    }
    CScopedTestLog log;
    CMultipleDataMgr multi;
    // A lone surrogate makes the conversion to UTF-8 give an empty text, so both inputs end in the
    // same parse failure.
    for (const wchar_t* text : {L"", L"<multiconfig defaultpath=\"\xd800\"></multiconfig>"})
    {
        log.Log().Clear();
        EXPECT_EQ(kBadXml, multi.LoadFromXml(text)) << "text that is not UTF-16 reads as empty";
        EXPECT_TRUE(LogHolds(log.Log(), L"Parsing multi-config xml"));
    }
}

} // namespace
