/*
 * Checks how a configuration held as text fields is written to XML and read back. The XML has two
 * forms: a compact one that keeps values in v attributes and puts the setup last, as an element's
 * text, and a verbose one that gives a named element to each field. Most tests fill a
 * CConfigInterpreter through its setters or LoadXml and then compare SaveXml, the stored text or
 * the switch getters with exact expectations. Loading replaces the whole state when it succeeds
 * and changes nothing when it fails. The expected strings therefore fix the element order, the
 * escaping and the defaults, and a change to any of these shows up here first.
 */
#include "Varnel/ConfigInterpreter.h"

#include "TestSupport.h"
#include "common/Helpers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::CScopedTestLog;

// The high bit marks a failure HRESULT, so as a 32-bit long the value is negative. LoadXml returns
// it for each document refused in these tests.
const long kBadData = 0x80040612L;

// A configuration with nothing set still writes its attribute elements, the switches with empty
// texts rather than "no" or "yes". The setup element is absent, which
// CompactFormEndsWithTheSetupOnlyWhenSet relies on.
const std::wstring kFreshCompact =
    L"<ic><dn v=\"\"/><un v=\"\"/><pi v=\"\"/><it v=\"\"/><ft v=\"\"/><fp v=\"\"/><nrl v=\"\"/>"
    L"<a v=\"\"/><sm v=\"\"/><isf v=\"\"/><sb v=\"\"/><ex v=\"\"/></ic>";
// Unlike the compact form, this one writes an empty setup element, and it places it before the
// switches rather than at the end.
const std::wstring kFreshVerbose =
    L"<?xml version=\"1.0\"?><InterpreterConfig xmlns=\"http://schemas.ostrova.example/Quenbrook_16Aug2005\">"
    L"<displayname></displayname><uniquename></uniquename><progid></progid><interpretertype></interpretertype>"
    L"<filetypes></filetypes><filepaths></filepaths><nonreglibrary></nonreglibrary><setup></setup>"
    L"<active></active><safemode></safemode><useisfilter></useisfilter><searchbinary></searchbinary>"
    L"<expensive></expensive></InterpreterConfig>";

// Every field with a text of its own, including the characters XML must escape.
void FillAll(CConfigInterpreter& config)
{
    // Holds all five characters with predefined XML entities, so the attribute and element escapes
    // of one text can be told apart.
    config.SetDisplayName(L"Docs & <Sheets> \"quoted\" 'single'");
    // Given in upper case on purpose: the unique name and the file types are stored lower-cased,
    // while the display name and the ProgId keep their case.
    config.SetUniqueName(L"{ABC}-Docs");
    config.SetFileTypes(L"DOC,Txt");
    config.SetFilePaths(L"C:\\a b\\x.dll\r\nD:\\y.dll");
    config.SetProgId(L"Addleaf.Docs.1");
    config.SetInterpreterType(L"textconverter compositefile");
    config.SetNonRegLibrary(L"docs.dll");
    // Mixes CR LF, a lone CR, a lone LF and two characters outside ASCII. An XML parser turns a
    // literal CR into LF, so the text survives a round trip only if each CR is written as a
    // reference.
    config.SetSetup(L"line one\r\nline two\rthree\n\x00e9\x4e2d");
    // Neighbouring switches get opposite values, so two that were swapped while writing or reading
    // would show.
    config.SetActive(true);
    config.SetSafeMode(false);
    config.SetUseIFilter(true);
    config.SetSearchBinary(false);
    config.SetExpensive(true);
}

// Compares the stored texts and not the getters' answers: an empty switch and "no" both read as
// false for Active, yet they are different texts and would be written differently.
void ExpectSameFields(CConfigInterpreter& expected, CConfigInterpreter& actual)
{
    for (int field = 0; field < CConfigInterpreter::FieldCount; ++field)
    {
        SCOPED_TRACE(testing::Message() << "field " << field);
        EXPECT_EQ(expected.Text(static_cast<CConfigInterpreter::Field>(field)),
                  actual.Text(static_cast<CConfigInterpreter::Field>(field)));
    }
}

