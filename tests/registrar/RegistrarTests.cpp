// The shell-integration registrar against the prefix's registry. The driver runs
// the InEdition cases once per edition, each in a prepared installation folder of
// its own; the cases know the edition from VARNEL_REGISTRAR_EDITION.

#include "StubLanguageMgr.h"
#include "TestSupport.h"

#include "Varnel.h"
#include "Varnel/GlobalMgr.h"
#include "Varnel/QBProRegistrar.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <windows.h>

#include <cwctype>
#include <functional>
#include <string>
#include <vector>

namespace {

// The driver passes this variable to the child process, so whether it is set also tells the two
// roles apart: unset means driver, set means a case running inside an edition's folder.
const wchar_t kEditionVariable[] = L"VARNEL_REGISTRAR_EDITION";
// The expected code for a failed registry write or removal, and the code logged when a query finds
// no key or value. The cast to long makes it negative, as the HRESULTs it is compared with are.
const long kStepFailed = static_cast<long>(0x80040606L);
// Expected from SetFileTypes when the folder holds no edition executable.
const long kNoEdition = static_cast<long>(0x80040612L);
// Expected from SetHotKeyStartup when one of the event names already belongs to another kind of
// object.
const long kEventsUnavailable = static_cast<long>(0x80040618L);

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kBrowserMain[] = L"SOFTWARE\\Microsoft\\Internet Explorer\\Main";
// These three names must match the ones in FakeMonitor.cpp character for character. With a
// difference the test and the monitor would signal separate objects, and the waits would run out.
const wchar_t kQuitRequestEvent[] = L"Global\\{5B9E04C7-3F61-4D2A-8E7C-A4B1F6039D82}";
const wchar_t kRunningEvent[] = L"Global\\{C3F5A829-1E4B-47D0-9A6E-0D8B72E5F143}";
const wchar_t kQuitDoneEvent[] = L"Global\\{7A2D61E0-C94F-4B38-85A1-F6E03B9C2D74}";

// The identity each edition is expected to register under, spelled out here rather than asked of
// the registrar, so a changed class id or key name shows up as a failing case.
struct EditionFacts
{
    const wchar_t* name;
    // Serves three purposes: the name of the menu handler key, the front part of the ProgIds, and
    // the text stored in the F3 helper's key.
    const wchar_t* key;
    const wchar_t* menuClsid;
    const wchar_t* f3Clsid;
    const wchar_t* exe;  // empty: no edition executable
};

// The names must equal the edition strings in the driver's case list. The first entry is also what
// Edition() falls back to.
const EditionFacts kEditions[] = {
    {L"full", L"QuenbrookPro", L"{6C1A3E52-0B7D-4F19-A2C4-5E8D913B07A6}", L"{0F82C6D9-A435-4E7B-9C1D-7B3F58E26A04}",
     L"QuenbrookPro.exe"},
    {L"free", L"TamzerScout", L"{93D4B7A1-58E2-4C06-8F3B-1A6E2C947D5B}", L"{E47A1B93-6D2C-4A85-B0F6-39C2D8A51E7F}",
     L"TamzerScout.exe"},
    // Without an executable the identity counts as the full edition.
    {L"none", L"QuenbrookPro", L"{6C1A3E52-0B7D-4F19-A2C4-5E8D913B07A6}", L"{0F82C6D9-A435-4E7B-9C1D-7B3F58E26A04}",
     L""},
};

// Cuts each wchar_t down to a char, which is right for ASCII only. That is enough for the trace
// and failure messages it is used in.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// Empty when the variable is unset. On success the call returns the length without the terminator,
// so L"full" gives 4. When the value does not fit it returns the size needed, which is at least 17
// here, and the test against 16 turns that into empty as well.
std::wstring ChildEdition()
{
    wchar_t value[16] = {};
    DWORD length = GetEnvironmentVariableW(kEditionVariable, value, 16);
    return length > 0 && length < 16 ? std::wstring(value, length) : std::wstring();
}

// An unset or unknown edition gets the facts of the full one, so the helpers built on this have an
// identity to work with in any process.
const EditionFacts& Edition()
{
    for (const EditionFacts& facts : kEditions)
        if (ChildEdition() == facts.name)
            return facts;
    return kEditions[0];
}

bool HasExecutable()
{
    return *Edition().exe != 0;
}

// In a child process this is the prepared installation folder, because the driver runs a copy of
// the test program from there. Expected paths built on it are therefore the ones the registrar
// should find beside itself.
std::wstring Folder()
{
    return testsupport::ExecutableFolder();
}

// --- registry fixtures, written and read without the registrar's code ---

std::wstring Classes(const std::wstring& name)
{
    return L"Software\\Classes\\" + name;
}

// For L"*" in the full edition this gives
// Software\Classes\*\shellex\ContextMenuHandlers\QuenbrookPro, to be opened under
// HKEY_CURRENT_USER.
std::wstring MenuKey(const std::wstring& type)
{
    return Classes(type) + L"\\shellex\\ContextMenuHandlers\\" + Edition().key;
}

// The suffix brings its own dot: L".Session.Doc" becomes QuenbrookPro.Session.Doc or
// TamzerScout.Session.Doc.
std::wstring ProgId(const wchar_t* suffix)
{
    return std::wstring(Edition().key) + suffix;
}

// Relative to HKEY_LOCAL_MACHINE, unlike the menu and file type keys, which are per user.
std::wstring F3Key()
{
    return std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\") +
           Edition().f3Clsid;
}

// Relative to HKEY_CLASSES_ROOT. It holds the class's display name, while F3Key() is what switches
// the helper on.
std::wstring F3ClassKey()
{
    return std::wstring(L"CLSID\\") + Edition().f3Clsid;
}

// Any failure to open counts as absent, so a key that exists but may not be read also gives false.
bool KeyExists(HKEY root, const std::wstring& path)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Creates the key and its missing parents first. The type and byte count are the caller's, which
// lets a case store a value of the wrong type. A failed ASSERT_EQ leaves just this function, and
// the calling test goes on.
void WriteRaw(HKEY root, const std::wstring& path, const wchar_t* name, DWORD type, const void* data, DWORD bytes)
{
    HKEY key = NULL;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                             nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes));
    RegCloseKey(key);
}

