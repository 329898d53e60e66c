#pragma once

#include <map>
#include <string>

namespace testsupport {

typedef std::map<std::string, std::string> ProbeAnswers;

// Runs a probe program as `exe "resultFile" arguments` and reads the UTF-8 lines
// "key=value" it wrote there; a probe that does not end with 0 fails the test.
ProbeAnswers RunProbe(const std::wstring& exe, const std::wstring& resultFile, const std::wstring& arguments);

} // namespace testsupport
