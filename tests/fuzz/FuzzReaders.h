#pragma once

// The readers under random input: one row each, with its seed corpus and its
// check of one input (load, write back, load again, compare).

#include "Mutator.h"

#include <string>
#include <vector>

namespace fuzz {

struct Verdict
{
    enum Kind
    {
        Loaded,
        Refused,  // a clear refusal: a failed HRESULT (with a report in the log) or nothing read
        Failed
    } kind;
    std::string detail;  // for a failure, what went wrong
    bool reported = false;  // refused through an HRESULT, so the log must hold a report
};

// Where the readers put what they need: a scratch folder and a registry key of
// this process, and the installation folder the library reads presets from.
struct Workspace
{
    std::wstring folder;
    std::wstring registryKey;  // below HKEY_CURRENT_USER
    std::wstring installFolder;
};

struct Reader
{
    const char* name;
    Corpus (*corpus)();
    Verdict (*check)(const Workspace& workspace, const std::string& input);
};

const std::vector<Reader>& Readers();
// The rows that go the way a host goes: a configuration item, a saved file, the
// configuration folder, live windows.
std::vector<Reader> HostPathReaders();

} // namespace fuzz
