#include "common/NamedEvent.h"
#include "common/ScopedHandle.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using testsupport::CHelperProcess;
using testsupport::CRecordingLog;
using testsupport::CScopedTestLog;
using testsupport::WriteWholeFile;

const wchar_t kHelper[] = L"mutex_holder.exe";
const DWORD kShortWaitMs = 300;
const DWORD kHelperWaitMs = 30000;


// Lower case, so that it is its own mutex name.
std::wstring UniqueName()
{
    // The counter tells names within one process apart and the process id tells test processes
    // apart. Both are needed because Global names are shared across the sessions of the machine.
    static volatile LONG counter = 0;
    return L"varnel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(InterlockedIncrement(&counter));
}

std::wstring UniquePath()
{
    // The folder need not exist, as a mutex name can be made for a missing path. The capitals in
    // the path give the name folding something to do.
    return L"C:\\VarnelTest\\" + UniqueName() + L"\\Config.XML";
}

// Changes a-z and nothing else, to mirror the folding of A-Z in mutex names. A locale-aware
// conversion could alter other letters, and the result would then name a different mutex.
std::wstring AsciiUpper(std::wstring text)
{
    for (wchar_t& c : text)
    {
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

boost::shared_ptr<CNamedMutex> MakeMutex(const std::wstring& path)
{
    boost::shared_ptr<CNamedMutex> mutex;
    // EXPECT is used because ASSERT needs a function that returns void. A failure therefore comes
    // back as a null pointer, which callers assert on before they use it.
    EXPECT_EQ(S_OK, CreateNamedMutex(path.c_str(), &mutex)) << path;
    return mutex;
}

boost::shared_ptr<CNamedEvent> MakeEvent(const std::wstring& name)
{
    boost::shared_ptr<CNamedEvent> event;
    EXPECT_EQ(S_OK, CreateNamedEvent(name.c_str(), &event)) << name;
    return event;
}

// A thread's own mutex holds are recursive, so "somebody else" is another thread.
bool AcquireOnOtherThread(const std::wstring& path, DWORD timeoutMs)
{
    bool acquired = false;
    std::thread other([&] {
        boost::shared_ptr<CNamedMutex> mutex;
        // Declared after the mutex and so destroyed before it, still on this thread. A Windows
        // mutex can be released only by the thread that owns it, so the probe leaves it free
        // again.
        CNamedMutexLock lock;
        acquired = SUCCEEDED(CreateNamedMutex(path.c_str(), &mutex)) && lock.Acquire(mutex, timeoutMs);
    });
    // The join must come before acquired is read, because the other thread writes it through the
    // reference.
    other.join();
    return acquired;
}

// Whether the helper process could take the path's mutex within the wait.
bool AcquireInOtherProcess(const std::wstring& path, DWORD timeoutMs)
{
    // The quotes keep a path with spaces together as one argument. Exit code 0 means taken and 1
    // means not taken within the wait; another code fails the test, and the function then returns
    // false.
    int code = testsupport::RunHelperProgram(kHelper, L"try \"" + path + L"\" " + std::to_wstring(timeoutMs));
    EXPECT_TRUE(code == 0 || code == 1) << "helper exit code " << code;
    return code == 0;
}

TEST(MutexName, BackslashesBecomeStarsAndAsciiLettersLowerCase)
{
    struct Case
    {
        const wchar_t* path;
        const wchar_t* name;
    };
    // Each backslash becomes one star, so the two that lead a server path give "**server". Forward
    // slashes give the same stars.
    const Case cases[] = {
        {L"C:\\Data\\Config.XML", L"c:*data*config.xml"},
        {L"c:\\data\\CONFIG.xml", L"c:*data*config.xml"},
        {L"C:\\DATA\\config.Xml", L"c:*data*config.xml"},
        {L"\\\\Server\\Share\\Err.Log", L"**server*share*err.log"},
        {L"C:/Forward/Slash.XML", L"c:*forward*slash.xml"},
        {L"C:\\\u00C4rger.XML", L"c:*\u00C4rger.xml"},  // only A-Z fold, whatever the locale
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "path " << c.path);
        EXPECT_EQ(c.name, MakeMutexName(c.path));
        boost::shared_ptr<CNamedMutex> mutex = MakeMutex(c.path);
        ASSERT_TRUE(mutex);
        EXPECT_EQ(c.name, mutex->Name());
        const std::wstring kernelName = std::wstring(L"Global\\") + c.name;
        EXPECT_EQ(kernelName, mutex->FullName());
        // Opens the object without going through the class. OpenMutexW never creates anything, so
        // success proves that the mutex made above is registered under exactly this name.
        CKernelHandle opened(OpenMutexW(SYNCHRONIZE, FALSE, kernelName.c_str()));
        EXPECT_TRUE(opened.IsOpen()) << "the kernel object has that name";
    }
}

std::wstring ShortPathOf(const std::wstring& path)
{
    wchar_t buffer[MAX_PATH + 1] = {0};
    // Returns 0 on failure and the needed size when the buffer is too small. In both cases the
    // caller gets its own path back, which the spelling test notices as a missing short name.
    DWORD length = GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    return length > 0 && length <= MAX_PATH ? std::wstring(buffer, length) : path;
}

std::wstring NameOfMutexMadeFor(const std::wstring& path)
{
    boost::shared_ptr<CNamedMutex> mutex = MakeMutex(path);
    // The placeholder matches no expected name, so a failed creation shows up as a plain mismatch
    // instead of a null dereference.
    return mutex ? mutex->Name() : L"(no mutex)";
}

// Every spelling of one file names one mutex, whether the file, or its folder,
// exists yet or not.
TEST(MutexName, SpellingsOfOnePathNameOneMutex)
{
    testsupport::CTempFolder temp;
    const std::wstring folder = temp.File(L"Long Folder Name");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    WriteWholeFile(folder + L"\\existing.log", "x");
    const std::wstring shortFolder = ShortPathOf(folder);
    ASSERT_NE(folder, shortFolder) << "the folder has a short name";
    const std::wstring missingFolder = folder + L"\\not made";

    for (const wchar_t* name : {L"existing.log", L"not made yet.log"})
    {
        for (const std::wstring& base : {folder, missingFolder})
        {
            const std::wstring plain = base + L"\\" + name;
            const std::wstring relative = base.substr(folder.size());  // "" or "\\not made"
            const std::vector<std::wstring> spellings = {
                base + L"\\.\\" + name,
                base + L"\\..\\" + base.substr(base.rfind(L'\\') + 1) + L"\\" + name,
                L"\\\\?\\" + plain,
                L"\\\\?\\" + shortFolder + relative + L"\\" + name,
                L"\\\\.\\" + plain,
                L"\\\\.\\" + base + L"\\.\\" + name,
                base + L"\\\\" + name,  // a folder passed with a trailing backslash
                shortFolder + relative + L"\\" + name,
                shortFolder + relative + L"\\\\" + name,
                plain + L"\\",
                AsciiUpper(plain),
            };
            std::wstring forward = plain;
            std::replace(forward.begin(), forward.end(), L'\\', L'/');
            const std::wstring expected = MakeMutexName(plain);
            EXPECT_EQ(std::wstring::npos, expected.find(L"**")) << expected;
            for (const std::wstring& spelling : spellings)
            {
                SCOPED_TRACE(testing::Message() << "spelling " << spelling);
                EXPECT_EQ(expected, MakeMutexName(spelling));
                EXPECT_EQ(expected, NameOfMutexMadeFor(spelling));
            }
            EXPECT_EQ(expected, MakeMutexName(forward)) << forward;
        }
    }
    // Other files keep their own names.
    EXPECT_NE(MakeMutexName(folder + L"\\existing.log"), MakeMutexName(folder + L"\\existing.log.bak"));
    EXPECT_NE(MakeMutexName(folder + L"\\existing.log"), MakeMutexName(missingFolder + L"\\existing.log"));
    // After "\\?\" a trailing dot or blank is part of the name: another file.
    for (const wchar_t* other : {L"\\existing.log.", L"\\existing.log ", L"\\.\\existing.log"})
        EXPECT_NE(MakeMutexName(folder + L"\\existing.log"), MakeMutexName(L"\\\\?\\" + folder + other)) << other;
}

TEST(CreateNamedMutex, UnusablePathsFailAndLeaveTheOutputAlone)
{
    struct Case
    {
        const wchar_t* path;
        HRESULT hr;
        bool reported;
    };
    // At some 40000 characters this is beyond the 32767 that a counted kernel string can hold, so
    // no object can be made under such a name.
    const std::wstring tooLong = L"C:\\" + std::wstring(40000, L'x') + L"\\Config.XML";
    const Case cases[] = {
        {nullptr, E_POINTER, true},
        {L"", E_INVALIDARG, true},
        {tooLong.c_str(), E_FAIL, false},  // longer than a kernel name: the user goes on without
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "hr " << std::hex << c.hr);
        CScopedTestLog testLog;
        boost::shared_ptr<CNamedMutex> before = MakeMutex(UniquePath());
        // The output starts as a live mutex instead of null, so a failing call that cleared or
        // replaced it would be caught.
        boost::shared_ptr<CNamedMutex> out = before;
        EXPECT_EQ(c.hr, CreateNamedMutex(c.path, &out));
        EXPECT_EQ(before, out);
        std::vector<CRecordingLog::Entry> entries = testLog.Log().Entries();
        ASSERT_EQ(c.reported ? 1u : 0u, entries.size());
        if (c.reported)
        {
            EXPECT_EQ(0u, entries[0].text.find(L"ERROR: Creating mutex failed")) << entries[0].text;
        }
    }
    CScopedTestLog testLog;
    // The path is usable here, which leaves the null output pointer as the one possible cause of
    // the failure and of its single report.
    EXPECT_EQ(E_POINTER, CreateNamedMutex(L"C:\\Data\\Config.XML", nullptr));
    EXPECT_EQ(1u, testLog.Log().Count());
}

