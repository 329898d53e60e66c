#pragma once

// Random inputs made from a small seed corpus: each input is one seed (or a
// splice of two) changed by a few random edits.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace fuzz {

// No input grows past this; larger ones are cut back.
const size_t kMaxInputBytes = 256 * 1024;

struct Corpus
{
    std::vector<std::string> seeds;
    // Fragments of the format (element names, entities, keywords) spliced in.
    std::vector<std::string> tokens;
    // The reader takes UTF-16LE text: edits also insert broken UTF-16.
    bool wide = false;
};

// ASCII text as UTF-16LE bytes.
std::string Widen(const std::string& ascii);

class CMutator
{
public:
    CMutator(const Corpus& corpus, uint64_t seed) : m_corpus(corpus), m_seed(seed) {}

    // Input number index: the same corpus, seed and index always give the same input.
    std::string Make(uint64_t index);

private:
    size_t Below(size_t bound);
    const std::string& AnySeed();
    void Edit(std::string& input);
    void FlipBits(std::string& input);
    void Truncate(std::string& input);
    void Splice(std::string& input);
    void RepeatFragment(std::string& input);
    void HugeNumber(std::string& input);
    void BrokenText(std::string& input);
    void DeepNesting(std::string& input);
    void InsertToken(std::string& input);
    void EraseRange(std::string& input);
    void InsertAt(std::string& input, const std::string& piece);

    const Corpus& m_corpus;
    uint64_t m_seed;
    std::mt19937_64 m_random;
};

} // namespace fuzz
