/*
 * Checks the XML that CDataMgr writes and reads: exact output text, round trips, the two input
 * layouts and refusals with their log records. The tests fill stores by setters or from documents
 * built with string helpers, then compare values, result codes, the modified flag and the captured
 * log. A root whose ver reads as 2 makes element names the keys; otherwise the keys come from the
 * name attribute of item elements. A log capture has to exist before the call whose records it
 * counts. The last test reads one text by two routes and expects equal results.
 */
#include "common/DataMgr.h"

#include "TestSupport.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <functional>

namespace {

using testsupport::CScopedTestLog;

// The section that V2Item, V1Item and V1Items write into their documents; a test that looks up
// values through S relies on the two names being equal.
const std::wstring S = L"S";
// The result for text that does not parse, for values that cannot be decoded and for names that
// cannot be written. The cast gives the constant the signed type of the results it is compared
// with.
const long kBadXml = static_cast<long>(0x80040612);
// The result when the text parses but its root is missing or is neither cfg nor configuration; the
// comparison is case-sensitive, so Cfg and CFG get it too.
const long kNotCfg = static_cast<long>(0x8004060D);

// Takes ints so that values such as 0xAB or 'a' can stand in the braces without a narrowing error;
// the cast keeps the low eight bits of each.
std::vector<BYTE> Bytes(std::initializer_list<int> values)
{
    std::vector<BYTE> bytes;
    for (int value : values)
        bytes.push_back(static_cast<BYTE>(value));
    return bytes;
}

// For readable failure messages only: each wide character from 0x80 up becomes one '?', so
// different texts can narrow to the same string. Equality has to be checked on the wide text.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Joins the strings as they are, without escaping, so a caller passes markup that is already
// escaped, or deliberately malformed.
std::string Document(const std::string& sections)
{
    return "<cfg ver=\"2\">" + sections + "</cfg>";
}

// The argument may hold several items, none, or broken markup; it is placed unchanged inside
// section S.
std::string V2Item(const std::string& item)
{
    return Document("<section name=\"S\">" + item + "</section>");
}

// ---- writing

TEST(DataMgrXmlWriter, ExactTextOfOneItem)
{
    // The value chooses the form. Numbers are hexadecimal 64-bit two's complement, so 31 gives 1f
    // and -1 gives sixteen f. Text goes out as plain UTF-8 (t="3") where that survives reading,
    // else as base64 of UTF-8 (t="2"): a<b is 61 3C 62, hence YTxi. An unpaired surrogate has no
    // UTF-8 form, so its UTF-16 bytes are written (t="1"): D800 is 00 D8 in memory, hence ANg=.
    // Bytes carry no attribute. A key that starts with a digit gets an N in front, because an XML
    // name cannot start with one.
    struct Case
    {
        const char* name;
        std::function<void(CDataMgr&)> fill;
        std::string expected;
    } cases[] = {
        {"empty store", [](CDataMgr&) {}, "<cfg ver=\"2\"></cfg>"},
        {"number", [](CDataMgr& s) { s.SetInt(S, L"K", 31); },
         V2Item("<K n=\"1f\"/>")},
        {"zero", [](CDataMgr& s) { s.SetInt(S, L"K", 0); }, V2Item("<K n=\"0\"/>")},
        {"negative", [](CDataMgr& s) { s.SetInt64(S, L"K", -1); },
         V2Item("<K n=\"ffffffffffffffff\"/>")},
        {"2^32+5", [](CDataMgr& s) { s.SetInt64(S, L"K", 0x100000005LL); },
         V2Item("<K n=\"100000005\"/>")},
        {"digit-leading key", [](CDataMgr& s) { s.SetInt(S, L"10", 2); },
         V2Item("<N10 n=\"2\"/>")},
        {"plain text", [](CDataMgr& s) { s.SetString(S, L"5", L"x"); },
         V2Item("<N5 t=\"3\">x</N5>")},
        {"text with blank", [](CDataMgr& s) { s.SetString(S, L"K", L"ab c"); },
         V2Item("<K t=\"3\">ab c</K>")},
        {"text beyond ASCII", [](CDataMgr& s) { s.SetString(S, L"K", L"\u00e9\u20ac"); },
         V2Item("<K t=\"3\">\xc3\xa9\xe2\x82\xac</K>")},
        {"text with <", [](CDataMgr& s) { s.SetString(S, L"K", L"a<b"); },
         V2Item("<K t=\"2\">YTxi\r\n</K>")},
        {"text with tab", [](CDataMgr& s) { s.SetString(S, L"K", L"a\tb"); },
         V2Item("<K t=\"2\">YQli\r\n</K>")},
        {"blanks only", [](CDataMgr& s) { s.SetString(S, L"K", L"   "); },
         V2Item("<K t=\"2\">ICAg\r\n</K>")},
        {"unpaired surrogate", [](CDataMgr& s) { s.SetString(S, L"K", std::wstring(1, wchar_t(0xD800))); },
         V2Item("<K t=\"1\">ANg=\r\n</K>")},
        {"bytes", [](CDataMgr& s) { s.SetByteList(S, L"K", Bytes({0x01, 0xAB})); },
         V2Item("<K>Aas=\r\n</K>")},
        {"escaped section name", [](CDataMgr& s) { s.SetInt(L"A&B", L"K", 1); },
         Document("<section name=\"A&amp;B\"><K n=\"1\"/></section>")},
        {"every escape", [](CDataMgr& s) { s.SetInt(L"<>'\"\t\r\n\x01\u00e9", L"K", 1); },
         Document("<section name=\"&lt;&gt;&apos;&quot;&#x9;&#xd;&#xa;&#x1;\xc3\xa9\"><K n=\"1\"/></section>")},
        {"empty section name", [](CDataMgr& s) { s.SetInt(L"", L"K", 1); },
         Document("<section name=\"\"><K n=\"1\"/></section>")},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDataMgr store;
        c.fill(store);
        EXPECT_EQ(c.expected, store.GetXmlUtf8());
        // The wide form has to be the same document, converted from UTF-8 to UTF-16.
        EXPECT_EQ(ToWide(CP_UTF8, c.expected), store.GetXml());
    }
}

TEST(DataMgrXmlWriter, LongBytesBreakLinesEvery76Characters)
{
    CDataMgr store;
    // 57 bytes fill one line of 76 base64 characters, since three bytes make four; the 58th byte
    // goes to a second line as AA==. The last line ends with a line break too.
    store.SetByteList(S, L"K", std::vector<BYTE>(58, 0));
    std::string line(76, 'A');
    EXPECT_EQ(V2Item("<K>" + line + "\r\nAA==\r\n</K>"), store.GetXmlUtf8());
}

// One unwritable name fails the whole write, even with a good item in the store. N5 is among them
// because the reader drops an N before a digit, so the item would come back under the key 5.
TEST(DataMgrXmlWriter, UnwritableNamesAreRefusedWithTheirName)
{
    struct Case
    {
        // Names with a NUL are built with an explicit length, as a string made from the bare
        // literal would end at the NUL.
        const char* name;
        std::wstring section;
        std::wstring key;
        // The report shows a NUL as the four characters \x00, while an unpaired surrogate appears
        // in it unchanged.
        std::wstring shown;  // how the report names it
    } cases[] = {
        {"empty key", S, L"", L"\"\" in section \"S\""},
        {"blank in key", S, L"a b", L"\"a b\" in section \"S\""},
        {"minus first", S, L"-x", L"\"-x\""},
        {"dot first", S, L".x", L"\".x\""},
        {"markup in key", S, L"x<y", L"\"x<y\""},
        {"quote in key", S, L"x\"y", L"\"x\"y\""},
        {"key that reads back without its N", S, L"N5", L"\"N5\""},
        {"NUL in key", S, std::wstring(L"a\0b", 3), L"\"a\\x00b\""},
        {"unpaired surrogate in key", S, std::wstring(L"a") + wchar_t(0xDC00),
         std::wstring(L"\"a") + wchar_t(0xDC00) + L"\""},
        {"symbol in key", S, L"a\u00d7b", L"\"a\u00d7b\""},
        {"NUL in section", std::wstring(L"s\0t", 3), L"K", L"section name \"s\\x00t\""},
        {"unpaired surrogate in section", std::wstring(1, wchar_t(0xD801)), L"K",
         std::wstring(L"section name \"") + wchar_t(0xD801) + L"\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog capture;
        CDataMgr store;
        store.SetInt(L"Fine", L"K", 1);
        store.SetInt(c.section, c.key, 1);
        // A marker value: it shows that a failed write leaves the caller's string alone instead of
        // emptying it or leaving half a document in it.
        std::string out = "untouched";
        EXPECT_EQ(kBadXml, store.WriteXmlUtf8(out));
        EXPECT_EQ("untouched", out);
        EXPECT_EQ("", store.GetXmlUtf8());
        EXPECT_EQ(L"", store.GetXml());
        std::vector<testsupport::CRecordingLog::Entry> entries = capture.Log().Entries();
        // One record for each of the three attempts above: WriteXmlUtf8, GetXmlUtf8 and GetXml.
        // The first record is the one from WriteXmlUtf8.
        ASSERT_EQ(3u, entries.size());
        EXPECT_NE(std::wstring::npos, entries[0].text.find(c.shown)) << Narrow(entries[0].text);
        EXPECT_EQ(kBadXml, entries[0].hr);
    }
}

TEST(DataMgrXmlWriter, UnusualButValidNamesAreWritten)
{
    // N and Nx5 hold the other side of the N rule: without a digit right after it, the N belongs
    // to the key and has to come back. 007 does get the prefix and has to lose it again, with its
    // zeros kept.
    for (const wchar_t* key : {L"_a", L"a-b.c", L"a:b", L"\u00e9t\u00e9", L"N", L"Nx5", L"007", L"x\u00b7y"})
    {
        SCOPED_TRACE(Narrow(key));
        CDataMgr store, back;
        store.SetInt(S, key, 3);
        ASSERT_EQ(S_OK, back.LoadFromXmlUtf8(store.GetXmlUtf8()));
        EXPECT_EQ(3, back.GetInt(S, key, 0));
    }
}

// ---- round trips

TEST(DataMgrXmlRoundTrip, EveryKindOfValueComesBack)
{
    // Each value strains another part of the format: the sign and top of the 64-bit range, blanks
    // that a parser drops, line ends that a parser normalizes, control characters, markup, a NUL
    // inside the text, a surrogate pair and a lone surrogate. The section names cover escaping and
    // the empty name.
    CDataMgr store;
    store.SetInt64(S, L"minus", -1);
    store.SetInt64(S, L"big", 0x7FFFFFFFFFFFFFFFLL);
    store.SetInt(S, L"10", 10);
    store.SetString(S, L"plain", L"C:\\Program Files\\x");
    store.SetString(S, L"blanks", L"  ");
    store.SetString(S, L"leadBlank", L" x ");
    store.SetString(S, L"lines", L"a\r\nb\nc\rd\te");
    store.SetString(S, L"controls", L"\x01\x1f\x7f");
    store.SetString(S, L"markup", L"<a href=\"x\">&amp;'</a>");
    store.SetString(S, L"nul", std::wstring(L"a\0b", 3));
    store.SetString(S, L"astral", L"\U0001F600");
    store.SetString(S, L"lone", std::wstring(L"a") + wchar_t(0xDFFF) + L"b");
    store.SetByteList(S, L"bytes", std::vector<BYTE>(200, 0xFE));
    store.SetString(L"Line\r\nend\tsection \x02&<>\"'", L"K", L"v");
    store.SetInt(L"", L"K", 4);

    std::string xml = store.GetXmlUtf8();
    ASSERT_FALSE(xml.empty());
    CDataMgr back;
    ASSERT_EQ(S_OK, back.LoadFromXmlUtf8(xml));
    // Compared in both directions, so that the check does not depend on Equals treating its two
    // sides alike.
    EXPECT_TRUE(back.Equals(&store));
    EXPECT_TRUE(store.Equals(&back));
    std::vector<std::wstring> keys;
    store.GetValueNames(S, keys);
    for (const std::wstring& key : keys)
    {
        SCOPED_TRACE(Narrow(key));
        bool wasText = false, isText = false;
        // The text flag is compared separately for each key, because the same bytes can be stored
        // as text or as plain bytes.
        store.GetData(S, key, &wasText);
        back.GetData(S, key, &isText);
        EXPECT_EQ(wasText, isText);
    }
    // If the blanks had been lost on the way, the item would hold empty text and GetString would
    // return the default, gone.
    EXPECT_EQ(L"  ", back.GetString(S, L"blanks", L"gone"));
    // Writing the loaded store again has to give the identical text, so repeated loading and
    // saving does not change a document.
    EXPECT_EQ(xml, back.GetXmlUtf8()) << "written the same way twice";
}

// YWJj decodes to the three bytes of abc, marked as text by tchar="1". Two-byte characters cannot
// cover them, so the writer has to choose the form that carries the raw bytes, t="1"; a form that
// goes through UTF-8 would have no place for the third byte.
TEST(DataMgrXmlRoundTrip, OddTextPayloadsKeepTheirLastByte)
{
    CDataMgr old;
    // Version 1 text of three bytes: no whole UTF-16 text.
    ASSERT_EQ(S_OK, old.LoadFromXmlUtf8("<cfg><section name=\"S\"><item name=\"K\" tchar=\"1\">YWJj</item>"
                                        "</section></cfg>"));
    std::string xml = old.GetXmlUtf8();
    EXPECT_EQ(V2Item("<K t=\"1\">YWJj\r\n</K>"), xml);
    CDataMgr back;
    ASSERT_EQ(S_OK, back.LoadFromXmlUtf8(xml));
    bool text = false;
    boost::shared_ptr<CT_BYTELIST> payload = back.GetData(S, L"K", &text);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(text);
    EXPECT_EQ(Bytes({'a', 'b', 'c'}), *payload);
}

TEST(DataMgrXmlRoundTrip, Utf16FormsMatchTheUtf8Ones)
{
    CDataMgr store;
    store.SetString(L"Sekti\u00f6n", L"K\u00e9y", L"v\u00e4lue \U0001F600");
    std::wstring xml = store.GetXml();
    EXPECT_EQ(L"<cfg ver=\"2\"><section name=\"Sekti\u00f6n\"><K\u00e9y t=\"3\">v\u00e4lue \U0001F600</K\u00e9y>"
              L"</section></cfg>",
              xml);
    CDataMgr back;
    EXPECT_EQ(S_OK, back.LoadFromXml(xml));
    EXPECT_EQ(L"v\u00e4lue \U0001F600", back.GetString(L"Sekti\u00f6n", L"K\u00e9y", L""));
    // Empty text is accepted and loads nothing.
    EXPECT_EQ(S_OK, back.LoadFromXml(L""));

    // Text that is not UTF-16 is refused rather than loaded as nothing.
    CScopedTestLog capture;
    std::wstring broken = L"<cfg ver=\"2\"><section name=\"S\"><K t=\"3\">a" + std::wstring(1, wchar_t(0xD800)) +
                          L"</K></section></cfg>";
    EXPECT_EQ(static_cast<long>(0x80040608), back.LoadFromXml(broken));
    // The store still holds the section from the load above; what is checked is that the refused
    // text added nothing of its own.
    EXPECT_FALSE(back.HasSection(S));
    EXPECT_EQ(1u, capture.Log().Count());
}

// ---- reading

struct ReadCase
{
    const char* name;
    std::string xml;
    std::function<void(CDataMgr&)> check;
};

// Gives each case a new store, so no values pass from one case to the next. A document that fails
// to load ends this function and with it the remaining cases; a failed ASSERT inside a check
// leaves just that check.
void RunReadCases(const std::vector<ReadCase>& cases)
{
    for (const ReadCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDataMgr store;
        ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(c.xml));
        // Loaded values count as unmodified. This is checked before the case's own function gets
        // the store, which it may change.
        EXPECT_FALSE(store.IsModified());
        c.check(store);
    }
}

// The n attribute decides before t and the content; without n, the first character of t selects
// the form. An item with no content still exists, so GetInt gives 0 and not the default 7, whereas
// GetString gives its default for empty text. Content is taken from the first child alone, which
// is why a comment in front of the text hides it. Text after a NUL is not looked at.
TEST(DataMgrXmlReader, Version2Items)
{
    RunReadCases({
        {"number wins over text", V2Item("<K n=\"1f\" t=\"3\">x</K>"),
         [](CDataMgr& s) { EXPECT_EQ(31, s.GetInt64(S, L"K", 0)); }},
        {"N and digit", V2Item("<N10 n=\"a\"/>"), [](CDataMgr& s) { EXPECT_EQ(10, s.GetInt(S, L"10", 0)); }},
        {"N and letter", V2Item("<Nx n=\"a\"/>"), [](CDataMgr& s) { EXPECT_EQ(10, s.GetInt(S, L"Nx", 0)); }},
        {"text", V2Item("<K t=\"3\">a &amp; b</K>"),
         [](CDataMgr& s) { EXPECT_EQ(L"a & b", s.GetString(S, L"K", L"")); }},
        {"base64 text", V2Item("<K t=\"2\">YTxi</K>"),
         [](CDataMgr& s) { EXPECT_EQ(L"a<b", s.GetString(S, L"K", L"")); }},
        {"first character of t", V2Item("<K t=\"3x\">ab</K>"),
         [](CDataMgr& s) { EXPECT_EQ(L"ab", s.GetString(S, L"K", L"")); }},
        {"UTF-16 bytes as text", V2Item("<K t=\"1\">YQBiAA==</K>"),
         [](CDataMgr& s) { EXPECT_EQ(L"ab", s.GetString(S, L"K", L"")); }},
        {"bytes", V2Item("<K>Aas=</K>"),
         [](CDataMgr& s) {
             // Starts as the opposite of the expected value, so the check passes only if GetData
             // really sets the flag.
             bool text = true;
             ASSERT_TRUE(s.GetData(S, L"K", &text));
             EXPECT_FALSE(text);
             EXPECT_EQ(Bytes({1, 0xAB}), *s.GetBytes(S, L"K"));
         }},
        {"blank content", V2Item("<K t=\"3\">   </K>"),
         [](CDataMgr& s) {
             EXPECT_TRUE(s.HasValue(S, L"K"));
             EXPECT_EQ(L"dflt", s.GetString(S, L"K", L"dflt"));
         }},
        {"no content", V2Item("<K t=\"3\"/><B/>"),
         [](CDataMgr& s) {
             EXPECT_EQ(0, s.GetInt(S, L"K", 7));
             EXPECT_EQ(0, s.GetInt(S, L"B", 7));
         }},
        {"comment first", V2Item("<K t=\"3\"><!--c-->x</K>"),
         [](CDataMgr& s) { EXPECT_EQ(L"dflt", s.GetString(S, L"K", L"dflt")); }},
        {"last of repeats", V2Item("<K n=\"1\"/><K n=\"2\"/>") + "",
         [](CDataMgr& s) { EXPECT_EQ(2, s.GetInt(S, L"K", 0)); }},
        {"other root children ignored", "<cfg ver=\"2\"><other><K n=\"1\"/></other><section><K n=\"2\"/></section></cfg>",
         [](CDataMgr& s) {
             EXPECT_EQ(2, s.GetInt(L"", L"K", 0));
             EXPECT_FALSE(s.HasSection(L"other"));
         }},
        {"empty section makes nothing", V2Item("") + "",
         [](CDataMgr& s) { EXPECT_FALSE(s.HasSection(S)); }},
        {"configuration root", "<configuration ver=\"2\"><section name=\"S\"><K n=\"1\"/></section></configuration>",
         [](CDataMgr& s) { EXPECT_EQ(1, s.GetInt(S, L"K", 0)); }},
        {"cut at NUL", V2Item("<K n=\"1\"/>") + std::string("\0<junk", 6),
         [](CDataMgr& s) { EXPECT_EQ(1, s.GetInt(S, L"K", 0)); }},
    });
}

// Digits are hexadecimal with or without 0x, and reading stops at the first character that is not
// one: 12zz gives 0x12, which is 18. Text without digits gives 0. Sixteen significant digits fill
// all 64 bits, so eight followed by fifteen zeros is the lowest negative number.
TEST(DataMgrXmlReader, Version2Numbers)
{
    struct Case
    {
        const char* text;
        __int64 value;
    } cases[] = {
        {"1F", 31},
        {"  1f", 31},
        {"0x10", 16},
        {"-1", -1},
        {"+2", 2},
        {"12zz", 0x12},
        {"zz", 0},
        {"", 0},
        {"ffffffffffffffff", -1},
        {"00000000000000000000001", 1},  // leading zeros are not significant
        {"8000000000000000", static_cast<__int64>(0x8000000000000000ULL)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        CDataMgr store;
        ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(V2Item(std::string("<K n=\"") + c.text + "\"/>")));
        // The default 99 is not among the expected values, so an item that was not made cannot
        // pass for one that reads as 0.
        EXPECT_EQ(c.value, store.GetInt64(S, L"K", 99));
    }
}

// The leading integer of ver has to be exactly 2: 2.5, 02 and a blank before the 2 qualify, while
// no attribute, no digits, other numbers and numbers beyond the integer range select the old
// layout.
TEST(DataMgrXmlReader, VersionSelection)
{
    struct Case
    {
        const char* ver;  // null: no attribute
        bool version2;
    } cases[] = {
        {"2", true},          {"2.5", true},   {" 2", true},   {"+2", true}, {"02", true},
        {"3", false},         {"x", false},    {nullptr, false}, {"", false}, {"-2", false},
        {"99999999999999999999", false},       {"-99999999999999999999", false},
        {"4294967298", false},  // 2^32 + 2 must not wrap to 2
    };
    for (const Case& c : cases)
    {
        // A null pointer cannot be streamed into the trace, so the case without the attribute gets
        // a name of its own.
        SCOPED_TRACE(c.ver == nullptr ? "(none)" : c.ver);
        std::string root = c.ver == nullptr ? "<cfg>" : std::string("<cfg ver=\"") + c.ver + "\">";
        // The same section read by each layout gives different items.
        std::string xml = root + "<section name=\"S\"><K n=\"5\"/><item name=\"I\">BQAAAA==</item></section></cfg>";
        CDataMgr store;
        ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(xml));
        EXPECT_EQ(c.version2, store.HasValue(S, L"K"));
        EXPECT_EQ(c.version2, store.HasValue(S, L"item"));
        EXPECT_EQ(!c.version2, store.HasValue(S, L"I"));
    }
}