TEST(NamedMutexLock, TwoHoldersOnOneThreadEachGiveBackTheirOwn)
{
    struct Case
    {
        const char* label;
        bool sameObject;
    };
    const Case cases[] = {{"one object", true}, {"two objects on one path", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        const std::wstring path = UniquePath();
        boost::shared_ptr<CNamedMutex> first = MakeMutex(path);
        boost::shared_ptr<CNamedMutex> second = c.sameObject ? first : MakeMutex(path);
        ASSERT_TRUE(first && second);
        {
            CNamedMutexLock outer;
            ASSERT_TRUE(outer.Acquire(first));
            {
                CNamedMutexLock inner;
                ASSERT_TRUE(inner.Acquire(second, kShortWaitMs)) << "a thread's own hold does not block it";
                // The count belongs to the object, not to the kernel mutex. One shared object has
                // counted both acquisitions and says 2; a second object has counted just its own
                // and says 1, although the thread owns the kernel mutex twice either way.
                EXPECT_EQ(c.sameObject ? 2 : 1, second->HoldCount());
                EXPECT_FALSE(AcquireOnOtherThread(path, kShortWaitMs));
            }
            // The inner lock has given back exactly one hold: the shared object went from 2 to 1,
            // while with two objects the first was at 1 all along.
            EXPECT_EQ(1, first->HoldCount());
            EXPECT_FALSE(AcquireOnOtherThread(path, kShortWaitMs)) << "the outer holder still has it";
        }
        EXPECT_EQ(0, first->HoldCount());
        EXPECT_EQ(0, second->HoldCount());
        EXPECT_TRUE(AcquireOnOtherThread(path, kShortWaitMs));
    }
}

TEST(NamedMutexLock, AcquireAgainGivesBackTheEarlierHold)
{
    const std::wstring path = UniquePath();
    boost::shared_ptr<CNamedMutex> mutex = MakeMutex(path);
    ASSERT_TRUE(mutex);
    CNamedMutexLock lock;
    ASSERT_TRUE(lock.Acquire(mutex));
    // The lock drops its earlier hold here, so the count is 1 and not 2. A hold left over would
    // outlive the lock, which stands for just one, and would keep other threads out.
    ASSERT_TRUE(lock.Acquire(mutex));
    EXPECT_EQ(1, mutex->HoldCount());

    // Nothing can be acquired through an empty pointer, yet the earlier hold is still given back:
    // a failed Acquire leaves the lock holding nothing.
    EXPECT_FALSE(lock.Acquire(boost::shared_ptr<CNamedMutex>()));
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(0, mutex->HoldCount());
    EXPECT_TRUE(AcquireOnOtherThread(path, kShortWaitMs));
}

TEST(NamedMutex, DestroyedWhileCountedGivesEveryAcquisitionBack)
{
    const std::wstring path = UniquePath();
    boost::shared_ptr<CNamedMutex> keeper = MakeMutex(path);  // keeps the kernel object alive
    boost::shared_ptr<CNamedMutex> mutex = MakeMutex(path);
    ASSERT_TRUE(keeper && mutex);
    // Acquired on the object itself with no lock around it, so only its destructor can give the
    // three acquisitions back.
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(mutex->Acquire(kShortWaitMs));
    EXPECT_EQ(3, mutex->HoldCount());
    EXPECT_FALSE(AcquireInOtherProcess(path, 0));

    // The kernel frees a mutex only after as many releases as acquisitions, so one release here
    // would not do. Without keeper this could close the last handle, and the probes would then
    // meet a new, free mutex whatever the destructor had done.
    mutex.reset();
    EXPECT_TRUE(AcquireInOtherProcess(path, kShortWaitMs));
    EXPECT_TRUE(AcquireOnOtherThread(path, kShortWaitMs));
}

// A second process that holds a path's mutex until the test lets it go.
class HeldElsewhereTest : public testing::Test
{
protected:
    HeldElsewhereTest()
        : m_base(UniqueName()), m_ready(MakeEvent(m_base + L"-ready")), m_release(MakeEvent(m_base + L"-release"))
    {
    }
    // Runs even when an assertion ended the test early, so the helper is not left waiting for its
    // release event. m_holder stays set after a test has let the holder go, so LetGo must bear a
    // second call.
    void TearDown() override
    {
        if (m_holder)
            LetGo();
    }

    // mode "hold" gives the mutex back when let go, "abandon" ends still holding it.
    void StartHolder(const wchar_t* mode, const std::wstring& path)
    {
        // A failed ASSERT leaves just this function, not the test, which is why the tests call it
        // inside ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(m_ready && m_release);
        m_holder = std::make_unique<CHelperProcess>(kHelper, std::wstring(mode) + L" \"" + path + L"\" " + m_base);
        ASSERT_TRUE(m_holder->Started());
        // A started process does not hold the mutex yet. Waiting for its ready event is what lets
        // a test rely on the mutex being taken.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(m_ready->Handle(), kHelperWaitMs)) << "the holder never held";
    }

    // The holder's exit code.
    int LetGo()
    {
        // The event has to be set before the wait; the other way round, the holder would sit there
        // until the wait ran out.
        SetEvent(m_release->Handle());
        return m_holder->Wait(kHelperWaitMs);
    }

    // Must stay declared before the two events: members are initialised in the order of
    // declaration, and the event names are built from this one.
    const std::wstring m_base;
    boost::shared_ptr<CNamedEvent> m_ready;
    boost::shared_ptr<CNamedEvent> m_release;
    std::unique_ptr<CHelperProcess> m_holder;
};

TEST_F(HeldElsewhereTest, AcquireGivesUpAfterTenSeconds)
{
    const std::wstring path = UniquePath();
    boost::shared_ptr<CNamedMutex> mutex = MakeMutex(path);
    ASSERT_TRUE(mutex);
    ASSERT_NO_FATAL_FAILURE(StartHolder(L"hold", path));

    CNamedMutexLock lock;
    ULONGLONG start = GetTickCount64();
    // Called without a timeout, so this measures the default wait of the lock.
    EXPECT_FALSE(lock.Acquire(mutex));
    ULONGLONG waited = GetTickCount64() - start;
    // The lower bound leaves half a second below ten for coarse timers, the upper one five seconds
    // above for a busy machine.
    EXPECT_GE(waited, 9500u);
    EXPECT_LT(waited, 15000u);
    EXPECT_FALSE(lock.IsHeld());
    EXPECT_EQ(0, mutex->HoldCount());

    EXPECT_EQ(0, LetGo());
    EXPECT_TRUE(lock.Acquire(mutex));
}

TEST_F(HeldElsewhereTest, SpellingsThatDifferInCaseAreOneMutex)
{
    const std::wstring folder = UniqueName();
    const std::wstring held = L"C:\\VarnelTest\\" + folder + L"\\Config.XML";
    ASSERT_NO_FATAL_FAILURE(StartHolder(L"hold", held));

    struct Case
    {
        std::wstring path;
        bool sameMutex;
    };
    const std::vector<Case> cases = {
        {held, true},
        {L"c:\\varneltest\\" + folder + L"\\config.xml", true},
        {L"C:\\VARNELTEST\\" + AsciiUpper(folder) + L"\\CONFIG.XML", true},
        {L"C:\\VarnelTest\\" + folder + L"\\Config.XML.bak", false},
        {L"C:/VarnelTest/" + folder + L"/Config.XML", true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "while held: " << c.path);
        CNamedMutexLock lock;
        // A spelling of the held path has to time out. The .bak path has to succeed, which shows
        // that the refusals come from the name and not from a general failure to acquire.
        EXPECT_EQ(!c.sameMutex, lock.Acquire(MakeMutex(c.path), kShortWaitMs));
    }
    EXPECT_EQ(0, LetGo());
    // The same spellings again with the holder gone: now each can be taken, so it was the holder
    // that blocked them before.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "after: " << c.path);
        CNamedMutexLock lock;
        EXPECT_TRUE(lock.Acquire(MakeMutex(c.path), kShortWaitMs));
    }
}

