#include "Varnel/MultipleDataMgr.h"

#include "Varnel.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/LibraryStatic.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace {

// Guards every multi-part configuration's set of parts while a cycle check and
// its insertion run; a leaf lock, taken last and held over no call out. Never
// destroyed at process exit: a thread killed then may still hold it.
CQBCritSec& CompositionLock()
{
    static CLibraryStatic<CQBCritSec> lock;
    return lock.Get();
}

HRESULT Refuse(HRESULT hr, const std::wstring& text, int line)
{
    return ReportCaughtRecord(VARNEL_SITE(), CCP_Exception(hr, text, GetLastError(), false, line));
}

// Windows file names ignore case.
bool PathBefore(const std::wstring& a, const std::wstring& b)
{
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
           CSTR_LESS_THAN;
}

// A file that two parts would write in turn, each its whole document, the
// last over the first; empty when there is none. Blank and registry-bound
// parts have no path and are never refused; other spellings of one file
// (slashes, short names) count as that file.
std::wstring FileWrittenTwice(std::vector<std::wstring> targets)
{
    targets.erase(std::remove(targets.begin(), targets.end(), std::wstring()), targets.end());
    for (std::wstring& target : targets)
        target = CanonicalPath(target);
    std::sort(targets.begin(), targets.end(), PathBefore);
    for (size_t i = 1; i < targets.size(); ++i)
        if (!PathBefore(targets[i - 1], targets[i]))
            return targets[i];
    return std::wstring();
}

HRESULT RefuseFileWrittenTwice(const std::wstring& file, int line)
{
    return Refuse(HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION),
                  L"Saving two parts of a configuration to one file: " + file, line);
}

// Where a part's SaveToFolder writes: its file name in that folder.
std::wstring TargetInFolder(const std::wstring& folder, const std::wstring& path)
{
    const size_t slash = path.find_last_of(L"\\/");
    return path.empty() ? path : folder + L"\\" + path.substr(slash == std::wstring::npos ? 0 : slash + 1);
}

} // namespace

CMultipleDataMgr::CMultipleDataMgr() : m_defaultRoute(nullptr) {}
CMultipleDataMgr::~CMultipleDataMgr() = default;

// ---- composition

long CMultipleDataMgr::AddConfig(const std::vector<std::wstring>& sections, const ConfigPtr& config)
{
    return AddPart(sections, config, false);
}

long CMultipleDataMgr::SetDefaultConfig(const ConfigPtr& config)
{
    return AddPart(std::vector<std::wstring>(), config, true);
}

// The part's own GetPath may throw: nothing leaves this interface operation, and
// the part joins the path map before any section points at it.
long CMultipleDataMgr::AddPart(const std::vector<std::wstring>& sections, const ConfigPtr& config, bool asDefault)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        CQBCritSecLock hold(m_lock);
        if (!config)
        {
            if (asDefault)
                SetDefault(config);
            return S_OK;
        }
        const std::wstring path = config->GetPath();  // a call out: before the composition lock
        const CMultipleDataMgr* multi = dynamic_cast<const CMultipleDataMgr*>(config.get());
        CQBCritSecLock composition(CompositionLock());
        if (multi != nullptr && multi->Holds(this))
        {
            composition.Unlock();
            return Refuse(E_INVALIDARG, L"Adding a configuration that holds this one", __LINE__);
        }
        if (m_partObjects.count(config.get()) == 0)
        {
            m_parts.emplace_hint(m_parts.end(), path, config);
            m_partObjects.insert(config.get());
        }
        for (const std::wstring& section : sections)
            MapSection(section, config);
        if (asDefault)
            SetDefault(config);
        return S_OK;
    });
}

void CMultipleDataMgr::MapSection(const std::wstring& section, const ConfigPtr& config)
{
    std::pair<SectionMap::iterator, bool> mapped = m_sections.emplace(section, config);
    if (!mapped.second)
        return;  // the first mapping wins
    try
    {
        m_routes.Add(mapped.first->first, config.get());
    }
    catch (...)
    {
        m_sections.erase(mapped.first);  // out of memory: the index and the map stay alike
        throw;
    }
}

void CMultipleDataMgr::SetDefault(const ConfigPtr& config)
{
    m_default = config;
    m_defaultRoute.store(config.get(), std::memory_order_release);
}

