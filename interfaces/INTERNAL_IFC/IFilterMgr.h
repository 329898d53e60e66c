#pragma once

#include <string>
#include <vector>

namespace INTERNAL_IFC {

// Windows Search filters installed on the machine (an IFilter registered through
// a persistent handler under HKEY_CLASSES_ROOT), read and never written. File
// types are extension names without their leading dot; class and handler ids
// are brace-delimited texts as the registry holds them. Results are HRESULTs.
class IFilterMgr
{
public:
    virtual ~IFilterMgr() {}
    // Keeps, in their order, the types that have a filter (text filters included).
    virtual long KeepFilteredTypes(std::vector<std::wstring>& types) = 0;
    // Appends every filtered type of HKEY_CLASSES_ROOT (a name holding a comma
    // is skipped: type lists are kept as comma-separated text), then sorts the
    // whole vector ignoring case, the entries it held included.
    virtual long GetFilteredTypes(std::vector<std::wstring>* types, bool excludeTextFilters) = 0;
    // The filter's class id, "-1" when its registration has no readable default
    // value; *clsid untouched when the type has no usable handler or filter.
    virtual long GetFilterCLSID(const std::wstring& type, std::wstring* clsid, bool excludeTextFilters) = 0;
    // The persistent handler's name, its id when it has none, "<not found>"
    // when the type has no handler.
    virtual long GetHandlerName(const std::wstring& type, std::wstring* name) = 0;
    // Hands text (a file type without its dot) to the extension library's filter
    // test: "OK" or "Fail"; *verdict untouched on failure.
    virtual long TestFilter(const std::wstring& text, std::wstring* verdict) = 0;
};

} // namespace INTERNAL_IFC
