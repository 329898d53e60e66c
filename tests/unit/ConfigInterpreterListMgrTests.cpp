// The unit tests' installation folder (the test executable's) has no plugin_cfg
// folder, so every default list here holds only the RegFileTypes entries; the
// plug-in files are tested with fixture installations in tests/interpreters.

#include "Varnel/ConfigInterpreterListMgr.h"

#include "ClassesRootFixture.h"
#include "InterpreterListOrder.h"
#include "TestSupport.h"
#include "VARNEL/Interpreters.h"
#include "Varnel/ConfigInterpreter.h"
#include "Varnel/LogFile.h"
#include "common/DataMgr.h"
#include "common/Helpers.h"
#include "common/QBStream.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cwchar>
#include <future>
#include <thread>
#include <string>
#include <vector>

namespace {

using INTERNAL_IFC::IConfigInterpreter;
using INTERNAL_IFC::IConfigInterpreterList;
using testsupport::CScopedTestLog;
typedef boost::shared_ptr<IConfigInterpreter> Entry;
typedef boost::shared_ptr<IConfigInterpreterList> List;
typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> Config;

// Precedes the file type in the unique names of filter entries. Describe strips it, so an expected
// list can simply say "pdf:1".
const wchar_t kFilterPrefix[] = L"{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_";

// The interpreter type is the same for every entry, so tests differ only in names, file types and
// the active switch.
Entry Make(const std::wstring& display, const std::wstring& unique, const std::wstring& types, bool active)
{
    boost::shared_ptr<CConfigInterpreter> entry = boost::make_shared<CConfigInterpreter>();
    entry->SetDisplayName(display);
    entry->SetUniqueName(unique);
    entry->SetFileTypes(types);
    entry->SetInterpreterType(L"textconverter");
    entry->SetActive(active);
    return entry;
}

List MakeList(const std::vector<Entry>& entries)
{
    List list;
    EXPECT_EQ(S_OK, VARNEL::CreateBlankConfigInterpreterList(&list));
    for (const Entry& entry : entries)
        list->Add(entry);
    return list;
}

Config MakeConfig(const std::wstring& regFileTypes)
{
    Config config = boost::make_shared<CDataMgr>();
    // An empty argument leaves the item absent altogether, which differs from an item holding an
    // empty text.
    if (!regFileTypes.empty())
        config->SetString(L"Filters", L"RegFileTypes", regFileTypes);
    // Clearing the flags lets a later IsModified report only what the code under test changed.
    config->ClearModifiedFlags();
    return config;
}

// Each entry's unique name (without the filter prefix) and ":1" or ":0" for its
// active switch, in list order.
std::vector<std::wstring> Describe(const List& list)
{
    std::vector<std::wstring> described;
    for (const boost::shared_ptr<CConfigInterpreter>& entry : testsupport::EntriesInListOrder(*list))
    {
        std::wstring name = entry->GetUniqueName();
        // A filter entry for pdf that is active gives "pdf:1", while an inactive entry named
        // "richtext", which has no prefix, gives "richtext:0".
        if (name.compare(0, std::wcslen(kFilterPrefix), kFilterPrefix) == 0)
            name = name.substr(std::wcslen(kFilterPrefix));
        described.push_back(name + (entry->IsActive() ? L":1" : L":0"));
    }
    return described;
}

TEST(ConfigInterpreterListMgr, TheStoredList)
{
    Config config = MakeConfig(L"");
    // The list passed in already holds an entry, so a count of 0 afterwards shows that loading
    // replaces the caller's list even when nothing is stored.
    List list = MakeList({Make(L"x", L"x", L"", true)});
    EXPECT_EQ(S_FALSE, VARNEL::LoadStoredConfigInterpreterList(config, &list));
    ASSERT_TRUE(list);
    EXPECT_EQ(0, list->GetCount());
    EXPECT_FALSE(config->HasValue(L"Options", L"Interpreters")) << "a read creates no item";

    ASSERT_EQ(S_OK, VARNEL::SaveConfigInterpreterList(config, MakeList({Make(L"A", L"a", L"txt", true),
                                                                         Make(L"B", L"b", L"doc", false)}),
                                                      true));
    config->ClearModifiedFlags();
    // S_FALSE is expected here as well as for the absent item, so the result code does not tell
    // whether a stored list was found; the entries do.
    EXPECT_EQ(S_FALSE, VARNEL::LoadStoredConfigInterpreterList(config, &list));
    EXPECT_EQ(2, list->GetCount());
    EXPECT_EQ((std::vector<std::wstring>{L"a:1", L"b:0"}), Describe(list));
    EXPECT_FALSE(config->IsModified()) << "reading writes back the same bytes only";
}

TEST(ConfigInterpreterListMgr, ReadingLeavesANumericOrEmptyItemAsItIs)
{
    // Both kinds of item count as no stored list: the stored list is empty, and the current list
    // falls back to the default entry for rtf.
    for (bool numeric : {true, false})
    {
        SCOPED_TRACE(numeric ? "numeric item" : "empty text item");
        Config config = MakeConfig(L"rtf");
        if (numeric)
            config->SetInt(L"Options", L"Interpreters", 0);
        else
            config->SetString(L"Options", L"Interpreters", L"");
        config->ClearModifiedFlags();
        List list;
        EXPECT_EQ(S_FALSE, VARNEL::LoadStoredConfigInterpreterList(config, &list));
        EXPECT_EQ(0, list->GetCount());
        EXPECT_EQ(S_OK, VARNEL::LoadCurrentConfigInterpreterList(config, &list));
        EXPECT_EQ((std::vector<std::wstring>{L"rtf:1"}), Describe(list));
        EXPECT_FALSE(config->IsModified());
        // The fallback of 7 would come back if the item were gone, so 0 shows that it still
        // exists.
        EXPECT_EQ(0, config->GetInt(L"Options", L"Interpreters", 7));
    }
}

TEST(ConfigInterpreterListMgr, SavingReplacesTheItemWhole)
{
    // Runs the same replacement through both ways of storing, which must end with identical bytes.
    for (bool storeNow : {true, false})
    {
        SCOPED_TRACE(storeNow ? "store now" : "store on release");
        Config config = MakeConfig(L"");
        VARNEL::SaveConfigInterpreterList(
            config, MakeList({Make(L"A", L"a", L"txt", true), Make(L"B", L"b", L"doc", true)}), storeNow);
        // Shorter than the list saved before it, so any bytes left over from the longer one would
        // show up in the comparison.
        List one = MakeList({Make(L"B", L"b", L"doc", false)});
        ASSERT_EQ(S_OK, VARNEL::SaveConfigInterpreterList(config, one, storeNow));
        CMemStream expected;
        one->SaveToStream(&expected);
        boost::shared_ptr<CT_BYTELIST> bytes = config->GetBytes(L"Options", L"Interpreters");
        ASSERT_TRUE(bytes);
        EXPECT_EQ(expected.Bytes(), *bytes);
        List read;
        VARNEL::LoadStoredConfigInterpreterList(config, &read);
        EXPECT_EQ((std::vector<std::wstring>{L"b:0"}), Describe(read));
    }
}

TEST(ConfigInterpreterListMgr, ARefusedListLeavesTheItemAsItWas)
{
    CScopedTestLog active;
    Config config = MakeConfig(L"");
    // A display name of 102,400 characters makes the whole list refused, with no part of it
    // stored.
    List refused = MakeList({Make(std::wstring(102400, L'x'), L"a", L"txt", true)});
    EXPECT_EQ(0x80040612L, VARNEL::SaveConfigInterpreterList(config, refused, true));
    EXPECT_FALSE(config->HasValue(L"Options", L"Interpreters")) << "no item made";

    // Now with an item present: the refused save must leave its bytes untouched, this time with
    // the list stored on release.
    VARNEL::SaveConfigInterpreterList(config, MakeList({Make(L"B", L"b", L"doc", true)}), true);
    boost::shared_ptr<CT_BYTELIST> before = config->GetBytes(L"Options", L"Interpreters");
    EXPECT_EQ(0x80040612L, VARNEL::SaveConfigInterpreterList(config, refused, false));
    EXPECT_EQ(*before, *config->GetBytes(L"Options", L"Interpreters"));
}

// A reader takes a copy of the stored bytes; were it to write them back when done,
// a save made meanwhile on another thread would be reverted to the older list.
TEST(ConfigInterpreterListMgr, ReadingNeverRevertsASaveMadeMeanwhile)
{
    Config config = MakeConfig(L"");
    const int saves = 3000;
    // The lists are built beforehand, so the loop below spends its time on saving and meets the
    // reader as often as possible. List n has file types "t" followed by n, so the bytes of two
    // successive saves always differ.
    std::vector<List> lists;
    for (int n = 0; n < saves; ++n)
    {
        std::vector<Entry> entries;
        for (int e = 0; e < 20; ++e)
            entries.push_back(Make(L"Entry " + std::to_wstring(e), L"u" + std::to_wstring(e),
                                   L"t" + std::to_wstring(n), true));
        lists.push_back(MakeList(entries));
    }
    ASSERT_EQ(S_OK, VARNEL::SaveConfigInterpreterList(config, lists[0], true));
    std::atomic<bool> saving(true);
    // Nothing between here and the join may leave the test early, such as a failing ASSERT,
    // because destroying a thread that is still joinable ends the process.
    std::thread reader([&] {
        while (saving)
        {
            List list;
            VARNEL::LoadCurrentConfigInterpreterList(config, &list);
            VARNEL::LoadStoredConfigInterpreterList(config, &list);
        }
    });
    int reverted = 0;
    // Only this thread saves, so any difference between these bytes and the item at the next check
    // can only come from the reader.
    CT_BYTELIST last = *config->GetBytes(L"Options", L"Interpreters");
    for (int n = 1; n < saves; ++n)
    {
        if (*config->GetBytes(L"Options", L"Interpreters") != last)
            ++reverted;
        // Alternates between storing on release for odd n and storing at once for even n.
        VARNEL::SaveConfigInterpreterList(config, lists[static_cast<size_t>(n)], n % 2 == 0);
        last = *config->GetBytes(L"Options", L"Interpreters");
    }
    saving = false;
    // Joining first ensures that a read still under way has finished before the last comparison.
    reader.join();
    if (*config->GetBytes(L"Options", L"Interpreters") != last)
        ++reverted;
    EXPECT_EQ(0, reverted);
}

void AppendUInt32(std::vector<BYTE>& out, UINT32 value)
{
    // Least significant byte first: 20480, which is 0x5000, is appended as 00 50 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<BYTE>(value >> shift));
}

// A stored list that a host's start reads through the error log on disk: however
// it is damaged, a read takes time in proportion to it and adds a few records.
TEST(ConfigInterpreterListMgr, ADamagedStoredListReadsQuicklyAndLogsLittle)
{
    // Every second entry is active, which gives the 30 active ones the current list is expected to
    // show.
    std::vector<Entry> entries;
    for (int n = 0; n < 60; ++n)
        entries.push_back(Make(L"Entry " + std::to_wstring(n), L"u" + std::to_wstring(n), L"t" + std::to_wstring(n),
                               n % 2 == 0));
    CMemStream sixty;
    ASSERT_EQ(S_OK, MakeList(entries)->SaveToStream(&sixty));
    std::vector<BYTE> damagedCount = sixty.Bytes();
    // The first four bytes hold the count, low byte first, so this claims 0x7fffffff entries while
    // the 60 real ones behind it stay intact. The reader has to stop at the end of the data rather
    // than trust the count.
    damagedCount[0] = damagedCount[1] = damagedCount[2] = 0xFF;
    damagedCount[3] = 0x7F;
    std::vector<BYTE> oneByteEntries;
    // Here the count is true, but each entry is a length of 1 and a single byte, too short to
    // load. The item is 4 + 20480 * 5 = 102,404 bytes, so one log record for each bad entry would
    // far exceed the limits below.
    AppendUInt32(oneByteEntries, 20480);
    for (int n = 0; n < 20480; ++n)
    {
        AppendUInt32(oneByteEntries, 1);
        oneByteEntries.push_back('x');
    }
    std::vector<BYTE> zeros;
    AppendUInt32(zeros, 0x7fffffff);
    // Every four zero bytes read as a length of zero, so the data moves on by only four bytes at a
    // time under a count that never stops the loop.
    zeros.resize(4 + 102400, 0);
    struct Case
    {
        const char* name;
        std::vector<BYTE> item;
        int stored;   // entries that load
        int current;  // with no plug-in installed, a filter entry for each active one
    } cases[] = {
        {"60 entries with a damaged count", damagedCount, 60, 30},
        {"20,480 one-byte entries", oneByteEntries, 0, 0},
        {"a huge count and 100 KB of zeros", zeros, 0, 0},
    };
    testsupport::CTempFolder folder;
    const std::wstring errLog = folder.File(L"err.log");
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Config config = MakeConfig(L"");
        config->SetByteList(L"Options", L"Interpreters", c.item);
        // Each case starts without the log of the case before.
        DeleteFileW(errLog.c_str());
        // The fastest of three rounds is judged, so one stall of the machine does not fail the
        // test. The limit grows with the item: 102,404 bytes allow 250 + 0.004 * 102404, or about
        // 660 ms.
        double best = 1e9;
        for (int round = 0; round < 3; ++round)
        {
            testsupport::CScopedActiveLog active(boost::make_shared<CLogFile>(folder.Path(), L"err.log"));
            // Measured after the log is opened and before the read, so the text cut out below
            // holds only what this read added.
            const size_t before = testsupport::ReadWholeFile(errLog).size();
            const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
            List current;
            ASSERT_EQ(S_OK, VARNEL::LoadCurrentConfigInterpreterList(config, &current));
            best = std::min(best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                                      .count());
            const std::string added = testsupport::ReadWholeFile(errLog).substr(before);
            EXPECT_LE(std::count(added.begin(), added.end(), '\n'), 60) << "records of one read";
            EXPECT_LT(added.size(), 40000u) << "bytes of one read";
            EXPECT_EQ(c.current, current->GetCount());
        }
        // The random-input driver's budget for an input of this size.
        EXPECT_LT(best, 250.0 + 0.004 * static_cast<double>(c.item.size()));
        // Read outside the timed rounds, when the log on disk is no longer the active one.
        List stored;
        EXPECT_EQ(S_FALSE, VARNEL::LoadStoredConfigInterpreterList(config, &stored));
        EXPECT_EQ(c.stored, stored->GetCount()) << "the entries before the damage are kept";
    }
}

