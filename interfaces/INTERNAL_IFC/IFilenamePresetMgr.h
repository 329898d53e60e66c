#pragma once

#include "INTERNAL_IFC/IConfigDataMgr.h"

#include <boost/shared_ptr.hpp>

#include <string>

namespace INTERNAL_IFC {

// One ready-made file-name expression; name and help come from the loaded
// translation at each call. Hosts call these by slot: keep the order.
class IFilenamePreset
{
public:
    virtual ~IFilenamePreset() {}
    virtual std::wstring GetName() = 0;
    virtual std::wstring GetDosExp() = 0;
    virtual std::wstring GetAttribs() = 0;
    virtual std::wstring GetId() = 0;
    virtual std::wstring GetHelp() = 0;
};

// The presets of the installation's file_preset.xml, in file order.
class IFilenamePresetMgr
{
public:
    virtual ~IFilenamePresetMgr() {}
    virtual int GetCount() = 0;
    // The first preset whose id is exactly id; empty for none or a null id.
    virtual boost::shared_ptr<IFilenamePreset> FindById(const wchar_t* id) = 0;
    // Empty outside 0 .. count - 1.
    virtual boost::shared_ptr<IFilenamePreset> GetAt(int index) = 0;
    // Reads the file anew; the configuration is not read. long results are HRESULTs.
    virtual long Load(const boost::shared_ptr<IConfigDataMgr>& config) = 0;
    // The presets are never written: S_OK.
    virtual long Save(void* unused) = 0;
};

} // namespace INTERNAL_IFC
