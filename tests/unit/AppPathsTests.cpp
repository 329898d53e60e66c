/*
 * Checks how the library finds its installation folders, which application name it takes from the
 * registry, and when it calls itself a portable install. The path tests compare answers with the
 * folder of the test executable. The name tests write real values under HKEY_CURRENT_USER, so the
 * fixture clears the key around each test and the tables clear or overwrite it between rows. The
 * portable tests register COM classes or registry keys on a worker thread, ask the library on that
 * same thread, then undo the setup in a fixed order.
 */
#include "Varnel/AppPaths.h"

#include "TestSupport.h"
#include "VARNEL/Localisation.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::CScopedTestLog;

// The unit tests link the library's code, so their own folder is the installation folder.
TEST(InstallationPaths, FolderOfTheModuleWithoutTrailingBackslash)
{
    // The old text shows that the call replaces the string and does not append to it.
    std::wstring path = L"old";
    ASSERT_EQ(S_OK, VARNEL::GetAppPath(&path));
    EXPECT_EQ(testsupport::ExecutableFolder(), path);
    EXPECT_NE(L'\\', path.back());

    std::wstring again;
    ASSERT_EQ(S_OK, VARNEL::GetAppPath(&again));
    EXPECT_EQ(path, again);
}

// Folders end in a backslash so that a file name can be appended directly, while GetAppPath itself
// returns none. GetAppRelativePath adds only the separator between the two parts, so a file name
// comes back without one at its end.
TEST(InstallationPaths, SubFoldersEndInOneBackslash)
{
    const std::wstring folder = testsupport::ExecutableFolder();
    struct Case
    {
        const char* name;
        // HRESULT is a long on Windows, so the library's functions fit this pointer type without a
        // cast.
        long (*get)(std::wstring*);
        const wchar_t* relative;
    } cases[] = {
        {"presets", &VARNEL::GetPresetsLocation, L"config\\"},
        {"language files", &VARNEL::GetLangFileLocation, L"config\\"},
        {"OCR training data", &VARNEL::GetOCRTrainingDataLocation, L"ocr\\training_data\\"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::wstring path;
        ASSERT_EQ(S_OK, c.get(&path));
        EXPECT_EQ(folder + L"\\" + c.relative, path);
    }

    std::wstring relative;
    ASSERT_EQ(S_OK, GetAppRelativePath(L"Addleaf.dll", &relative));
    EXPECT_EQ(folder + L"\\Addleaf.dll", relative);
}

TEST(InstallationPaths, NullOutputIsReportedAsEPointer)
{
    struct Case
    {
        const char* name;
        std::function<long()> call;
    } cases[] = {
        {"GetAppPath", [] { return VARNEL::GetAppPath(nullptr); }},
        {"GetAppExeName", [] { return VARNEL::GetAppExeName(nullptr); }},
        {"GetAppDisplayName", [] { return VARNEL::GetAppDisplayName(nullptr); }},
        {"GetAppInternalName", [] { return VARNEL::GetAppInternalName(nullptr); }},
        {"GetDefaultAppName", [] { return VARNEL::GetDefaultAppName(nullptr); }},
        {"GetPresetsLocation", [] { return VARNEL::GetPresetsLocation(nullptr); }},
        {"GetLanguageMgr", [] { return VARNEL::GetLanguageMgr(nullptr); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new capture for each row makes entry 0 belong to the call of this row and not to an
        // earlier one.
        CScopedTestLog capture;
        EXPECT_EQ(E_POINTER, c.call());
        // At least one report is required because the next line reads entry 0. More are allowed,
        // and only the first has to carry the code.
        ASSERT_LE(1u, capture.Log().Count());
        EXPECT_EQ(E_POINTER, capture.Log().Entries()[0].hr);
    }
}

// Each case starts and ends without the application key (and its parent).
class DefaultAppNameTest : public testing::Test
{
protected:
    // Clearing before the test as well covers a run that was stopped before its TearDown.
    void SetUp() override { RemoveKeys(); }
    void TearDown() override { RemoveKeys(); }

    // Removes the parent key with all it holds for the user who runs the tests. The result is
    // ignored because a missing key is a normal starting point.
    static void RemoveKeys() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Ostrova"); }

    static bool KeyExists()
    {
        ATL::CRegKey key;
        // Open, unlike Create, leaves a missing key missing, so asking does not change the state
        // under test.
        return key.Open(HKEY_CURRENT_USER, kDefaultAppNameKey, KEY_READ) == ERROR_SUCCESS;
    }

    static void CreateKey()
    {
        ATL::CRegKey key;
        // A failed ASSERT leaves only this helper, not the calling test. It also needs a void
        // return type, which is why the helpers that write return nothing.
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_CURRENT_USER, kDefaultAppNameKey));
    }

    // Stores the first count bytes (all when count is -1). The registry adds a
    // terminator that the caller left out of count when one follows in memory.
    static void WriteRaw(DWORD type, const std::vector<BYTE>& bytes, int count = -1)
    {
        ATL::CRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_CURRENT_USER, kDefaultAppNameKey));
        // With count 14, the 16 bytes of "Unended!" are stored as the 7 characters "Unended". The
        // next character in memory is then "!" and not a terminator, so the registry has no reason
        // to add one.
        DWORD size = count < 0 ? static_cast<DWORD>(bytes.size()) : static_cast<DWORD>(count);
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, kDefaultAppNameValue, 0, type, bytes.empty() ? nullptr : bytes.data(), size));
        // Reading the size back proves that the value really is as malformed as the row wants.
        // Without this check a row could pass on a value the registry had completed.
        DWORD stored = 0;
        ASSERT_EQ(ERROR_SUCCESS, key.QueryValueInfo(kDefaultAppNameValue, nullptr, &stored));
        ASSERT_EQ(size, stored);
    }
};