// A leading "?" makes an entry inactive, names are lower-cased and empty items are dropped. In
// "?PDF,,rtf,?rtf,pdf" the first item gives pdf:0, the empty one nothing and "rtf" gives rtf:1;
// the last two repeat known types and change neither switch.
TEST(ConfigInterpreterListMgr, TheDefaultListFromRegFileTypes)
{
    struct Case
    {
        const wchar_t* regFileTypes;
        std::vector<std::wstring> described;
    } cases[] = {
        {L"", {}},
        {L"?pdf,rtf", {L"pdf:0", L"rtf:1"}},
        {L"?PDF,,rtf,?rtf,pdf", {L"pdf:0", L"rtf:1"}},  // the first mention of a type wins
        {L"?,??,?xyz", {L"?:0", L"xyz:0"}},              // "?" alone names no type; "??" the type "?"
    };
    boost::shared_ptr<INTERNAL_IFC::IConfigInterpreterListMgr> manager;
    ASSERT_EQ(S_OK, VARNEL::CreateConfigInterpreterListMgr(&manager));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(ToUtf8(c.regFileTypes));
        Config config = MakeConfig(c.regFileTypes);
        List list;
        ASSERT_EQ(S_OK, manager->LoadDefaultList(config, &list));
        EXPECT_EQ(c.described, Describe(list));
        List current;
        // Nothing is stored in this configuration, so the current list has to equal the default
        // one.
        ASSERT_EQ(S_OK, manager->LoadCurrentList(config, &current));
        EXPECT_EQ(c.described, Describe(current));
    }
}