// The root has no ver, which selects the old layout. The attributes follow name="K" directly, so a
// non-empty string has to start with a blank.
std::string V1Item(const std::string& attributes, const std::string& content)
{
    return "<cfg><section name=\"S\"><item name=\"K\"" + attributes + ">" + content + "</item></section></cfg>";
}

// Without tchar="1", the length of the decoded bytes decides how they read as a number. Four bytes
// are a signed little-endian value that is widened with its sign: FF FF FF FF gives -1, and 05 00
// 00 00 gives 5. Eight bytes are the whole number: 01 00 00 00 02 00 00 00 gives 0x200000001. The
// bytes 61 00 62 00 are the text ab when marked as text, and then read as 0 and not as the default
// 7; unmarked, they are the number 0x00620061.
TEST(DataMgrXmlReader, Version1Items)
{
    RunReadCases({
        {"4 bytes", V1Item("", "/////w=="), [](CDataMgr& s) { EXPECT_EQ(-1, s.GetInt64(S, L"K", 0)); }},
        {"4 bytes positive", V1Item("", "BQAAAA=="), [](CDataMgr& s) { EXPECT_EQ(5, s.GetInt64(S, L"K", 0)); }},
        {"8 bytes", V1Item("", "AQAAAAIAAAA="),
         [](CDataMgr& s) { EXPECT_EQ(0x200000001LL, s.GetInt64(S, L"K", 0)); }},
        {"8 bytes negative", V1Item("", "/v///////38="),
         [](CDataMgr& s) { EXPECT_EQ(0x7FFFFFFFFFFFFFFELL, s.GetInt64(S, L"K", 0)); }},
        {"4 bytes of text", V1Item(" tchar=\"1\"", "YQBiAA=="),
         [](CDataMgr& s) {
             EXPECT_EQ(0, s.GetInt64(S, L"K", 7));
             EXPECT_EQ(L"ab", s.GetString(S, L"K", L""));
         }},
        {"tchar other than 1", V1Item(" tchar=\"0\"", "YQBiAA=="),
         [](CDataMgr& s) { EXPECT_EQ(0x00620061, s.GetInt64(S, L"K", 0)); }},
        {"plain bytes", V1Item("", "YWJj"),
         [](CDataMgr& s) {
             bool text = true;
             ASSERT_TRUE(s.GetData(S, L"K", &text));
             EXPECT_FALSE(text);
             EXPECT_EQ(L"abc", s.GetString(S, L"K", L""));
         }},
        {"no bytes", V1Item("", ""), [](CDataMgr& s) { EXPECT_TRUE(s.HasValue(S, L"K")); }},
        {"missing section name", "<configuration><section><item name=\"K\">AQ==</item></section></configuration>",
         [](CDataMgr& s) { EXPECT_EQ(Bytes({1}), *s.GetBytes(L"", L"K")); }},
        {"other children ignored", "<cfg><section name=\"S\"><K>AQ==</K><item name=\"I\">AQ==</item></section></cfg>",
         [](CDataMgr& s) {
             EXPECT_FALSE(s.HasValue(S, L"K"));
             EXPECT_TRUE(s.HasValue(S, L"I"));
         }},
    });
}