TEST_F(HeldElsewhereTest, MutexAbandonedByItsHolderCountsAsHeld)
{
    const std::wstring path = UniquePath();
    boost::shared_ptr<CNamedMutex> mutex = MakeMutex(path);  // keeps the kernel object alive
    ASSERT_TRUE(mutex);
    ASSERT_NO_FATAL_FAILURE(StartHolder(L"abandon", path));
    CNamedMutexLock lock;
    EXPECT_FALSE(lock.Acquire(mutex, kShortWaitMs));

    EXPECT_EQ(7, LetGo()) << "the holder ended holding the mutex";
    ULONGLONG start = GetTickCount64();
    // Windows reports an abandoned mutex with a wait result of its own, but the waiter does become
    // the owner. Acquire has to treat that as success, or the mutex would stay owned with no hold
    // counted for it.
    EXPECT_TRUE(lock.Acquire(mutex));
    // Far below the ten-second default, so ownership came from the abandoned mutex at once and not
    // at the end of a wait.
    EXPECT_LT(GetTickCount64() - start, 2000u);
    EXPECT_EQ(1, mutex->HoldCount());
}

TEST(NamedEvent, SecondCreateOpensTheSameManualResetEvent)
{
    const std::wstring name = UniqueName();
    boost::shared_ptr<CNamedEvent> first = MakeEvent(name);
    boost::shared_ptr<CNamedEvent> second = MakeEvent(name);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(L"Global\\" + name, first->FullName());
    // Two handles with different values lead to one kernel object, so what is set through one is
    // seen through the other below.
    EXPECT_NE(first->Handle(), second->Handle());

    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(second->Handle(), 0)) << "starts not signalled";
    ASSERT_TRUE(SetEvent(first->Handle()));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second->Handle(), 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(second->Handle(), 0)) << "manual reset: a wait leaves it set";
    ASSERT_TRUE(ResetEvent(second->Handle()));
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(first->Handle(), 0));
}

