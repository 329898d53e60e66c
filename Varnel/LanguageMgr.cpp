#include "Varnel/LanguageMgr.h"

#include "VARNEL/AppIdentity.h"
#include "VARNEL/Localisation.h"
#include "Varnel/GlobalMgr.h"
#include "common/ErrorReport.h"
#include "common/FileStreamFunc.h"
#include "common/Helpers.h"
#include "common/XmlGuard.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/make_shared.hpp>

#include <tinyxml2.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <locale>
#include <string_view>
#include <unordered_set>

namespace {

const size_t kKeepAliveCapacity = 100;
const size_t kInitialStringTables = 5;
const size_t kInitialRegexSlots = 1000;
const size_t kInitialTextListSize = 200;
// As an override type this means "none": GetString then goes straight to the table named by its
// id.
const int kNoOverride = -99;
const wchar_t kMacroMarker = L'?';

// Table types are magnitudes of negative ids; INT_MIN has one too.
long long Magnitude(int value)
{
    // The widening comes before the minus because negating INT_MIN as an int overflows; here it
    // gives 2147483648.
    return value < 0 ? -static_cast<long long>(value) : value;
}

bool IsStorableId(long long id)
{
    // 0 is allowed because slot 0 of a dialog's list holds the caption.
    return id >= 0 && id <= CLanguageMgr::kMaxResId;
}

void CheckStorableId(long long id, const wchar_t* text, int line)
{
    if (!IsStorableId(id))
        ThrowIfFailed(E_INVALIDARG, text, line);
}

// A missing list, an index outside it and an empty slot all give null, so callers need one test
// only. The pointer leads into the list's own storage and is good only until the list grows or is
// freed.
const CLanguageMgr::SharedText* FindEntry(const CLanguageMgr::SharedTextList& list, int index)
{
    if (!list || index < 0 || static_cast<size_t>(index) >= list->size())
        return nullptr;
    const CLanguageMgr::SharedText& entry = (*list)[static_cast<size_t>(index)];
    return entry ? &entry : nullptr;
}

// Appends text to out with every from replaced by to, from left to right: an inserted
// text is not searched again, and a text full of matches takes one pass.
void AppendReplaced(std::wstring_view text, std::wstring_view from, std::wstring_view to, std::wstring& out)
{
    for (size_t at = text.find(from); at != std::wstring_view::npos; at = text.find(from))
    {
        out.append(text.data(), at).append(to.data(), to.size());
        text.remove_prefix(at + from.size());
    }
    out.append(text.data(), text.size());
}

// The same in place; a text without a match is not copied.
void ReplaceAll(std::wstring& text, std::wstring_view from, std::wstring_view to)
{
    const size_t first = text.find(from.data(), 0, from.size());
    if (first == std::wstring::npos)
        return;
    std::wstring replaced;
    replaced.reserve(text.size());
    replaced.append(text, 0, first).append(to.data(), to.size());
    AppendReplaced(std::wstring_view(text).substr(first + from.size()), from, to, replaced);
    text.swap(replaced);
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// The number after "{", capped so that a long run of digits names no entry.
int PlaceholderNumber(const wchar_t* text)
{
    // "{12}" gives 12 and "{12 items" does too, as reading stops at the first character that is no
    // digit. "{5" gives 0 because a character must follow the first digit. 0 means "no
    // placeholder" to the callers, so "{0}" counts as plain text.
    if (!IsPlaceholderText(text))
        return 0;
    long long number = 0;
    for (const wchar_t* digit = text + 1; *digit >= L'0' && *digit <= L'9'; ++digit)
    {
        number = number * 10 + (*digit - L'0');
        // Tested after each digit, so number never comes near the limit of long long. INT_MAX lies
        // far above kMaxResId, and FindEntry finds nothing there.
        if (number > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(number);
}

} // namespace

// ---- reading translation documents

namespace {

const long kBadTranslationXml = 0x80040612L;
// Unknown attributes are ignored, so an element may carry many more than it
// uses; past this many the document is refused before tinyxml2 compares each
// attribute with all earlier ones, which would grow with the square of the count.
const int kMaxAttributesPerElement = 1024;
// And what all elements together may make it compare, so that a long file of
// such elements costs no more than a few of them (about a quarter second).
const unsigned long long kMaxAttributeComparisons = 1ULL << 25;
const long kNoTranslationElement = 0x8004060DL;
const size_t kAttributeCount = 10;
const int kMaxGrowAttribute = 1;

// As atoi reads: leading blanks, a sign, digits; nothing gives 0. Values beyond
// 32 bits clamp instead of wrapping, so they fall outside every id range.
int ReadNumber(const char* text)
{
    // The clamping rests on long having 32 bits, as it does on Windows; with a wider long the cast
    // to int could turn a huge value into a valid id. "12abc" gives 12.
    return text != nullptr ? static_cast<int>(std::strtol(text, nullptr, 10)) : 0;
}

int NumberAttribute(const tinyxml2::XMLElement& element, const char* name)
{
    return ReadNumber(element.Attribute(name));
}

// A record for the log only; the caller goes on.
void LogPlainRecord(long hr, const std::wstring& text)
{
    // Read first, because fetching the log or building the exception may overwrite the thread's
    // last error.
    DWORD lastError = GetLastError();
    if (boost::shared_ptr<IQBLog> log = GetActiveLog())
        log->WriteError(CCP_Exception(hr, text, lastError, true, -1), text);
}

// A translation text as stored: escapes turned into characters, the marker in front.
std::wstring ReadTextValue(const char* utf8)
{
    std::wstring text = ToWide(CP_UTF8, utf8);
    if (!text.empty())
    {
        ReplaceAll(text, L"\\n", L"\n");
        ReplaceAll(text, L"\\r", L"\r");
        ReplaceAll(text, L"\\t", L"\t");
    }
    CLanguageMgr::MarkAppNameMacros(text);
    return text;
}

void SetResText(CLanguageMgr::TextList& list, int id, const char* utf8)
{
    CLanguageMgr::StoreText(list, id, ReadTextValue(utf8));
}

bool IsEntryId(int id)
{
    // 0 is refused here, so a res element cannot overwrite the caption that ReadDialogEntry puts
    // in slot 0.
    return id >= 1 && id <= CLanguageMgr::kMaxResId;
}

// The text-list slots one document may fill: ids are bounded, but each dialog's
// list grows to its highest id, so many lists with high ids would take the heap.
const size_t kMaxTextSlotsPerLoad = 4000000;

struct CTranslationReader
{
    explicit CTranslationReader(CLanguageMgr& manager_) : manager(manager_) {}
    // Bounded, so a file of bad ids cannot flood the log while the manager's lock is held.
    void ReportSkip(const std::wstring& text) { skips.Report(E_INVALIDARG, text); }
    // One record for the skips that were only counted.
    void ReportUnloggedSkips() { skips.ReportUnlogged(E_INVALIDARG, L"Skipped translation elements not logged: "); }
    CLanguageMgr& manager;
    size_t slotsLeft = kMaxTextSlotsPerLoad;
    CSkipRecords skips;
};

void LoadResEntry(CTranslationReader& reader, CLanguageMgr::TextList& list, const tinyxml2::XMLElement& res)
{
    // A missing id attribute reads as 0 and is skipped like any other id out of range. Of the
    // attributes below the first one present decides: text before refid, refid before regex. An
    // element with none of them stores nothing.
    int id = NumberAttribute(res, "id");
    if (!IsEntryId(id))
    {
        reader.ReportSkip(L"Skipping translation entry with id out of range: " + std::to_wstring(id));
        return;
    }
    if (const char* text = res.Attribute("text"))
    {
        SetResText(list, id, text);
    }
    else if (const char* refid = res.Attribute("refid"))
    {
        // Growing first makes slot id exist, and since source is below id, slot source then exists
        // too. The two slots share one string: id 7 with refid 3 points at the text of entry 3 as
        // it is now, and a later change of entry 3 leaves entry 7 alone.
        CLanguageMgr::GrowTextList(list, id);
        int source = ReadNumber(refid);
        // Only an earlier entry: later ones are still empty at this point.
        if (source >= 1 && source < id)
            list[static_cast<size_t>(id)] = list[static_cast<size_t>(source)];
    }
    else if (const char* pattern = res.Attribute("regex"))
    {
        const char* caseFlag = res.Attribute("case");
        // The manager has a single expression table, so the slot depends on id alone and not on
        // the list being read. Compiling comes first: a bad pattern raises before its text is
        // stored. It also takes the pattern as written, while the stored text has its escapes
        // turned and may get a marker. GetRegex later finds this slot filled, which is how the
        // case flag keeps its effect.
        reader.manager.CompileRegex(id, ToWide(CP_UTF8, pattern), caseFlag != nullptr && caseFlag[0] == '1');
        SetResText(list, id, pattern);
    }
}

HRESULT LoadResList(CTranslationReader& reader, const tinyxml2::XMLElement& element,
                    CLanguageMgr::SharedTextList* out)
{
    // Filled apart and swapped in at the end, so out is unchanged when an entry raises.
    CLanguageMgr::SharedTextList list = CLanguageMgr::NewTextList();
    for (const tinyxml2::XMLElement* res = element.FirstChildElement("res"); res != nullptr;
         res = res->NextSiblingElement("res"))
        LoadResEntry(reader, *list, *res);
    out->swap(list);
    return S_OK;
}

CLanguageMgr::SharedTextList ReadResList(CTranslationReader& reader, const tinyxml2::XMLElement& element,
                                         const wchar_t* context)
{
    CLanguageMgr::SharedTextList texts;
    ThrowIfFailed(LoadResList(reader, element, &texts), context, __LINE__);
    // Slots are counted, not texts. A list has at least 200, and the highest id, 99998, grows it
    // to 103422, so 38 such lists fit the budget and the 39th fails the load. The test comes after
    // the list is built, which is bearable because the id range bounds a single list. It must
    // precede the subtraction, or the unsigned slotsLeft would wrap.
    if (texts->size() > reader.slotsLeft)
        ThrowIfFailed(kBadTranslationXml, L"Checking translation size", __LINE__);
    reader.slotsLeft -= texts->size();
    return texts;
}

CLanguageMgr::SharedResData ReadDialogEntry(CTranslationReader& reader, const tinyxml2::XMLElement& element)
{
    CLanguageMgr::SharedResData entry = boost::make_shared<CLanguageMgr::CResData>();
    entry->texts = ReadResList(reader, element, L"Loading dialog resource list");
    if (const char* caption = element.Attribute("caption"))
        SetResText(*entry->texts, 0, caption);
    // Without maxgrow the attribute list stays an empty pointer, which FindEntry treats as having
    // no entries.
    if (const char* maxGrow = element.Attribute("maxgrow"))
    {
        entry->attributes = boost::make_shared<CLanguageMgr::TextList>(kAttributeCount);
        // Stored without a macro marker, because GetDialogAttribute returns the text as it stands
        // and would show the marker.
        CLanguageMgr::StoreText(*entry->attributes, kMaxGrowAttribute, ToWide(CP_UTF8, maxGrow));
    }
    return entry;
}

CLanguageMgr::SharedResData ReadMenuEntry(CTranslationReader& reader, const tinyxml2::XMLElement& element)
{
    CLanguageMgr::SharedResData entry = boost::make_shared<CLanguageMgr::CResData>();
    entry->texts = ReadResList(reader, element, L"Loading menu resource list");
    return entry;
}

// A dialog or menu: its own entry, or with copyid the entry of one read before it.
template <class ReadEntry>
HRESULT LoadResElement(CTranslationReader& reader, const tinyxml2::XMLElement& element, const wchar_t* missingCopy,
                       ReadEntry readEntry)
{
    return Guarded(VARNEL_SITE(), [&] {
        int id = NumberAttribute(element, "id");
        CLanguageMgr::SharedResData entry;
        if (const char* copyId = element.Attribute("copyid"))
        {
            // The copy shares the same entry object instead of duplicating it, and it uses up no
            // slots. The source must stand earlier in the document; if it is absent, the element
            // fails and the load with it.
            entry = reader.manager.FindResData(ReadNumber(copyId));
            if (!entry)
                ThrowIfFailed(E_FAIL, missingCopy, __LINE__);
        }
        else
        {
            entry = readEntry(reader, element);
        }
        // Dialogs and menus share one id space, and the first entry of an id stays: a later one
        // with the same id is read, charged to the slot budget and then dropped without a record.
        reader.manager.AddResData(id, entry);
    });
}

HRESULT LoadDialogElement(CTranslationReader& reader, const tinyxml2::XMLElement& element)
{
    return LoadResElement(reader, element, L"Looking for dialog resource map to copy", &ReadDialogEntry);
}

HRESULT LoadMenuElement(CTranslationReader& reader, const tinyxml2::XMLElement& element)
{
    return LoadResElement(reader, element, L"Looking for menu resource map to copy", &ReadMenuEntry);
}

HRESULT LoadStringTableElement(CTranslationReader& reader, const tinyxml2::XMLElement& element)
{
    return Guarded(VARNEL_SITE(), [&] {
        int type = NumberAttribute(element, "id");
        // A table type from the file sizes the table vector: bounded like the entry ids.
        if (type < 0 || type > CLanguageMgr::kMaxResId)
        {
            reader.ReportSkip(L"Skipping string table with type out of range: " + std::to_wstring(type));
            return;
        }
        // Unlike dialogs and menus, a second table of the same type replaces the first.
        reader.manager.SetStringTable(type, ReadResList(reader, element, L"Loading string resource list"));
    });
}

HRESULT LoadTranslationChild(CTranslationReader& reader, const tinyxml2::XMLElement& child)
{
    // Names are compared with case. An element of another name is passed over without a record and
    // does not fail the load.
    const char* name = child.Name();
    if (std::strcmp(name, "dialog") == 0)
        return LoadDialogElement(reader, child);
    if (std::strcmp(name, "menu") == 0)
        return LoadMenuElement(reader, child);
    if (std::strcmp(name, "string") == 0)
        return LoadStringTableElement(reader, child);
    return S_OK;
}

} // namespace

// ---- translating live windows

namespace {

// Windows hands out at most 99 characters of a text or class name through these.
const int kTextBufferSize = 100;
// Deeper submenus than any real menu has: a menu that holds itself ends here.
const int kMaxMenuDepth = 64;
const UINT kMenuItemMask = MIIM_STRING | MIIM_FTYPE | MIIM_SUBMENU;
// Item types that carry no text of their own; radio, break, order and justify flags do.
const UINT kTextlessMenuTypes = MFT_SEPARATOR | MFT_BITMAP | MFT_OWNERDRAW;

struct CChildWindows
{
    std::vector<HWND> windows;
    bool failed = false;
};

// No exception may cross the system's enumeration: a failure stops it and is raised after.
BOOL CALLBACK CollectChildWindow(HWND window, LPARAM list)
{
    CChildWindows& collected = *reinterpret_cast<CChildWindows*>(list);
    try
    {
        // push_back may run out of memory, and that is the exception caught below.
        collected.windows.push_back(window);
        return TRUE;
    }
    catch (const std::exception&)
    {
        collected.failed = true;
        return FALSE;
    }
}

std::vector<HWND> CollectDescendants(HWND dialog)
{
    CChildWindows collected;
    // The system also lists children of children, so one call reaches controls nested in other
    // controls.
    EnumChildWindows(dialog, &CollectChildWindow, reinterpret_cast<LPARAM>(&collected));
    if (collected.failed)
        ThrowIfFailed(E_OUTOFMEMORY, L"Collecting dialog items", __LINE__);
    // A member of a local object is not moved on return by itself; without std::move the vector
    // would be copied.
    return std::move(collected.windows);
}

// Combo boxes and everything inside them (the edit, the inner combo of an extended
// one): a combo box owns the texts of its parts. A dialog holds many controls of a
// few classes, so the pattern runs once per class and the answer is kept by the
// class's atom.
class CComboBoxClasses
{
public:
    explicit CComboBoxClasses(const CLanguageMgr::SharedRegex& pattern) : m_pattern(pattern) {}

    // The window or one of its parents below the dialog is a combo box. The parents
    // are known to the process itself: a walk below each combo box would ask the
    // window manager for every window in it again.
    bool Holds(HWND dialog, HWND window)
    {
        for (HWND at = window; at != NULL && at != dialog; at = GetAncestor(at, GA_PARENT))
        {
            if (IsComboBox(at))
                return true;
        }
        return false;
    }

private:
    bool IsComboBox(HWND window)
    {
        ATOM atom = static_cast<ATOM>(GetClassLongW(window, GCW_ATOM));
        std::unordered_map<ATOM, bool>::const_iterator known = m_byClass.find(atom);
        if (atom != 0 && known != m_byClass.end())
            return known->second;
        wchar_t buffer[kTextBufferSize] = {};
        int length = GetClassNameW(window, buffer, kTextBufferSize);
        bool matched = length > 0 && boost::regex_search(buffer, buffer + length, *m_pattern);
        if (atom != 0)
            m_byClass.emplace(atom, matched);
        return matched;
    }

    CLanguageMgr::SharedRegex m_pattern;
    std::unordered_map<ATOM, bool> m_byClass;
};

void CheckHandle(bool valid, const wchar_t* context, int line)
{
    if (!valid)
        ThrowIfFailed(E_INVALIDARG, context, line);
}

} // namespace

struct CLanguageMgr::CDialogWalk
{
    HWND dialog;
    SharedTextList texts;
    CComboBoxClasses comboBoxes;
    std::wstring translation;  // one buffer for every control's copy
};

bool IsPlaceholderText(const wchar_t* text)
{
    // The tests run from left to right and stop at the terminator, so nothing behind the end of a
    // short text such as "{" is read.
    return text != nullptr && text[0] == L'{' && text[1] >= L'0' && text[1] <= L'9' && text[2] != L'\0';
}

CLanguageMgr::CLanguageMgr()
    : m_keepAlive(kKeepAliveCapacity), m_stringTables(kInitialStringTables), m_regexes(kInitialRegexSlots)
{
}

// The file is read without the lock; only the load itself needs the tables.
HRESULT CLanguageMgr::LoadFile(const std::wstring& path)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        HRESULT hr = LoadXml(ReadFileThroughStream(path, L"Opening xml file", L"Reading Xml file"));
        ThrowIfFailed(hr, L"Loading language xml", __LINE__);
        return hr;
    });
}

