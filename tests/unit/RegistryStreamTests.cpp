/*
 * Checks a stream laid over one item of a configuration store. The stream takes the item's bytes
 * when it is built, reads and writes its own copy, and puts that copy back as bytes in its
 * destructor unless it was opened to read only. The tests therefore keep the stream in an inner
 * block and look at the store once the block has ended. A store with a throwing SetByteList and a
 * null store cover the failures.
 */
#include "common/RegistryStream.h"

#include "TestSupport.h"
#include "common/DataMgr.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/weak_ptr.hpp>

#include <functional>
#include <stdexcept>

namespace {

using testsupport::Bytes;
using testsupport::CScopedTestLog;

const std::wstring S = L"S";
const std::wstring K = L"K";

LARGE_INTEGER Move(LONGLONG value)
{
    LARGE_INTEGER move;
    move.QuadPart = value;
    return move;
}

// The flag starts as false, so an item for which GetData leaves it alone counts as not being text.
bool IsText(CDataMgr& store)
{
    bool text = false;
    store.GetData(S, K, &text);
    return text;
}

// A read of 8 bytes from the start copies the item's bytes and reports 8.
void ExpectReadOfEight(CRegistryStream& stream, const std::vector<BYTE>& readable)
{
    // The filler 0xEE tells untouched bytes from copied ones: for an item of 1, 2, 3 the buffer
    // must end as 1, 2, 3 and five times 0xEE.
    std::vector<BYTE> got(8, 0xEE);
    ULONG read = 0;
    // A failed ASSERT returns from this helper alone; the calling test carries on with its next
    // check.
    ASSERT_EQ(S_OK, stream.Read(got.data(), 8, &read));
    EXPECT_EQ(8u, read) << "the requested count, whatever was copied";
    std::vector<BYTE> expected = readable;
    expected.resize(8, 0xEE);
    EXPECT_EQ(expected, got) << "bytes beyond the item keep what the caller put there";
}

TEST(RegistryStream, WriteBackOfAnItemLeftUnwritten)
{
    struct Case
    {
        const char* name;
        std::function<void(CDataMgr&)> fill;
        std::vector<BYTE> readable;  // what the stream reads
        bool modifiedAfter;
    } cases[] = {
        {"missing item", [](CDataMgr&) {}, {}, true},
        {"number 7", [](CDataMgr& s) { s.SetInt(S, K, 7); }, {}, true},
        {"number 0", [](CDataMgr& s) { s.SetInt(S, K, 0); }, {}, false},
        {"text", [](CDataMgr& s) { s.SetString(S, K, L"ab"); }, Bytes({'a', 0, 'b', 0}), false},
        {"bytes", [](CDataMgr& s) { s.SetByteList(S, K, Bytes({1, 2, 3})); }, Bytes({1, 2, 3}), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
        c.fill(*store);
        // Filling the store marks the item as modified. Clearing that first means the flag read
        // below reflects the write-back alone.
        store->ClearModifiedFlags();
        {
            CRegistryStream stream(store, S, K);
            ExpectReadOfEight(stream, c.readable);
        }
        // Holds for the missing item too: the write-back creates it as an empty byte list.
        EXPECT_TRUE(store->HasValue(S, K));
        EXPECT_EQ(c.readable, *store->GetBytes(S, K));
        EXPECT_FALSE(IsText(*store)) << "written back as bytes";
        // The number 7 gives no readable bytes, so an empty list replaces it and counts as a
        // change. The number 0 is replaced in the same way yet stays unmodified, and text or bytes
        // come back with the bytes they had.
        EXPECT_EQ(c.modifiedAfter, store->IsValueModified(S, K));
        if (c.readable.empty())
        {
            // The 99 is the fallback for an absent item. Getting 0 shows that the item is there
            // and that an empty byte list reads as the number 0.
            EXPECT_EQ(0, store->GetInt64(S, K, 99));
        }
    }
}

TEST(RegistryStream, ShortReadsCopyWhatRemainsAndReportTheRequest)
{
    boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
    store->SetByteList(S, K, Bytes({1, 2, 3}));
    CRegistryStream stream(store, S, K);
    BYTE first = 0;
    // The count pointer may be null. This read moves the position to 1, which leaves two bytes for
    // the next one.
    ASSERT_EQ(S_OK, stream.Read(&first, 1, nullptr));
    EXPECT_EQ(1, first);

    std::vector<BYTE> got(4, 0xEE);
    ULONG read = 0;
    ASSERT_EQ(S_OK, stream.Read(got.data(), 4, &read));
    EXPECT_EQ(4u, read);
    EXPECT_EQ(Bytes({2, 3, 0xEE, 0xEE}), got);

    std::vector<BYTE> after(4, 0xEE);
    ASSERT_EQ(S_OK, stream.Read(after.data(), 4, &read));
    EXPECT_EQ(4u, read) << "at the end nothing is copied and the request is still reported";
    EXPECT_EQ(Bytes({0xEE, 0xEE, 0xEE, 0xEE}), after);
}

TEST(RegistryStream, WritesReplaceOrExtendTheItem)
{
    struct Case
    {
        const char* name;
        // A move from the end counts backwards: 1 with origin 2 in a five-byte item gives position
        // 4, so 1, 2, 3, 4 stay and 7, 7 follow. A write also ends the item where it stops: one
        // byte at position 2 gives 1, 2, 7, and the old 4 and 5 are gone.
        LONGLONG move;
        DWORD origin;
        std::vector<BYTE> written;
        std::vector<BYTE> item;
    } cases[] = {
        {"from the start", 0, 0, Bytes({9, 8}), Bytes({9, 8})},
        {"from the end", 0, 2, Bytes({6}), Bytes({1, 2, 3, 4, 5, 6})},
        {"inside", 2, 0, Bytes({7}), Bytes({1, 2, 7})},
        {"back from the end", 1, 2, Bytes({7, 7}), Bytes({1, 2, 3, 4, 7, 7})},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
        store->SetByteList(S, K, Bytes({1, 2, 3, 4, 5}));
        store->ClearModifiedFlags();
        {
            CRegistryStream stream(store, S, K);
            ASSERT_EQ(S_OK, stream.Seek(Move(c.move), c.origin, nullptr));
            ULONG written = 0;
            ASSERT_EQ(S_OK, stream.Write(c.written.data(), static_cast<long>(c.written.size()), &written));
            EXPECT_EQ(c.written.size(), written);
            EXPECT_EQ(Bytes({1, 2, 3, 4, 5}), *store->GetBytes(S, K)) << "the item changes only at the end";
        }
        EXPECT_EQ(c.item, *store->GetBytes(S, K));
        EXPECT_TRUE(store->IsValueModified(S, K));
    }
}

TEST(RegistryStream, WritesBackAfterFailedCallsOverwritingChangesMadeMeanwhile)
{
    CScopedTestLog log;
    boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
    store->SetByteList(S, K, Bytes({1, 2}));
    {
        CRegistryStream stream(store, S, K);
        // The stream already has its copy of 1, 2, so this 42 is lost when the stream ends.
        store->SetInt(S, K, 42);
        ULONG count = 0;
        EXPECT_EQ(E_POINTER, stream.Read(nullptr, 4, &count));
        EXPECT_EQ(E_POINTER, stream.Write(nullptr, 4, &count));
        // Position 3 lies beyond the two-byte item. Neither this failure nor the two null buffers
        // above stop the write-back.
        EXPECT_EQ(E_FAIL, stream.Seek(Move(3), 0, nullptr));
    }
    EXPECT_EQ(Bytes({1, 2}), *store->GetBytes(S, K));
}

TEST(RegistryStream, OpenedToReadOnlyItNeverWritesBack)
{
    struct Case
    {
        const char* name;
        std::function<void(CDataMgr&)> fill;
        std::vector<BYTE> readable;
    } cases[] = {
        {"missing item", [](CDataMgr&) {}, {}},
        {"number 7", [](CDataMgr& s) { s.SetInt(S, K, 7); }, {}},
        {"text", [](CDataMgr& s) { s.SetString(S, K, L"ab"); }, Bytes({'a', 0, 'b', 0})},
        {"bytes", [](CDataMgr& s) { s.SetByteList(S, K, Bytes({1, 2, 3})); }, Bytes({1, 2, 3})},
    };
    for (const Case& c : cases)
    {
        // Each case runs twice, because leaving the store untouched and keeping a save made
        // meanwhile are separate promises.
        for (bool savedMeanwhile : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.name << (savedMeanwhile ? ", saved meanwhile" : ""));
            boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
            c.fill(*store);
            store->ClearModifiedFlags();
            // A twin store, filled the same way and never given to a stream, supplies the values
            // the first one must still have.
            boost::shared_ptr<CDataMgr> before = boost::make_shared<CDataMgr>();
            c.fill(*before);
            {
                CRegistryStream stream(store, S, K, CRegistryStream::ReadOnly);
                // Empty means that there are no readable bytes, so a number counts as empty just
                // as a missing item does.
                EXPECT_EQ(c.readable.empty(), stream.IsEmpty());
                ExpectReadOfEight(stream, c.readable);
                ULONG count = 0;
                const BYTE byte = 9;
                EXPECT_EQ(E_ACCESSDENIED, stream.Write(&byte, 1, &count));
                if (savedMeanwhile)
                    store->SetByteList(S, K, Bytes({4, 5}));
            }
            if (savedMeanwhile)
            {
                // A write-back here would have put the bytes read at the start over the newer 4,
                // 5.
                EXPECT_EQ(Bytes({4, 5}), *store->GetBytes(S, K)) << "the save made meanwhile stays";
                continue;
            }
            EXPECT_FALSE(store->IsModified());
            EXPECT_EQ(before->HasValue(S, K), store->HasValue(S, K));
            EXPECT_EQ(before->GetInt64(S, K, 99), store->GetInt64(S, K, 99));
            EXPECT_EQ(IsText(*before), IsText(*store));
        }
    }
}

TEST(RegistryStream, KeepsTheStoreAliveUntilItGoes)
{
    boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
    // A weak pointer does not keep the store alive, so it can tell when the last owner has gone.
    // After the reset below, that owner is the stream.
    boost::weak_ptr<CDataMgr> watch = store;
    {
        CRegistryStream stream(store, S, K);
        store.reset();
        EXPECT_FALSE(watch.expired());
    }
    EXPECT_TRUE(watch.expired());
}

// A store whose write-back fails.
class CFailingStore : public CDataMgr
{
public:
    // The function passed in is expected to throw; it runs in place of the store's own
    // SetByteList, when the stream writes back.
    explicit CFailingStore(std::function<void()> fail) : m_fail(fail) {}
    void SetByteList(const std::wstring&, const std::wstring&, const std::vector<BYTE>&) override { m_fail(); }

private:
    std::function<void()> m_fail;
};

TEST(RegistryStream, AFailedWriteBackIsLoggedAndNeverThrown)
{
    struct Case
    {
        const char* name;
        std::function<void()> fail;
        const wchar_t* reportHolds;  // null: no report
    } cases[] = {
        {"error record", [] { throw CCP_Exception(E_OUTOFMEMORY, L"Storing item"); },
         L"Writing stream back to configuration item"},
        {"standard exception", [] { throw std::runtime_error("no room"); }, L"no room"},
        {"other exception", [] { throw 5; }, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog log;
        boost::shared_ptr<CFailingStore> store = boost::make_shared<CFailingStore>(c.fail);
        // The stream lives only inside these braces, so its destructor, which does the write-back,
        // runs within the check.
        EXPECT_NO_THROW({ CRegistryStream stream(store, S, K); });
        std::vector<testsupport::CRecordingLog::Entry> entries = log.Log().Entries();
        // A thrown value that is no exception object, such as the 5, is swallowed without a log
        // entry.
        if (c.reportHolds == nullptr)
        {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(1u, entries.size());
        EXPECT_NE(std::wstring::npos, entries[0].text.find(c.reportHolds));
    }
}

TEST(RegistryStream, WithoutAStoreEveryCallFails)
{
    CScopedTestLog log;
    {
        CRegistryStream stream(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>(), S, K);
        BYTE byte = 1;
        ULONG count = 0;
        EXPECT_EQ(E_POINTER, stream.Read(&byte, 1, &count));
        EXPECT_EQ(E_POINTER, stream.Write(&byte, 1, &count));
        EXPECT_EQ(E_POINTER, stream.Seek(Move(0), 0, nullptr));
    }
    // One entry covers the whole life of the stream, so the three failed calls do not add one
    // each.
    ASSERT_EQ(1u, log.Log().Count());
    EXPECT_EQ(E_POINTER, log.Log().Entries()[0].hr);
}

} // namespace
