/*
 * Checks that a stream is read whole into a string, or that the string stays as it was and the
 * failure is returned and logged. Most tests drive ReadStreamIntoString and GetStreamSize through
 * a fake whose size, portions and result codes they choose; the last one uses real files. The
 * fixture keeps a recording log active, so the reports can be counted and compared.
 */
#include "common/FileStreamFunc.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testsupport::CScopedTestLog;

// A stream that claims a size of its choosing and hands out its bytes in pieces.
class CFakeStream : public INTERNAL_IFC::IFileStream
{
public:
    std::string data;
    // Kept apart from the data so that a stream can claim more bytes than it holds, or a huge size
    // without the memory.
    ULONGLONG size = 0;
    ULONG piece = 0xFFFFFFFF;  // most bytes one read delivers
    HRESULT seekResult = S_OK;
    HRESULT statResult = S_OK;
    HRESULT readResult = S_OK;
    std::string::size_type position = 0;
    int reads = 0;
    // Shows how much the reader asked for at first, whatever was then delivered.
    ULONG firstReadCount = 0;

    HRESULT GetPath(std::wstring* path) override
    {
        *path = L"fake";
        return S_OK;
    }
    bool IsOpen() override { return true; }
    HRESULT Close() override { return S_OK; }
    // Delivers the smallest of the requested count, the piece size and what is left. At the end of
    // the data it returns zero bytes with the same result code, so a reader has to watch the byte
    // count to stop.
    HRESULT Read(void* buffer, ULONG count, ULONG* read) override
    {
        // Counted before the failure check, so failed calls are included.
        if (reads++ == 0)
            firstReadCount = count;
        *read = 0;
        if (FAILED(readResult))
            return readResult;
        // The position must not pass the end of the data, or the unsigned subtraction would wrap
        // to a huge number.
        std::string::size_type n = std::min<std::string::size_type>({count, piece, data.size() - position});
        std::memcpy(buffer, data.data() + position, n);
        position += n;
        *read = static_cast<ULONG>(n);
        return readResult;
    }
    HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override
    {
        if (FAILED(seekResult))
            return seekResult;
        // The reader may only rewind to the very start and must not ask for the new position.
        EXPECT_EQ(0, move.QuadPart);
        EXPECT_EQ(static_cast<DWORD>(STREAM_SEEK_SET), origin);
        EXPECT_EQ(nullptr, newPosition);
        position = 0;
        return S_OK;
    }
    HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
    HRESULT Flush() override { return S_OK; }
    HRESULT Stat(STATSTG* stat, DWORD flags) override
    {
        // Without the name, Stat allocates no string that the caller would have to free.
        EXPECT_EQ(static_cast<DWORD>(STATFLAG_NONAME), flags);
        if (FAILED(statResult))
            return statResult;
        stat->cbSize.QuadPart = size;
        return statResult;
    }
};

class StreamReads : public testing::Test
{
protected:
    CScopedTestLog m_active;
};

TEST_F(StreamReads, WholeStreamFromItsStartInPieces)
{
    CFakeStream stream;
    // The explicit length keeps the zero byte and what follows it; the literal alone would end
    // after "hello".
    stream.data = std::string("hello\0world", 11);
    stream.size = stream.data.size();
    // Eleven bytes arrive as 4, 4 and 3, so a single read is not enough.
    stream.piece = 4;
    // Starts in the middle: without the rewind the text would begin at "lo".
    stream.position = 3;
    stream.readResult = S_FALSE;  // a stream's success code is handed on
    std::string out;
    EXPECT_EQ(S_FALSE, ReadStreamIntoString(&stream, &out));
    EXPECT_EQ(stream.data, out);
    EXPECT_EQ(0u, m_active.Log().Count());
}

