// Times the translation of a dialog of 200 controls against the same work done
// bare: the walk over the dialog's descendants, which the translation must make,
// then the same 200 texts set with SetWindowTextW. Below the table, the
// translation over the bare calls alone, and the walk's share of it.

#include "Varnel/LanguageMgr.h"

#include "BenchTiming.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

const int kControls = 200;
const int kDialogId = 300;
// Window calls are cheap and noisy: more rounds than the store's benchmark.
const int kRounds = 25;
// What the translation adds to the walk and the calls: reading each control's
// text and looking its entry up.
const double kTarget = 1.25;

// list carries the address of the vector to fill. Returning TRUE keeps the enumeration going;
// FALSE would end it after one window.
BOOL CALLBACK CollectWindow(HWND window, LPARAM list)
{
    reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
    return TRUE;
}

// Owns a dialog window and its child controls for as long as a row is measured. Copying is ruled
// out because two objects would destroy the same window.
struct CBenchDialog
{
    HWND dialog = NULL;
    std::vector<HWND> controls;

    CBenchDialog()
    {
        // This is the system's dialog class. Without WS_VISIBLE the window stays hidden, so
        // painting does not enter the times.
        dialog = CreateWindowExW(0, L"#32770", L"{0}", WS_POPUP, 0, 0, 400, 400, NULL, NULL, NULL, NULL);
        for (int number = 1; number <= kControls; ++number)
            controls.push_back(CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, number, 100, 10, dialog, NULL, NULL,
                                               NULL));
    }
    // Destroying the dialog destroys its child controls with it.
    ~CBenchDialog() { DestroyWindow(dialog); }
    CBenchDialog(const CBenchDialog&) = delete;
    CBenchDialog& operator=(const CBenchDialog&) = delete;

    // Every control back to its placeholder, as the host's resource gives it.
    void ResetPlaceholders()
    {
        SetWindowTextW(dialog, L"{0}");
        for (int number = 1; number <= kControls; ++number)
            SetWindowTextW(controls[number - 1], (L"{" + std::to_wstring(number) + L"}").c_str());
    }
};

std::wstring EntryText(int number, bool macro)
{
    return (macro ? L"%APP_NAME% option " : L"Translated option ") + std::to_wstring(number);
}

// Builds the XML whose entry n belongs to the control with placeholder {n}. Its wording must match
// EntryText, or the two contenders would set different texts.
std::string Translation(bool macro)
{
    std::string xml = "<translation><dialog id=\"" + std::to_string(kDialogId) + "\" caption=\"Caption\">";
    for (int number = 1; number <= kControls; ++number)
        xml += "<res id=\"" + std::to_string(number) + "\" text=\"" +
               (macro ? "%APP_NAME% option " : "Translated option ") + std::to_string(number) + "\"/>";
    return xml + "</dialog></translation>";
}

// Beside the row: the ratios over the bare calls alone, which leave the walk out.
struct CWalkFigures
{
    double alone = 0;        // ms, best of the rounds
    double withBare = 0;     // median ratio: walk and bare calls / bare calls
    double translation = 0;  // median ratio: translation / bare calls
};

void Row(const char* name, bool macro, std::vector<CWalkFigures>& walks)
{
    CLanguageMgr manager;
    manager.SetAppNames(L"Bench", L"");
    manager.LoadXml(Translation(macro));
    CBenchDialog window;
    std::vector<std::wstring> texts;
    for (int number = 1; number <= kControls; ++number)
    {
        std::wstring text = EntryText(number, macro);
        if (macro)
            text.replace(0, 10, L"Bench");
        texts.push_back(text);
    }

    auto reset = [&] { window.ResetPlaceholders(); };
    auto translate = [&] { manager.TranslateDialog(kDialogId, window.dialog); };
    auto bare = [&] {
        for (int index = 0; index < kControls; ++index)
            SetWindowTextW(window.controls[index], texts[index].c_str());
        SetWindowTextW(window.dialog, L"Caption");
    };
    auto walk = [&] {
        std::vector<HWND> found;
        EnumChildWindows(window.dialog, &CollectWindow, reinterpret_cast<LPARAM>(&found));
    };
    auto walkAndBare = [&] {
        walk();
        bare();
    };
    bench::Row(name, bench::Compare(translate, walkAndBare, kRounds, reset), kTarget, "walk + SetWindowTextW");
    CWalkFigures figures;
    figures.alone = bench::Time(walk, {}, kRounds);
    figures.withBare = bench::Compare(walkAndBare, bare, kRounds, reset).median;
    figures.translation = bench::Compare(translate, bare, kRounds, reset).median;
    walks.push_back(figures);
}

} // namespace

int main()
{
    std::printf("Dialog of %d controls; median of %d rounds side by side:\n\n", kControls, kRounds);
    bench::Header("translate", "bare");
    std::vector<CWalkFigures> walks;
    Row("plain texts", false, walks);
    Row("texts with %APP_NAME%", true, walks);
    std::printf("\nEnumChildWindows alone (best of %d): %.3f ms, %.3f ms\n", kRounds, walks[0].alone, walks[1].alone);
    std::printf("EnumChildWindows, then the bare calls, over the bare calls (median): %.2f, %.2f\n",
                walks[0].withBare, walks[1].withBare);
    std::printf("The translation over the bare calls alone (median): %.2f, %.2f\n",
                walks[0].translation, walks[1].translation);
    return bench::Result();
}