// The terminator can be copied because c_str() guarantees one after the last character. "Odd" with
// its terminator gives 4 characters, or 8 bytes.
std::vector<BYTE> TextBytes(const std::wstring& text, bool terminated)
{
    const BYTE* begin = reinterpret_cast<const BYTE*>(text.c_str());
    return std::vector<BYTE>(begin, begin + (text.size() + (terminated ? 1 : 0)) * sizeof(wchar_t));
}

TEST_F(DefaultAppNameTest, StoredValueTable)
{
    enum Setup
    {
        NoKey,
        KeyOnly,
        Value
    };
    // The extra byte makes 9, which is not a whole number of wchar_t, although the text before it
    // is properly terminated.
    std::vector<BYTE> oddSize = TextBytes(L"Odd", true);
    oddSize.push_back('x');
    // In memory these 4 bytes are 07 00 00 00, which would also read as a terminated text of one
    // character. Only a look at the value's type can refuse it.
    const DWORD number = 7;
    const BYTE* numberBytes = reinterpret_cast<const BYTE*>(&number);
    // Quenbrook is the name returned when the stored value can't be used. In "terminated twice"
    // the text is built from 6 characters, the last one a null, and gets another terminator. The
    // expected 5 characters also show that no null stays inside the returned string, since the
    // comparison of std::wstring would count it.
    struct Case
    {
        const char* name;
        Setup setup;
        DWORD type;
        std::vector<BYTE> bytes;
        std::wstring expected;
        int count = -1;  // bytes stored, -1 for all
    } cases[] = {
        {"short", Value, REG_SZ, TextBytes(L"Desk Finder", true), L"Desk Finder"},
        {"99 characters", Value, REG_SZ, TextBytes(std::wstring(99, L'n'), true), std::wstring(99, L'n')},
        {"100 characters", Value, REG_SZ, TextBytes(std::wstring(100, L'h'), true), std::wstring(100, L'h')},
        {"5000 characters", Value, REG_SZ, TextBytes(std::wstring(5000, L'l'), true), std::wstring(5000, L'l')},
        {"expandable, kept as stored", Value, REG_EXPAND_SZ, TextBytes(L"%TEMP%\\x", true), L"%TEMP%\\x"},
        {"REG_DWORD", Value, REG_DWORD, std::vector<BYTE>(numberBytes, numberBytes + sizeof number), L"Quenbrook"},
        {"REG_SZ without terminator", Value, REG_SZ, TextBytes(L"Unended!", false), L"Quenbrook", 14},
        {"odd byte size", Value, REG_SZ, oddSize, L"Quenbrook"},
        {"terminated twice", Value, REG_SZ, TextBytes(std::wstring(L"Twice\0", 6), true), L"Twice"},
        {"empty text", Value, REG_SZ, TextBytes(L"", true), L"Quenbrook"},
        {"zero bytes", Value, REG_SZ, std::vector<BYTE>(), L"Quenbrook"},
        {"missing value", KeyOnly, REG_NONE, std::vector<BYTE>(), L"Quenbrook"},
        {"missing key", NoKey, REG_NONE, std::vector<BYTE>(), L"Quenbrook"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // SetUp runs once for the whole table, so each row has to drop the value of the row before
        // it. Otherwise "missing value" and "missing key" would find old data.
        RemoveKeys();
        if (c.setup == KeyOnly)
            CreateKey();
        if (c.setup == Value)
            WriteRaw(c.type, c.bytes, c.count);

        std::wstring name = L"the caller's old text";
        // The call succeeds in every row, fallback included: a missing or malformed value is not
        // an error for the caller. The old text must be gone in those rows too.
        EXPECT_EQ(S_OK, VARNEL::GetDefaultAppName(&name));
        EXPECT_EQ(c.expected, name);
    }
}

TEST_F(DefaultAppNameTest, WrittenNamesReadBackAsWritten)
{
    // SetDefaultAppName needs an existing key, as the test after this one shows.
    CreateKey();
    // The rows share one key, so the empty name overwrites 5000 characters. It is stored as a real
    // value, yet reads back as the fallback name.
    struct Case
    {
        const char* name;
        std::wstring written;
        std::wstring read;
    } cases[] = {
        {"short", L"My App 2", L"My App 2"},
        {"5000 characters", std::wstring(5000, L'w'), std::wstring(5000, L'w')},
        {"empty", L"", L"Quenbrook"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(S_OK, VARNEL::SetDefaultAppName(c.written));

        ATL::CRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, kDefaultAppNameKey, KEY_READ));
        DWORD type = REG_NONE;
        DWORD bytes = 0;
        ASSERT_EQ(ERROR_SUCCESS, key.QueryValueInfo(kDefaultAppNameValue, &type, &bytes));
        EXPECT_EQ(static_cast<DWORD>(REG_SZ), type);
        // The stored size includes the terminator: "My App 2" has 8 characters and takes 18 bytes,
        // the empty name takes 2.
        EXPECT_EQ((c.written.size() + 1) * sizeof(wchar_t), bytes);

        std::wstring name;
        EXPECT_EQ(S_OK, VARNEL::GetDefaultAppName(&name));
        EXPECT_EQ(c.read, name);
    }
}

