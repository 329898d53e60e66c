/*
 * Turns a corpus into reproducible random inputs. Make seeds the generator from the mutator's seed
 * and the input's index, copies one corpus seed and passes the copy through Edit, whose chosen
 * edit changes the string in place. Random choices go through Below, so adding, removing or
 * reordering a call to it changes what a given index yields. For a wide corpus the inserting
 * helpers widen ASCII pieces and mostly keep to even offsets, while the plain byte edits ignore
 * UTF-16 units. The mutator only refers to its corpus, which must outlive it.
 */
#include "Mutator.h"

#include <algorithm>

namespace fuzz {

namespace {

// Numbers that overflow counts, lengths, ids and sizes.
const char* const kHugeNumbers[] = {"0",          "-1",         "2147483647",          "2147483648",
                                    "4294967295", "4294967296", "9223372036854775807", "-9223372036854775808",
                                    "18446744073709551616",     "99999999999999999999999999", "1e308",
                                    "-0",         "0x7fffffff", "99998",               "99999",
                                    "100000",     "10485760"};

// Overlong forms, surrogates encoded in UTF-8, bytes that never start a character, cut sequences.
const char* const kBrokenUtf8[] = {"\xC0\x80", "\xC1\xBF", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF4\x90\x80\x80",
                                   "\xFF",     "\xFE",     "\xE2\x82",     "\xC3",         "\xF0\x9F\x98",
                                   "\x80",     "\xEF\xBB\xBF"};

// Lone and reversed surrogates, a NUL and a byte-order mark, as UTF-16LE.
const char* const kBrokenUtf16[] = {"\x00\xD8", "\xFF\xDB", "\x00\xDC", "\x00\xDC\x00\xD8", "\xFF\xFE", "\xFE\xFF",
                                    "\xFF\xFF"};
// Lengths are kept apart because the pieces contain NUL bytes, where a C string would end. Order
// and count must match kBrokenUtf16.
const size_t kBrokenUtf16Bytes[] = {2, 2, 2, 4, 2, 2, 2};

uint64_t MixSeed(uint64_t seed, uint64_t index)
{
    // Neighbouring indexes differ in a few low bits; the multiplications and shifts spread that
    // difference over the whole word. Unsigned overflow wraps by definition, so the result is the
    // same everywhere.
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + index + 0x632BE59BD9B4E019ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

std::string Widen(const std::string& ascii)
{
    std::string wide;
    wide.reserve(ascii.size() * 2);
    for (char c : ascii)
    {
        wide += c;
        // Low byte first, then a zero high byte: right only for ASCII. "<a>" becomes 6 bytes.
        wide += '\0';
    }
    return wide;
}

std::string CMutator::Make(uint64_t index)
{
    // Seeding anew for each input makes it independent of earlier calls, so one index can be
    // replayed alone.
    m_random.seed(MixSeed(m_seed, index));
    std::string input = AnySeed();
    // Every twentieth input is a seed as it is, so the readers' good paths stay covered.
    if (Below(20) == 0)
        return input;
    // Mostly one edit, so that many inputs still load and their round trips run.
    const size_t edits = Below(4) == 0 ? 2 + Below(3) : 1;
    // One draw in four gives two to four edits, each working on the result of the one before.
    for (size_t i = 0; i < edits; ++i)
        Edit(input);
    if (input.size() > kMaxInputBytes)
        input.resize(kMaxInputBytes);
    return input;
}

size_t CMutator::Below(size_t bound)
{
    // Gives 0 to bound - 1. A bound of 0 would divide by zero, so it yields 0 without drawing.
    return bound == 0 ? 0 : static_cast<size_t>(m_random() % bound);
}

const std::string& CMutator::AnySeed()
{
    // The corpus must hold at least one seed, since index 0 is used even when the list is empty.
    return m_corpus.seeds[Below(m_corpus.seeds.size())];
}

void CMutator::Edit(std::string& input)
{
    // Ten outcomes for nine edits: InsertToken takes both 8 and 9, so it comes up twice as often
    // as the others.
    switch (Below(10))
    {
    case 0: FlipBits(input); break;
    case 1: Truncate(input); break;
    case 2: Splice(input); break;
    case 3: RepeatFragment(input); break;
    case 4: HugeNumber(input); break;
    case 5: BrokenText(input); break;
    case 6: DeepNesting(input); break;
    case 7: EraseRange(input); break;
    default: InsertToken(input); break;
    }
}

void CMutator::FlipBits(std::string& input)
{
    if (input.empty())
        return;
    const size_t flips = 1 + Below(8);
    for (size_t i = 0; i < flips; ++i)
    {
        char& byte = input[Below(input.size())];
        // Half the time one bit flips ('A' 0x41 with bit 5 becomes 'a' 0x61), otherwise the byte
        // is overwritten.
        byte = Below(2) == 0 ? static_cast<char>(byte ^ (1 << Below(8))) : static_cast<char>(Below(256));
    }
}

void CMutator::Truncate(std::string& input)
{
    // The + 1 lets the full length be drawn too, so the result ranges from empty to unchanged.
    input.resize(Below(input.size() + 1));
}

// The head of this input and the tail of any seed.
void CMutator::Splice(std::string& input)
{
    const std::string& other = AnySeed();
    input = input.substr(0, Below(input.size() + 1)) + other.substr(Below(other.size() + 1));
}

// One fragment many times over: long texts, many items, many elements.
void CMutator::RepeatFragment(std::string& input)
{
    if (input.empty())
        return;
    const size_t start = Below(input.size());
    const std::string fragment = input.substr(start, 1 + Below(std::min<size_t>(64, input.size() - start)));
    const size_t counts[] = {2, 10, 100, 1000, 10000, 100000};
    size_t count = counts[Below(sizeof counts / sizeof counts[0])];
    // Keeps the result within the limit: 100 bytes below it, a 30-byte fragment is repeated at
    // most 3 times. The inner min stops the subtraction from wrapping when the input is already
    // larger.
    count = std::min(count, (kMaxInputBytes - std::min(kMaxInputBytes, input.size())) / fragment.size());
    std::string repeated;
    repeated.reserve(fragment.size() * count);
    for (size_t i = 0; i < count; ++i)
        repeated += fragment;
    // The copies go right before the fragment itself, so count + 1 of them stand in a row.
    input.insert(start, repeated);
}

// Replaces a run of digits (or, without one, any place) by a number at a limit.
void CMutator::HugeNumber(std::string& input)
{
    std::string number = kHugeNumbers[Below(sizeof kHugeNumbers / sizeof kHugeNumbers[0])];
    if (m_corpus.wide)
        number = Widen(number);
    std::vector<size_t> digits;
    for (size_t i = 0; i < input.size(); ++i)
        if (input[i] >= '0' && input[i] <= '9' && (i == 0 || input[i - 1] < '0' || input[i - 1] > '9'))
            digits.push_back(i);
    if (digits.empty())
    {
        InsertAt(input, number);
        return;
    }
    const size_t start = digits[Below(digits.size())];
    size_t end = start;
    while (end < input.size() && input[end] >= '0' && input[end] <= '9')
        ++end;
    input.replace(start, m_corpus.wide ? 1 : end - start, number);
}

void CMutator::BrokenText(std::string& input)
{
    if (m_corpus.wide && Below(2) == 0)
    {
        const size_t pick = Below(sizeof kBrokenUtf16 / sizeof kBrokenUtf16[0]);
        std::string piece(kBrokenUtf16[pick], kBrokenUtf16Bytes[pick]);
        // An odd position breaks the pairing of every unit after it.
        const size_t at = Below(input.size() + 1);
        // Three times in four the offset is rounded down to a whole unit, such as 7 to 6.
        input.insert(Below(4) == 0 ? at : at & ~size_t(1), piece);
        return;
    }
    InsertAt(input, kBrokenUtf8[Below(sizeof kBrokenUtf8 / sizeof kBrokenUtf8[0])]);
}

// Many open elements, closed or not, at one place.
void CMutator::DeepNesting(std::string& input)
{
    const size_t depths[] = {10, 400, 600, 5000, 50000};
    const size_t depth = depths[Below(sizeof depths / sizeof depths[0])];
    const bool closed = Below(2) == 0;
    std::string name = "a";
    const size_t tag = input.find('<', Below(input.size() + 1));
    size_t at = tag == std::string::npos ? input.size() : tag;
    std::string piece;
    // "<a>" takes 3 bytes and "</a>" 4, hence 7 per closed level.
    piece.reserve(depth * (closed ? 7 : 3));
    for (size_t i = 0; i < depth; ++i)
        piece += "<" + name + ">";
    if (closed)
        for (size_t i = 0; i < depth; ++i)
            piece += "</" + name + ">";
    if (m_corpus.wide)
    {
        piece = Widen(piece);
        at &= ~size_t(1);
    }
    // A piece that does not fit is dropped, not cut: 50000 closed levels take 350000 bytes, above
    // the limit of 262144, while 50000 open ones take 150000 in narrow text.
    if (input.size() + piece.size() <= kMaxInputBytes)
        input.insert(std::min(at, input.size()), piece);
}

void CMutator::InsertToken(std::string& input)
{
    if (m_corpus.tokens.empty())
        return;
    std::string token = m_corpus.tokens[Below(m_corpus.tokens.size())];
    if (m_corpus.wide)
        token = Widen(token);
    InsertAt(input, token);
}

void CMutator::EraseRange(std::string& input)
{
    if (input.empty())
        return;
    const size_t start = Below(input.size());
    // The length is capped by what follows start: with 10 bytes and start 8, one or two go.
    input.erase(start, 1 + Below(std::min<size_t>(256, input.size() - start)));
}

void CMutator::InsertAt(std::string& input, const std::string& piece)
{
    size_t at = Below(input.size() + 1);
    if (m_corpus.wide)
        at &= ~size_t(1);
    input.insert(at, piece);
}

} // namespace fuzz
