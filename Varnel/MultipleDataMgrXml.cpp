// The multi-part configuration as one XML text: a multiconfig element with one
// configwrapper per part, holding the part's sections and its own document.

#include "Varnel/MultipleDataMgr.h"

#include "common/DataMgr.h"
#include "common/DataMgrInternal.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/XmlAttribute.h"
#include "common/XmlGuard.h"

#include <boost/make_shared.hpp>

#include <tinyxml2.h>

#include <algorithm>
#include <cstring>

namespace {

const long kBadMultiXml = 0x80040612L;
// As the parts' own documents: more attributes are refused before tinyxml2 compares them all.
const int kMaxAttributesPerElement = 8;
const long kNoConfigElement = 0x8004060DL;

// False when the text cannot be written so that it reads back as itself.
bool AppendAttributeValue(std::string& xml, const std::wstring& value)
{
    return AppendXmlAttributeValue(xml, value.data(), value.size());
}

// A missing attribute reads as empty text.
std::wstring AttributeText(const tinyxml2::XMLElement& element, const char* name)
{
    const char* value = element.Attribute(name);
    return value != nullptr ? ToWide(CP_UTF8, value) : std::wstring();
}

tinyxml2::XMLElement& RequireChild(tinyxml2::XMLNode* parent, const char* name, long hr, const wchar_t* context)
{
    tinyxml2::XMLElement* child = parent != nullptr ? parent->FirstChildElement(name) : nullptr;
    if (child == nullptr)
        ThrowIfFailed(hr, context, __LINE__);
    return *child;
}

// The first of the stores just read that has path: the text's default is one
// of its own wrappers, never a part the host added before.
CMultipleDataMgr::ConfigPtr FirstWithPath(const std::vector<CMultipleDataMgr::ConfigPtr>& stores,
                                          const std::wstring& path)
{
    for (const CMultipleDataMgr::ConfigPtr& store : stores)
        if (store->GetPath() == path)
            return store;
    return CMultipleDataMgr::ConfigPtr();
}

} // namespace

// ---- writing

// Pieces the writer leaves out, so that one bad name costs only itself: the
// first few are named in the log, the rest counted in one record.
class CMultipleDataMgr::CSkippedPieces
{
public:
    void Add(const std::wstring& what)
    {
        m_records.Report(kBadMultiXml, m_records.Logging()
                                           ? what + L" left out of the multi-config xml: it cannot be written"
                                           : std::wstring());
    }
    void ReportRest() const
    {
        m_records.ReportUnlogged(kBadMultiXml, L"Pieces left out of the multi-config xml and not logged: ");
    }

private:
    CSkipRecords m_records;
};

// Path order, the default first among the parts of its path: a reader takes the
// first wrapper of defaultpath as the default.
std::vector<const CMultipleDataMgr::PartMap::value_type*> CMultipleDataMgr::PartsInTextOrder() const
{
    std::vector<const PartMap::value_type*> order;
    order.reserve(m_parts.size());
    size_t groupStart = 0;
    for (const PartMap::value_type& part : m_parts)
    {
        if (!order.empty() && order.back()->first != part.first)
            groupStart = order.size();
        order.push_back(&part);
        if (part.second == m_default)
            std::rotate(order.begin() + groupStart, order.end() - 1, order.end());
    }
    return order;
}

void CMultipleDataMgr::WriteSectionList(std::string& xml, const std::vector<const std::wstring*>& sections,
                                        CSkippedPieces& skipped)
{
    xml += "<sectionlist>";
    for (const std::wstring* section : sections)
    {
        const size_t start = xml.size();
        xml += "<section name=\"";
        if (!AppendAttributeValue(xml, *section))
        {
            xml.resize(start);
            skipped.Add(L"Section " + datamgr::Quoted(*section));
            continue;
        }
        xml += "\"/>";
    }
    xml += "</sectionlist>";
}

// One part's wrapper, or nothing when its path or its own document cannot be
// written: an empty configxml would not read back.
void CMultipleDataMgr::WriteWrapper(std::string& xml, const PartMap::value_type& part,
                                    const std::vector<const std::wstring*>& sections, CSkippedPieces& skipped)
{
    const size_t start = xml.size();
    xml += "<configwrapper>";
    WriteSectionList(xml, sections, skipped);
    xml += "<configxml path=\"";
    const bool pathWritten = AppendAttributeValue(xml, part.first);
    const std::string document = pathWritten ? part.second->GetXmlUtf8() : std::string();
    if (document.empty())
    {
        xml.resize(start);
        skipped.Add(L"Configuration " + datamgr::Quoted(part.first));
        return;
    }
    xml += "\">";
    xml += document;
    xml += "</configxml></configwrapper>";
}