HRESULT CLanguageMgr::LoadXml(const std::string& utf8Xml)
{
    return Guarded(VARNEL_SITE(), [&] {
        CQBCritSecLock lock(m_lock);
        // The previous dialogs and menus go first, also when this text cannot be read.
        // Compiled expressions stay: a host may hold one, and a slot changes only when
        // a document compiles another expression into it.
        m_resources.clear();

        ThrowIfSlowXml(utf8Xml.data(), utf8Xml.size(), kMaxAttributesPerElement, kBadTranslationXml, L"language xml",
                       __LINE__, kMaxAttributeComparisons);
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.Parse(utf8Xml.data(), utf8Xml.size()) != tinyxml2::XML_SUCCESS)
            ThrowIfFailed(kBadTranslationXml, L"Parsing language xml", __LINE__);
        const tinyxml2::XMLElement* root = document.FirstChildElement("translation");
        if (root == nullptr)
            ThrowIfFailed(kNoTranslationElement, L"Loading trans element", __LINE__);
        const char* helpLanguage = root->Attribute("helplang");
        m_helpLanguage = helpLanguage != nullptr ? ToWide(CP_UTF8, helpLanguage) : std::wstring();

        CTranslationReader reader(*this);
        for (const tinyxml2::XMLElement* child = root->FirstChildElement(); child != nullptr;
             child = child->NextSiblingElement())
            ThrowIfFailed(LoadTranslationChild(reader, *child), L"Loading string resource", __LINE__);
        reader.ReportUnloggedSkips();
    });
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
    // Only dialogs and menus count; a translation made of string tables alone reads as not loaded.
    return !m_resources.empty();
}