void WriteText(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& text)
{
    // The byte count includes the terminator: L"no" is stored as (2 + 1) * 2 = 6 bytes. A null
    // name writes the key's default value.
    WriteRaw(root, path, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The value as stored, "<absent>" when there is none.
std::wstring ReadText(HKEY root, const std::wstring& path, const wchar_t* name)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return L"<absent>";
    wchar_t buffer[1024] = {};
    // One character is held back from the 2048 bytes, so at most 2046 are filled. The registry may
    // return a string without its terminator, and the zeroed last character then still ends it.
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    DWORD type = REG_NONE;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
    RegCloseKey(key);
    // A value too long for the buffer fails the query and also reads as "<absent>". The type is
    // not looked at.
    return rc == ERROR_SUCCESS ? std::wstring(buffer) : L"<absent>";
}

// Results are ignored because a key that is already gone is the wanted outcome. The second call
// removes the key itself should the tree deletion have left it.
void DeleteTree(HKEY root, const std::wstring& path)
{
    RegDeleteTreeW(root, path.c_str());
    RegDeleteKeyW(root, path.c_str());
}

// Opens the key instead of creating it, so that cleaning up does not leave an empty key behind
// where there was none.
void DeleteValue(HKEY root, const std::wstring& path, const wchar_t* name)
{
    HKEY key = NULL;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueW(key, name);
    RegCloseKey(key);
}

// Paired by index with kProgIdSuffixes: .srf belongs to .Criteria.Doc, .qbsx to .Session.Doc and
// .qbwx to .Workspace.Doc. Reordering one list alone breaks the file type checks.
const wchar_t* const kExtensions[] = {L".srf", L".qbsx", L".qbwx"};
const wchar_t* const kProgIdSuffixes[] = {L".Criteria.Doc", L".Session.Doc", L".Workspace.Doc"};
const wchar_t* const kMenuTypes[] = {L"*", L"Folder", L"Drive", L"Directory", L"Directory\\Background"};

// Everything the registrar may write, gone; the Run values above all, which Wine
// would run at the next start of the prefix.
void CleanRegistry()
{
    // The whole key goes, not just the edition's value, because cases also store another program's
    // name in it.
    for (const wchar_t* extension : kExtensions)
        DeleteTree(HKEY_CURRENT_USER, Classes(extension));
    for (const wchar_t* suffix : kProgIdSuffixes)
        DeleteTree(HKEY_CURRENT_USER, Classes(ProgId(suffix)));
    // This takes the full type keys, including foreign handlers such as OtherApp, so it belongs in
    // a disposable prefix and not in a real user's registry.
    for (const wchar_t* type : kMenuTypes)
        DeleteTree(HKEY_CURRENT_USER, Classes(type));
    DeleteTree(HKEY_LOCAL_MACHINE, F3Key());
    DeleteTree(HKEY_CLASSES_ROOT, F3ClassKey());
    DeleteValue(HKEY_CURRENT_USER, kRunKey, L"QuenbrookProHotKey");
    DeleteValue(HKEY_CURRENT_USER, kRunKey, L"OstrovaIndexScheduler");
    // A fixed starting value: the F3 cases look for L"yes" afterwards, which would prove nothing
    // if it had been there from the start.
    WriteText(HKEY_CURRENT_USER, kBrowserMain, L"Enable Browser Extensions", L"no");
}

// Both the program path and the file argument are quoted, so paths with spaces stay one argument
// each. Meaningful only for editions with an executable, as an empty name would leave a bare
// folder.
std::wstring OpenCommand()
{
    return L"\"" + Folder() + L"\\" + Edition().exe + L"\" \"%1\"";
}

// The name the driver gives its copy of fake_tapwatch.exe.
std::wstring MonitorPath()
{
    return Folder() + L"\\tapwatch.exe";
}

// --- the monitor's events, held by the test ---

class CEvent
{
public:
    // Creates the event or opens the existing one, in which case its present state is kept and the
    // FALSE is ignored. Manual reset matches the monitor's own call and lets IsSet() look without
    // using up the signal. The handle is null when the name belongs to another kind of object.
    explicit CEvent(const wchar_t* name) : m_handle(CreateEventW(nullptr, TRUE, FALSE, name)) {}
    ~CEvent()
    {
        if (m_handle != NULL)
            CloseHandle(m_handle);
    }
    // A copy would close the same handle a second time.
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    // A zero timeout makes this a pure query. With a null handle the wait fails, and the answer is
    // false.
    bool IsSet() const { return WaitForSingleObject(m_handle, 0) == WAIT_OBJECT_0; }
    bool WaitSet(DWORD ms) const { return WaitForSingleObject(m_handle, ms) == WAIT_OBJECT_0; }
    void Set() const { SetEvent(m_handle); }
    void Reset() const { ResetEvent(m_handle); }
    bool Ok() const { return m_handle != NULL; }

private:
    HANDLE m_handle;
};

// Counts occurrences of the word, not lines. As the monitor writes one "started" and one "stopped"
// per run, the count equals the number of starts or stops.
int CountInMonitorLog(const std::string& word)
{
    std::string log = testsupport::ReadWholeFile(Folder() + L"\\tapwatch.log");
    int count = 0;
    for (std::string::size_type at = log.find(word); at != std::string::npos; at = log.find(word, at + 1))
        ++count;
    return count;
}

// Polls every 50 ms, so 5000 ms means 100 looks, with one more after the last sleep. Only the
// sleeps are counted, so the real time can be somewhat longer.
bool WaitForMonitorLog(const std::string& word, int count, DWORD ms)
{
    for (DWORD waited = 0; waited < ms; waited += 50)
    {
        if (CountInMonitorLog(word) >= count)
            return true;
        Sleep(50);
    }
    return CountInMonitorLog(word) >= count;
}

// A language manager whose loaded state the test chooses.
class CLanguage : public testsupport::CStubLanguageMgr
{
public:
    // Text and loaded state are set independently, so a case can offer a text that is present but
    // must not be used.
    CLanguage(const wchar_t* text, bool loaded) : CStubLanguageMgr(text), m_loaded(loaded) {}
    bool IsLoaded() override { return m_loaded; }

private:
    bool m_loaded;
};

// Counts errors of whatever code or text, for cases that expect none at all or a fixed total. The
// log's own CountErrors is asked with a specific code and message instead.
size_t CountErrors(testsupport::CRecordingLog& log)
{
    size_t count = 0;
    for (const testsupport::CRecordingLog::Entry& entry : log.Entries())
        count += entry.kind == testsupport::CRecordingLog::Entry::Error ? 1 : 0;
    return count;
}

// --- the driver ---

TEST(RegistrarEditions, EveryEditionInAFreshProcess)
{
    // Keeps a child process from starting children of its own, even if it were run without the
    // InEdition filter.
    if (!ChildEdition().empty())
        GTEST_SKIP() << "runs only as the driver";
    struct Case
    {
        const wchar_t* edition;
        std::vector<std::wstring> executables;
    } cases[] = {
        // The full edition's executable stands first when both are there.
        {L"full", {L"QuenbrookPro.exe", L"TamzerScout.exe"}},
        {L"free", {L"TamzerScout.exe"}},
        {L"none", {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Narrow(c.edition));
        // Each edition gets its own folder, so an executable prepared for one cannot be found by
        // the next.
        testsupport::CTempFolder folder;
        // Two bytes are enough for files that have to be found but cannot run as programs.
        for (const std::wstring& name : c.executables)
            testsupport::WriteWholeFile(folder.File(name), "MZ");
        // The "none" edition gets no monitor and no scheduler either, which is why its cases
        // expect ERROR_FILE_NOT_FOUND from both startup switches.
        if (!c.executables.empty())
        {
            // The monitor has to be a real program because the hot-key cases start it. It writes
            // its log beside itself, so the log lands in this folder, where CountInMonitorLog()
            // looks for it.
            ASSERT_TRUE(CopyFileW((Folder() + L"\\fake_tapwatch.exe").c_str(), folder.File(L"tapwatch.exe").c_str(),
                                  FALSE));
            testsupport::WriteWholeFile(folder.File(L"Rowkeeper.exe"), "MZ");
        }
        std::string report;
        // The child's exit code stands for all its cases together; its output is kept in the
        // report and shown on failure to tell which one it was.
        EXPECT_EQ(0, testsupport::RunTestCopyInFolder(L"registrar_tests.exe", folder, L"InEdition*", kEditionVariable,
                                                      c.edition, &report))
            << report;
    }
}

// --- the cases, in a prepared installation folder ---

class InEdition : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (ChildEdition().empty())
            GTEST_SKIP() << "runs in an edition's folder, started by the driver";
        // Set before anything is changed, so that TearDown() cleans up even when the assertion
        // below fails. googletest calls TearDown() after a skip in SetUp() too, and the flag then
        // stays false and nothing is touched.
        m_active = true;
        CleanRegistry();
        // The cases of one edition share a folder. Without this the starts and stops of earlier
        // cases would be counted again.
        DeleteFileW((Folder() + L"\\tapwatch.log").c_str());
        ASSERT_EQ(S_OK, VARNEL::CreateCOMRegistrar(&m_registrar));
    }

    void TearDown() override
    {
        if (!m_active)
            return;
        // Comes before the registry is cleaned, and keeps a monitor from living on into the next
        // case, where its running event would suppress a new start.
        StopAnyMonitor();
        CleanRegistry();
    }

    static void StopAnyMonitor()
    {
        CEvent running(kRunningEvent);
        // Opening the event creates it when nobody has it, and a new one is not set. No monitor
        // therefore means an immediate return instead of a five-second wait.
        if (!running.IsSet())
            return;
        // Must be open before the request is sent. The monitor closes its handle right after
        // signalling, and an event vanishes with its last handle; opened later, it would be a new,
        // unset one and the wait would run its full time.
        CEvent quitDone(kQuitDoneEvent);
        // The temporary closes its handle at once, but the signal lasts because the running
        // monitor holds the same event open.
        CEvent(kQuitRequestEvent).Set();
        quitDone.WaitSet(5000);
    }

    testsupport::CScopedTestLog m_log;
    boost::shared_ptr<VARNEL::ICOMRegistrar> m_registrar;
    bool m_active = false;
};