TEST(NamedEvent, AnExistingEventKeepsItsOwnResetKindAndState)
{
    const std::wstring name = UniqueName();
    // Auto reset and already signalled, the opposite of what the class creates. Windows ignores
    // both arguments when the name exists, so the first wait below succeeds and uses the signal
    // up, and the second one times out.
    CKernelHandle existing(CreateEventW(nullptr, FALSE, TRUE, (L"Global\\" + name).c_str()));
    ASSERT_TRUE(existing.IsOpen());
    boost::shared_ptr<CNamedEvent> event = MakeEvent(name);
    ASSERT_TRUE(event);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(event->Handle(), 0)) << "already signalled";
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(event->Handle(), 0)) << "auto reset";
}

TEST(NamedEvent, CreateOnAnOpenObjectFailsAndChangesNothing)
{
    CScopedTestLog testLog;
    boost::shared_ptr<CNamedEvent> event = MakeEvent(UniqueName());
    ASSERT_TRUE(event);
    HANDLE before = event->Handle();
    // MakeEvent has already created the object. A second creation that went through would replace
    // the handle that callers may still be using.
    EXPECT_EQ(E_FAIL, event->Create());
    EXPECT_EQ(before, event->Handle());
    EXPECT_TRUE(SetEvent(event->Handle()));
    // This refusal is not logged, unlike the failures of CreateNamedEvent in the next test.
    EXPECT_EQ(0u, testLog.Log().Count());
}

