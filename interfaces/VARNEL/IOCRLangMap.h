#pragma once

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace VARNEL {

// One OCR language of the installation's language map. Hosts call these by slot:
// keep the order. The map's shared pointers destroy the concrete objects, so
// the interfaces have no virtual destructor (which would add slots).
class IOCRLangEntry
{
public:
    virtual std::wstring GetCode() = 0;
    virtual std::wstring GetDescription() = 0;
    virtual std::wstring GetFile() = 0;
    // Whether the training-data file was there when the map was read.
    virtual bool IsInstalled() = 0;

protected:
    ~IOCRLangEntry() {}
};

class IOCRLangMap
{
public:
    // *out becomes the map's entries (shared); E_POINTER for a null out.
    virtual long GetEntries(std::vector<boost::shared_ptr<IOCRLangEntry> >* out) = 0;
    // The first entry whose code is exactly code, or an empty pointer.
    virtual boost::shared_ptr<IOCRLangEntry> FindByCode(const std::wstring& code) = 0;

protected:
    ~IOCRLangMap() {}
};

} // namespace VARNEL
