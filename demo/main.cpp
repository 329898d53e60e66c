// Prints what the library resolves for this installation.

#include "Varnel.h"

#include <windows.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string Narrow(const std::wstring& text)
{
    // The first call only measures. Because the length is passed explicitly, no terminating null
    // is counted, and out gets exactly the size of the text. An empty text or a failure gives no
    // bytes and so an empty string.
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                    nullptr);
    std::string out(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], bytes, nullptr,
                            nullptr);
    return out;
}

void PrintAnswer(const char* label, long hr, const std::wstring& value)
{
    // Only negative results are failures; a positive success code such as S_FALSE still prints the
    // value.
    if (hr < 0)
        std::printf("%-22s (failed: 0x%08lx)\n", label, static_cast<unsigned long>(hr));
    else
        std::printf("%-22s %s\n", label, Narrow(value).c_str());
}

// The shape shared by the library's text getters, which lets main pass their addresses to
// PrintExport.
typedef long (*TextExport)(std::wstring*);

void PrintExport(const char* label, TextExport get)
{
    std::wstring value;
    long hr = get(&value);
    PrintAnswer(label, hr, value);
}

void PrintInterpreters(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config)
{
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterListMgr> manager;
    VARNEL::CreateConfigInterpreterListMgr(&manager);
    // The outcome is only printed further down, so a failed update does not stop the listing.
    long typesHr = manager ? manager->UpdateRegFileTypes(config, false) : E_POINTER;
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> list;
    long hr = VARNEL::LoadCurrentConfigInterpreterList(config, &list);
    // The list is tested as well as the result, since everything below dereferences it.
    if (hr < 0 || !list)
    {
        std::printf("\nInterpreters           (failed: 0x%08lx)\n", static_cast<unsigned long>(hr));
        return;
    }
    std::printf("\nInterpreters           %d in the current list (filter types 0x%08lx: \"%s\")\n", list->GetCount(),
                static_cast<unsigned long>(typesHr),
                Narrow(config->GetString(L"Filters", L"RegFileTypes", L"")).c_str());
    for (int i = 0; i < list->GetCount(); ++i)
    {
        // Declared inside the loop so that it starts empty for each index; an entry that GetAt
        // does not supply is skipped instead of repeating the previous one.
        boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> entry;
        list->GetAt(i, &entry);
        if (entry)
            std::printf("  %-20s %-8s %-16s %s\n", Narrow(entry->GetDisplayName()).c_str(),
                        entry->IsActive() ? "active" : "off", Narrow(entry->GetFileTypes()).c_str(),
                        Narrow(entry->GetProgId()).c_str());
    }
    std::printf("  text interpreter active: %s, composite interpreter active: %s, zip read as composite: %s\n",
                list->HasActiveTextInterpreter() ? "yes" : "no", list->HasActiveCompositeInterpreter() ? "yes" : "no",
                list->IsActiveForFileType(INTERNAL_IFC::IsCompositeInterpreter, L"zip") ? "yes" : "no");
}

// Returns the last line that is not blank, so a line break at the end of the file does not hide
// it. A file that cannot be opened gives an empty string.
std::string LastLine(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    std::string line;
    std::string last;
    while (std::getline(file, line))
    {
        // Binary mode leaves the CR of a CR LF ending in the line. It goes before the blank test,
        // or an empty line would count as text.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            last = line;
    }
    return last;
}

// The installation's presets; their names come from the loaded translation.
void PrintPresets()
{
    boost::shared_ptr<INTERNAL_IFC::IFilenamePresetMgr> presets;
    long hr = VARNEL::CreateFilenamePresetMgr(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>(), &presets);
    if (hr < 0 || !presets)
    {
        std::printf("  (failed: 0x%08lx)\n", static_cast<unsigned long>(hr));
        return;
    }
    for (int i = 0; i < presets->GetCount(); ++i)
    {
        boost::shared_ptr<INTERNAL_IFC::IFilenamePreset> preset = presets->GetAt(i);
        std::printf("  %-20s %-38s %s\n", Narrow(preset->GetId()).c_str(), Narrow(preset->GetDosExp()).c_str(),
                    Narrow(preset->GetAttribs()).c_str());
    }
}