void CLanguageMgr::SetAppNames(const std::wstring& appName, const std::wstring& secondName)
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
    m_lowerName = LowerCased(packed);
    m_exeName = packed + L".exe";
    // Still under the lock: of two callers at once, the one whose names stay is
    // the one whose name the registry keeps.
    VARNEL::SetDefaultAppName(appName);
}

const wchar_t* CLanguageMgr::GetHelpLanguage()
{
    CQBCritSecLock lock(m_lock);
    // This points into the member itself and holds only until a load or SetHelpLanguage changes
    // it.
    return m_helpLanguage.c_str();
}

const wchar_t* CLanguageMgr::GetString(int id, int index, int overrideType)
{
    CQBCritSecLock lock(m_lock);
    const wchar_t* text = nullptr;
    // The sign of id picks the store. GetString(12, 3, -99) reads text 3 of dialog or menu 12, and
    // overrideType plays no part. GetString(-2, 15, -4) tries entry 15 of string table 4 first and
    // then that of table 2.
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
        // Only an absent entry falls back. An override stored as an empty text is found and ends
        // the search.
        if (text == nullptr)
            text = LookupResText(StringTable(Magnitude(id)), index);
    }
    // A miss gives an empty text, not null. A text without macros is returned as a pointer into
    // its table, so it lasts only as long as that entry does.
    return text != nullptr ? text : L"";
}

