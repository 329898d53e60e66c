/*
 * Checks the Base64 encoder and decoder through their in-memory and their stream functions, which
 * have to agree on the same data. Tables fix the exact text, the result codes and how far the
 * input is read; a final test sends random data through both directions. The fixture records the
 * active log, so a test can demand one report for a failure and none for a success. Each check of
 * a report also clears the log for the next call.
 */
#include "common/base64.h"

#include "TestSupport.h"
#include "common/QBStream.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <string>
#include <vector>

namespace {

typedef std::vector<BYTE> Bytes;

// The code expected from the encoder when its input ends early. The value is too large for a
// positive long, so the cast makes it negative, as a failing HRESULT is.
const long kShortRead = static_cast<long>(0x8004060EUL);

Bytes Range(int count)
{
    Bytes bytes;
    for (int i = 0; i < count; ++i)
        bytes.push_back(static_cast<BYTE>(i));
    return bytes;
}

// The conversion to BYTE keeps the bits, so the character \xFF becomes 255 even where char is
// signed.
Bytes ToBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Cuts each character down to a char, which is enough for the plain ASCII parts of the reports
// compared here.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

// A stream over a copy of the given bytes, positioned at the start.
void Load(CMemStream& stream, const std::string& text)
{
    ASSERT_EQ(S_OK, stream.Write(text.data(), static_cast<long>(text.size()), nullptr));
    // Goes back to offset 0 from the start, so that reading begins with the first byte just
    // written.
    ASSERT_EQ(S_OK, stream.Seek(LARGE_INTEGER(), 0, nullptr));
}

// A stream whose reads or writes fail with a given code.
class CFailingStream : public INTERNAL_IFC::IQBStream
{
public:
    CFailingStream(HRESULT readResult, HRESULT writeResult) : m_read(readResult), m_write(writeResult) {}
    // Claims that everything was written even when the code is a failure, so a caller that looks
    // only at the count would miss the error.
    HRESULT Write(const void*, long count, ULONG* written) override
    {
        if (written != nullptr)
            *written = static_cast<ULONG>(count);
        return m_write;
    }
    HRESULT Read(void* buffer, long count, ULONG* read) override
    {
        // "A" is a valid Base64 character and the count is complete, so the result code is the
        // only sign of trouble.
        memset(buffer, 'A', static_cast<size_t>(count));
        if (read != nullptr)
            *read = static_cast<ULONG>(count);
        return m_read;
    }
    HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return E_NOTIMPL; }

private:
    HRESULT m_read;
    HRESULT m_write;
};

// Failures of the stream functions are reported to the active log.
class Base64Test : public testing::Test
{
protected:
    struct Decoded
    {
        long hr;
        Bytes bytes;
        DWORD inputRead;  // the input stream's position afterwards
    };

    // The length is passed separately from the text so that tests can set it shorter, longer or
    // negative.
    static Decoded Decode(const std::string& text, int length)
    {
        CMemStream in;
        Load(in, text);
        CMemStream out;
        long hr = Base64DecodeStream(&in, length, &out);
        return Decoded{hr, out.Bytes(), in.Position()};
    }
    static Decoded Decode(const std::string& text) { return Decode(text, static_cast<int>(text.size())); }

    // The one report in the log: its code and the start of its text.
    void ExpectOneReport(long hr, const std::string& step)
    {
        std::vector<testsupport::CRecordingLog::Entry> entries = m_log->Entries();
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(hr, entries[0].hr);
        std::string text = Narrow(entries[0].text);
        // Position 0 means that the report has to begin with this text, for example "ERROR:
        // Checking streams failed" and two line ends.
        EXPECT_EQ(0u, text.find("ERROR: " + step + " failed\r\n\r\n")) << text;
        // The last " - " of the report must be followed by the source file's name and nothing
        // else.
        EXPECT_EQ(" - base64.cpp", text.substr(text.rfind(" - "))) << text;
        m_log->Clear();
    }

    // Has to stay above m_log, because members are initialised in order of declaration and m_log
    // is taken from this one.
    testsupport::CScopedTestLog m_logScope;
    boost::shared_ptr<testsupport::CRecordingLog> m_log = m_logScope.Pointer();
};