INTERNAL_IFC::IConfigDataMgr* CMultipleDataMgr::Route(const std::wstring& section) const
{
    INTERNAL_IFC::IConfigDataMgr* part = m_routes.Find(section);
    return part != nullptr ? part : m_defaultRoute.load(std::memory_order_acquire);
}

// Walks the tree of parts with a work list instead of recursion. If A holds B and A is then added
// to B, the walk starts at A, reaches B, which is the target, and gives true. Adding an object to
// itself is caught at the first step. It reads the parts of other instances without their m_lock,
// which works only because insertions into shared objects also take the composition lock.
bool CMultipleDataMgr::Holds(const CMultipleDataMgr* target) const
{
    std::vector<const CMultipleDataMgr*> pending(1, this);
    std::set<const CMultipleDataMgr*> seen(pending.begin(), pending.end());
    while (!pending.empty())
    {
        const CMultipleDataMgr* at = pending.back();
        pending.pop_back();
        if (at == target)
            return true;
        for (const PartMap::value_type& part : at->m_parts)
        {
            const CMultipleDataMgr* inner = dynamic_cast<const CMultipleDataMgr*>(part.second.get());
            // A part reachable by two routes is queued once, so shared parts are not walked again.
            if (inner != nullptr && seen.insert(inner).second)
                pending.push_back(inner);
        }
    }
    return false;
}

CMultipleDataMgr::ConfigPtr CMultipleDataMgr::FindConfigForSection(const std::wstring& section)
{
    // The result is a shared pointer copied under the lock, so the part stays alive for the caller
    // after the lock is released, even if the mapping or the default changes meanwhile.
    CQBCritSecLock hold(m_lock);
    SectionMap::const_iterator found = m_sections.find(section);
    return found != m_sections.end() ? found->second : m_default;
}

CMultipleDataMgr::ConfigPtr CMultipleDataMgr::FindConfigForPath(const std::wstring& path)
{
    CQBCritSecLock hold(m_lock);
    // lower_bound gives the first of several equal paths, whereas find on a multimap may return
    // whichever of them it meets. It gives the next greater path when there is no match, hence the
    // comparison below.
    PartMap::const_iterator found = m_parts.lower_bound(path);
    return found != m_parts.end() && found->first == path ? found->second : ConfigPtr();
}

void CMultipleDataMgr::ForEachPart(const std::function<bool(INTERNAL_IFC::IConfigDataMgr&)>& visit)
{
    // The lock is held while visit runs, so the parts cannot change during the walk, and a slow
    // part keeps other threads waiting.
    CQBCritSecLock hold(m_lock);
    for (const PartMap::value_type& part : m_parts)
        if (!visit(*part.second))
            return;
}

CMultipleDataMgr::PartList CMultipleDataMgr::SnapshotParts()
{
    CQBCritSecLock hold(m_lock);
    // Keeps the path order of the map, which the binary search in Equals depends on.
    return PartList(m_parts.begin(), m_parts.end());
}

// The key of the default's own entry, so the text names the wrapper it is in.
std::wstring CMultipleDataMgr::DefaultPartPath()
{
    CQBCritSecLock hold(m_lock);
    for (const PartMap::value_type& part : m_parts)
        if (part.second == m_default)
            return part.first;
    // Reached when there is no default. A default whose own path is empty gives the same result,
    // so an empty string does not prove that the default is missing.
    return std::wstring();
}

// ---- the binding stays with each part

std::wstring CMultipleDataMgr::GetPath()
{
    // A multi-part configuration added to another one is therefore filed under the empty path.
    return std::wstring();
}

void CMultipleDataMgr::SetPath(const std::wstring&) {}

long CMultipleDataMgr::LoadFromFile(const std::wstring&)
{
    return E_NOTIMPL;
}

long CMultipleDataMgr::LoadFromFolder(const std::wstring&, const std::wstring&)
{
    return E_NOTIMPL;
}

long CMultipleDataMgr::LoadFromRegistry(const std::wstring&, const std::wstring&)
{
    return E_NOTIMPL;
}

long CMultipleDataMgr::SaveAs(const std::wstring&)
{
    return E_NOTIMPL;
}

// ---- whole-document operations, over every part

