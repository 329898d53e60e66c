// Loading Varnel.dll builds the global managers; CleanUp releases them and the
// next GetGlobalMgr builds them anew.

#include "Varnel.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace {

using INTERNAL_IFC::IGlobalMgr;
using INTERNAL_IFC::IUnknownMgr;

// The out-parameters and the registry must lead to the same objects: language is id 4 and features
// is id 10. An id that nothing was registered under answers with an empty pointer.
TEST(Startup, LoadingRegistersTheFourManagers)
{
    boost::shared_ptr<RES::ILanguageMgr> language;
    boost::shared_ptr<FEATURE::IFeatureMgr> features;
    boost::shared_ptr<IGlobalMgr> registry = VARNEL::GetGlobalMgr(&language, &features);
    ASSERT_TRUE(registry);
    for (int id : {0, 3, 5, 6, 8, 9, 11})
        EXPECT_FALSE(registry->GetInterface(id)) << id;
    // Id 7, the master configuration, was loaded when the error log's folder was found.
    for (int id : {1, 2, 4, 7, 10})
        EXPECT_TRUE(registry->GetInterface(id)) << id;
    // GetInterface returns the common IUnknownMgr base, so the cast also proves that the object
    // under the id has the expected type.
    EXPECT_TRUE(boost::dynamic_pointer_cast<INTERNAL_IFC::IThreadMgr>(registry->GetInterface(1)));
    EXPECT_TRUE(boost::dynamic_pointer_cast<INTERNAL_IFC::ILogMgr>(registry->GetInterface(2)));
    EXPECT_EQ(language, boost::dynamic_pointer_cast<RES::ILanguageMgr>(registry->GetInterface(4)));
    EXPECT_EQ(features, boost::dynamic_pointer_cast<FEATURE::IFeatureMgr>(registry->GetInterface(10)));
    EXPECT_FALSE(language->IsLoaded());

    // Both out-parameters may be null.
    EXPECT_EQ(registry, VARNEL::GetGlobalMgr(nullptr, nullptr));
}

TEST(Startup, NumberFormatIsBuilt)
{
    boost::shared_ptr<CNumberFormatStruct> format = VARNEL::GetNumberFormatW();
    ASSERT_TRUE(format);
    EXPECT_EQ(format->decimalSep, format->numberFormat.lpDecimalSep);
}

// Leaves its log levels pushed on purpose, so that only the end of the thread can release them.
// The argument is the address of the caller's pointer, which must outlive the thread.
DWORD WINAPI PushTrackerAndEnd(void* argument)
{
    auto* out = static_cast<boost::shared_ptr<INTERNAL_IFC::ILogTracker>*>(argument);
    *out = VARNEL::BeginLogTracking(10, false);
    VARNEL::BeginLogTracking(10, false);  // a second level, never popped either
    return 0;
}

TEST(Startup, ThreadDetachPopsTheThreadsLogs)
{
    boost::shared_ptr<INTERNAL_IFC::ILogTracker> tracker;
    HANDLE thread = CreateThread(nullptr, 0, &PushTrackerAndEnd, &tracker, 0, nullptr);
    ASSERT_NE(static_cast<HANDLE>(NULL), thread);
    // The handle is signalled only after the library has handled the thread's detach, so the use
    // count read below is final.
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    CloseHandle(thread);
    ASSERT_TRUE(tracker);
    // The log manager let go of both levels when the thread ended.
    EXPECT_EQ(1, tracker.use_count());
}

TEST(Startup, CleanUpThenGetGlobalMgrBuildsNewManagers)
{
    // Holding the old objects keeps their addresses from being reused, which makes the inequality
    // checks against the new ones meaningful.
    boost::shared_ptr<RES::ILanguageMgr> oldLanguage;
    boost::shared_ptr<IGlobalMgr> oldRegistry = VARNEL::GetGlobalMgr(&oldLanguage, nullptr);
    boost::shared_ptr<IUnknownMgr> oldLogMgr = oldRegistry->GetInterface(2);
    ASSERT_TRUE(oldLogMgr);

    VARNEL::CleanUp();
    EXPECT_FALSE(oldRegistry->GetInterface(2)) << "the old registry was emptied";
    boost::shared_ptr<RES::ILanguageMgr> gone;
    // Between clean-up and the next GetGlobalMgr, this call succeeds with an empty pointer, so
    // S_OK alone does not mean there is a manager.
    EXPECT_EQ(S_OK, VARNEL::GetLanguageMgr(&gone));
    EXPECT_FALSE(gone);
    VARNEL::CleanUp();  // a second clean-up only empties the temporary folder

    boost::shared_ptr<RES::ILanguageMgr> newLanguage;
    boost::shared_ptr<IGlobalMgr> newRegistry = VARNEL::GetGlobalMgr(&newLanguage, nullptr);
    ASSERT_TRUE(newRegistry);
    EXPECT_NE(oldRegistry, newRegistry);
    EXPECT_NE(oldLanguage, newLanguage);
    EXPECT_NE(oldLogMgr, newRegistry->GetInterface(2));
    EXPECT_TRUE(newRegistry->GetInterface(1));
    // A manager the host kept from before stays usable.
    EXPECT_STREQ(L"", oldLanguage->GetText(539));
}

