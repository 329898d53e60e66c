/*
 * Runs a helper program that writes name=value lines to a file, then reads them into a map.
 */
#include "ProbeAnswers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

namespace testsupport {

ProbeAnswers RunProbe(const std::wstring& exe, const std::wstring& resultFile, const std::wstring& arguments)
{
    int exitCode = CHelperProcess::AtPath(exe, L"\"" + resultFile + L"\" " + arguments).Wait(60000);
    // A failed run is reported, but whatever was written is still parsed.
    EXPECT_EQ(0, exitCode);
    ProbeAnswers answers;
    std::istringstream lines(ReadWholeFile(resultFile));
    std::string line;
    while (std::getline(lines, line))
    {
        std::string::size_type equals = line.find('=');
        // Splits at the first equals sign: a=b=c gives a the value b=c.
        if (equals != std::string::npos)
            answers[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return answers;
}

} // namespace testsupport
