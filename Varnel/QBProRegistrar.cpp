/*
 * Switches the program's Windows integration on and off: document types, context menus, an
 * Explorer browser helper and two logon start-up entries. Edition() chooses the key names and
 * class ids, so one edition does not see or remove what the other registered under its own names.
 * Setters change the registry through the function table in m_registry and raise a step error when
 * a change fails; the state questions compare stored text directly through RegValueEquals. The
 * hot-key switch also starts or stops the running monitor by way of three named events.
 */
#include "Varnel/QBProRegistrar.h"

#include "VARNEL/AppIdentity.h"
#include "VARNEL/ShellIntegration.h"
#include "Varnel/AppPaths.h"
#include "Varnel/GlobalMgr.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/NamedEvent.h"
#include "common/ScopedHandle.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstring>

namespace {

const HRESULT kRegistryStepFailed = static_cast<HRESULT>(0x80040606L);
const HRESULT kEventsUnavailable = static_cast<HRESULT>(0x80040618L);

// Used below HKEY_CURRENT_USER, so document types and menus are registered for one user and need
// no administrator rights.
const wchar_t kClassesKey[] = L"Software\\Classes\\";
// Used below HKEY_LOCAL_MACHINE: the helper is registered for the whole machine, and writing there
// normally needs administrator rights.
const wchar_t kF3HelpersKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\";
const wchar_t kBrowserMainKey[] = L"SOFTWARE\\Microsoft\\Internet Explorer\\Main";
const wchar_t kBrowserExtensionsValue[] = L"Enable Browser Extensions";
const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kHotKeyValue[] = L"QuenbrookProHotKey";
const wchar_t kSchedulerValue[] = L"OstrovaIndexScheduler";
const wchar_t kMonitorFile[] = L"tapwatch.exe";
const wchar_t kSchedulerFile[] = L"Rowkeeper.exe";
const int kF3HelperNameText = 251;
const DWORD kMonitorQuitWaitMs = 1000;

// The hot-key monitor's events, after "Global\".
const wchar_t kQuitRequestEvent[] = L"{5B9E04C7-3F61-4D2A-8E7C-A4B1F6039D82}";
const wchar_t kRunningEvent[] = L"{C3F5A829-1E4B-47D0-9A6E-0D8B72E5F143}";
const wchar_t kQuitDoneEvent[] = L"{7A2D61E0-C94F-4B38-85A1-F6E03B9C2D74}";

// What differs between the editions. The key serves as a registry key name, as the start of the
// ProgIDs and as the text stored for the F3 helper.
struct RegistrarEdition
{
    const wchar_t* key;
    const wchar_t* contextMenuClsid;
    const wchar_t* f3HelperClsid;
};

const RegistrarEdition kFullEdition = {L"QuenbrookPro", L"{6C1A3E52-0B7D-4F19-A2C4-5E8D913B07A6}",
                                       L"{0F82C6D9-A435-4E7B-9C1D-7B3F58E26A04}"};
const RegistrarEdition kFreeEdition = {L"TamzerScout", L"{93D4B7A1-58E2-4C06-8F3B-1A6E2C947D5B}",
                                       L"{E47A1B93-6D2C-4A85-B0F6-39C2D8A51E7F}"};

// The identity caches the edition for the process, so every call agrees.
const RegistrarEdition& Edition()
{
    return VARNEL::IsTamzerScout() ? kFreeEdition : kFullEdition;
}

struct DocumentType
{
    const wchar_t* extension;
    const wchar_t* progIdSuffix;
};

// A ProgID is the edition's key followed by the suffix, so .srf points to a name ending in
// .Criteria.Doc. The setters and AreFileTypesOn walk this same table, so a row added here is
// registered, checked and removed.
const DocumentType kDocumentTypes[] = {
    {L".srf", L".Criteria.Doc"}, {L".qbsx", L".Session.Doc"}, {L".qbwx", L".Workspace.Doc"}};

// Directory\Background is the menu for the empty space inside an open folder; the other three are
// for the folder or drive itself.
const wchar_t* const kFolderMenuTypes[] = {L"Directory", L"Directory\\Background", L"Folder", L"Drive"};
const wchar_t kFileMenuType[] = L"*";

std::wstring ClassesPath(const std::wstring& name)
{
    return kClassesKey + name;
}

std::wstring MakeProgId(const wchar_t* suffix)
{
    return std::wstring(Edition().key) + suffix;
}

std::wstring OpenCommandPath(const std::wstring& progId)
{
    return ClassesPath(progId) + L"\\shell\\open\\command";
}

std::wstring ContextMenuPath(const std::wstring& type)
{
    return ClassesPath(type) + L"\\shellex\\ContextMenuHandlers\\" + Edition().key;
}

std::wstring F3HelperPath()
{
    return kF3HelpersKey + std::wstring(Edition().f3HelperClsid);
}

std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

// VARIANT_TRUE is -1, so a bool converted directly, which gives 1, would not equal it.
VARIANT_BOOL ToVariantBool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// Registry calls return their error instead of setting the thread's; the record
// should still carry it.
[[noreturn]] void RaiseStep(HRESULT hr, LONG win32Error, const wchar_t* step, int line)
{
    SetLastError(static_cast<DWORD>(win32Error));
    ThrowIfFailed(hr, step, line);
    ThrowError(hr, step);  // not reached: hr is a failure
}

// Something already gone counts as removed, so switching a feature off twice succeeds.
bool IsNothingToDelete(LONG rc)
{
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND;
}

// A folder of the same name does not count as the file.
bool IsExistingFile(const std::wstring& path)
{
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A start-up entry for a program that is not there would fail at every logon.
void RequireProgram(const std::wstring& path, const wchar_t* step, int line)
{
    if (!IsExistingFile(path))
        RaiseStep(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), ERROR_FILE_NOT_FOUND, step, line);
}

// A value that cannot be read is simply not equal: RegValueEquals clears the flag before it starts
// and its error is dropped here. A missing key therefore reads as switched off.
bool RegStringEquals(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    bool equal = false;
    RegValueEquals(root, path, name, {text}, &equal);
    return equal;
}

// "\"<installation>\<edition executable>\" \"%1\"".
HRESULT GetOpenCommand(std::wstring* out)
{
    // The shell puts the document's path in place of %1; the quotes keep a path with blanks
    // together as one argument. The result is assigned last, so a failed lookup leaves *out as it
    // was.
    return Guarded(VARNEL_SITE(), [&] {
        std::wstring exe;
        ThrowIfFailed(VARNEL::GetAppExeName(&exe), L"Getting app full path", __LINE__);
        std::wstring path;
        ThrowIfFailed(GetAppRelativePath(exe, &path), L"Getting app full path", __LINE__);
        *out = Quoted(path) + L" " + Quoted(L"%1");
    });
}

HRESULT GetRowkeeperPath(const std::wstring& fileName, std::wstring* out)
{
    std::wstring folder = GetModuleFolder(NULL);
    // No folder ends in an error here, before a command can be made from a bare file name.
    if (folder.empty())
        return E_FAIL;
    *out = CombinePath(folder, fileName);
    return S_OK;
}

std::wstring GetMonitorPath()
{
    std::wstring path;
    ThrowIfFailed(GetAppRelativePath(kMonitorFile, &path), L"Getting hot key monitor path", __LINE__);
    return path;
}

// Text 251 only from a translation that is there and loaded: the class name of
// the helper must never become a placeholder.
std::wstring LoadedF3HelperName()
{
    // Empty text tells NameF3Helper to leave the name alone.
    boost::shared_ptr<RES::ILanguageMgr> language = GetLibraryLanguageMgr();
    if (!language || !language->IsLoaded())
        return std::wstring();
    return GetLanguageString(kF3HelperNameText);
}

// The monitor's three events; a slot that could not have all of them signals none.
class CMonitorEvents
{
public:
    CMonitorEvents()
    {
        // The first failure ends the chain and leaves the later pointers empty. It is only noted,
        // not thrown, so that StartOrStopMonitor can still update the Run value.
        m_ready = SUCCEEDED(CreateNamedEvent(kQuitRequestEvent, &m_quitRequest)) &&
                  SUCCEEDED(CreateNamedEvent(kRunningEvent, &m_running)) &&
                  SUCCEEDED(CreateNamedEvent(kQuitDoneEvent, &m_quitDone));
    }

