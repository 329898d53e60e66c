/*
 * Supplies what the reader checks share: verdict constructors, conversions between raw bytes and
 * wide text, sample documents to mutate, and functions that flatten a loaded object into one
 * string. A check loads an input, flattens or writes the result, loads again and compares the two
 * strings. A field that a flattening function leaves out is therefore a field whose loss goes
 * unnoticed by that comparison. The only state that lasts between inputs is the constant token
 * tables, built on first use.
 */
#include "FuzzCommon.h"

#include "common/DataMgr.h"
#include "common/Helpers.h"
#include "common/QBStream.h"

#include <boost/make_shared.hpp>

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace fuzz {

Verdict Loaded()
{
    return Verdict{Verdict::Loaded, std::string()};
}

// Only a failing code sets reported, and the driver then looks for an error record in the log. A
// refusal with S_OK, as when base64 text does not decode, needs no record.
Verdict Refused(long hr)
{
    Verdict verdict{Verdict::Refused, std::string()};
    verdict.reported = FAILED(hr);
    return verdict;
}

Verdict Failed(const std::string& detail)
{
    return Verdict{Verdict::Failed, detail};
}

// The cast gives a negative HRESULT its usual unsigned form: E_FAIL, -2147467259 as a long,
// becomes 0x80004005. That is ten characters and a NUL, within the 16 of the buffer.
std::string Hex(long value)
{
    char text[16];
    snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(value));
    return text;
}

// Two bytes make one character, so an odd last byte is dropped: five bytes give two characters.
// Mutated input can have any length.
std::wstring BytesAsWide(const std::string& bytes)
{
    std::wstring text(bytes.size() / 2, L'\0');
    if (!text.empty())
        memcpy(&text[0], bytes.data(), text.size() * 2);
    return text;
}

// The length comes from size(), so embedded NULs are kept. No byte order mark is added; a caller
// that needs one puts it in front.
std::string WideAsBytes(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// When one text is the start of the other, the position is the shorter length: "abc" and "abcd"
// differ at byte 3 (lengths 3, 4).
std::string FirstDifference(const std::string& a, const std::string& b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at])
        ++at;
    return "differ at byte " + std::to_string(at) + " (lengths " + std::to_string(a.size()) + ", " +
           std::to_string(b.size()) + ")";
}

std::string SampleStoreXml()
{
    CDataMgr store;
    store.SetInt(L"General", L"Count", 42);
    // Below the 32-bit minimum of -2147483648, so a reader or writer that narrows the value
    // changes it.
    store.SetInt64(L"General", L"Big", -9000000000LL);
    store.SetDouble(L"General", L"Ratio", 0.25);
    store.SetBool(L"General", L"On", true);
    // Non-ASCII letters, an ampersand and angle brackets make the writer use both UTF-8 sequences
    // and escapes.
    store.SetString(L"Paths", L"Folder", L"C:\\Users\\\u00e9l\u00e8ve\\Documents & <more>");
    store.SetString(L"Paths", L"Empty", L"");
    const BYTE bytes[] = {0, 1, 2, 0xFF, 0x80, 0x7F};
    store.SetBytes(L"Data", L"Blob", bytes, sizeof bytes);
    std::string xml;
    store.WriteXmlUtf8(xml);
    return xml;
}

const std::vector<std::string>& StoreTokens()
{
    // Fragments are deliberately unbalanced or out of range: &#1114112; is 0x110000, one past the
    // last Unicode code point, and &#xD800; names a lone surrogate.
    static const std::vector<std::string> tokens = {
        "<cfg ver=\"2\">", "<cfg>", "</cfg>", "<configuration ver=\"1\">", "<section name=\"S\">", "</section>",
        "<K n=\"1\"/>", "<K t=\"3\">x</K>", "<K t=\"1\">AQID</K>", " t=\"", " n=\"", " ver=\"2\"",
        "<item name=\"I\" tchar=\"1\">", "</item>", "&amp;", "&#0;", "&#xD800;", "&#x10FFFF;", "&#1114112;",
        "&unknown;", "<![CDATA[", "]]>", "<!--", "-->", "<?xml version=\"1.0\"?>", "<!DOCTYPE cfg>", "\xEF\xBB\xBF",
        "==", "\r\n"};
    return tokens;
}

