/*
 * Checks a store of sections and named items, each holding a number, text or bytes, through its
 * setters, getters, modified flags, listings, comparison, dump and copying. Tests build their own
 * stores, and several run a table of cases whose function pointers write to a fresh store before
 * the results are read back. The last two tests share stores between two threads: workers receive
 * a Hammer with the store, round count and failure counter, and RunTogether starts both and waits
 * for them before the counters are read.
 */
#include "common/DataMgr.h"

#include "TestSupport.h"
#include "Varnel.h"

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace {

// Lives at namespace scope so that the captureless lambdas in the case tables can use it; with a
// capture they would no longer convert to plain function pointers.
const std::wstring S = L"S";

// Takes ints so that character literals and values above 127, such as 0xAB, can stand in one
// braced list without narrowing errors; the cast keeps the low eight bits.
std::vector<BYTE> Bytes(std::initializer_list<int> values)
{
    std::vector<BYTE> bytes;
    for (int value : values)
        bytes.push_back(static_cast<BYTE>(value));
    return bytes;
}

// Works on its own copy, so the caller's vector keeps its order. Listings are compared through
// this, which keeps the tests independent of the order the store returns names in.
std::vector<std::wstring> Sorted(std::vector<std::wstring> names)
{
    std::sort(names.begin(), names.end());
    return names;
}

// The dump's lines, which come in no defined order.
std::multiset<std::wstring> DumpLines(const std::wstring& dump)
{
    // A multiset keeps duplicates, so an item dumped twice makes the comparison fail instead of
    // vanishing.
    std::multiset<std::wstring> lines;
    size_t start = 0;
    // Steps past both characters of each line end. For "a\r\nb\r\n" start goes 0, 3, 6, and 6 is
    // the size; text after the last CR LF would leave start short of the size. An empty dump gives
    // 0 and 0.
    for (size_t end; (end = dump.find(L"\r\n", start)) != std::wstring::npos; start = end + 2)
        lines.insert(dump.substr(start, end - start));
    EXPECT_EQ(dump.size(), start) << "every line ends with CR LF";
    return lines;
}

TEST(DataMgr, GettersOfMissingItemsGiveTheDefaultAndCreateNothing)
{
    CDataMgr store;
    store.SetInt(L"Other", L"K", 1);
    // The two passes cover both ways an item can be missing: section S does not exist at all,
    // while Other exists but lacks the key.
    for (const std::wstring& section : {std::wstring(L"S"), std::wstring(L"Other")})
    {
        SCOPED_TRACE(testing::Message() << "section " << std::string(section.begin(), section.end()));
        EXPECT_TRUE(store.GetBool(section, L"missing", true));
        EXPECT_EQ(-7, store.GetInt(section, L"missing", -7));
        EXPECT_EQ(-7, store.GetInt64(section, L"missing", -7));
        // The default is truncated as well, so 1.75 comes back as 1.0.
        EXPECT_EQ(1.0, store.GetDouble(section, L"missing", 1.75));
        EXPECT_EQ(L"dflt", store.GetString(section, L"missing", L"dflt"));
        EXPECT_TRUE(store.GetBytes(section, L"missing")->empty());
        EXPECT_FALSE(store.HasValue(section, L"missing"));
        EXPECT_FALSE(store.IsValueModified(section, L"missing"));
        // Clearing a missing item must not create it, which the next check confirms.
        store.ClearValue(section, L"missing");
        EXPECT_FALSE(store.HasValue(section, L"missing"));
    }
    // After all those reads, only the section that was really written may exist.
    EXPECT_FALSE(store.HasSection(L"S"));
    std::vector<std::wstring> names;
    store.GetSectionNames(names);
    EXPECT_EQ(std::vector<std::wstring>{L"Other"}, names);
}

TEST(DataMgr, NumbersReadBackThroughEveryGetter)
{
    // A const integer with a constant initializer can be read inside the lambdas without being
    // captured.
    const __int64 twoTo32 = 0x100000000LL;
    // One stored value is read through all four numeric getters. The int is the low 32 bits, so
    // 2^32+5 gives 5 and 2^32 gives 0, yet the bool tests the full 64 bits and is true for 2^32.
    // Doubles out of range saturate: 1e30 becomes INT64_MAX, whose low half is all ones, hence int
    // -1, and minus infinity becomes INT64_MIN, whose low half is 0. NaN becomes 0.
    struct Case
    {
        const char* name;
        void (*set)(CDataMgr&);
        int asInt;
        __int64 asInt64;
        double asDouble;
        bool asBool;
    } cases[] = {
        {"2^32+5", [](CDataMgr& s) { s.SetInt64(S, L"K", twoTo32 + 5); }, 5, twoTo32 + 5, 4294967301.0, true},
        {"2^32-1", [](CDataMgr& s) { s.SetInt64(S, L"K", twoTo32 - 1); }, -1, twoTo32 - 1, 4294967295.0, true},
        {"2^32", [](CDataMgr& s) { s.SetInt64(S, L"K", twoTo32); }, 0, twoTo32, 4294967296.0, true},
        {"int -1", [](CDataMgr& s) { s.SetInt(S, L"K", -1); }, -1, -1, -1.0, true},
        {"bool", [](CDataMgr& s) { s.SetBool(S, L"K", true); }, 1, 1, 1.0, true},
        {"double 2.9", [](CDataMgr& s) { s.SetDouble(S, L"K", 2.9); }, 2, 2, 2.0, true},
        {"double 2^53", [](CDataMgr& s) { s.SetDouble(S, L"K", 9007199254740992.0); }, 0, 9007199254740992LL,
         9007199254740992.0, true},
        // Doubles go through signed numbers, truncated toward zero.
        {"double -2.9", [](CDataMgr& s) { s.SetDouble(S, L"K", -2.9); }, -2, -2, -2.0, true},
        {"double -0.5", [](CDataMgr& s) { s.SetDouble(S, L"K", -0.5); }, 0, 0, 0.0, false},
        {"double NaN", [](CDataMgr& s) { s.SetDouble(S, L"K", std::nan("")); }, 0, 0, 0.0, false},
        {"double 1e30", [](CDataMgr& s) { s.SetDouble(S, L"K", 1e30); }, -1, INT64_MAX, 9223372036854775807.0,
         true},
        {"double -inf", [](CDataMgr& s) { s.SetDouble(S, L"K", -std::numeric_limits<double>::infinity()); }, 0,
         INT64_MIN, -9223372036854775808.0, true},
        {"text", [](CDataMgr& s) { s.SetString(S, L"K", L"12"); }, 0, 0, 0.0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDataMgr store;
        c.set(store);
        // The default 99 matches no expected value, so a getter that ignored the stored item would
        // be noticed. The text case shows that an existing item without a number reads as 0, not
        // as the default.
        EXPECT_EQ(c.asInt, store.GetInt(S, L"K", 99));
        EXPECT_EQ(c.asInt64, store.GetInt64(S, L"K", 99));
        EXPECT_EQ(c.asDouble, store.GetDouble(S, L"K", 99.0));
        EXPECT_EQ(c.asBool, store.GetBool(S, L"K", true));
    }
}

TEST(DataMgr, DoubleDefaultsAreTruncatedLikeStoredDoubles)
{
    CDataMgr store;
    EXPECT_EQ(0.0, store.GetDouble(S, L"K", 0.5));
    EXPECT_EQ(1.0, store.GetDouble(S, L"K", 1.75));
    EXPECT_EQ(-1.0, store.GetDouble(S, L"K", -1.75));
    // NaN has no integer value, so as a default it turns into 0 just as it does when stored.
    EXPECT_EQ(0.0, store.GetDouble(S, L"K", std::nan("")));
}

TEST(DataMgr, StringsAndTheirNumericForms)
{
    CDataMgr store;
    store.SetString(S, L"empty", L"");
    EXPECT_TRUE(store.HasValue(S, L"empty"));
    // An empty string exists as an item, but reading it as text gives the caller's default, so
    // HasValue is what tells the two situations apart.
    EXPECT_EQ(L"dflt", store.GetString(S, L"empty", L"dflt"));
    EXPECT_TRUE(store.GetBytes(S, L"empty")->empty());

    store.SetInt(S, L"number", 5);
    // Numbers are not formatted as text; the default is returned instead.
    EXPECT_EQ(L"dflt", store.GetString(S, L"number", L"dflt"));

    // The explicit length is required: built from the pointer alone, the string would end at the
    // embedded NUL.
    store.SetString(S, L"nul", std::wstring(L"ab\0cd", 5));
    // Reading as text stops at the first NUL, while the payload keeps all five characters at two
    // bytes each, 10 bytes in total. The default two lines down is cut the same way.
    EXPECT_EQ(L"ab", store.GetString(S, L"nul", L""));
    EXPECT_EQ(10u, store.GetBytes(S, L"nul")->size()) << "the item keeps all of it";
    EXPECT_EQ(L"xy", store.GetString(S, L"missing", std::wstring(L"xy\0z", 4)));

    store.SetString(S, L"text", L"h\u00e9");
    // Text is held as UTF-16 little endian without a terminator: 'h' gives 68 00 and U+00E9 gives
    // E9 00.
    EXPECT_EQ(Bytes({'h', 0, 0xE9, 0}), *store.GetBytes(S, L"text"));
}

TEST(DataMgr, PlainBytesReadAsTextBecomeTextOnce)
{
    CDataMgr store;
    store.SetByteList(S, L"K", Bytes({'a', 'b', 'c'}));
    // Resets the flag set by the write, so the flag seen below can only come from the read.
    store.ClearModifiedFlags();
    // This read alters the item: each byte is widened to a two-byte character, three bytes become
    // six, and the item is marked as text and as modified.
    EXPECT_EQ(L"abc", store.GetString(S, L"K", L"dflt"));
    EXPECT_TRUE(store.IsValueModified(S, L"K"));
    bool text = false;
    boost::shared_ptr<CT_BYTELIST> payload = store.GetData(S, L"K", &text);
    ASSERT_TRUE(payload);
    EXPECT_TRUE(text);
    EXPECT_EQ(Bytes({'a', 0, 'b', 0, 'c', 0}), *payload);
}

// Each case starts from a cleared item holding start, writes once and checks the flag.
TEST(DataMgr, ModifiedFlagRules)
{
    enum Start
    {
        Number7,
        Zero,
        TextAb,
        BytesAb
    };
    // The flag follows a change of value, not the act of writing. Bytes equal to the stored text
    // payload count as unchanged, even though they are written as plain bytes. Writing no bytes,
    // or a negative length, over the number 0 changes nothing, but over 7 it does. Replacing bytes
    // by the number 0 is a change of kind and sets the flag.
    struct Case
    {
        const char* name;
        Start start;
        void (*write)(CDataMgr&);
        bool modified;
    } cases[] = {
        {"same number", Number7, [](CDataMgr& s) { s.SetInt(S, L"K", 7); }, false},
        {"other number", Number7, [](CDataMgr& s) { s.SetInt(S, L"K", 8); }, true},
        {"number over bytes", BytesAb, [](CDataMgr& s) { s.SetInt(S, L"K", 0); }, true},
        {"same text", TextAb, [](CDataMgr& s) { s.SetString(S, L"K", L"ab"); }, false},
        {"other text", TextAb, [](CDataMgr& s) { s.SetString(S, L"K", L"ac"); }, true},
        {"text bytes as plain bytes", TextAb,
         [](CDataMgr& s) { s.SetByteList(S, L"K", Bytes({'a', 0, 'b', 0})); }, false},
        {"same bytes", BytesAb, [](CDataMgr& s) { s.SetBytes(S, L"K", Bytes({'a', 'b'}).data(), 2); }, false},
        {"longer bytes", BytesAb, [](CDataMgr& s) { s.SetByteList(S, L"K", Bytes({'a', 'b', 'c'})); }, true},
        {"no bytes over 7", Number7, [](CDataMgr& s) { s.SetBytes(S, L"K", nullptr, 0); }, true},
        {"no bytes over 0", Zero, [](CDataMgr& s) { s.SetBytes(S, L"K", nullptr, 0); }, false},
        {"negative length over 0", Zero, [](CDataMgr& s) { s.SetBytes(S, L"K", Bytes({1}).data(), -3); },
         false},
        {"empty text over text", TextAb, [](CDataMgr& s) { s.SetString(S, L"K", L""); }, true},
        {"clear value of 0", Zero, [](CDataMgr& s) { s.ClearValue(S, L"K"); }, false},
        {"clear value of text", TextAb, [](CDataMgr& s) { s.ClearValue(S, L"K"); }, true},
        {"read only", TextAb, [](CDataMgr& s) { s.GetString(S, L"K", L""); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDataMgr store;
        switch (c.start)
        {
        case Number7:
            store.SetInt(S, L"K", 7);
            break;
        case Zero:
            store.SetInt(S, L"K", 0);
            break;
        case TextAb:
            store.SetString(S, L"K", L"ab");
            break;
        case BytesAb:
            store.SetByteList(S, L"K", Bytes({'a', 'b'}));
            break;
        }
        // A neighbour in the same section, to show that a write to K does not flag other items.
        store.SetInt(S, L"Other", 1);
        // The setup writes flag the new items themselves, so the flags must be cleared before the
        // write under test.
        store.ClearModifiedFlags();
        c.write(store);
        EXPECT_EQ(c.modified, store.IsValueModified(S, L"K"));
        // K is the only item that can be flagged here, so the item, section and store answers must
        // agree.
        EXPECT_EQ(c.modified, store.IsSectionModified(S));
        EXPECT_EQ(c.modified, store.IsModified());
        EXPECT_FALSE(store.IsValueModified(S, L"Other"));
    }
}

TEST(DataMgr, NewItemsAreModifiedEvenAtTheirDefault)
{
    CDataMgr store;
    // Creating an item counts as a change even when its value equals what a missing item reads as;
    // the same holds below for an item created with no bytes.
    store.SetInt(S, L"K", 0);
    EXPECT_TRUE(store.IsValueModified(S, L"K"));
    store.ClearModifiedFlags();
    EXPECT_FALSE(store.IsModified());
    store.SetBytes(S, L"K2", nullptr, 0);
    EXPECT_TRUE(store.IsValueModified(S, L"K2"));
    EXPECT_FALSE(store.IsSectionModified(L"missing"));
}

TEST(DataMgr, RemovalLeavesNoModifiedTrace)
{
    CDataMgr store;
    store.SetInt(L"A", L"K", 1);
    store.SetInt(L"B", L"K", 1);
    store.RemoveSection(L"A");
    store.RemoveSection(L"missing");
    EXPECT_FALSE(store.HasSection(L"A"));
    // Still true because of the unsaved item in B; the removal of A is not itself recorded.
    EXPECT_TRUE(store.IsModified());
    store.RemoveAllSections();
    // With the flagged items gone nothing is left to report, so a caller cannot learn from
    // IsModified that sections were removed.
    EXPECT_FALSE(store.IsModified());
    EXPECT_FALSE(store.HasSection(L"B"));
    store.SetInt(L"A", L"K", 2);
    EXPECT_EQ(2, store.GetInt(L"A", L"K", 0));
}

// Many sections removed in an order that moves entries around the hash index.
TEST(DataMgr, SectionsStayFindableThroughManyRemovals)
{
    CDataMgr store;
    const int count = 300;
    for (int i = 0; i < count; ++i)
        store.SetInt(L"Section" + std::to_wstring(i), L"K", i);
    // Removes indexes 0, 3, 6 and so on, 100 of the 300 sections, leaving 200.
    for (int i = 0; i < count; i += 3)
        store.RemoveSection(L"Section" + std::to_wstring(i));
    for (int i = 0; i < count; ++i)
    {
        std::wstring name = L"Section" + std::to_wstring(i);
        // Both outcomes are checked: removed names must be gone, and the survivors must still lead
        // to their own value, not to that of a section moved into their place.
        ASSERT_EQ(i % 3 != 0, store.HasSection(name)) << i;
        if (i % 3 != 0)
        {
            ASSERT_EQ(i, store.GetInt(name, L"K", -1)) << i;
        }
    }
    std::vector<std::wstring> names;
    store.GetSectionNames(names);
    EXPECT_EQ(static_cast<size_t>(count - count / 3), names.size());
}

TEST(DataMgr, ListingsAppendOrReplace)
{
    CDataMgr store;
    store.SetInt(L"A", L"x", 1);
    store.SetString(L"A", L"y", L"t");
    store.SetInt(L"B", L"z", 0);

    std::vector<std::wstring> names{L"kept"};
    // Section names are added to what the vector already holds, so callers reusing a vector must
    // clear it first.
    EXPECT_EQ(S_OK, store.GetSectionNames(names));
    EXPECT_EQ((std::vector<std::wstring>{L"A", L"B", L"kept"}), Sorted(names));

    std::vector<std::wstring> keys{L"dropped"};
    // Value names, in contrast, replace the vector's contents, and an unknown section leaves it
    // empty rather than untouched.
    store.GetValueNames(L"A", keys);
    EXPECT_EQ((std::vector<std::wstring>{L"x", L"y"}), Sorted(keys));
    store.GetValueNames(L"missing", keys);
    EXPECT_TRUE(keys.empty());
}

TEST(DataMgr, NamesMatchExactly)
{
    CDataMgr store;
    store.SetInt(L"Sec", L"Key", 1);
    EXPECT_FALSE(store.HasSection(L"sec"));
    EXPECT_FALSE(store.HasSection(L"Sec "));
    EXPECT_FALSE(store.HasValue(L"Sec", L"key"));
    // Keys are compared over their full length, so the five-character name with an embedded NUL is
    // a different item from "Key".
    store.SetInt(L"Sec", std::wstring(L"Key\0x", 5), 2);
    EXPECT_EQ(1, store.GetInt(L"Sec", L"Key", 0));
    EXPECT_EQ(2, store.GetInt(L"Sec", std::wstring(L"Key\0x", 5), 0));
}

TEST(DataMgr, EqualsIsOneWay)
{
    // The comparison walks the items of the object it is called on and looks them up in the other.
    // With K=1 on one side and K=1, L=2 on the other, the smaller store equals the larger but not
    // the reverse. An item of value 0 matches a missing one, and whether a payload is marked as
    // text makes no difference.
    struct Case
    {
        const char* name;
        void (*fillA)(CDataMgr&);
        void (*fillB)(CDataMgr&);
        bool aEqualsB;
        bool bEqualsA;
    } cases[] = {
        {"zero against missing", [](CDataMgr& a) { a.SetInt(S, L"K", 0); }, [](CDataMgr&) {}, true, true},
        {"subset",
         [](CDataMgr& a) { a.SetInt(S, L"K", 1); },
         [](CDataMgr& b) {
             b.SetInt(S, L"K", 1);
             b.SetInt(S, L"L", 2);
         },
         true, false},
        {"text flag not compared", [](CDataMgr& a) { a.SetString(S, L"K", L"a"); },
         [](CDataMgr& b) { b.SetByteList(S, L"K", Bytes({'a', 0})); }, true, true},
        {"other bytes", [](CDataMgr& a) { a.SetByteList(S, L"K", Bytes({1, 2})); },
         [](CDataMgr& b) { b.SetByteList(S, L"K", Bytes({1, 3})); }, false, false},
        {"bytes against number", [](CDataMgr& a) { a.SetByteList(S, L"K", Bytes({1})); },
         [](CDataMgr& b) { b.SetInt(S, L"K", 1); }, false, false},
        {"other section", [](CDataMgr& a) { a.SetInt(L"A", L"K", 1); },
         [](CDataMgr& b) { b.SetInt(L"B", L"K", 1); }, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CDataMgr a, b;
        c.fillA(a);
        c.fillB(b);
        EXPECT_EQ(c.aEqualsB, a.Equals(&b));
        EXPECT_EQ(c.bEqualsA, b.Equals(&a));
        // Comparing a store with itself must also return, whatever locking the comparison does.
        EXPECT_TRUE(a.Equals(&a));
    }
    CDataMgr empty;
    EXPECT_FALSE(empty.Equals(nullptr));
}

TEST(DataMgr, DumpShowsEveryItemOnItsOwnLine)
{
    CDataMgr store;
    EXPECT_EQ(L"", store.Dump());
    store.SetInt64(S, L"N", -1);
    store.SetString(S, L"T", L"x");
    store.SetByteList(S, L"B", Bytes({0x01, 0xAB}));
    store.SetInt(L"Z", L"zero", 0);
    store.SetString(L"Z", L"nul", std::wstring(L"a\0b", 3));
    // Numbers appear as unpadded 64-bit hex, so -1 shows sixteen f digits. Text is written raw,
    // including an embedded NUL, which is why the last line is built with its length of 10.
    std::multiset<std::wstring> expected{L"S.N: 0xffffffffffffffff", L"S.T: x", L"S.B: hex - 01ab",
                                         L"Z.zero: 0x0", std::wstring(L"Z.nul: a\0b", 10)};
    EXPECT_EQ(expected, DumpLines(store.Dump()));
}

TEST(DataMgr, CopyIsDeepAndUnbound)
{
    CDataMgr source;
    source.SetPath(L"C:\\cfg\\a.xml");
    source.SetString(S, L"T", L"text");
    source.SetByteList(S, L"B", Bytes({1, 2}));
    source.SetInt(S, L"N", 3);
    // Clearing and then changing only N leaves one flagged and two unflagged items, so the checks
    // below can tell copied flags from flags that were all set or all reset.
    source.ClearModifiedFlags();
    source.SetInt(S, L"N", 4);

    EXPECT_EQ(L"C:\\cfg\\a.xml", source.GetPath());
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> copy;
    ASSERT_EQ(S_OK, source.Copy(&copy));
    ASSERT_TRUE(copy);
    // The copy carries the data and modified flags but not the path.
    EXPECT_EQ(L"", copy->GetPath());
    EXPECT_TRUE(copy->Equals(&source));
    // Equality is one way, so both directions are needed to prove that neither store has extra
    // items.
    EXPECT_TRUE(source.Equals(copy.get()));
    EXPECT_TRUE(copy->IsValueModified(S, L"N"));
    EXPECT_FALSE(copy->IsValueModified(S, L"T"));
    bool text = false;
    // GetData is called on the concrete class here; the reference cast throws if the copy is of
    // another type.
    ASSERT_TRUE(dynamic_cast<CDataMgr&>(*copy).GetData(S, L"T", &text));
    EXPECT_TRUE(text);
    // Compares the pointers, not the bytes: a shared payload would let source and copy affect each
    // other.
    EXPECT_NE(source.GetData(S, L"B"), dynamic_cast<CDataMgr&>(*copy).GetData(S, L"B")) << "payload shared";

    copy->SetByteList(S, L"B", Bytes({9}));
    copy->SetInt(L"New", L"K", 1);
    EXPECT_EQ(Bytes({1, 2}), *source.GetBytes(S, L"B"));
    EXPECT_FALSE(source.HasSection(L"New"));

    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> clone = source.Clone();
    ASSERT_TRUE(clone);
    EXPECT_TRUE(clone->Equals(&source) && source.Equals(clone.get()));
    EXPECT_EQ(E_POINTER, source.Copy(nullptr));
}

TEST(DataMgr, ExportsCreateAndCopy)
{
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> blank;
    ASSERT_EQ(S_OK, VARNEL::CreateBlankConfigDataMgr(&blank));
    ASSERT_TRUE(blank);
    EXPECT_FALSE(blank->IsModified());
    std::vector<std::wstring> names;
    blank->GetSectionNames(names);
    EXPECT_TRUE(names.empty());

    blank->SetInt(S, L"K", 5);
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> copy;
    ASSERT_EQ(S_OK, VARNEL::CopyConfigDataMgr(blank, &copy));
    ASSERT_TRUE(copy);
    EXPECT_NE(blank, copy);
    EXPECT_EQ(5, copy->GetInt(S, L"K", 0));
    // A null source and a null output pointer are both reported as E_POINTER.
    EXPECT_EQ(E_POINTER, VARNEL::CopyConfigDataMgr(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>(), &copy));
    EXPECT_EQ(E_POINTER, VARNEL::CreateBlankConfigDataMgr(nullptr));
}

// A payload handed out is never changed by a later write, whatever its length.
TEST(DataMgr, HandedOutPayloadsStayAsTheyWere)
{
    CDataMgr store;
    store.SetByteList(S, L"K", Bytes({1, 2, 3}));
    boost::shared_ptr<CT_BYTELIST> shared = store.GetData(S, L"K");
    boost::shared_ptr<CT_BYTELIST> copied = store.GetBytes(S, L"K");
    ASSERT_TRUE(shared);
    // Remembers the buffer address, so the check below also notices a vector that was refilled in
    // another buffer.
    const BYTE* sharedData = shared->data();

    store.SetByteList(S, L"K", Bytes({7, 8, 9}));  // same length: would fit in place
    store.SetByteList(S, L"K", Bytes({7, 8, 9, 10, 11}));
    store.SetString(S, L"K", L"text");
    EXPECT_EQ(Bytes({1, 2, 3}), *shared);
    EXPECT_EQ(sharedData, shared->data());
    EXPECT_EQ(Bytes({1, 2, 3}), *copied);
    EXPECT_EQ(L"text", store.GetString(S, L"K", L""));

    // A payload nobody else holds is reused.
    boost::shared_ptr<CT_BYTELIST> current = store.GetData(S, L"K");
    // Keeps only the raw address. The shared pointer has to be released before the write, since a
    // payload with an outside holder must be left alone and the store would have to use another
    // one.
    const CT_BYTELIST* currentList = current.get();
    current.reset();
    // Same length as "text", so the new characters fit the existing payload.
    store.SetString(S, L"K", L"tex2");
    EXPECT_EQ(currentList, store.GetData(S, L"K").get());
}

TEST(DataMgr, GetDataLeavesTheTextFlagOfNumbersAlone)
{
    CDataMgr store;
    store.SetInt(S, L"N", 1);
    // Starts as true so that a stray write of false would be seen; the caller's flag is set only
    // when there is a payload to describe.
    bool text = true;
    EXPECT_FALSE(store.GetData(S, L"N", &text));
    EXPECT_TRUE(text);
    EXPECT_FALSE(store.GetData(S, L"missing", &text));
    EXPECT_TRUE(text);
}

// ---- threads

struct Hammer
{
    CDataMgr* store;
    // Read only by CompareWithOther; the other workers get a null pointer here.
    INTERNAL_IFC::IConfigDataMgr* other;
    int rounds;
    // Incremented with InterlockedIncrement, and read by the tests after RunTogether has returned.
    volatile LONG failures;
};

DWORD WINAPI WriteSections(void* argument)
{
    Hammer* hammer = static_cast<Hammer*>(argument);
    for (int i = 0; i < hammer->rounds; ++i)
    {
        // The different moduli vary the section, key and text length (1 to 13) independently.
        // Every 17th round removes the section just written, and as 17 and 50 share no factor, the
        // removals reach all 50 sections in 850 rounds.
        std::wstring section = L"Section" + std::to_wstring(i % 50);
        hammer->store->SetString(section, L"T" + std::to_wstring(i % 7), std::wstring(i % 13 + 1, L'x'));
        hammer->store->SetInt(section, L"N", i);
        if (i % 17 == 0)
            hammer->store->RemoveSection(section);
    }
    return 0;
}

DWORD WINAPI ReadWholeStore(void* argument)
{
    Hammer* hammer = static_cast<Hammer*>(argument);
    // A tenth of the rounds, as each one goes through the entire store several times.
    for (int i = 0; i < hammer->rounds / 10; ++i)
    {
        std::vector<std::wstring> names;
        hammer->store->GetSectionNames(names);
        // The writer may have removed a listed section by now, so the answer is ignored; the call
        // only has to cope with it.
        for (const std::wstring& name : names)
            hammer->store->HasSection(name);
        hammer->store->Dump();
        // Even a store without sections must give some XML, so an empty result counts as a failure
        // at any moment.
        if (hammer->store->GetXmlUtf8().empty())
            InterlockedIncrement(&hammer->failures);
    }
    return 0;
}

DWORD WINAPI CompareWithOther(void* argument)
{
    Hammer* hammer = static_cast<Hammer*>(argument);
    for (int i = 0; i < hammer->rounds; ++i)
        if (!hammer->store->Equals(hammer->other))
            InterlockedIncrement(&hammer->failures);
    return 0;
}

void RunTogether(LPTHREAD_START_ROUTINE first, Hammer* a, LPTHREAD_START_ROUTINE second, Hammer* b)
{
    HANDLE threads[2] = {CreateThread(nullptr, 0, first, a, 0, nullptr),
                         CreateThread(nullptr, 0, second, b, 0, nullptr)};
    // A fatal assertion leaves only this function, not the calling test, and needs the function to
    // return void.
    ASSERT_NE(static_cast<HANDLE>(NULL), threads[0]);
    ASSERT_NE(static_cast<HANDLE>(NULL), threads[1]);
    // Waits for both threads. Workers that block each other show up as a failed expectation after
    // 60 seconds instead of an endless wait.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForMultipleObjects(2, threads, TRUE, 60000));
    CloseHandle(threads[0]);
    CloseHandle(threads[1]);
}

TEST(DataMgrThreads, WholeStoreReadsRunBesideWrites)
{
    CDataMgr store;
    Hammer writer{&store, nullptr, 20000, 0};
    Hammer reader{&store, nullptr, 20000, 0};
    RunTogether(&WriteSections, &writer, &ReadWholeStore, &reader);
    // Only the reader counts failures; the writer never touches its counter.
    EXPECT_EQ(0, reader.failures);
}

// Two stores compared both ways at once: neither may wait for the other's lock
// while it holds its own.
TEST(DataMgrThreads, OppositeComparisonsDoNotDeadlock)
{
    CDataMgr a, b;
    // Both stores get the same 50 items, so every comparison in either direction must succeed, and
    // each one has enough work for the two threads to overlap.
    for (int i = 0; i < 50; ++i)
    {
        a.SetInt(S, L"K" + std::to_wstring(i), i);
        b.SetInt(S, L"K" + std::to_wstring(i), i);
    }
    Hammer aToB{&a, &b, 3000, 0};
    Hammer bToA{&b, &a, 3000, 0};
    RunTogether(&CompareWithOther, &aToB, &CompareWithOther, &bToA);
    EXPECT_EQ(0, aToB.failures + bToA.failures);
}

} // namespace
