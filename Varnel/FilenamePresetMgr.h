/*
 * Declares a filename preset and the manager that holds the presets in a list. A preset is fixed
 * once built, and its name and help are language string ids that become text only when asked for.
 */
#pragma once

#include "INTERNAL_IFC/IFilenamePresetMgr.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

namespace tinyxml2 {
// Declared only by name, so that users of this header do not need tinyxml2.
class XMLElement;
}

class CFilenamePreset final : public INTERNAL_IFC::IFilenamePreset
{
public:
    CFilenamePreset(const std::wstring& id, const std::wstring& dosexp, const std::wstring& attribs, int langid,
                    int helpid);

    std::wstring GetName() override;
    std::wstring GetDosExp() override { return m_dosexp; }
    std::wstring GetAttribs() override { return m_attribs; }
    std::wstring GetId() override { return m_id; }
    std::wstring GetHelp() override;

private:
    std::wstring m_id;
    std::wstring m_dosexp;
    std::wstring m_attribs;
    int m_langid;
    int m_helpid;
};

class CFilenamePresetMgr final : public INTERNAL_IFC::IFilenamePresetMgr
{
public:
    int GetCount() override;
    boost::shared_ptr<INTERNAL_IFC::IFilenamePreset> FindById(const wchar_t* id) override;
    boost::shared_ptr<INTERNAL_IFC::IFilenamePreset> GetAt(int index) override;
    long Load(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config) override;
    long Save(void* unused) override;

private:
    long LoadPreset(const tinyxml2::XMLElement& preset);

    // Kept in file order. A preset handed out shares ownership, so it outlives a reload that
    // clears this list.
    std::vector<boost::shared_ptr<INTERNAL_IFC::IFilenamePreset> > m_presets;
};

// The five entities decoded, each in a pass of its own, "&amp;" first: stored
// files rely on text escaped twice over reaching the host plain.
void UnescapeXml(std::wstring& text);
