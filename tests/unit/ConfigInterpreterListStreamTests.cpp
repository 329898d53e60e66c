/*
 * Checks how an interpreter list is written to a stream and read back, using streams laid out by
 * hand. The layout is a four-byte little-endian count, then for each entry a four-byte size and
 * that many bytes of compact UTF-8 XML. The helpers build entries and expected bytes, and a scoped
 * test log captures what the list reports, so a test can tell an entry that was skipped from a
 * load that failed. Loading replaces the list, overriding merges into it, and saving checks
 * entries before it writes. A stream that was just written must be rewound before it is read.
 */
#include "Varnel/ConfigInterpreterList.h"

#include "TestSupport.h"
#include "Varnel/ConfigInterpreter.h"
#include "common/DataMgr.h"
#include "common/Helpers.h"
#include "common/QBStream.h"
#include "common/RegistryStream.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace {

using INTERNAL_IFC::IConfigInterpreter;
using testsupport::CScopedTestLog;
typedef boost::shared_ptr<IConfigInterpreter> Entry;
typedef std::vector<unsigned char> Bytes;

// Typed as long, like HRESULT on Windows, so that comparing them with a returned code does not mix
// signed and unsigned values.
const long kBadData = 0x80040612L;
const long kShortRead = 0x8004060EL;
const wchar_t kIgnored[] = L"Failed to load config from stream, ignoring...";

// The settings are fixed so that two calls with the same names give the same XML. The byte
// comparisons below rely on that.
Entry Make(const std::wstring& display, const std::wstring& unique)
{
    boost::shared_ptr<CConfigInterpreter> entry = boost::make_shared<CConfigInterpreter>();
    entry->SetDisplayName(display);
    entry->SetUniqueName(unique);
    entry->SetFileTypes(L"txt");
    entry->SetActive(true);
    entry->SetSafeMode(false);
    entry->SetUseIFilter(false);
    entry->SetSearchBinary(true);
    entry->SetExpensive(false);
    return entry;
}