// A log the test hands to a manager kept from before clean-up.
class CCountingLog : public IQBLog
{
public:
    // Each write counts as one whatever its content, and returns 0 for success.
    long WriteBytes(const void*, unsigned long) override { return Count(); }
    long WriteText(const std::wstring&) override { return Count(); }
    long WriteError(const CCP_Exception&, const std::wstring&) override { return Count(); }
    void Clear() override {}
    int written = 0;

private:
    long Count()
    {
        ++written;
        return 0;
    }
};

// Empty when the id has no manager or the manager does not implement T, so callers assert on the
// result.
template <class T>
boost::shared_ptr<T> Entry(const boost::shared_ptr<IGlobalMgr>& registry, int id)
{
    return boost::dynamic_pointer_cast<T>(registry->GetInterface(id));
}

// The old managers keep working on this thread, but in tables of their own.
TEST(Startup, ManagersKeptAcrossCleanUpLeaveTheNewOnesAlone)
{
    boost::shared_ptr<IGlobalMgr> oldRegistry = VARNEL::GetGlobalMgr(nullptr, nullptr);
    boost::shared_ptr<INTERNAL_IFC::ILogMgr> oldLogs = Entry<INTERNAL_IFC::ILogMgr>(oldRegistry, 2);
    boost::shared_ptr<INTERNAL_IFC::IThreadMgr> oldThreads = Entry<INTERNAL_IFC::IThreadMgr>(oldRegistry, 1);
    ASSERT_TRUE(oldLogs && oldThreads);
    VARNEL::CleanUp();
    boost::shared_ptr<IGlobalMgr> newRegistry = VARNEL::GetGlobalMgr(nullptr, nullptr);
    boost::shared_ptr<INTERNAL_IFC::ILogMgr> newLogs = Entry<INTERNAL_IFC::ILogMgr>(newRegistry, 2);
    ASSERT_TRUE(newLogs);

    // Goes onto the new log manager's stack, as the old managers are no longer in the library's
    // registry.
    boost::shared_ptr<INTERNAL_IFC::ILogTracker> tracker = VARNEL::BeginLogTracking(10, false);
    ASSERT_TRUE(tracker);
    boost::shared_ptr<CCountingLog> oldLog(new CCountingLog());
    // The pushes overlap on one thread to expose a shared table. With a single stack, the new
    // manager's first write would land in oldLog, giving 2 writes there and 1 in the tracker
    // instead of 1 and 2.
    oldLogs->PushLog(oldLog);
    oldLogs->GetLog()->WriteText(L"to the old manager's log");
    oldThreads->SetThreadValue(7, 1);
    EXPECT_EQ(1u, oldThreads->GetThreadValue(7));
    newLogs->GetLog()->WriteText(L"to the tracker");
    oldLogs->PopLog(true);
    newLogs->GetLog()->WriteText(L"to the tracker again");

    EXPECT_EQ(1, oldLog->written);
    // Only the test's own pointer is left once the level is popped.
    EXPECT_EQ(1, oldLog.use_count()) << "the old manager popped its own level";
    EXPECT_EQ(2, tracker->GetCount());
    // Must follow the last write through newLogs; until it runs, the tracker stays this thread's
    // active log.
    VARNEL::EndLogTracking();
    EXPECT_EQ(1, tracker.use_count()) << "EndLogTracking popped the tracker";
    EXPECT_NE(boost::dynamic_pointer_cast<IQBLog>(tracker), newLogs->GetLog());
}

// Without master.xml beside the library the error log lives in its logs folder,
// and the folder exports hand out the store that start-up registered.
TEST(Startup, ErrorLogIsInTheResolvedLogFolder)
{
    // Called first so that the managers exist even when an earlier test ended with them cleaned
    // up.
    boost::shared_ptr<IGlobalMgr> registry = VARNEL::GetGlobalMgr(nullptr, nullptr);
    std::wstring install;
    ASSERT_EQ(S_OK, VARNEL::GetAppPath(&install));
    std::wstring logs;
    ASSERT_EQ(S_OK, VARNEL::GetLogFileLocation(&logs));
    EXPECT_EQ(install + L"\\logs\\", logs);

    boost::shared_ptr<INTERNAL_IFC::ILogMgr> logMgr =
        boost::dynamic_pointer_cast<INTERNAL_IFC::ILogMgr>(registry->GetInterface(2));
    ASSERT_TRUE(logMgr);
    ASSERT_TRUE(logMgr->GetDefaultLog());
    // Written before the file is looked for, so a log that creates its file on the first write
    // passes too.
    EXPECT_EQ(0, logMgr->GetDefaultLog()->WriteText(L"startup check"));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((logs + L"err.log").c_str()));

    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> first;
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> second;
    ASSERT_EQ(S_OK, VARNEL::GetGlobalMasterConfiguration(&first));
    ASSERT_EQ(S_OK, VARNEL::GetGlobalMasterConfiguration(&second));
    // Pointer equality shows that both calls share one store rather than each loading its own.
    EXPECT_EQ(first, second);
    EXPECT_EQ(install + L"\\master.xml", first->GetPath());
}

} // namespace