const wchar_t* CLanguageMgr::TranslateText(int id, const wchar_t* text, int overrideType)
{
    // Text that is no placeholder comes back as the same pointer, null included. A placeholder
    // whose number has no entry becomes an empty text.
    int number = PlaceholderNumber(text);
    return number != 0 ? GetString(id, number, overrideType) : text;
}

const wchar_t* CLanguageMgr::GetDialogAttribute(int dialogId, int index)
{
    CQBCritSecLock lock(m_lock);
    std::unordered_map<int, SharedResData>::const_iterator found = m_resources.find(dialogId);
    // Null tells the caller that the attribute is absent, unlike the empty text GetString gives
    // for a miss.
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
    // GetText takes the lock a second time. The returned string is built before this guard lets
    // go, which is what makes the copy sound.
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
    // Points into the member, like the two getters below, and is good until the next SetAppNames.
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

HRESULT CLanguageMgr::TranslateMenu(int menuId, int overrideMenuId, HMENU menu)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        CheckHandle(menu != NULL && IsMenu(menu), L"Checking menu handle", __LINE__);
        SharedTextList base = FindTexts(menuId, L"Looking for menu resource map");
        SharedTextList override;
        // 0 or a negative id means no override, and the list stays empty. A positive id must
        // exist: an unknown one fails the call before any item is changed.
        if (overrideMenuId > 0)
            override = FindTexts(overrideMenuId, L"Looking for override menu resource map");
        std::unordered_set<HMENU> visited;
        HRESULT hr = TranslateMenuItems(base, override, menu, 0, visited);
        ThrowIfFailed(hr, L"Translating menu", __LINE__);
        return hr;
    });
}