TEST_F(Base64Test, EncodeTable)
{
    const std::string line57 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4";
    // A line holds 57 bytes, as 19 groups of 3 give 76 characters. Every line ends in CRLF, the
    // last one too, but empty data gives no line at all. The 58th byte of Range is 57, or 00111001
    // in bits: the first six give 14, "O", and the other two padded with zeros give 16, "Q". The
    // 114 zero bytes fill two lines exactly and must not start a third.
    struct Case
    {
        Bytes data;
        std::string expected;
    } cases[] = {
        {{}, ""},
        {ToBytes("a"), "YQ==\r\n"},
        {ToBytes("ab"), "YWI=\r\n"},
        {ToBytes("abc"), "YWJj\r\n"},
        {ToBytes("abcd"), "YWJjZA==\r\n"},
        {Range(57), line57 + "\r\n"},                 // one full line of 76
        {Range(58), line57 + "\r\nOQ==\r\n"},         // then a line of 4 ending "=="
        {Bytes(114, 0), std::string(76, 'A') + "\r\n" + std::string(76, 'A') + "\r\n"},
        // Every character of the alphabet, in order.
        {{0x00, 0x10, 0x83, 0x10, 0x51, 0x87, 0x20, 0x92, 0x8B, 0x30, 0xD3, 0x8F, 0x41, 0x14, 0x93, 0x51,
          0x55, 0x97, 0x61, 0x96, 0x9B, 0x71, 0xD7, 0x9F, 0x82, 0x18, 0xA3, 0x92, 0x59, 0xA7, 0xA2, 0x9A,
          0xAB, 0xB2, 0xDB, 0xAF, 0xC3, 0x1C, 0xB3, 0xD3, 0x5D, 0xB7, 0xE3, 0x9E, 0xBB, 0xF3, 0xDF, 0xBF},
         "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/\r\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.data.size() << " bytes");
        EXPECT_EQ(c.expected, Base64EncodeList(c.data));
        CMemStream in;
        Load(in, std::string(c.data.begin(), c.data.end()));
        CStdStringStream out;
        EXPECT_EQ(S_OK, Base64EncodeStream(&in, static_cast<int>(c.data.size()), &out));
        EXPECT_EQ(c.expected, out.Text());
    }
    EXPECT_EQ(0u, m_log->Count());
}

// A count of zero or less means no data, whatever the pointer. The input stream is empty, so a
// read of it would show up as a failure instead of S_OK.
TEST_F(Base64Test, EncodeOfNoBytesWritesNothing)
{
    const BYTE data[] = {1, 2, 3};
    EXPECT_EQ("", Base64EncodeBytes(data, 0));
    EXPECT_EQ("", Base64EncodeBytes(data, -3));
    EXPECT_EQ("", Base64EncodeBytes(nullptr, 0));
    CMemStream in;
    CStdStringStream out;
    EXPECT_EQ(S_OK, Base64EncodeStream(&in, 0, &out));
    EXPECT_EQ(S_OK, Base64EncodeStream(&in, INT_MIN, &out));
    EXPECT_EQ("", out.Text());
}

TEST_F(Base64Test, DecodeTable)
{
    // For "YWJj" with a line end, the decoder goes on after the first group, finds only skipped
    // characters and answers S_FALSE. "YWI=" with a line end gives S_OK, because the padding ends
    // the data first. Rows whose bytes contain a null pass an explicit length, as the literal
    // would otherwise stop there.
    struct Case
    {
        std::string text;
        long hr;
        std::string bytes;
    } cases[] = {
        // S_FALSE when the text ends after a whole unpadded group and skipped characters.
        {"YWJj\r\n", S_FALSE, "abc"},
        {"YWJj", S_OK, "abc"},
        {"YWI=\r\n", S_OK, "ab"},
        {"YQ==\r\n", S_OK, "a"},
        {"YWJjZA==\r\n", S_OK, "abcd"},
        {"", S_OK, ""},
        {"\r\n", S_FALSE, ""},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/", S_OK,
         std::string("\x00\x10\x83\x10\x51\x87\x20\x92\x8B\x30\xD3\x8F\x41\x14\x93\x51"
                     "\x55\x97\x61\x96\x9B\x71\xD7\x9F\x82\x18\xA3\x92\x59\xA7\xA2\x9A"
                     "\xAB\xB2\xDB\xAF\xC3\x1C\xB3\xD3\x5D\xB7\xE3\x9E\xBB\xF3\xDF\xBF",
                     48)},
        // Characters outside the alphabet are skipped anywhere.
        {"\r\n YWJj", S_OK, "abc"},
        {"Y W\r\nJ\tj", S_OK, "abc"},
        {"YW-J*j\r\n", S_FALSE, "abc"},
        {"YW\xFFJj", S_OK, "abc"},
        {std::string("YW\0Jj", 5), S_OK, "abc"},
        {"Y\r\nQ\r\n=\r\n=\r\n", S_OK, "a"},
        // Padding in the third place ends the group there.
        {"YQ=A", S_OK, "a"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "text " << c.text);
        Decoded decoded = Decode(c.text);
        EXPECT_EQ(c.hr, decoded.hr);
        EXPECT_EQ(ToBytes(c.bytes), decoded.bytes);
        // Base64DecodeString has no result code, so S_OK and S_FALSE look the same here: both give
        // a list.
        boost::shared_ptr<CT_BYTELIST> list = Base64DecodeString(c.text);
        ASSERT_TRUE(list) << "an empty text gives an empty list, not an empty pointer";
        EXPECT_EQ(ToBytes(c.bytes), *list);
    }
    EXPECT_EQ(0u, m_log->Count());
}