TEST(ConfigInterpreter, AFreshConfiguration)
{
    CConfigInterpreter config;
    EXPECT_FALSE(config.IsActive());
    EXPECT_FALSE(config.IsSafeMode());
    EXPECT_FALSE(config.UseIFilter());
    EXPECT_FALSE(config.IsExpensive());
    // With an empty text this is the one switch that reads as true, since it is turned off only by
    // "no".
    EXPECT_TRUE(config.SearchBinary());
    // An empty list supports nothing, and neither the empty type nor a bare comma slips through as
    // a match.
    for (const wchar_t* type : {L"", L"txt", L","})
        EXPECT_FALSE(config.SupportsFileType(type)) << type;
    EXPECT_EQ(kFreshCompact, config.SaveXml(true));
    EXPECT_EQ(kFreshVerbose, config.SaveXml(false));
}

TEST(ConfigInterpreter, BothFormsWrittenExactly)
{
    CConfigInterpreter config;
    FillAll(config);
    // The setup is element text in both forms, so one expected spelling serves both comparisons.
    // Each CR becomes &#13; while LF and the characters outside ASCII are written as they are.
    const std::wstring setup = L"line one&#13;\nline two&#13;three\n\x00e9\x4e2d";
    // Inside an attribute all five special characters are escaped. In the verbose form below, the
    // same display name needs only &amp; and &lt;.
    EXPECT_EQ(L"<ic><dn v=\"Docs &amp; &lt;Sheets&gt; &quot;quoted&quot; &apos;single&apos;\"/>"
              L"<un v=\"{abc}-docs\"/><pi v=\"Addleaf.Docs.1\"/><it v=\"textconverter compositefile\"/>"
              L"<ft v=\"doc,txt\"/><fp v=\"C:\\a b\\x.dll&#13;\nD:\\y.dll\"/><nrl v=\"docs.dll\"/>"
              L"<a v=\"yes\"/><sm v=\"no\"/><isf v=\"yes\"/><sb v=\"no\"/><ex v=\"yes\"/><su>" +
                  setup + L"</su></ic>",
              config.SaveXml(true));
    EXPECT_EQ(L"<?xml version=\"1.0\"?><InterpreterConfig xmlns=\"http://schemas.ostrova.example/Quenbrook_16Aug2005\">"
              L"<displayname>Docs &amp; &lt;Sheets> \"quoted\" 'single'</displayname>"
              L"<uniquename>{abc}-docs</uniquename><progid>Addleaf.Docs.1</progid>"
              L"<interpretertype>textconverter compositefile</interpretertype><filetypes>doc,txt</filetypes>"
              L"<filepaths>C:\\a b\\x.dll&#13;\nD:\\y.dll</filepaths><nonreglibrary>docs.dll</nonreglibrary>"
              L"<setup>" +
                  setup +
                  L"</setup><active>yes</active><safemode>no</safemode><useisfilter>yes</useisfilter>"
                  L"<searchbinary>no</searchbinary><expensive>yes</expensive></InterpreterConfig>",
              config.SaveXml(false));
}

// Element text carries only the escapes XML needs there, so a text of many
// quotes does not grow sixfold when written.
TEST(ConfigInterpreter, ElementTextIsEscapedOnlyWhereXmlNeedsIt)
{
    // A ">" is escaped only where it would complete "]]>", which XML forbids in element text. So
    // "x]]>y ]>" becomes "x]]&gt;y ]>", and the second ">" stays because only one bracket precedes
    // it.
    struct Case
    {
        const wchar_t* text;
        const wchar_t* written;
    } cases[] = {
        {L"\"a\" 'b'", L"\"a\" 'b'"},
        {L"a > b", L"a > b"},
        {L"x]]>y ]>", L"x]]&gt;y ]>"},
        {L"& <", L"&amp; &lt;"},
        {L"cr\r\nlf", L"cr&#13;\nlf"},
        {L" \"", L" \""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.text));
        CConfigInterpreter config;
        config.SetSetup(c.text);
        // The display name is an attribute in the compact form, so its element spelling can be
        // checked only in the verbose one. The setup covers the compact form.
        config.SetDisplayName(c.text);
        const std::wstring compact = config.SaveXml(true);
        const std::wstring setupEnd = L"<su>" + std::wstring(c.written) + L"</su></ic>";
        // The setup is the last element, so comparing the tail is enough and leaves the attributes
        // out of this test.
        EXPECT_EQ(setupEnd, compact.substr(compact.size() - setupEnd.size()));
        EXPECT_NE(std::wstring::npos,
                  config.SaveXml(false).find(L"<displayname>" + std::wstring(c.written) + L"</displayname>"));
        // Fewer escapes must not cost any content, so both forms are read back and must give the
        // original text, the CR included.
        for (bool form : {true, false})
        {
            CConfigInterpreter back;
            ASSERT_EQ(S_OK, back.LoadXml(ToUtf8(config.SaveXml(form))));
            EXPECT_EQ(c.text, back.GetSetup());
            EXPECT_EQ(c.text, back.GetDisplayName());
        }
    }
}