TEST_F(StreamReads, EmptyStreamGivesEmptyTextWithoutReading)
{
    CFakeStream stream;
    // Old content has to be replaced even though no read takes place.
    std::string out = "stale";
    EXPECT_EQ(S_OK, ReadStreamIntoString(&stream, &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(0, stream.reads);
}

TEST_F(StreamReads, FailuresLeaveTheTextAndAreReportedAtEachLevel)
{
    const HRESULT kBadData = static_cast<HRESULT>(0x80040612);
    const HRESULT kShortRead = static_cast<HRESULT>(0x8004060E);
    struct Case
    {
        const char* name;
        std::string data;
        ULONGLONG size;
        HRESULT seek, stat, read;
        HRESULT hr;
        std::vector<std::wstring> reports;  // starts of the reports, innermost first
    };
    // The short read claims 5 bytes but holds 3, so a read that delivers nothing must end the loop
    // with an error. A failing Stat gives two reports, because GetStreamSize reports it and its
    // caller reports it again. The low half of 0x100000010 is only 0x10, so a check on 32 bits
    // would let that size through.
    const std::vector<Case> cases = {
        {"short read", "abc", 5, S_OK, S_OK, S_OK, kShortRead, {L"ERROR: Checking bytes read failed"}},
        {"read fails", "abc", 3, S_OK, S_OK, E_ACCESSDENIED, E_ACCESSDENIED,
         {L"ERROR: Reading stream into string failed"}},
        {"seek fails", "abc", 3, STG_E_INVALIDFUNCTION, S_OK, S_OK, STG_E_INVALIDFUNCTION,
         {L"ERROR: Seeking to start of stream failed"}},
        {"stat fails", "abc", 3, S_OK, E_HANDLE, S_OK, E_HANDLE,
         {L"ERROR: Getting size failed", L"ERROR: Getting stream size failed"}},
        {"one byte over the limit", "", kMaxStreamStringSize + 1, S_OK, S_OK, S_OK, kBadData,
         {L"ERROR: Checking stream size failed"}},
        {"high half of the size set", "", 0x100000010ULL, S_OK, S_OK, S_OK, kBadData,
         {L"ERROR: Checking stream size failed"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The log is shared by all rows, so entries of the previous one must go first.
        m_active.Log().Clear();
        CFakeStream stream;
        stream.data = c.data;
        stream.size = c.size;
        stream.seekResult = c.seek;
        stream.statResult = c.stat;
        stream.readResult = c.read;
        std::string out = "kept";
        EXPECT_EQ(c.hr, ReadStreamIntoString(&stream, &out));
        EXPECT_EQ("kept", out);
        if (c.hr == kBadData)
        {
            EXPECT_EQ(0, stream.reads);  // nothing allocated or read for an oversized stream
        }
        std::vector<testsupport::CRecordingLog::Entry> entries = m_active.Log().Entries();
        // Stops the test on a mismatch, since the loop below indexes both lists with one counter.
        ASSERT_EQ(c.reports.size(), entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
        {
            EXPECT_EQ(c.hr, entries[i].hr);
            // Only the start is compared, because the rest holds the last error and a source line
            // that shifts with edits.
            EXPECT_EQ(c.reports[i], entries[i].text.substr(0, c.reports[i].size())) << entries[i].text;
            EXPECT_NE(std::wstring::npos, entries[i].text.find(L" - FileStreamFunc.cpp")) << entries[i].text;
        }
    }
}

// A stream of exactly the limit is read: its read is asked for the whole size. The
// fake fails that read, so only the buffer is paid for.
TEST_F(StreamReads, StreamOfExactlyTheLimitIsRead)
{
    CFakeStream stream;
    stream.size = kMaxStreamStringSize;
    stream.readResult = E_ABORT;
    std::string out;
    EXPECT_EQ(E_ABORT, ReadStreamIntoString(&stream, &out));
    // A failed read is not tried again.
    EXPECT_EQ(1, stream.reads);
    EXPECT_EQ(static_cast<ULONG>(kMaxStreamStringSize), stream.firstReadCount);
}

TEST_F(StreamReads, SizeComesFromStat)
{
    CFakeStream stream;
    // Needs more than 32 bits, so both halves must be passed on. It also shows that the limit
    // belongs to reading into a string and not to asking for the size.
    stream.size = 0x123456789ULL;
    ULARGE_INTEGER size = {};
    EXPECT_EQ(S_OK, GetStreamSize(&stream, &size));
    EXPECT_EQ(0x123456789ULL, size.QuadPart);

    EXPECT_EQ(E_POINTER, GetStreamSize(nullptr, &size));
    std::string out;
    EXPECT_EQ(E_POINTER, ReadStreamIntoString(nullptr, &out));
    // The two null calls give two reports together, while a failing Stat gives two for one
    // ReadStreamIntoString call.
    EXPECT_EQ(2u, m_active.Log().Count());
}

TEST_F(StreamReads, FilesThroughTheStreamLibrary)
{
    testsupport::CTempFolder temp;
    // A byte order mark, a zero byte and 0xFF must come through unchanged: the reader neither
    // converts the text nor stops at the zero.
    const std::string bytes("\xef\xbb\xbf<x>\0\xff</x>", 11);
    testsupport::WriteWholeFile(temp.File(L"full.xml"), bytes);
    testsupport::WriteWholeFile(temp.File(L"empty.xml"), "");

    RILLET::FileStreamPtr stream;
    ASSERT_EQ(S_OK, RILLET::OpenRead(temp.File(L"full.xml"), 1, &stream));
    std::string out;
    EXPECT_EQ(S_OK, ReadStreamIntoString(stream.get(), &out));
    EXPECT_EQ(bytes, out);

    // Reuses the pointer, which now refers to the empty file in place of the first one.
    ASSERT_EQ(S_OK, RILLET::OpenRead(temp.File(L"empty.xml"), 1, &stream));
    out = "stale";
    EXPECT_EQ(S_OK, ReadStreamIntoString(stream.get(), &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(0u, m_active.Log().Count());
}

} // namespace
