#pragma once

#include "INTERNAL_IFC/IUnknownMgr.h"
#include "RES/ILanguageMgr.h"
#include "common/QBCritSec.h"

#include <boost/circular_buffer.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The loaded translation: dialog and menu texts by resource id, numbered string
// tables, compiled expressions of the Text table and the application-name macros.
// Every operation takes the manager's lock, so lookups never run against a load
// or ClearTables on another thread.
class CLanguageMgr : public RES::ILanguageMgr, public RES::ILanguageRegexMgr, public INTERNAL_IFC::IUnknownMgr
{
public:
    typedef boost::shared_ptr<std::wstring> SharedText;
    // Indexed by text id; an empty pointer means no text.
    typedef std::vector<SharedText> TextList;
    typedef boost::shared_ptr<TextList> SharedTextList;
    typedef boost::shared_ptr<RES::wregex> SharedRegex;

    // One dialog or menu; several resource ids may share one.
    struct CResData
    {
        SharedTextList texts;       // 0 the caption, N the text of placeholder N
        SharedTextList attributes;  // 10 entries, or none; 1 is a dialog's maxgrow
    };
    typedef boost::shared_ptr<CResData> SharedResData;

    // Ids of stored texts and of the regex table run from 1 (0: a caption) to this.
    static const int kMaxResId = 99998;
    // The Text table: messages, and the patterns behind GetRegex.
    static const int kTextTable = 2;

    CLanguageMgr();

    // RES::ILanguageMgr
    HRESULT LoadFile(const std::wstring& path) override;
    HRESULT LoadXml(const std::string& utf8Xml) override;
    HRESULT Reserved1(long unused) override;
    HRESULT Reserved2(long unused) override;
    bool IsLoaded() override;
    void SetAppNames(const std::wstring& appName, const std::wstring& secondName) override;
    const wchar_t* GetHelpLanguage() override;
    const wchar_t* GetString(int id, int index, int overrideType) override;
    const wchar_t* TranslateText(int id, const wchar_t* text, int overrideType) override;
    const wchar_t* GetDialogAttribute(int dialogId, int index) override;
    const wchar_t* GetText(int id) override;
    RES::ILanguageRegexMgr* GetRegexMgr() override;
    const wchar_t* GetAppName() override;
    const wchar_t* GetSecondAppName() override;
    const wchar_t* GetAppNameLower() override;
    HRESULT TranslateMenu(int menuId, int overrideMenuId, HMENU menu) override;
    HRESULT TranslateDialog(int dialogId, HWND dialog) override;

    // RES::ILanguageRegexMgr: the Text entry id compiled case-insensitively and
    // cached; empty for an id outside 1 to kMaxResId or a text that does not compile.
    SharedRegex GetRegex(int id) override;

    // Text-table string id copied under the lock: a concurrent ClearTables or
    // load cannot free it while it is copied.
    std::wstring CopyText(int id);

    // Drops every dialog, menu, string table and compiled expression.
    void ClearTables();

    // Building a translation (the loader's steps).
    void ClearResources();
    // Adds a dialog or menu unless id is taken; false when the earlier one stays.
    bool AddResData(int id, const SharedResData& entry);
    // The dialog or menu of id, or an empty pointer.
    SharedResData FindResData(int id);
    // Puts list at table type (0 to kMaxResId), replacing any earlier one.
    void SetStringTable(int type, const SharedTextList& list);
    void SetHelpLanguage(const std::wstring& language);
    // Compiles pattern (Perl syntax, collating ranges) into regex slot id (1 to
    // kMaxResId); raises boost::regex_error for a pattern that does not compile.
    SharedRegex CompileRegex(int id, const std::wstring& pattern, bool caseSensitive);
    // "^combobox", case-insensitive, compiled on first use.
    SharedRegex ComboBoxPattern();

    // A new text list of the loader's starting size.
    static SharedTextList NewTextList();
    // Makes room for entry id (0 to kMaxResId): size becomes 2 * size + 2 until it exceeds id.
    static void GrowTextList(TextList& list, int id);
    // Stores text at entry id as it is, replacing what stood there.
    static void StoreText(TextList& list, int id, const std::wstring& text);
    // Whether text holds "%app_" in any mix of case.
    static bool HasAppNameMacro(const std::wstring& text);
    // Puts the macro marker "?" in front of a text that holds a macro, and in front
    // of one that itself begins with "?", so that the lookup gives that "?" back.
    static void MarkAppNameMacros(std::wstring& text);

private:
    // Placeholder number's entry, copied under the lock with macros substituted;
    // false when number is 0 or the entry is absent.
    bool CopyTranslation(const SharedTextList& list, int number, std::wstring* out);
    SharedTextList FindTexts(int id, const wchar_t* missingText);
    // What one dialog's translation keeps from control to control.
    struct CDialogWalk;
    void TranslateDialogItem(CDialogWalk& walk, HWND window);
    // The item's submenu when it is to be visited, else NULL.
    HMENU TranslateMenuItem(const SharedTextList& base, const SharedTextList& override, HMENU menu, int position);
    HRESULT TranslateMenuItems(const SharedTextList& base, const SharedTextList& override, HMENU menu, int depth,
                               std::unordered_set<HMENU>& visited);
    const wchar_t* LookupResText(const SharedTextList& list, int index);
    const wchar_t* Substitute(const std::wstring& marked);
    void CopySubstituted(const std::wstring& marked, std::wstring* out) const;
    SharedTextList StringTable(long long type) const;
    SharedRegex CachedRegex(int id) const;

    boost::circular_buffer<SharedText> m_keepAlive;
    std::unordered_map<int, SharedResData> m_resources;
    std::vector<SharedTextList> m_stringTables;
    std::vector<SharedRegex> m_regexes;
    CQBCritSec m_lock;
    SharedRegex m_comboBoxPattern;
    std::wstring m_helpLanguage;
    std::wstring m_appName;
    std::wstring m_secondName;
    std::wstring m_exeName;
    std::wstring m_lowerName;
};

// Whether a control or menu text is a placeholder: "{", a decimal digit and at
// least one more character.
bool IsPlaceholderText(const wchar_t* text);