std::string CMultipleDataMgr::GetXmlUtf8()
{
    CQBCritSecLock hold(m_lock);
    // Each part's sections, in section order, found in one walk.
    std::map<const INTERNAL_IFC::IConfigDataMgr*, std::vector<const std::wstring*> > served;
    for (const SectionMap::value_type& section : m_sections)
        served[section.second.get()].push_back(&section.first);

    CSkippedPieces skipped;
    std::string xml = "<multiconfig defaultpath=\"";
    const size_t defaultStart = xml.size();
    if (!AppendAttributeValue(xml, DefaultPartPath()))
        xml.resize(defaultStart);  // its wrapper is left out too, and says so
    xml += "\">";
    for (const PartMap::value_type* part : PartsInTextOrder())
        WriteWrapper(xml, *part, served[part->second.get()], skipped);
    xml += "</multiconfig>";
    skipped.ReportRest();
    return xml;
}

std::wstring CMultipleDataMgr::GetXml()
{
    return ToWide(CP_UTF8, GetXmlUtf8());
}

// ---- reading

long CMultipleDataMgr::LoadFromXml(const std::wstring& xml)
{
    std::string utf8;
    ConvertToUtf8(xml.data(), static_cast<int>(xml.size()), &utf8);  // a failure is reported and reads as empty
    return LoadFromXmlUtf8(utf8);
}

long CMultipleDataMgr::LoadFromXmlUtf8(const std::string& xml)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        // Parsed before the lock is taken: only the composition needs it.
        ThrowIfSlowXml(xml.c_str(), std::strlen(xml.c_str()), kMaxAttributesPerElement, kBadMultiXml,
                       L"multi-config xml", __LINE__);
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.Parse(xml.c_str(), std::strlen(xml.c_str())) != tinyxml2::XML_SUCCESS)
            ThrowIfFailed(kBadMultiXml, L"Parsing multi-config xml", __LINE__);
        tinyxml2::XMLElement& root =
            RequireChild(&document, "multiconfig", kBadMultiXml, L"Searching for multi-config list");
        CQBCritSecLock hold(m_lock);
        std::vector<ConfigPtr> created;
        for (tinyxml2::XMLElement* wrapper = root.FirstChildElement("configwrapper"); wrapper != nullptr;
             wrapper = wrapper->NextSiblingElement("configwrapper"))
            created.push_back(ReadWrapper(*wrapper));
        // A path that names no wrapper leaves the default as it was.
        const std::wstring defaultPath = AttributeText(root, "defaultpath");
        if (!defaultPath.empty())
            if (ConfigPtr found = FirstWithPath(created, defaultPath))
                ThrowIfFailed(SetDefaultConfig(found), L"Setting default config", __LINE__);
        // Only the new stores: parts the host changed before keep their flags.
        for (const ConfigPtr& store : created)
            store->ClearModifiedFlags();
        return S_OK;
    });
}

CMultipleDataMgr::ConfigPtr CMultipleDataMgr::ReadWrapper(tinyxml2::XMLElement& wrapper)
{
    tinyxml2::XMLElement& list = RequireChild(&wrapper, "sectionlist", kBadMultiXml, L"Searching for section list");
    std::vector<std::wstring> sections;
    for (tinyxml2::XMLElement* section = list.FirstChildElement("section"); section != nullptr;
         section = section->NextSiblingElement("section"))
        sections.push_back(AttributeText(*section, "name"));
    tinyxml2::XMLElement& data =
        RequireChild(&wrapper, "configxml", kBadMultiXml, L"Searching for configuration data");

    boost::shared_ptr<CDataMgr> store = boost::make_shared<CDataMgr>();
    tinyxml2::XMLElement* root = data.FirstChildElement("configuration");
    if (root == nullptr)
        root = &RequireChild(&data, "cfg", kNoConfigElement, L"Looking for cfg element");
    ThrowIfFailed(store->LoadFromElement(root), L"Loading sub config", __LINE__);
    store->SetPath(AttributeText(data, "path"));
    ThrowIfFailed(AddConfig(sections, store), L"Adding sub config", __LINE__);
    return store;
}