// Each part writes its whole document: two changed parts bound to one file
// would keep only the last one's change, so such a save writes nothing.
long CMultipleDataMgr::Save()
{
    CQBCritSecLock hold(m_lock);
    std::vector<INTERNAL_IFC::IConfigDataMgr*> changed;
    std::vector<std::wstring> targets;
    for (const PartMap::value_type& part : m_parts)
        if (part.second->IsModified())
        {
            changed.push_back(part.second.get());
            targets.push_back(part.second->GetPath());
        }
    const std::wstring twice = FileWrittenTwice(std::move(targets));
    if (!twice.empty())
        return RefuseFileWrittenTwice(twice, __LINE__);
    long result = S_OK;
    for (INTERNAL_IFC::IConfigDataMgr* part : changed)
    {
        result = part->Save();
        if (result < 0)
            break;
    }
    return result;
}

// Every part goes to the folder under its own file name: two with one name
// would leave only the last one's document there.
long CMultipleDataMgr::SaveToFolder(const std::wstring& folder)
{
    CQBCritSecLock hold(m_lock);
    std::vector<std::wstring> targets;
    for (const PartMap::value_type& part : m_parts)
        targets.push_back(TargetInFolder(folder, part.second->GetPath()));
    const std::wstring twice = FileWrittenTwice(std::move(targets));
    if (!twice.empty())
        return RefuseFileWrittenTwice(twice, __LINE__);
    long result = S_OK;
    ForEachPart([&](INTERNAL_IFC::IConfigDataMgr& part) {
        result = part.SaveToFolder(folder);
        return result >= 0;
    });
    return result;
}

long CMultipleDataMgr::GetSectionNames(std::vector<std::wstring>& names)
{
    // Each part fills a list of its own, so whatever it does with that list cannot disturb names
    // already gathered. The caller's vector is appended to, not cleared, and a section present in
    // two parts is listed twice.
    ForEachPart([&](INTERNAL_IFC::IConfigDataMgr& part) {
        std::vector<std::wstring> own;
        part.GetSectionNames(own);
        names.insert(names.end(), own.begin(), own.end());
        return true;
    });
    return S_OK;
}

std::wstring CMultipleDataMgr::Dump()
{
    std::wstring out;
    ForEachPart([&](INTERNAL_IFC::IConfigDataMgr& part) {
        out += part.Dump();
        out += L"\r\n\r\n";
        return true;
    });
    return out;
}

void CMultipleDataMgr::RemoveAllSections()
{
    CQBCritSecLock hold(m_lock);
    for (const SectionMap::value_type& section : m_sections)
        section.second->RemoveAllSections();
}

void CMultipleDataMgr::ClearModifiedFlags()
{
    ForEachPart([](INTERNAL_IFC::IConfigDataMgr& part) {
        part.ClearModifiedFlags();
        return true;
    });
}

bool CMultipleDataMgr::IsModified()
{
    bool modified = false;
    ForEachPart([&](INTERNAL_IFC::IConfigDataMgr& part) {
        // The walk ends at the first modified part, so the last value assigned is the answer.
        modified = part.IsModified();
        return !modified;
    });
    return modified;
}

bool CMultipleDataMgr::HasFileChanged()
{
    bool changed = false;
    // Guarded turns an exception from a part into a failure code, which the return below reads as
    // a change.
    HRESULT hr = Guarded(VARNEL_SITE(), [&] {
        ForEachPart([&](INTERNAL_IFC::IConfigDataMgr& part) {
            changed = part.HasFileChanged();
            return !changed;
        });
    });
    return FAILED(hr) || changed;  // after an error, reading again is the safe answer
}

long CMultipleDataMgr::Reload()
{
    return Guarded(VARNEL_SITE(), [&] {
        ForEachPart([](INTERNAL_IFC::IConfigDataMgr& part) {
            // Throwing leaves the walk at the first failure, and Guarded turns it into the
            // returned code. Parts reloaded before that keep their new content.
            ThrowIfFailed(part.Reload(), L"Reloading section", __LINE__);
            return true;
        });
    });
}

// ---- copies and comparison

long CMultipleDataMgr::Copy(ConfigPtr* out)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        if (out == nullptr)
            return E_POINTER;
        boost::shared_ptr<CMultipleDataMgr> copy = boost::make_shared<CMultipleDataMgr>();
        CQBCritSecLock hold(m_lock);
        std::map<const INTERNAL_IFC::IConfigDataMgr*, ConfigPtr> copies;
        for (const PartMap::value_type& part : m_parts)
        {
            ConfigPtr partCopy;
            ThrowIfFailed(part.second->Copy(&partCopy), L"Copying sub config", __LINE__);
            if (!partCopy)
                ThrowIfFailed(E_POINTER, L"Copying sub config", __LINE__);
            copies[part.second.get()] = partCopy;
            copy->m_parts.emplace_hint(copy->m_parts.end(), part.first, partCopy);
            copy->m_partObjects.insert(partCopy.get());
        }
        // Every section target and the default are parts, so all of them have a copy.
        for (const SectionMap::value_type& section : m_sections)
            copy->MapSection(section.first, copies.at(section.second.get()));
        if (m_default)
            copy->SetDefault(copies.at(m_default.get()));
        *out = copy;
        return S_OK;
    });
}