// A null, destroyed or desktop window is refused before anything else: enumerating
// the children of NULL or of the desktop would walk every top-level window,
// other programs' too.
HRESULT CLanguageMgr::TranslateDialog(int dialogId, HWND dialog)
{
    return Guarded(VARNEL_SITE(), [&] {
        CheckHandle(dialog != NULL && dialog != GetDesktopWindow() && IsWindow(dialog), L"Checking dialog window",
                    __LINE__);
        SharedTextList texts = FindTexts(dialogId, L"Looking for dialog resource map");
        CDialogWalk walk = {dialog, texts, CComboBoxClasses(ComboBoxPattern()), std::wstring()};
        for (HWND window : CollectDescendants(dialog))
            TranslateDialogItem(walk, window);
        if (CopyTranslation(texts, 0, &walk.translation) && !walk.translation.empty())
            SetWindowTextW(dialog, walk.translation.c_str());
    });
}

CLanguageMgr::SharedRegex CLanguageMgr::GetRegex(int id)
{
    SharedRegex found;
    if (id < 1 || id > kMaxResId)
        return found;
    // The lock is given back before a compilation error is reported.
    Guarded(VARNEL_SITE(), [&] {
        CQBCritSecLock lock(m_lock);
        // A slot filled by a load or an earlier call is used as it is. A text that does not
        // compile leaves its slot empty, so the next call tries again.
        found = CachedRegex(id);
        if (!found)
            found = CompileRegex(id, GetText(id), false);
    });
    return found;
}

