/*
 * Keeps the process-wide managers in two places, each under its own lock: a registry of numbered
 * slots and a set of library-wide pointers, one of which is the registry itself. A lookup copies
 * the registry pointer, asks it for a slot and casts the entry to the wanted interface, so a
 * missing registry, an empty slot and a wrong type all give an empty pointer. Callers receive
 * shared references, so a manager replaced meanwhile lives until they let go.
 */
#include "Varnel/GlobalMgr.h"

#include "Varnel/LanguageMgr.h"
#include "common/LibraryStatic.h"

namespace {

// The library-wide pointers; the lock is never held while calling out.
struct CLibraryPointers
{
    CQBCritSec lock;
    boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> registry;
    boost::shared_ptr<RES::ILanguageMgr> languageMgr;
    boost::shared_ptr<FEATURE::IFeatureMgr> featureMgr;
    boost::shared_ptr<CNumberFormatStruct> numberFormat;
};

CLibraryPointers& Pointers()
{
    static CLibraryStatic<CLibraryPointers> pointers;
    return pointers.Get();
}

// The member pointer picks the field, so one template serves each of the library pointers.
template <class T>
boost::shared_ptr<T> CopyLibraryPointer(boost::shared_ptr<T> CLibraryPointers::*pointer)
{
    CLibraryPointers& pointers = Pointers();
    CQBCritSecLock lock(pointers.lock);
    // The returned copy is built before the lock object is destroyed, so its reference is taken
    // while no other thread can swap the pointer.
    return pointers.*pointer;
}

// The old object is released after the lock is given back: its destructor may log.
template <class T>
void ReplaceLibraryPointer(boost::shared_ptr<T> CLibraryPointers::*pointer, const boost::shared_ptr<T>& value)
{
    CLibraryPointers& pointers = Pointers();
    // It starts as the new value and holds the previous one after the swap. Declared outside the
    // inner block, it outlives the lock.
    boost::shared_ptr<T> old = value;
    {
        CQBCritSecLock lock(pointers.lock);
        (pointers.*pointer).swap(old);
    }
}

bool IsRegistryId(int id)
{
    // Valid ids run from 0 to GM_SLOT_COUNT - 1.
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

// Copied while the manager's lock is held, so a table cleared or replaced on
// another thread is never read half-way.
std::wstring CopyText(RES::ILanguageMgr& language, int id)
{
    if (CLanguageMgr* own = dynamic_cast<CLanguageMgr*>(&language))
        return own->CopyText(id);
    // Another implementation offers only a raw pointer, copied here without that lock; null
    // becomes an empty string.
    const wchar_t* text = language.GetText(id);
    return text != nullptr ? std::wstring(text) : std::wstring();
}

// The report code's view of the managers: the thread's log and the Text table.
class CLibraryReportSink : public IReportSink
{
public:
    boost::shared_ptr<IQBLog> ActiveLog() override
    {
        // Looked up afresh for each request, so a log manager that was replaced or dropped since
        // is not used by mistake.
        boost::shared_ptr<INTERNAL_IFC::ILogMgr> logMgr = LookupLogMgr();
        return logMgr ? logMgr->GetLog() : boost::shared_ptr<IQBLog>();
    }
    std::wstring ReportText(int id) override
    {
        boost::shared_ptr<RES::ILanguageMgr> language = GetLibraryLanguageMgr();
        // Without a language manager the text is empty, where GetLanguageString gives a visible
        // placeholder.
        return language ? CopyText(*language, id) : std::wstring();
    }
};

} // namespace

// The table gets its full size once and never grows, so an id that passes IsRegistryId can index
// it directly.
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
    // As in ReplaceLibraryPointer, the previous entry ends up here and is released after the lock.
    boost::shared_ptr<INTERNAL_IFC::IUnknownMgr> old = entry;
    {
        CQBCritSecLock lock(m_lock);
        // An id outside the table is ignored without any report to the caller.
        if (!IsRegistryId(id))
            return;
        m_entries[static_cast<size_t>(id)].swap(old);
    }
}

std::wstring CGlobalMgr::GetString(int key)
{
    CQBCritSecLock lock(m_lock);
    // A find rather than an index, so that asking for an unknown key does not add an empty entry.
    // The caller cannot tell a missing key from an empty value.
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
    // Allocated before the lock is taken, so the loop under it only swaps pointers. The size can
    // be read without the lock because it is fixed at construction.
    std::vector<boost::shared_ptr<INTERNAL_IFC::IUnknownMgr> > released(m_entries.size());
    {
        CQBCritSecLock lock(m_lock);
        for (size_t id = 0; id < m_entries.size(); ++id)
            released[id].swap(m_entries[id]);
    }
    // Every slot was emptied before the first release, so a destructor that looks up another
    // manager gets an empty pointer unless the slot was set again. Strings set through SetString
    // stay.
    for (boost::shared_ptr<INTERNAL_IFC::IUnknownMgr>& entry : released)
        entry.reset();
}

boost::shared_ptr<INTERNAL_IFC::IGlobalMgr> GetLibraryRegistry()
{
    return CopyLibraryPointer(&CLibraryPointers::registry);
}

void SetLibraryRegistry(const boost::shared_ptr<INTERNAL_IFC::IGlobalMgr>& registry)
{
    ReplaceLibraryPointer(&CLibraryPointers::registry, registry);
}

boost::shared_ptr<RES::ILanguageMgr> GetLibraryLanguageMgr()
{
    return CopyLibraryPointer(&CLibraryPointers::languageMgr);
}

void SetLibraryLanguageMgr(const boost::shared_ptr<RES::ILanguageMgr>& manager)
{
    ReplaceLibraryPointer(&CLibraryPointers::languageMgr, manager);
}

boost::shared_ptr<FEATURE::IFeatureMgr> GetLibraryFeatureMgr()
{
    return CopyLibraryPointer(&CLibraryPointers::featureMgr);
}

void SetLibraryFeatureMgr(const boost::shared_ptr<FEATURE::IFeatureMgr>& manager)
{
    ReplaceLibraryPointer(&CLibraryPointers::featureMgr, manager);
}

boost::shared_ptr<CNumberFormatStruct> GetLibraryNumberFormat()
{
    return CopyLibraryPointer(&CLibraryPointers::numberFormat);
}

void SetLibraryNumberFormat(const boost::shared_ptr<CNumberFormatStruct>& format)
{
    ReplaceLibraryPointer(&CLibraryPointers::numberFormat, format);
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
    // This reads the registry slot, while GetLibraryLanguageMgr reads the separate library
    // pointer; setting one does not set the other.
    return LookupEntry<RES::ILanguageMgr>(INTERNAL_IFC::GM_LANGUAGE_MGR);
}

std::wstring GetLanguageString(int id)
{
    boost::shared_ptr<RES::ILanguageMgr> language = GetLibraryLanguageMgr();
    return language ? CopyText(*language, id) : std::wstring(L"<no language>");
}

void InstallLibraryReportSink()
{
    // The report code is given a bare address, so the sink is kept in a static and not on the
    // stack.
    static CLibraryStatic<CLibraryReportSink> sink;
    SetReportSink(&sink.Get());
}
