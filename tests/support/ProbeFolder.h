#pragma once

// A temporary installation folder for a probe program: a fresh process whose
// installation folder (its own, as it links the library's code) the test lays out.

#include "TestSupport.h"

#include <map>
#include <string>
#include <vector>

namespace testsupport {

typedef std::map<std::string, std::string> ProbeAnswers;

class CProbeFolder
{
public:
    // Copies the probe and the DLLs it needs from beside the tests, then the
    // given files from there too, and makes stand-in files and folders.
    CProbeFolder(const std::wstring& probe, const std::vector<std::wstring>& copies,
                 const std::vector<std::wstring>& files, const std::vector<std::wstring>& folders);
    CProbeFolder(const CProbeFolder&) = delete;
    CProbeFolder& operator=(const CProbeFolder&) = delete;

    bool Ready() const { return m_ready; }
    const std::wstring& Path() const { return m_folder.Path(); }

    // Runs the probe here with its result file and then arguments; the
    // "key=value" lines it wrote, or nothing when it did not finish.
    ProbeAnswers Probe(const std::wstring& arguments);

private:
    bool CopyFromTests(const std::wstring& name);

    CTempFolder m_folder;
    std::wstring m_probe;
    bool m_ready = true;
};

} // namespace testsupport