TEST(ConfigInterpreterListMgr, TheCurrentListIsTheStoredOneOverTheDefault)
{
    Config config = MakeConfig(L"?pdf,rtf");
    // The three stored entries cover three cases. The first shares its unique name with the
    // default pdf entry and turns it on. The second has another unique name but the same type,
    // rtf, and turns the default entry off. The third has a type without a default entry, and
    // comes out as a filter entry named after that type.
    List stored = MakeList({Make(L"Mine", std::wstring(kFilterPrefix) + L"pdf", L"pdf", true),
                            Make(L"Rich", L"richtext", L"rtf", false), Make(L"X", L"x", L"xyz", true)});
    ASSERT_EQ(S_OK, VARNEL::SaveConfigInterpreterList(config, stored, true));
    config->ClearModifiedFlags();
    List current;
    ASSERT_EQ(S_OK, VARNEL::LoadCurrentConfigInterpreterList(config, &current));
    EXPECT_EQ((std::vector<std::wstring>{L"pdf:1", L"rtf:0", L"xyz:1"}), Describe(current));
    Entry pdf;
    // Only the active switch is taken over from the stored entry; its display name "Mine" is not.
    ASSERT_TRUE(current->FindByDisplayName(L"pdf", &pdf)) << "the default's display name";
    EXPECT_FALSE(config->IsModified()) << "a read changes nothing";
}

