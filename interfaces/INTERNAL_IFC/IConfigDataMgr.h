#pragma once

#include "ConfigTypes.h"

#include <windows.h>

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace INTERNAL_IFC {

// One configuration document: named sections of named items, each a signed
// 64-bit number or a non-empty byte list that may be marked as UTF-16 text,
// with a modified flag per item. Hosts call these by slot: keep the order.
struct IConfigDataMgr
{
    virtual ~IConfigDataMgr() {}

    // Binding to a file or a registry value.
    virtual std::wstring GetPath() = 0;
    virtual void SetPath(const std::wstring& path) = 0;
    virtual long LoadFromFile(const std::wstring& path) = 0;
    virtual long LoadFromFolder(const std::wstring& folder, const std::wstring& name) = 0;
    virtual long LoadFromRegistry(const std::wstring& keyPath, const std::wstring& valueName) = 0;
    virtual long SaveAs(const std::wstring& path) = 0;
    virtual long Save() = 0;
    virtual long SaveToFolder(const std::wstring& folder) = 0;

    // Copies (never sharing payloads) and the whole document.
    virtual boost::shared_ptr<IConfigDataMgr> Clone() = 0;
    virtual long Copy(boost::shared_ptr<IConfigDataMgr>* out) = 0;
    virtual long GetSectionNames(std::vector<std::wstring>& names) = 0;
    virtual std::wstring Dump() = 0;
    virtual void RemoveAllSections() = 0;
    virtual void RemoveSection(const std::wstring& section) = 0;
    virtual void ClearValue(const std::wstring& section, const std::wstring& key) = 0;

    // The document as XML; an empty result means it could not be written.
    virtual std::wstring GetXml() = 0;
    virtual std::string GetXmlUtf8() = 0;
    virtual long LoadFromXml(const std::wstring& xml) = 0;
    virtual long LoadFromXmlUtf8(const std::string& xml) = 0;

    // Modified flags and presence.
    virtual void ClearModifiedFlags() = 0;
    virtual bool IsValueModified(const std::wstring& section, const std::wstring& key) = 0;
    virtual bool IsSectionModified(const std::wstring& section) = 0;
    virtual bool IsModified() = 0;
    virtual bool HasSection(const std::wstring& section) = 0;
    virtual bool HasValue(const std::wstring& section, const std::wstring& key) = 0;
    virtual bool HasFileChanged() = 0;
    virtual long Reload() = 0;

    // Typed reads; a missing item gives the default.
    virtual bool GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue) = 0;
    virtual int GetInt(const std::wstring& section, const std::wstring& key, int defaultValue) = 0;
    virtual __int64 GetInt64(const std::wstring& section, const std::wstring& key, __int64 defaultValue) = 0;
    virtual double GetDouble(const std::wstring& section, const std::wstring& key, double defaultValue) = 0;
    virtual std::wstring GetString(const std::wstring& section, const std::wstring& key,
                                   const std::wstring& defaultValue) = 0;
    virtual boost::shared_ptr<CT_BYTELIST> GetBytes(const std::wstring& section, const std::wstring& key) = 0;
    virtual void GetValueNames(const std::wstring& section, std::vector<std::wstring>& names) = 0;

    // Typed writes; each creates the section and the item when missing.
    virtual void SetBool(const std::wstring& section, const std::wstring& key, bool value) = 0;
    virtual void SetInt(const std::wstring& section, const std::wstring& key, int value) = 0;
    virtual void SetInt64(const std::wstring& section, const std::wstring& key, __int64 value) = 0;
    virtual void SetDouble(const std::wstring& section, const std::wstring& key, double value) = 0;
    virtual void SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) = 0;
    virtual void SetBytes(const std::wstring& section, const std::wstring& key, const BYTE* data, int length) = 0;
    virtual void SetByteList(const std::wstring& section, const std::wstring& key,
                             const std::vector<BYTE>& data) = 0;

    // One-way: every item of this document has the same value in other.
    virtual bool Equals(IConfigDataMgr* other) = 0;
};

} // namespace INTERNAL_IFC
