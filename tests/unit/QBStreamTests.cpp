/*
 * Runs two in-memory byte streams through tables of seeks, reads and writes, checking the result
 * code, the reported count and the content left behind. CMemStream has a single position that
 * reads, writes and seeks share, and a write cuts off whatever lay beyond it. CStdStringStream
 * keeps reading and writing apart: a seek moves only the write position, and a write overwrites in
 * place. Each table case starts from a new stream, so no case depends on the one before.
 */
#include "common/QBStream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

typedef std::vector<unsigned char> Bytes;

// Preset for output values. No call here should produce it, so finding it again afterwards proves
// that the callee left the output alone, which a preset of 0 could not show.
const ULONG kUntouched = 0xDEADBEEF;

LARGE_INTEGER Move(LONGLONG value)
{
    LARGE_INTEGER move;
    move.QuadPart = value;
    return move;
}

Bytes Range(unsigned char count)
{
    Bytes bytes;
    for (unsigned char i = 0; i < count; ++i)
        bytes.push_back(i);
    return bytes;
}

// A memory stream holding the bytes 0 to 9, positioned as asked.
class MemStreamTest : public testing::Test
{
protected:
    // Expects a new or rewound stream: the write goes in at the current position, and the seek
    // with origin 0 then moves to the wanted start. A failed ASSERT leaves only this helper, not
    // the test that called it.
    void Fill(DWORD position)
    {
        Bytes ten = Range(10);
        ASSERT_EQ(S_OK, m_stream.Write(ten.data(), 10, nullptr));
        ASSERT_EQ(S_OK, m_stream.Seek(Move(position), 0, nullptr));
    }

    CMemStream m_stream;
};

TEST_F(MemStreamTest, SeekTable)
{
    // Origins 0 and 1 add the move to the start or to the current position, while origin 2
    // subtracts it from the length: with ten bytes, move 3 gives 10 - 3 = 7, and move -1 would
    // give 11 and is refused. Targets from 0 to 10 inclusive are accepted.
    struct Case
    {
        DWORD start;
        DWORD origin;
        LONGLONG move;
        HRESULT hr;
        DWORD position;  // afterwards; the start when refused
    } cases[] = {
        {5, 0, 0, S_OK, 0},
        {5, 0, 10, S_OK, 10},  // the length itself: at the end
        {5, 0, 11, E_FAIL, 5},  // length + 1
        {5, 0, -1, E_FAIL, 5},
        {5, 1, 2, S_OK, 7},
        {5, 1, 5, S_OK, 10},
        {5, 1, 6, E_FAIL, 5},
        {5, 1, -5, S_OK, 0},
        {5, 1, -6, E_FAIL, 5},
        {5, 2, 0, S_OK, 10},  // origin 2 counts back from the end
        {5, 2, 3, S_OK, 7},
        {5, 2, 10, S_OK, 0},
        {5, 2, 11, E_FAIL, 5},
        {5, 2, -1, E_FAIL, 5},
        {5, 9, 4, S_OK, 0},                 // an unknown origin goes to the start
        {5, 0, 0x100000003LL, S_OK, 3},     // only the low 32 bits count
        {5, 1, 0x1FFFFFFFFLL, S_OK, 4},     // ... as a signed number: -1
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " origin " << c.origin << " move " << c.move);
        m_stream = CMemStream();
        Fill(c.start);
        ULARGE_INTEGER reported;
        reported.QuadPart = kUntouched;
        EXPECT_EQ(c.hr, m_stream.Seek(Move(c.move), c.origin, &reported));
        EXPECT_EQ(c.position, m_stream.Position());
        EXPECT_EQ(c.hr == S_OK ? c.position : kUntouched, reported.QuadPart);
        EXPECT_EQ(Range(10), m_stream.Bytes());
    }
}

TEST_F(MemStreamTest, ReadTable)
{
    struct Case
    {
        DWORD start;
        long count;
        Bytes expected;
    } cases[] = {
        {0, 4, {0, 1, 2, 3}},
        {8, 4, {8, 9}},  // a short read reports what it moved
        {10, 4, {}},     // at the end: not an error
        {3, 0, {}},
        {3, -5, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        m_stream = CMemStream();
        Fill(c.start);
        unsigned char buffer[8] = {};
        ULONG read = kUntouched;
        EXPECT_EQ(S_OK, m_stream.Read(buffer, c.count, &read));
        EXPECT_EQ(c.expected.size(), read);
        EXPECT_EQ(c.expected, Bytes(buffer, buffer + read));
        // The position advances by what was delivered, not by the request: from 8, a request for 4
        // moves 2 bytes and ends at 10.
        EXPECT_EQ(c.start + read, m_stream.Position());
    }
}

TEST_F(MemStreamTest, WriteTable)
{
    const unsigned char data[] = {0xA0, 0xA1, 0xA2, 0xA3};
    struct Case
    {
        DWORD start;
        long count;
        Bytes expected;
        // Start plus bytes written, which for a write that moves something is also the new length:
        // 3 + 2 = 5, and the old bytes 3 to 9 are gone.
        DWORD position;
        ULONG written;
    } cases[] = {
        // Rewriting from the start replaces the content whole: what lay beyond is dropped.
        {0, 4, {0xA0, 0xA1, 0xA2, 0xA3}, 4, 4},
        {3, 2, {0, 1, 2, 0xA0, 0xA1}, 5, 2},
        {8, 4, {0, 1, 2, 3, 4, 5, 6, 7, 0xA0, 0xA1, 0xA2, 0xA3}, 12, 4},
        {10, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA0}, 11, 1},
        // Zero or negative counts change nothing, even before the end.
        {3, 0, Range(10), 3, 0},
        {3, -2, Range(10), 3, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "start " << c.start << " count " << c.count);
        m_stream = CMemStream();
        Fill(c.start);
        ULONG written = kUntouched;
        EXPECT_EQ(S_OK, m_stream.Write(data, c.count, &written));
        EXPECT_EQ(c.written, written);
        EXPECT_EQ(c.expected, m_stream.Bytes());
        EXPECT_EQ(c.position, m_stream.Position());
    }
}

