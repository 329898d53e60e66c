// Translating live dialogs and menus (real windows under the null graphics driver).

#include "Varnel/LanguageMgr.h"

#include "TestSupport.h"
#include "WindowFixtures.h"
#include "VARNEL/Localisation.h"
#include "Varnel/GlobalMgr.h"
#include "common/Helpers.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using testsupport::AddItem;
using testsupport::CDialogTemplate;
using testsupport::CDialogWindow;
using testsupport::CScopedTestLog;
using testsupport::PlainDialogProc;
using testsupport::TextOf;

// Returned by the exported functions when no manager is registered, and also when the registered
// one has no dialog or menu map.
const long kNoLanguageMgr = 0x80040613L;

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Joins the recorded texts so that a wrong record count can be explained in the failure message.
std::string AllRecords(testsupport::CRecordingLog& log)
{
    std::string all;
    for (const testsupport::CRecordingLog::Entry& entry : log.Entries())
        all += Narrow(entry.text) + "\n";
    return all;
}


// A control that refuses every text after the one it was created with.
LRESULT CALLBACK RefusingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The text given at creation still arrives, because DefWindowProcW takes it from WM_NCCREATE
    // and not from this message. Later calls of SetWindowTextW fail and the old text stays.
    if (message == WM_SETTEXT)
        return FALSE;
    return DefWindowProcW(window, message, wParam, lParam);
}

const wchar_t kRefusingClass[] = L"VarnelRefusingText";

void RegisterTestClasses()
{
    // Window classes last for the whole process and registering a name twice fails, so this runs
    // once however many tests call it.
    static bool registered = false;
    if (registered)
        return;
    // ComboBoxEx32 does not exist until this class group has been initialised, and a dialog that
    // names an unknown class is not created.
    INITCOMMONCONTROLSEX controls = {sizeof(controls), ICC_USEREX_CLASSES};
    InitCommonControlsEx(&controls);
    WNDCLASSW refusing = {};
    refusing.lpfnWndProc = &RefusingProc;
    // The class is local to this module, so it must be the same instance that CDialogWindow passes
    // when it creates the dialog.
    refusing.hInstance = GetModuleHandleW(nullptr);
    refusing.lpszClassName = kRefusingClass;
    RegisterClassW(&refusing);
    registered = true;
}

// Has to equal entry 9 of dialog 300 below.
const std::wstring kLongTranslation(150, L'L');

// Some entries exist so that a wrong translation would show: "Combo", "Combo ex" and "Refused" in
// dialog 300, "Hidden" and "Separator" in menu 400. Dialog 301 has an empty caption, and menu 401
// overrides only entries 8 and 4 of menu 400.
const std::string kDialogTranslation =
    "<translation><dialog id=\"300\" caption=\"Translated %APP_NAME%\">"
    "<res id=\"1\" text=\"One\"/><res id=\"2\" text=\"Two %APP_NAME%\"/><res id=\"3\" text=\"Three\"/>"
    "<res id=\"4\" text=\"Combo\"/><res id=\"5\" text=\"Combo ex\"/><res id=\"6\" text=\"Refused\"/>"
    "<res id=\"7\" text=\"Seven\"/><res id=\"8\" text=\"Child eight\"/>"
    "<res id=\"9\" text=\"" + std::string(150, 'L') + "\"/></dialog>"
    "<dialog id=\"301\" caption=\"\"><res id=\"1\" text=\"One\"/></dialog>"
    "<menu id=\"400\"><res id=\"1\" text=\"File\"/><res id=\"2\" text=\"New\"/><res id=\"3\" text=\"Radio\"/>"
    "<res id=\"4\" text=\"More\"/><res id=\"5\" text=\"Deep\"/><res id=\"6\" text=\"Right\"/>"
    "<res id=\"7\" text=\"Break\"/><res id=\"8\" text=\"Base eight\"/><res id=\"9\" text=\"Owner\"/>"
    "<res id=\"10\" text=\"Hidden\"/><res id=\"11\" text=\"Separator\"/></menu>"
    "<menu id=\"401\"><res id=\"8\" text=\"Override eight\"/><res id=\"4\" text=\"Override more\"/></menu>"
    "</translation>";