TEST_F(Base64Test, MalformedTextFailsAndIsReported)
{
    // A group needs four characters, and skipped ones don't count: "YWJjY" with a line end has one
    // character in its second group. Padding is refused in the first two places of a group, and in
    // "YWJj==AA" it stands at the start of the second.
    struct Case
    {
        std::string text;
        std::string step;
    } cases[] = {
        // Partial groups at the end.
        {"YWJ", "Validating BASE64 data processed correctly"},
        {"Y", "Validating BASE64 data processed correctly"},
        {"YWJjY\r\n", "Validating BASE64 data processed correctly"},
        {"YWJjYW", "Validating BASE64 data processed correctly"},
        // "=" where the encoder never puts it.
        {"=QAA", "Validating BASE64 padding"},
        {"Y=AA", "Validating BASE64 padding"},
        {"====", "Validating BASE64 padding"},
        {"YWJj==AA", "Validating BASE64 padding"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "text " << c.text);
        // Only the code is checked. Whether groups decoded before the bad one reach the output is
        // left open.
        EXPECT_EQ(E_FAIL, Decode(c.text).hr);
        ExpectOneReport(E_FAIL, c.step);
        // The string version signals failure with an empty pointer, unlike the empty list it gives
        // for an empty text.
        EXPECT_FALSE(Base64DecodeString(c.text));
        ExpectOneReport(E_FAIL, c.step);
    }
}

TEST_F(Base64Test, NothingIsReadAfterAPaddedGroup)
{
    Decoded decoded = Decode("YQ==YWJj");
    EXPECT_EQ(S_OK, decoded.hr);
    EXPECT_EQ(ToBytes("a"), decoded.bytes);
    // The position stays right behind the padding, so a caller can go on reading its own data from
    // there. In the second text even the line end is left in the stream.
    EXPECT_EQ(4u, decoded.inputRead);

    decoded = Decode("YWI=\r\nYWJj");
    EXPECT_EQ(S_OK, decoded.hr);
    EXPECT_EQ(ToBytes("ab"), decoded.bytes);
    EXPECT_EQ(4u, decoded.inputRead);
}

TEST_F(Base64Test, LengthBoundsWhatIsRead)
{
    // The length counts characters of the text, skipped ones included: 6 covers "YWJj" and the
    // line end, which again gives S_FALSE. Zero and negative lengths leave the input untouched.
    struct Case
    {
        std::string text;
        int length;
        long hr;
        std::string bytes;
        DWORD inputRead;
    } cases[] = {
        {"YWJjYWJj", 4, S_OK, "abc", 4},
        {"YWJj\r\nYWJj", 6, S_FALSE, "abc", 6},
        {"YWJjYWJj", 0, S_OK, "", 0},
        {"YWJjYWJj", -1, S_OK, "", 0},
        {"YWJjYWJj", INT_MIN, S_OK, "", 0},
        // A padded group ends the data before a length beyond the input is reached.
        {"YWI=", 100, S_OK, "ab", 4},
        {"YQ==", INT_MAX, S_OK, "a", 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "text " << c.text << " length " << c.length);
        Decoded decoded = Decode(c.text, c.length);
        EXPECT_EQ(c.hr, decoded.hr);
        EXPECT_EQ(ToBytes(c.bytes), decoded.bytes);
        EXPECT_EQ(c.inputRead, decoded.inputRead);
    }
    EXPECT_EQ(0u, m_log->Count());
}

TEST_F(Base64Test, LengthBeyondTheInputEndsAsAPartialGroup)
{
    // Without padding nothing ends the data early, so the decoder asks for more than the 4
    // characters there are. Running out of input is an error, while using up the length after a
    // whole group is not.
    for (int length : {5, 100, INT_MAX})
    {
        SCOPED_TRACE(testing::Message() << "length " << length);
        Decoded decoded = Decode("YWJj", length);
        EXPECT_EQ(E_FAIL, decoded.hr);
        EXPECT_EQ(4u, decoded.inputRead);
        ExpectOneReport(E_FAIL, "Validating BASE64 data processed correctly");
    }
}

