// The XML form of a configuration store: the writer (version 2) and the readers
// of version 2 and of the older version 1 layout.

#include "common/DataMgr.h"

#include "common/DataMgrBase64.h"
#include "common/DataMgrInternal.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/Utf8.h"
#include "common/XmlAttribute.h"
#include "common/XmlGuard.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <type_traits>

namespace {

const long kBadConfigXml = 0x80040612L;
const long kNotConfigElement = 0x8004060DL;

// ---- names as XML 1.0 (fifth edition) has them

constexpr bool IsNameStartChar(unsigned long c)
{
    if (c < 0x80)
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
    return (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
           (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
           (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
           (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

constexpr bool IsNameChar(unsigned long c)
{
    return IsNameStartChar(c) || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

constexpr bool IsDigit(unsigned long c)
{
    return c >= '0' && c <= '9';
}

// What an ASCII character may be in a key: its first unit (a digit too, since
// the writer puts an "N" in front of it) or any later one. A table: every key
// of every load is checked.
const unsigned char kKeyFirst = 1, kKeyLater = 2;
struct CAsciiKeyTable
{
    unsigned char bits[0x80] = {};
    constexpr CAsciiKeyTable()
    {
        for (unsigned c = 0; c < 0x80; ++c)
            bits[c] = static_cast<unsigned char>((IsNameStartChar(c) || IsDigit(c) ? kKeyFirst : 0) |
                                                 (IsNameChar(c) ? kKeyLater : 0));
    }
};
constexpr CAsciiKeyTable kAsciiKey;

// The blanks "%I64x" skips: isspace's in the C locale, without a call into the runtime.
bool IsBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

template <size_t N>
char* Put(char* out, const char (&literal)[N])
{
    std::memcpy(out, literal, N - 1);
    return out + N - 1;
}

// ---- the one rule for names, kept by the writer and the readers alike

// Whether key can be written as an element name that reads back as key: a
// leading digit gets an "N" in front, so a key of its own that starts with "N"
// and a digit would come back without its "N".
bool IsWritableKey(const wchar_t* key, size_t length)
{
    if (length == 0)
        return false;
    if (key[0] == L'N' && length > 1 && IsDigit(key[1]))
        return false;
    size_t i = 0;
    while (i < length)
    {
        const bool first = i == 0;
        if (key[i] < 0x80)
        {
            if ((kAsciiKey.bits[key[i++]] & (first ? kKeyFirst : kKeyLater)) == 0)
                return false;
            continue;
        }
        unsigned long code = utf8::ReadCodePoint(key, length, &i);
        if (!(first ? IsNameStartChar(code) : IsNameChar(code)))
            return false;
    }
    return true;
}

// Whether a section name can be written as an attribute value that reads back
// as it: no reader can give back a NUL or an unpaired surrogate.
bool IsWritableSectionName(const wchar_t* name, size_t length)
{
    size_t i = 0;
    while (i < length)
    {
        unsigned long code = utf8::ReadCodePoint(name, length, &i);
        if (code == 0 || code == utf8::kUnpairedSurrogate)
            return false;
    }
    return true;
}

// The element name of a key, or null when the key cannot be written.
char* PutElementName(char* out, const wchar_t* key, size_t length)
{
    if (!IsWritableKey(key, length))
        return nullptr;
    if (IsDigit(key[0]))
        *out++ = 'N';
    return utf8::EncodeUtf8(out, key, length);
}

// The predefined entity that stands for a character in an attribute value.
const char* EntityFor(unsigned long code)
{
    switch (code)
    {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '\'': return "&apos;";
    case '"': return "&quot;";
    default: return nullptr;
    }
}

// A section name as an attribute value between double quotes, or null when it
// cannot be written. Control characters go as character references so that
// line ends and tabs come back unchanged.
char* PutAttributeValue(char* out, const wchar_t* text, size_t length)
{
    if (!IsWritableSectionName(text, length))
        return nullptr;
    size_t i = 0;
    while (i < length)
    {
        unsigned long code = utf8::ReadCodePoint(text, length, &i);
        if (const char* entity = EntityFor(code))
        {
            size_t size = std::strlen(entity);
            std::memcpy(out, entity, size);
            out += size;
        }
        else if (code < 0x20)
        {
            out = Put(out, "&#x");
            out = datamgr::PutHex64(out, code);
            *out++ = ';';
        }
        else
        {
            out = utf8::PutCodePoint(out, code);
        }
    }
    return out;
}

const size_t kAttributeBytesPerUnit = 6;  // "&quot;", "&#x1f;"

} // namespace

bool AppendXmlAttributeValue(std::string& out, const wchar_t* text, size_t length)
{
    const size_t start = out.size();
    out.resize(start + length * kAttributeBytesPerUnit);
    const char* end = PutAttributeValue(&out[0] + start, text, length);
    out.resize(end != nullptr ? static_cast<size_t>(end - out.data()) : start);
    return end != nullptr;
}

namespace {

// A growing buffer that keeps its memory between uses.
template <class T>
class CScratch
{
public:
    T* Get(size_t count)
    {
        if (count > m_capacity)
        {
            m_data = std::make_unique<T[]>(count);
            m_capacity = count;
        }
        return m_data.get();
    }

private:
    std::unique_ptr<T[]> m_data;
    size_t m_capacity = 0;
};

// How the content of a text or byte item is written.
enum class ContentForm
{
    Verbatim,    // t="3": the UTF-8 text itself
    Utf8Base64,  // t="2": base64 of the UTF-8 text
    TextBytes,   // t="1": base64 of the UTF-16LE bytes, for text that UTF-8 cannot carry exactly
    Bytes        // no t: base64 of the bytes
};

bool NeedsBase64(const char* text, size_t length)
{
    bool onlyBlanks = true;
    for (size_t i = 0; i < length; ++i)
    {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>')
            return true;
        onlyBlanks = onlyBlanks && c == ' ';
    }
    // Content of blanks only is not kept by the parser.
    return onlyBlanks;
}

// ---- reading

// Names are short: a loop of our own costs less than a call of the runtime's strcmp.
bool NameIs(const char* name, const char* expected)
{
    for (; *name == *expected; ++name, ++expected)
        if (*name == '\0')
            return true;
    return false;
}

// As atoi would read it, but defined for every text: out-of-range values
// stop at the ends of long, which are not 2.
bool IsVersion2(const char* ver)
{
    return ver != nullptr && std::strtol(ver, nullptr, 10) == 2;
}

// More than any element of the formats carries; tinyxml2 compares each
// attribute with all earlier ones of its element.
const int kMaxAttributesPerElement = 8;

// Reads a number as "%I64x" does: blanks, a sign, "0x", then hexadecimal
// digits up to the first other character; no digits read as 0. False when the
// value has more than 16 significant digits.
bool ParseHexNumber(const char* text, __int64* value)
{
    while (IsBlank(*text))
        ++text;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text += 2;
    while (*text == '0')
        ++text;
    unsigned __int64 number = 0;
    int digits = 0;
    for (int digit = HexDigitValue(*text); digit >= 0; digit = HexDigitValue(*++text))
    {
        if (++digits > 16)
            return false;
        number = (number << 4) | static_cast<unsigned>(digit);
    }
    *value = static_cast<__int64>(negative ? 0 - number : number);
    return true;
}

// The value of the element's first child when that is text; else nothing.
const char* Content(const tinyxml2::XMLElement* element)
{
    const tinyxml2::XMLNode* first = element->FirstChild();
    const tinyxml2::XMLText* text = first == nullptr ? nullptr : first->ToText();
    return text == nullptr ? "" : text->Value();
}

// The items of one section element and the bytes of their names, which take at
// most one UTF-16 unit each.
struct CSectionSize
{
    size_t items = 0;
    size_t nameBytes = 0;
};

void ReserveFor(CDataSection& section, const CSectionSize& size)
{
    section.Reserve(section.Size() + size.items);
    section.ReserveNames(size.nameBytes);
}

CSectionSize SizeOfElement(const tinyxml2::XMLElement* sectionElement)
{
    CSectionSize size;
    for (const tinyxml2::XMLElement* child = sectionElement->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement())
    {
        ++size.items;
        size.nameBytes += datamgr::TextLength(child->Name());
    }
    return size;
}

const char* AttributeOrEmpty(const tinyxml2::XMLElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value == nullptr ? "" : value;
}

void ThrowWithItem(long hr, const wchar_t* what, const std::wstring& section, const std::wstring& key, int line)
{
    std::wstring context = what + datamgr::Quoted(key) + L" in section " + datamgr::Quoted(section);
    ThrowIfFailed(hr, context.c_str(), line);
}

template <class Integer>
Integer LittleEndian(const CT_BYTELIST& bytes)
{
    typename std::make_unsigned<Integer>::type value = 0;
    for (size_t i = sizeof(Integer); i-- > 0;)
        value = (value << 8) | bytes[i];
    return static_cast<Integer>(value);
}


// ---- the writer's own form, read without a tree

// What tinyxml2 makes of a text exactly as the writer writes it is plain, so
// such a text is read in a pass of its own, with no tree and no check for
// markup that is slow for tinyxml2 (it holds none). Blanks between its tags may
// be added; anything else (blanks in front, references, comments, other
// attributes, other quotes, carriage returns outside contents) is left to tinyxml2.
struct CSpan
{
    const char* data = nullptr;
    size_t length = 0;
};

struct CWriterItem
{
    CSpan key;                     // the element's name
    const char* number = nullptr;  // the value of n, up to its closing quote
    char form = '\0';              // the first character of t
    CSpan content;
    bool lineEnds = false;  // content holds a carriage return: see NormalizeLineEnds
};

// Content as tinyxml2 gives it: each line end (CR LF, LF CR, CR or LF) one LF.
void NormalizeLineEnds(const CSpan& content, std::vector<char>& out)
{
    out.resize(content.length);
    char* write = out.data();
    for (size_t i = 0; i < content.length; ++i)
    {
        const char c = content.data[i];
        if ((c == '\r' || c == '\n') && i + 1 < content.length && content.data[i + 1] == (c == '\r' ? '\n' : '\r'))
            ++i;
        *write++ = c == '\r' ? '\n' : c;
    }
    out.resize(static_cast<size_t>(write - out.data()));
}

// Name characters as tinyxml2 reads them: ASCII letters, '_', ':' and every byte
// of 0x80 or more may start a name; digits, '.' and '-' may follow.
const unsigned char kTagFirst = 1, kTagLater = 2;
struct CTagNameTable
{
    unsigned char bits[0x100] = {};
    constexpr CTagNameTable()
    {
        for (unsigned c = 0; c < 0x100; ++c)
        {
            const bool first = c >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
            const bool later = first || IsDigit(c) || c == '.' || c == '-';
            bits[c] = static_cast<unsigned char>((first ? kTagFirst : 0) | (later ? kTagLater : 0));
        }
    }
};
constexpr CTagNameTable kTagName;

bool HasByte(UINT32 word, char byte)
{
    const UINT32 x = word ^ (0x01010101u * static_cast<unsigned char>(byte));
    return ((x - 0x01010101u) & ~x & 0x80808080u) != 0;
}

class CWriterFormScanner
{
public:
    CWriterFormScanner(const char* text, size_t length) : m_p(text), m_end(text + length) {}

    // Shows visitor every section (BeginSection) and item (Item) in order;
    // false, maybe after some of them, when the text is not in the writer's form.
    template <class Visitor>
    bool Scan(Visitor& visitor)
    {
        if (!Skip("<cfg ver=\"2\">"))
            return false;
        for (SkipBlanks(); !Skip("</cfg>"); SkipBlanks())
        {
            CSpan name;
            if (!Skip("<section name=\"") || !Value('"', &name) || !Skip(">"))
                return false;
            visitor.BeginSection(name);
            for (SkipBlanks(); !Skip("</section>"); SkipBlanks())
            {
                CWriterItem item;
                if (!Item(&item))
                    return false;
                visitor.Item(item);
            }
        }
        SkipBlanks();
        return m_p == m_end;
    }

private:
    // Blanks before a tag (as indentation, or after the root) are no node for
    // tinyxml2 (its blanks are IsBlank's).
    void SkipBlanks()
    {
        while (m_p < m_end && IsBlank(*m_p))
            ++m_p;
    }

    template <size_t N>
    bool Skip(const char (&literal)[N])
    {
        return SkipSpan(CSpan{literal, N - 1});
    }

    bool SkipSpan(const CSpan& span)
    {
        if (static_cast<size_t>(m_end - m_p) < span.length)
            return false;
        for (size_t i = 0; i < span.length; ++i)
            if (m_p[i] != span.data[i])
                return false;
        m_p += span.length;
        return true;
    }

    // Up to stop, which is passed; false at a reference (tinyxml2 resolves it),
    // a '<' in an attribute value or the end. Carriage returns (tinyxml2 ends
    // lines with LF alone) are taken only with lineEnds, which is then set.
    bool Value(char stop, CSpan* value, bool* lineEnds = nullptr)
    {
        const char* start = m_p;
        for (;; ++m_p)
        {
            // Four bytes a step while none of them can end or change the value.
            while (m_end - m_p >= 4)
            {
                UINT32 word;
                std::memcpy(&word, m_p, sizeof word);
                if (HasByte(word, stop) || HasByte(word, '<') || HasByte(word, '&') || HasByte(word, '\r'))
                    break;
                m_p += 4;
            }
            if (m_p == m_end || *m_p == '&')
                return false;
            if (*m_p == stop)
                break;
            if (*m_p == '<')
                return false;
            if (*m_p == '\r')
            {
                if (lineEnds == nullptr)
                    return false;
                *lineEnds = true;
            }
        }
        value->data = start;
        value->length = static_cast<size_t>(m_p - start);
        ++m_p;
        return true;
    }

    bool TagName(CSpan* name)
    {
        const char* start = m_p;
        if (m_p == m_end || (kTagName.bits[static_cast<unsigned char>(*m_p)] & kTagFirst) == 0)
            return false;
        for (++m_p; m_p < m_end && (kTagName.bits[static_cast<unsigned char>(*m_p)] & kTagLater) != 0; ++m_p)
        {
        }
        name->data = start;
        name->length = static_cast<size_t>(m_p - start);
        return true;
    }

    // An element's text up to the '<' of its end tag, which is left to read.
    bool Content(CSpan* content, bool* lineEnds)
    {
        if (!Value('<', content, lineEnds))
            return false;
        --m_p;
        // A text of blanks only is no node for tinyxml2; one with anything else is kept whole.
        size_t blanks = 0;
        while (blanks < content->length && IsBlank(content->data[blanks]))
            ++blanks;
        if (blanks == content->length)
        {
            content->length = 0;
            *lineEnds = false;
        }
        return true;
    }

    bool Item(CWriterItem* item)
    {
        if (!Skip("<") || !TagName(&item->key))
            return false;
        CSpan value;
        if (Skip(" n=\""))
        {
            item->number = m_p;
            return Value('"', &value) && Skip("/>");
        }
        if (Skip(" t=\""))
        {
            if (!Value('"', &value))
                return false;
            item->form = value.length != 0 ? value.data[0] : '\0';
        }
        return Skip(">") && Content(&item->content, &item->lineEnds) && Skip("</") && SkipSpan(item->key) && Skip(">");
    }

    const char* m_p;
    const char* m_end;
};

// Counts the items of each section, for the tables' room.
struct CSectionSizes
{
    std::vector<CSectionSize> sizes;
    void BeginSection(const CSpan&) { sizes.emplace_back(); }
    void Item(const CWriterItem& item)
    {
        ++sizes.back().items;
        sizes.back().nameBytes += item.key.length;
    }
};
} // namespace

// ---- writing

class CDataMgr::CXmlWriter
{
public:
    explicit CXmlWriter(size_t expected) : m_used(0) { m_text.resize(expected); }

    // Room for bytes more characters at the end of the text.
    char* Room(size_t bytes)
    {
        if (m_text.size() - m_used < bytes)
            m_text.resize(std::max(m_text.size() * 2, m_used + bytes));
        return &m_text[0] + m_used;
    }
    void Commit(char* end) { m_used = static_cast<size_t>(end - m_text.data()); }
    size_t Used() const { return m_used; }
    const char* At(size_t offset) const { return m_text.data() + offset; }

    void Take(std::string& out)
    {
        m_text.resize(m_used);
        if (m_text.capacity() > m_used + m_used / 4)
            m_text.shrink_to_fit();
        out.swap(m_text);
    }

    CScratch<char> utf8;
    CScratch<wchar_t> wide;

private:
    std::string m_text;
    size_t m_used;
};

namespace {

// The form and, for the two UTF-8 forms, the text in writer.utf8 (its length in *length).
template <class Writer>
ContentForm ChooseContent(const CData& item, Writer& writer, size_t* length)
{
    if (!item.text)
        return ContentForm::Bytes;
    if (item.Size() % 2 != 0)
        return ContentForm::TextBytes;
    size_t units = item.Size() / 2;
    wchar_t* text = writer.wide.Get(units);
    std::memcpy(text, item.Bytes(), item.Size());
    char* utf8 = writer.utf8.Get(utf8::MaxEncodedBytes(units));
    bool exact = true;
    *length = static_cast<size_t>(utf8::EncodeUtf8(utf8, text, units, &exact) - utf8);
    if (!exact)
        return ContentForm::TextBytes;
    return NeedsBase64(utf8, *length) ? ContentForm::Utf8Base64 : ContentForm::Verbatim;
}

size_t ExpectedXmlSize(CDataSections& sections)
{
    size_t size = 32;
    for (size_t s = 0; s < sections.Size(); ++s)
    {
        const CDataSection& section = sections.ValueAt(s);
        size += 32 + sections.NameLength(s);
        for (size_t i = 0; i < section.Size(); ++i)
        {
            const CData& item = section.ValueAt(i);
            size += 24 + 2 * section.NameLength(i);
            // Texts are mostly one UTF-8 byte a unit; bytes grow by a third in base64.
            size += item.text ? item.Size() / 2 : item.Size() / 3 * 4 + item.Size() / 38 + 8;
        }
    }
    return size;
}

} // namespace

void CDataMgr::WriteSectionXml(CXmlWriter& writer, size_t position)
{
    const CDataSection& section = m_sections.ValueAt(position);
    size_t nameLength = m_sections.NameLength(position);
    char* at = Put(writer.Room(nameLength * kAttributeBytesPerUnit + 24), "<section name=\"");
    at = PutAttributeValue(at, m_sections.NameData(position), nameLength);
    if (at == nullptr)
        ThrowIfFailed(kBadConfigXml, (L"Checking section name " + datamgr::Quoted(m_sections.Name(position))).c_str(),
                      __LINE__);
    writer.Commit(Put(at, "\">"));

    for (size_t i = 0; i < section.Size(); ++i)
    {
        const CData& item = section.ValueAt(i);
        size_t keyLength = section.NameLength(i);
        at = writer.Room(utf8::MaxEncodedBytes(keyLength) + 32);
        *at++ = '<';
        size_t nameOffset = writer.Used() + 1;
        at = PutElementName(at, section.NameData(i), keyLength);
        if (at == nullptr)
            ThrowWithItem(kBadConfigXml, L"Checking XML element name of item ", m_sections.Name(position),
                          section.Name(i), __LINE__);
        size_t nameBytes = static_cast<size_t>(at - writer.At(nameOffset));
        if (!item.HoldsBytes())
        {
            at = Put(at, " n=\"");
            at = datamgr::PutHex64(at, static_cast<unsigned __int64>(item.number));
            writer.Commit(Put(at, "\"/>"));
            continue;
        }
        writer.Commit(at);

        size_t textLength = 0;
        ContentForm form = ChooseContent(item, writer, &textLength);
        size_t contentBytes = form == ContentForm::Verbatim     ? textLength
                              : form == ContentForm::Utf8Base64 ? datamgr::Base64Size(textLength)
                                                                : datamgr::Base64Size(item.Size());
        at = writer.Room(contentBytes + nameBytes + 16);
        const char* utf8 = writer.utf8.Get(0);
        switch (form)
        {
        case ContentForm::Verbatim:
            at = Put(at, " t=\"3\">");
            std::memcpy(at, utf8, textLength);
            at += textLength;
            break;
        case ContentForm::Utf8Base64:
            at = Put(at, " t=\"2\">");
            at = datamgr::PutBase64(at, reinterpret_cast<const BYTE*>(utf8), textLength);
            break;
        case ContentForm::TextBytes:
            at = Put(at, " t=\"1\">");
            at = datamgr::PutBase64(at, item.Bytes(), item.Size());
            break;
        case ContentForm::Bytes:
            *at++ = '>';
            at = datamgr::PutBase64(at, item.Bytes(), item.Size());
            break;
        }
        at = Put(at, "</");
        std::memcpy(at, writer.At(nameOffset), nameBytes);
        at += nameBytes;
        *at++ = '>';
        writer.Commit(at);
    }
    writer.Commit(Put(writer.Room(16), "</section>"));
}

long CDataMgr::WriteXmlUtf8(std::string& out)
{
    return Guarded(VARNEL_SITE(), [&] {
        CStoreHold hold(m_lock);
        CXmlWriter writer(ExpectedXmlSize(m_sections));
        writer.Commit(Put(writer.Room(16), "<cfg ver=\"2\">"));
        for (size_t s = 0; s < m_sections.Size(); ++s)
            WriteSectionXml(writer, s);
        writer.Commit(Put(writer.Room(8), "</cfg>"));
        writer.Take(out);
    });
}

long CDataMgr::WriteXml(std::wstring& out)
{
    std::string xml;
    long hr = WriteXmlUtf8(xml);
    if (SUCCEEDED(hr))
        hr = ConvertToWide(CP_UTF8, xml.data(), static_cast<int>(xml.size()), &out);
    return hr;
}

std::string CDataMgr::GetXmlUtf8()
{
    std::string xml;
    WriteXmlUtf8(xml);  // a failure is in the log and leaves the text empty
    return xml;
}

std::wstring CDataMgr::GetXml()
{
    std::string xml = GetXmlUtf8();
    return ToWide(CP_UTF8, xml);
}

// ---- reading

long CDataMgr::LoadFromElement(tinyxml2::XMLElement* root)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        if (root == nullptr || !(NameIs(root->Name(), "configuration") || NameIs(root->Name(), "cfg")))
            ThrowIfFailed(kNotConfigElement, L"Reading cfg element", __LINE__);
        CStoreHold hold(m_lock);
        HRESULT hr;
        if (IsVersion2(root->Attribute("ver")))
        {
            hr = ReadXmlV2(root);
            ThrowIfFailed(hr, L"Loading v2 config", __LINE__);
        }
        else
        {
            hr = ReadXmlV1(root);
            ThrowIfFailed(hr, L"Loading v1 config", __LINE__);
        }
        CompactBytesIfWorth();
        ClearModifiedFlags();
        return hr;
    });
}

// One reading of a document into the store, with buffers that keep their
// memory from item to item. The caller holds the store lock.
class CDataMgr::CXmlReader
{
public:
    explicit CXmlReader(CDataMgr& store) : m_store(store) {}

    template <class ReadSection>
    void ForEachSection(const tinyxml2::XMLElement* root, ReadSection readSection)
    {
        for (const tinyxml2::XMLElement* element = root->FirstChildElement("section"); element != nullptr;
             element = element->NextSiblingElement("section"))
            readSection(element, AttributeOrEmpty(element, "name"));
    }

    void ReadSectionV2(const tinyxml2::XMLElement* sectionElement, const char* name)
    {
        if (!BeginSection(name, datamgr::TextLength(name)))
            return;
        for (const tinyxml2::XMLElement* element = sectionElement->FirstChildElement(); element != nullptr;
             element = element->NextSiblingElement())
        {
            const char* key = element->Name();
            if (!ReadKey(key, datamgr::TextLength(key)))
                continue;
            ReadItemV2(element, [&]() -> CData& {
                return SectionItem([&](CDataSection& section) { ReserveFor(section, SizeOfElement(sectionElement)); });
            });
        }
    }

    // The steps of a version 2 section, for readers of any form of the text.
    // BeginSection and ReadKey are false for a name that is left out; a left-out
    // section's items are not read.
    bool BeginSection(const char* name, size_t length)
    {
        utf8::DecodeUtf8(name, length, m_section);
        m_current = nullptr;
        return IsSectionWritable();
    }

    bool ReadKey(const char* key, size_t length)
    {
        if (length > 1 && key[0] == 'N' && IsDigit(static_cast<unsigned char>(key[1])))
        {
            ++key;
            --length;
        }
        utf8::DecodeUtf8(key, length, m_key);
        return IsKeyWritable();
    }

    // The item of the last key in the section begun last; the section is made
    // with its first item, and reserve(section) then makes room for the rest.
    template <class Reserve>
    CData& SectionItem(Reserve reserve)
    {
        if (m_current == nullptr)
        {
            m_current = &m_store.m_sections.FindOrAdd(m_section);
            reserve(*m_current);
        }
        return m_current->FindOrAdd(m_key);
    }

    // An item with an n attribute: number is its value, which ends at the
    // first character that is no part of a number.
    template <class MakeItem>
    void ReadNumberV2(const char* number, MakeItem makeItem)
    {
        __int64 value = 0;
        if (!ParseHexNumber(number, &value))
            ThrowWithItem(kBadConfigXml, L"Reading the number of item ", m_section, m_key, __LINE__);
        m_store.StoreNumber(makeItem(), value);
    }

    // An item without one: form is the first character of its t attribute.
    template <class MakeItem>
    void ReadContentV2(char form, const char* content, size_t length, MakeItem makeItem)
    {
        if (form == '3')
        {
            StoreUtf8Text(makeItem(), content, length);
        }
        else if (form == '2')
        {
            Decode(content, length);
            StoreUtf8Text(makeItem(), reinterpret_cast<const char*>(m_bytes.data()), m_bytes.size());
        }
        else
        {
            ReadBytes(content, length, makeItem, form == '1');
        }
    }

    // Reads a text that CWriterFormScanner takes as the writer's; sizes are
    // what CSectionSizes counted in it.
    void ReadWriterForm(const char* text, size_t length, const std::vector<CSectionSize>& sizes)
    {
        CWriterFormMerge merge{*this, sizes};
        CWriterFormScanner(text, length).Scan(merge);
    }

    void ReadSectionV1(const tinyxml2::XMLElement* sectionElement, const char* name)
    {
        ReadAnsi(name, m_section);
        if (!IsSectionWritable())
            return;
        for (const tinyxml2::XMLElement* element = sectionElement->FirstChildElement("item"); element != nullptr;
             element = element->NextSiblingElement("item"))
        {
            ReadAnsi(AttributeOrEmpty(element, "name"), m_key);
            if (!IsKeyWritable())
                continue;
            const char* tchar = element->Attribute("tchar");
            bool text = tchar != nullptr && tchar[0] == '1';
            const char* content = Content(element);
            Decode(content, datamgr::TextLength(content));
            CData& item = m_store.LookupOrAdd(m_section, m_key);
            if (!text && m_bytes.size() == 4)
                m_store.StoreNumber(item, LittleEndian<INT32>(m_bytes));
            else if (!text && m_bytes.size() == 8)
                m_store.StoreNumber(item, LittleEndian<__int64>(m_bytes));
            else
                StoreBytes(item, text);
        }
    }

    // One record for the skipped names that the log was spared.
    void ReportUnloggedSkips() const
    {
        m_skips.ReportUnlogged(kBadConfigXml, L"Skipped config names not logged: ");
    }

private:
    struct CWriterFormMerge
    {
        CXmlReader& reader;
        const std::vector<CSectionSize>& sizes;
        const CSectionSize* size = nullptr;  // of the section begun last
        size_t next = 0;
        bool readable = false;

        void BeginSection(const CSpan& name)
        {
            size = &sizes[next++];
            readable = reader.BeginSection(name.data, name.length);
        }
        void Item(const CWriterItem& item)
        {
            if (!readable || !reader.ReadKey(item.key.data, item.key.length))
                return;
            auto makeItem = [this]() -> CData& {
                return reader.SectionItem([this](CDataSection& section) { ReserveFor(section, *size); });
            };
            if (item.number != nullptr)
            {
                reader.ReadNumberV2(item.number, makeItem);
            }
            else if (item.lineEnds)
            {
                NormalizeLineEnds(item.content, reader.m_text);
                reader.ReadContentV2(item.form, reader.m_text.data(), reader.m_text.size(), makeItem);
            }
            else
            {
                reader.ReadContentV2(item.form, item.content.data, item.content.length, makeItem);
            }
        }
    };

    bool IsSectionWritable()
    {
        if (IsWritableSectionName(m_section.data(), m_section.size()))
            return true;
        SkipName([&] { return L"Skipped config section " + datamgr::Quoted(m_section); });
        return false;
    }

    bool IsKeyWritable()
    {
        if (IsWritableKey(m_key.data(), m_key.size()))
            return true;
        SkipName([&] { return L"Skipped config item " + datamgr::Quoted(m_key) + L" in section " +
                              datamgr::Quoted(m_section); });
        return false;
    }

    // A name the writer would refuse: the reader leaves it out, so that the rest
    // of the document loads and can be saved again, and the log says what was
    // left: the first names one by one, the rest counted.
    template <class Describe>
    void SkipName(Describe describe)
    {
        m_skips.Report(kBadConfigXml, m_skips.Logging() ? describe() + L": its name cannot be saved" : std::wstring());
    }

    // Everything that can fail is read before makeItem makes the item.
    template <class MakeItem>
    void ReadItemV2(const tinyxml2::XMLElement* element, MakeItem makeItem)
    {
        const char* number = nullptr;
        const char* form = "";
        for (const tinyxml2::XMLAttribute* attribute = element->FirstAttribute(); attribute != nullptr;
             attribute = attribute->Next())
        {
            if (NameIs(attribute->Name(), "n"))
                number = attribute->Value();
            else if (NameIs(attribute->Name(), "t"))
                form = attribute->Value();
        }
        if (number != nullptr)
        {
            ReadNumberV2(number, makeItem);
            return;
        }
        const char* content = Content(element);
        ReadContentV2(form[0], content, datamgr::TextLength(content), makeItem);
    }

    // Decoded straight into the store's byte blocks.
    template <class MakeItem>
    void ReadBytes(const char* content, size_t length, MakeItem makeItem, bool text)
    {
        BYTE* out = m_store.m_bytes.Room(datamgr::MaxDecodedSize(length));
        size_t decoded = 0;
        if (!datamgr::DecodeBase64(content, length, out, &decoded))
            ThrowDecodeFailure(__LINE__);
        m_store.StoreReadBytes(makeItem(), out, decoded, text, true);
    }

    void Decode(const char* content, size_t length)
    {
        if (!datamgr::DecodeBase64(content, length, m_bytes))
            ThrowDecodeFailure(__LINE__);
    }

    void ThrowDecodeFailure(int line)
    {
        ThrowWithItem(kBadConfigXml, L"Decoding base64 of item ", m_section, m_key, line);
    }

    static void ReadAnsi(const char* text, std::wstring& out)
    {
        if (!datamgr::AnsiToWide(text, std::strlen(text), out))
            out.clear();
    }

    void StoreBytes(CData& item, bool text)
    {
        m_store.StoreReadBytes(item, m_bytes.empty() ? nullptr : m_bytes.data(), m_bytes.size(), text);
    }

    // Decoded straight into the store's byte blocks.
    void StoreUtf8Text(CData& item, const char* text, size_t length)
    {
        BYTE* out = m_store.m_bytes.Room(length * sizeof(wchar_t));
        size_t bytes = static_cast<size_t>(utf8::DecodeUtf8ToBytes(text, length, out) - out);
        m_store.StoreReadBytes(item, out, bytes, true, true);
    }

    CDataMgr& m_store;
    std::wstring m_section;
    std::wstring m_key;
    std::vector<BYTE> m_bytes;
    std::vector<char> m_text;           // content of the writer's form with its line ends as tinyxml2 gives them
    CDataSection* m_current = nullptr;  // the section begun last, once it has an item
    CSkipRecords m_skips;
};

long CDataMgr::LoadFromXml(const std::wstring& xml)
{
    if (xml.empty())
        return S_OK;
    // Text that is not UTF-16 (an unpaired surrogate) is refused, not loaded as nothing.
    std::string utf8;
    long hr = ConvertToUtf8(xml.data(), static_cast<int>(xml.size()), &utf8);
    return FAILED(hr) ? hr : LoadFromXmlUtf8(utf8);
}

long CDataMgr::LoadFromXmlUtf8(const std::string& xml)
{
    if (xml.empty())
        return S_OK;
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        size_t length = datamgr::TextLength(xml.c_str());  // up to the first NUL
        CSectionSizes sizing;
        if (CWriterFormScanner(xml.c_str(), length).Scan(sizing))
        {
            HRESULT hr = LoadWriterForm(
                [&](CXmlReader& reader) { reader.ReadWriterForm(xml.c_str(), length, sizing.sizes); });
            ThrowIfFailed(hr, L"Loading xml document", __LINE__);
            return hr;
        }
        // Parsed before the lock is taken: only the merge needs the store.
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (const wchar_t* problem = FindSlowXmlMarkup(xml.c_str(), length, kMaxAttributesPerElement))
            ThrowIfFailed(kBadConfigXml, (std::wstring(L"Checking config xml for ") + problem).c_str(), __LINE__);
        if (document.Parse(xml.c_str(), length) != tinyxml2::XML_SUCCESS)
            ThrowIfFailed(kBadConfigXml, L"Parsing config xml", __LINE__);
        tinyxml2::XMLElement* root = document.FirstChildElement();
        if (root == nullptr)
            ThrowIfFailed(kNotConfigElement, L"Reading cfg element", __LINE__);
        CStoreHold hold(m_lock);
        HRESULT hr = LoadFromElement(root);
        ThrowIfFailed(hr, L"Loading xml document", __LINE__);
        return hr;
    });
}

long CDataMgr::ReadWith(const std::function<void(CXmlReader&)>& read)
{
    return Guarded(VARNEL_SITE(), [&] {
        CStoreHold hold(m_lock);
        CXmlReader reader(*this);
        read(reader);
        reader.ReportUnloggedSkips();
    });
}

long CDataMgr::ReadXmlV2(tinyxml2::XMLElement* root)
{
    return ReadWith([root](CXmlReader& reader) {
        reader.ForEachSection(root, [&](const tinyxml2::XMLElement* section, const char* name) {
            reader.ReadSectionV2(section, name);
        });
    });
}

long CDataMgr::ReadXmlV1(tinyxml2::XMLElement* root)
{
    return ReadWith([root](CXmlReader& reader) {
        reader.ForEachSection(root, [&](const tinyxml2::XMLElement* section, const char* name) {
            reader.ReadSectionV1(section, name);
        });
    });
}

long CDataMgr::LoadWriterForm(const std::function<void(CXmlReader&)>& read)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        CStoreHold hold(m_lock);
        HRESULT hr = ReadWith(read);
        ThrowIfFailed(hr, L"Loading v2 config", __LINE__);
        CompactBytesIfWorth();
        ClearModifiedFlags();
        return hr;
    });
}