CMultipleDataMgr::ConfigPtr CMultipleDataMgr::Clone()
{
    ConfigPtr copy;
    // The result code is dropped, so a failed copy shows only as an empty pointer.
    Copy(&copy);
    return copy;
}

// One-way: each part here has its counterpart there. The n-th part with a
// path is compared with the other's n-th part with that path. Both sides are
// snapshots, so no two multi-part locks are ever held together.
bool CMultipleDataMgr::Equals(INTERNAL_IFC::IConfigDataMgr* other)
{
    // Gives null for a null argument as well as for a store of another kind; both compare as
    // unequal.
    CMultipleDataMgr* theirs = dynamic_cast<CMultipleDataMgr*>(other);
    if (theirs == nullptr)
        return false;
    // Only parts are compared, not section mappings or the default. With parts a here and a, b
    // there the result can be true, while the reverse call gives false because b has no
    // counterpart.
    const PartList otherParts = theirs->SnapshotParts();
    const PartList ownParts = SnapshotParts();
    const auto byPath = [](const PartList::value_type& part, const std::wstring& path) { return part.first < path; };
    size_t rank = 0;  // position among the parts with the same path
    for (size_t i = 0; i < ownParts.size(); ++i)
    {
        const std::wstring& path = ownParts[i].first;
        // Equal paths are neighbours, so looking one back is enough. Two parts with an empty path
        // and one with a.xml get the ranks 0, 1 and 0.
        rank = (i > 0 && ownParts[i - 1].first == path) ? rank + 1 : 0;
        PartList::const_iterator first = std::lower_bound(otherParts.begin(), otherParts.end(), path, byPath);
        // The count of entries from the first match to the end keeps first[rank] inside the list.
        // Rank 1 with one entry left is refused before it is read.
        const size_t available = static_cast<size_t>(otherParts.end() - first);
        if (rank >= available || first[rank].first != path)
            return false;
        if (!ownParts[i].second->Equals(first[rank].second.get()))
            return false;
    }
    return true;
}

// ---- item operations, routed by section

namespace {

template <class Result, class Call>
Result Routed(INTERNAL_IFC::IConfigDataMgr* config, Result none, Call call)
{
    return config != nullptr ? call(*config) : none;
}

// Item writes: nothing is stored when no part serves the section.
template <class Call>
void Served(INTERNAL_IFC::IConfigDataMgr* config, Call call)
{
    if (config != nullptr)
        call(*config);
}

} // namespace

void CMultipleDataMgr::RemoveSection(const std::wstring& section)
{
    // Held over both lookup and removal, so the section cannot be mapped elsewhere in between.
    // FindConfigForSection takes the same lock again, so this needs a lock that one thread can
    // enter twice. The mapping itself stays, and later writes to the section reach the same part.
    CQBCritSecLock hold(m_lock);
    if (ConfigPtr config = FindConfigForSection(section))
        config->RemoveSection(section);
}

void CMultipleDataMgr::ClearValue(const std::wstring& section, const std::wstring& key)
{
    CQBCritSecLock hold(m_lock);
    if (ConfigPtr config = FindConfigForSection(section))
        config->ClearValue(section, key);
}

bool CMultipleDataMgr::IsValueModified(const std::wstring& section, const std::wstring& key)
{
    return Routed(Route(section), false,
                  [&](INTERNAL_IFC::IConfigDataMgr& c) { return c.IsValueModified(section, key); });
}

bool CMultipleDataMgr::IsSectionModified(const std::wstring& section)
{
    return Routed(Route(section), false,
                  [&](INTERNAL_IFC::IConfigDataMgr& c) { return c.IsSectionModified(section); });
}

bool CMultipleDataMgr::HasSection(const std::wstring& section)
{
    return Routed(Route(section), false,
                  [&](INTERNAL_IFC::IConfigDataMgr& c) { return c.HasSection(section); });
}