    // To be called before the three methods below, which use the event pointers without checking
    // them.
    void RequireReady(int line) const
    {
        if (!m_ready)
            ThrowIfFailed(kEventsUnavailable, L"Opening hot key monitor events", line);
    }

    // The zero timeout asks for the event's state without waiting.
    bool IsMonitorRunning() const { return WaitForSingleObject(m_running->Handle(), 0) == WAIT_OBJECT_0; }

    // A quit request left from an earlier stop would end the new monitor at once.
    void StartMonitor(const std::wstring& path) const
    {
        // Both events are cleared before the process exists; done afterwards, this could wipe out
        // a signal meant for or sent by the new monitor.
        ResetEvent(m_quitRequest->Handle());
        ResetEvent(m_quitDone->Handle());
        STARTUPINFOW startup = {};
        // STARTUPINFOW has 68 bytes only in a 32-bit build, so a 64-bit build stops here.
        static_assert(sizeof startup == 68, "the monitor expects the 32-bit start-up block");
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        // The path is passed as the application name with no command line, so blanks in it cannot
        // split it into a program and arguments.
        if (!CreateProcessW(path.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                            &process))
            ThrowIfFailed(HRESULT_FROM_WIN32(GetLastError()), L"Starting hot key monitor", __LINE__);
        // The handles are owned only to be closed at the end of the method; closing them does not
        // end the monitor.
        CKernelHandle processHandle(process.hProcess);
        CKernelHandle threadHandle(process.hThread);
    }

