#include "Varnel/ConfigInterpreterList.h"

#include "Varnel/ConfigInterpreter.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"
#include "common/QBStream.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <memory>
#include <set>
#include <unordered_map>
#include <typeinfo>
#include <unordered_set>
#include <utility>

namespace {

// As a 32-bit signed long both codes are negative, which is what FAILED tests, so returning or
// raising either one counts as a failure.
const long kBadData = 0x80040612L;
const long kShortRead = 0x8004060EL;
// Begins the unique names that AppendFilterEntry builds. If it changed, filter entries stored
// earlier would no longer match by unique name in a merge and would be matched by file type
// instead.
const wchar_t kFilterEntryPrefix[] = L"{d8e3a1f6-5c27-4b90-a6d4-71f0e92c8b35}_";
const ULONG kCountBytes = 4;

typedef CConfigInterpreterList::Entry Entry;

// A case-sensitive substring test: a type that merely contains the word matches too.
bool TypeHas(const Entry& entry, const wchar_t* word)
{
    return entry->GetInterpreterType().find(word) != std::wstring::npos;
}

// Seek takes a signed distance, so a value above the signed 64-bit maximum would come out
// negative.
LARGE_INTEGER Offset(ULONGLONG value)
{
    LARGE_INTEGER offset;
    offset.QuadPart = static_cast<LONGLONG>(value);
    return offset;
}

// No entry is this long. A stream that reports the count asked for even at its
// end (the configuration item stream) leaves a size preset to it untouched there,
// so it ends the list.
const UINT32 kEndOfList = 0xFFFFFFFF;
// The longest move passed to Seek: streams take the move as a signed number.
const ULONGLONG kMaxSeek = 0x7FFFFFFF;
const ULONG kPassOverChunk = 65536;

// Reads and drops up to size bytes; a short read means the stream has ended.
void ReadPast(INTERNAL_IFC::IQBStream* stream, ULONGLONG size)
{
    std::vector<char> chunk(static_cast<size_t>(std::min<ULONGLONG>(size, kPassOverChunk)));
    while (size > 0)
    {
        const ULONG wanted = static_cast<ULONG>(std::min<ULONGLONG>(size, chunk.size()));
        ULONG moved = 0;
        ThrowIfFailed(stream->Read(chunk.data(), static_cast<long>(wanted), &moved), L"Passing over config data",
                      __LINE__);
        if (moved < wanted)
            return;
        size -= moved;
    }
}

// Moves past size bytes, or to the end when fewer remain: by seeking forward, and
// by reading where the stream cannot seek that far (past its end, or not at all).
void PassOver(INTERNAL_IFC::IQBStream* stream, ULONGLONG size)
{
    while (size > 0)
    {
        const ULONGLONG step = std::min(size, kMaxSeek);
        if (FAILED(stream->Seek(Offset(step), 1, nullptr)))
        {
            ReadPast(stream, size);
            return;
        }
        size -= step;
    }
}

// One little-endian value. Bytes the stream does not give keep those of *value;
// 0x8004060E when the stream says it moved fewer than 4.
HRESULT ReadUInt32(INTERNAL_IFC::IQBStream* stream, UINT32* value)
{
    unsigned char bytes[kCountBytes] = {static_cast<unsigned char>(*value), static_cast<unsigned char>(*value >> 8),
                                        static_cast<unsigned char>(*value >> 16),
                                        static_cast<unsigned char>(*value >> 24)};
    ULONG moved = 0;
    HRESULT hr = stream->Read(bytes, kCountBytes, &moved);
    if (FAILED(hr))
        return hr;
    if (moved < kCountBytes)
        return kShortRead;
    *value = static_cast<UINT32>(bytes[0]) | static_cast<UINT32>(bytes[1]) << 8 |
             static_cast<UINT32>(bytes[2]) << 16 | static_cast<UINT32>(bytes[3]) << 24;
    return hr;
}

// The counterpart of ReadUInt32: the lowest byte goes first whatever the machine's own order, so
// 10000 is written as hex 10 27 00 00.
void WriteUInt32(INTERNAL_IFC::IQBStream* stream, UINT32 value, const wchar_t* context)
{
    const unsigned char bytes[kCountBytes] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                             static_cast<unsigned char>(value >> 16),
                                             static_cast<unsigned char>(value >> 24)};
    ThrowIfFailed(stream->Write(bytes, kCountBytes, nullptr), context, __LINE__);
}