bool CMultipleDataMgr::HasValue(const std::wstring& section, const std::wstring& key)
{
    return Routed(Route(section), false,
                  [&](INTERNAL_IFC::IConfigDataMgr& c) { return c.HasValue(section, key); });
}

bool CMultipleDataMgr::GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue)
{
    return Routed(Route(section), defaultValue,
                  [&](INTERNAL_IFC::IConfigDataMgr& c) { return c.GetBool(section, key, defaultValue); });
}

int CMultipleDataMgr::GetInt(const std::wstring& section, const std::wstring& key, int defaultValue)
{
    return Routed(Route(section), defaultValue,
                  [&](INTERNAL_IFC::IConfigDataMgr& c) { return c.GetInt(section, key, defaultValue); });
}

__int64 CMultipleDataMgr::GetInt64(const std::wstring& section, const std::wstring& key, __int64 defaultValue)
{
    return Routed(Route(section), defaultValue,
                  [&](INTERNAL_IFC::IConfigDataMgr& c) { return c.GetInt64(section, key, defaultValue); });
}

double CMultipleDataMgr::GetDouble(const std::wstring& section, const std::wstring& key, double defaultValue)
{
    return Routed(Route(section), defaultValue,
                  [&](INTERNAL_IFC::IConfigDataMgr& c) { return c.GetDouble(section, key, defaultValue); });
}

std::wstring CMultipleDataMgr::GetString(const std::wstring& section, const std::wstring& key,
                                         const std::wstring& defaultValue)
{
    return Routed(Route(section), defaultValue,
                  [&](INTERNAL_IFC::IConfigDataMgr& c) { return c.GetString(section, key, defaultValue); });
}

// An unmapped section gives an empty list, as a store does for a missing item.
boost::shared_ptr<CT_BYTELIST> CMultipleDataMgr::GetBytes(const std::wstring& section, const std::wstring& key)
{
    INTERNAL_IFC::IConfigDataMgr* config = Route(section);
    return config != nullptr ? config->GetBytes(section, key) : boost::make_shared<CT_BYTELIST>();
}

void CMultipleDataMgr::GetValueNames(const std::wstring& section, std::vector<std::wstring>& names)
{
    names.clear();
    if (INTERNAL_IFC::IConfigDataMgr* config = Route(section))
        config->GetValueNames(section, names);
}

void CMultipleDataMgr::SetBool(const std::wstring& section, const std::wstring& key, bool value)
{
    Served(Route(section), [&](INTERNAL_IFC::IConfigDataMgr& c) { c.SetBool(section, key, value); });
}

void CMultipleDataMgr::SetInt(const std::wstring& section, const std::wstring& key, int value)
{
    Served(Route(section), [&](INTERNAL_IFC::IConfigDataMgr& c) { c.SetInt(section, key, value); });
}

void CMultipleDataMgr::SetInt64(const std::wstring& section, const std::wstring& key, __int64 value)
{
    Served(Route(section), [&](INTERNAL_IFC::IConfigDataMgr& c) { c.SetInt64(section, key, value); });
}

void CMultipleDataMgr::SetDouble(const std::wstring& section, const std::wstring& key, double value)
{
    Served(Route(section), [&](INTERNAL_IFC::IConfigDataMgr& c) { c.SetDouble(section, key, value); });
}

void CMultipleDataMgr::SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    Served(Route(section), [&](INTERNAL_IFC::IConfigDataMgr& c) { c.SetString(section, key, value); });
}

void CMultipleDataMgr::SetBytes(const std::wstring& section, const std::wstring& key, const BYTE* data, int length)
{
    Served(Route(section),
           [&](INTERNAL_IFC::IConfigDataMgr& c) { c.SetBytes(section, key, data, length); });
}

void CMultipleDataMgr::SetByteList(const std::wstring& section, const std::wstring& key,
                                   const std::vector<BYTE>& data)
{
    Served(Route(section), [&](INTERNAL_IFC::IConfigDataMgr& c) { c.SetByteList(section, key, data); });
}

namespace VARNEL {

// The new object has no parts and no default. Until one is added, reads give the caller's default
// values and writes are dropped without an error.
HRESULT CreateMultiConfigDataMgr(boost::shared_ptr<INTERNAL_IFC::IConfigMultipleDataMgr>* out)
{
    if (out == nullptr)
        return E_POINTER;
    *out = boost::make_shared<CMultipleDataMgr>();
    return S_OK;
}

} // namespace VARNEL