void CLanguageMgr::ClearTables()
{
    // Names, help language and the keep-alive ring are left alone: texts handed out with macros
    // replaced stay readable, while pointers into the tables do not. Expressions already given to
    // callers live on through their shared pointers.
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
    // Lookups dereference a found entry without testing it, so a null must not get into the map.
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
    // Type 7 in a table of five slots resizes it to eight; the slots between stay empty pointers,
    // which lookups treat as tables without texts.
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
    // Compiled before the slot is touched, so a pattern that raises leaves an earlier expression
    // in place.
    SharedRegex compiled = boost::make_shared<RES::wregex>(pattern, flags);

    CQBCritSecLock lock(m_lock);
    // Doubling from an emptied table starts at one slot.
    size_t size = m_regexes.empty() ? 1 : m_regexes.size();
    // The size must end above id, since id is used as the index. From 1000 slots, id 1000 gives
    // 2000 and id 99998 gives 128000.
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
    // Without this check a negative id would become a huge size_t and the loop below would try to
    // grow the list to it.
    CheckStorableId(id, L"Checking text id", __LINE__);
    while (list.size() <= static_cast<size_t>(id))
        list.resize(2 * list.size() + 2);
}

void CLanguageMgr::StoreText(TextList& list, int id, const std::wstring& text)
{
    GrowTextList(list, id);
    // A new string is made instead of writing into the old one, because refid may have other slots
    // sharing it.
    list[static_cast<size_t>(id)] = boost::make_shared<std::wstring>(text);
}

