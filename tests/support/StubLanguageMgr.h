#pragma once

// A language manager that answers only GetText: one text the test may change,
// recording which ids were asked for.

#include "INTERNAL_IFC/IUnknownMgr.h"
#include "RES/ILanguageMgr.h"

#include <string>
#include <vector>

namespace testsupport {

class CStubLanguageMgr : public RES::ILanguageMgr, public INTERNAL_IFC::IUnknownMgr
{
public:
    explicit CStubLanguageMgr(const wchar_t* text) : m_text(text) {}
    void SetText(const wchar_t* text) { m_text = text; }
    const std::vector<int>& AskedIds() const { return m_asked; }

    HRESULT LoadFile(const std::wstring&) override { return E_NOTIMPL; }
    HRESULT LoadXml(const std::string&) override { return E_NOTIMPL; }
    HRESULT Reserved1(long) override { return E_NOTIMPL; }
    HRESULT Reserved2(long) override { return E_NOTIMPL; }
    bool IsLoaded() override { return true; }
    void SetAppNames(const std::wstring&, const std::wstring&) override {}
    const wchar_t* GetHelpLanguage() override { return L""; }
    const wchar_t* GetString(int, int, int) override { return L""; }
    const wchar_t* TranslateText(int, const wchar_t* text, int) override { return text; }
    const wchar_t* GetDialogAttribute(int, int) override { return nullptr; }
    const wchar_t* GetText(int id) override
    {
        m_asked.push_back(id);
        return m_text;
    }
    RES::ILanguageRegexMgr* GetRegexMgr() override { return nullptr; }
    const wchar_t* GetAppName() override { return L""; }
    const wchar_t* GetSecondAppName() override { return L""; }
    const wchar_t* GetAppNameLower() override { return L""; }
    HRESULT TranslateMenu(int, int, HMENU) override { return E_NOTIMPL; }
    HRESULT TranslateDialog(int, HWND) override { return E_NOTIMPL; }

private:
    const wchar_t* m_text;
    std::vector<int> m_asked;
};

// A language manager that answers every Text id with the id itself, so texts
// looked up by id show which id was asked for.
class CIdLanguageMgr : public CStubLanguageMgr
{
public:
    CIdLanguageMgr() : CStubLanguageMgr(L"") {}
    const wchar_t* GetText(int id) override
    {
        m_idText = std::to_wstring(id);
        return m_idText.c_str();
    }

private:
    std::wstring m_idText;
};

} // namespace testsupport
