#pragma once

#include "INTERNAL_IFC/IConfigInterpreter.h"
#include "INTERNAL_IFC/IQBStream.h"

#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>

namespace INTERNAL_IFC {

typedef std::function<bool(const boost::shared_ptr<IConfigInterpreter>&)> InterpreterPredicate;

// An ordered list of interpreter configurations. Entries handed out are the
// list's own objects. Hosts call these by slot: keep the order. long results
// are HRESULTs.
class IConfigInterpreterList
{
public:
    virtual ~IConfigInterpreterList() {}

    // Appends; an entry with the reserved unique name is not added (still 0).
    virtual long Add(const boost::shared_ptr<IConfigInterpreter>& entry) = 0;
    // Some entry that is not a default interpreter supports the file type.
    virtual bool IsFileTypeHandled(const std::wstring& fileType) = 0;
    // The handler of the type exists, the filter accepts it and it is active;
    // false for an empty filter.
    virtual bool IsActiveForFileType(InterpreterPredicate filter, const std::wstring& fileType) = 0;
    // The stream form: a little-endian count, then per entry its size and its
    // compact XML in UTF-8.
    virtual long LoadFromStream(IQBStream* stream) = 0;
    virtual long SaveToStream(IQBStream* stream) = 0;
    // Merges a user's stored list into this (default) list.
    virtual long OverrideWith(IConfigInterpreterList* stored) = 0;
    virtual long OverrideWithStream(IQBStream* stream) = 0;
    // Brings this list's membership in line with the current list, keeping its
    // own objects for the interpreters both hold.
    virtual long UpdateFrom(IConfigInterpreterList* current) = 0;
    virtual int GetCount() = 0;
    // 0 and *out set when found, 1 (S_FALSE) when not.
    virtual long FindByUniqueName(const std::wstring& uniqueName, boost::shared_ptr<IConfigInterpreter>* out) = 0;
    // In display-name order (the list is sorted on first use); outside the
    // range *out is emptied. Always 0 for a valid out.
    virtual long GetAt(int index, boost::shared_ptr<IConfigInterpreter>* out) = 0;
    // A Windows Search filter entry for a type nothing handles yet.
    virtual long AddIFilterType(const std::wstring& fileType, bool active) = 0;
    // Matches ignoring case; *out is set only when found.
    virtual bool FindByDisplayName(const std::wstring& displayName, boost::shared_ptr<IConfigInterpreter>* out) = 0;
    virtual bool HasActiveTextInterpreter() = 0;
    virtual bool HasActiveCompositeInterpreter() = 0;
};

namespace interpreterkind {

inline bool TypeHas(const boost::shared_ptr<IConfigInterpreter>& entry, const wchar_t* word)
{
    return entry->GetInterpreterType().find(word) != std::wstring::npos;
}

} // namespace interpreterkind

// Shared predicates over one configuration; an empty pointer answers false.
inline const InterpreterPredicate IsTextInterpreter = [](const boost::shared_ptr<IConfigInterpreter>& entry) {
    using interpreterkind::TypeHas;
    return entry && (TypeHas(entry, L"textconverter") || TypeHas(entry, L"textinterpreter") ||
                     TypeHas(entry, L"ifilter") || entry->UseIFilter());
};

inline const InterpreterPredicate IsCompositeInterpreter = [](const boost::shared_ptr<IConfigInterpreter>& entry) {
    return entry && !entry->UseIFilter() && interpreterkind::TypeHas(entry, L"compositefile");
};

inline const InterpreterPredicate IsEmailRepositoryInterpreter =
    [](const boost::shared_ptr<IConfigInterpreter>& entry) {
        return entry && !entry->UseIFilter() && interpreterkind::TypeHas(entry, L"emailrepository");
    };

inline const InterpreterPredicate IsEmailRepositoryTextConverter =
    [](const boost::shared_ptr<IConfigInterpreter>& entry) {
        using interpreterkind::TypeHas;
        return entry && !entry->UseIFilter() && TypeHas(entry, L"emailrepository") &&
               TypeHas(entry, L"textconverter");
    };

inline const InterpreterPredicate IsOCRFormatInterpreter = [](const boost::shared_ptr<IConfigInterpreter>& entry) {
    return entry && interpreterkind::TypeHas(entry, L"ocrformat");
};

} // namespace INTERNAL_IFC
