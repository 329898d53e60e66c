/*
 * Builds dialog templates in memory as 16-bit words, creates modeless dialogs from them, and helps
 * with window texts and menu items. The template constructor writes the header, and each Control
 * call appends one item and raises the header's count, so controls must be added before a
 * CDialogWindow is made.
 */
#include "WindowFixtures.h"

namespace testsupport {

CDialogTemplate::CDialogTemplate(DWORD style, const wchar_t* caption)
{
    Dword(style);
    Dword(0);
    // An index rather than a pointer, since the vector may move its storage as it grows.
    m_countAt = m_words.size();
    m_words.push_back(0);
    Rect();
    m_words.push_back(0);  // no menu
    m_words.push_back(0);  // the default class
    Text(caption);
}

CDialogTemplate& CDialogTemplate::Control(const wchar_t* className, const std::wstring& text, DWORD style)
{
    // Items must start on a DWORD boundary, which is an even word index.
    if (m_words.size() % 2 != 0)
        m_words.push_back(0);
    Dword(WS_CHILD | WS_VISIBLE | style);
    Dword(0);
    Rect();
    // Raises the header's count and derives the id from it: the first control gets 1001.
    m_words.push_back(static_cast<WORD>(++m_words[m_countAt] + 1000));
    Text(className);
    Text(text.c_str());
    m_words.push_back(0);  // no creation data
    return *this;
}

void CDialogTemplate::Dword(DWORD value)
{
    m_words.push_back(LOWORD(value));
    m_words.push_back(HIWORD(value));
}

void CDialogTemplate::Rect()
{
    for (WORD value : {0, 0, 100, 20})
        m_words.push_back(value);
}

void CDialogTemplate::Text(const wchar_t* text)
{
    for (; *text != L'\0'; ++text)
        m_words.push_back(static_cast<WORD>(*text));
    m_words.push_back(0);
}

INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    return FALSE;
}

CDialogWindow::CDialogWindow(const CDialogTemplate& source, HWND parent)
    : m_window(CreateDialogIndirectParamW(GetModuleHandleW(nullptr), source.Get(), parent, &PlainDialogProc, 0))
{
}

CDialogWindow::~CDialogWindow()
{
    if (m_window != NULL)
        DestroyWindow(m_window);
}

std::wstring TextOf(HWND window)
{
    int length = GetWindowTextLengthW(window);
    // One extra character leaves room for the terminating null, which the resize drops.
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], length + 1)));
    return text;
}

void AddItem(HMENU menu, UINT type, const wchar_t* text, HMENU submenu)
{
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_FTYPE | (text != nullptr ? MIIM_STRING : 0) | (submenu != NULL ? MIIM_SUBMENU : 0) | MIIM_DATA;
    item.fType = type;
    item.dwTypeData = const_cast<wchar_t*>(text);
    item.hSubMenu = submenu;
    item.dwItemData = 77;
    InsertMenuItemW(menu, GetMenuItemCount(menu), TRUE, &item);
}

} // namespace testsupport