TEST(ConfigInterpreterListMgr, UpdateAHostListFromTheCurrentOne)
{
    Config config = MakeConfig(L"pdf,rtf");
    Entry pdf = Make(L"pdf", std::wstring(kFilterPrefix) + L"pdf", L"pdf", false);
    // The host list has an inactive pdf entry, which must keep its switch although the current
    // list has it active, and a txt entry that the current list lacks and that must therefore go.
    // The missing rtf entry is added as active.
    List host = MakeList({pdf, Make(L"Gone", L"a", L"txt", true)});
    ASSERT_EQ(S_OK, VARNEL::UpdateConfigInterpreterList(config, host));
    EXPECT_EQ((std::vector<std::wstring>{L"pdf:0", L"rtf:1"}), Describe(host));
    Entry kept;
    host->FindByUniqueName(std::wstring(kFilterPrefix) + L"pdf", &kept);
    // Compares pointers: the host's own entry object stays in the list and is not exchanged for an
    // equal one.
    EXPECT_EQ(pdf, kept);
}

TEST(ConfigInterpreterListMgr, MissingArguments)
{
    CScopedTestLog active;
    Config config = MakeConfig(L"");
    List list = MakeList({});
    CConfigInterpreterListMgr manager;
    EXPECT_EQ(E_POINTER, VARNEL::CreateBlankConfigInterpreterList(nullptr));
    EXPECT_EQ(E_POINTER, VARNEL::CreateConfigInterpreterListMgr(nullptr));
    EXPECT_EQ(E_POINTER, VARNEL::LoadStoredConfigInterpreterList(Config(), &list));
    EXPECT_EQ(E_POINTER, VARNEL::LoadStoredConfigInterpreterList(config, nullptr));
    EXPECT_EQ(E_POINTER, VARNEL::LoadCurrentConfigInterpreterList(Config(), &list));
    EXPECT_EQ(E_POINTER, VARNEL::LoadCurrentConfigInterpreterList(config, nullptr));
    EXPECT_EQ(E_POINTER, VARNEL::SaveConfigInterpreterList(Config(), list, true));
    EXPECT_EQ(E_POINTER, VARNEL::SaveConfigInterpreterList(config, List(), true));
    EXPECT_EQ(E_POINTER, VARNEL::UpdateConfigInterpreterList(Config(), list));
    EXPECT_EQ(E_POINTER, VARNEL::UpdateConfigInterpreterList(config, List()));
    EXPECT_EQ(E_POINTER, manager.LoadDefaultList(config, nullptr));
    EXPECT_EQ(E_POINTER, manager.ListPluginConfigFiles(nullptr));
    // There are twelve refused calls above, and each has to leave at least one record.
    EXPECT_GE(active.Log().Count(), 12u);
    // The refused update must not have touched the list that was passed with it.
    EXPECT_EQ(0, list->GetCount());
}

