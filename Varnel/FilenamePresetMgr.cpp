/*
 * Loads filename presets from an XML file in the presets folder and serves them by position or by
 * id. Load empties the list, screens the text for XML that would be slow to parse, parses it and
 * hands each element to LoadPreset, which appends one preset; lookups then read the list in file
 * order. A preset holds only the ids of its name and help texts and fetches the texts on request.
 * No lock guards the list, so a load must not overlap a lookup on another thread.
 */
#include "Varnel/FilenamePresetMgr.h"

#include "VARNEL/AppIdentity.h"
#include "Varnel/GlobalMgr.h"
#include "common/ErrorReport.h"
#include "common/FileStreamFunc.h"
#include "common/Helpers.h"
#include "common/XmlGuard.h"
#include "Rillet.h"

#include <boost/algorithm/string/replace.hpp>
#include <boost/make_shared.hpp>

#include <tinyxml2.h>

#include <cstring>

#include <cstdlib>

namespace {

const HRESULT kBadData = static_cast<HRESULT>(0x80040612L);
// Its elements carry no attributes; more than this are refused before tinyxml2 compares them all.
const int kMaxAttributesPerElement = 8;
const wchar_t kPresetFile[] = L"file_preset.xml";

// The first child node of the parent's first child element name, or none.
const tinyxml2::XMLNode* FirstFieldNode(const tinyxml2::XMLElement& parent, const char* name)
{
    const tinyxml2::XMLElement* field = parent.FirstChildElement(name);
    // An element that is present but empty has no child node, so it reads the same as a missing
    // one.
    return field != nullptr ? field->FirstChild() : nullptr;
}

std::wstring GetChildText(const tinyxml2::XMLElement& parent, const char* name)
{
    const tinyxml2::XMLNode* node = FirstFieldNode(parent, name);
    if (node == nullptr || node->Value() == nullptr)
        return std::wstring();
    std::wstring text = ToWide(CP_UTF8, node->Value());
    // The parser runs with entity processing on and has already decoded the text once; this is the
    // second decoding.
    UnescapeXml(text);
    return text;
}

// Leading blanks and one sign, then digits up to the first other character.
__int64 GetChildInt64(const tinyxml2::XMLElement& parent, const char* name)
{
    const tinyxml2::XMLNode* node = FirstFieldNode(parent, name);
    // Text that does not start with a number gives 0, just as a missing field does.
    return node != nullptr && node->Value() != nullptr ? _atoi64(node->Value()) : 0;
}

} // namespace

void UnescapeXml(std::wstring& text)
{
    static const wchar_t* const kEntities[][2] = {
        {L"&amp;", L"&"}, {L"&lt;", L"<"}, {L"&gt;", L">"}, {L"&apos;", L"'"}, {L"&quot;", L"\""}};
    // With the ampersand pass first, &amp;lt; becomes &lt; and then < within one call; were that
    // pass last, it would stop at &lt;.
    for (const auto& entity : kEntities)
        boost::algorithm::replace_all(text, entity[0], entity[1]);
}

CFilenamePreset::CFilenamePreset(const std::wstring& id, const std::wstring& dosexp, const std::wstring& attribs,
                                 int langid, int helpid)
    : m_id(id), m_dosexp(dosexp), m_attribs(attribs), m_langid(langid), m_helpid(helpid)
{
}

// Looked up at each call, so the text follows the language loaded now.
std::wstring CFilenamePreset::GetName()
{
    return GetLanguageString(m_langid);
}

std::wstring CFilenamePreset::GetHelp()
{
    return GetLanguageString(m_helpid);
}

int CFilenamePresetMgr::GetCount()
{
    return static_cast<int>(m_presets.size());
}

boost::shared_ptr<INTERNAL_IFC::IFilenamePreset> CFilenamePresetMgr::FindById(const wchar_t* id)
{
    if (id == nullptr)
        return boost::shared_ptr<INTERNAL_IFC::IFilenamePreset>();
    // The comparison is exact, case included, and the first of several presets with the same id
    // wins.
    for (const boost::shared_ptr<INTERNAL_IFC::IFilenamePreset>& preset : m_presets)
        if (preset->GetId() == id)
            return preset;
    return boost::shared_ptr<INTERNAL_IFC::IFilenamePreset>();
}

boost::shared_ptr<INTERNAL_IFC::IFilenamePreset> CFilenamePresetMgr::GetAt(int index)
{
    if (index < 0 || index >= GetCount())
        return boost::shared_ptr<INTERNAL_IFC::IFilenamePreset>();
    return m_presets[static_cast<size_t>(index)];
}

long CFilenamePresetMgr::Load(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>&)
{
    return Guarded(VARNEL_SITE(), [&] {
        // The old presets go before anything can fail, so a missing file leaves an empty list, and
        // a failure part-way leaves the presets appended up to then.
        m_presets.clear();
        std::wstring folder;
        ThrowIfFailed(VARNEL::GetPresetsLocation(&folder), L"Getting presets location", __LINE__);
        // The name is joined on without a separator, so the folder text has to end in one.
        const std::wstring path = folder + kPresetFile;
        if (!PathExists(path))
            return;
        const std::string text = ReadFileThroughStream(path, L"Opening preset file", L"Reading preset XML");
        // The text counts up to its first NUL.
        ThrowIfSlowXml(text.c_str(), std::strlen(text.c_str()), kMaxAttributesPerElement, kBadData, L"filenames xml",
                       __LINE__);
        // Blanks inside a field are kept as written, so an id with stray blanks is found only with
        // the same blanks.
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.Parse(text.c_str()) != tinyxml2::XML_SUCCESS)
            ThrowIfFailed(kBadData, L"Parsing filenames xml", __LINE__);
        const tinyxml2::XMLElement* root = document.FirstChildElement("filenamepreset");
        if (root == nullptr)
            ThrowIfFailed(kBadData, L"Loading preset", __LINE__);
        // Whatever follows the first preset counts as one, whatever its name.
        for (const tinyxml2::XMLElement* preset = root->FirstChildElement("preset"); preset != nullptr;
             preset = preset->NextSiblingElement())
            ThrowIfFailed(LoadPreset(*preset), L"Loading preset", __LINE__);
    });
}

long CFilenamePresetMgr::Save(void*)
{
    // Nothing is written; presets only ever travel from the file into memory here.
    return Guarded(VARNEL_SITE(), [] {});
}

long CFilenamePresetMgr::LoadPreset(const tinyxml2::XMLElement& preset)
{
    // Missing fields do not fail the load: they give empty texts and zero ids. A langid of
    // 4294967297 is stored as 1.
    return Guarded(VARNEL_SITE(), [&] {
        // The low 32 bits of each number count.
        m_presets.push_back(boost::make_shared<CFilenamePreset>(
            GetChildText(preset, "id"), GetChildText(preset, "dosexp"), GetChildText(preset, "attribs"),
            static_cast<int>(GetChildInt64(preset, "langid")), static_cast<int>(GetChildInt64(preset, "helpid"))));
    });
}