// The reader skips the written-size check for entries read from short texts:
// no text may be written longer than the bound says.
TEST(ConfigInterpreter, TheCompactFormStaysWithinItsBound)
{
    // Repeats a unit often enough that growth per character outweighs the constant part of the
    // document.
    auto repeated = [](const std::string& unit, size_t times) {
        std::string text;
        for (size_t n = 0; n < times; ++n)
            text += unit;
        return text;
    };
    // Each text is chosen for how much it can grow. A quote in a single-quoted attribute is 1 byte
    // read and 6 bytes written as &quot;, so 1000 quotes become 6000 bytes. The letter U+023A
    // takes 2 bytes in UTF-8 and its lower case 3. The bare root is 5 bytes but is written back
    // with its attribute elements, so the bound needs a constant part besides a factor.
    struct Case
    {
        const char* name;
        std::string xml;
    } cases[] = {
        {"nothing but the root", "<ic/>"},
        {"quotes in an attribute", "<ic><dn v='" + repeated("\"", 1000) + "'/><un v='" + repeated("\"", 1000) + "'/></ic>"},
        {"apostrophes and brackets", "<ic><pi v=\"" + repeated("'>", 1000) + "\"/></ic>"},
        {"carriage returns", "<ic><fp v=\"" + repeated("&#13;", 1000) + "\"/><su>" + repeated("&#13;", 1000) + "</su></ic>"},
        {"bytes that are no UTF-8", "<ic><dn v=\"" + repeated("\xff", 1000) + "\"/></ic>"},
        {"letters that grow when lower-cased", "<ic><un v=\"" + repeated("\xc8\xba", 1000) + "\"/></ic>"},
        {"blank texts", "<InterpreterConfig><setup> </setup><displayname>\"</displayname></InterpreterConfig>"},
        {"verbose quotes", "<InterpreterConfig><displayname>" + repeated("\"", 1000) + "</displayname></InterpreterConfig>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CConfigInterpreter config;
        ASSERT_EQ(S_OK, config.LoadXml(c.xml));
        // Both sizes count UTF-8 bytes: the bound is computed from the length of the document
        // read, whichever form it had, and the output is always the compact one.
        EXPECT_LE(ToUtf8(config.SaveXml(true)).size(), MaxCompactUtf8Size(c.xml.size()));
    }
}

TEST(ConfigInterpreter, CompactFormEndsWithTheSetupOnlyWhenSet)
{
    CConfigInterpreter config;
    config.SetSetup(L"s");
    // The fresh text ends with the 10 characters of the ex element and the 5 of the closing root,
    // so stepping back 15 starts the comparison at ex and shows the setup placed between the two.
    EXPECT_EQ(L"<ex v=\"\"/><su>s</su></ic>", config.SaveXml(true).substr(kFreshCompact.size() - 15));
    // Setting the setup back to empty must drop the element again, not leave an empty one behind.
    config.SetSetup(L"");
    EXPECT_EQ(kFreshCompact, config.SaveXml(true));
}

TEST(ConfigInterpreter, BothFormsRoundTripEveryField)
{
    for (bool compact : {true, false})
    {
        SCOPED_TRACE(compact ? "compact" : "verbose");
        CConfigInterpreter written;
        FillAll(written);
        CConfigInterpreter read;
        // The text is converted to UTF-8 because LoadXml takes bytes while SaveXml returns wide
        // characters.
        ASSERT_EQ(S_OK, read.LoadXml(ToUtf8(written.SaveXml(compact))));
        ExpectSameFields(written, read);
    }
}

// Found by the random-input driver: a text of whitespace alone, written as an
// element's text, came back as the field's default ("no" for a switch).
TEST(ConfigInterpreter, TextsOfWhitespaceAloneRoundTrip)
{
    // In the verbose form, when a text is whitespace alone, its first character is written as a
    // reference and the rest as usual: two blanks become "&#32; ". One reference is enough for the
    // parser to keep the text. " a " holds a letter and needs none.
    struct Case
    {
        const char* name;
        std::wstring text;
        const wchar_t* verbose;  // how the display name's element is written
    } cases[] = {
        {"line feed", L"\n", L"<displayname>&#10;</displayname>"},
        {"blanks", L"  ", L"<displayname>&#32; </displayname>"},
        {"carriage return and line feed", L"\r\n", L"<displayname>&#13;\n</displayname>"},
        {"tab and form feed", L"\t\f", L"<displayname>&#9;\f</displayname>"},
        {"blank around a letter", L" a ", L"<displayname> a </displayname>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CConfigInterpreter written;
        written.SetDisplayName(c.text);
        written.SetSetup(c.text);
        // Switches set, so that none comes back as its default.
        written.SetActive(true);
        written.SetSafeMode(false);
        written.SetUseIFilter(false);
        written.SetSearchBinary(true);
        written.SetExpensive(false);
        EXPECT_NE(std::wstring::npos, written.SaveXml(false).find(c.verbose));
        for (bool compact : {true, false})
        {
            SCOPED_TRACE(compact ? "compact" : "verbose");
            CConfigInterpreter read;
            ASSERT_EQ(S_OK, read.LoadXml(ToUtf8(written.SaveXml(compact))));
            ExpectSameFields(written, read);
        }
    }
}

// Found by the random-input driver: 32,000 unclosed character references held
// tinyxml2 for two seconds in a 256 KB document (each one looks for its ';' in
// the whole rest of the text); such markup is refused before tinyxml2 sees it.
TEST(ConfigInterpreter, HostileDocumentsAreRefusedAtOnce)
{
    // One mebibyte makes work that grows with the square of the length far exceed the one-second
    // limit below, while a single pass over the text stays well under it.
    const size_t size = 1 << 20;
    struct Case
    {
        const char* name;
        std::string xml;
    } cases[] = {
        {"unclosed references in a value", testsupport::Filled("<ic><su>", "&#-92233", "</su></ic>", size)},
        {"unclosed references in an attribute", testsupport::Filled("<ic><dn v=\"", "&#x", "\"/></ic>", size)},
        {"one element, many attributes", [&] {
             std::string text = "<ic><dn";
             // Gives each attribute a different name, a0, a1 and so on. The 32 bytes kept back
             // leave room for the last attribute and the closing tags, so the text stays below
             // size.
             for (size_t i = 0; text.size() + 32 < size; ++i)
                 text += " a" + std::to_string(i) + "=\"\"";
             return text + "/></ic>";
         }()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog capture;
        CConfigInterpreter config;
        // A value set beforehand shows that the refusal comes before any field has been
        // overwritten.
        config.SetDisplayName(L"kept");
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(kBadData, config.LoadXml(c.xml));
        EXPECT_LT(GetTickCount64() - start, 1000u);
        EXPECT_EQ(L"kept", config.GetDisplayName());
    }
}

// Loading turns an empty or absent switch into its default spelled out, so a fresh configuration
// saved and read back no longer has the same texts, though its getters answer the same.
TEST(ConfigInterpreter, EmptySwitchesComeBackAsTheirDefaults)
{
    CConfigInterpreter fresh;
    for (bool compact : {true, false})
    {
        CConfigInterpreter read;
        ASSERT_EQ(S_OK, read.LoadXml(ToUtf8(fresh.SaveXml(compact))));
        EXPECT_EQ(L"no", read.Text(CConfigInterpreter::Active));
        EXPECT_EQ(L"no", read.Text(CConfigInterpreter::SafeMode));
        EXPECT_EQ(L"no", read.Text(CConfigInterpreter::UseFilter));
        EXPECT_EQ(L"yes", read.Text(CConfigInterpreter::BinarySearch));
        EXPECT_EQ(L"no", read.Text(CConfigInterpreter::Expensive));
        EXPECT_EQ(L"", read.GetSetup());
    }
}

// Only "yes", in any case, turns on the first four switches, and only "no", in any case, turns off
// the binary search. Any other text gives the default: "true" and " yes" leave Active false and
// SearchBinary true. Nothing is trimmed.
TEST(ConfigInterpreter, SwitchSpellings)
{
    struct Case
    {
        const char* text;
        bool yesSwitch;     // active, safe mode, filter, expensive
        bool binarySwitch;  // search binary
    } cases[] = {
        {"yes", true, true},   {"YES", true, true},    {"yEs", true, true},   {"true", false, true},
        {"1", false, true},    {"no", false, false},   {"NO", false, false},  {"nO", false, false},
        {"0", false, true},    {"false", false, true}, {" yes", false, true}, {"yes ", false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        std::string v = c.text;
        CConfigInterpreter config;
        ASSERT_EQ(S_OK, config.LoadXml("<ic><a v=\"" + v + "\"/><sm v=\"" + v + "\"/><isf v=\"" + v +
                                       "\"/><sb v=\"" + v + "\"/><ex v=\"" + v + "\"/></ic>"));
        EXPECT_EQ(c.yesSwitch, config.IsActive());
        EXPECT_EQ(c.yesSwitch, config.IsSafeMode());
        EXPECT_EQ(c.yesSwitch, config.UseIFilter());
        EXPECT_EQ(c.yesSwitch, config.IsExpensive());
        EXPECT_EQ(c.binarySwitch, config.SearchBinary());
        // Written back as read.
        EXPECT_NE(std::wstring::npos, config.SaveXml(true).find(L"<a v=\"" + ToWide(CP_UTF8, v) + L"\"/>"));
    }
    CConfigInterpreter empty;
    // This leaves the switches untouched, so the search text is still empty. It is tested without
    // LoadXml because loading would replace the empty text with "yes".
    empty.SetSetup(L"");
    EXPECT_TRUE(empty.SearchBinary()) << "the empty text";
}

TEST(ConfigInterpreter, SettersStoreYesOrNo)
{
    CConfigInterpreter config;
    config.SetActive(true);
    config.SetSafeMode(true);
    config.SetUseIFilter(false);
    config.SetSearchBinary(false);
    config.SetExpensive(true);
    EXPECT_EQ(L"yes", config.Text(CConfigInterpreter::Active));
    EXPECT_EQ(L"yes", config.Text(CConfigInterpreter::SafeMode));
    EXPECT_EQ(L"no", config.Text(CConfigInterpreter::UseFilter));
    EXPECT_EQ(L"no", config.Text(CConfigInterpreter::BinarySearch));
    EXPECT_EQ(L"yes", config.Text(CConfigInterpreter::Expensive));
    EXPECT_FALSE(config.SearchBinary());
}

// Lower-casing happens when the value is set, not when it is compared, so the getters return the
// changed text. The empty item between the two commas is kept.
TEST(ConfigInterpreter, NamesAndFileTypesAsStored)
{
    CConfigInterpreter config;
    config.SetUniqueName(L"{AbC}-Name");
    config.SetDisplayName(L"Shown AS Given");
    config.SetFileTypes(L"txt,DOC,,rtf");
    EXPECT_EQ(L"{abc}-name", config.GetUniqueName());
    EXPECT_EQ(L"Shown AS Given", config.GetDisplayName());
    EXPECT_EQ(L"txt,doc,,rtf", config.GetFileTypes());
}

TEST(ConfigInterpreter, FileTypeMatching)
{
    // A type must equal a whole item, ignoring case. Blanks belong to the item, so "txt, doc"
    // supports " doc" but not "doc"; a leading dot is not removed, and the empty type is refused
    // even where the list has an empty item.
    struct Case
    {
        const wchar_t* fileTypes;
        const wchar_t* type;
        bool supported;
    } cases[] = {
        {L"txt,DOC,,rtf", L"doc", true},  {L"txt,DOC,,rtf", L"DoC", true},  {L"txt,DOC,,rtf", L".doc", false},
        {L"txt,DOC,,rtf", L"", false},    {L"txt,DOC,,rtf", L"rtf", true},  {L"txt,DOC,,rtf", L"do", false},
        {L"txt, doc", L"txt", true},      {L"txt, doc", L" doc", true},     {L"txt, doc", L"doc", false},
        {L"", L"", false},                {L",,,", L"", false},             {L"pdf", L"PDF", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "'" << ToUtf8(c.fileTypes) << "' for '" << ToUtf8(c.type) << "'");
        CConfigInterpreter config;
        config.SetFileTypes(c.fileTypes);
        EXPECT_EQ(c.supported, config.SupportsFileType(c.type));
        // The first call builds the cache and this one reads it, so both ways must give the same
        // answer.
        EXPECT_EQ(c.supported, config.SupportsFileType(c.type)) << "second call, from the cache";
    }
}

TEST(ConfigInterpreter, FileTypesMatchAsTheRuntimeComparesThem)
{
    const wchar_t* const pairs[][2] = {
        {L"abc", L"ABC"},           {L"a[c", L"A{C"},         {L"\x00e9t\x00e9", L"\x00c9T\x00c9"},
        {L"x\x00e9", L"X\x00e9"}, {L"\x0434ok", L"\x0414OK"}, {L"z@", L"Z`"},
        {L"k", L"\x212a"},         {L"i", L"\x0130"},       {L"ab", L"abc"},
    };
    for (const auto& pair : pairs)
    {
        CConfigInterpreter config;
        config.SetFileTypes(pair[0]);
        // The comparison uses the stored text because the setter has already lower-cased it.
        const std::wstring stored = config.GetFileTypes();
        // The expected answer comes from _wcsicmp itself rather than a table, so the test follows
        // whatever the runtime does with each pair.
        EXPECT_EQ(_wcsicmp(stored.c_str(), pair[1]) == 0, config.SupportsFileType(pair[1])) << ToUtf8(pair[1]);
        // FileTypeMatchKey must agree with SupportsFileType: two types get equal keys exactly when
        // they match. Code that looks types up by key depends on this.
        EXPECT_EQ(config.SupportsFileType(pair[1]), FileTypeMatchKey(stored) == FileTypeMatchKey(pair[1]))
            << "key of " << ToUtf8(pair[1]);
    }
}

TEST(ConfigInterpreter, NewFileTypesReplaceTheCachedOnes)
{
    CConfigInterpreter config;
    config.SetFileTypes(L"txt");
    // This call matters beyond its answer: it fills the cache that the next SetFileTypes has to
    // discard.
    ASSERT_TRUE(config.SupportsFileType(L"txt"));
    config.SetFileTypes(L"pdf");
    EXPECT_FALSE(config.SupportsFileType(L"txt"));
    EXPECT_TRUE(config.SupportsFileType(L"pdf"));
    // Types that were loaded replace them too.
    ASSERT_EQ(S_OK, config.LoadXml("<ic><ft v=\"RTF\"/></ic>"));
    EXPECT_FALSE(config.SupportsFileType(L"pdf"));
    EXPECT_TRUE(config.SupportsFileType(L"rtf"));
}

TEST(ConfigInterpreter, LoadingOverwritesEveryField)
{
    // Fields missing from the document take their defaults: "yes" for the binary search, "no" for
    // the other switches, empty for the rest. A switch keeps its spelling, so "YES" stays "YES".
    // Of two elements with the same name the first counts, hence "u" and not "second".
    struct Case
    {
        const char* name;
        const char* xml;
        std::vector<std::wstring> fields;  // in the order of CConfigInterpreter::Field
    } cases[] = {
        {"verbose, only a display name",
         "<?xml version=\"1.0\"?><InterpreterConfig xmlns=\"urn:x\"><displayname>Only</displayname></InterpreterConfig>",
         {L"Only", L"", L"", L"", L"", L"", L"no", L"no", L"no", L"", L"yes", L"no", L""}},
        {"verbose, attributes ignored, names lower-cased, other elements ignored",
         "<InterpreterConfig><other>x</other><uniquename v=\"attr\">U</uniquename><filetypes>A,B</filetypes>"
         "<active>YES</active><setup>s</setup><uniquename>second</uniquename></InterpreterConfig>",
         {L"", L"u", L"a,b", L"", L"", L"", L"YES", L"no", L"no", L"", L"yes", L"no", L"s"}},
        {"compact, empty switch and setup as content",
         "<ic><dn v=\"D\"/><a v=\"\"/><su>set up</su><sb v=\"no\"/></ic>",
         {L"D", L"", L"", L"", L"", L"", L"no", L"no", L"no", L"", L"no", L"no", L"set up"}},
        {"compact, v wins over content, content used without v",
         "<ic><dn v=\"attribute\">content</dn><pi>Prog.Id</pi><nrl v=\"lib.dll\"/><ex v=\"yes\"/></ic>",
         {L"attribute", L"", L"", L"", L"Prog.Id", L"", L"no", L"no", L"no", L"lib.dll", L"yes", L"yes", L""}},
        {"the verbose root wins over a compact one", "<ic><dn v=\"compact\"/></ic><InterpreterConfig>"
                                                     "<displayname>verbose</displayname></InterpreterConfig>",
         {L"verbose", L"", L"", L"", L"", L"", L"no", L"no", L"no", L"", L"yes", L"no", L""}},
        {"entities and a character reference", "<ic><dn v=\"a&amp;b&#13;&#10;c\"/><su>&lt;x&gt;</su></ic>",
         {L"a&b\r\nc", L"", L"", L"", L"", L"", L"no", L"no", L"no", L"", L"yes", L"no", L"<x>"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CConfigInterpreter config;
        // Filling all fields first means that one the load forgot would still show its old text.
        FillAll(config);
        ASSERT_EQ(S_OK, config.LoadXml(c.xml));
        // Asserted before the loop, since a list that is too short would be indexed past its end.
        ASSERT_EQ(static_cast<size_t>(CConfigInterpreter::FieldCount), c.fields.size());
        for (int field = 0; field < CConfigInterpreter::FieldCount; ++field)
            EXPECT_EQ(c.fields[field], config.Text(static_cast<CConfigInterpreter::Field>(field))) << field;
    }
}

TEST(ConfigInterpreter, ABadDocumentLeavesTheConfigurationAsItWas)
{
    struct Case
    {
        const char* name;
        // A std::string, because the last case holds a NUL: the literal is 4 + 1 + 5 = 10 bytes
        // and its length is passed so that the bytes after the NUL are kept. The text then ends at
        // an unclosed root element.
        std::string xml;
        const wchar_t* reported;
    } cases[] = {
        {"empty text", "", L"Loading interpreter xml config failed: 13"},
        {"not well-formed", "<ic><dn v=\"x\"></ic>", L"Loading interpreter xml config failed: "},
        {"another root", "<config><dn v=\"x\"/></config>", L"Looking for interpreter config xml"},
        {"a NUL ends the text", std::string("<ic>\0</ic>", 10), L"Loading interpreter xml config failed: "},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog active;
        CConfigInterpreter config;
        FillAll(config);
        // The copy is taken before the load and serves as the reference for all fields.
        CConfigInterpreter before(config);
        EXPECT_EQ(kBadData, config.LoadXml(c.xml));
        ExpectSameFields(before, config);
        std::vector<testsupport::CRecordingLog::Entry> entries = active.Log().Entries();
        // One failed load reports once, with the same code that it returns.
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(kBadData, entries[0].hr);
        EXPECT_NE(std::wstring::npos, entries[0].text.find(c.reported)) << ToUtf8(entries[0].text);
    }
}

TEST(ConfigInterpreter, ACloneIsIndependent)
{
    CConfigInterpreter config;
    FillAll(config);
    // Fills the cache before cloning, so the clone has to discard any cached types it took over
    // when its own list changes, and must not disturb this object's cache.
    ASSERT_TRUE(config.SupportsFileType(L"doc"));
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> clone = config.Clone();
    ASSERT_TRUE(clone);
    EXPECT_EQ(config.SaveXml(true), clone->SaveXml(true));
    EXPECT_TRUE(clone->SupportsFileType(L"txt"));
    clone->SetDisplayName(L"changed");
    clone->SetFileTypes(L"pdf");
    EXPECT_EQ(L"Docs & <Sheets> \"quoted\" 'single'", config.GetDisplayName());
    EXPECT_TRUE(config.SupportsFileType(L"doc"));
    EXPECT_FALSE(clone->SupportsFileType(L"doc"));
}

} // namespace