// Two document types with a filter, one with the text filter's handler.
std::vector<testsupport::ClassesKey> FilterRegistrations()
{
    // A filter is found in steps: the extension's PersistentHandler names a handler class, and
    // that class's key for the IFilter interface names the filter class.
    const std::wstring handler = L"{5A3C9E10-7B42-4D18-A6E5-0C9F1B2D3E41}";
    const std::wstring text = L"{eec97550-47a9-11cf-b952-00aa0051fe20}";
    const std::wstring filterKey = L"\\PersistentAddinsRegistered\\{89BCB740-6119-101A-BCB7-00DD010655AF}";
    const std::wstring filter = L"{5A3C9E10-7B42-4D18-A6E5-0C9F1B2D3E51}";
    using testsupport::ClassesKey;
    // vrtBeta is written before vrtalpha and with a capital, while the tests expect vrtalpha
    // first, so the result must be ordered without regard to case. Both extensions share one
    // handler, which needs only one filter key.
    return {
        {L".vrtBeta\\PersistentHandler", ClassesKey::Text, handler},
        {L".vrtalpha\\PersistentHandler", ClassesKey::Text, handler},
        {L"CLSID\\" + handler + filterKey, ClassesKey::Text, filter},
        {L".vrttext\\PersistentHandler", ClassesKey::Text, text},
        {L"CLSID\\" + text + filterKey, ClassesKey::Text, filter},
    };
}