void PrintOcrLanguages()
{
    boost::shared_ptr<VARNEL::IOCRLangMap> map;
    long hr = VARNEL::LoadOCRLangMap(&map);
    std::vector<boost::shared_ptr<VARNEL::IOCRLangEntry> > entries;
    // The order of the tests matters: GetEntries is called only once the map is known to exist.
    if (hr < 0 || !map || map->GetEntries(&entries) < 0)
    {
        std::printf("  (failed: 0x%08lx)\n", static_cast<unsigned long>(hr));
        return;
    }
    for (const boost::shared_ptr<VARNEL::IOCRLangEntry>& entry : entries)
        std::printf("  %-20s %-20s %s\n", Narrow(entry->GetCode()).c_str(), Narrow(entry->GetDescription()).c_str(),
                    entry->IsInstalled() ? "installed" : "not installed");
}

std::wstring WindowText(HWND window)
{
    // Zeroed so that a window without text gives an empty string; longer texts are cut to 199
    // characters.
    wchar_t text[200] = {};
    GetWindowTextW(window, text, 200);
    return text;
}

BOOL CALLBACK PrintControl(HWND window, LPARAM)
{
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    std::printf("    %-10s %s\n", Narrow(className).c_str(), Narrow(WindowText(window)).c_str());
    // TRUE keeps the enumeration going; FALSE would end it after the first control.
    return TRUE;
}

void PrintDialog(const char* label, HWND dialog)
{
    std::printf("  %s\n    %-10s %s\n", label, "caption", Narrow(WindowText(dialog)).c_str());
    // The enumeration also descends into the children of controls, so a control built from several
    // windows can give more than one line.
    EnumChildWindows(dialog, &PrintControl, 0);
}

// Prints a menu depth first: each item's text, then its submenu one level deeper. For an invalid
// menu handle GetMenuItemCount gives -1, so the loop does not run.
void PrintMenu(HMENU menu, int depth)
{
    for (int position = 0; position < GetMenuItemCount(menu); ++position)
    {
        wchar_t text[200] = {};
        GetMenuStringW(menu, static_cast<UINT>(position), text, 200, MF_BYPOSITION);
        std::string shown = (GetMenuState(menu, static_cast<UINT>(position), MF_BYPOSITION) & MF_SEPARATOR) != 0
                                ? "----"
                                : Narrow(text);
        // The width applies to an empty string and so makes the indent: depth 2 gives four extra
        // spaces.
        std::printf("    %*s%s\n", depth * 2, "", shown.c_str());
        if (HMENU submenu = GetSubMenu(menu, position))
            PrintMenu(submenu, depth + 1);
    }
}

INT_PTR CALLBACK PlainDialogProc(HWND, UINT, WPARAM, LPARAM)
{
    // FALSE leaves every message to the dialog manager's default handling.
    return FALSE;
}

// Loads the sample installation's translation file and translates the host's own
// dialog 100 and menu 200 from its resources.
void ShowTranslation()
{
    // A separate store that serves only to name the translation file; the interpreter part of main
    // makes its own.
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> config;
    VARNEL::CreateBlankConfigDataMgr(&config);
    config->SetString(L"Language", L"File", L"quenbrook_demo.xml");
    boost::shared_ptr<RES::ILanguageMgr> language;
    long hr = VARNEL::LoadLanguageMgr(&language, config, L"english.xml");
    std::printf("\nTranslation            quenbrook_demo.xml: 0x%08lx, help language %s\n",
                static_cast<unsigned long>(hr), language ? Narrow(language->GetHelpLanguage()).c_str() : "-");
    // The pointer decides whether to go on, not hr, which has been printed already.
    if (!language)
        return;
    language->SetAppNames(L"Quenbrook Pro", L"");

    // A modeless dialog returns at once, and its texts can be set and read without a message loop
    // because its windows belong to this thread.
    HWND dialog = CreateDialogParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(100), NULL, &PlainDialogProc, 0);
    HMENU menu = LoadMenuW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(200));
    // A combo box's text is the user's input, never translated.
    SetDlgItemTextW(dialog, 1003, L"{5}");
    std::printf("Dialog 100\n");
    PrintDialog("before", dialog);
    // The number is the dialog's resource id, the same one used to create it. The window is
    // changed in place, so printing it again shows the difference.
    hr = VARNEL::TranslateDialog(100, dialog);
    PrintDialog("after", dialog);
    std::printf("  result 0x%08lx\n", static_cast<unsigned long>(hr));
    std::printf("Menu 200\n  before\n");
    PrintMenu(menu, 0);
    hr = VARNEL::TranslateMenu(200, menu);
    std::printf("  after\n");
    PrintMenu(menu, 0);
    std::printf("  result 0x%08lx\n", static_cast<unsigned long>(hr));
    // The menu was never attached to a window, so destroying the dialog would not free it.
    DestroyMenu(menu);
    DestroyWindow(dialog);
}

} // namespace