bool CLanguageMgr::HasAppNameMacro(const std::wstring& text)
{
    // Wider than the macros that are replaced: "%App_Other%" gets a marker as well, and the lookup
    // then only strips the marker and returns the text unchanged.
    return boost::algorithm::icontains(text, L"%app_", std::locale());
}

void CLanguageMgr::MarkAppNameMacros(std::wstring& text)
{
    if (HasAppNameMacro(text) || (!text.empty() && text[0] == kMacroMarker))
        text.insert(text.begin(), kMacroMarker);
}

// The copy is the caller's: a walk over a large dialog pushes nothing into the ring,
// so texts handed out to others before stay valid.
bool CLanguageMgr::CopyTranslation(const SharedTextList& list, int index, std::wstring* out)
{
    CQBCritSecLock lock(m_lock);
    const SharedText* entry = FindEntry(list, index);
    // out is left untouched here, so a caller can try a second list with the same string.
    if (entry == nullptr)
        return false;
    const std::wstring& stored = **entry;
    if (!stored.empty() && stored[0] == kMacroMarker)
        CopySubstituted(stored, out);
    else
        out->assign(stored);
    return true;
}

CLanguageMgr::SharedTextList CLanguageMgr::FindTexts(int id, const wchar_t* missingText)
{
    SharedResData entry = FindResData(id);
    if (!entry)
        ThrowIfFailed(E_FAIL, missingText, __LINE__);
    // The caller shares the list and can go on using it without the lock.
    return entry->texts;
}

// A control that refuses its text is logged; the walk goes on. The cheap tests come
// first: most controls hold no placeholder, and their class names are not read.
void CLanguageMgr::TranslateDialogItem(CDialogWalk& walk, HWND window)
{
    wchar_t buffer[kTextBufferSize] = {};
    int length = GetWindowTextW(window, buffer, kTextBufferSize);
    if (length <= 0 || !IsPlaceholderText(buffer))
        return;
    int number = PlaceholderNumber(buffer);
    std::wstring& translation = walk.translation;
    if (number == 0 || !CopyTranslation(walk.texts, number, &translation) ||
        translation.compare(0, std::wstring::npos, buffer, static_cast<size_t>(length)) == 0 ||
        walk.comboBoxes.Holds(walk.dialog, window))
        return;
    if (!SetWindowTextW(window, translation.c_str()))
        LogPlainRecord(E_FAIL,
                       L"Text change failed on dialog item: " + std::wstring(buffer, static_cast<size_t>(length)));
}

// A submenu that several items share is translated once: walking it per reference
// would grow with the product of the sharing at each level.
HRESULT CLanguageMgr::TranslateMenuItems(const SharedTextList& base, const SharedTextList& override, HMENU menu,
                                         int depth, std::unordered_set<HMENU>& visited)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        if (depth > kMaxMenuDepth)
            ThrowIfFailed(E_INVALIDARG, L"Checking menu depth", __LINE__);
        HRESULT hr = S_OK;
        if (!visited.insert(menu).second)
            return hr;
        int count = GetMenuItemCount(menu);  // -1 on failure: no items
        for (int position = 0; position < count; ++position)
        {
            HMENU submenu = TranslateMenuItem(base, override, menu, position);
            if (submenu == NULL)
                continue;
            hr = TranslateMenuItems(base, override, submenu, depth + 1, visited);
            // Raised again at each level, so a failure deep down ends the whole walk; items
            // translated before it keep their new text.
            ThrowIfFailed(hr, L"Translating sub menu", __LINE__);
        }
        return hr;
    });
}

