#pragma once

// Real dialogs and menus for the translation tests (null graphics driver).

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport {

// A dialog template built in memory, controls by class name; control n (from 1)
// has the id 1000 + n.
class CDialogTemplate
{
public:
    CDialogTemplate(DWORD style, const wchar_t* caption);
    CDialogTemplate& Control(const wchar_t* className, const std::wstring& text, DWORD style = 0);
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_words.data()); }

private:
    void Dword(DWORD value);
    void Rect();
    void Text(const wchar_t* text);

    std::vector<WORD> m_words;
    size_t m_countAt;
};

// A modeless dialog of a template (a child dialog when parent is given), destroyed at the end.
class CDialogWindow
{
public:
    explicit CDialogWindow(const CDialogTemplate& source, HWND parent = NULL);
    ~CDialogWindow();
    CDialogWindow(const CDialogWindow&) = delete;
    CDialogWindow& operator=(const CDialogWindow&) = delete;
    HWND Get() const { return m_window; }
    HWND Item(int number) const { return GetDlgItem(m_window, 1000 + number); }

private:
    HWND m_window;
};

// A dialog procedure that handles nothing.
INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM);

// The whole text of a window.
std::wstring TextOf(HWND window);

// Appends an item of type to menu: text when not null, submenu when not NULL, item data 77.
void AddItem(HMENU menu, UINT type, const wchar_t* text, HMENU submenu = NULL);

} // namespace testsupport
