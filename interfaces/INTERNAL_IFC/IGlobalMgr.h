#pragma once

#include "INTERNAL_IFC/IUnknownMgr.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace INTERNAL_IFC {

enum GlobalMgrId
{
    GM_THREAD_MGR = 1,
    GM_LOG_MGR = 2,
    GM_LANGUAGE_MGR = 4,
    GM_MASTER_CONFIG = 7,
    GM_FEATURE_MGR = 10,
    GM_SLOT_COUNT = 12
};

// The process-wide registry of managers by id (0 to 11) and strings by key.
class IGlobalMgr
{
public:
    virtual ~IGlobalMgr() {}
    virtual boost::shared_ptr<IUnknownMgr> GetInterface(int id) = 0;
    virtual void SetInterface(int id, const boost::shared_ptr<IUnknownMgr>& entry) = 0;
    virtual std::wstring GetString(int key) = 0;
    virtual void SetString(int key, const std::wstring& value) = 0;
};

} // namespace INTERNAL_IFC