// The entry as a record names it: its unique name, cut short when long.
std::wstring EntryName(INTERNAL_IFC::IConfigInterpreter& entry)
{
    const size_t kMostShown = 200;
    std::wstring name = entry.GetUniqueName();
    if (name.size() > kMostShown)
        name = name.substr(0, kMostShown) + L"...";
    return L"\"" + name + L"\"";
}

// The entry's compact XML in UTF-8, checked against what the reader loads.
std::string EncodeEntry(INTERNAL_IFC::IConfigInterpreter& entry)
{
    const std::wstring xml = entry.SaveXml(true);
    std::string utf8;
    ThrowIfFailed(ConvertToUtf8(xml.data(), static_cast<int>(xml.size()), &utf8),
                  (L"Converting config " + EntryName(entry) + L" to UTF-8").c_str(), __LINE__);
    if (utf8.empty() || utf8.size() > kMaxInterpreterConfigBytes || utf8.find('\0') != std::string::npos)
        ThrowIfFailed(kBadData, (L"Checking size of config " + EntryName(entry)).c_str(), __LINE__);
    return utf8;
}

// Every entry encoded, so that a list the reader would not give back whole is never written.
std::vector<std::string> EncodeEntries(const std::vector<Entry>& entries)
{
    // SaveToStream calls this before it writes the count, so one refused entry raises while the
    // stream is still untouched.
    std::vector<std::string> encoded;
    encoded.reserve(entries.size());
    for (const Entry& entry : entries)
        encoded.push_back(EncodeEntry(*entry));
    return encoded;
}

// Names are compared exactly, case included, and entries that share a name collapse into one.
std::unordered_set<std::wstring> UniqueNames(const std::vector<Entry>& entries)
{
    std::unordered_set<std::wstring> names;
    names.reserve(entries.size());
    for (const Entry& entry : entries)
        names.insert(entry->GetUniqueName());
    return names;
}

// The types an entry of ours handles, by match key; none for a default interpreter.
std::vector<std::wstring> HandledTypeKeys(const Entry& entry)
{
    // Leaving out default interpreters mirrors the test in FindHandlerForFileType. If the two
    // rules drifted apart, a merge with an index and one without would pick different handlers.
    std::vector<std::wstring> keys;
    if (TypeHas(entry, L"defaultinterpreter"))
        return keys;
    Split(entry->GetFileTypes(), L",", &keys);
    for (std::wstring& key : keys)
        key = FileTypeMatchKey(key);
    return keys;
}

// Compares the exact dynamic type, so an object of a class derived from CConfigInterpreter counts
// as a host's too.
bool IsOwnEntry(const Entry& entry)
{
    return typeid(*entry) == typeid(CConfigInterpreter);
}

} // namespace

// Where a merge finds entries by unique name and by file type, kept up to date as
// it replaces and appends entries, so that a long stored list is not walked
// against a growing list. Only for entries of ours: a host's may match types its
// own way.
class CConfigInterpreterList::CMergeIndex
{
public:
    // False, and the index no longer of use, when the entry is a host's.
    bool Add(size_t position, const Entry& entry)
    {
        if (!IsOwnEntry(entry))
            return false;
        // insert leaves a name that is already there alone. That suits duplicates, where
        // IndexOfUniqueName also finds the first, and a replaced entry, whose name already points
        // to this position.
        m_names.insert(std::make_pair(entry->GetUniqueName(), position));  // the first keeps its place
        for (const std::wstring& key : HandledTypeKeys(entry))
            m_handlers[key].insert(position);
        return true;
    }

    // Before the entry at position is replaced by one of the same unique name.
    void RemoveTypes(size_t position, const Entry& entry)
    {
        // The keys are taken from the entry as it is now, so this must run before the slot is
        // overwritten. Otherwise the position would go on answering for types that the new entry
        // may not handle.
        for (const std::wstring& key : HandledTypeKeys(entry))
            m_handlers[key].erase(position);
    }