TEST(NamedEvent, FailuresAreReportedAndLeaveTheOutputAlone)
{
    // A mutex's name cannot be opened or created as an event.
    const std::wstring mutexName = UniqueName();
    // Mutexes and events share one kernel namespace, so this name is taken for an event as well.
    CKernelHandle mutex(CreateMutexW(nullptr, FALSE, (L"Global\\" + mutexName).c_str()));
    ASSERT_TRUE(mutex.IsOpen());
    struct Case
    {
        const wchar_t* name;
        HRESULT hr;
        const wchar_t* reportStart;
    };
    const std::wstring tooLong(40000, L'x');
    // A report gives the result code and then a system code in brackets. Two of the rows stop at
    // "(0x" and so accept whatever system code follows; the row with the long name spells it out.
    const Case cases[] = {
        {mutexName.c_str(), static_cast<HRESULT>(0x80040618), L"ERROR: Creating event failed\r\n\r\n0x80040618 (0x"},
        {tooLong.c_str(), static_cast<HRESULT>(0x80040618), L"ERROR: Creating event failed\r\n\r\n0x80040618 (0xce)"},
        {nullptr, E_POINTER, L"ERROR: Creating event failed\r\n\r\n0x80004003 (0x"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "hr " << std::hex << c.hr);
        CScopedTestLog testLog;
        boost::shared_ptr<CNamedEvent> out;
        EXPECT_EQ(c.hr, CreateNamedEvent(c.name, &out));
        EXPECT_FALSE(out);
        std::vector<CRecordingLog::Entry> entries = testLog.Log().Entries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(c.hr, entries[0].hr);
        EXPECT_EQ(0u, entries[0].text.find(c.reportStart)) << entries[0].text;
        // Searched from the end, because the text before the file name may itself contain " - ".
        EXPECT_EQ(L" - NamedEvent.cpp", entries[0].text.substr(entries[0].text.rfind(L" - ")));
    }
}