    // Quit done is cleared first, so the wait is for this request's answer.
    void StopMonitor() const
    {
        ResetEvent(m_quitDone->Handle());
        SetEvent(m_quitRequest->Handle());
        // The wait lasts 1000 ms at most and its outcome is not looked at, so switching off also
        // succeeds when no answer comes in that time.
        WaitForSingleObject(m_quitDone->Handle(), kMonitorQuitWaitMs);
    }

private:
    bool m_ready = false;
    boost::shared_ptr<CNamedEvent> m_quitRequest;
    boost::shared_ptr<CNamedEvent> m_running;
    boost::shared_ptr<CNamedEvent> m_quitDone;
};

// Fails when the key is missing, where CreateKey would make it. Read access is asked for too,
// because EnableBrowserExtensions reads a value through the same key.
LONG OpenKey(HKEY root, const std::wstring& path, ATL::CRegKey& key)
{
    return key.Open(root, path.c_str(), KEY_READ | KEY_WRITE);
}

LONG CreateKey(HKEY root, const std::wstring& path, ATL::CRegKey& key)
{
    return key.Create(root, path.c_str(), KEY_READ | KEY_WRITE);
}

LONG SetString(ATL::CRegKey& key, const wchar_t* name, const std::wstring& value)
{
    return key.SetStringValue(name, value);
}

// Removes the named key itself together with everything below it.
LONG DeleteTree(HKEY root, const std::wstring& path)
{
    return RegDeleteTreeW(root, path.c_str());
}

LONG DeleteValue(HKEY root, const std::wstring& path, const wchar_t* name)
{
    ATL::CRegKey key;
    // A missing key gives its open error back, which RemoveValue accepts as nothing to delete.
    LONG rc = key.Open(root, path.c_str(), KEY_SET_VALUE);
    return rc == ERROR_SUCCESS ? key.DeleteValue(name) : rc;
}

} // namespace

RegistrarRegistry SystemRegistry()
{
    // Filled by position. CreateKey and OpenKey have the same signature, so swapping them would
    // still compile but create keys that must only be opened.
    return RegistrarRegistry{&CreateKey, &OpenKey, &SetString, &DeleteTree, &DeleteValue};
}