// Type and submenu are written back with the text as they were read.
HMENU CLanguageMgr::TranslateMenuItem(const SharedTextList& base, const SharedTextList& override, HMENU menu,
                                      int position)
{
    wchar_t buffer[kTextBufferSize] = {};
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = kMenuItemMask;
    item.dwTypeData = buffer;
    // On input cch is the size of the buffer, on return the length of the text, so it is set anew
    // for each item.
    item.cch = kTextBufferSize;
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item) || (item.fType & kTextlessMenuTypes) != 0)
        return NULL;
    // The limit keeps the length inside the buffer, with room for the terminator, whatever cch
    // comes back as.
    std::wstring text(buffer, std::min<size_t>(item.cch, kTextBufferSize - 1));
    // The item's submenu is then not visited either: a submenu is reached only through an item
    // whose own text is a placeholder. A placeholder without a translation keeps its text, but its
    // submenu is still walked.
    if (!IsPlaceholderText(text.c_str()))
        return NULL;
    int number = PlaceholderNumber(text.c_str());
    std::wstring translation;
    // The override list goes first; when it is empty or lacks the number, the base list decides.
    bool found = number != 0 && (CopyTranslation(override, number, &translation) ||
                                 CopyTranslation(base, number, &translation));
    if (found && translation != text)
    {
        // The structure wants a writable pointer, which c_str() does not give. For an empty
        // translation this points at the terminator.
        item.dwTypeData = &translation[0];
        item.cch = static_cast<UINT>(translation.size());
        if (!SetMenuItemInfoW(menu, static_cast<UINT>(position), TRUE, &item))
            LogPlainRecord(E_FAIL, L"Menu changed failed on menu item: " + text);
    }
    return item.hSubMenu;
}

// Called under the lock.
const wchar_t* CLanguageMgr::LookupResText(const SharedTextList& list, int index)
{
    const SharedText* entry = FindEntry(list, index);
    if (entry == nullptr)
        return nullptr;
    const std::wstring& stored = **entry;
    // An unmarked text is returned in place, without a copy and without using up a place in the
    // ring.
    if (stored.empty() || stored[0] != kMacroMarker)
        return stored.c_str();
    return Substitute(stored);
}

// The substituted copy lives in the keep-alive ring until 100 newer ones push it out.
// Called under the lock.
void CLanguageMgr::CopySubstituted(const std::wstring& marked, std::wstring* out) const
{
    // Straight into the caller's buffer for the first macro; the later ones may come
    // from its replacement, so each takes a pass of its own over the result.
    out->clear();
    AppendReplaced(std::wstring_view(marked).substr(1), L"%APP_NAME%", m_appName, *out);
    ReplaceAll(*out, L"%APP_EXE%", m_exeName);
    ReplaceAll(*out, L"%app_name%", m_lowerName);
}

const wchar_t* CLanguageMgr::Substitute(const std::wstring& marked)
{
    // Made afresh on each lookup, so new names show at the next call and texts already handed out
    // do not change.
    SharedText copy = boost::make_shared<std::wstring>();
    CopySubstituted(marked, copy.get());
    m_keepAlive.push_back(copy);
    return copy->c_str();
}

CLanguageMgr::SharedTextList CLanguageMgr::StringTable(long long type) const
{
    // Compared in 64 bits before the cast, so a magnitude such as 2147483648 counts as out of
    // range and is not cut down to a valid index.
    if (type < 0 || static_cast<unsigned long long>(type) >= m_stringTables.size())
        return SharedTextList();
    return m_stringTables[static_cast<size_t>(type)];
}

CLanguageMgr::SharedRegex CLanguageMgr::CachedRegex(int id) const
{
    // The size test matters after ClearTables, which leaves no slots. Out of range and not yet
    // compiled look the same to GetRegex, which compiles in both cases.
    if (id < 1 || static_cast<size_t>(id) >= m_regexes.size())
        return SharedRegex();
    return m_regexes[static_cast<size_t>(id)];
}

namespace VARNEL {

long GetLanguageMgr(boost::shared_ptr<RES::ILanguageMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        // Checked before the lookup, as the result is written through out.
        ThrowIfNull(out, __LINE__);
        *out = LookupLanguageMgr();
    });
}

} // namespace VARNEL
