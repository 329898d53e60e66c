/*
 * Defines the contract for a translation that is loaded from a file or from XML text, then queried
 * by numeric id or applied to live menus and dialogs. Texts come back as raw pointers, which give
 * the caller no ownership, and matching expressions come through a separate regex interface.
 */
#pragma once

#include <windows.h>

#include <boost/regex.hpp>
#include <boost/regex/v5/w32_regex_traits.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace RES {

// Translation texts are matched with the Win32 locale traits.
typedef boost::basic_regex<wchar_t, boost::w32_regex_traits<wchar_t> > wregex;

// Each expression is returned as a shared pointer and stays valid while the caller holds it; the
// raw pointer from GetRegexMgr keeps nothing alive.
class ILanguageRegexMgr
{
public:
    virtual ~ILanguageRegexMgr() {}
    virtual boost::shared_ptr<wregex> GetRegex(int id) = 0;
};

// The loaded translation of the hosts' user interface.
class ILanguageMgr
{
public:
    virtual ~ILanguageMgr() {}
    virtual HRESULT LoadFile(const std::wstring& path) = 0;
    virtual HRESULT LoadXml(const std::string& utf8Xml) = 0;
    // The two reserved methods hold virtual-table slots: removing one would shift those declared
    // after it.
    virtual HRESULT Reserved1(long unused) = 0;
    virtual HRESULT Reserved2(long unused) = 0;
    virtual bool IsLoaded() = 0;
    virtual void SetAppNames(const std::wstring& appName, const std::wstring& secondName) = 0;
    virtual const wchar_t* GetHelpLanguage() = 0;
    virtual const wchar_t* GetString(int id, int index, int overrideType) = 0;
    virtual const wchar_t* TranslateText(int id, const wchar_t* text, int overrideType) = 0;
    virtual const wchar_t* GetDialogAttribute(int dialogId, int index) = 0;
    virtual const wchar_t* GetText(int id) = 0;
    virtual ILanguageRegexMgr* GetRegexMgr() = 0;
    virtual const wchar_t* GetAppName() = 0;
    virtual const wchar_t* GetSecondAppName() = 0;
    virtual const wchar_t* GetAppNameLower() = 0;
    virtual HRESULT TranslateMenu(int menuId, int overrideMenuId, HMENU menu) = 0;
    virtual HRESULT TranslateDialog(int dialogId, HWND dialog) = 0;
};

} // namespace RES