TEST(ConfigInterpreterListMgr, RegFileTypesFromTheInstalledFilters)
{
    CScopedTestLog active;
    CConfigInterpreterListMgr manager;
    // The old value must be overwritten by the forced update, not extended or kept.
    Config withoutText = MakeConfig(L"stale");
    Config withText = MakeConfig(L"");
    withText->SetBool(L"Filters", L"IncludeTextFilters", true);
    {
        // The registrations are there only within this block, so the unforced calls after it can
        // be answered only from what the manager remembered.
        testsupport::CClassesRootFixture fixture(FilterRegistrations());
        ASSERT_TRUE(fixture.Written());
        EXPECT_EQ(S_OK, manager.UpdateRegFileTypes(withoutText, true));
        EXPECT_EQ(L"?vrtalpha,?vrtBeta", withoutText->GetString(L"Filters", L"RegFileTypes", L"none"));
        EXPECT_EQ(S_OK, manager.UpdateRegFileTypes(withText, true));
        EXPECT_EQ(L"?vrtalpha,?vrtBeta,?vrttext", withText->GetString(L"Filters", L"RegFileTypes", L"none"));
    }
    // Without force each setting gets the value computed for it before, registrations gone or not.
    Config later = MakeConfig(L"");
    EXPECT_EQ(S_FALSE, manager.UpdateRegFileTypes(later, false));
    EXPECT_EQ(L"?vrtalpha,?vrtBeta", later->GetString(L"Filters", L"RegFileTypes", L"none"));
    // The same configuration now asks for the other remembered value: results are kept apart by
    // the IncludeTextFilters setting.
    later->SetBool(L"Filters", L"IncludeTextFilters", true);
    EXPECT_EQ(S_FALSE, manager.UpdateRegFileTypes(later, false));
    EXPECT_EQ(L"?vrtalpha,?vrtBeta,?vrttext", later->GetString(L"Filters", L"RegFileTypes", L"none"));

    // The default list takes them as inactive filter entries.
    List list;
    // The names are lower-cased on the way into the list, so "?vrtBeta" becomes vrtbeta:0.
    ASSERT_EQ(S_OK, manager.LoadDefaultList(later, &list));
    EXPECT_EQ((std::vector<std::wstring>{L"vrtalpha:0", L"vrtbeta:0", L"vrttext:0"}), Describe(list));

    // Forced with no filter installed: the empty value, which leaves the item a number.
    EXPECT_EQ(S_FALSE, manager.UpdateRegFileTypes(withoutText, true));
    EXPECT_TRUE(withoutText->HasValue(L"Filters", L"RegFileTypes"));
    EXPECT_EQ(0, withoutText->GetInt(L"Filters", L"RegFileTypes", 7));
    // This configuration includes text filters, so both remembered values have now been replaced
    // by the empty one, and the unforced call that follows returns it too.
    EXPECT_EQ(S_FALSE, manager.UpdateRegFileTypes(later, true));
    EXPECT_EQ(S_FALSE, manager.UpdateRegFileTypes(later, false));
    EXPECT_EQ(0, later->GetInt(L"Filters", L"RegFileTypes", 7));
    EXPECT_EQ(E_POINTER, manager.UpdateRegFileTypes(Config(), true));
    // Requires exactly one record: with none, the unsigned subtraction wraps to a huge number and
    // the check fails as well.
    EXPECT_EQ(0u, active.Log().Count() - 1) << "only the missing configuration is reported";
}

