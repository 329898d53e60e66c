#include "Varnel/ConfigInterpreter.h"

#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/XmlGuard.h"

#include <boost/make_shared.hpp>

#include <tinyxml2.h>

#include <cstring>

#include <string.h>
#include <wctype.h>
#include <utility>

const wchar_t kInterpreterConfigNamespace[] = L"http://schemas.ostrova.example/Quenbrook_16Aug2005";
const wchar_t kReservedInterpreterName[] = L"http://schemas.ostrova.example/utf8default";

namespace {

const long kBadData = 0x80040612L;
// Its elements carry one attribute; more are refused before tinyxml2 compares them all.
const int kMaxAttributesPerElement = 8;
const char kVerboseRoot[] = "InterpreterConfig";
const char kCompactRoot[] = "ic";
const char kCompactSetupKey[] = "su";

typedef CConfigInterpreter C;

// Each field with its element in the verbose form and its key in the compact
// one, in the order both forms write them. The setup text is written last in
// the compact form, as content rather than an attribute.
struct FieldName
{
    C::Field field;
    const char* element;
    const char* key;
    const wchar_t* defaultValue;
};

const FieldName kFieldNames[C::FieldCount] = {
    {C::DisplayName, "displayname", "dn", L""},   {C::UniqueName, "uniquename", "un", L""},
    {C::ProgId, "progid", "pi", L""},             {C::InterpreterType, "interpretertype", "it", L""},
    {C::FileTypes, "filetypes", "ft", L""},       {C::FilePaths, "filepaths", "fp", L""},
    {C::NonRegLibrary, "nonreglibrary", "nrl", L""}, {C::Setup, "setup", kCompactSetupKey, L""},
    {C::Active, "active", "a", L"no"},            {C::SafeMode, "safemode", "sm", L"no"},
    {C::UseFilter, "useisfilter", "isf", L"no"},  {C::BinarySearch, "searchbinary", "sb", L"yes"},
    {C::Expensive, "expensive", "ex", L"no"},
};

void AppendAscii(std::wstring& out, const char* text)
{
    for (; *text != '\0'; ++text)
        out += static_cast<wchar_t>(*text);
}

// The value of the element's first child node, or null.
const char* FirstChildValue(const tinyxml2::XMLElement& element)
{
    const tinyxml2::XMLNode* child = element.FirstChild();
    return child != nullptr ? child->Value() : nullptr;
}

const char* CompactValue(const tinyxml2::XMLElement& element)
{
    const char* attribute = element.Attribute("v");
    return attribute != nullptr ? attribute : FirstChildValue(element);
}

std::wstring ValueOrDefault(const char* value, const wchar_t* defaultValue)
{
    std::wstring text = value != nullptr ? ToWide(CP_UTF8, value) : std::wstring();
    if (text.empty())
        text = defaultValue;
    return text;
}

// ASCII letters fold alone, whatever the locale; other characters as _wcsicmp folds them.
wchar_t FoldedForMatch(wchar_t c)
{
    if (c >= 0x80)
        return static_cast<wchar_t>(towlower(c));
    return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c;
}

// _wcsicmp equality, with the runtime's call saved where both texts are ASCII:
// there it folds A to Z alone, whatever the locale.
bool EqualIgnoringCase(const std::wstring& a, const std::wstring& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
    {
        wchar_t x = a[i];
        wchar_t y = b[i];
        if (x >= 0x80 || y >= 0x80)
            return _wcsicmp(a.c_str(), b.c_str()) == 0;
        if (x >= L'A' && x <= L'Z')
            x = static_cast<wchar_t>(x - L'A' + L'a');
        if (y >= L'A' && y <= L'Z')
            y = static_cast<wchar_t>(y - L'A' + L'a');
        if (x != y)
            return false;
    }
    return true;
}

// A rough worst case of the written form, so that one reservation serves.
size_t WrittenSizeHint(const CConfigInterpreter& config)
{
    size_t size = 256;
    for (int field = 0; field < C::FieldCount; ++field)
        size += config.Text(static_cast<C::Field>(field)).size() * 2;
    return size;
}

// tinyxml2 drops an element's text when it is whitespace alone (the field
// would come back as its default): its first character goes as a character
// reference, which keeps the whole text.
void AppendElementText(std::wstring& out, const std::wstring& text)
{
    const bool blank = !text.empty() && text.find_first_not_of(L" \t\n\v\f\r") == std::wstring::npos;
    if (!blank)
    {
        AppendXmlText(out, text);
        return;
    }
    out += L"&#" + std::to_wstring(static_cast<int>(text[0])) + L";";
    AppendXmlText(out, text.substr(1));
}

void AppendVerbose(std::wstring& out, const CConfigInterpreter& config)
{
    out += L"<?xml version=\"1.0\"?><InterpreterConfig xmlns=\"";
    out += kInterpreterConfigNamespace;
    out += L"\">";
    for (const FieldName& name : kFieldNames)
    {
        out += L'<';
        AppendAscii(out, name.element);
        out += L'>';
        AppendElementText(out, config.Text(name.field));
        out += L"</";
        AppendAscii(out, name.element);
        out += L'>';
    }
    out += L"</InterpreterConfig>";
}

void AppendCompact(std::wstring& out, const CConfigInterpreter& config)
{
    out += L"<ic>";
    for (const FieldName& name : kFieldNames)
    {
        if (name.field == C::Setup)
            continue;
        out += L'<';
        AppendAscii(out, name.key);
        out += L" v=\"";
        AppendXmlEscaped(out, config.Text(name.field), true);
        out += L"\"/>";
    }
    const std::wstring& setup = config.Text(C::Setup);
    if (!setup.empty())
    {
        out += L"<su>";
        AppendElementText(out, setup);
        out += L"</su>";
    }
    out += L"</ic>";
}

} // namespace