    int ByUniqueName(const std::wstring& name) const
    {
        std::unordered_map<std::wstring, size_t>::const_iterator found = m_names.find(name);
        return found == m_names.end() ? -1 : static_cast<int>(found->second);
    }

    // The first position, in list order, of an entry handling a type that holds no NUL.
    int FirstHandler(const std::wstring& type) const
    {
        std::unordered_map<std::wstring, std::set<size_t> >::const_iterator found =
            m_handlers.find(FileTypeMatchKey(type));
        // RemoveTypes can leave an empty set behind, which counts as no handler. The set is
        // ordered, so with positions 2 and 5 registered the answer is 2, the one a walk from the
        // front of the list would reach first.
        if (found == m_handlers.end() || found->second.empty())
            return -1;
        return static_cast<int>(*found->second.begin());
    }

private:
    std::unordered_map<std::wstring, size_t> m_names;
    std::unordered_map<std::wstring, std::set<size_t> > m_handlers;
};

namespace {

// The answer of a lookup that calls the entries, which a host may have made:
// false, with a report, when they raise.
template <class Body>
bool GuardedAnswer(const ErrorSite& site, Body&& body)
{
    // The result of Guarded is dropped: when the body raises, the assignment does not happen and
    // the answer stays false.
    bool answer = false;
    Guarded(site, [&] { answer = body(); });
    return answer;
}

} // namespace

long CConfigInterpreterList::Add(const Entry& entry)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(entry.get(), __LINE__);
        // A reserved name is passed over without raising, so a caller that must know whether the
        // list grew has to compare its size, as AddIFilterTypes does. Duplicate unique names are
        // not checked here; lookups by that name find the first.
        if (entry->GetUniqueName() == kReservedInterpreterName)
            return;
        m_entries.push_back(entry);
        m_sorted = false;
    });
}

// Inactive entries count as handlers too, so a caller that cares must ask IsActive itself. There
// is no Guarded here: what an entry raises goes on to the caller.
Entry CConfigInterpreterList::FindHandlerForFileType(const std::wstring& fileType)
{
    for (const Entry& entry : m_entries)
        if (entry->SupportsFileType(fileType) && !TypeHas(entry, L"defaultinterpreter"))
            return entry;
    return Entry();
}

bool CConfigInterpreterList::IsFileTypeHandled(const std::wstring& fileType)
{
    return GuardedAnswer(VARNEL_SITE(), [&] { return static_cast<bool>(FindHandlerForFileType(fileType)); });
}

bool CConfigInterpreterList::IsActiveForFileType(INTERNAL_IFC::InterpreterPredicate filter,
                                                 const std::wstring& fileType)
{
    if (!filter)
        return false;
    // The first handler decides alone. If it is inactive or the filter turns it down, the answer
    // is false even when a later entry supports the type and is active.
    return GuardedAnswer(VARNEL_SITE(), [&] {
        Entry handler = FindHandlerForFileType(fileType);
        return handler && filter(handler) && handler->IsActive();
    });
}

// An exact, case-sensitive comparison. The position holds until the list is next sorted or loses
// entries.
int CConfigInterpreterList::IndexOfUniqueName(const std::wstring& uniqueName)
{
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (m_entries[i]->GetUniqueName() == uniqueName)
            return static_cast<int>(i);
    return -1;
}

// A miss returns S_FALSE, which SUCCEEDED accepts, and leaves *out as it was, so a caller must
// compare the result with S_OK before using *out.
long CConfigInterpreterList::FindByUniqueName(const std::wstring& uniqueName, Entry* out)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        ThrowIfNull(out, __LINE__);
        int index = IndexOfUniqueName(uniqueName);
        if (index < 0)
            return S_FALSE;
        *out = m_entries[static_cast<size_t>(index)];
        return S_OK;
    });
}

bool CConfigInterpreterList::FindByDisplayName(const std::wstring& displayName, Entry* out)
{
    if (out == nullptr)
        return false;
    return GuardedAnswer(VARNEL_SITE(), [&] {
        // Both names are upper-cased, so case does not matter. The first match in the current list
        // order wins, and without a match *out is not touched.
        const std::wstring wanted = UpperCased(displayName);
        for (const Entry& entry : m_entries)
        {
            if (UpperCased(entry->GetDisplayName()) == wanted)
            {
                *out = entry;
                return true;
            }
        }
        return false;
    });
}