TEST(ConfigInterpreterListMgr, ACachedRegFileTypesValueDoesNotWaitForAComputation)
{
    CConfigInterpreterListMgr manager;
    // Makes a computation that ignores its arguments and returns a given text, so the value found
    // later tells which computation produced it.
    auto fixed = [](const wchar_t* value) {
        return [value](const Config&, bool) { return std::wstring(value); };
    };
    Config other = MakeConfig(L"");
    other->SetBool(L"Filters", L"IncludeTextFilters", true);
    ASSERT_EQ(S_OK, manager.UpdateRegFileTypesFrom(other, true, fixed(L"?cached")));
    // Overwrites the setting but not the manager's remembered value, so finding "?cached" again
    // proves that the second call wrote it.
    other->SetString(L"Filters", L"RegFileTypes", L"stale");

    // While one configuration's value is computed, another thread takes the cached one.
    // The other call's future outlives the computation, so a held lock fails the test, not hangs it.
    bool otherFinished = false;
    std::future<long> asked;
    // Called by the manager in the middle of computing, which is the moment when the other thread
    // asks.
    auto computeWhileOtherAsks = [&](const Config&, bool) {
        asked = std::async(std::launch::async, [&] {
            return manager.UpdateRegFileTypesFrom(other, false, fixed(L"?recomputed"));
        });
        // Ready within five seconds means the other call returned while this computation was still
        // running.
        otherFinished = asked.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return std::wstring(L"?computed");
    };
    Config config = MakeConfig(L"");
    EXPECT_EQ(S_OK, manager.UpdateRegFileTypesFrom(config, true, computeWhileOtherAsks));
    EXPECT_TRUE(otherFinished);
    // S_FALSE goes with the remembered value; "?recomputed" must not appear in the setting.
    EXPECT_EQ(S_FALSE, asked.get());
    EXPECT_EQ(L"?computed", config->GetString(L"Filters", L"RegFileTypes", L"none"));
    EXPECT_EQ(L"?cached", other->GetString(L"Filters", L"RegFileTypes", L"none"));

    // Computations still come one after the other: a forced call waits for the one under way.
    std::atomic<bool> secondStarted(false);
    // Starts as true, so the check fails if the computation that should clear it is never run.
    bool startedDuringFirst = true;
    std::future<long> second;
    auto computeWhileAnotherForces = [&](const Config&, bool) {
        second = std::async(std::launch::async, [&] {
            return manager.UpdateRegFileTypesFrom(other, true, [&](const Config&, bool) {
                secondStarted = true;
                return std::wstring(L"?second");
            });
        });
        // Gives the second call time to start its computation if nothing holds it back. The flag
        // is read before this computation returns and lets the other one begin.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        startedDuringFirst = secondStarted;
        return std::wstring(L"?first");
    };
    EXPECT_EQ(S_OK, manager.UpdateRegFileTypesFrom(config, true, computeWhileAnotherForces));
    // Waits for the second call to finish, so its value is in place for the check below.
    EXPECT_EQ(S_OK, second.get());
    EXPECT_FALSE(startedDuringFirst);
    EXPECT_EQ(L"?second", other->GetString(L"Filters", L"RegFileTypes", L"none"));

    // A cached empty value is still a value.
    ASSERT_EQ(S_FALSE, manager.UpdateRegFileTypesFrom(config, true, fixed(L"")));
    // An emptiness test in place of a separate mark for "already computed" would run the
    // computation again here and store "?recomputed".
    EXPECT_EQ(S_FALSE, manager.UpdateRegFileTypesFrom(config, false, fixed(L"?recomputed")));
    EXPECT_EQ(0, config->GetInt(L"Filters", L"RegFileTypes", 7));
}

TEST(ConfigInterpreterListMgr, ManyRegFileTypesTakeTimeInProportion)
{
    const int types = 40000;
    std::vector<std::wstring> items;
    for (int i = 0; i < types; ++i)
        items.push_back((i % 2 ? L"?t" : L"t") + std::to_wstring(i));
    // Even numbers give active types and odd ones inactive types. The two items at the end repeat
    // t0 and t1, one of them in another case, so they must add nothing to the 40,000.
    Config config = MakeConfig(JoinWithComma(items) + L",T0,?t1");
    CConfigInterpreterListMgr manager;
    List list;
    const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ASSERT_EQ(S_OK, manager.LoadDefaultList(config, &list));
    const long long tookMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(types, list->GetCount());
    // Comparing each type with all earlier ones would take about 40000 * 40000 / 2, or 800 million
    // comparisons.
    EXPECT_LT(tookMs, 5000) << "a walk over the list for each type";
}

// Commas go only between items, so n items give n - 1 of them, and empty items keep their place:
// "", "x", "" becomes ",x,".
TEST(ConfigInterpreterListMgr, JoinWithComma)
{
    struct Case
    {
        std::vector<std::wstring> items;
        const wchar_t* joined;
    } cases[] = {
        {{}, L""}, {{L"a"}, L"a"}, {{L"?a", L"b"}, L"?a,b"}, {{L"", L"x", L""}, L",x,"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.joined, JoinWithComma(c.items));
}

} // namespace