// The stored size must include exactly one terminator. For L"yes" that is 3 * 2 + 2 = 8 bytes; 6
// bytes, the same text stored without its terminator, are not equal. Case counts.
bool StoredTextEquals(const BYTE* stored, DWORD storedBytes, const std::wstring& text)
{
    const size_t textBytes = text.size() * sizeof(wchar_t);
    if (storedBytes != textBytes + sizeof(wchar_t))
        return false;
    const wchar_t* units = reinterpret_cast<const wchar_t*>(stored);
    return units[text.size()] == L'\0' && std::memcmp(units, text.data(), textBytes) == 0;
}

// True when the stored text is one of the expected ones. The return value tells a value that was
// read and differs (success) from one that could not be read (failure); *equal is false in both
// cases. A null name means the key's default value.
HRESULT RegValueEquals(HKEY root, const std::wstring& path, const wchar_t* name,
                       const std::vector<std::wstring>& expected, bool* equal)
{
    *equal = false;
    return Guarded(VARNEL_SITE(), [&] {
        ATL::CRegKey key;
        LONG rc = key.Open(root, path.c_str(), KEY_READ);
        if (rc != ERROR_SUCCESS)
            ThrowError(kRegistryStepFailed, (L"Looking for key (" + path + L": " + std::to_wstring(rc) + L")").c_str());
        size_t longest = 0;
        for (const std::wstring& text : expected)
            longest = std::max(longest, text.size());
        // Room for the longest text and its terminator: anything longer is not equal.
        std::vector<BYTE> stored((longest + 1) * sizeof(wchar_t));
        DWORD type = REG_NONE;
        DWORD bytes = static_cast<DWORD>(stored.size());
        // With L"yes" as the longest text the buffer has 8 bytes. Longer data makes this call
        // fail, so it leaves through the error below and not through the comparison.
        rc = RegQueryValueExW(key, name, nullptr, &type, stored.data(), &bytes);
        if (rc != ERROR_SUCCESS)
            ThrowError(kRegistryStepFailed, (L"Looking for registry data (" + path + L"\\" +
                                             (name != nullptr && *name != 0 ? name : L"default") + L": " +
                                             std::to_wstring(rc) + L")")
                                                .c_str());
        // Expandable text (REG_EXPAND_SZ) is refused too, even when its characters would match.
        if (type != REG_SZ)
            ThrowIfFailed(E_FAIL, L"Checking data is of correct type", __LINE__);
        *equal = std::any_of(expected.begin(), expected.end(),
                             [&](const std::wstring& text) { return StoredTextEquals(stored.data(), bytes, text); });
    });
}

CQBProRegistrar::CQBProRegistrar(RegistrarRegistry registry) : m_registry(std::move(registry)) {}

long CQBProRegistrar::GetStates(VARIANT_BOOL* fileTypes, VARIANT_BOOL* folderMenus, VARIANT_BOOL* reserved,
                                VARIANT_BOOL* explorerF3)
{
    return Guarded(VARNEL_SITE(), [&] {
        // The four pointers are checked before the first answer is written, so a null one leaves
        // the others' targets untouched.
        ThrowIfNull(fileTypes, __LINE__);
        ThrowIfNull(folderMenus, __LINE__);
        ThrowIfNull(reserved, __LINE__);
        ThrowIfNull(explorerF3, __LINE__);
        *fileTypes = ToVariantBool(AreFileTypesOn());
        *folderMenus = ToVariantBool(AreFolderMenusOn());
        *reserved = VARIANT_FALSE;
        *explorerF3 = ToVariantBool(IsExplorerF3On());
    });
}

long CQBProRegistrar::SetFileTypes(VARIANT_BOOL on)
{
    return Guarded(VARNEL_SITE(), [&] {
        // Switching off needs no open command, so it also works when the edition's executable
        // cannot be found.
        if (!on)
            return UnregisterFileTypes();
        // Without an edition executable there is no command: nothing is written.
        std::wstring command;
        ThrowIfFailed(GetOpenCommand(&command), L"Getting app path", __LINE__);
        // A failure ends the loop; the types registered before it stay registered.
        for (const DocumentType& type : kDocumentTypes)
            RegisterFileType(type.extension, MakeProgId(type.progIdSuffix), command);
    });
}

