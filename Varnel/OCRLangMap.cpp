/*
 * Reads a tessdata XML file into a list of OCR languages and notes for each whether its training
 * file is installed. Load does the work: it finds the training folder, reads and checks the file,
 * parses it and appends one entry per lang element. GetEntries and FindByCode then answer from
 * that list without touching the disk, so the installed flags are those found at load time.
 */
#include "Varnel/OCRLangMap.h"

#include "VARNEL/AppIdentity.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/XmlGuard.h"

#include <boost/make_shared.hpp>

#include <tinyxml2.h>

#include <cstdio>
#include <memory>
#include <unordered_map>

namespace {

const HRESULT kCannotOpen = static_cast<HRESULT>(0x80040618L);
const HRESULT kBadData = static_cast<HRESULT>(0x80040612L);

// Closes the file also when a check in Load throws.
struct CloseFile
{
    void operator()(FILE* file) const { fclose(file); }
};
typedef std::unique_ptr<FILE, CloseFile> CFilePtr;

// A map names a few dozen languages; one far larger is not a map.
const long kMaxMapFileBytes = 0x9FFFFF;
// A lang element has three attributes.
const int kMaxAttributesPerElement = 8;

// The whole opened file; false for one that cannot be read or is over the limit.
bool ReadOpenedFile(FILE* file, std::string& text)
{
    // The size comes from seeking to the end, so the position must go back to the start before the
    // read, which would otherwise get nothing.
    if (std::fseek(file, 0, SEEK_END) != 0)
        return false;
    const long size = std::ftell(file);
    if (size < 0 || size > kMaxMapFileBytes || std::fseek(file, 0, SEEK_SET) != 0)
        return false;
    text.resize(static_cast<size_t>(size));
    // An empty file counts as read and is left to the later checks; fread is not called for it.
    return size == 0 || std::fread(&text[0], 1, text.size(), file) == text.size();
}

// A missing attribute reads as empty text, so an incomplete lang element still becomes an entry.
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

// Without a test from the caller, the entries are checked against the real file system.
COCRLangMap::COCRLangMap(const FileTest& exists)
    : m_exists(exists ? exists : FileTest([](const std::wstring& path) { return PathExists(path); }))
{
}

long COCRLangMap::GetEntries(std::vector<boost::shared_ptr<VARNEL::IOCRLangEntry> >* out)
{
    if (out == nullptr)
        return E_POINTER;
    // The list is copied but its entries are shared with the map.
    if (out != &m_entries)
        *out = m_entries;
    return S_OK;
}

// The code must match exactly, case included. With duplicate codes the first in load order is
// returned; an unknown code gives an empty pointer.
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
        // Read whole, as the parser would, so markup that would hold the parser
        // for quadratic time is refused first.
        std::string text;
        if (!ReadOpenedFile(file.get(), text))
            ThrowIfFailed(kBadData, L"Parsing lang map file", __LINE__);
        // The text is complete, so the file is not held open during the parse.
        file.reset();
        ThrowIfSlowXml(text.data(), text.size(), kMaxAttributesPerElement, kBadData, L"lang map file", __LINE__);
        tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
        if (document.Parse(text.data(), text.size()) != tinyxml2::XML_SUCCESS)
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
            // The name is appended as it stands: trainingFolder must end with a separator for the
            // path to lie inside it.
            if (known == installed.end())
                known = installed.emplace(fileName, m_exists(trainingFolder + fileName)).first;
            // Entries are appended and earlier ones kept: after a second Load, FindByCode still
            // returns the older entry for a code that both maps hold.
            m_entries.push_back(boost::make_shared<COCRLangEntry>(Attribute(*lang, "code"),
                                                                  Attribute(*lang, "description"), fileName,
                                                                  known->second));
        }
    });
}
