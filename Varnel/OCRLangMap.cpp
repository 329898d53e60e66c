#include "Varnel/OCRLangMap.h"

#include "VARNEL/AppIdentity.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"

#include <boost/make_shared.hpp>

#include <tinyxml2.h>

#include <cstdio>
#include <memory>
#include <unordered_map>

namespace {

const HRESULT kCannotOpen = static_cast<HRESULT>(0x80040618L);
const HRESULT kBadData = static_cast<HRESULT>(0x80040612L);

struct CloseFile
{
    void operator()(FILE* file) const { fclose(file); }
};
typedef std::unique_ptr<FILE, CloseFile> CFilePtr;

std::wstring Attribute(const tinyxml2::XMLElement& element, const char* name)
{
    const char* value = element.Attribute(name);
    return value != nullptr ? ToWide(CP_UTF8, value) : std::wstring();
}

} // namespace

COCRLangMap::COCRLangEntry::COCRLangEntry(const std::wstring& code, const std::wstring& description,
                                          const std::wstring& file, bool installed)
    : m_code(code), m_description(description), m_file(file), m_installed(installed)
{
}

COCRLangMap::COCRLangMap(const FileTest& exists)
    : m_exists(exists ? exists : FileTest([](const std::wstring& path) { return PathExists(path); }))
{
}

long COCRLangMap::GetEntries(std::vector<boost::shared_ptr<VARNEL::IOCRLangEntry> >* out)
{
    if (out == nullptr)
        return E_POINTER;
    if (out != &m_entries)
        *out = m_entries;
    return S_OK;
}

boost::shared_ptr<VARNEL::IOCRLangEntry> COCRLangMap::FindByCode(const std::wstring& code)
{
    for (const boost::shared_ptr<VARNEL::IOCRLangEntry>& entry : m_entries)
        if (entry->GetCode() == code)
            return entry;
    return boost::shared_ptr<VARNEL::IOCRLangEntry>();
}

long COCRLangMap::Load(const std::wstring& path)
{
    return Guarded(VARNEL_SITE().Context(L"Loading language data").Display(ErrorDisplayKind::MsgBox), [&] {
        std::wstring trainingFolder;
        ThrowIfFailed(VARNEL::GetOCRTrainingDataLocation(&trainingFolder), L"Getting training data folder", __LINE__);
        FILE* opened = nullptr;
        if (_wfopen_s(&opened, path.c_str(), L"rb") != 0 || opened == nullptr)
            ThrowIfFailed(kCannotOpen, L"Opening lang map file", __LINE__);
        CFilePtr file(opened);
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.LoadFile(file.get()) != tinyxml2::XML_SUCCESS)
            ThrowIfFailed(kBadData, L"Parsing lang map file", __LINE__);
        const tinyxml2::XMLElement* root = document.FirstChildElement("tessdata");
        if (root == nullptr)
            ThrowIfFailed(kBadData, L"Finding initial tessdata entry", __LINE__);
        // One file-system question per file named: a map that names one file
        // many times would otherwise cost a question per entry.
        std::unordered_map<std::wstring, bool> installed;
        for (const tinyxml2::XMLElement* lang = root->FirstChildElement("lang"); lang != nullptr;
             lang = lang->NextSiblingElement("lang"))
        {
            const std::wstring fileName = Attribute(*lang, "file");
            auto known = installed.find(fileName);
            if (known == installed.end())
                known = installed.emplace(fileName, m_exists(trainingFolder + fileName)).first;
            m_entries.push_back(boost::make_shared<COCRLangEntry>(Attribute(*lang, "code"),
                                                                  Attribute(*lang, "description"), fileName,
                                                                  known->second));
        }
    });
}