class TranslateTest : public testing::Test
{
protected:
    TranslateTest() : m_mgr(new CLanguageMgr()) {}
    void SetUp() override
    {
        // Comes first, because the dialogs of the tests name these classes.
        RegisterTestClasses();
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ostrova");
        m_mgr->SetAppNames(L"Demo", L"");
        ASSERT_EQ(S_OK, m_mgr->LoadXml(kDialogTranslation));
        // The exported functions have no manager argument and find it through this registry.
        GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR, m_mgr);
        m_capture.Log().Clear();  // the missing application key of SetAppNames
    }

    // Declared before the manager and therefore destroyed after it.
    CScopedTestLog m_capture;
    boost::shared_ptr<CLanguageMgr> m_mgr;
};

TEST_F(TranslateTest, DialogPlaceholdersBecomeTheirEntries)
{
    const std::wstring longPlaceholder = L"{9" + std::wstring(150, L'x');
    const std::wstring longPlain(120, L'p');
    CDialogTemplate source(WS_POPUP | WS_CAPTION | DS_CONTROL, L"{0} caption");
    source.Control(L"Static", L"{1}")                       // 1
        .Control(L"Button", L"{2} Options")                 // 2
        .Control(L"Static", L"{0}")                         // 3
        .Control(L"Static", L"{77}")                        // 4: no entry 77
        .Control(L"Static", L"plain")                       // 5
        .Control(L"Edit", L"{3}")                           // 6
        .Control(L"ComboBox", L"", CBS_DROPDOWN)            // 7
        .Control(L"ComboBoxEx32", L"", CBS_DROPDOWN)        // 8
        .Control(kRefusingClass, L"{6}")                    // 9
        .Control(L"Static", L"{7}")                         // 10: after the refusing one
        .Control(L"Button", L"{1}", BS_GROUPBOX)            // 11
        .Control(L"Static", longPlaceholder)                // 12
        .Control(L"Static", longPlain)                      // 13
        .Control(L"Static", L"{1");                         // 14: too short
    CDialogWindow dialog(source);
    ASSERT_NE(HWND(NULL), dialog.Get());

    // The combo boxes' texts sit in their edits; the extended one has a combo inside.
    SetWindowTextW(dialog.Item(7), L"{4}");
    HWND comboExEdit = reinterpret_cast<HWND>(SendMessageW(dialog.Item(8), CBEM_GETEDITCONTROL, 0, 0));
    ASSERT_NE(HWND(NULL), comboExEdit);
    SetWindowTextW(comboExEdit, L"{5}");
    HWND comboEdit = GetWindow(dialog.Item(7), GW_CHILD);
    ASSERT_NE(HWND(NULL), comboEdit);

    CDialogTemplate childSource(WS_CHILD | WS_VISIBLE | DS_CONTROL, L"");
    childSource.Control(L"Static", L"{8}").Control(L"ComboBox", L"", CBS_DROPDOWN);
    CDialogWindow child(childSource, dialog.Get());
    ASSERT_NE(HWND(NULL), child.Get());
    HWND childComboEdit = GetWindow(child.Item(2), GW_CHILD);
    ASSERT_NE(HWND(NULL), childComboEdit);
    SetWindowTextW(childComboEdit, L"{4}");

    ASSERT_EQ(S_OK, VARNEL::TranslateDialog(300, dialog.Get()));

    struct Case
    {
        const char* name;
        HWND window;
        std::wstring expected;
    } cases[] = {
        {"static", dialog.Item(1), L"One"},
        {"button, text after the number", dialog.Item(2), L"Two Demo"},
        {"{0}", dialog.Item(3), L"{0}"},
        {"absent entry", dialog.Item(4), L"{77}"},
        {"plain", dialog.Item(5), L"plain"},
        {"edit", dialog.Item(6), L"Three"},
        {"combo box", comboEdit, L"{4}"},
        {"extended combo box", comboExEdit, L"{5}"},
        {"refusing control", dialog.Item(9), L"{6}"},
        {"after the refusing control", dialog.Item(10), L"Seven"},
        {"group box", dialog.Item(11), L"One"},
        {"long placeholder", dialog.Item(12), kLongTranslation},
        {"long plain text", dialog.Item(13), longPlain},
        {"too short", dialog.Item(14), L"{1"},
        {"child dialog's control", child.Item(1), L"Child eight"},
        {"child dialog's combo box", childComboEdit, L"{4}"},
        {"caption", dialog.Get(), L"Translated Demo"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Narrow(c.expected), Narrow(TextOf(c.window)));
    }
    EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Text change failed on dialog item: {6}"));
    EXPECT_EQ(1u, m_capture.Log().Count()) << AllRecords(m_capture.Log());

    // A second pass finds no placeholder left.
    SetWindowTextW(dialog.Get(), L"changed");
    EXPECT_EQ(S_OK, VARNEL::TranslateDialog(300, dialog.Get()));
    EXPECT_EQ("Translated Demo", Narrow(TextOf(dialog.Get())));
    EXPECT_EQ("One", Narrow(TextOf(dialog.Item(1))));
}