// Unlike V1Item, takes whole item elements, so a test can choose their names and number.
std::string V1Items(const std::string& items)
{
    return "<cfg><section name=\"S\">" + items + "</section></cfg>";
}

// Keys the writer would refuse are left out when read, with a record that names
// them: the rest of the document loads and can be saved again.
TEST(DataMgrXmlReader, KeysTheWriterRefusesAreSkipped)
{
    const std::string good = "<item name=\"Good\">AQ==</item>";
    struct Case
    {
        const char* name;
        std::string xml;
        std::wstring key;
    } cases[] = {
        {"old layout, key with a blank", V1Items("<item name=\"Main Pos\">AQ==</item>" + good), L"Main Pos"},
        {"old layout, item without a name", V1Items("<item>AQ==</item>" + good), L""},
        {"old layout, N and a digit", V1Items("<item name=\"N5\">AQ==</item>" + good), L"N5"},
        {"old layout, leading hyphen", V1Items("<item name=\"-a\">AQ==</item>" + good), L"-a"},
        {"not a name character", V2Item("<a\xc3\x97 n=\"1\"/><Good n=\"1\"/>"), L"a\u00d7"},
        {"combining mark first", V2Item("<\xcc\x80 n=\"1\"/><Good n=\"1\"/>"), L"\u0300"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog capture;
        CDataMgr store;
        ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(c.xml));
        EXPECT_TRUE(store.HasValue(S, L"Good")) << "the rest loads";
        EXPECT_FALSE(store.HasValue(S, c.key));
        std::string saved;
        // This is what the skipping is for: one unwritable key in the store would make every later
        // save fail.
        EXPECT_EQ(S_OK, store.WriteXmlUtf8(saved)) << "and saves";
        std::vector<testsupport::CRecordingLog::Entry> entries = capture.Log().Entries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(kBadXml, entries[0].hr);
        EXPECT_NE(std::wstring::npos, entries[0].text.find(L"\"" + c.key + L"\" in section \"S\""))
            << Narrow(entries[0].text);
    }
}

