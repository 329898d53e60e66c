#include "Varnel/LanguageMgr.h"

#include "VARNEL/AppIdentity.h"
#include "VARNEL/Localisation.h"
#include "Varnel/GlobalMgr.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include <climits>
#include <cwchar>
#include <locale>

namespace {

const size_t kKeepAliveCapacity = 100;
const size_t kInitialStringTables = 5;
const size_t kInitialRegexSlots = 1000;
const size_t kInitialTextListSize = 200;
const int kNoOverride = -99;
const wchar_t kMacroMarker = L'?';

// Table types are magnitudes of negative ids; INT_MIN has one too.
long long Magnitude(int value)
{
    return value < 0 ? -static_cast<long long>(value) : value;
}

bool IsStorableId(long long id)
{
    return id >= 0 && id <= CLanguageMgr::kMaxResId;
}

void CheckStorableId(long long id, const wchar_t* text, int line)
{
    if (!IsStorableId(id))
        ThrowIfFailed(E_INVALIDARG, text, line);
}

const CLanguageMgr::SharedText* FindEntry(const CLanguageMgr::SharedTextList& list, int index)
{
    if (!list || index < 0 || static_cast<size_t>(index) >= list->size())
        return nullptr;
    const CLanguageMgr::SharedText& entry = (*list)[static_cast<size_t>(index)];
    return entry ? &entry : nullptr;
}

// Replaces from left to right; an inserted text is not searched again.
void ReplaceAll(std::wstring& text, const std::wstring& from, const std::wstring& to)
{
    for (std::wstring::size_type at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

std::wstring LowerCase(std::wstring text)
{
    if (!text.empty())
        std::use_facet<std::ctype<wchar_t> >(std::locale()).tolower(&text[0], &text[0] + text.size());
    return text;
}

// The number after "{", capped so that a long run of digits names no entry.
int PlaceholderNumber(const wchar_t* text)
{
    if (!IsPlaceholderText(text))
        return 0;
    long long number = 0;
    for (const wchar_t* digit = text + 1; *digit >= L'0' && *digit <= L'9'; ++digit)
    {
        number = number * 10 + (*digit - L'0');
        if (number > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(number);
}

HRESULT NotBuiltYet(const ErrorSite& site, const wchar_t* context)
{
    return Guarded(site, [&] { ThrowIfFailed(E_NOTIMPL, context, __LINE__); });
}

} // namespace

bool IsPlaceholderText(const wchar_t* text)
{
    return text != nullptr && text[0] == L'{' && text[1] >= L'0' && text[1] <= L'9' && text[2] != L'\0';
}

CLanguageMgr::CLanguageMgr()
    : m_keepAlive(kKeepAliveCapacity), m_stringTables(kInitialStringTables), m_regexes(kInitialRegexSlots)
{
}

// Reading translation files comes with the translation loader.
HRESULT CLanguageMgr::LoadFile(const std::wstring&)
{
    return NotBuiltYet(VARNEL_SITE(), L"Loading language file");
}

HRESULT CLanguageMgr::LoadXml(const std::string&)
{
    return NotBuiltYet(VARNEL_SITE(), L"Loading language xml");
}

HRESULT CLanguageMgr::Reserved1(long)
{
    return Guarded(VARNEL_SITE(), [] {});
}

HRESULT CLanguageMgr::Reserved2(long)
{
    return Guarded(VARNEL_SITE(), [] {});
}

bool CLanguageMgr::IsLoaded()
{
    CQBCritSecLock lock(m_lock);
    return !m_resources.empty();
}

void CLanguageMgr::SetAppNames(const std::wstring& appName, const std::wstring& secondName)
{
    {
        CQBCritSecLock lock(m_lock);
        m_appName = appName;
        m_secondName = secondName;
        std::wstring packed;
        for (wchar_t c : appName)
        {
            if (!IsBlank(c))
                packed += c;
        }
        m_lowerName = LowerCase(packed);
        m_exeName = packed + L".exe";
    }
    // A registry write; lookups need not wait for it.
    VARNEL::SetDefaultAppName(appName);
}

const wchar_t* CLanguageMgr::GetHelpLanguage()
{
    CQBCritSecLock lock(m_lock);
    return m_helpLanguage.c_str();
}

const wchar_t* CLanguageMgr::GetString(int id, int index, int overrideType)
{
    CQBCritSecLock lock(m_lock);
    const wchar_t* text = nullptr;
    if (id >= 0)
    {
        std::unordered_map<int, SharedResData>::const_iterator found = m_resources.find(id);
        if (found != m_resources.end())
            text = LookupResText(found->second->texts, index);
    }
    else
    {
        if (overrideType != id && overrideType != kNoOverride)
            text = LookupResText(StringTable(Magnitude(overrideType)), index);
        if (text == nullptr)
            text = LookupResText(StringTable(Magnitude(id)), index);
    }
    return text != nullptr ? text : L"";
}

const wchar_t* CLanguageMgr::TranslateText(int id, const wchar_t* text, int overrideType)
{
    int number = PlaceholderNumber(text);
    return number != 0 ? GetString(id, number, overrideType) : text;
}

const wchar_t* CLanguageMgr::GetDialogAttribute(int dialogId, int index)
{
    CQBCritSecLock lock(m_lock);
    std::unordered_map<int, SharedResData>::const_iterator found = m_resources.find(dialogId);
    if (found == m_resources.end())
        return nullptr;
    const SharedText* entry = FindEntry(found->second->attributes, index);
    return entry != nullptr ? (*entry)->c_str() : nullptr;
}

const wchar_t* CLanguageMgr::GetText(int id)
{
    CQBCritSecLock lock(m_lock);
    const wchar_t* text = LookupResText(StringTable(kTextTable), id);
    return text != nullptr ? text : L"";
}

std::wstring CLanguageMgr::CopyText(int id)
{
    CQBCritSecLock lock(m_lock);
    return GetText(id);
}

RES::ILanguageRegexMgr* CLanguageMgr::GetRegexMgr()
{
    return this;
}

const wchar_t* CLanguageMgr::GetAppName()
{
    CQBCritSecLock lock(m_lock);
    return m_appName.c_str();
}

const wchar_t* CLanguageMgr::GetSecondAppName()
{
    CQBCritSecLock lock(m_lock);
    return m_secondName.c_str();
}

const wchar_t* CLanguageMgr::GetAppNameLower()
{
    CQBCritSecLock lock(m_lock);
    return m_lowerName.c_str();
}

// Translating live windows comes with the dialog and menu translation.
HRESULT CLanguageMgr::TranslateMenu(int, int, HMENU)
{
    return NotBuiltYet(VARNEL_SITE(), L"Translating menu");
}

HRESULT CLanguageMgr::TranslateDialog(int, HWND)
{
    return NotBuiltYet(VARNEL_SITE(), L"Translating dialog");
}

CLanguageMgr::SharedRegex CLanguageMgr::GetRegex(int id)
{
    SharedRegex found;
    if (id < 1 || id > kMaxResId)
        return found;
    // The lock is given back before a compilation error is reported.
    Guarded(VARNEL_SITE(), [&] {
        CQBCritSecLock lock(m_lock);
        found = CachedRegex(id);
        if (!found)
            found = CompileRegex(id, GetText(id), false);
    });
    return found;
}

void CLanguageMgr::ClearTables()
{
    CQBCritSecLock lock(m_lock);
    m_resources.clear();
    m_stringTables.clear();
    m_regexes.clear();
}

void CLanguageMgr::ClearResources()
{
    CQBCritSecLock lock(m_lock);
    m_resources.clear();
}

bool CLanguageMgr::AddResData(int id, const SharedResData& entry)
{
    ThrowIfNull(entry.get(), __LINE__);
    CQBCritSecLock lock(m_lock);
    return m_resources.emplace(id, entry).second;
}

CLanguageMgr::SharedResData CLanguageMgr::FindResData(int id)
{
    CQBCritSecLock lock(m_lock);
    std::unordered_map<int, SharedResData>::const_iterator found = m_resources.find(id);
    return found != m_resources.end() ? found->second : SharedResData();
}

void CLanguageMgr::SetStringTable(int type, const SharedTextList& list)
{
    CheckStorableId(type, L"Checking string table type", __LINE__);
    CQBCritSecLock lock(m_lock);
    if (static_cast<size_t>(type) >= m_stringTables.size())
        m_stringTables.resize(static_cast<size_t>(type) + 1);
    m_stringTables[static_cast<size_t>(type)] = list;
}

void CLanguageMgr::SetHelpLanguage(const std::wstring& language)
{
    CQBCritSecLock lock(m_lock);
    m_helpLanguage = language;
}

CLanguageMgr::SharedRegex CLanguageMgr::CompileRegex(int id, const std::wstring& pattern, bool caseSensitive)
{
    if (id < 1 || id > kMaxResId)
        ThrowIfFailed(E_INVALIDARG, L"Checking regex id", __LINE__);
    RES::wregex::flag_type flags = boost::regex_constants::perl | boost::regex_constants::collate;
    if (!caseSensitive)
        flags |= boost::regex_constants::icase;
    SharedRegex compiled = boost::make_shared<RES::wregex>(pattern, flags);

    CQBCritSecLock lock(m_lock);
    // Doubling from an emptied table starts at one slot.
    size_t size = m_regexes.empty() ? 1 : m_regexes.size();
    while (size <= static_cast<size_t>(id))
        size *= 2;
    if (size > m_regexes.size())
        m_regexes.resize(size);
    m_regexes[static_cast<size_t>(id)] = compiled;
    return compiled;
}

CLanguageMgr::SharedRegex CLanguageMgr::ComboBoxPattern()
{
    CQBCritSecLock lock(m_lock);
    if (!m_comboBoxPattern)
        m_comboBoxPattern = boost::make_shared<RES::wregex>(
            L"^combobox", boost::regex_constants::perl | boost::regex_constants::icase);
    return m_comboBoxPattern;
}

CLanguageMgr::SharedTextList CLanguageMgr::NewTextList()
{
    return boost::make_shared<TextList>(kInitialTextListSize);
}

void CLanguageMgr::GrowTextList(TextList& list, int id)
{
    CheckStorableId(id, L"Checking text id", __LINE__);
    while (list.size() <= static_cast<size_t>(id))
        list.resize(2 * list.size() + 2);
}

void CLanguageMgr::StoreText(TextList& list, int id, const std::wstring& text)
{
    GrowTextList(list, id);
    list[static_cast<size_t>(id)] = boost::make_shared<std::wstring>(text);
}

bool CLanguageMgr::HasAppNameMacro(const std::wstring& text)
{
    return boost::algorithm::icontains(text, L"%app_", std::locale());
}

void CLanguageMgr::MarkAppNameMacros(std::wstring& text)
{
    if (HasAppNameMacro(text))
        text.insert(text.begin(), kMacroMarker);
}

// Called under the lock.
const wchar_t* CLanguageMgr::LookupResText(const SharedTextList& list, int index)
{
    const SharedText* entry = FindEntry(list, index);
    if (entry == nullptr)
        return nullptr;
    const std::wstring& stored = **entry;
    if (stored.empty() || stored[0] != kMacroMarker)
        return stored.c_str();
    return Substitute(stored);
}

// The substituted copy lives in the keep-alive ring until 100 newer ones push it out.
const wchar_t* CLanguageMgr::Substitute(const std::wstring& marked)
{
    SharedText copy = boost::make_shared<std::wstring>(marked, 1);
    ReplaceAll(*copy, L"%APP_NAME%", m_appName);
    ReplaceAll(*copy, L"%APP_EXE%", m_exeName);
    ReplaceAll(*copy, L"%app_name%", m_lowerName);
    m_keepAlive.push_back(copy);
    return copy->c_str();
}

CLanguageMgr::SharedTextList CLanguageMgr::StringTable(long long type) const
{
    if (type < 0 || static_cast<unsigned long long>(type) >= m_stringTables.size())
        return SharedTextList();
    return m_stringTables[static_cast<size_t>(type)];
}

CLanguageMgr::SharedRegex CLanguageMgr::CachedRegex(int id) const
{
    if (id < 1 || static_cast<size_t>(id) >= m_regexes.size())
        return SharedRegex();
    return m_regexes[static_cast<size_t>(id)];
}

namespace VARNEL {

long GetLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        *out = LookupLanguageMgr();
    });
}

} // namespace VARNEL
