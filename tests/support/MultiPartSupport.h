#pragma once

// Small fixtures of the multi-part configuration tests.

#include "TestSupport.h"
#include "common/DataMgr.h"

#include <boost/make_shared.hpp>

#include <initializer_list>
#include <string>
#include <vector>

namespace testsupport {

// A blank store bound to path (no file is read).
inline boost::shared_ptr<CDataMgr> StoreAt(const std::wstring& path)
{
    boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
    store->SetPath(path);
    return store;
}

inline std::vector<std::wstring> Names(std::initializer_list<const wchar_t*> names)
{
    return std::vector<std::wstring>(names.begin(), names.end());
}

// Whether any entry of the log holds text.
inline bool LogHolds(CRecordingLog& log, const std::wstring& text)
{
    for (const CRecordingLog::Entry& entry : log.Entries())
        if (entry.text.find(text) != std::wstring::npos)
            return true;
    return false;
}

} // namespace testsupport
