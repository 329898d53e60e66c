#pragma once

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/ISearchFilterList.h"

#include <boost/shared_ptr.hpp>

#include <string>
#include <vector>

// A stored count up to this is taken as it stands, each missing section giving a
// filter of defaults. A larger one is believed only as far as the filter sections
// present, and no count makes more filters of defaults than this.
const int kMostBlankSearchFilters = 1000;

class CSearchFilter final : public INTERNAL_IFC::ISearchFilter
{
public:
    CSearchFilter() {}
    CSearchFilter(const std::wstring& descr, const std::wstring& val, int expr, int type);

    bool IsDirty() override { return m_dirty; }
    void ClearDirty() override { m_dirty = false; }
    bool IsActive() override { return m_active; }
    std::wstring GetDescr() override { return m_descr; }
    std::wstring GetVal() override { return m_val; }
    int GetExpr() override { return m_expr; }
    int GetType() override { return m_type; }
    void SetActive(bool active) override;
    void SetDescr(const std::wstring& descr) override;
    void SetVal(const std::wstring& val) override;
    void SetExpr(int expr) override;
    void SetType(int type) override;
    boost::shared_ptr<INTERNAL_IFC::ISearchFilter> Clone() override;

private:
    std::wstring m_descr;
    std::wstring m_val;
    // A new filter starts at 1, but one loaded from a section without expr gets 0.
    int m_expr = 1;
    bool m_active = false;
    // Set by the setters, not the constructors: a new filter counts as a change only once the list
    // takes it in.
    bool m_dirty = false;
    int m_type = 0;
};

class CSearchFilterList final : public INTERNAL_IFC::ISearchFilterList
{
public:
    bool IsDirty() override;
    void ClearDirty() override;
    int GetCount() override;
    void Add(const boost::shared_ptr<INTERNAL_IFC::ISearchFilter>& filter) override;
    void RemoveAt(int index) override;
    void SetAt(int index, const boost::shared_ptr<INTERNAL_IFC::ISearchFilter>& filter) override;
    boost::shared_ptr<INTERNAL_IFC::ISearchFilter> GetAt(int index) override;
    void LoadFromString(const std::wstring& text) override;
    std::wstring SaveToString() override;

    // The six filters offered when nothing is stored, described in the language loaded now.
    void AddBuiltInFilters();

private:
    bool IsIndex(int index) const;
    void ReadFilters(INTERNAL_IFC::IConfigDataMgr& document, int count);

    // Never holds an empty pointer: Add and SetAt refuse one, and saving and the dirty checks
    // dereference the entries. The filters are shared with callers, not copied.
    std::vector<boost::shared_ptr<INTERNAL_IFC::ISearchFilter> > m_filters;
    bool m_dirty = false;
};