// Each name is asked for once, not at every comparison.
void CConfigInterpreterList::SortByDisplayName()
{
    std::vector<std::pair<std::wstring, Entry> > keyed;
    keyed.reserve(m_entries.size());
    for (Entry& entry : m_entries)
        keyed.emplace_back(entry->GetDisplayName(), std::move(entry));
    // std::sort is not stable, so entries whose names differ by case alone, or not at all, may
    // come out in either order.
    std::sort(keyed.begin(), keyed.end(), [](const std::pair<std::wstring, Entry>& a,
                                             const std::pair<std::wstring, Entry>& b) {
        return _wcsicmp(a.first.c_str(), b.first.c_str()) < 0;
    });
    for (size_t i = 0; i < keyed.size(); ++i)
        m_entries[i] = std::move(keyed[i].second);
    m_sorted = true;
}

long CConfigInterpreterList::GetAt(int index, Entry* out)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(out, __LINE__);
        // Sorting waits until a position is asked for, so a run of Adds costs one sort. An index
        // below 0 or from GetCount() upward empties *out without raising; the caller has to test
        // the pointer, as OverrideWith does.
        if (!m_sorted)
            SortByDisplayName();
        if (index < 0 || index >= GetCount())
            out->reset();
        else
            *out = m_entries[static_cast<size_t>(index)];
    });
}

long CConfigInterpreterList::AddIFilterType(const std::wstring& fileType, bool active)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        // An empty type, or one that an entry handles already, is a success that adds nothing and
        // leaves the existing entry's active switch alone.
        if (fileType.empty() || FindHandlerForFileType(fileType))
            return S_OK;
        return AppendFilterEntry(fileType, active);
    });
}

// On false the set may be partly filled and must not be used; AddIFilterTypes then asks the
// entries themselves.
bool CConfigInterpreterList::CollectHandledTypes(std::unordered_set<std::wstring>* keys)
{
    for (const Entry& entry : m_entries)
    {
        if (!IsOwnEntry(entry))
            return false;
        for (std::wstring& key : HandledTypeKeys(entry))
            keys->insert(std::move(key));
    }
    return true;
}

long CConfigInterpreterList::AddIFilterTypes(const std::vector<FilterType>& types)
{
    return Guarded(VARNEL_SITE(), [&] {
        // The handled types are gathered in one pass, so adding many types does not walk the list
        // again for each of them.
        std::unordered_set<std::wstring> handled;
        const bool indexed = CollectHandledTypes(&handled);
        for (const FilterType& item : types)
        {
            const size_t before = m_entries.size();
            // Without usable keys, or for a type holding a NUL, the entries are asked through
            // AddIFilterType. Otherwise a set lookup replaces that walk.
            if (!indexed || item.type.find(L'\0') != std::wstring::npos)
                ThrowIfFailed(AddIFilterType(item.type, item.active), L"Adding filter entry", __LINE__);
            else if (!item.type.empty() && handled.count(FileTypeMatchKey(item.type)) == 0)
                ThrowIfFailed(AppendFilterEntry(item.type, item.active), L"Adding filter entry", __LINE__);
            // An unchanged size means the type was skipped and there is nothing to record. After
            // "doc,dot" is appended the keys of both parts go in, so a later "dot" is found to be
            // handled.
            if (!indexed || m_entries.size() == before)
                continue;
            // The new entry's own types, as it splits them.
            for (std::wstring& key : HandledTypeKeys(m_entries.back()))
                handled.insert(std::move(key));
        }
    });
}

HRESULT CConfigInterpreterList::AppendFilterEntry(const std::wstring& fileType, bool active)
{
    // Lower-casing makes the names repeatable: "PDF" and "pdf" both give the display name "pdf"
    // and the same unique name, so a later merge finds the entry again. Whether the type is
    // already handled is not checked here; callers do that first.
    const std::wstring type = LowerCased(fileType);
    boost::shared_ptr<CConfigInterpreter> entry = boost::make_shared<CConfigInterpreter>();
    entry->SetActive(active);
    entry->SetDisplayName(type);
    entry->SetFileTypes(type);
    entry->SetInterpreterType(L"ifilter");
    entry->SetUniqueName(kFilterEntryPrefix + type);
    entry->SetUseIFilter(true);
    entry->SetSearchBinary(true);
    entry->SetExpensive(false);
    return Add(entry);
}

