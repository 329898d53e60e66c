/*
 * Compares the datamgr Base64 functions with the shared codec, which serves as the reference for
 * both directions. Encoding is compared over lengths and random bytes; decoding also over padded,
 * broken and truncated texts, where the two must agree on refusal as well as on content.
 */
#include "common/DataMgrBase64.h"

#include "TestSupport.h"
#include "common/base64.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::string FastEncode(const std::vector<BYTE>& bytes)
{
    std::string text(datamgr::Base64Size(bytes.size()), '\0');
    // PutBase64 writes into a buffer already sized by Base64Size and returns the end of its
    // output, so the two functions have to agree on the length.
    char* end = datamgr::PutBase64(&text[0], bytes.data(), bytes.size());
    EXPECT_EQ(text.size(), static_cast<size_t>(end - text.data()));
    return text;
}

// The store's fast codec must give exactly what the shared codec gives.
TEST(DataMgrBase64, EncodesLikeTheSharedCodec)
{
    // A fixed seed, so a failure repeats on the next run.
    std::mt19937 random(7);
    for (size_t length = 0; length <= 300; ++length)
    {
        SCOPED_TRACE(length);
        std::vector<BYTE> bytes(length);
        for (BYTE& byte : bytes)
            byte = static_cast<BYTE>(random());
        ASSERT_EQ(Base64EncodeList(bytes), FastEncode(bytes));
    }
}

TEST(DataMgrBase64, DecodesLikeTheSharedCodec)
{
    std::vector<std::string> texts = {
        "", "\r\n", "  ", "YWJj", "YWJj\r\n", "YWI=", "YQ==", "YQ==YWJj", "Y W\tJ\rj", "YWJ", "Y", "YQ=",
        "=YWJ", "Y=WJ", "YW=j", "YWJ=", "*YW*Jj*", "YWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJjYWJj",
        "YWJjYWJjYW\r\nJjYWJjYWJj", "YWJjYQ==\r\nignored", "////", "++++", "AAAA====",
    };
    std::mt19937 random(11);
    for (int i = 0; i < 100; ++i)
    {
        std::vector<BYTE> bytes(random() % 200);
        for (BYTE& byte : bytes)
            byte = static_cast<BYTE>(random());
        std::string text = Base64EncodeList(bytes);
        texts.push_back(text);
        if (!text.empty())
            texts.push_back(text.substr(0, random() % text.size()));  // cut anywhere
    }
    testsupport::CScopedTestLog capture;
    for (const std::string& text : texts)
    {
        SCOPED_TRACE(text);
        boost::shared_ptr<CT_BYTELIST> expected = Base64DecodeString(text);
        // Starts with three foreign bytes, so a decoder that appended instead of replacing would
        // be noticed.
        std::vector<BYTE> decoded(3, 0xEE);
        ASSERT_EQ(static_cast<bool>(expected), datamgr::DecodeBase64(text.data(), text.size(), decoded));
        if (expected)
        {
            ASSERT_EQ(*expected, decoded);
        }
    }
}

} // namespace
