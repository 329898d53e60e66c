#include "ProbeFolder.h"

#include <gtest/gtest.h>

#include <sstream>

namespace testsupport {

namespace {

const wchar_t* const kProbeRuntime[] = {L"libgcc_s_dw2-1.dll", L"libstdc++-6.dll", L"libwinpthread-1.dll",
                                        L"Rillet.dll"};

} // namespace

CProbeFolder::CProbeFolder(const std::wstring& probe, const std::vector<std::wstring>& copies,
                           const std::vector<std::wstring>& files, const std::vector<std::wstring>& folders)
    : m_probe(probe)
{
    m_ready = CopyFromTests(probe);
    // The copy stands left of && so that it is still tried after an earlier one failed.
    for (const wchar_t* name : kProbeRuntime)
        m_ready = CopyFromTests(name) && m_ready;
    for (const std::wstring& name : copies)
        m_ready = CopyFromTests(name) && m_ready;
    for (const std::wstring& name : files)
        WriteWholeFile(m_folder.File(name), "MZ");
    for (const std::wstring& name : folders)
        m_ready = CreateDirectoryW(m_folder.File(name).c_str(), nullptr) && m_ready;
}

bool CProbeFolder::CopyFromTests(const std::wstring& name)
{
    return CopyFileW((ExecutableFolder() + L"\\" + name).c_str(), m_folder.File(name).c_str(), FALSE) != FALSE;
}

ProbeAnswers CProbeFolder::Probe(const std::wstring& arguments)
{
    std::wstring result = m_folder.File(L"answers.txt");
    // Wait gives -1 for a probe that did not start or ran past 60 seconds; the expectation then
    // fails, but the test goes on.
    int exitCode = CHelperProcess::AtPath(m_folder.File(m_probe), L"\"" + result + L"\" " + arguments).Wait(60000);
    EXPECT_EQ(0, exitCode);
    ProbeAnswers answers;
    std::istringstream lines(ReadWholeFile(result));
    std::string line;
    while (std::getline(lines, line))
    {
        // The first '=' splits, so "a=b=c" gives key "a" the value "b=c"; a line without one is
        // dropped.
        std::string::size_type equals = line.find('=');
        if (equals != std::string::npos)
            answers[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return answers;
}

} // namespace testsupport