std::vector<std::string> StoreSeeds()
{
    return {SampleStoreXml(), "<cfg ver=\"2\"></cfg>",
            "<cfg><section name=\"S\"><item name=\"K\" tchar=\"1\">YQBiAGMA</item><item name=\"B\">AQID</item>"
            "<item name=\"N\" n=\"7\"/></section></cfg>",
            "<configuration ver=\"2\"><section name=\"S\"><K n=\"1\"/><T t=\"3\">a&amp;b</T></section></configuration>"};
}

// A load that fails moves the file aside; no copy outlives the input.
void RemoveConfigFile(const std::wstring& path)
{
    // Results are ignored because after a successful load there are no moved copies, and deleting
    // a missing file merely fails.
    DeleteFileW(path.c_str());
    for (int copy = 0; copy < kKeptBadCopies; ++copy)
        DeleteFileW(ConfigBadPath(path, copy).c_str());
}

namespace {

// An expression with the flags it was compiled with: a slot compiled case-sensitively
// by a load and one compiled later from the entry's text read alike otherwise.
std::wstring RegexContent(const CLanguageMgr::SharedRegex& regex)
{
    // A marker of its own keeps an entry without an expression apart from one whose pattern is
    // empty, which reads "+c:" or "+i:".
    if (!regex)
        return L"-";
    const bool icase = (regex->flags() & boost::regex_constants::icase) != 0;
    return (icase ? L"+i:" : L"+c:") + regex->str();
}

} // namespace

std::string TranslationContent(CLanguageMgr& manager, const std::string& input)
{
    std::set<int> ids = {0, 1, 2, 3};
    // Only the first digit of a run starts a number, so id="100" adds 100 and not also 00 and 0.
    // The cap of 64 ids bounds the work on large inputs.
    for (size_t i = 0; i < input.size() && ids.size() < 64; ++i)
        if (isdigit(static_cast<unsigned char>(input[i])) && (i == 0 || !isdigit(static_cast<unsigned char>(input[i - 1]))))
        {
            const long long id = atoll(input.c_str() + i);
            if (id >= 0 && id <= CLanguageMgr::kMaxResId)
                ids.insert(static_cast<int>(id));
        }
    std::wstring content = manager.GetHelpLanguage();
    for (int id : ids)
    {
        content += L"|" + std::to_wstring(id) + L":" + manager.CopyText(id);
        // Each text and attribute is written with its index, so a value that moves to another slot
        // changes the content even when the value itself is the same.
        CLanguageMgr::SharedResData entry = manager.FindResData(id);
        if (entry && entry->texts)
            for (size_t i = 0; i < entry->texts->size(); ++i)
                if ((*entry->texts)[i])
                    content += L"," + std::to_wstring(i) + L"=" + *(*entry->texts)[i];
        if (entry && entry->attributes)
            for (size_t i = 0; i < entry->attributes->size(); ++i)
                if ((*entry->attributes)[i])
                    content += L";" + std::to_wstring(i) + L"=" + *(*entry->attributes)[i];
        content += RegexContent(manager.GetRegex(id));
    }
    return WideAsBytes(content);
}

const std::vector<std::string>& TranslationTokens()
{
    static const std::vector<std::string> tokens = {
        "<dialog id=\"", "<menu id=\"", "<res id=\"", " refid=\"", " copyid=\"", " regex=\"", " case=\"1\"",
        " text=\"", " maxgrow=\"", "%APP_NAME%", "%app_name%", "%APP_EXE%", "\\n", "\\t", "?", "{1}",
        "(a+)+$", "[[:alpha:]-z]", "\\", "/>", "</dialog>", "<string id=\"2\" type=\"Text\">"};
    return tokens;
}