int main()
{
    // Filled by GetGlobalMgr and used again for the policy line, where an empty pointer prints as
    // "not set".
    boost::shared_ptr<FEATURE::IFeatureMgr> features;
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> registry = VARNEL::GetGlobalMgr(nullptr, &features);

    std::printf("Edition                %s\n", VARNEL::IsTamzerScout() ? "free (TamzerScout)" : "full (QuenbrookPro)");
    PrintExport("Display name", &VARNEL::GetAppDisplayName);
    PrintExport("Internal name", &VARNEL::GetAppInternalName);
    PrintExport("Executable", &VARNEL::GetAppExeName);
    PrintExport("Installation path", &VARNEL::GetAppPath);

    std::printf("\nFolders\n");
    PrintExport("  ConfigFile", &VARNEL::GetConfigLocation);
    PrintExport("  LogFile", &VARNEL::GetLogFileLocation);
    PrintExport("  CacheFolder", &VARNEL::GetCacheFolder);
    PrintExport("  FavouriteFolder", &VARNEL::GetFavouritesFolder);
    PrintExport("  IndexFolder", &VARNEL::GetIndexFolder);
    PrintExport("  TempFolder", &VARNEL::GetBaseTempFolder);
    PrintExport("  CrashReports", &VARNEL::GetCrashReportFolder);

    std::printf("\n");
    PrintExport("Default app name", &VARNEL::GetDefaultAppName);
    boost::shared_ptr<CNumberFormatStruct> format = VARNEL::GetNumberFormatW();
    if (format)
        std::printf("Number format          decimal '%s', thousands '%s', grouping %u, leading zero %u, negative order %u\n",
                    Narrow(format->decimalSep).c_str(), Narrow(format->thousandSep).c_str(),
                    format->numberFormat.Grouping, format->numberFormat.LeadingZero,
                    format->numberFormat.NegativeOrder);
    std::printf("Crash-report policy    %s\n",
                features && features->IsPolicySet(FEATURE::POLICY_DISABLE_CRASH_REPORT_SENDING) ? "set (sending disabled)"
                                                                                              : "not set");

    ShowTranslation();
    std::printf("\nFile-name presets\n");
    PrintPresets();
    std::printf("\nOCR languages\n");
    PrintOcrLanguages();

    // The host's configuration: its user turned one interpreter off and added a type.
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> store;
    VARNEL::CreateBlankConfigDataMgr(&store);
    if (store)
    {
        boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterListMgr> manager;
        VARNEL::CreateConfigInterpreterListMgr(&manager);
        boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterList> current;
        // The edits need a list to work on; if the defaults cannot be loaded they are skipped, and
        // the store is still listed below.
        if (manager && manager->LoadDefaultList(store, &current) >= 0)
        {
            boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> zip;
            // If no interpreter has this display name, nothing is turned off and the other change
            // is still made.
            if (current->FindByDisplayName(L"zip archives", &zip))
                zip->SetActive(false);
            current->AddIFilterType(L"PDF", true);
            VARNEL::SaveConfigInterpreterList(store, current, true);
        }
        // The list is loaded again from the store here, not taken from current, which is why the
        // edits above are saved first.
        PrintInterpreters(store);
    }

    // One deliberate error: a store that was never bound to a file cannot be reloaded.
    long hr = store ? store->Reload() : E_POINTER;
    // Comes before the log is read below, so that a report of this error can be the line shown.
    std::printf("\nDeliberate error       Reload of an unbound store: 0x%08lx\n", static_cast<unsigned long>(hr));

    std::wstring logFolder;
    // The folder and the file name are joined as they are, so the folder must already end in a
    // separator.
    if (VARNEL::GetLogFileLocation(&logFolder) >= 0)
        std::printf("Last line of err.log   %s\n", LastLine(logFolder + L"err.log").c_str());

    // Called last, after the final use of the library's functions.
    VARNEL::CleanUp();
    return 0;
}