// Inactive entries are not offered to the predicate, and an empty list gives false.
bool CConfigInterpreterList::HasActive(const INTERNAL_IFC::InterpreterPredicate& kind)
{
    for (const Entry& entry : m_entries)
        if (entry->IsActive() && kind(entry))
            return true;
    return false;
}

bool CConfigInterpreterList::HasActiveTextInterpreter()
{
    return GuardedAnswer(VARNEL_SITE(), [&] { return HasActive(INTERNAL_IFC::IsTextInterpreter); });
}

bool CConfigInterpreterList::HasActiveCompositeInterpreter()
{
    return GuardedAnswer(VARNEL_SITE(), [&] { return HasActive(INTERNAL_IFC::IsCompositeInterpreter); });
}

// One host entry is enough to give up the index; the merge then falls back to walking the list.
std::unique_ptr<CConfigInterpreterList::CMergeIndex> CConfigInterpreterList::BuildMergeIndex()
{
    std::unique_ptr<CMergeIndex> index = std::make_unique<CMergeIndex>();
    for (size_t i = 0; i < m_entries.size(); ++i)
        if (!index->Add(i, m_entries[i]))
            return nullptr;
    return index;
}

Entry CConfigInterpreterList::FindMergeHandler(const std::wstring& type, const CMergeIndex* index)
{
    if (index == nullptr)
        return FindHandlerForFileType(type);
    // Positions in the index address m_entries directly, so the list must not be sorted or
    // shortened while an index is in use.
    int position = index->FirstHandler(type);
    return position < 0 ? Entry() : m_entries[static_cast<size_t>(position)];
}

// A stored entry of an interpreter this list does not know still carries the
// user's switches for the file types it names.
void CConfigInterpreterList::MergeUnknownStoredEntry(const Entry& stored, std::unique_ptr<CMergeIndex>& index)
{
    // Each type is settled by itself. If an active stored entry names "doc,xyz" and this list
    // handles doc alone, the doc handler is switched on and a filter entry is appended for xyz. An
    // inactive stored entry adds nothing for xyz. The index comes by reference so that dropping it
    // here also reaches the loop in OverrideWith.
    std::vector<std::wstring> types;
    Split(stored->GetFileTypes(), L",", &types);
    for (const std::wstring& type : types)
    {
        Entry handler = FindMergeHandler(type, index.get());
        if (handler)
        {
            // The switch is copied both ways, so an inactive stored entry turns the handler off.
            handler->SetActive(stored->IsActive());
            // The whole lists are compared as text: a stored "doc,dot" does not set the filter
            // switch on a handler of "doc".
            if (TypeHas(stored, L"ifilter") && stored->GetFileTypes() == handler->GetFileTypes())
                handler->SetUseIFilter(true);
        }
        else if (stored->IsActive() && !index)
        {
            AddIFilterType(type, true);
        }
        else if (stored->IsActive())
        {
            // The lookup above has already found no handler, so the entry is appended without a
            // second search. Indexing it at the last position lets later stored entries find it.
            ThrowIfFailed(AppendFilterEntry(type, true), L"Adding filter entry", __LINE__);
            if (!index->Add(m_entries.size() - 1, m_entries.back()))
                index.reset();
        }
    }
}