TEST_F(Base64Test, ShortReadingInputFailsTheEncoder)
{
    // The first group takes "abc". The second needs 2 bytes for length 5 and 3 bytes for the other
    // lengths, but only "d" is left.
    for (int length : {5, 6, 1000})
    {
        SCOPED_TRACE(testing::Message() << "length " << length);
        CMemStream in;
        Load(in, "abcd");  // fewer bytes than asked for
        CStdStringStream out;
        EXPECT_EQ(kShortRead, Base64EncodeStream(&in, length, &out));
        ExpectOneReport(kShortRead, "Reading input chars");
        // The remaining "d" must not come out as a padded group either, since that would make
        // cut-off data look complete.
        EXPECT_EQ("YWJj", out.Text()) << "no group of made-up zero bytes";
    }
}

TEST_F(Base64Test, StreamFailuresCarryTheirCodeAndStep)
{
    CFailingStream badRead(E_ACCESSDENIED, S_OK);
    CFailingStream badWrite(S_OK, STG_E_MEDIUMFULL);
    CMemStream in;
    Load(in, "abc");
    // Shared by both calls with the failing reader, so that the last check can show that neither
    // wrote anything. Had the code been ignored, the encoder would have turned the "A" bytes into
    // "QUFB" and the decoder into three zero bytes.
    CMemStream out;

    EXPECT_EQ(E_ACCESSDENIED, Base64EncodeStream(&badRead, 3, &out));
    ExpectOneReport(E_ACCESSDENIED, "Reading input chars");
    EXPECT_EQ(STG_E_MEDIUMFULL, Base64EncodeStream(&in, 3, &badWrite));
    ExpectOneReport(STG_E_MEDIUMFULL, "Writing output chars");

    EXPECT_EQ(E_ACCESSDENIED, Base64DecodeStream(&badRead, 4, &out));
    ExpectOneReport(E_ACCESSDENIED, "Reading 64bit chunk");
    CMemStream text;
    Load(text, "YWJj");
    EXPECT_EQ(STG_E_MEDIUMFULL, Base64DecodeStream(&text, 4, &badWrite));
    ExpectOneReport(STG_E_MEDIUMFULL, "Writing output to stream");

    EXPECT_TRUE(out.Bytes().empty());
}

// One call lacks the input and the other the output, so a check of just one of the two would not
// pass.
TEST_F(Base64Test, MissingStreamsAreRefused)
{
    CMemStream stream;
    EXPECT_EQ(E_POINTER, Base64EncodeStream(nullptr, 3, &stream));
    ExpectOneReport(E_POINTER, "Checking streams");
    EXPECT_EQ(E_POINTER, Base64DecodeStream(&stream, 4, nullptr));
    ExpectOneReport(E_POINTER, "Checking streams");
}

TEST_F(Base64Test, RoundTripsOfEveryLengthUpTo300)
{
    // The fixed seed gives the same data in each run, so a failing length can be repeated.
    std::mt19937 random(20240531);
    // Drawn as int because the standard does not allow the distribution for character types such
    // as BYTE.
    std::uniform_int_distribution<int> byte(0, 255);
    for (int length = 0; length <= 300; ++length)
    {
        SCOPED_TRACE(testing::Message() << "length " << length);
        Bytes data(static_cast<size_t>(length));
        for (BYTE& b : data)
            b = static_cast<BYTE>(byte(random));
        std::string text = Base64EncodeList(data);

        // Both divisions round up. For 58 bytes there are 20 groups and 2 lines, so 80 characters
        // and 4 for the line ends make 84.
        const size_t groups = (data.size() + 2) / 3;
        const size_t lines = (data.size() + 56) / 57;
        EXPECT_EQ(4 * groups + 2 * lines, text.size());
        for (size_t start = 0; start < text.size();)
        {
            size_t end = text.find("\r\n", start);
            // The last line must have its CRLF too, otherwise the search finds no end.
            ASSERT_NE(std::string::npos, end);
            EXPECT_LE(end - start, 76u);
            start = end + 2;
        }

        boost::shared_ptr<CT_BYTELIST> decoded = Base64DecodeString(text);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(data, *decoded);
        // Lengths divisible by 3 give text without padding, so the decoder reads on into the last
        // line end and answers S_FALSE. Length 0 is the exception, as its text is empty.
        EXPECT_EQ(length > 0 && length % 3 == 0 ? S_FALSE : S_OK, Decode(text).hr);
    }
    EXPECT_EQ(0u, m_log->Count());
}

} // namespace
