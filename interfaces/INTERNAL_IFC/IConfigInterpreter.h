#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

namespace INTERNAL_IFC {

// The configuration of one content interpreter: names, file types, the ProgID or
// library that implements it, its kind words, a setup text and five switches kept
// as the texts set or read ("yes"/"no" from the setters). Hosts call these by
// slot: keep the order. long results are HRESULTs.
class IConfigInterpreter
{
public:
    virtual ~IConfigInterpreter() {}

    virtual std::wstring GetDisplayName() = 0;
    virtual std::wstring GetUniqueName() = 0;
    virtual std::wstring GetFileTypes() = 0;
    virtual std::wstring GetFilePaths() = 0;
    virtual std::wstring GetProgId() = 0;
    virtual std::wstring GetInterpreterType() = 0;
    virtual std::wstring GetNonRegLibrary() = 0;
    virtual std::wstring GetSetup() = 0;

    // True only for the text "yes" in any case.
    virtual bool IsActive() = 0;
    virtual bool IsSafeMode() = 0;
    virtual bool UseIFilter() = 0;
    // False only for the text "no" in any case.
    virtual bool SearchBinary() = 0;
    virtual bool IsExpensive() = 0;

    virtual void SetDisplayName(const std::wstring& name) = 0;
    // Stored lower-cased.
    virtual void SetUniqueName(const std::wstring& name) = 0;
    // Extensions without dot separated by ","; stored lower-cased.
    virtual void SetFileTypes(const std::wstring& types) = 0;
    virtual void SetFilePaths(const std::wstring& paths) = 0;
    virtual void SetProgId(const std::wstring& progId) = 0;
    virtual void SetInterpreterType(const std::wstring& type) = 0;
    virtual void SetNonRegLibrary(const std::wstring& library) = 0;
    virtual void SetSetup(const std::wstring& setup) = 0;
    virtual void SetActive(bool active) = 0;
    // One of the file types equals the given one ignoring case; no dot is removed.
    virtual bool SupportsFileType(const std::wstring& fileType) = 0;
    virtual void SetSafeMode(bool safeMode) = 0;
    virtual void SetUseIFilter(bool useFilter) = 0;
    virtual void SetSearchBinary(bool searchBinary) = 0;
    virtual void SetExpensive(bool expensive) = 0;

    // Reads the verbose (InterpreterConfig) or compact (ic) form from UTF-8 XML;
    // on failure the configuration is left as it was.
    virtual long LoadXml(const std::string& xml) = 0;
    // The compact form when compact is true, else the verbose form.
    virtual std::wstring SaveXml(bool compact) = 0;
    // An independent copy.
    virtual boost::shared_ptr<IConfigInterpreter> Clone() = 0;
};

} // namespace INTERNAL_IFC