long CQBProRegistrar::SetFolderMenus(VARIANT_BOOL on)
{
    return Guarded(VARNEL_SITE(), [&] {
        for (const wchar_t* type : kFolderMenuTypes)
            SetContextMenu(type, on != 0, L"Opening CM item", L"Setting CM item", L"Removing CM item");
    });
}

long CQBProRegistrar::SetExplorerF3(VARIANT_BOOL on)
{
    return Guarded(VARNEL_SITE(), [&] {
        // Only the helper's entry is removed. The browser extensions setting stays on, since other
        // extensions may depend on it.
        if (!on)
            return RemoveTree(HKEY_LOCAL_MACHINE, F3HelperPath(), L"Removing Explorer F3 BHO");
        // An entry that is already right is not written again, so only the browser setting below
        // is touched.
        if (!IsExplorerF3On())
        {
            WriteKey(HKEY_LOCAL_MACHINE, F3HelperPath(), Edition().key, L"Creating Explorer F3 BHO",
                     L"Setting Explorer F3 name");
            NameF3Helper();
        }
        // Runs also when the helper was registered before: with browser extensions disabled the
        // browser would not load it.
        EnableBrowserExtensions();
    });
}

// Takes a value, ignores it and reports success.
long CQBProRegistrar::Reserved(long)
{
    return S_OK;
}

long CQBProRegistrar::IsHotKeyStartupOn(VARIANT_BOOL* on)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(on, __LINE__);
        const std::wstring path = GetMonitorPath();
        // Older versions wrote the path without quotes; both forms count.
        bool equal = false;
        // The result is not checked: a missing Run value means off and is no error. A monitor path
        // that cannot be found out, in contrast, is returned as a failure.
        RegValueEquals(HKEY_CURRENT_USER, kRunKey, kHotKeyValue, {Quoted(path), path}, &equal);
        *on = ToVariantBool(equal);
    });
}

long CQBProRegistrar::SetHotKeyStartup(VARIANT_BOOL on)
{
    return Guarded(VARNEL_SITE(), [&] { StartOrStopMonitor(on != 0); });
}

long CQBProRegistrar::IsFileMenuOn(VARIANT_BOOL* on)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(on, __LINE__);
        *on = ToVariantBool(
            RegStringEquals(HKEY_CURRENT_USER, ContextMenuPath(kFileMenuType), nullptr, Edition().contextMenuClsid));
    });
}

long CQBProRegistrar::SetFileMenu(VARIANT_BOOL on)
{
    return Guarded(VARNEL_SITE(), [&] {
        // The type * stands for files of every kind, and its menu has a switch of its own apart
        // from the folder menus.
        SetContextMenu(kFileMenuType, on != 0, L"Opening File CM", L"Setting File CM", L"Removing File CM");
    });
}

long CQBProRegistrar::SetIndexScheduler(VARIANT_BOOL on)
{
    return Guarded(VARNEL_SITE(), [&] {
        // Removal comes before any look at the program, so the entry can be taken out after the
        // executable is gone.
        if (!on)
            return RemoveValue(HKEY_CURRENT_USER, kRunKey, kSchedulerValue, L"Removing scheduler from startup group");
        std::wstring path;
        ThrowIfFailed(GetRowkeeperPath(kSchedulerFile, &path), L"Retrieving qbpidx install location", __LINE__);
        RequireProgram(path, L"Finding index scheduler", __LINE__);
        // Only the path is quoted, so -scheduler stays a separate argument.
        WriteKey(HKEY_CURRENT_USER, kRunKey, Quoted(path) + L" -scheduler", L"Opening registry for scheduler",
                 L"Writing scheduler to startup group", kSchedulerValue);
    });
}