TEST_F(DefaultAppNameTest, SetWithoutTheKeyFailsAndCreatesNothing)
{
    CScopedTestLog capture;
    HRESULT hr = VARNEL::SetDefaultAppName(L"Nobody");
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), hr);
    EXPECT_FALSE(KeyExists());
    // Exactly one report is expected, so the failure must not be logged again on its way to the
    // caller.
    ASSERT_EQ(1u, capture.Log().Count());
    EXPECT_EQ(hr, capture.Log().Entries()[0].hr);
    EXPECT_NE(std::wstring::npos, capture.Log().Entries()[0].text.find(L"Opening application key"));
}

// At this level a wrong type and a missing value both give E_FAIL, whereas GetDefaultAppName
// answers S_OK with the fallback name for the same registry contents.
TEST_F(DefaultAppNameTest, ReadStringFailureEmptiesTheOutput)
{
    const DWORD number = 1;
    const BYTE* numberBytes = reinterpret_cast<const BYTE*>(&number);
    WriteRaw(REG_DWORD, std::vector<BYTE>(numberBytes, numberBytes + sizeof number));
    ATL::CRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, key.Open(HKEY_CURRENT_USER, kDefaultAppNameKey, KEY_READ));

    std::wstring text = L"before";
    EXPECT_EQ(E_FAIL, RegReadString(key, kDefaultAppNameValue, text));
    EXPECT_EQ(L"", text);
    // Filled again, because the first call has already emptied it and the second check would
    // otherwise prove nothing.
    text = L"before";
    EXPECT_EQ(E_FAIL, RegReadString(key, L"NoSuchValue", text));
    EXPECT_EQ(L"", text);
}