std::wstring SidText(PSID sid)
{
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text))
        return L"?";
    // Copied before the release: the text is allocated by ConvertSidToStringSidW and has to be
    // freed with LocalFree.
    std::wstring result(text);
    LocalFree(text);
    return result;
}

std::wstring CurrentUserSidText()
{
    HANDLE raw = NULL;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
        return L"?";
    CKernelHandle token(raw);
    // Receives the TOKEN_USER and, behind it, the SID that it points to, so the buffer must live
    // until SidText has returned. A SID takes at most 68 bytes, so 1024 is ample.
    std::vector<BYTE> buffer(1024);
    DWORD bytes = 0;
    if (!GetTokenInformation(token.Get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &bytes))
        return L"?";
    return SidText(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// OpenMutexW and OpenEventW both have this signature, so a single function can read the access
// list of either kind.
typedef HANDLE(WINAPI* OpenByName)(DWORD access, BOOL inherit, LPCWSTR name);

// The rights the object's access list allows, by SID text; fails the test for a
// missing or null list or an entry that is not an allowing one.
std::map<std::wstring, DWORD> AllowedRights(OpenByName open, const std::wstring& fullName)
{
    std::map<std::wstring, DWORD> rights;
    // READ_CONTROL is all that reading the access list takes, so the check does not depend on any
    // other right.
    CKernelHandle handle(open(READ_CONTROL, FALSE, fullName.c_str()));
    EXPECT_TRUE(handle.IsOpen()) << "the creator may read the access list";
    if (!handle.IsOpen())
        return rights;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    DWORD rc = GetSecurityInfo(handle.Get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                               nullptr, &descriptor);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SUCCESS), rc);
    if (rc != ERROR_SUCCESS)
        return rights;
    // dacl points into this descriptor, so the descriptor has to outlive the loop; the pointer
    // then frees it on return.
    std::unique_ptr<void, decltype(&LocalFree)> owned(descriptor, &LocalFree);
    EXPECT_TRUE(dacl != nullptr) << "a null access list lets anyone do anything";
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i)
    {
        ACE_HEADER* header = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void**>(&header)))
            break;
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, header->AceType);
        ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // The SID is stored inside the entry, starting at SidStart, so that field's address serves
        // as the SID pointer. Masks are merged with |=, so rights split over several entries for
        // one SID compare like a single entry.
        rights[SidText(&ace->SidStart)] |= ace->Mask;
    }
    return rights;
}

