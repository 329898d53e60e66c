#pragma once

#include "INTERNAL_IFC/IGlobalMgr.h"
#include "INTERNAL_IFC/ILogMgr.h"
#include "INTERNAL_IFC/IThreadMgr.h"
#include "CNumberFormatStruct.h"
#include "FEATURE/IFeatureMgr.h"
#include "IQBLog.h"
#include "RES/ILanguageMgr.h"
#include "common/QBCritSec.h"
#include "common/ReportSink.h"

#include <boost/shared_ptr.hpp>

#include <map>
#include <string>
#include <vector>

// The registry of process-wide managers by id.
class CGlobalMgr : public INTERNAL_IFC::IGlobalMgr
{
public:
    CGlobalMgr();
    boost::shared_ptr<INTERNAL_IFC::IUnknownMgr> GetInterface(int id) override;
    void SetInterface(int id, const boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>& entry) override;
    std::wstring GetString(int key) override;
    void SetString(int key, const std::wstring& value) override;

    void ReleaseAll();

private:
    CQBCritSec m_lock;
    std::vector<boost::shared_ptr<INTERNAL_IFC::IUnknownMgr> > m_entries;
    std::map<int, std::wstring> m_strings;
};

// The library-wide pointers that start-up sets and clean-up drops; each is
// copied and replaced under a lock so readers never see one half-released.
boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> GetLibraryRegistry();
void SetLibraryRegistry(const boost::shared_ptr<INTERNAL_IFC::IGlobalMgr>& registry);
boost::shared_ptr<RES::ILanguageMgr> GetLibraryLanguageMgr();
void SetLibraryLanguageMgr(const boost::shared_ptr<RES::ILanguageMgr>& manager);
boost::shared_ptr<FEATURE::IFeatureMgr> GetLibraryFeatureMgr();
void SetLibraryFeatureMgr(const boost::shared_ptr<FEATURE::IFeatureMgr>& manager);
boost::shared_ptr<CNumberFormatStruct> GetLibraryNumberFormat();
void SetLibraryNumberFormat(const boost::shared_ptr<CNumberFormatStruct>& format);

boost::shared_ptr<INTERNAL_IFC::IThreadMgr> LookupThreadMgr();
boost::shared_ptr<INTERNAL_IFC::ILogMgr> LookupLogMgr();
boost::shared_ptr<RES::ILanguageMgr> LookupLanguageMgr();
// A copy of Text-table string id; "<no language>" without a language manager.
std::wstring GetLanguageString(int id);
// Hands the report code (GetActiveLog, the report texts) its view of these managers.
void InstallLibraryReportSink();
