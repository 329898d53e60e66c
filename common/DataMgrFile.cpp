// Binding a store to a file or a registry value: loading, saving, reloading and
// the file-change test.
//
// TO BE FILLED BY THE FILE STEP: every operation below except GetPath and
// SetPath is a placeholder that reports E_NOTIMPL through the boundary
// handlers. The binding fields (m_fileMutex, m_fileName, m_folder, m_fullPath,
// m_registryMode, m_fileTime) are in place; take StoreLock() before a file's
// named mutex, and write with WriteXmlUtf8 / WriteXml so that a document that
// cannot be written fails before the file is opened.

#include "common/DataMgr.h"

#include "common/ErrorReport.h"

namespace {

long NotImplementedYet(const ErrorSite& site)
{
    return Guarded(site, [] { ThrowIfFailed(E_NOTIMPL, L"Binding configuration to a file or registry value",
                                            __LINE__); });
}

} // namespace

std::wstring CDataMgr::GetPath()
{
    CQBCritSecLock hold(m_lock);
    return m_fullPath;
}

void CDataMgr::SetPath(const std::wstring& path)
{
    CQBCritSecLock hold(m_lock);
    m_fullPath = path;
}

long CDataMgr::LoadFromFile(const std::wstring&)
{
    return NotImplementedYet(VARNEL_SITE());
}

long CDataMgr::LoadFromFolder(const std::wstring&, const std::wstring&)
{
    return NotImplementedYet(VARNEL_SITE());
}

long CDataMgr::LoadFromRegistry(const std::wstring&, const std::wstring&)
{
    return NotImplementedYet(VARNEL_SITE());
}

long CDataMgr::SaveAs(const std::wstring&)
{
    return NotImplementedYet(VARNEL_SITE());
}

long CDataMgr::Save()
{
    return NotImplementedYet(VARNEL_SITE());
}

long CDataMgr::SaveToFolder(const std::wstring&)
{
    return NotImplementedYet(VARNEL_SITE());
}

bool CDataMgr::HasFileChanged()
{
    return false;
}

long CDataMgr::Reload()
{
    return NotImplementedYet(VARNEL_SITE());
}