TEST_F(MemStreamTest, NullBuffersAreRefusedAndCountsMayBeOmitted)
{
    Fill(2);
    EXPECT_EQ(E_POINTER, m_stream.Write(nullptr, 3, nullptr));
    EXPECT_EQ(E_POINTER, m_stream.Read(nullptr, 3, nullptr));
    EXPECT_EQ(Range(10), m_stream.Bytes());
    EXPECT_EQ(2u, m_stream.Position());
    unsigned char byte = 0;
    EXPECT_EQ(S_OK, m_stream.Read(&byte, 1, nullptr));
    EXPECT_EQ(2, byte);
}

TEST_F(MemStreamTest, TakeBytesEmptiesTheStream)
{
    Fill(4);
    // All ten bytes come out although the position is 4: taking ignores the position and then
    // resets it to 0.
    EXPECT_EQ(Range(10), m_stream.TakeBytes());
    EXPECT_TRUE(m_stream.Bytes().empty());
    EXPECT_EQ(0u, m_stream.Position());
}

// Makes one Read of at most count bytes and trims the buffer to the number reported, so a
// comparison with the result checks the count as well as the bytes.
std::string ReadAll(CStdStringStream& stream, long count, ULONG* read = nullptr)
{
    std::string buffer(static_cast<size_t>(count), '\0');
    ULONG moved = 0;
    EXPECT_EQ(S_OK, stream.Read(&buffer[0], count, &moved));
    if (read != nullptr)
        *read = moved;
    buffer.resize(moved);
    return buffer;
}

TEST(StdStringStream, ReadReportsTheBytesDeliveredAndWritesGoOnAfterTheEnd)
{
    CStdStringStream stream;
    ASSERT_EQ(S_OK, stream.Write("abcd", 4, nullptr));
    ULONG read = kUntouched;
    EXPECT_EQ("abcd", ReadAll(stream, 10, &read));
    EXPECT_EQ(4u, read);
    EXPECT_EQ("", ReadAll(stream, 10, &read));
    EXPECT_EQ(0u, read);

    // Reading to the end must not leave the stream refusing writes.
    ULONG written = kUntouched;
    EXPECT_EQ(S_OK, stream.Write("ef", 2, &written));
    EXPECT_EQ(2u, written);
    // The read position stayed at 4 while the write appended, so only the new bytes come back.
    EXPECT_EQ("ef", ReadAll(stream, 10));
    EXPECT_EQ("abcdef", stream.Text());
}

TEST(StdStringStream, SeekMovesOnlyTheWritePosition)
{
    CStdStringStream stream;
    ASSERT_EQ(S_OK, stream.Write("abcdef", 6, nullptr));
    ASSERT_EQ(S_OK, stream.Seek(Move(0), 0, nullptr));
    ASSERT_EQ(S_OK, stream.Write("XY", 2, nullptr));
    EXPECT_EQ("XYc", ReadAll(stream, 3));
    EXPECT_EQ("XYcdef", stream.Text());
}

TEST(StdStringStream, SeekTable)
{
    // Writing "abcdef" leaves the write position at 6, so origin 1 with -2 gives 4 and the X
    // replaces the e. Origin 2 adds the move here, so -1 gives 5; CMemStream subtracts it.
    struct Case
    {
        DWORD origin;
        LONGLONG move;
        HRESULT hr;
        ULONGLONG position;
        const char* text;  // after writing "X" at the write position
    } cases[] = {
        {0, 2, S_OK, 2, "abXdef"},
        {0, 6, S_OK, 6, "abcdefX"},
        {2, -1, S_OK, 5, "abcdeX"},
        {1, -2, S_OK, 4, "abcdXf"},
        {1, 0, S_OK, 6, "abcdefX"},
        // Refused moves fail, keep the position and leave the stream writable.
        {0, 7, E_FAIL, kUntouched, "abcdefX"},
        {0, -1, E_FAIL, kUntouched, "abcdefX"},
        {2, 1, E_FAIL, kUntouched, "abcdefX"},
        {1, -7, E_FAIL, kUntouched, "abcdefX"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "origin " << c.origin << " move " << c.move);
        CStdStringStream stream;
        ASSERT_EQ(S_OK, stream.Write("abcdef", 6, nullptr));
        ULARGE_INTEGER reported;
        reported.QuadPart = kUntouched;
        EXPECT_EQ(c.hr, stream.Seek(Move(c.move), c.origin, &reported));
        EXPECT_EQ(c.position, reported.QuadPart);
        EXPECT_EQ(S_OK, stream.Write("X", 1, nullptr));
        EXPECT_EQ(c.text, stream.Text());
    }
}

} // namespace
