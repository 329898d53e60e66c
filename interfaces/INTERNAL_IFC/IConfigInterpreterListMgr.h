#pragma once

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IConfigInterpreterList.h"

#include <boost/shared_ptr.hpp>

namespace INTERNAL_IFC {

// Builds, merges and saves the interpreter list of a configuration: the default
// list from the plugin_cfg folder and Filters/RegFileTypes, the stored list of
// Options/Interpreters and the current list (the stored one merged over the
// default). Hosts call these by slot: keep the order. long results are
// HRESULTs; out-parameters are written only on success.
class IConfigInterpreterListMgr
{
public:
    virtual ~IConfigInterpreterListMgr() {}

    // Writes Filters/RegFileTypes from the installed Windows Search filters that
    // no plug-in handles (computed once per process unless forced); 0 when the
    // value holds a type, 1 when it is empty or the cached value was used.
    virtual long UpdateRegFileTypes(const boost::shared_ptr<IConfigDataMgr>& config, bool force) = 0;
    virtual long CreateBlankList(boost::shared_ptr<IConfigInterpreterList>* out) = 0;
    virtual long LoadCurrentList(const boost::shared_ptr<IConfigDataMgr>& config,
                                 boost::shared_ptr<IConfigInterpreterList>* out) = 0;
    virtual long LoadDefaultList(const boost::shared_ptr<IConfigDataMgr>& config,
                                 boost::shared_ptr<IConfigInterpreterList>* out) = 0;
    virtual long UpdateList(const boost::shared_ptr<IConfigDataMgr>& config,
                            const boost::shared_ptr<IConfigInterpreterList>& list) = 0;
    // Changes the configuration in memory only; saving it is the caller's business.
    virtual long SaveList(const boost::shared_ptr<IConfigDataMgr>& config,
                          const boost::shared_ptr<IConfigInterpreterList>& list, bool storeNow) = 0;
};

} // namespace INTERNAL_IFC