// A byte read gives at most six written: a quote in an attribute becomes &quot;.
// Nothing grows more: references are no longer than what they stand for, a
// byte that is no UTF-8 becomes U+FFFD (three), lower-casing changes a
// character of two bytes into one of three at most, and a blank text's first
// character goes as &#NN;. Fields missing from the text add their elements and
// the switches' defaults, within the fixed part.
size_t MaxCompactUtf8Size(size_t xmlBytes)
{
    const size_t kGrowth = 6;
    const size_t kFixedPart = 256;
    return xmlBytes * kGrowth + kFixedPart;
}

std::wstring FileTypeMatchKey(const std::wstring& type)
{
    std::wstring key(type);
    for (wchar_t& c : key)
        c = FoldedForMatch(c);
    return key;
}

bool CConfigInterpreter::IsYes(Field field) const
{
    return LowerCased(m_fields[field]) == L"yes";
}

bool CConfigInterpreter::SearchBinary()
{
    return LowerCased(m_fields[BinarySearch]) != L"no";
}

void CConfigInterpreter::SetUniqueName(const std::wstring& name)
{
    StoreLoaded(UniqueName, std::wstring(name));
}

void CConfigInterpreter::SetFileTypes(const std::wstring& types)
{
    StoreLoaded(FileTypes, std::wstring(types));
}

bool CConfigInterpreter::SupportsFileType(const std::wstring& fileType)
{
    if (m_typeCache.empty())
        Split(m_fields[FileTypes], L",", &m_typeCache);
    for (const std::wstring& type : m_typeCache)
        if (EqualIgnoringCase(type, fileType))
            return true;
    return false;
}

void CConfigInterpreter::StoreLoaded(Field field, std::wstring&& value)
{
    switch (field)
    {
    case UniqueName: m_fields[field] = LowerCased(std::move(value)); break;
    case FileTypes:
        m_fields[field] = LowerCased(std::move(value));
        m_typeCache.clear();
        break;
    default: m_fields[field] = std::move(value); break;
    }
}

long CConfigInterpreter::LoadXml(const std::string& xml)
{
    return LoadXml(xml, ErrorDisplayKind::ToLog);
}

long CConfigInterpreter::LoadXml(const std::string& xml, ErrorDisplayKind display)
{
    return Guarded(VARNEL_SITE().Display(display), [&] {
        // Up to the first NUL, as tinyxml2 reads it.
        ThrowIfSlowXml(xml.c_str(), std::strlen(xml.c_str()), kMaxAttributesPerElement, kBadData, L"interpreter xml",
                       __LINE__);
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        tinyxml2::XMLError parsed = document.Parse(xml.c_str());
        if (parsed != tinyxml2::XML_SUCCESS)
            ThrowError(kBadData, (L"Loading interpreter xml config failed: " + std::to_wstring(parsed)).c_str());
        bool compact = false;
        const tinyxml2::XMLElement* root = document.FirstChildElement(kVerboseRoot);
        if (root == nullptr)
        {
            root = document.FirstChildElement(kCompactRoot);
            compact = true;
        }
        if (root == nullptr)
            ThrowIfFailed(kBadData, L"Looking for interpreter config xml", __LINE__);

        // Everything is read before anything is stored.
        std::wstring values[FieldCount];
        for (const FieldName& name : kFieldNames)
        {
            const tinyxml2::XMLElement* element = root->FirstChildElement(compact ? name.key : name.element);
            const char* value = nullptr;
            if (element != nullptr)
                value = compact ? CompactValue(*element) : FirstChildValue(*element);
            values[name.field] = ValueOrDefault(value, name.defaultValue);
        }
        for (int field = 0; field < FieldCount; ++field)
            StoreLoaded(static_cast<Field>(field), std::move(values[field]));
    });
}

std::wstring CConfigInterpreter::SaveXml(bool compact)
{
    std::wstring out;
    out.reserve(WrittenSizeHint(*this));
    if (compact)
        AppendCompact(out, *this);
    else
        AppendVerbose(out, *this);
    return out;
}

boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> CConfigInterpreter::Clone()
{
    return boost::make_shared<CConfigInterpreter>(*this);
}