// The outputs start at 1, which is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0). One that the
// registrar forgets to write therefore fails against either expectation.
struct States
{
    VARIANT_BOOL fileTypes = 1;
    VARIANT_BOOL folderMenus = 1;
    VARIANT_BOOL reserved = 1;
    VARIANT_BOOL f3 = 1;
};

States GetStates(VARNEL::ICOMRegistrar& registrar)
{
    States states;
    // EXPECT_EQ rather than ASSERT_EQ, since the latter returns without a value and does not
    // compile in a function that returns one.
    EXPECT_EQ(S_OK, registrar.GetStates(&states.fileTypes, &states.folderMenus, &states.reserved, &states.f3));
    return states;
}

TEST_F(InEdition, FileTypesSwitchOnAndOffAndLeaveOtherProgramsAlone)
{
    if (!HasExecutable())
    {
        // Without an executable there is nothing an open command could name: the call fails and
        // must not leave half of the keys behind.
        EXPECT_EQ(kNoEdition, m_registrar->SetFileTypes(VARIANT_TRUE));
        for (const wchar_t* extension : kExtensions)
            EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Classes(extension))) << Narrow(extension);
        // The query itself still succeeds here; it just answers off.
        EXPECT_EQ(VARIANT_FALSE, GetStates(*m_registrar).fileTypes);
        return;
    }
    EXPECT_EQ(VARIANT_FALSE, GetStates(*m_registrar).fileTypes);
    ASSERT_EQ(S_OK, m_registrar->SetFileTypes(VARIANT_TRUE));
    // Checks both links of the chain: the extension's default value names the ProgId, and the
    // ProgId's open command names this folder's executable.
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(ProgId(kProgIdSuffixes[i]), ReadText(HKEY_CURRENT_USER, Classes(kExtensions[i]), nullptr));
        EXPECT_EQ(OpenCommand(),
                  ReadText(HKEY_CURRENT_USER, Classes(ProgId(kProgIdSuffixes[i])) + L"\\shell\\open\\command", nullptr));
    }
    States on = GetStates(*m_registrar);
    EXPECT_EQ(VARIANT_TRUE, on.fileTypes);
    // The reserved output stays false even while the file types are on.
    EXPECT_EQ(VARIANT_FALSE, on.reserved);

    // Another program takes one type: off, and that type stays its.
    WriteText(HKEY_CURRENT_USER, Classes(L".qbsx"), nullptr, L"Other.Session");
    // Two of the three types are still ours, but the state is on only when all three are.
    EXPECT_EQ(VARIANT_FALSE, GetStates(*m_registrar).fileTypes);
    ASSERT_EQ(S_OK, m_registrar->SetFileTypes(VARIANT_FALSE));
    EXPECT_EQ(L"Other.Session", ReadText(HKEY_CURRENT_USER, Classes(L".qbsx"), nullptr));
    // Switching off removes the extension's default value and leaves its key, where other programs
    // may keep data of their own. The ProgId trees belong to the edition and go entirely.
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, Classes(L".srf")));
    EXPECT_EQ(L"<absent>", ReadText(HKEY_CURRENT_USER, Classes(L".srf"), nullptr));
    for (const wchar_t* suffix : kProgIdSuffixes)
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, Classes(ProgId(suffix))));
    // Off again, with nothing left: still S_OK.
    EXPECT_EQ(S_OK, m_registrar->SetFileTypes(VARIANT_FALSE));
}