// A document full of names the writer refuses: the first few are named, the
// rest counted in one record, so the log stays small whatever the input.
TEST(DataMgrXmlReader, ManySkippedNamesGiveABoundedLog)
{
    std::string items;
    for (int n = 0; n < 5000; ++n)
        items += "<item name=\"bad " + std::to_string(n) + "\">AQ==</item>";
    CScopedTestLog capture;
    CDataMgr store;
    ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(V1Items(items + "<item name=\"Good\">AQ==</item>")));
    EXPECT_TRUE(store.HasValue(S, L"Good"));
    std::vector<testsupport::CRecordingLog::Entry> entries = capture.Log().Entries();
    // One record for each named key up to the limit, and one more for the count of the rest.
    ASSERT_EQ(CSkipRecords::kMaxRecords + 1, entries.size());
    EXPECT_NE(std::wstring::npos, entries[0].text.find(L"\"bad 0\" in section \"S\"")) << Narrow(entries[0].text);
    EXPECT_NE(std::wstring::npos, entries.back().text.find(L"not logged: 4984")) << Narrow(entries.back().text);
}

// Loading adds to the store: items in the document replace those with the same section and key,
// and the others stay. A successful load clears the modified flag for the whole store, including
// Kept, which the document does not mention.
TEST(DataMgrXmlReader, LoadingMergesAndClearsEveryModifiedFlag)
{
    CDataMgr store;
    store.SetInt(L"Kept", L"K", 1);
    store.SetInt(S, L"Replaced", 1);
    store.SetInt(S, L"Untouched", 1);
    ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(V2Item("<Replaced n=\"2\"/><New n=\"3\"/>")));
    EXPECT_EQ(1, store.GetInt(L"Kept", L"K", 0));
    EXPECT_EQ(2, store.GetInt(S, L"Replaced", 0));
    EXPECT_EQ(1, store.GetInt(S, L"Untouched", 0));
    EXPECT_EQ(3, store.GetInt(S, L"New", 0));
    EXPECT_FALSE(store.IsModified());

    store.SetInt(S, L"New", 4);
    // Returns success without touching the flag, so the change made just before still counts as
    // unsaved.
    EXPECT_EQ(S_OK, store.LoadFromXmlUtf8(""));
    EXPECT_TRUE(store.IsModified()) << "an empty text changes nothing";
}