long CConfigInterpreterList::OverrideWith(INTERNAL_IFC::IConfigInterpreterList* stored)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(stored, __LINE__);
        // A list merged with itself is sorted under the merge's feet: no index then.
        std::unique_ptr<CMergeIndex> index = stored != this ? BuildMergeIndex() : nullptr;
        for (int i = 0; i < stored->GetCount(); ++i)
        {
            Entry entry;
            ThrowIfFailed(stored->GetAt(i, &entry), L"Getting config for merging", __LINE__);
            ThrowIfNull(entry.get(), __LINE__);
            // Both lookups give the first entry of that name, or -1.
            int known = index ? index->ByUniqueName(entry->GetUniqueName()) : IndexOfUniqueName(entry->GetUniqueName());
            if (known < 0)
            {
                MergeUnknownStoredEntry(entry, index);
                continue;
            }
            // The user keeps the unique name, file types and switches; the rest is the installed plug-in's.
            Entry& installed = m_entries[static_cast<size_t>(known)];
            // The stored entry's file types may differ, so the old ones have to leave the index
            // while the installed entry still holds the slot.
            if (index)
                index->RemoveTypes(static_cast<size_t>(known), installed);
            // The stored object itself is changed and takes the slot, so both lists share it
            // afterwards. If the installed entry names "pdf" and the stored one "pdf,pdx", the
            // result handles both under the installed ProgId. Since the display name is the
            // installed one, a sorted list stays sorted and m_sorted needs no change.
            entry->SetProgId(installed->GetProgId());
            entry->SetNonRegLibrary(installed->GetNonRegLibrary());
            entry->SetInterpreterType(installed->GetInterpreterType());
            entry->SetSetup(installed->GetSetup());
            entry->SetDisplayName(installed->GetDisplayName());
            entry->SetFilePaths(installed->GetFilePaths());
            installed = entry;
            if (index && !index->Add(static_cast<size_t>(known), entry))
                index.reset();
        }
    });
}

void CConfigInterpreterList::RemoveEntriesMissingFrom(CConfigInterpreterList& copy)
{
    // The remaining entries keep their order, so m_sorted stays true if it was.
    const std::unordered_set<std::wstring> kept = UniqueNames(copy.m_entries);
    m_entries.erase(std::remove_if(m_entries.begin(), m_entries.end(),
                                   [&](const Entry& entry) { return kept.count(entry->GetUniqueName()) == 0; }),
                    m_entries.end());
}

// New interpreters are appended in the copy's display-name order.
void CConfigInterpreterList::AppendEntriesNewIn(CConfigInterpreterList& copy)
{
    std::unordered_set<std::wstring> present = UniqueNames(m_entries);
    Entry first;
    // GetAt is called for the sort it brings about; the loop below then reads the copy's entries
    // directly.
    ThrowIfFailed(copy.GetAt(0, &first), L"Getting config for merging", __LINE__);
    // insert reports whether the name was new, so a name that occurs twice in the copy is added
    // once.
    for (const Entry& entry : copy.m_entries)
        if (present.insert(entry->GetUniqueName()).second)
            Add(entry);
    copy.m_entries.clear();
}

long CConfigInterpreterList::UpdateFrom(INTERNAL_IFC::IConfigInterpreterList* current)
{
    // With A and B here and B and C in current, the result is B and C, where B is this list's own
    // entry with its settings unchanged. An empty current list empties this one.
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(current, __LINE__);
        if (current->GetCount() < 1)
        {
            m_entries.clear();
            return;
        }
        // Going through a stream gives the copy entries of its own, so changing them later does
        // not touch current. It also works for any implementation of the interface.
        CMemStream buffer;
        ThrowIfFailed(current->SaveToStream(&buffer), L"Saving override list", __LINE__);
        // Saving leaves the position behind the written data; without the rewind the load would
        // find no count.
        ThrowIfFailed(buffer.Seek(Offset(0), 0, nullptr), L"Rewinding override list", __LINE__);
        CConfigInterpreterList copy;
        ThrowIfFailed(copy.LoadFromStream(&buffer), L"Loading update stream", __LINE__);
        // Removal comes first, so the new entries are compared with what is left. An entry that
        // could not be loaded into the copy counts as missing.
        RemoveEntriesMissingFrom(copy);
        if (copy.GetCount() > 0)
            AppendEntriesNewIn(copy);
    });
}

