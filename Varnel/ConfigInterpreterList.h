#pragma once

#include "INTERNAL_IFC/IConfigInterpreterList.h"
#include "common/ErrorReport.h"

#include <windows.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

// The largest entry the stream reader loads, and so the largest the writer writes.
const ULONGLONG kMaxInterpreterConfigBytes = 102400;

class CConfigInterpreterList : public INTERNAL_IFC::IConfigInterpreterList
{
public:
    typedef boost::shared_ptr<INTERNAL_IFC::IConfigInterpreter> Entry;

    CConfigInterpreterList() = default;
    CConfigInterpreterList(const CConfigInterpreterList&) = delete;
    CConfigInterpreterList& operator=(const CConfigInterpreterList&) = delete;

    long Add(const Entry& entry) override;
    bool IsFileTypeHandled(const std::wstring& fileType) override;
    bool IsActiveForFileType(INTERNAL_IFC::InterpreterPredicate filter, const std::wstring& fileType) override;
    long LoadFromStream(INTERNAL_IFC::IQBStream* stream) override;
    long SaveToStream(INTERNAL_IFC::IQBStream* stream) override;
    long OverrideWith(INTERNAL_IFC::IConfigInterpreterList* stored) override;
    long OverrideWithStream(INTERNAL_IFC::IQBStream* stream) override;
    long UpdateFrom(INTERNAL_IFC::IConfigInterpreterList* current) override;
    int GetCount() override { return static_cast<int>(m_entries.size()); }
    long FindByUniqueName(const std::wstring& uniqueName, Entry* out) override;
    long GetAt(int index, Entry* out) override;
    long AddIFilterType(const std::wstring& fileType, bool active) override;
    bool FindByDisplayName(const std::wstring& displayName, Entry* out) override;
    bool HasActiveTextInterpreter() override;
    bool HasActiveCompositeInterpreter() override;

    struct FilterType
    {
        std::wstring type;
        bool active;
    };
    // AddIFilterType for each type in turn, the handled types kept in a set
    // instead of walking the list for each.
    long AddIFilterTypes(const std::vector<FilterType>& types);

    // The first entry, in list order, that is no default interpreter and
    // supports the type; empty when there is none.
    Entry FindHandlerForFileType(const std::wstring& fileType);
    // Reads one configuration of size bytes from the stream and adds it. Sizes
    // outside 1 to kMaxInterpreterConfigBytes are passed over and refused. The
    // entry is kept even when its written form would be longer than that.
    long LoadConfigFromStream(INTERNAL_IFC::IQBStream* stream, ULONGLONG size);

private:
    enum WrittenForm
    {
        AnyLength,
        WithinLimit  // an entry the writer would refuse is refused
    };
    // LoadConfigFromStream with its failures reported through the given display.
    HRESULT ReadConfig(INTERNAL_IFC::IQBStream* stream, ULONGLONG size, ErrorDisplayKind display, WrittenForm form);
    // Position in m_entries of the entry with that unique name, or -1.
    int IndexOfUniqueName(const std::wstring& uniqueName);
    void SortByDisplayName();
    // The match keys of every type the entries handle; false when an entry is a
    // host's, which may match types its own way.
    bool CollectHandledTypes(std::unordered_set<std::wstring>* keys);
    HRESULT AppendFilterEntry(const std::wstring& fileType, bool active);
    bool HasActive(const INTERNAL_IFC::InterpreterPredicate& kind);
    class CMergeIndex;
    // Null when an entry is a host's.
    std::unique_ptr<CMergeIndex> BuildMergeIndex();
    // FindHandlerForFileType, through the index when there is one.
    Entry FindMergeHandler(const std::wstring& type, const CMergeIndex* index);
    // Drops the index when it can no longer serve.
    void MergeUnknownStoredEntry(const Entry& stored, std::unique_ptr<CMergeIndex>& index);
    void RemoveEntriesMissingFrom(CConfigInterpreterList& copy);
    void AppendEntriesNewIn(CConfigInterpreterList& copy);

    bool m_sorted = false;  // set by GetAt's sort, cleared by Add
    std::vector<Entry> m_entries;
};