// Here the refusal comes before any item is stored, so the old value and the modified flag both
// survive. Text of blanks alone, or with a NUL first, is an error, although the empty string is
// accepted.
TEST(DataMgrXmlReader, RefusedDocumentsChangeNothing)
{
    struct Case
    {
        const char* name;
        // The case that starts with a NUL needs the length 7; built from the bare literal it would
        // be the empty string, which loads without an error.
        std::string xml;
        long hr;
        // A root with the wrong name gives two records, while a document without any root element
        // gives one. Each of them has to carry the result code that the load returns.
        size_t reports;
    } cases[] = {
        {"root Cfg", "<Cfg ver=\"2\"></Cfg>", kNotCfg, 2},
        {"root CFG", "<CFG/>", kNotCfg, 2},
        {"other root", "<config/>", kNotCfg, 2},
        {"comment only", "<!-- nothing -->", kNotCfg, 1},
        {"unterminated", "<cfg ver=\"2\"><section name=\"S\"><K n=\"1\"/>", kBadXml, 1},
        {"mismatched", "<cfg ver=\"2\"></section></cfg>", kBadXml, 1},
        {"blanks", "   ", kBadXml, 1},
        {"NUL first", std::string("\0<cfg/>", 7), kBadXml, 1},
        {"not XML", "config", kBadXml, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog capture;
        CDataMgr store;
        store.SetInt(S, L"K", 7);
        EXPECT_EQ(c.hr, store.LoadFromXmlUtf8(c.xml));
        EXPECT_EQ(7, store.GetInt(S, L"K", 0));
        EXPECT_TRUE(store.IsModified());
        std::vector<testsupport::CRecordingLog::Entry> entries = capture.Log().Entries();
        ASSERT_EQ(c.reports, entries.size());
        for (const testsupport::CRecordingLog::Entry& entry : entries)
            EXPECT_EQ(c.hr, entry.hr);
    }
}

// Values that cannot be read fail the read, naming the item; the items read
// before it stay, the bad one is not made and the flags are not cleared.
TEST(DataMgrXmlReader, UnreadableValuesFailTheRead)
{
    struct Case
    {
        const char* name;
        std::string xml;
        const wchar_t* key;
    } cases[] = {
        {"17 hex digits", V2Item("<A n=\"1\"/><Bad n=\"10000000000000000\"/>"), L"Bad"},
        {"40 hex digits", V2Item("<A n=\"1\"/><Bad n=\"ffffffffffffffffffffffffffffffffffffffff\"/>"), L"Bad"},
        {"partial base64 group", V2Item("<A n=\"1\"/><Bad>YWJ</Bad>"), L"Bad"},
        {"partial base64 text", V2Item("<A n=\"1\"/><Bad t=\"2\">YWJ</Bad>"), L"Bad"},
        {"partial version 1 value",
         "<cfg><section name=\"S\"><item name=\"A\">AQ==</item><item name=\"Bad\">QQ</item></section></cfg>", L"Bad"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog capture;
        CDataMgr store;
        store.SetInt(L"Old", L"K", 1);
        EXPECT_EQ(kBadXml, store.LoadFromXmlUtf8(c.xml));
        EXPECT_TRUE(store.HasValue(S, L"A"));
        EXPECT_FALSE(store.HasValue(S, c.key));
        EXPECT_TRUE(store.IsModified());
        bool named = false;
        // Searches all records, as the check is that some record names the item, not which one
        // does.
        for (const testsupport::CRecordingLog::Entry& entry : capture.Log().Entries())
            named = named || entry.text.find(std::wstring(L"\"") + c.key + L"\" in section \"S\"") != std::wstring::npos;
        EXPECT_TRUE(named);
    }
}

// The root may sit anywhere in a document that the caller has parsed. A null pointer, which
// FirstChildElement returns when it finds nothing, is refused like an element with the wrong name,
// with one record each.
TEST(DataMgrXmlReader, LoadFromElementReadsAnEmbeddedRoot)
{
    tinyxml2::XMLDocument document;
    ASSERT_EQ(tinyxml2::XML_SUCCESS,
              document.Parse("<multi><cfg ver=\"2\"><section name=\"S\"><K n=\"1\"/></section></cfg><x/></multi>"));
    CDataMgr store;
    EXPECT_EQ(S_OK, store.LoadFromElement(document.RootElement()->FirstChildElement("cfg")));
    EXPECT_EQ(1, store.GetInt(S, L"K", 0));
    EXPECT_FALSE(store.IsModified());

    // Created after the successful load, so the count below covers just the two refusals.
    CScopedTestLog capture;
    EXPECT_EQ(kNotCfg, store.LoadFromElement(document.RootElement()->FirstChildElement("x")));
    EXPECT_EQ(kNotCfg, store.LoadFromElement(nullptr));
    EXPECT_EQ(2u, capture.Log().Count());
}

} // namespace

namespace {

// Item i is one repeated letter chosen by (round + i) % 26, so K1 in round 0 is made of B. 4000
// characters are a whole number of base64 groups and decode to 3000 bytes without padding. Rounds
// that are 26 apart give the same document.
std::string ByteItems(int round, int count)
{
    std::string sections = "<section name=\"S\">";
    for (int i = 0; i < count; ++i)
    {
        // Base64 of 3000 bytes that differ from round to round.
        char value = static_cast<char>('A' + (round + i) % 26);
        sections += "<K" + std::to_string(i) + ">" + std::string(4000, value) + "</K" + std::to_string(i) + ">";
    }
    return Document(sections + "</section>");
}

// Values read from documents share the store's byte blocks; what was handed
// out stays as it was, and repeated loads of changing values keep every item right.
TEST(DataMgrXmlReader, LoadedBytesStayRightThroughManyLoads)
{
    CDataMgr store;
    ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(ByteItems(0, 3)));
    boost::shared_ptr<CT_BYTELIST> handed = store.GetData(S, L"K1");
    ASSERT_TRUE(handed);
    // A copy by value, since the shared payload itself is what later loads might damage.
    const CT_BYTELIST before = *handed;
    EXPECT_EQ(3000u, before.size());

    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> copy;
    ASSERT_EQ(S_OK, store.Copy(&copy));
    for (int round = 1; round <= 120; ++round)
    {
        ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(ByteItems(round, 40)));
        // Removing the section now and then makes the next load create the items anew, where the
        // other loads replace them. Round 120 removes it as well, so the load after the loop
        // starts without the section.
        if (round % 30 == 0)
            store.RemoveSection(S);
    }
    ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(ByteItems(7, 40)));
    EXPECT_EQ(before, *handed);
    for (int i = 0; i < 40; ++i)
    {
        std::string expected = ByteItems(7, 40);
        // A store that has loaded once supplies the expected bytes, free of the long history of
        // the tested store.
        CDataMgr fresh;
        ASSERT_EQ(S_OK, fresh.LoadFromXmlUtf8(expected));
        std::wstring key = L"K" + std::to_wstring(i);
        ASSERT_EQ(*fresh.GetBytes(S, key), *store.GetBytes(S, key)) << i;
    }
    CDataMgr first;
    ASSERT_EQ(S_OK, first.LoadFromXmlUtf8(ByteItems(0, 3)));
    EXPECT_TRUE(copy->Equals(&first) && first.Equals(copy.get())) << "the copy keeps its own bytes";
}