TEST_F(InEdition, FileTypesReadOffWhenAnOpenCommandDiffers)
{
    if (!HasExecutable())
        GTEST_SKIP();
    ASSERT_EQ(S_OK, m_registrar->SetFileTypes(VARIANT_TRUE));
    // The extension still points to the right ProgId and only the last link differs, so a query
    // that stopped at the extensions would wrongly answer on.
    WriteText(HKEY_CURRENT_USER, Classes(ProgId(L".Workspace.Doc")) + L"\\shell\\open\\command", nullptr,
              L"\"C:\\elsewhere\\app.exe\" \"%1\"");
    EXPECT_EQ(VARIANT_FALSE, GetStates(*m_registrar).fileTypes);
}

TEST_F(InEdition, FolderMenusCountOnlyTheDirectoryKey)
{
    // A second program's handler in the same parent key, there to show that switching off removes
    // the edition's key and not the parent.
    const std::wstring otherHandler = Classes(L"Directory\\shellex\\ContextMenuHandlers\\OtherApp");
    WriteText(HKEY_CURRENT_USER, otherHandler, nullptr, L"{00000000-0000-0000-0000-000000000001}");
    ASSERT_EQ(S_OK, m_registrar->SetFolderMenus(VARIANT_TRUE));
    for (const wchar_t* type : {L"Directory", L"Directory\\Background", L"Folder", L"Drive"})
        EXPECT_EQ(Edition().menuClsid, ReadText(HKEY_CURRENT_USER, MenuKey(type), nullptr)) << Narrow(type);
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, MenuKey(L"*")));  // the file menu is its own switch
    EXPECT_EQ(VARIANT_TRUE, GetStates(*m_registrar).folderMenus);

    // The state follows the Directory key alone: with Folder gone it stays on, and with Directory
    // gone it turns off although Background and Drive are still registered.
    DeleteTree(HKEY_CURRENT_USER, MenuKey(L"Folder"));
    EXPECT_EQ(VARIANT_TRUE, GetStates(*m_registrar).folderMenus);
    DeleteTree(HKEY_CURRENT_USER, MenuKey(L"Directory"));
    EXPECT_EQ(VARIANT_FALSE, GetStates(*m_registrar).folderMenus);

    // Two of the four keys are already missing at this point, which must neither fail the call nor
    // keep it from removing the other two.
    ASSERT_EQ(S_OK, m_registrar->SetFolderMenus(VARIANT_FALSE));
    for (const wchar_t* type : {L"Directory", L"Directory\\Background", L"Folder", L"Drive"})
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, MenuKey(type))) << Narrow(type);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, otherHandler));
}

TEST_F(InEdition, FileMenuSwitchesTheAllFilesKey)
{
    VARIANT_BOOL on = 1;
    ASSERT_EQ(S_OK, m_registrar->IsFileMenuOn(&on));
    EXPECT_EQ(VARIANT_FALSE, on);
    ASSERT_EQ(S_OK, m_registrar->SetFileMenu(VARIANT_TRUE));
    EXPECT_EQ(Edition().menuClsid, ReadText(HKEY_CURRENT_USER, MenuKey(L"*"), nullptr));
    ASSERT_EQ(S_OK, m_registrar->IsFileMenuOn(&on));
    EXPECT_EQ(VARIANT_TRUE, on);
    ASSERT_EQ(S_OK, m_registrar->SetFileMenu(VARIANT_FALSE));
    EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, MenuKey(L"*")));
    // Switching off what is already off is a success.
    EXPECT_EQ(S_OK, m_registrar->SetFileMenu(VARIANT_FALSE));
}