TEST(NamedObjectSecurity, AccessListsGrantWhatEachObjectNeeds)
{
    const std::wstring user = CurrentUserSidText();
    boost::shared_ptr<CNamedMutex> mutex = MakeMutex(UniquePath());
    boost::shared_ptr<CNamedEvent> event = MakeEvent(UniqueName());
    // The creator's entry is the process's user even while the creating thread
    // impersonates (under Wine every token has the same user).
    ASSERT_TRUE(ImpersonateSelf(SecurityImpersonation));
    boost::shared_ptr<CNamedMutex> mutexWhileImpersonating = MakeMutex(UniquePath());
    boost::shared_ptr<CNamedEvent> eventWhileImpersonating = MakeEvent(UniqueName());
    ASSERT_TRUE(RevertToSelf());
    // Checked only after RevertToSelf, because a failed ASSERT returns at once and would leave the
    // thread impersonating for the tests that follow.
    ASSERT_TRUE(mutex && event && mutexWhileImpersonating && eventWhileImpersonating);
    // S-1-5-18 is the Local System account and S-1-5-32-544 the Administrators group. Everyone
    // gets no more than waiting and releasing, so other users can share the mutex but not change
    // its access list.
    const std::map<std::wstring, DWORD> mutexRights = {
        {L"S-1-1-0", SYNCHRONIZE | MUTEX_MODIFY_STATE},  // Everyone: wait and release only
        {L"S-1-5-18", MUTEX_ALL_ACCESS},
        {L"S-1-5-32-544", MUTEX_ALL_ACCESS},
        {user, MUTEX_ALL_ACCESS}};
    // S-1-5-32-545 is the Users group. It has full access here, and Everyone has no entry at all.
    const std::map<std::wstring, DWORD> eventRights = {{L"S-1-5-32-544", EVENT_ALL_ACCESS},
                                                       {L"S-1-5-32-545", EVENT_ALL_ACCESS},
                                                       {L"S-1-5-18", EVENT_ALL_ACCESS},
                                                       {user, EVENT_ALL_ACCESS}};
    struct Case
    {
        const char* kind;
        OpenByName open;
        std::wstring fullName;
        std::map<std::wstring, DWORD> expected;
    };
    const std::vector<Case> cases = {
        {"mutex", &OpenMutexW, mutex->FullName(), mutexRights},
        {"event", &OpenEventW, event->FullName(), eventRights},
        {"mutex made while impersonating", &OpenMutexW, mutexWhileImpersonating->FullName(), mutexRights},
        {"event made while impersonating", &OpenEventW, eventWhileImpersonating->FullName(), eventRights},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        // Whole maps are compared, so an additional SID or one extra right fails just as a missing
        // one does.
        EXPECT_EQ(c.expected, AllowedRights(c.open, c.fullName));
    }
}

TEST(NamedObjectSecurity, HandlesAreNotInherited)
{
    const std::wstring path = UniquePath();
    const std::wstring name = UniqueName();
    boost::shared_ptr<CNamedMutex> createdMutex = MakeMutex(path);
    // The second call on one path opens the object that the first call created, so the handles of
    // both outcomes are checked.
    boost::shared_ptr<CNamedMutex> openedMutex = MakeMutex(path);
    boost::shared_ptr<CNamedEvent> createdEvent = MakeEvent(name);
    boost::shared_ptr<CNamedEvent> openedEvent = MakeEvent(name);
    ASSERT_TRUE(createdMutex && openedMutex && createdEvent && openedEvent);
    struct Case
    {
        const char* label;
        HANDLE handle;
    };
    const Case cases[] = {
        {"created mutex", createdMutex->Handle()},
        {"opened mutex", openedMutex->Handle()},
        {"created event", createdEvent->Handle()},
        {"opened event", openedEvent->Handle()},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        DWORD flags = 0;
        ASSERT_TRUE(GetHandleInformation(c.handle, &flags));
        // An inheritable handle could pass into a child process and keep the object alive there
        // after this process has closed its own.
        EXPECT_EQ(0u, flags & HANDLE_FLAG_INHERIT);
    }
}

} // namespace