// A class factory that hands out itself, or fails to; registered for one class
// while a case runs.
class CSelfFactory : public IClassFactory
{
public:
    explicit CSelfFactory(HRESULT createResult) : m_createResult(createResult) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override
    {
        // Both interfaces get the same pointer, as IClassFactory derives from IUnknown. Any other
        // request must set the output to null before it fails.
        if (iid != IID_IUnknown && iid != IID_IClassFactory)
        {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IClassFactory*>(this);
        AddRef();
        return S_OK;
    }
    // The counts are constants because the factory lives on the stack of the worker thread. Its
    // scope ends its life, not Release, so it has to outlast its registration.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override
    {
        *out = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // A failing code here gives a class that is registered and found but can't produce an
        // object, which is what FailingObject needs.
        return FAILED(m_createResult) ? m_createResult : QueryInterface(iid, out);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

private:
    HRESULT m_createResult;
};

// HKCR\CLSID\{class}, with or without an InprocServer32 subkey, removed at the end.
class CClassKey
{
public:
    CClassKey(const CLSID& clsid, bool withInprocServer)
        : m_created(false)
    {
        wchar_t text[40] = {0};
        // A GUID in this form takes 38 characters and a terminator, so 40 is enough.
        StringFromGUID2(clsid, text, 40);
        m_path = std::wstring(L"CLSID\\") + text;
        std::wstring path = withInprocServer ? m_path + L"\\InprocServer32" : m_path;
        ATL::CRegKey key;
        // Create also makes the missing keys on the way, so one call yields both the class key and
        // InprocServer32. It fails without the right to write there, which Created() passes on.
        m_created = key.Create(HKEY_CLASSES_ROOT, path.c_str()) == ERROR_SUCCESS;
        // A null name sets the key's default value, where COM looks for the path of the server.
        if (m_created && withInprocServer)
            key.SetStringValue(nullptr, L"C:\\nowhere\\context-menu.dll");
    }
    // Deletes from the class key downwards, which takes the InprocServer32 subkey with it.
    ~CClassKey() { RegDeleteTreeW(HKEY_CLASSES_ROOT, m_path.c_str()); }
    // A copy would delete the same key a second time, and too early. The list of keys therefore
    // holds pointers.
    CClassKey(const CClassKey&) = delete;
    CClassKey& operator=(const CClassKey&) = delete;
    bool Created() const { return m_created; }

private:
    std::wstring m_path;
    bool m_created;
};

// The two class object kinds need a thread on which COM is initialised, since
// CoRegisterClassObject fails without it. The two key kinds work without COM.
enum class Registration
{
    None,
    ClassObject,       // CoRegisterClassObject on the calling thread
    FailingObject,     // the same, but creating an object fails
    KeyWithServer,     // CLSID key with an InprocServer32 subkey
    KeyWithoutServer,  // CLSID key only
};

struct PortableRun
{
    bool initialiseCom;
    Registration full;
    Registration free;
};

// Runs the test on a thread of its own, so that COM is set up exactly as the case says.
int RunPortableTest(const PortableRun& run)
{
    // Neither TRUE nor FALSE, so a setup that fails makes the row fail whatever it expects.
    int answer = -1;
    std::thread worker([&] {
        bool comReady = run.initialiseCom && SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        if (run.initialiseCom && !comReady)
            return;
        // Declared before the registrations because COM holds pointers to them until the cookies
        // are revoked below.
        CSelfFactory factory(S_OK);
        CSelfFactory failingFactory(E_ACCESSDENIED);
        std::vector<DWORD> cookies;
        std::vector<std::unique_ptr<CClassKey> > keys;
        const std::pair<const CLSID*, Registration> classes[] = {{&kFullEditionMenuClass, run.full},
                                                                 {&kFreeEditionMenuClass, run.free}};
        bool ready = true;
        for (const auto& entry : classes)
        {
            DWORD cookie = 0;
            switch (entry.second)
            {
            case Registration::None:
                break;
            case Registration::ClassObject:
            case Registration::FailingObject:
                ready = ready && SUCCEEDED(CoRegisterClassObject(
                                     *entry.first,
                                     entry.second == Registration::ClassObject ? &factory : &failingFactory,
                                     CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie));
                // The cookie is still 0 if the registration was skipped or failed. The row then
                // ends with -1, and the result of revoking it is not looked at.
                cookies.push_back(cookie);
                break;
            case Registration::KeyWithServer:
            case Registration::KeyWithoutServer:
                keys.emplace_back(new CClassKey(*entry.first, entry.second == Registration::KeyWithServer));
                ready = ready && keys.back()->Created();
                break;
            }
        }
        // Asked on this thread because COM is initialised for each thread separately.
        if (ready)
            answer = VARNEL::IsPortableInstall();
        // Class objects are revoked while COM is still up and the factories still exist. The
        // registry keys go last, when the list is destroyed at the end of the thread.
        for (DWORD cookie : cookies)
            CoRevokeClassObject(cookie);
        // Only a successful CoInitializeEx may be balanced by CoUninitialize.
        if (comReady)
            CoUninitialize();
    });
    worker.join();
    return answer;
}

TEST(PortableInstall, OnlyUnregisteredClassesMeanPortable)
{
    // One class at a time is registered in the rows that expect FALSE, so each must be enough
    // alone. A class that fails to create still counts as registered, but a CLSID key without a
    // server does not. The rows that expect TRUE need a machine on which neither class is
    // registered already.
    struct Case
    {
        const char* name;
        PortableRun run;
        int expected;
    } cases[] = {
        {"COM, nothing registered", {true, Registration::None, Registration::None}, TRUE},
        {"COM, full edition's class object", {true, Registration::ClassObject, Registration::None}, FALSE},
        {"COM, free edition's class object", {true, Registration::None, Registration::ClassObject}, FALSE},
        {"COM, full edition's class fails to create", {true, Registration::FailingObject, Registration::None},
         FALSE},
        {"COM, free edition's class fails to create", {true, Registration::None, Registration::FailingObject},
         FALSE},
        {"no COM, nothing registered", {false, Registration::None, Registration::None}, TRUE},
        {"no COM, full edition's key", {false, Registration::KeyWithServer, Registration::None}, FALSE},
        {"no COM, free edition's key", {false, Registration::None, Registration::KeyWithServer}, FALSE},
        {"no COM, keys without a server", {false, Registration::KeyWithoutServer, Registration::KeyWithoutServer},
         TRUE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, RunPortableTest(c.run));
    }
}

TEST(PortableInstall, NeverInitialisesComForTheCaller)
{
    // A new thread starts without COM, whatever earlier tests did on the main one. The answer is
    // dropped because only the side effect matters here.
    std::thread worker([] {
        VARNEL::IsPortableInstall();
        // Still uninitialised: a first initialisation answers S_OK, not S_FALSE.
        HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_EQ(S_OK, hr);
        if (SUCCEEDED(hr))
            CoUninitialize();
    });
    worker.join();
}

} // namespace
