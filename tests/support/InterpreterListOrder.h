#pragma once

// The entries of an interpreter list in list order, read back from its stream
// form: GetAt would sort the list by display name first.

#include "INTERNAL_IFC/IConfigInterpreterList.h"
#include "Varnel/ConfigInterpreter.h"
#include "common/QBStream.h"

#include <boost/make_shared.hpp>

#include <string>
#include <vector>

namespace testsupport {

inline UINT32 StreamUInt32(const std::vector<unsigned char>& bytes, size_t at)
{
    return static_cast<UINT32>(bytes[at]) | static_cast<UINT32>(bytes[at + 1]) << 8 |
           static_cast<UINT32>(bytes[at + 2]) << 16 | static_cast<UINT32>(bytes[at + 3]) << 24;
}

// Copies of the entries; empty when the list cannot be written.
inline std::vector<boost::shared_ptr<CConfigInterpreter> > EntriesInListOrder(INTERNAL_IFC::IConfigInterpreterList& list)
{
    std::vector<boost::shared_ptr<CConfigInterpreter> > entries;
    CMemStream saved;
    if (FAILED(list.SaveToStream(&saved)))
        return entries;
    const std::vector<unsigned char>& bytes = saved.Bytes();
    size_t at = 4;
    for (UINT32 i = 0, count = StreamUInt32(bytes, 0); i < count; ++i)
    {
        const size_t size = StreamUInt32(bytes, at);
        boost::shared_ptr<CConfigInterpreter> entry = boost::make_shared<CConfigInterpreter>();
        entry->LoadXml(std::string(bytes.begin() + at + 4, bytes.begin() + at + 4 + size));
        entries.push_back(entry);
        at += 4 + size;
    }
    return entries;
}

} // namespace testsupport