// One stored value against the expected class id: what the query answers and
// what it logs.
TEST_F(InEdition, QueryComparesTheStoredTextExactly)
{
    const std::wstring clsid = Edition().menuClsid;
    const std::wstring key = MenuKey(L"*");
    const std::wstring longer = clsid + L"X";
    // Differs from the stored id in the case of its hex letters only, so it shows that the
    // comparison is case-sensitive.
    std::wstring lower = clsid;
    for (wchar_t& c : lower)
        c = static_cast<wchar_t>(towlower(c));
    // The numbers at the end of the expected log texts are Windows error codes: 2 is
    // ERROR_FILE_NOT_FOUND and 234 is ERROR_MORE_DATA. The longer value has 38 + 9 = 47 characters
    // and is reported as a failed read, whereas text in another case or empty text is read without
    // trouble and simply does not match.
    struct Case
    {
        const char* name;
        // Puts the value under test in place; it runs after the key has been deleted, so doing
        // nothing gives the missing key case.
        std::function<void()> store;
        VARIANT_BOOL expected;
        long loggedHr;          // 0: nothing logged
        std::wstring loggedText;
    } cases[] = {
        {"exact", [&] { WriteText(HKEY_CURRENT_USER, key, nullptr, clsid); }, VARIANT_TRUE, 0, L""},
        {"missing key", [] {}, VARIANT_FALSE, kStepFailed, L"Looking for key (" + key + L": 2)"},
        {"missing value",
         [&] { WriteText(HKEY_CURRENT_USER, key, L"other", clsid); },
         VARIANT_FALSE, kStepFailed, L"Looking for registry data (" + key + L"\\default: 2)"},
        {"wrong type",
         [&] {
             // The same text and byte count as in the exact case, so the type alone makes the
             // difference.
             WriteRaw(HKEY_CURRENT_USER, key, nullptr, REG_EXPAND_SZ, clsid.c_str(),
                      static_cast<DWORD>((clsid.size() + 1) * sizeof(wchar_t)));
         },
         VARIANT_FALSE, E_FAIL, L"Checking data is of correct type"},
        {"further characters",
         [&] { WriteText(HKEY_CURRENT_USER, key, nullptr, clsid + L"-and-more"); },
         VARIANT_FALSE, kStepFailed, L"Looking for registry data (" + key + L"\\default: 234)"},
        {"other case", [&] { WriteText(HKEY_CURRENT_USER, key, nullptr, lower); }, VARIANT_FALSE, 0, L""},
        {"empty", [&] { WriteText(HKEY_CURRENT_USER, key, nullptr, L""); }, VARIANT_FALSE, 0, L""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Without this the default value of the previous case would survive, and "missing value"
        // would find one.
        DeleteTree(HKEY_CURRENT_USER, key);
        c.store();
        // Cleared just before the query, so that the counts below cover this one call.
        m_log.Log().Clear();
        VARIANT_BOOL on = 1;
        // A missing or odd value is an answer, not a failure: the call succeeds and the reason
        // goes to the log.
        EXPECT_EQ(S_OK, m_registrar->IsFileMenuOn(&on));
        EXPECT_EQ(c.expected, on);
        if (c.loggedHr == 0)
            EXPECT_EQ(0u, CountErrors(m_log.Log()));
        else
            EXPECT_EQ(1u, m_log.Log().CountErrors(c.loggedHr, c.loggedText)) << Narrow(c.loggedText);
    }
}

// Wine adds the terminator to a REG_SZ value stored without one, so these stored
// forms are checked on the bytes themselves.
TEST(StoredTextEquals, NeedsTheTextAndItsTerminatorExactly)
{
    // For L"ab" the one matching form is 6 bytes long. The three letters a, b, c without a
    // terminator are 6 bytes too, so the size alone does not decide and the last character has to
    // be checked as well.
    struct Case
    {
        const char* name;
        std::vector<wchar_t> stored;
        bool expected;
    } cases[] = {
        {"text and terminator", {L'a', L'b', 0}, true},
        {"missing terminator", {L'a', L'b'}, false},
        {"one character longer, no terminator", {L'a', L'b', L'c'}, false},
        {"one character longer", {L'a', L'b', L'c', 0}, false},
        {"shorter", {L'a', 0}, false},
        {"nothing stored", {}, false},
        {"other case", {L'A', L'b', 0}, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The size goes in as bytes, as the registry reports it, not as characters.
        EXPECT_EQ(c.expected, StoredTextEquals(reinterpret_cast<const BYTE*>(c.stored.data()),
                                               static_cast<DWORD>(c.stored.size() * sizeof(wchar_t)), L"ab"));
    }
    // An empty expected text still needs its terminator: two zero bytes match, while no bytes at
    // all do not.
    const wchar_t terminator = 0;
    EXPECT_TRUE(StoredTextEquals(reinterpret_cast<const BYTE*>(&terminator), sizeof terminator, L""));
    EXPECT_FALSE(StoredTextEquals(nullptr, 0, L""));
}

TEST_F(InEdition, ExplorerF3RegistersTheHelperAndEnablesBrowserExtensions)
{
    // Has to be constructed before the library-wide language manager is replaced on the next line.
    testsupport::CLibraryPointersScope restore;
    SetLibraryLanguageMgr(boost::make_shared<CLanguage>(L"Quenbrook Pro Keyboard Hook", true));
    // The class key has to exist beforehand, since the registrar renames a class but does not
    // create one. The placeholder shows whether the name was replaced.
    WriteText(HKEY_CLASSES_ROOT, F3ClassKey(), nullptr, L"unnamed");

    EXPECT_EQ(VARIANT_FALSE, GetStates(*m_registrar).f3);
    ASSERT_EQ(S_OK, m_registrar->SetExplorerF3(VARIANT_TRUE));
    // Helper key and class key carry different texts: the first the edition's key name, the second
    // the display name from the language manager.
    EXPECT_EQ(Edition().key, ReadText(HKEY_LOCAL_MACHINE, F3Key(), nullptr));
    EXPECT_EQ(L"Quenbrook Pro Keyboard Hook", ReadText(HKEY_CLASSES_ROOT, F3ClassKey(), nullptr));
    EXPECT_EQ(L"yes", ReadText(HKEY_CURRENT_USER, kBrowserMain, L"Enable Browser Extensions"));
    EXPECT_EQ(VARIANT_TRUE, GetStates(*m_registrar).f3);

    ASSERT_EQ(S_OK, m_registrar->SetExplorerF3(VARIANT_FALSE));
    // Only the helper's own key is removed. The browser switch also affects other extensions, so
    // turning F3 off must leave it on.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, F3Key()));
    // The browser switch and the class name stay as they are.
    EXPECT_EQ(L"yes", ReadText(HKEY_CURRENT_USER, kBrowserMain, L"Enable Browser Extensions"));
    EXPECT_EQ(L"Quenbrook Pro Keyboard Hook", ReadText(HKEY_CLASSES_ROOT, F3ClassKey(), nullptr));
    EXPECT_EQ(VARIANT_FALSE, GetStates(*m_registrar).f3);
    EXPECT_EQ(S_OK, m_registrar->SetExplorerF3(VARIANT_FALSE));
}

// The name is written only if there is a manager, it reports itself loaded, its text is not empty
// and the class key exists. Each case after the first takes away one of these four, and the call
// succeeds all the same.
TEST_F(InEdition, ExplorerF3NamesTheClassOnlyFromALoadedText)
{
    struct Case
    {
        const char* name;
        boost::shared_ptr<RES::ILanguageMgr> language;
        bool classKey;
        std::wstring expected;
    } cases[] = {
        {"loaded text", boost::make_shared<CLanguage>(L"Hook", true), true, L"Hook"},
        {"nothing loaded", boost::make_shared<CLanguage>(L"Hook", false), true, L"unnamed"},
        {"empty text", boost::make_shared<CLanguage>(L"", true), true, L"unnamed"},
        {"no language manager", boost::shared_ptr<RES::ILanguageMgr>(), true, L"unnamed"},
        {"no class key", boost::make_shared<CLanguage>(L"Hook", true), false, L"<absent>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        testsupport::CLibraryPointersScope restore;
        SetLibraryLanguageMgr(c.language);
        // With the helper key gone F3 reads as off, so each case goes through a real switch-on.
        DeleteTree(HKEY_LOCAL_MACHINE, F3Key());
        DeleteTree(HKEY_CLASSES_ROOT, F3ClassKey());
        if (c.classKey)
            WriteText(HKEY_CLASSES_ROOT, F3ClassKey(), nullptr, L"unnamed");
        EXPECT_EQ(S_OK, m_registrar->SetExplorerF3(VARIANT_TRUE));
        EXPECT_EQ(c.expected, ReadText(HKEY_CLASSES_ROOT, F3ClassKey(), nullptr));
        // Catches a class key created by the registrar, which would otherwise show only through
        // its text.
        EXPECT_EQ(c.classKey, KeyExists(HKEY_CLASSES_ROOT, F3ClassKey()));
    }
}

// An existing L"YES" counts as enabled and is not rewritten, so the comparison with "yes" ignores
// case. Anything else tried here, including no value, ends as L"yes".
TEST_F(InEdition, BrowserExtensionsValueInItsStates)
{
    struct Case
    {
        const char* name;
        const wchar_t* stored;  // nullptr: absent
        const wchar_t* expected;
    } cases[] = {
        {"capital yes kept", L"YES", L"YES"},
        {"no becomes yes", L"no", L"yes"},
        {"absent becomes yes", nullptr, L"yes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        DeleteTree(HKEY_LOCAL_MACHINE, F3Key());
        if (c.stored != nullptr)
            WriteText(HKEY_CURRENT_USER, kBrowserMain, L"Enable Browser Extensions", c.stored);
        else
            DeleteValue(HKEY_CURRENT_USER, kBrowserMain, L"Enable Browser Extensions");
        EXPECT_EQ(S_OK, m_registrar->SetExplorerF3(VARIANT_TRUE));
        EXPECT_EQ(c.expected, ReadText(HKEY_CURRENT_USER, kBrowserMain, L"Enable Browser Extensions"));
    }
}

// Wine enforces no registry rights: the failures come through the registrar's seam.
TEST_F(InEdition, RegistryFailuresAreReportedWithTheirStep)
{
    // Builds a registry seam in which creating keys, deleting trees and deleting values fail with
    // access denied for paths containing the given part. Other paths and operations reach the real
    // registry.
    auto failing = [](const std::wstring& part) {
        RegistrarRegistry registry = SystemRegistry();
        // A plain, case-sensitive substring search that ignores the root. The star in
        // L"*\\shellex" is therefore a literal character that picks out the all-files key.
        auto denied = [part](HKEY, const std::wstring& path) { return path.find(part) != std::wstring::npos; };
        // A separate copy for the lambdas to forward to. They capture it by value, so they stay
        // valid after this function has returned.
        RegistrarRegistry system = SystemRegistry();
        registry.createKey = [=](HKEY root, const std::wstring& path, ATL::CRegKey& key) {
            return denied(root, path) ? LONG(ERROR_ACCESS_DENIED) : system.createKey(root, path, key);
        };
        registry.deleteTree = [=](HKEY root, const std::wstring& path) {
            return denied(root, path) ? LONG(ERROR_ACCESS_DENIED) : system.deleteTree(root, path);
        };
        registry.deleteValue = [=](HKEY root, const std::wstring& path, const wchar_t* name) {
            return denied(root, path) ? LONG(ERROR_ACCESS_DENIED) : system.deleteValue(root, path, name);
        };
        return registry;
    };
    struct Case
    {
        const char* name;
        // Narrow enough to hit one step: L"Folder\\shellex" denies the Folder key while the
        // Directory keys still work, so the failure comes in the middle of the four folder menus.
        std::wstring deniedPart;
        std::function<long(VARNEL::ICOMRegistrar&)> call;
        const wchar_t* step;
    } cases[] = {
        {"F3 helper without rights", L"Browser Helper Objects",
         [](VARNEL::ICOMRegistrar& r) { return r.SetExplorerF3(VARIANT_TRUE); }, L"Creating Explorer F3 BHO"},
        {"F3 helper removal without rights", L"Browser Helper Objects",
         [](VARNEL::ICOMRegistrar& r) { return r.SetExplorerF3(VARIANT_FALSE); }, L"Removing Explorer F3 BHO"},
        {"folder menu removal without rights", L"Folder\\shellex",
         [](VARNEL::ICOMRegistrar& r) { return r.SetFolderMenus(VARIANT_FALSE); }, L"Removing CM item"},
        {"folder menu without rights", L"Folder\\shellex",
         [](VARNEL::ICOMRegistrar& r) { return r.SetFolderMenus(VARIANT_TRUE); }, L"Opening CM item"},
        {"file menu removal without rights", L"*\\shellex",
         [](VARNEL::ICOMRegistrar& r) { return r.SetFileMenu(VARIANT_FALSE); }, L"Removing File CM"},
        {"scheduler removal without rights", L"CurrentVersion\\Run",
         [](VARNEL::ICOMRegistrar& r) { return r.SetIndexScheduler(VARIANT_FALSE); },
         L"Removing scheduler from startup group"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WriteText(HKEY_LOCAL_MACHINE, F3Key(), nullptr, L"Someone");  // F3 reads as off: it will be written
        // Gives the folder menu removal a key that is really there.
        WriteText(HKEY_CURRENT_USER, MenuKey(L"Folder"), nullptr, L"x");
        // Built directly, because CreateCOMRegistrar() takes no registry to put in place of the
        // system's.
        CQBProRegistrar registrar(failing(c.deniedPart));
        m_log.Log().Clear();
        EXPECT_EQ(kStepFailed, c.call(registrar));
        // The result code is the same for all these failures, so the logged step is what tells
        // them apart. Exactly one entry means the failure is not logged again on its way out.
        EXPECT_EQ(1u, m_log.Log().CountErrors(kStepFailed, c.step));
    }
    // A removal that fails leaves the key in place.
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, F3Key()));
}

TEST_F(InEdition, NullOutPointersAreRefused)
{
    VARIANT_BOOL value = 0;
    // The first and the last output are each tried as null with the others valid, so a check of
    // the first pointer alone would not pass.
    EXPECT_EQ(E_POINTER, m_registrar->GetStates(nullptr, &value, &value, &value));
    EXPECT_EQ(E_POINTER, m_registrar->GetStates(&value, &value, &value, nullptr));
    EXPECT_EQ(E_POINTER, m_registrar->IsFileMenuOn(nullptr));
    EXPECT_EQ(E_POINTER, m_registrar->IsHotKeyStartupOn(nullptr));
    EXPECT_EQ(E_POINTER, VARNEL::CreateCOMRegistrar(nullptr));
    EXPECT_EQ(S_OK, m_registrar->Reserved(12345));
}

TEST_F(InEdition, IndexSchedulerStartsWithWindowsOnlyWhenItIsThere)
{
    if (!HasExecutable())
    {
        // The program file is looked for before the Run value is written; otherwise Windows would
        // be left with a startup entry for a program that does not exist.
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), m_registrar->SetIndexScheduler(VARIANT_TRUE));
        EXPECT_EQ(L"<absent>", ReadText(HKEY_CURRENT_USER, kRunKey, L"OstrovaIndexScheduler"));
        return;
    }
    ASSERT_EQ(S_OK, m_registrar->SetIndexScheduler(VARIANT_TRUE));
    // The quotes enclose the path only. With -scheduler inside them, the switch would become part
    // of the file name.
    EXPECT_EQ(L"\"" + Folder() + L"\\Rowkeeper.exe\" -scheduler",
              ReadText(HKEY_CURRENT_USER, kRunKey, L"OstrovaIndexScheduler"));
    ASSERT_EQ(S_OK, m_registrar->SetIndexScheduler(VARIANT_FALSE));
    EXPECT_EQ(L"<absent>", ReadText(HKEY_CURRENT_USER, kRunKey, L"OstrovaIndexScheduler"));
    EXPECT_EQ(S_OK, m_registrar->SetIndexScheduler(VARIANT_FALSE));
}

TEST_F(InEdition, HotKeyStartupWithoutTheMonitorWritesNothing)
{
    if (HasExecutable())
        GTEST_SKIP();
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), m_registrar->SetHotKeyStartup(VARIANT_TRUE));
    EXPECT_EQ(L"<absent>", ReadText(HKEY_CURRENT_USER, kRunKey, L"QuenbrookProHotKey"));
    // Switching off needs no monitor program, so it succeeds even in this folder.
    EXPECT_EQ(S_OK, m_registrar->SetHotKeyStartup(VARIANT_FALSE));
}