std::string FiltersContent(INTERNAL_IFC::ISearchFilterList& list)
{
    std::wstring content;
    for (int i = 0; i < list.GetCount(); ++i)
    {
        boost::shared_ptr<INTERNAL_IFC::ISearchFilter> filter = list.GetAt(i);
        content += filter->GetDescr() + L"|" + filter->GetVal() + L"|" + std::to_wstring(filter->GetExpr()) + L"|" +
                   std::to_wstring(filter->GetType()) + (filter->IsActive() ? L"|on\n" : L"|off\n");
    }
    return WideAsBytes(content);
}

boost::shared_ptr<CConfigInterpreter> SampleInterpreter(const wchar_t* name)
{
    boost::shared_ptr<CConfigInterpreter> config = boost::make_shared<CConfigInterpreter>();
    // The name goes into both the display name and the unique name, so samples "a" and "b" differ
    // in both and can share a list.
    config->SetDisplayName(std::wstring(L"Docs & <Sheets> \"") + name + L"\"");
    config->SetUniqueName(std::wstring(L"{abc}-") + name);
    config->SetFileTypes(L"doc,docx,.txt");
    config->SetFilePaths(L"C:\\Data\\*;D:\\\u00e9t\u00e9");
    config->SetProgId(L"Addleaf.Docs.1");
    config->SetInterpreterType(L"text");
    config->SetNonRegLibrary(L"docs.dll");
    // XML parsers turn a raw CR LF into LF, so this text survives a round trip only if the CR is
    // written as a character reference.
    config->SetSetup(L"line one\r\nline two");
    config->SetActive(true);
    config->SetSafeMode(false);
    config->SetUseIFilter(true);
    config->SetSearchBinary(true);
    config->SetExpensive(false);
    return config;
}

const std::vector<std::string>& InterpreterTokens()
{
    static const std::vector<std::string> tokens = {
        "<InterpreterConfig>", "</InterpreterConfig>", "<displayname>", "</displayname>", "<uniquename>",
        "<filetypes>", "<active>yes</active>", "<active>no</active>", "&#13;", "&#xD800;", "&amp;", "<![CDATA[",
        " xmlns=\"", "yes", "no", ",", ";", "*", "\r\n"};
    return tokens;
}

std::string StreamBytes(CConfigInterpreterList& list)
{
    CMemStream stream;
    if (FAILED(list.SaveToStream(&stream)))
        return std::string();
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

Corpus InterpreterStreamCorpus()
{
    CConfigInterpreterList list;
    list.Add(SampleInterpreter(L"a"));
    list.Add(SampleInterpreter(L"b"));
    CConfigInterpreterList one;
    one.Add(boost::make_shared<CConfigInterpreter>());
    // The explicit length of 4 is needed: these literals hold NUL bytes, at which a plain
    // conversion to std::string would stop.
    return Corpus{{StreamBytes(list), StreamBytes(one), std::string(4, '\0')},
                  {std::string("\xFF\xFF\xFF\x7F", 4), std::string("\x00\x90\x01\x00", 4),
                   std::string("\x01\x00\x00\x00", 4), std::string("\0\0\0\0", 4)},
                  false};
}

std::string ListContent(INTERNAL_IFC::IConfigInterpreterList& list)
{
    std::string content;
    for (int i = 0; i < list.GetCount(); ++i)
    {
        boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> entry;
        // An entry that cannot be fetched adds no line, so it shows up as a difference from a list
        // where it can be.
        if (SUCCEEDED(list.GetAt(i, &entry)) && entry)
            content += ToUtf8(entry->SaveXml(false)) + "\n";
    }
    return content;
}

} // namespace fuzz
