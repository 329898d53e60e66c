#include "Varnel/GlobalMgr.h"

namespace {

// Guards the library-wide pointers below; never held while calling out.
CQBCritSec& LibraryPointersLock()
{
    static CQBCritSec lock;
    return lock;
}

boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> g_registry;
boost::shared_ptr<RES::ILanguageMgr> g_languageMgr;
boost::shared_ptr<FEATURE::IFeatureMgr> g_featureMgr;
boost::shared_ptr<CNumberFormatStruct> g_numberFormat;

template <class T>
boost::shared_ptr<T> CopyLibraryPointer(const boost::shared_ptr<T>& pointer)
{
    CQBCritSecLock lock(LibraryPointersLock());
    return pointer;
}

// The old object is released after the lock is given back: its destructor may log.
template <class T>
void ReplaceLibraryPointer(boost::shared_ptr<T>& pointer, const boost::shared_ptr<T>& value)
{
    boost::shared_ptr<T> old = value;
    {
        CQBCritSecLock lock(LibraryPointersLock());
        pointer.swap(old);
    }
}

bool IsRegistryId(int id)
{
    return id >= 0 && id < INTERNAL_IFC::GM_SLOT_COUNT;
}

template <class T>
boost::shared_ptr<T> LookupEntry(int id)
{
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> registry = GetLibraryRegistry();
    if (!registry)
        return boost::shared_ptr<T>();
    return boost::dynamic_pointer_cast<T>(registry->GetInterface(id));
}

} // namespace

CGlobalMgr::CGlobalMgr() : m_entries(INTERNAL_IFC::GM_SLOT_COUNT)
{
}

boost::shared_ptr<INTERNAL_IFC::IUnknownMgr> CGlobalMgr::GetInterface(int id)
{
    CQBCritSecLock lock(m_lock);
    if (!IsRegistryId(id))
        return boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>();
    return m_entries[static_cast<size_t>(id)];
}

void CGlobalMgr::SetInterface(int id, const boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>& entry)
{
    boost::shared_ptr<INTERNAL_IFC::IUnknownMgr> old = entry;
    {
        CQBCritSecLock lock(m_lock);
        if (!IsRegistryId(id))
            return;
        m_entries[static_cast<size_t>(id)].swap(old);
    }
}

std::wstring CGlobalMgr::GetString(int key)
{
    CQBCritSecLock lock(m_lock);
    std::map<int, std::wstring>::const_iterator found = m_strings.find(key);
    return found == m_strings.end() ? std::wstring() : found->second;
}

void CGlobalMgr::SetString(int key, const std::wstring& value)
{
    CQBCritSecLock lock(m_lock);
    m_strings[key] = value;
}

// The entries are emptied under the lock and released, in id order, after it:
// a manager's destructor may wait for a thread that looks something up here.
void CGlobalMgr::ReleaseAll()
{
    std::vector<boost::shared_ptr<INTERNAL_IFC::IUnknownMgr> > released(m_entries.size());
    {
        CQBCritSecLock lock(m_lock);
        for (size_t id = 0; id < m_entries.size(); ++id)
            released[id].swap(m_entries[id]);
    }
    for (boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>& entry : released)
        entry.reset();
}

boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> GetLibraryRegistry()
{
    return CopyLibraryPointer(g_registry);
}

void SetLibraryRegistry(const boost::shared_ptr<INTERNAL_IFC::IGlobalMgr>& registry)
{
    ReplaceLibraryPointer(g_registry, registry);
}

boost::shared_ptr<RES::ILanguageMgr> GetLibraryLanguageMgr()
{
    return CopyLibraryPointer(g_languageMgr);
}

void SetLibraryLanguageMgr(const boost::shared_ptr<RES::ILanguageMgr>& manager)
{
    ReplaceLibraryPointer(g_languageMgr, manager);
}

boost::shared_ptr<FEATURE::IFeatureMgr> GetLibraryFeatureMgr()
{
    return CopyLibraryPointer(g_featureMgr);
}

void SetLibraryFeatureMgr(const boost::shared_ptr<FEATURE::IFeatureMgr>& manager)
{
    ReplaceLibraryPointer(g_featureMgr, manager);
}

boost::shared_ptr<CNumberFormatStruct> GetLibraryNumberFormat()
{
    return CopyLibraryPointer(g_numberFormat);
}

void SetLibraryNumberFormat(const boost::shared_ptr<CNumberFormatStruct>& format)
{
    ReplaceLibraryPointer(g_numberFormat, format);
}

boost::shared_ptr<INTERNAL_IFC::IThreadMgr> LookupThreadMgr()
{
    return LookupEntry<INTERNAL_IFC::IThreadMgr>(INTERNAL_IFC::GM_THREAD_MGR);
}

boost::shared_ptr<INTERNAL_IFC::ILogMgr> LookupLogMgr()
{
    return LookupEntry<INTERNAL_IFC::ILogMgr>(INTERNAL_IFC::GM_LOG_MGR);
}

boost::shared_ptr<RES::ILanguageMgr> LookupLanguageMgr()
{
    return LookupEntry<RES::ILanguageMgr>(INTERNAL_IFC::GM_LANGUAGE_MGR);
}

boost::shared_ptr<IQBLog> GetActiveLog()
{
    boost::shared_ptr<INTERNAL_IFC::ILogMgr> logMgr = LookupLogMgr();
    if (!logMgr)
        return boost::shared_ptr<IQBLog>();
    return logMgr->GetLog();
}

std::wstring GetLanguageString(int id)
{
    boost::shared_ptr<RES::ILanguageMgr> language = GetLibraryLanguageMgr();
    if (!language)
        return L"<no language>";
    const wchar_t* text = language->GetText(id);
    return text != nullptr ? std::wstring(text) : std::wstring();
}