// On only when all the extensions point to this edition's ProgIDs and all their open commands
// start this installation. Any mismatch or error leaves the answer at false. The extensions are
// compared first, so the command is looked up only when they all match.
bool CQBProRegistrar::AreFileTypesOn()
{
    bool on = false;
    Guarded(VARNEL_SITE(), [&] {
        for (const DocumentType& type : kDocumentTypes)
            if (!RegStringEquals(HKEY_CURRENT_USER, ClassesPath(type.extension), nullptr,
                                 MakeProgId(type.progIdSuffix)))
                return;
        std::wstring command;
        ThrowIfFailed(GetOpenCommand(&command), L"Retrieving application path", __LINE__);
        for (const DocumentType& type : kDocumentTypes)
        {
            bool equal = false;
            // A missing command is an error here, not just a difference: the extension already
            // points to this ProgID, so its command is expected to exist.
            ThrowIfFailed(RegValueEquals(HKEY_CURRENT_USER, OpenCommandPath(MakeProgId(type.progIdSuffix)), nullptr,
                                         {command}, &equal),
                          L"Validating srf path", __LINE__);
            if (!equal)
                return;
        }
        on = true;
    });
    return on;
}

// Only the Directory key counts, whatever the other three hold.
bool CQBProRegistrar::AreFolderMenusOn()
{
    return RegStringEquals(HKEY_CURRENT_USER, ContextMenuPath(L"Directory"), nullptr, Edition().contextMenuClsid);
}

bool CQBProRegistrar::IsExplorerF3On()
{
    return RegStringEquals(HKEY_LOCAL_MACHINE, F3HelperPath(), nullptr, Edition().key);
}

// The extension's default value names the ProgID, and the ProgID's command opens the document.
// AreFileTypesOn needs both.
void CQBProRegistrar::RegisterFileType(const wchar_t* extension, const std::wstring& progId,
                                       const std::wstring& command)
{
    WriteKey(HKEY_CURRENT_USER, ClassesPath(extension), progId, L"Opening file ext", L"Setting file type");
    WriteKey(HKEY_CURRENT_USER, OpenCommandPath(progId), command, L"Opening file assoc", L"Setting app path");
}

// An extension that another program has taken since is left to it.
void CQBProRegistrar::UnregisterFileTypes()
{
    // Only the default value is removed; the extension's key stays, as other programs may keep
    // entries in it.
    for (const DocumentType& type : kDocumentTypes)
        if (RegStringEquals(HKEY_CURRENT_USER, ClassesPath(type.extension), nullptr, MakeProgId(type.progIdSuffix)))
            RemoveValue(HKEY_CURRENT_USER, ClassesPath(type.extension), nullptr, L"Clearing file type");
    // The ProgIDs carry the edition's key in their names, so they are removed whoever holds the
    // extension now.
    for (const DocumentType& type : kDocumentTypes)
        RemoveTree(HKEY_CURRENT_USER, ClassesPath(MakeProgId(type.progIdSuffix)), L"Removing file assoc");
}

void CQBProRegistrar::SetContextMenu(const std::wstring& type, bool on, const wchar_t* openStep,
                                     const wchar_t* setStep, const wchar_t* removeStep)
{
    if (on)
        WriteKey(HKEY_CURRENT_USER, ContextMenuPath(type), Edition().contextMenuClsid, openStep, setStep);
    else
        RemoveTree(HKEY_CURRENT_USER, ContextMenuPath(type), removeStep);
}

// The class key belongs to the helper's own registration: named, never created.
void CQBProRegistrar::NameF3Helper()
{
    const std::wstring name = LoadedF3HelperName();
    if (name.empty())
        return;
    ATL::CRegKey key;
    // A class that is not registered, or a name that cannot be written, is passed over: the name
    // is only a label and must not make the switch fail.
    if (m_registry.openKey(HKEY_CLASSES_ROOT, L"CLSID\\" + std::wstring(Edition().f3HelperClsid), key) ==
        ERROR_SUCCESS)
        m_registry.setString(key, nullptr, name);
}