long CConfigInterpreterList::SaveToStream(INTERNAL_IFC::IQBStream* stream)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(stream, __LINE__);
        // The layout is a 4-byte count, then for each entry a 4-byte size and its UTF-8 text. Two
        // entries of 300 and 500 bytes take 4 + 4 + 300 + 4 + 500 = 812 bytes.
        const std::vector<std::string> encoded = EncodeEntries(m_entries);
        WriteUInt32(stream, static_cast<UINT32>(encoded.size()), L"Writing config count");
        for (const std::string& entry : encoded)
        {
            WriteUInt32(stream, static_cast<UINT32>(entry.size()), L"Writing size of next config");
            ThrowIfFailed(stream->Write(entry.data(), static_cast<long>(entry.size()), nullptr),
                          L"Writing config data", __LINE__);
        }
    });
}

long CConfigInterpreterList::LoadFromStream(INTERNAL_IFC::IQBStream* stream)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(stream, __LINE__);
        m_entries.clear();
        UINT32 count = 0;
        ThrowIfFailed(ReadUInt32(stream, &count), L"Reading config count", __LINE__);
        // A damaged count bounds nothing: the entries end with the stream.
        const INT32 entries = static_cast<INT32>(count);
        CSkipRecords skips;
        HRESULT read = S_OK;
        INT32 i = 0;
        for (; i < entries; ++i)
        {
            UINT32 size = kEndOfList;
            read = ReadUInt32(stream, &size);
            if (FAILED(read) || size == kEndOfList)
                break;
            // Past the first few skips, an entry's own steps report nothing either.
            // A list that loads can always be saved again.
            HRESULT hr = ReadConfig(stream, size, skips.Logging() ? ErrorDisplayKind::ToLog : ErrorDisplayKind::Nothing,
                                    WithinLimit);
            if (FAILED(hr))
                skips.Report(hr, L"Failed to load config from stream, ignoring...");
        }
        skips.ReportUnlogged(kBadData, L"Skipped interpreter entries not logged: ");
        ThrowIfFailed(read, L"Reading size of next config", __LINE__);
        if (i < entries)
            LogPlainError(kBadData, L"Interpreter list ends after " + std::to_wstring(i) + L" of its " +
                                        std::to_wstring(entries) + L" entries");
    });
}

long CConfigInterpreterList::LoadConfigFromStream(INTERNAL_IFC::IQBStream* stream, ULONGLONG size)
{
    return ReadConfig(stream, size, ErrorDisplayKind::ToLog, AnyLength);
}

HRESULT CConfigInterpreterList::ReadConfig(INTERNAL_IFC::IQBStream* stream, ULONGLONG size, ErrorDisplayKind display,
                                           WrittenForm form)
{
    return Guarded(VARNEL_SITE().Display(display), [&] {
        ThrowIfNull(stream, __LINE__);
        if (size < 1 || size > kMaxInterpreterConfigBytes)
        {
            PassOver(stream, size);
            ThrowIfFailed(kBadData, L"Checking input size", __LINE__);
        }
        std::string data(static_cast<size_t>(size), '\0');
        ThrowIfFailed(stream->Read(&data[0], static_cast<long>(size), nullptr), L"Reading config data", __LINE__);
        boost::shared_ptr<CConfigInterpreter> config = boost::make_shared<CConfigInterpreter>();
        ThrowIfFailed(config->LoadXml(data, display), L"Loading interpreter's config", __LINE__);
        // Escaping can make the entry's written form longer than what it was read
        // from: one over the limit would fail every later save of the list. Only
        // an entry read from a long text can be.
        if (form == WithinLimit && MaxCompactUtf8Size(static_cast<size_t>(size)) > kMaxInterpreterConfigBytes)
            EncodeEntry(*config);
        ThrowIfFailed(Add(config), L"Adding config", __LINE__);
    });
}

long CConfigInterpreterList::OverrideWithStream(INTERNAL_IFC::IQBStream* stream)
{
    return Guarded(VARNEL_SITE(), [&] {
        ThrowIfNull(stream, __LINE__);
        // The stream is read into a list of its own, so a failed load leaves this list unchanged.
        // A merge that fails midway does not: entries replaced by then stay replaced.
        CConfigInterpreterList stored;
        ThrowIfFailed(stored.LoadFromStream(stream), L"Loading override stream", __LINE__);
        HRESULT hr = OverrideWith(&stored);
        ThrowIfFailed(hr, L"Overriding with stream loaded config", __LINE__);
        return hr;
    });
}
