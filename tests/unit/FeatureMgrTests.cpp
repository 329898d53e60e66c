/*
 * Checks number formatting against the user's locale, a policy flag against the registry, and the
 * temporary folder that Initialize sets. The tests work on real shared state, namely a key under
 * HKEY_CURRENT_USER and the stream library's base path. They put that state in place before asking
 * the code and reset it afterwards.
 */
#include "Varnel/FeatureMgr.h"
#include "Varnel/NumberFormat.h"

#include "TestSupport.h"
#include "platform/atl/AtlBase.h"

#include "Rillet.h"

#include <gtest/gtest.h>

namespace {

const wchar_t kPolicyKey[] = L"Software\\Policies\\Ostrova\\QuenbrookPro";

TEST(NumberFormat, GroupingTable)
{
    // The groups are joined as decimal digits and the closing 0 is not appended: "3;2;0" gives 3 *
    // 10 + 2 = 32, the form NUMBERFMT uses. A part that is no number adds nothing, so "x;4" gives
    // 4.
    struct Case
    {
        const wchar_t* text;
        UINT expected;
    } cases[] = {{L"3;0", 3}, {L"3;2;0", 32}, {L"0;0", 0}, {L"3", 3}, {L"", 0}, {L"x;4", 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "grouping text of " << wcslen(c.text) << " chars");
        EXPECT_EQ(c.expected, ParseGrouping(c.text));
    }
}

TEST(NumberFormat, SeparatorsComeFromTheUserLocaleAndPointIntoTheStruct)
{
    boost::shared_ptr<CNumberFormatStruct> format = BuildNumberFormat();
    ASSERT_TRUE(format);
    wchar_t decimal[10] = {0};
    wchar_t money[10] = {0};
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, decimal, 10);
    // The thousands separator is the monetary one, which may differ from LOCALE_STHOUSAND in some
    // locales.
    GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SMONTHOUSANDSEP, money, 10);
    EXPECT_STREQ(decimal, format->decimalSep);
    EXPECT_STREQ(money, format->thousandSep);
    // Compares addresses, not text. NUMBERFMT holds bare pointers into the struct's own buffers,
    // so the struct must outlive their use, and a memberwise copy would still point into the first
    // one.
    EXPECT_EQ(format->decimalSep, format->numberFormat.lpDecimalSep);
    EXPECT_EQ(format->thousandSep, format->numberFormat.lpThousandSep);
    EXPECT_EQ(0u, format->numberFormat.NumDigits);
}

// Each case writes the policy value (or removes the key) and asks again.
TEST(FeatureMgr, PolicyTable)
{
    struct Case
    {
        const char* name;
        bool keyPresent;
        DWORD type;
        std::vector<BYTE> data;
        bool expected;
    };
    const std::vector<BYTE> one = {1, 0, 0, 0};
    // Only a four-byte REG_DWORD counts, and then any non-zero value: the bytes 0, 1, 0, 0 are
    // 0x100 in little-endian order and set the policy although the lowest byte is zero. REG_NONE
    // marks rows in which no value is written.
    const Case cases[] = {
        {"no key", false, REG_NONE, {}, false},
        {"no value", true, REG_NONE, {}, false},
        {"dword 1", true, REG_DWORD, one, true},
        {"dword 0", true, REG_DWORD, {0, 0, 0, 0}, false},
        {"dword 0x100", true, REG_DWORD, {0, 1, 0, 0}, true},
        {"string", true, REG_SZ, {'1', 0, 0, 0}, false},
        {"binary 4 bytes", true, REG_BINARY, one, false},
        {"qword", true, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, false},
        {"dword of 2 bytes", true, REG_DWORD, {1, 0}, false},
    };
    // One object serves all rows, so an answer remembered from an earlier row would fail a later
    // one.
    CFeatureMgr features;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Removes what the previous row wrote. The result is ignored because the key may not
        // exist.
        RegDeleteTreeW(HKEY_CURRENT_USER, kPolicyKey);
        if (c.keyPresent)
        {
            ATL::CRegKey key;
            ASSERT_EQ(ERROR_SUCCESS, key.Create(HKEY_CURRENT_USER, kPolicyKey));
            if (c.type != REG_NONE)
            {
                // The raw call allows a type and size that do not match, such as a REG_DWORD of
                // two bytes.
                ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, L"DisableCrashReportSending", 0, c.type, c.data.data(),
                                                        static_cast<DWORD>(c.data.size())));
            }
        }
        EXPECT_EQ(c.expected, features.IsPolicySet(FEATURE::POLICY_DISABLE_CRASH_REPORT_SENDING));
        // The neighbouring policy number must stay unset even in rows where the real policy is on.
        EXPECT_FALSE(features.IsPolicySet(FEATURE::POLICY_DISABLE_CRASH_REPORT_SENDING + 1));
    }
    RegDeleteTreeW(HKEY_CURRENT_USER, kPolicyKey);
}

// Initialize points the stream library's temporary files at the configured folder;
// the stream library's clean-up deletes its own folder there and nothing else.
TEST(FeatureMgr, InitializeSetsTheBaseTempFolderWhenItResolves)
{
    testsupport::CTempFolder temp;
    const std::wstring earlier = temp.File(L"earlier");
    const std::wstring configured = temp.File(L"configured");
    ASSERT_TRUE(CreateDirectoryW(earlier.c_str(), nullptr));
    struct Case
    {
        const char* name;
        bool configuresTemp;
        std::wstring base;
    } cases[] = {
        {"the folder resolves", true, configured},
        {"it does not: the earlier base stays", false, earlier},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each row starts from the same base; without this the second row would still see the
        // configured folder of the first.
        ASSERT_EQ(S_OK, RILLET::SetBaseTempPath(earlier));
        std::vector<std::pair<std::wstring, std::wstring> > folders;
        if (c.configuresTemp)
            folders.push_back(std::make_pair(L"TempFolder", configured + L"\\"));
        // Has to be in place before Initialize, which looks up the temporary folder through it.
        testsupport::CScopedMasterConfig master(testsupport::MakeFoldersStore(folders));
        EXPECT_EQ(S_OK, CFeatureMgr().Initialize(0));

        std::wstring own;
        ASSERT_EQ(S_OK, RILLET::GetTempFolder(&own));
        // The library's own folder lies one level below the base, so cutting at the last backslash
        // gives the base. The configured value ends in a backslash, which must not show up doubled
        // here.
        EXPECT_EQ(c.base, own.substr(0, own.rfind(L'\\')));
        const std::wstring others = c.base + L"\\other-program.tmp";
        testsupport::WriteWholeFile(own + L"\\a.tmp", "x");
        testsupport::WriteWholeFile(others, "x");
        EXPECT_EQ(S_OK, RILLET::CleanupTempFolder());
        // INVALID_FILE_ATTRIBUTES means the path is gone, so the folder went together with the
        // file inside it.
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(own.c_str()));
        EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(others.c_str()));
    }
    // The base path outlives this test, so it must not go on pointing into the test's own folder.
    RILLET::SetBaseTempPath(L"");
}

} // namespace