TEST_F(InEdition, HotKeyMonitorStartsOnceAndStopsOnRequest)
{
    if (!HasExecutable())
        GTEST_SKIP();
    // Opened before the start and held to the end, so the event outlives the monitor and its state
    // can still be read after the process has gone.
    CEvent running(kRunningEvent);
    ASSERT_TRUE(running.Ok());
    ASSERT_EQ(S_OK, m_registrar->SetHotKeyStartup(VARIANT_TRUE));
    EXPECT_EQ(L"\"" + MonitorPath() + L"\"", ReadText(HKEY_CURRENT_USER, kRunKey, L"QuenbrookProHotKey"));
    // The switch-on call does not promise that the monitor is already up; its process sets the
    // event once it has started and written its log line.
    ASSERT_TRUE(running.WaitSet(20000)) << "the monitor did not start";
    VARIANT_BOOL on = 0;
    ASSERT_EQ(S_OK, m_registrar->IsHotKeyStartupOn(&on));
    EXPECT_EQ(VARIANT_TRUE, on);

    ASSERT_EQ(S_OK, m_registrar->SetHotKeyStartup(VARIANT_TRUE));  // running: nothing more started
    // Gives a second instance, if one were wrongly started, time to reach the log before the
    // starts are counted.
    Sleep(300);
    EXPECT_EQ(1, CountInMonitorLog("started"));

    DWORD start = GetTickCount();
    ASSERT_EQ(S_OK, m_registrar->SetHotKeyStartup(VARIANT_FALSE));
    // The monitor answers the request, so the call must return quickly. The unsigned subtraction
    // stays right even if the tick count wraps in between.
    EXPECT_LT(GetTickCount() - start, 1500u);
    // Has to precede the check of the running event: the monitor resets that event before it logs
    // "stopped", so once the line is there the event is known to be down.
    EXPECT_TRUE(WaitForMonitorLog("stopped", 1, 5000));
    EXPECT_FALSE(running.IsSet());
    EXPECT_EQ(L"<absent>", ReadText(HKEY_CURRENT_USER, kRunKey, L"QuenbrookProHotKey"));
    ASSERT_EQ(S_OK, m_registrar->IsHotKeyStartupOn(&on));
    EXPECT_EQ(VARIANT_FALSE, on);
}