TEST_F(TranslateTest, EmptyCaptionLeavesTheDialogsOwn)
{
    CDialogTemplate source(WS_POPUP | WS_CAPTION, L"Own caption");
    source.Control(L"Static", L"{1}");
    CDialogWindow dialog(source);
    // An empty caption in the translation counts as none, so the window keeps its own while its
    // controls are still translated.
    EXPECT_EQ(S_OK, m_mgr->TranslateDialog(301, dialog.Get()));
    EXPECT_EQ("Own caption", Narrow(TextOf(dialog.Get())));
    EXPECT_EQ("One", Narrow(TextOf(dialog.Item(1))));
}

TEST_F(TranslateTest, DialogErrors)
{
    CDialogTemplate source(WS_POPUP, L"Kept");
    source.Control(L"Static", L"{1}");
    CDialogWindow dialog(source);
    // A handle that was once real, so a test against null alone would not catch it.
    HWND destroyed = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), source.Get(), NULL, &PlainDialogProc, 0);
    DestroyWindow(destroyed);
    // The desktop is an existing window and is refused all the same. An unknown dialog id is a
    // different failure, E_FAIL, and has its own record.
    struct Case
    {
        const char* name;
        int id;
        HWND window;
        long hr;
        const wchar_t* record;
    } cases[] = {
        {"null window", 300, NULL, E_INVALIDARG, L"Checking dialog window"},
        {"destroyed window", 300, destroyed, E_INVALIDARG, L"Checking dialog window"},
        {"the desktop", 300, GetDesktopWindow(), E_INVALIDARG, L"Checking dialog window"},
        {"unknown dialog", 999, dialog.Get(), E_FAIL, L"Looking for dialog resource map"},
        {"a menu's id", 400, dialog.Get(), S_OK, nullptr},  // one id space: its entry 1 is "File"
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_capture.Log().Clear();
        // Each case has to start from the placeholder, so that an unchanged "{1}" afterwards shows
        // that nothing was translated.
        SetWindowTextW(dialog.Item(1), L"{1}");
        EXPECT_EQ(c.hr, VARNEL::TranslateDialog(c.id, c.window));
        if (c.record != nullptr)
        {
            // A failure leaves two records, one naming the check that failed and one from the
            // exported function that passes it on.
            EXPECT_EQ(1u, m_capture.Log().CountHolding(c.record));
            EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Translating dialog failed"));
            EXPECT_EQ("{1}", Narrow(TextOf(dialog.Item(1))));
        }
    }
}

// Path of positions from the menu bar down to one item.
std::wstring MenuText(HMENU menu, std::initializer_list<int> path, UINT* type = nullptr)
{
    // All positions but the last lead into submenus, and the last picks the item. {0, 3, 0} opens
    // submenu 0, then its submenu 3, and reads item 0 there. The path must not be empty.
    const int* last = path.end() - 1;
    for (const int* at = path.begin(); at != last; ++at)
        menu = GetSubMenu(menu, *at);
    wchar_t buffer[300] = {};
    MENUITEMINFOW item = {};
    item.cbSize = sizeof(item);
    item.fMask = MIIM_STRING | MIIM_FTYPE;
    item.dwTypeData = buffer;
    item.cch = 300;
    // A step into an item without a submenu gives a null menu, which ends here as "(no item)".
    if (!GetMenuItemInfoW(menu, static_cast<UINT>(*last), TRUE, &item))
        return L"(no item)";
    if (type != nullptr)
        *type = item.fType;
    // Items of these types have no text to read, so the buffer is not used for them.
    return (item.fType & (MFT_OWNERDRAW | MFT_SEPARATOR | MFT_BITMAP)) != 0 ? L"" : std::wstring(buffer);
}