// Takes values of 100000 bytes and 30000 characters, 60000 bytes in UTF-8, through both directions
// several times.
TEST(DataMgrXmlReader, LargeValuesRoundTrip)
{
    CDataMgr store;
    std::vector<BYTE> large(100000);
    // The i / 256 term keeps the pattern from repeating every 256 bytes: byte 0 is 0, but byte 256
    // is 1792 + 1, which is 1 in eight bits. A block stored at the wrong place therefore shows as
    // a difference.
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<BYTE>(i * 7 + i / 256);
    std::wstring text(30000, L'\u00e9');
    for (int round = 0; round < 5; ++round)
    {
        large[round] ^= 0xFF;  // another value each time, so each load replaces the last
        store.SetByteList(S, L"B", large);
        store.SetString(S, L"T", text + std::to_wstring(round));
        CDataMgr back;
        ASSERT_EQ(S_OK, back.LoadFromXmlUtf8(store.GetXmlUtf8()));
        ASSERT_EQ(large, *back.GetBytes(S, L"B"));
        ASSERT_EQ(text + std::to_wstring(round), back.GetString(S, L"T", L""));
        // Loads the values back over the equal ones in the store, so replacing large items by the
        // same content is covered too.
        ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(back.GetXmlUtf8()));
        ASSERT_TRUE(store.Equals(&back) && back.Equals(&store));
    }
}

// A load that brings the bytes an item already has leaves its list in place, so a caller's pointer
// stays the current one. Setting other bytes gives the item a new list; the old one is not written
// to, and its holder still sees 1, 2, 3.
TEST(DataMgrXmlReader, ReloadingTheSameValuesKeepsHandedOutPayloadsCurrent)
{
    CDataMgr store;
    std::string xml = V2Item("<T t=\"3\">text</T><B>AQID</B>");
    ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(xml));
    boost::shared_ptr<CT_BYTELIST> bytes = store.GetData(S, L"B");
    ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(xml));
    EXPECT_EQ(bytes, store.GetData(S, L"B")) << "same bytes: the item keeps its list";
    store.SetByteList(S, L"B", Bytes({9}));
    EXPECT_EQ(Bytes({1, 2, 3}), *bytes);
    EXPECT_EQ(L"text", store.GetString(S, L"T", L""));
}

} // namespace