TEST_F(InEdition, HotKeyStartupQueryTakesBothFormsAndLogsAMissingValueOnce)
{
    if (!HasExecutable())
        GTEST_SKIP();
    // The quoted form is what the registrar writes. The unquoted one is accepted on reading as
    // well.
    const std::wstring quoted = L"\"" + MonitorPath() + L"\"";
    const std::wstring unquoted = MonitorPath();
    // Names the same file to Windows, yet reads as off: the query compares text exactly, not as a
    // path.
    std::wstring upper = quoted;
    for (wchar_t& c : upper)
        c = static_cast<wchar_t>(towupper(c));
    struct Case
    {
        const char* name;
        const wchar_t* stored;  // nullptr: absent
        VARIANT_BOOL expected;
        // Only an absent value is logged. A value that differs is read normally and gives a quiet
        // off.
        size_t errors;
    } cases[] = {
        {"quoted", quoted.c_str(), VARIANT_TRUE, 0},
        {"older unquoted form", unquoted.c_str(), VARIANT_TRUE, 0},
        {"other case", upper.c_str(), VARIANT_FALSE, 0},
        {"absent", nullptr, VARIANT_FALSE, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Needed before each case so that the absent one does not find the value stored by the
        // case before it.
        DeleteValue(HKEY_CURRENT_USER, kRunKey, L"QuenbrookProHotKey");
        if (c.stored != nullptr)
            WriteText(HKEY_CURRENT_USER, kRunKey, L"QuenbrookProHotKey", c.stored);
        m_log.Log().Clear();
        VARIANT_BOOL on = 1;
        EXPECT_EQ(S_OK, m_registrar->IsHotKeyStartupOn(&on));
        EXPECT_EQ(c.expected, on);
        EXPECT_EQ(c.errors, CountErrors(m_log.Log()));
    }
}

TEST_F(InEdition, HotKeyMonitorAlreadyRunningOrUnresponsive)
{
    if (!HasExecutable())
        GTEST_SKIP();
    CEvent running(kRunningEvent);
    // Held by the test because no monitor process exists here to keep the event, and the signal in
    // it, alive after the registrar's call.
    CEvent quitRequest(kQuitRequestEvent);
    running.Set();  // a monitor that runs but never answers

    ASSERT_EQ(S_OK, m_registrar->SetHotKeyStartup(VARIANT_TRUE));
    EXPECT_EQ(L"\"" + MonitorPath() + L"\"", ReadText(HKEY_CURRENT_USER, kRunKey, L"QuenbrookProHotKey"));
    Sleep(500);
    // The running event alone decides that nothing is started, although no process is behind it.
    // The Run value is written regardless.
    EXPECT_EQ(0, CountInMonitorLog("started"));

    DWORD start = GetTickCount();
    ASSERT_EQ(S_OK, m_registrar->SetHotKeyStartup(VARIANT_FALSE));
    DWORD waited = GetTickCount() - start;
    // Nobody will answer, so the registrar has to wait about a second at least before giving up,
    // and still return success within a bounded time. The lower limit shows that it does wait.
    EXPECT_GE(waited, 900u);
    EXPECT_LT(waited, 6000u);
    EXPECT_TRUE(quitRequest.IsSet());
    // TearDown() takes a set running event for a live monitor and would wait up to five seconds
    // for an answer, so both events are put back here.
    running.Reset();
    quitRequest.Reset();
}

TEST_F(InEdition, StaleQuitRequestDoesNotEndANewMonitor)
{
    if (!HasExecutable())
        GTEST_SKIP();
    CEvent quitRequest(kQuitRequestEvent);
    CEvent running(kRunningEvent);
    // The event is manual-reset and stays set while this handle is open. A new monitor waits on it
    // right after starting and would end at once, unless the registrar clears the request first.
    quitRequest.Set();
    ASSERT_EQ(S_OK, m_registrar->SetHotKeyStartup(VARIANT_TRUE));
    ASSERT_TRUE(running.WaitSet(20000));
    // Long enough for a monitor that saw the old request to reset its event and log "stopped".
    Sleep(500);
    EXPECT_TRUE(running.IsSet()) << "the monitor ended on an old request";
    EXPECT_EQ(0, CountInMonitorLog("stopped"));
    ASSERT_EQ(S_OK, m_registrar->SetHotKeyStartup(VARIANT_FALSE));
    EXPECT_TRUE(WaitForMonitorLog("stopped", 1, 5000));
}

TEST_F(InEdition, EventNameTakenByAnotherObjectSignalsNothing)
{
    if (!HasExecutable())
        GTEST_SKIP();
    // Mutexes and events share one namespace, so creating an event under this name fails while the
    // mutex exists, even though nobody owns the mutex.
    HANDLE squatter = CreateMutexW(nullptr, FALSE, kQuitRequestEvent);
    ASSERT_NE(HANDLE(NULL), squatter);
    EXPECT_EQ(kEventsUnavailable, m_registrar->SetHotKeyStartup(VARIANT_TRUE));
    // The startup entry is written in spite of the error: the registry part is done independently
    // of the signalling, and the same holds for its removal below.
    EXPECT_EQ(L"\"" + MonitorPath() + L"\"", ReadText(HKEY_CURRENT_USER, kRunKey, L"QuenbrookProHotKey"));
    Sleep(500);
    // Without working events the registrar cannot tell whether a monitor is running, so it must
    // not start one.
    EXPECT_EQ(0, CountInMonitorLog("started"));
    EXPECT_EQ(kEventsUnavailable, m_registrar->SetHotKeyStartup(VARIANT_FALSE));
    EXPECT_EQ(L"<absent>", ReadText(HKEY_CURRENT_USER, kRunKey, L"QuenbrookProHotKey"));
    // Frees the name again, so that later cases can create their event under it.
    CloseHandle(squatter);
}

} // namespace