// The menu bar: File (New, separator, radio, More (Deep)), a plain popup, right-justified,
// owner-drawn, break and override items, each with a placeholder, and a bitmap item.
class CTestMenu
{
public:
    CTestMenu() : m_menu(CreateMenu())
    {
        HMENU file = CreatePopupMenu();
        AddItem(file, MFT_STRING, L"{2}");
        AddItem(file, MFT_SEPARATOR, nullptr);
        AddItem(file, MFT_RADIOCHECK, L"{3}");
        HMENU more = CreatePopupMenu();
        AddItem(more, MFT_STRING, L"{5}");
        AddItem(file, MFT_STRING, L"{4}", more);
        AddItem(m_menu, MFT_STRING, L"{1}", file);

        HMENU hidden = CreatePopupMenu();
        AddItem(hidden, MFT_STRING, L"{10}");
        // The popup's own text is no placeholder, but there is one beneath it. This tells whether
        // such a popup is entered.
        AddItem(m_menu, MFT_STRING, L"Plain", hidden);

        AddItem(m_menu, MFT_RIGHTJUSTIFY, L"{6}");
        AddItem(m_menu, MFT_OWNERDRAW, nullptr);
        AddItem(m_menu, MFT_MENUBARBREAK | MFT_RIGHTORDER, L"{7}");
        AddItem(m_menu, MFT_STRING, L"{8}");
        AddItem(m_menu, MFT_STRING, L"{99}");
        HMENU separatorPopup = CreatePopupMenu();
        AddItem(separatorPopup, MFT_STRING, L"{11}");
        // A separator that owns a submenu, to show that separators are passed over together with
        // what hangs below them.
        AddItem(m_menu, MFT_SEPARATOR, nullptr, separatorPopup);
        // For a bitmap item the handle travels in the text argument.
        AppendMenuW(m_menu, MF_BITMAP, 9, reinterpret_cast<LPCWSTR>(m_bitmap));
    }
    ~CTestMenu()
    {
        // Destroying the bar also destroys its submenus. The bitmap does not belong to the menu
        // and is deleted separately, after the menu that shows it.
        DestroyMenu(m_menu);
        DeleteObject(m_bitmap);
    }
    CTestMenu(const CTestMenu&) = delete;
    CTestMenu& operator=(const CTestMenu&) = delete;
    HMENU Get() const { return m_menu; }

private:
    HBITMAP m_bitmap = CreateBitmap(8, 8, 1, 1, nullptr);
    HMENU m_menu;
};

