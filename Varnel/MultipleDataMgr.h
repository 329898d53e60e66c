#pragma once

// One configuration document assembled from several: item operations go to
// the part that serves the item's section (else the default), whole-document
// operations to every part.

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IConfigMultipleDataMgr.h"
#include "Varnel/SectionRoutes.h"
#include "common/QBCritSec.h"

#include <boost/shared_ptr.hpp>

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace tinyxml2 {
class XMLElement;
}

// Every document added is a part, tracked by object: two blank stores, or
// two bound to registry values, both have the empty path and are still both
// saved, dumped and copied. Parts are kept in path order, then in the order
// added; a path lookup gives the first part with that path.
//
// The item operations find their part without the lock: through the section
// index and the default's pointer, both changed under the lock. A part found
// so is called through a plain pointer: every part stays in m_parts, alive,
// until the object dies.
//
// A multi-part configuration never holds itself, directly or through its
// parts: the check and the insertion run under one library-wide lock, so two
// threads cannot close a cycle between them. Lock order: this object's lock,
// then a part's; the library-wide lock is taken last and nothing is called
// under it.
class CMultipleDataMgr : public INTERNAL_IFC::IConfigMultipleDataMgr, public INTERNAL_IFC::IConfigDataMgr
{
public:
    typedef boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> ConfigPtr;

    CMultipleDataMgr();
    ~CMultipleDataMgr() override;
    CMultipleDataMgr(const CMultipleDataMgr&) = delete;
    CMultipleDataMgr& operator=(const CMultipleDataMgr&) = delete;

    long AddConfig(const std::vector<std::wstring>& sections, const ConfigPtr& config) override;
    long SetDefaultConfig(const ConfigPtr& config) override;

    std::wstring GetPath() override;
    void SetPath(const std::wstring& path) override;
    long LoadFromFile(const std::wstring& path) override;
    long LoadFromFolder(const std::wstring& folder, const std::wstring& name) override;
    long LoadFromRegistry(const std::wstring& keyPath, const std::wstring& valueName) override;
    long SaveAs(const std::wstring& path) override;
    long Save() override;
    long SaveToFolder(const std::wstring& folder) override;

    ConfigPtr Clone() override;
    long Copy(ConfigPtr* out) override;
    long GetSectionNames(std::vector<std::wstring>& names) override;
    std::wstring Dump() override;
    void RemoveAllSections() override;
    void RemoveSection(const std::wstring& section) override;
    void ClearValue(const std::wstring& section, const std::wstring& key) override;

    std::wstring GetXml() override;
    std::string GetXmlUtf8() override;
    long LoadFromXml(const std::wstring& xml) override;
    long LoadFromXmlUtf8(const std::string& xml) override;

    void ClearModifiedFlags() override;
    bool IsValueModified(const std::wstring& section, const std::wstring& key) override;
    bool IsSectionModified(const std::wstring& section) override;
    bool IsModified() override;
    bool HasSection(const std::wstring& section) override;
    bool HasValue(const std::wstring& section, const std::wstring& key) override;
    bool HasFileChanged() override;
    long Reload() override;

    bool GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue) override;
    int GetInt(const std::wstring& section, const std::wstring& key, int defaultValue) override;
    __int64 GetInt64(const std::wstring& section, const std::wstring& key, __int64 defaultValue) override;
    double GetDouble(const std::wstring& section, const std::wstring& key, double defaultValue) override;
    std::wstring GetString(const std::wstring& section, const std::wstring& key,
                           const std::wstring& defaultValue) override;
    boost::shared_ptr<CT_BYTELIST> GetBytes(const std::wstring& section, const std::wstring& key) override;
    void GetValueNames(const std::wstring& section, std::vector<std::wstring>& names) override;

    void SetBool(const std::wstring& section, const std::wstring& key, bool value) override;
    void SetInt(const std::wstring& section, const std::wstring& key, int value) override;
    void SetInt64(const std::wstring& section, const std::wstring& key, __int64 value) override;
    void SetDouble(const std::wstring& section, const std::wstring& key, double value) override;
    void SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value) override;
    void SetBytes(const std::wstring& section, const std::wstring& key, const BYTE* data, int length) override;
    void SetByteList(const std::wstring& section, const std::wstring& key, const std::vector<BYTE>& data) override;

    bool Equals(INTERNAL_IFC::IConfigDataMgr* other) override;

    // The part mapped to the section, else the default; either may be empty.
    ConfigPtr FindConfigForSection(const std::wstring& section);
    // The first part added under that path, else empty.
    ConfigPtr FindConfigForPath(const std::wstring& path);

private:
    typedef std::map<std::wstring, ConfigPtr> SectionMap;
    // Path at the time the part was added; equal paths stay in the order added.
    typedef std::multimap<std::wstring, ConfigPtr> PartMap;
    typedef std::vector<std::pair<std::wstring, ConfigPtr> > PartList;

    // The part for an item operation: the mapped one, else the default; no lock.
    INTERNAL_IFC::IConfigDataMgr* Route(const std::wstring& section) const;
    // Under the lock, or before the object is shared.
    void MapSection(const std::wstring& section, const ConfigPtr& config);
    void SetDefault(const ConfigPtr& config);

    // AddConfig and SetDefaultConfig in one: the cycle check, the mappings
    // and the default change as one step, or nothing on a refusal.
    long AddPart(const std::vector<std::wstring>& sections, const ConfigPtr& config, bool asDefault);
    // Whether target is this object or held by it through its parts; under
    // the library-wide composition lock.
    bool Holds(const CMultipleDataMgr* target) const;
    // Calls visit on every part in order, under this object's lock, until it
    // returns false.
    void ForEachPart(const std::function<bool(INTERNAL_IFC::IConfigDataMgr&)>& visit);
    PartList SnapshotParts();
    std::wstring DefaultPartPath();

    // The multi-part XML (MultipleDataMgrXml.cpp).
    class CSkippedPieces;
    std::vector<const PartMap::value_type*> PartsInTextOrder() const;
    void WriteSectionList(std::string& xml, const std::vector<const std::wstring*>& sections,
                          CSkippedPieces& skipped);
    void WriteWrapper(std::string& xml, const PartMap::value_type& part,
                      const std::vector<const std::wstring*>& sections, CSkippedPieces& skipped);
    ConfigPtr ReadWrapper(tinyxml2::XMLElement& wrapper);

    CQBCritSec m_lock;
    SectionMap m_sections;
    PartMap m_parts;  // changed under both m_lock and the composition lock, or before the object is shared
    std::set<const INTERNAL_IFC::IConfigDataMgr*> m_partObjects;
    ConfigPtr m_default;  // always one of the parts, or empty
    CSectionRoutes m_routes;  // m_sections for the item operations
    std::atomic<INTERNAL_IFC::IConfigDataMgr*> m_defaultRoute;  // m_default's object
};
