#pragma once

#include "IQBLog.h"

#include <string>

namespace INTERNAL_IFC {

// The shared error-log file: a log that can also be trimmed and take UTF-8 text.
class ILogFile : public IQBLog
{
public:
    // Keeps only the last keepBytes bytes of the file.
    virtual long Truncate(long keepBytes) = 0;
    // One line of UTF-8 text; 1 for an empty text, which writes nothing.
    virtual long WriteUtf8(const std::string& text) = 0;
};

} // namespace INTERNAL_IFC
