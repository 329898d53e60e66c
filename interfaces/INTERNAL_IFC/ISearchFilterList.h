#pragma once

#include <boost/shared_ptr.hpp>

#include <string>

namespace INTERNAL_IFC {

// One persistent search filter. Every setter marks it dirty, also with the value
// it already holds. Hosts call these by slot: keep the order.
class ISearchFilter
{
public:
    virtual ~ISearchFilter() {}
    virtual bool IsDirty() = 0;
    virtual void ClearDirty() = 0;
    virtual bool IsActive() = 0;
    virtual std::wstring GetDescr() = 0;
    virtual std::wstring GetVal() = 0;
    virtual int GetExpr() = 0;
    virtual int GetType() = 0;
    virtual void SetActive(bool active) = 0;
    virtual void SetDescr(const std::wstring& descr) = 0;
    virtual void SetVal(const std::wstring& val) = 0;
    virtual void SetExpr(int expr) = 0;
    virtual void SetType(int type) = 0;
    // A new filter with every field copied, the dirty flag included.
    virtual boost::shared_ptr<ISearchFilter> Clone() = 0;
};

// The list of persistent search filters; it shares its filters with its callers.
class ISearchFilterList
{
public:
    virtual ~ISearchFilterList() {}
    // The list's own flag, or any filter's.
    virtual bool IsDirty() = 0;
    virtual void ClearDirty() = 0;
    virtual int GetCount() = 0;
    // An empty pointer is ignored.
    virtual void Add(const boost::shared_ptr<ISearchFilter>& filter) = 0;
    // Marks the list dirty, also for an index out of range, which changes nothing else.
    virtual void RemoveAt(int index) = 0;
    virtual void SetAt(int index, const boost::shared_ptr<ISearchFilter>& filter) = 0;
    virtual boost::shared_ptr<ISearchFilter> GetAt(int index) = 0;
    // The filters of a stored document text; the list is clean afterwards.
    virtual void LoadFromString(const std::wstring& text) = 0;
    virtual std::wstring SaveToString() = 0;
};

} // namespace INTERNAL_IFC