TEST_F(TranslateTest, MenusWithSubmenusAndTypedItems)
{
    CTestMenu menu;
    const int kItems = 9;
    ASSERT_EQ(kItems, GetMenuItemCount(menu.Get()));
    // The types are noted beforehand, because changing an item's text must not cost it flags such
    // as right-justified or menu break.
    UINT typesBefore[kItems] = {};
    for (int position = 0; position < kItems; ++position)
        MenuText(menu.Get(), {position}, &typesBefore[position]);
    HMENU fileBefore = GetSubMenu(menu.Get(), 0);

    ASSERT_EQ(S_OK, VARNEL::TranslateMenu(400, menu.Get()));
    // A popup is entered only if its own text is a placeholder: entry 10 exists, yet the item
    // below "Plain" keeps "{10}". The same holds below the separator. An item without an entry
    // keeps its placeholder, as "{99}" does.
    struct Case
    {
        const char* name;
        std::initializer_list<int> path;
        const wchar_t* expected;
    } cases[] = {
        {"popup", {0}, L"File"},
        {"submenu item", {0, 0}, L"New"},
        {"radio item", {0, 2}, L"Radio"},
        {"nested popup", {0, 3}, L"More"},
        {"nested item", {0, 3, 0}, L"Deep"},
        {"plain popup", {1}, L"Plain"},
        {"below a plain popup", {1, 0}, L"{10}"},
        {"right-justified", {2}, L"Right"},
        {"break and right order", {4}, L"Break"},
        {"base text", {5}, L"Base eight"},
        {"absent entry", {6}, L"{99}"},
        {"below a separator", {7, 0}, L"{11}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Narrow(c.expected), Narrow(MenuText(menu.Get(), c.path)));
    }
    EXPECT_EQ(static_cast<UINT>(MFT_BITMAP), typesBefore[8]);
    for (int position = 0; position < kItems; ++position)
    {
        UINT type = 0;
        MenuText(menu.Get(), {position}, &type);
        EXPECT_EQ(typesBefore[position], type) << position;
    }
    // The same handle shows that the submenu was changed in place and not replaced.
    EXPECT_EQ(fileBefore, GetSubMenu(menu.Get(), 0));
    MENUITEMINFOW ownerDrawn = {};
    ownerDrawn.cbSize = sizeof(ownerDrawn);
    ownerDrawn.fMask = MIIM_DATA | MIIM_FTYPE;
    ASSERT_TRUE(GetMenuItemInfoW(menu.Get(), 3, TRUE, &ownerDrawn));
    // The owner-drawn item keeps both its data and its exact type.
    EXPECT_EQ(77u, ownerDrawn.dwItemData);
    EXPECT_EQ(static_cast<UINT>(MFT_OWNERDRAW), ownerDrawn.fType);
    // The missing entry 99 is not an error and leaves no record.
    EXPECT_EQ(0u, m_capture.Log().Count()) << AllRecords(m_capture.Log());
}

TEST_F(TranslateTest, OverrideMenuIsReadFirst)
{
    // A positive override id is read before the base menu, in nested menus too. Zero and negative
    // ids mean that there is no override. A positive id that is not loaded fails before any item
    // is changed, so both placeholders remain.
    struct Case
    {
        int overrideId;
        long hr;
        const wchar_t* eight;
        const wchar_t* more;
    } cases[] = {
        {401, S_OK, L"Override eight", L"Override more"},
        {-1, S_OK, L"Base eight", L"More"},
        {0, S_OK, L"Base eight", L"More"},
        {-5, S_OK, L"Base eight", L"More"},
        {401000, E_FAIL, L"{8}", L"{4}"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.overrideId);
        m_capture.Log().Clear();
        // Translating uses up the placeholders, so each case needs a new menu.
        CTestMenu menu;
        EXPECT_EQ(c.hr, VARNEL::TranslateMenu(400, c.overrideId, menu.Get()));
        EXPECT_EQ(Narrow(c.eight), Narrow(MenuText(menu.Get(), {5})));
        EXPECT_EQ(Narrow(c.more), Narrow(MenuText(menu.Get(), {0, 3})));
        if (FAILED(c.hr))
        {
            EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Looking for override menu resource map"));
        }
    }
}

TEST_F(TranslateTest, MenuErrors)
{
    HMENU destroyed = CreateMenu();
    DestroyMenu(destroyed);
    CTestMenu menu;
    struct Case
    {
        const char* name;
        int id;
        HMENU menu;
        long hr;
        const wchar_t* record;
    } cases[] = {
        {"null menu", 400, NULL, E_INVALIDARG, L"Checking menu handle"},
        {"destroyed menu", 400, destroyed, E_INVALIDARG, L"Checking menu handle"},
        {"unknown menu", 999, menu.Get(), E_FAIL, L"Looking for menu resource map"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_capture.Log().Clear();
        // The method is called first and then the exported function with the same arguments. Both
        // return the same code, and the exported one adds the record that the translation failed.
        EXPECT_EQ(c.hr, m_mgr->TranslateMenu(c.id, -1, c.menu));
        EXPECT_EQ(1u, m_capture.Log().CountHolding(c.record));
        m_capture.Log().Clear();
        EXPECT_EQ(c.hr, VARNEL::TranslateMenu(c.id, c.menu));
        EXPECT_EQ(1u, m_capture.Log().CountHolding(L"Translating menu failed"));
    }
    // None of the failed calls may have touched the valid menu.
    EXPECT_EQ("{1}", Narrow(MenuText(menu.Get(), {0})));
}

// Every level of a deep chain of submenus is visited.
TEST_F(TranslateTest, DeepSubmenusAreTranslated)
{
    const int kLevels = 20;
    HMENU top = CreateMenu();
    HMENU at = top;
    // Each level holds one item "{4}" that opens the next level, and the innermost menu gets
    // "{5}".
    for (int level = 0; level < kLevels; ++level)
    {
        HMENU inner = CreatePopupMenu();
        AddItem(at, MFT_STRING, L"{4}", inner);
        at = inner;
    }
    AddItem(at, MFT_STRING, L"{5}");
    ASSERT_EQ(S_OK, VARNEL::TranslateMenu(400, top));
    HMENU menu = top;
    for (int level = 0; level < kLevels; ++level)
    {
        // The check goes down the same way, always through position 0.
        EXPECT_EQ("More", Narrow(MenuText(menu, {0}))) << level;
        menu = GetSubMenu(menu, 0);
    }
    EXPECT_EQ("Deep", Narrow(MenuText(menu, {0})));
    // One call is enough, because destroying a menu also destroys the submenus below it.
    DestroyMenu(top);
}

// A submenu shared by several items is translated once: entry 1 reads as the
// placeholder {2}, which a second visit would translate again.
TEST_F(TranslateTest, SharedSubmenusAreTranslatedOnce)
{
    ASSERT_EQ(S_OK, m_mgr->LoadXml("<translation><menu id=\"410\"><res id=\"1\" text=\"{2}\"/>"
                                   "<res id=\"2\" text=\"Two\"/></menu></translation>"));
    HMENU top = CreateMenu();
    HMENU shared = CreatePopupMenu();
    AddItem(shared, MFT_STRING, L"{1}");
    // Menu 410 has no entry 9, so these texts stay, but the submenu is still entered. What matters
    // is that the text is a placeholder, not that it has an entry.
    AddItem(top, MFT_STRING, L"{9}", shared);
    AddItem(top, MFT_STRING, L"{9}", shared);
    ASSERT_EQ(S_OK, VARNEL::TranslateMenu(410, top));
    // No visit would leave "{1}" and a second one would give "Two". Only a single visit ends at
    // "{2}".
    EXPECT_EQ("{2}", Narrow(MenuText(shared, {0})));
    DestroyMenu(top);
}

// With nothing loaded no handle is looked at.
TEST_F(TranslateTest, ExportsNeedALoadedTranslation)
{
    CDialogTemplate source(WS_POPUP, L"Kept");
    source.Control(L"Static", L"{1}");
    CDialogWindow dialog(source);
    CTestMenu menu;
    // The order of the rounds matters: the first still loads through the registered manager, and
    // the second takes that manager out of the registry.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "only strings loaded" : "no manager");
        if (round == 0)
            ASSERT_EQ(S_OK, m_mgr->LoadXml("<translation><string id=\"2\"/></translation>"));
        else
            GetLibraryRegistry()->SetInterface(INTERNAL_IFC::GM_LANGUAGE_MGR,
                                            boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>());
        m_capture.Log().Clear();
        EXPECT_EQ(kNoLanguageMgr, VARNEL::TranslateDialog(300, dialog.Get()));
        // A null handle would otherwise give E_INVALIDARG. The other code proves that the manager
        // is checked first.
        EXPECT_EQ(kNoLanguageMgr, VARNEL::TranslateDialog(300, NULL));
        EXPECT_EQ(kNoLanguageMgr, VARNEL::TranslateMenu(400, menu.Get()));
        EXPECT_EQ(kNoLanguageMgr, VARNEL::TranslateMenu(400, 401, NULL));
        EXPECT_EQ(4u, m_capture.Log().CountHolding(L"Checking language mgr"));
        // Each of the four calls leaves one record. The further record about a failed translation
        // does not appear on this path.
        EXPECT_EQ(4u, m_capture.Log().Count());
    }
    EXPECT_EQ("{1}", Narrow(TextOf(dialog.Item(1))));
    EXPECT_EQ("{1}", Narrow(MenuText(menu.Get(), {0})));
}

// The built-in translation knows its own dialogs and menus only: a host's other
// ones fail and keep their placeholders.
TEST_F(TranslateTest, BuiltInTranslationLeavesOtherDialogsAndMenus)
{
    std::string xml;
    ASSERT_EQ(S_OK, LoadTextFileResource(&xml));
    ASSERT_EQ(S_OK, m_mgr->LoadXml(xml));
    CDialogTemplate source(WS_POPUP, L"Kept");
    source.Control(L"Static", L"{1}");
    CDialogWindow dialog(source);
    struct Case
    {
        int id;
        long hr;
        const char* text;
    } dialogs[] = {
        {100, S_OK, "Demo"},
        {104, S_OK, "Problem running task"},
        {105, E_FAIL, "{1}"},
        {300, E_FAIL, "{1}"},
    }, menus[] = {
        {200, S_OK, "&File"},
        {202, S_OK, "&Open"},
        {203, E_FAIL, "{1}"},
        {400, E_FAIL, "{1}"},
    };
    for (const Case& c : dialogs)
    {
        SCOPED_TRACE(c.id);
        SetWindowTextW(dialog.Item(1), L"{1}");
        EXPECT_EQ(c.hr, VARNEL::TranslateDialog(c.id, dialog.Get()));
        EXPECT_EQ(c.text, Narrow(TextOf(dialog.Item(1))));
    }
    for (const Case& c : menus)
    {
        SCOPED_TRACE(c.id);
        CTestMenu menu;
        EXPECT_EQ(c.hr, VARNEL::TranslateMenu(c.id, menu.Get()));
        EXPECT_EQ(c.text, Narrow(MenuText(menu.Get(), {0})));
    }
}

} // namespace