namespace {

// Loaded values live in the store's byte blocks: they must move with the items.
TEST(DataMgrXmlReader, SwappedContentKeepsItsLoadedValues)
{
    CDataMgr kept;
    kept.SetString(S, L"Old", L"old text");
    {
        CDataMgr loaded;
        ASSERT_EQ(S_OK, loaded.LoadFromXmlUtf8(V2Item("<T t=\"3\">loaded text</T><B>AQID</B>")));
        kept.SwapContent(loaded);
        EXPECT_EQ(L"old text", loaded.GetString(S, L"Old", L""));
    }
    // Another load takes the memory that the gone store gave back.
    CDataMgr other;
    // The values are as long as the first ones, eleven characters and three bytes, so reused
    // memory would give wrong content of a plausible size rather than go unnoticed.
    ASSERT_EQ(S_OK, other.LoadFromXmlUtf8(V2Item("<T t=\"3\">other value</T><B>BAUG</B>")));
    EXPECT_EQ(L"loaded text", kept.GetString(S, L"T", L""));
    EXPECT_EQ(Bytes({1, 2, 3}), *kept.GetBytes(S, L"B"));
    EXPECT_FALSE(kept.HasValue(S, L"Old"));
}

// The text repeated up to size bytes, between head and tail.
using testsupport::Filled;

// The attribute names differ, so the element is not refused for a repeated name. The loop stops
// with at most 32 bytes left, which has to hold the last attribute and the 18 characters of
// closing tags; the result stays within size and close to it.
std::string ManyAttributes(size_t size)
{
    std::string text = "<cfg ver=\"2\"><section name=\"S\"><K n=\"1\"";
    for (size_t i = 0; text.size() + 32 < size; ++i)
        text += " a" + std::to_string(i) + "=\"\"";
    return text + "/></section></cfg>";
}

// tinyxml2 looks for the ';' of every character reference in the rest of the
// text, and compares each attribute with all earlier ones of its element: at
// the size limit either would hold the store for an hour.
TEST(DataMgrXmlReader, HostileDocumentsAtTheSizeLimitAreRefusedAtOnce)
{
    const size_t size = kMaxConfigFileBytes;
    struct Case
    {
        const char* name;
        std::string xml;
    } cases[] = {
        {"unclosed references in a text", Filled("<cfg ver=\"2\"><section name=\"S\"><K t=\"3\">", "&#xZ",
                                                 "</K></section></cfg>", size)},
        {"unclosed decimal references", Filled("<cfg ver=\"2\"><section name=\"S\"><K t=\"3\">", "&#1",
                                               "</K></section></cfg>", size)},
        {"unclosed references in a name", Filled("<cfg ver=\"2\"><section name=\"", "&#xZ", "\"/></cfg>", size)},
        {"one element, many attributes", ManyAttributes(size)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Above the limit the text could be refused for its size alone, and far below it the slow
        // cases would not be slow; the two checks keep each document within 64 bytes of the limit.
        ASSERT_LE(c.xml.size(), kMaxConfigFileBytes);
        ASSERT_GT(c.xml.size(), size - 64);
        CScopedTestLog capture;
        CDataMgr store;
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(kBadXml, store.LoadFromXmlUtf8(c.xml));
        EXPECT_LT(GetTickCount64() - start, 1000u);
    }
}

// A reference needs lower-case x or decimal digits, at least one digit, a semicolon, and a value
// that is a Unicode character other than NUL. 99999999999999999999 does not fit in 64 bits, so it
// must not wrap into the valid range. In comments and CDATA the same characters are plain text and
// pass. More than eight attributes on one tag are refused, and those on an end tag count too.
TEST(DataMgrXmlReader, CharacterReferencesAndAttributeCounts)
{
    // Seven attributes; with the t that K has already they make eight, the largest number
    // accepted, and h is the ninth.
    const std::string eight = " a=\"\" b=\"\" c=\"\" d=\"\" e=\"\" f=\"\" g=\"\"";  // with n
    struct Case
    {
        const char* name;
        std::string xml;
        long hr;
        std::wstring text;  // S/K when loaded
    } cases[] = {
        {"hex reference", V2Item("<K t=\"3\">&#x41;&#x0042;</K>"), S_OK, L"AB"},
        {"decimal reference", V2Item("<K t=\"3\">&#65;</K>"), S_OK, L"A"},
        {"largest code point", V2Item("<K t=\"3\">&#x10FFFF;</K>"), S_OK, L"\U0010FFFF"},
        {"control character in a name", Document("<section name=\"a&#x1f;b\"><K t=\"3\">x</K></section>"), S_OK,
         L""},
        {"reference in a comment", V2Item("<!-- &#xZ --><K t=\"3\">x</K>"), S_OK, L"x"},
        {"reference in CDATA", V2Item("<K t=\"3\"><![CDATA[&#xZ]]></K>"), S_OK, L"&#xZ"},
        {"entities", V2Item("<K t=\"3\">&amp;&lt;</K>"), S_OK, L"&<"},
        {"eight attributes", V2Item("<K t=\"3\"" + eight + ">x</K>"), S_OK, L"x"},
        {"nine attributes", V2Item("<K t=\"3\"" + eight + " h=\"\">x</K>"), kBadXml, L""},
        {"nine in an end tag", V2Item("<K t=\"3\">x</K" + eight + " h=\"\" i=\"\">"), kBadXml, L""},
        {"no digits", V2Item("<K t=\"3\">&#x;</K>"), kBadXml, L""},
        {"no digits, decimal", V2Item("<K t=\"3\">&#;</K>"), kBadXml, L""},
        {"not a hex digit", V2Item("<K t=\"3\">&#xZ;</K>"), kBadXml, L""},
        {"upper-case X", V2Item("<K t=\"3\">&#X41;</K>"), kBadXml, L""},
        {"no semicolon", V2Item("<K t=\"3\">&#x41 </K>"), kBadXml, L""},
        {"at the end", V2Item("<K t=\"3\">x</K>") + "&#x41", kBadXml, L""},
        {"beyond Unicode", V2Item("<K t=\"3\">&#x110000;</K>"), kBadXml, L""},
        {"far beyond Unicode", V2Item("<K t=\"3\">&#99999999999999999999;</K>"), kBadXml, L""},
        {"surrogate", V2Item("<K t=\"3\">&#xD800;</K>"), kBadXml, L""},
        {"NUL", V2Item("<K t=\"3\">&#0;</K>"), kBadXml, L""},
        {"in an attribute", Document("<section name=\"&#xZ\"><K t=\"3\">x</K></section>"), kBadXml, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog capture;
        CDataMgr store;
        EXPECT_EQ(c.hr, store.LoadFromXmlUtf8(c.xml));
        // An empty text means that there is nothing to compare: the load fails, or the value is in
        // a section other than S.
        if (!c.text.empty())
        {
            EXPECT_TRUE(c.text == store.GetString(S, L"K", L"")) << Narrow(store.GetString(S, L"K", L""));
        }
    }
}

// Plain runs before a reference are passed over by whole words: a malformed
// reference is found wherever it starts, and a good one after any run reads.
TEST(DataMgrXmlReader, ReferencesAreFoundAfterPlainRunsOfEveryLength)
{
    // Runs of 0 to 8 characters put the reference at every offset within an eight-byte word and at
    // the start of the next one. Both places for a reference are tried, text and attribute.
    for (size_t run = 0; run < 9; ++run)
    {
        SCOPED_TRACE(run);
        const std::string plain(run, 'x');
        CScopedTestLog capture;
        CDataMgr store;
        EXPECT_EQ(kBadXml, store.LoadFromXmlUtf8(V2Item("<K t=\"3\">" + plain + "&#xZ;</K>")));
        EXPECT_EQ(kBadXml, store.LoadFromXmlUtf8(Document("<section name=\"" + plain + "&#xZ\"></section>")));
        EXPECT_EQ(S_OK, store.LoadFromXmlUtf8(V2Item("<K t=\"3\">" + plain + "&#x41;&amp;</K>")));
        // The refused loads before it used the same store, so this also shows that they do not get
        // in the way of a good one.
        EXPECT_TRUE(std::wstring(run, L'x') + L"A&" == store.GetString(S, L"K", L""));
    }
}

// Texts are decoded ASCII runs a word at a time: what stands between and after
// the runs still reads as the single-byte reader gives it.
TEST(DataMgrXmlReader, TextsMixingAsciiRunsWithOtherBytes)
{
    struct Case
    {
        const char* name;
        // The literals are split after some \x escapes, because such an escape takes in every
        // hexadecimal digit that follows; \xff and efgh written together would be a different
        // character.
        const char* utf8;
        std::wstring text;
    } cases[] = {
        {"ill-formed bytes", "abcd\xff" "efgh\xc3(ij", L"abcd\ufffd" "efgh\ufffd(ij"},
        {"two-byte forms", "\xc3\xa9" "abcdefg\xc3\xa9", L"\u00e9" "abcdefg\u00e9"},
        {"astral after a run", "abcde\xf0\x9f\x98\x80xyz", L"abcde\U0001F600xyz"},
        {"shorter than a word", "ab", L"ab"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDataMgr store;
        ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(V2Item(std::string("<K t=\"3\">") + c.utf8 + "</K>")));
        EXPECT_TRUE(c.text == store.GetString(S, L"K", L"")) << Narrow(store.GetString(S, L"K", L""));
    }
}

// A document may repeat a section any number of times; each repeat adds to the
// same section, and the room made for it must grow by steps, not by one item a
// time, or a file within the size limit takes minutes to read.
TEST(DataMgrXmlReader, ManyRepeatsOfOneSectionReadInLinearTime)
{
    const int kRepeats = 60000;
    std::string sections;
    for (int i = 0; i < kRepeats; ++i)
        sections += "<section name=\"S\"><K" + std::to_string(i) + " n=\"1\"/></section>";
    const std::string document = Document(sections);
    // A document over the limit could be refused for its size, and the timing would then say
    // nothing.
    ASSERT_LT(document.size(), kMaxConfigFileBytes);

    CDataMgr store;
    ULONGLONG start = GetTickCount64();
    ASSERT_EQ(S_OK, store.LoadFromXmlUtf8(document));
    EXPECT_LT(GetTickCount64() - start, 5000u);
    std::vector<std::wstring> names;
    store.GetValueNames(S, names);
    EXPECT_EQ(static_cast<size_t>(kRepeats), names.size());
    // The key from the last repeat shows that reading went on to the end of the document.
    EXPECT_EQ(1, store.GetInt(S, L"K" + std::to_wstring(kRepeats - 1), 0));
}

} // namespace

namespace {

// A text exactly as the writer writes it is read without tinyxml2's tree; a
// blank in front of the same text sends it through the tree. Both readings
// must end alike: result, content, types and what the log says.
void ExpectReadAsByTheTree(const char* name, const std::string& xml)
{
    SCOPED_TRACE(name);
    CScopedTestLog capture;
    CDataMgr direct;
    long directResult = direct.LoadFromXmlUtf8(xml);
    // Taken before the second load, as both stores report to the same log; the total afterwards
    // has to be exactly twice this number.
    size_t directRecords = capture.Log().Count();
    CDataMgr tree;
    EXPECT_EQ(tree.LoadFromXmlUtf8(" " + xml), directResult);
    EXPECT_EQ(capture.Log().Count(), 2 * directRecords);
    EXPECT_EQ(Narrow(tree.Dump()), Narrow(direct.Dump()));
    // The narrow comparison above gives a readable message but turns every character beyond ASCII
    // into '?'; this one finds differences between such characters.
    EXPECT_EQ(tree.Dump(), direct.Dump());
    EXPECT_TRUE(tree.Equals(&direct));
}

} // namespace

// The direct reader has to match the tree's quirks, not just its results for good input, so most
// documents here differ from the writer's form in one detail.
TEST(DataMgrXmlReader, TheWritersOwnFormReadsAsTheTreeReadsIt)
{
    for (const std::wstring& section : {std::wstring(L"Sec \u00e9\u4e2d"), std::wstring(L"A & <B>\t")})
    {
        CDataMgr written;
        written.SetInt64(section, L"1st", -2);
        written.SetString(section, L"text", L"caf\u00e9 \u4e2d \U0001F600 a>b");
        written.SetString(section, L"lines", L"one\r\ntwo\nthree\r");
        written.SetString(section, L"_a.b-c:d", L"  blank-led");
        written.SetString(section, L"\u00e9", L"\xD800 unpaired");
        // Three bytes marked as text are not whole UTF-16 characters, which makes the writer use
        // the raw form, t="1".
        written.SetData(section, L"odd", reinterpret_cast<const BYTE*>("abc"), 3, true);
        // 300 bytes make 400 base64 characters, so the value spans six lines and the reader meets
        // line breaks inside it.
        written.SetByteList(L"bytes", L"long", std::vector<BYTE>(300, 0xA5));
        written.SetBytes(L"bytes", L"short", reinterpret_cast<const BYTE*>("\x01"), 1);
        const std::string whole = written.GetXmlUtf8();
        ASSERT_FALSE(whole.empty());
        ExpectReadAsByTheTree("written document", whole);
    }
    ExpectReadAsByTheTree("empty document", Document(""));

    // tinyxml2 turns CR LF and a single CR into LF before the store sees the text. The direct
    // reader has to give the same, also where a break falls inside a base64 group or two kinds of
    // break meet.
    const char* const lineEnds[] = {"AAAA\r\nAAAA\r\n", "AAAA\rAAAA", "AAAA\n\rAAAA", "AAAA\r\r\nAA==\r\n",
                                    "AAAA\n\n\rAAA=", "AAA\r\nA\r\n", "A\rA\rA\rA\r"};
    for (const char* content : lineEnds)
    {
        // The same content is read as bytes and in all three text forms, since each decodes line
        // ends in its own way: base64 skips them, plain text keeps them.
        for (const char* form : {"", " t=\"1\"", " t=\"2\"", " t=\"3\""})
            ExpectReadAsByTheTree(content, V2Item(std::string("<K") + form + ">" + content + "</K>"));
    }

    // Many of these fail to load or load in part. Where a bad item stands between good ones, both
    // routes have to keep K and stop before M. Where extra text follows the root, the direct
    // reader has already seen a complete document, and still has to end as the tree does. The case
    // without the end of the root cuts the text after 40 characters, just before the > of the K
    // element.
    struct Case
    {
        const char* name;
        std::string xml;
    } cases[] = {
        {"number forms", V2Item("<K n=\" -0x0001f\"/><L n=\"\"/><M n=\"12 \"/><N9 n=\"+7\"/>")},
        {"too many digits", V2Item("<K n=\"1\"/><L n=\"11111111111111111\"/><M n=\"2\"/>")},
        {"bad base64", V2Item("<K n=\"1\"/><L>!!!!</L><M n=\"2\"/>")},
        {"empty contents", V2Item("<K t=\"3\"></K><L></L><M t=\"\"></M><N t=\"2\"></N>")},
        {"first characters of t", V2Item("<K t=\"3x\">a</K><L t=\"9\">AAAA</L><M t=\"1\">YQA=</M>")},
        {"skipped names", Document("<section name=\"\"><K n=\"1\"/></section><section name=\"S\"><N1a n=\"1\"/>"
                                   "<K n=\"2\"/></section>")},
        {"repeated sections and keys", Document("<section name=\"S\"><K n=\"1\"/></section><section name=\"T\">"
                                                "</section><section name=\"S\"><K n=\"2\"/><L n=\"3\"/></section>")},
        {"bytes of 0x80 and more in names", Document("<section name=\"\xC3\xA9\"><\xC3\xA9 n=\"1\"/><K\xFF n=\"2\"/>"
                                                     "<\x80 n=\"3\"/></section>")},
        {"text with markup characters", V2Item("<K t=\"3\">a>b]]>c'\"</K>")},
        {"section name with markup characters", Document("<section name=\"a>b'c\"><K n=\"1\"/></section>")},
        {"section name with a '<'", Document("<section name=\"a<b\"><K n=\"1\"/></section>")},
        {"blanks only", V2Item("<K t=\"3\">  </K><L> \r\n</L><M t=\"3\">\v</M><N t=\"2\">\n\r</N>")},
        {"blanks in front", V2Item("<K t=\"3\"> a</K><L>\r\nAAAA</L><M t=\"3\">\t\r\nb \r</M>")},
        {"references", Document("<section name=\"a&amp;b\"><K t=\"3\">&#65;&lt;</K></section>")},
        {"carriage return in a section name", Document("<section name=\"a\rb\"><K n=\"1\"/></section>")},
        {"carriage return in a number", V2Item("<K n=\"1\r\"/>")},
        {"blanks between elements", Document("\n<section name=\"S\"> <K n=\"1\"/>\n</section>")},
        {"an indented document", "<cfg ver=\"2\">\r\n\t<section name=\"S\">\r\n\t\t<K n=\"1\"/>\r\n\t\t<L t=\"3\">a b"
                                 "</L>\v\f <M>AAAA\r\n</M>\r\n\t</section>\n<section name=\"T\">\n</section>\n</cfg>\n"},
        {"text between elements", Document("<section name=\"S\">\n x <K n=\"1\"/></section>") +
                                      Document("x<section name=\"S\"><K n=\"1\"/></section>")},
        {"blanks after the root", V2Item("<K n=\"1\"/>") + "\r\n \t\v\f"},
        {"blanks and a tag after the root", V2Item("<K n=\"1\"/>") + "\r\n</x>"},
        {"a second root", V2Item("<K n=\"1\"/>") + "<cfg ver=\"2\"/>"},
        {"an end tag after the root", V2Item("<K n=\"1\"/>") + "</x>"},
        {"a broken tag after the root", V2Item("<K n=\"1\"/>") + "<"},
        {"a comment", V2Item("<!-- c --><K n=\"1\"/>")},
        {"CDATA", V2Item("<K t=\"3\"><![CDATA[x]]></K>")},
        {"a child element", V2Item("<K t=\"3\">a<b/>c</K>")},
        {"empty elements", V2Item("<K/><L t=\"3\"/><M n=\"1\"></M>") + Document("<section name=\"S\"/>")},
        {"other attributes", V2Item("<K t=\"3\" n=\"1\"/><L n='2'/><M  n=\"3\"/><N n = \"4\"/><O x=\"5\"/>")},
        {"end tags", V2Item("<K>AAAA</K ><L>AAAA</L1><M>AAAA</m>")},
        {"names tinyxml2 refuses", V2Item("<1K n=\"1\"/>")},
        {"other elements in the root", Document("<other/><section name=\"S\"><K n=\"1\"/></section>")},
        {"a section in a section", Document("<section name=\"S\"><section name=\"T\"></section></section>")},
        {"other roots", "<cfg ver=\"1\"></cfg>" + std::string("<configuration ver=\"2\"></configuration>")},
        {"blanks in the root's tag", "<cfg  ver=\"2\"></cfg>"},
        {"a text that ends early", V2Item("<K t=\"3\">abc")},
        {"no end of the root", Document("<section name=\"S\"><K n=\"1\"/></section>").substr(0, 40)},
    };
    for (const Case& c : cases)
        ExpectReadAsByTheTree(c.name, c.xml);

    // Every prefix of a written document: each stops the writer's form somewhere else.
    const std::string small = V2Item("<K n=\"1f\"/><L t=\"3\">ab</L><M>AAAA\r\n</M>");
    // Starts at 1 because the empty text loads with success, while the lone blank it becomes for
    // the tree route is refused. The last step reads the complete document.
    for (size_t length = 1; length <= small.size(); ++length)
        ExpectReadAsByTheTree("prefix", small.substr(0, length));
}
