// startup_host ANSWERS FIRSTCALL: a host as a product program is one. It loads
// Varnel.dll by hand from its own folder (the installation folder, with the
// master.xml the driver wrote), makes one first call and writes to ANSWERS one
// line each:
//   load=MS          how long LoadLibrary took
//   during-load=N    message boxes shown while the library loaded
//   first-call=N     message boxes shown by the first call
//   caption=TEXT     the last box's caption
//   text=TEXT        the last box's text, its lines joined by "|"
// FIRSTCALL: "registry" (VARNEL::GetGlobalMgr) or "folder" (VARNEL::GetLogFileLocation).
// A timer of the host's thread closes every message box it finds, so a box can
// never hold the host; the modal loop of the box runs the timer.

#include "Varnel.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

const char kGetGlobalMgrExport[] =
    "_ZN6VARNEL12GetGlobalMgrEPN5boost10shared_ptrIN3RES12ILanguageMgrEEEPNS1_IN7FEATURE11IFeatureMgrEEE";
const char kGetLogFileLocationExport[] =
    "_ZN6VARNEL18GetLogFileLocationEPNSt7__cxx1112basic_stringIwSt11char_traitsIwESaIwEEE";
typedef boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> (*GetGlobalMgrFunction)(boost::shared_ptr<RES::ILanguageMgr>*,
                                                                             boost::shared_ptr<FEATURE::IFeatureMgr>*);
typedef long (*GetFolderFunction)(std::wstring*);

enum ExitCode
{
    kDone = 0,
    kUsage = 2,
    kNoLibrary = 3,
    kNoExport = 4
};

struct ShownBoxes
{
    int count = 0;
    std::wstring caption;
    std::wstring text;
};

ShownBoxes g_shown;

std::wstring WindowText(HWND window)
{
    wchar_t buffer[4096] = {};
    GetWindowTextW(window, buffer, sizeof buffer / sizeof buffer[0]);
    return buffer;
}

BOOL CALLBACK CollectStaticText(HWND child, LPARAM)
{
    wchar_t className[64] = {};
    GetClassNameW(child, className, sizeof className / sizeof className[0]);
    const std::wstring text = WindowText(child);
    if (lstrcmpiW(className, L"Static") == 0 && !text.empty())
        g_shown.text += (g_shown.text.empty() ? L"" : L"|") + text;
    return TRUE;
}

BOOL CALLBACK CloseMessageBox(HWND window, LPARAM)
{
    wchar_t className[64] = {};
    GetClassNameW(window, className, sizeof className / sizeof className[0]);
    if (lstrcmpW(className, L"#32770") != 0 || !IsWindowVisible(window))
        return TRUE;
    ++g_shown.count;
    g_shown.caption = WindowText(window);
    g_shown.text.clear();
    EnumChildWindows(window, &CollectStaticText, 0);
    ShowWindow(window, SW_HIDE);  // counted once, whenever the close arrives
    PostMessageW(window, WM_COMMAND, IDOK, 0);
    return TRUE;
}

void CALLBACK CloseMessageBoxes(HWND, UINT, UINT_PTR, DWORD)
{
    EnumThreadWindows(GetCurrentThreadId(), &CloseMessageBox, 0);
}

std::string Utf8(const std::wstring& text)
{
    std::string out;
    int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    out.resize(static_cast<size_t>(length));
    if (length > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], length, nullptr,
                            nullptr);
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = '|';
    return out;
}

int FirstCall(HMODULE library, const std::wstring& which)
{
    if (which == L"registry")
    {
        GetGlobalMgrFunction get = reinterpret_cast<GetGlobalMgrFunction>(
            reinterpret_cast<void*>(GetProcAddress(library, kGetGlobalMgrExport)));
        if (get == nullptr)
            return kNoExport;
        get(nullptr, nullptr);
        return kDone;
    }
    GetFolderFunction get =
        reinterpret_cast<GetFolderFunction>(reinterpret_cast<void*>(GetProcAddress(library, kGetLogFileLocationExport)));
    if (get == nullptr)
        return kNoExport;
    std::wstring folder;
    get(&folder);
    return kDone;
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3)
        return kUsage;
    SetTimer(NULL, 0, 50, &CloseMessageBoxes);
    const DWORD start = GetTickCount();
    HMODULE library = LoadLibraryW(L"Varnel.dll");
    const DWORD loadMs = GetTickCount() - start;
    if (library == NULL)
        return kNoLibrary;
    const int duringLoad = g_shown.count;
    const int result = FirstCall(library, argv[2]);
    FILE* answers = _wfopen(argv[1], L"wb");
    if (answers == nullptr)
        return kUsage;
    std::fprintf(answers, "load=%lu\nduring-load=%d\nfirst-call=%d\ncaption=%s\ntext=%s\n",
                 static_cast<unsigned long>(loadMs), duringLoad, g_shown.count - duringLoad,
                 Utf8(g_shown.caption).c_str(), Utf8(g_shown.text).c_str());
    std::fclose(answers);
    return result;
}