// The browser's key is opened, never created.
void CQBProRegistrar::EnableBrowserExtensions()
{
    ATL::CRegKey key;
    LONG rc = m_registry.openKey(HKEY_CURRENT_USER, kBrowserMainKey, key);
    if (rc != ERROR_SUCCESS)
        RaiseStep(kRegistryStepFailed, rc, L"Opening explorer main", __LINE__);
    std::wstring value;
    // Any spelling of yes is left as it is, since the comparison ignores case. A missing value or
    // another text, such as no, is replaced.
    if (SUCCEEDED(RegReadString(key, kBrowserExtensionsValue, value)) &&
        CompareStringOrdinal(value.c_str(), -1, L"yes", -1, TRUE) == CSTR_EQUAL)
        return;
    rc = m_registry.setString(key, kBrowserExtensionsValue, L"yes");
    if (rc != ERROR_SUCCESS)
        RaiseStep(kRegistryStepFailed, rc, L"Enabling browser extensions", __LINE__);
}

// The Run value is written or removed also when the events cannot be had; the
// monitor is then neither started nor signalled.
void CQBProRegistrar::StartOrStopMonitor(bool on)
{
    // Created first, but a failure shows only at RequireReady, after the Run value has been
    // changed. The caller then gets an error although the start-up entry already has its new
    // state.
    CMonitorEvents events;
    const std::wstring path = GetMonitorPath();
    if (on)
    {
        RequireProgram(path, L"Finding hot key monitor", __LINE__);
        // Quoted, so a path with blanks cannot start another program at logon.
        WriteKey(HKEY_CURRENT_USER, kRunKey, Quoted(path), L"Opening for HK", L"Setting HK run", kHotKeyValue);
        events.RequireReady(__LINE__);
        // A monitor that is already running is kept, so switching on twice does not start a second
        // one.
        if (!events.IsMonitorRunning())
            events.StartMonitor(path);
        return;
    }
    // Removed before the monitor is told to quit, so it does not come back at the next logon even
    // if the steps below fail.
    RemoveValue(HKEY_CURRENT_USER, kRunKey, kHotKeyValue, L"Removing HK run");
    events.RequireReady(__LINE__);
    if (events.IsMonitorRunning())
        events.StopMonitor();
}

// Opens the key or creates it with any missing parents, then stores the text. A null valueName
// stands for the key's default value. The two step texts let the error record tell a refused key
// from a refused value.
void CQBProRegistrar::WriteKey(HKEY root, const std::wstring& path, const std::wstring& value,
                               const wchar_t* openStep, const wchar_t* setStep, const wchar_t* valueName)
{
    ATL::CRegKey key;
    LONG rc = m_registry.createKey(root, path, key);
    if (rc != ERROR_SUCCESS)
        RaiseStep(kRegistryStepFailed, rc, openStep, __LINE__);
    rc = m_registry.setString(key, valueName, value);
    if (rc != ERROR_SUCCESS)
        RaiseStep(kRegistryStepFailed, rc, setStep, __LINE__);
}

void CQBProRegistrar::RemoveTree(HKEY root, const std::wstring& path, const wchar_t* step)
{
    LONG rc = m_registry.deleteTree(root, path);
    if (!IsNothingToDelete(rc))
        RaiseStep(kRegistryStepFailed, rc, step, __LINE__);
}

// A null name removes the key's default value. The key stays, even when nothing is left in it.
void CQBProRegistrar::RemoveValue(HKEY root, const std::wstring& path, const wchar_t* name, const wchar_t* step)
{
    LONG rc = m_registry.deleteValue(root, path, name);
    if (!IsNothingToDelete(rc))
        RaiseStep(kRegistryStepFailed, rc, step, __LINE__);
}

namespace VARNEL {

// Each call makes a separate registrar; *out is assigned only once that has succeeded.
long CreateCOMRegistrar(boost::shared_ptr<ICOMRegistrar>* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        *out = boost::make_shared<CQBProRegistrar>();
    });
}

} // namespace VARNEL