// Lowest byte first, whatever the byte order of the host: 0x0102 becomes 02 01 00 00.
void AppendUInt32(Bytes& out, UINT32 value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// The size counts UTF-8 bytes, not characters, and excludes its own four bytes.
void AppendEntry(Bytes& out, const std::string& xml)
{
    AppendUInt32(out, static_cast<UINT32>(xml.size()));
    out.insert(out.end(), xml.begin(), xml.end());
}

// Expected text comes from SaveXml itself, so the tests using it check the framing around an entry
// and not the XML inside it.
std::string CompactUtf8(const std::wstring& display, const std::wstring& unique)
{
    return ToUtf8(Make(display, unique)->SaveXml(true));
}

// Matches the whole text of a report. The log's entry type is spelled out because Entry here means
// a pointer to an interpreter.
size_t CountReports(CScopedTestLog& active, const std::wstring& text)
{
    size_t count = 0;
    for (const testsupport::CRecordingLog::Entry& entry : active.Log().Entries())
        if (entry.text == text)
            ++count;
    return count;
}

TEST(ConfigInterpreterListStream, AnEmptyListIsAZeroCount)
{
    CConfigInterpreterList list;
    CMemStream stream;
    ASSERT_EQ(S_OK, list.SaveToStream(&stream));
    EXPECT_EQ((Bytes{0, 0, 0, 0}), stream.Bytes());
    // Added after saving, so the zero count at the end proves that loading an empty list drops
    // what was there.
    list.Add(Make(L"x", L"x"));
    stream.Seek(LARGE_INTEGER(), 0, nullptr);
    ASSERT_EQ(S_OK, list.LoadFromStream(&stream));
    EXPECT_EQ(0, list.GetCount());
}

TEST(ConfigInterpreterListStream, TheBytesOfAList)
{
    CConfigInterpreterList list;
    // The accented letter takes two bytes in UTF-8, so a size counted in characters would come out
    // too small.
    Entry first = Make(L"Zeta \x00e9", L"b");
    // An XML parser turns a raw line break in an attribute into a space, so this text survives the
    // round trip only if it is written escaped.
    first->SetSetup(L"two\r\nlines");
    list.Add(first);
    list.Add(Make(L"alpha", L"a"));
    CMemStream stream;
    ASSERT_EQ(S_OK, list.SaveToStream(&stream));
    Bytes expected;
    AppendUInt32(expected, 2);
    AppendEntry(expected, ToUtf8(first->SaveXml(true)));
    AppendEntry(expected, CompactUtf8(L"alpha", L"a"));
    EXPECT_EQ(expected, stream.Bytes()) << "insertion order, never sorted by saving";

    stream.Seek(LARGE_INTEGER(), 0, nullptr);
    CConfigInterpreterList read;
    ASSERT_EQ(S_OK, read.LoadFromStream(&stream));
    ASSERT_EQ(2, read.GetCount());
    Entry back;
    ASSERT_EQ(S_OK, read.FindByUniqueName(L"b", &back));
    EXPECT_EQ(first->SaveXml(true), back->SaveXml(true));
    EXPECT_EQ(L"two\r\nlines", back->GetSetup());

    Entry sorted;
    // Called for its side effect: reading by index sorts the list by display name. It has to come
    // after the first save, which expects insertion order, Zeta before alpha.
    list.GetAt(0, &sorted);
    CMemStream after;
    ASSERT_EQ(S_OK, list.SaveToStream(&after));
    Bytes inNameOrder;
    AppendUInt32(inNameOrder, 2);
    AppendEntry(inNameOrder, CompactUtf8(L"alpha", L"a"));
    AppendEntry(inNameOrder, ToUtf8(first->SaveXml(true)));
    EXPECT_EQ(inNameOrder, after.Bytes()) << "display-name order once read by index";
}

TEST(ConfigInterpreterListStream, DamagedStreams)
{
    const std::string a = CompactUtf8(L"A", L"a");
    const std::string b = CompactUtf8(L"B", L"b");
    const std::string c = CompactUtf8(L"C", L"c");
    struct Case
    {
        const char* name;
        Bytes bytes;
        long result;
        // Unique names in the order the lookup below tries them, not in stream order. The name
        // "old" is in no row, so each row also checks that the earlier contents are gone, even
        // after a failed load.
        std::vector<std::wstring> loaded;
        size_t ignored;  // "ignoring" reports
    };
    // The count is written as given and not taken from the entries, so a row can claim more or
    // fewer than follow.
    auto stream = [](UINT32 count, std::initializer_list<std::string> entries) {
        Bytes out;
        AppendUInt32(out, count);
        for (const std::string& entry : entries)
            AppendEntry(out, entry);
        return out;
    };
    Bytes oversize;
    AppendUInt32(oversize, 3);
    AppendUInt32(oversize, 200000);
    oversize.insert(oversize.end(), 16, 'x');  // fewer bytes than it claims: passed over to the end
    Bytes zeroFirst;
    AppendUInt32(zeroFirst, 2);
    AppendUInt32(zeroFirst, 0);
    AppendEntry(zeroFirst, b);
    Bytes bigSkipped;
    AppendUInt32(bigSkipped, 2);
    // One byte over the limit of 102400. The payload is present in full, so the next size is found
    // only if exactly 102401 bytes are passed over.
    AppendUInt32(bigSkipped, 102401);
    bigSkipped.insert(bigSkipped.end(), 102401, 'x');
    AppendEntry(bigSkipped, b);
    Bytes shortSize = stream(3, {a});
    // Two of the four bytes of the second entry's size.
    shortSize.push_back(7);
    shortSize.push_back(0);
    // An entry that cannot be used costs one report and leaves the result S_OK, while running out
    // of bytes gives kShortRead and keeps the entries already loaded. The reserved name is dropped
    // without a report. With the top bit set in the count, nothing is loaded, not even the entry
    // that follows.
    std::vector<Case> cases = {
        {"second of three has bad XML", stream(3, {a, "<ic><dn v=\"x\"></ic>", c}), S_OK, {L"a", L"c"}, 1},
        {"second of three has another root", stream(3, {a, "<x/>", c}), S_OK, {L"a", L"c"}, 1},
        {"zero size first", zeroFirst, S_OK, {L"b"}, 1},
        {"size over the limit passed over", bigSkipped, S_OK, {L"b"}, 1},
        {"size 200000 beyond the end of a memory stream", oversize, kShortRead, {}, 1},
        {"the reserved name read and not added",
         stream(2, {CompactUtf8(L"D", L"http://schemas.ostrova.example/utf8default"), b}), S_OK, {L"b"}, 0},
        {"count with the top bit set", stream(0x80000001u, {a}), S_OK, {}, 0},
        {"only two bytes", Bytes{1, 0}, kShortRead, {}, 0},
        {"a size cut short", shortSize, kShortRead, {L"a"}, 0},
        {"a huge count over a memory stream", stream(0x7fffffff, {a}), kShortRead, {L"a"}, 0},
        {"trailing bytes after the count's entries", stream(1, {a, b}), S_OK, {L"a"}, 0},
        // Found by the random-input driver: 40,000 ">" are written as "&gt;", over the
        // limit, so the list loaded but could never be saved again.
        {"an entry whose written form is over the limit",
         stream(2, {"<ic><un v=\"a\"/><dn v=\"" + std::string(40000, '>') + "\"/></ic>", b}), S_OK, {L"b"}, 1},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        // A new log for each row, so reports from one row are not counted in the next.
        CScopedTestLog active;
        CMemStream memory(row.bytes);
        CConfigInterpreterList list;
        list.Add(Make(L"old", L"old"));
        EXPECT_EQ(row.result, list.LoadFromStream(&memory));
        std::vector<std::wstring> names;
        for (const wchar_t* name : {L"old", L"a", L"b", L"c", L"http://schemas.ostrova.example/utf8default"})
        {
            Entry found;
            if (list.FindByUniqueName(name, &found) == S_OK)
                names.push_back(name);
        }
        EXPECT_EQ(row.loaded, names);
        EXPECT_EQ(row.ignored, CountReports(active, kIgnored));
    }
}

TEST(ConfigInterpreterListStream, AHugeCountThroughAnItemStreamEndsWithTheItem)
{
    // The item stream reports the count asked for even past its end, so the
    // reader cannot see a short read there.
    struct Case
    {
        const char* name;
        UINT32 count;
        size_t tail;  // bytes after the entry that cut a size short
        // A size cut short counts as an entry read: in the last row, entry a and the two stray
        // bytes make 2 of 3, and the second of them is reported as ignored.
        int read;     // entries read before the end
    } cases[] = {
        {"a huge count", 0x7fffffff, 0, 1},
        {"a count one too high", 2, 0, 1},
        {"a count two too high and a size cut short", 3, 2, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog active;
        boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
        Bytes bytes;
        AppendUInt32(bytes, c.count);
        AppendEntry(bytes, CompactUtf8(L"A", L"a"));
        bytes.insert(bytes.end(), c.tail, 0);
        store->SetByteList(L"Options", L"Interpreters", bytes);
        CRegistryStream stream(store, L"Options", L"Interpreters", CRegistryStream::ReadOnly);
        CConfigInterpreterList list;
        DWORD started = GetTickCount();
        EXPECT_EQ(S_OK, list.LoadFromStream(&stream));
        // Without noticing the end, the loop would run 2147483647 times. The unsigned difference
        // stays right even if the tick count wraps between the two calls.
        EXPECT_LT(GetTickCount() - started, 2000u);
        EXPECT_EQ(1, list.GetCount());
        EXPECT_EQ(c.tail > 0 ? 1u : 0u, CountReports(active, kIgnored)) << "no entries made up past the end";
        EXPECT_EQ(1u, active.Log().CountHolding(L"Interpreter list ends after " + std::to_wstring(c.read) + L" of its " +
                                                std::to_wstring(c.count) +
                                                L" entries"));
    }
}

// A host's stream that cannot seek, or seeks only by reading.
class CForwardOnlyStream : public CMemStream
{
public:
    explicit CForwardOnlyStream(const std::vector<unsigned char>& bytes) : CMemStream(bytes) {}
    // Counts the call and leaves the position alone, so the caller has to fall back on reading.
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override
    {
        ++seeks;
        return E_NOTIMPL;
    }
    int seeks = 0;
};

TEST(ConfigInterpreterListStream, AStreamThatCannotSeek)
{
    const std::string a = CompactUtf8(L"A", L"a");
    const std::string b = CompactUtf8(L"B", L"b");
    Bytes valid;
    AppendUInt32(valid, 2);
    AppendEntry(valid, a);
    AppendEntry(valid, b);
    Bytes oversize;
    AppendUInt32(oversize, 3);
    AppendEntry(oversize, a);
    AppendUInt32(oversize, 200000);
    // All 200000 bytes are really there, because the reader must consume them to reach entry b.
    oversize.insert(oversize.end(), 200000, 'x');
    AppendEntry(oversize, b);
    struct Case
    {
        const char* name;
        Bytes bytes;
        // Expected calls to Seek. Zero for a valid list means that loading may not seek even to
        // ask for its position or the stream's length.
        int seeks;
        size_t ignored;
    } cases[] = {
        {"a valid list", valid, 0, 0},
        {"an entry over the limit, passed over by reading", oversize, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog active;
        CForwardOnlyStream stream(c.bytes);
        CConfigInterpreterList list;
        EXPECT_EQ(S_OK, list.LoadFromStream(&stream));
        Entry found;
        EXPECT_EQ(S_OK, list.FindByUniqueName(L"a", &found));
        EXPECT_EQ(S_OK, list.FindByUniqueName(L"b", &found));
        EXPECT_EQ(2, list.GetCount());
        EXPECT_EQ(c.seeks, stream.seeks) << "seeking only to pass over an entry";
        EXPECT_EQ(c.ignored, CountReports(active, kIgnored));
    }
}

TEST(ConfigInterpreterListStream, TheWriterRefusesWhatTheReaderWouldSkip)
{
    // The first name fills the limit before any markup is added. The last needs its explicit
    // length of 8, since a plain literal would end at the NUL and leave a valid "cut".
    struct Case
    {
        const char* name;
        std::wstring displayName;
    } cases[] = {
        {"compact XML over the limit", std::wstring(102400, L'x')},
        {"an unpaired surrogate", std::wstring(L"bad \xd800 text")},
        {"a NUL inside a field", std::wstring(L"cut\0here", 8)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScopedTestLog active;
        CConfigInterpreterList list;
        // A good entry goes first: a writer that checked entries as it wrote them would already
        // have put out the count and this one before it met the bad one.
        list.Add(Make(L"fine", L"fine"));
        list.Add(Make(c.displayName, L"bad"));
        // Starts with two bytes so that overwriting or clearing the stream shows up as well as
        // appending to it.
        CMemStream stream(Bytes{9, 9});
        EXPECT_LT(list.SaveToStream(&stream), 0);
        EXPECT_EQ((Bytes{9, 9}), stream.Bytes()) << "nothing written";
        EXPECT_GE(active.Log().Count(), 1u);
        EXPECT_EQ(1u, active.Log().CountHolding(L"config \"bad\"")) << "the refusal names the entry";
    }
    // Just under the limit is written and read back.
    CConfigInterpreterList list;
    // Each x takes one byte, so the name fills what the markup leaves. If the markup took 100
    // bytes, the name would be 102300 characters long.
    const size_t overhead = CompactUtf8(L"", L"a").size();
    list.Add(Make(std::wstring(102400 - overhead, L'x'), L"a"));
    CMemStream stream;
    ASSERT_EQ(S_OK, list.SaveToStream(&stream));
    stream.Seek(LARGE_INTEGER(), 0, nullptr);
    CConfigInterpreterList read;
    ASSERT_EQ(S_OK, read.LoadFromStream(&stream));
    EXPECT_EQ(1, read.GetCount());
}

// A plug-in file is read whole as one entry: its entry is kept even when its
// written form is over the limit, and only the writer refuses it.
TEST(ConfigInterpreterListStream, OneEntryReadAloneIsKeptWhateverItsWrittenLength)
{
    CScopedTestLog active;
    // A raw quote is legal in element text and takes one byte here. In the compact form's quoted
    // attributes it has to be escaped, and at six bytes each 60000 quotes grow to 360000, far over
    // the limit.
    const std::string quotes(60000, '"');
    const std::string verbose = "<InterpreterConfig><uniquename>plug.q</uniquename><displayname>" + quotes +
                                "</displayname></InterpreterConfig>";
    CMemStream file(Bytes(verbose.begin(), verbose.end()));
    CConfigInterpreterList list;
    // There is no count or size in front of a single entry, so the caller passes the length.
    ASSERT_EQ(S_OK, list.LoadConfigFromStream(&file, verbose.size()));
    Entry entry;
    ASSERT_EQ(S_OK, list.FindByUniqueName(L"plug.q", &entry));
    EXPECT_EQ(std::wstring(quotes.begin(), quotes.end()), entry->GetDisplayName());
    // Must stay ahead of the save below, which adds a report of its own.
    EXPECT_EQ(0u, active.Log().Count());

    CMemStream stream;
    EXPECT_EQ(kBadData, list.SaveToStream(&stream));
    EXPECT_TRUE(stream.Bytes().empty());
    EXPECT_EQ(1u, active.Log().CountHolding(L"Checking size of config \"plug.q\""));
}

TEST(ConfigInterpreterListStream, OverrideWithStream)
{
    CConfigInterpreterList defaults;
    Entry text = Make(L"Text", L"text");
    defaults.Add(text);

    // An absent item reads as an empty list.
    boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
    {
        CRegistryStream absent(store, L"Options", L"Interpreters");
        // Overriding with an empty list succeeds and leaves the defaults alone, where loading one
        // would clear them.
        EXPECT_EQ(S_OK, defaults.OverrideWithStream(&absent));
    }
    EXPECT_EQ(1, defaults.GetCount());
    EXPECT_TRUE(text->IsActive());

    CConfigInterpreterList stored;
    // Shares the unique name "text" with the default but differs in display name and active state,
    // which shows the side each value is taken from.
    Entry user = Make(L"Mine", L"text");
    user->SetActive(false);
    stored.Add(user);
    CMemStream stream;
    ASSERT_EQ(S_OK, stored.SaveToStream(&stream));
    stream.Seek(LARGE_INTEGER(), 0, nullptr);
    EXPECT_EQ(S_OK, defaults.OverrideWithStream(&stream));
    Entry merged;
    ASSERT_EQ(S_OK, defaults.FindByUniqueName(L"text", &merged));
    // The stored entry decides whether the interpreter is active, while the display name stays
    // that of the default.
    EXPECT_FALSE(merged->IsActive());
    EXPECT_EQ(L"Text", merged->GetDisplayName());

    CScopedTestLog active;
    // One byte cannot hold the count, and the failed read is passed on to the caller.
    CMemStream broken(Bytes{1});
    EXPECT_EQ(kShortRead, defaults.OverrideWithStream(&broken));
}

TEST(ConfigInterpreterListStream, MissingStreams)
{
    CScopedTestLog active;
    CConfigInterpreterList list;
    EXPECT_EQ(E_POINTER, list.LoadFromStream(nullptr));
    EXPECT_EQ(E_POINTER, list.SaveToStream(nullptr));
    EXPECT_EQ(E_POINTER, list.LoadConfigFromStream(nullptr, 10));
    // One report for each of the three refused calls.
    EXPECT_EQ(3u, active.Log().Count());
}

} // namespace
