#pragma once

#include "VARNEL/IOCRLangMap.h"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>
#include <vector>

class COCRLangMap final : public VARNEL::IOCRLangMap
{
public:
    class COCRLangEntry final : public VARNEL::IOCRLangEntry
    {
    public:
        COCRLangEntry(const std::wstring& code, const std::wstring& description, const std::wstring& file,
                      bool installed);
        std::wstring GetCode() override { return m_code; }
        std::wstring GetDescription() override { return m_description; }
        std::wstring GetFile() override { return m_file; }
        bool IsInstalled() override { return m_installed; }

    private:
        std::wstring m_code;
        std::wstring m_description;
        std::wstring m_file;
        bool m_installed;
    };

    // Whether a training-data file is there; tests count the questions.
    typedef std::function<bool(const std::wstring& path)> FileTest;
    explicit COCRLangMap(const FileTest& exists = FileTest());

    long GetEntries(std::vector<boost::shared_ptr<VARNEL::IOCRLangEntry> >* out) override;
    boost::shared_ptr<VARNEL::IOCRLangEntry> FindByCode(const std::wstring& code) override;
    virtual ~COCRLangMap() {}

    // Reads the map file at path; a failure is shown in a message box and returned.
    long Load(const std::wstring& path);

private:
    FileTest m_exists;
    std::vector<boost::shared_ptr<VARNEL::IOCRLangEntry> > m_entries;
};
