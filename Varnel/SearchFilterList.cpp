/*
 * Keeps an ordered list of search filters and turns it into XML text and back through a CDataMgr
 * store. The text holds the number of filters in section SF and one section per filter, F0, F1 and
 * so on; loading and saving must agree on these names and keys. Filters are handed out as shared
 * pointers, so a caller's edit reaches the list directly. Each filter marks its own edits, while
 * the list marks additions, removals and replacements; saving leaves both marks for the caller to
 * clear.
 */
#include "Varnel/SearchFilterList.h"

#include "Varnel/GlobalMgr.h"
#include "common/DataMgr.h"

#include <boost/make_shared.hpp>

#include <algorithm>

namespace {

const wchar_t kSizeSection[] = L"SF";
const wchar_t kSizeKey[] = L"size";

std::wstring FilterSection(size_t index)
{
    return L"F" + std::to_wstring(index);
}

// descrText is an id for GetLanguageString, resolved only when the filters are added, so the table
// itself holds no translated text.
struct BuiltInFilter
{
    const wchar_t* val;
    int expr;
    int type;
    int descrText;
};

const BuiltInFilter kBuiltInFilters[] = {
    {L"-\\\\(\\.svn|\\.hg|\\.git|cvs)\\\\", 2, 0, 37},
    {L"!$(ProgramFiles);!$(ProgramFilesx86)", 1, 0, 38},
    {L"!$(WindowsFolder)", 1, 0, 40},
    {L"-recycle", 1, 0, 42},
    {L"NOT:*.exe;*.dll;*.sys", 4, 1, 914},
    {L"NOT:<~$", 4, 1, 899},
};

boost::shared_ptr<INTERNAL_IFC::ISearchFilter> ReadFilter(INTERNAL_IFC::IConfigDataMgr& document,
                                                          const std::wstring& section)
{
    boost::shared_ptr<CSearchFilter> filter = boost::make_shared<CSearchFilter>();
    filter->SetActive(document.GetBool(section, L"active", false));
    filter->SetExpr(document.GetInt(section, L"expr", 0));
    filter->SetDescr(document.GetString(section, L"descr", L""));
    filter->SetVal(document.GetString(section, L"val", L""));
    // Only two types are stored apart: anything but 0 reads as 1.
    filter->SetType(document.GetInt(section, L"type", 0) != 0 ? 1 : 0);
    // The setters above marked the filter as changed, but reading it from the store is no change.
    filter->ClearDirty();
    return filter;
}

} // namespace

CSearchFilter::CSearchFilter(const std::wstring& descr, const std::wstring& val, int expr, int type)
    : m_descr(descr), m_val(val), m_expr(expr), m_type(type)
{
}

void CSearchFilter::SetActive(bool active)
{
    m_active = active;
    m_dirty = true;
}

void CSearchFilter::SetDescr(const std::wstring& descr)
{
    m_descr = descr;
    m_dirty = true;
}

void CSearchFilter::SetVal(const std::wstring& val)
{
    m_val = val;
    m_dirty = true;
}

void CSearchFilter::SetExpr(int expr)
{
    m_expr = expr;
    m_dirty = true;
}

void CSearchFilter::SetType(int type)
{
    m_type = type;
    m_dirty = true;
}

// The copy is independent of the list but takes the dirty mark along: a clone of an edited filter
// is dirty too.
boost::shared_ptr<INTERNAL_IFC::ISearchFilter> CSearchFilter::Clone()
{
    return boost::make_shared<CSearchFilter>(*this);
}

bool CSearchFilterList::IsDirty()
{
    // The list's own flag is not enough: an edit made through a pointer from GetAt sets only the
    // filter's flag.
    return m_dirty || std::any_of(m_filters.begin(), m_filters.end(),
                                  [](const boost::shared_ptr<INTERNAL_IFC::ISearchFilter>& f) { return f->IsDirty(); });
}

void CSearchFilterList::ClearDirty()
{
    for (const boost::shared_ptr<INTERNAL_IFC::ISearchFilter>& filter : m_filters)
        filter->ClearDirty();
    m_dirty = false;
}

int CSearchFilterList::GetCount()
{
    return static_cast<int>(m_filters.size());
}

// An empty entry would be dereferenced by every later call.
void CSearchFilterList::Add(const boost::shared_ptr<INTERNAL_IFC::ISearchFilter>& filter)
{
    if (!filter)
        return;
    m_filters.push_back(filter);
    m_dirty = true;
}

void CSearchFilterList::RemoveAt(int index)
{
    m_dirty = true;
    if (IsIndex(index))
        m_filters.erase(m_filters.begin() + index);
}

void CSearchFilterList::SetAt(int index, const boost::shared_ptr<INTERNAL_IFC::ISearchFilter>& filter)
{
    if (!filter)
        return;
    m_dirty = true;
    if (IsIndex(index))
        m_filters[static_cast<size_t>(index)] = filter;
}

boost::shared_ptr<INTERNAL_IFC::ISearchFilter> CSearchFilterList::GetAt(int index)
{
    return IsIndex(index) ? m_filters[static_cast<size_t>(index)] : boost::shared_ptr<INTERNAL_IFC::ISearchFilter>();
}

void CSearchFilterList::LoadFromString(const std::wstring& text)
{
    // Cleared before the text is looked at, so an empty text leaves an empty list, not the old
    // filters.
    m_filters.clear();
    if (!text.empty())
    {
        CDataMgr document;
        // A text that does not read is reported by the store; what it yielded counts.
        document.LoadFromXml(text);
        // More than the sections present each gives a filter of defaults, up to the bound.
        const int count = std::min(document.GetInt(kSizeSection, kSizeKey, 0), kMaxStoredSearchFilters);
        // A negative count must not get here: the cast would turn -1 into a huge size. The loop
        // below then adds nothing.
        if (count > 0)
            m_filters.reserve(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            m_filters.push_back(ReadFilter(document, FilterSection(static_cast<size_t>(i))));
    }
    m_dirty = false;
}

// Items in this order, which the store keeps, so the text is the same every time.
std::wstring CSearchFilterList::SaveToString()
{
    CDataMgr document;
    document.SetInt(kSizeSection, kSizeKey, GetCount());
    for (size_t i = 0; i < m_filters.size(); ++i)
    {
        INTERNAL_IFC::ISearchFilter& filter = *m_filters[i];
        // Numbered by present position: once F1 of three is removed, the former F2 is written as
        // F1 and size is 2, so no gap arises.
        const std::wstring section = FilterSection(i);
        document.SetBool(section, L"active", filter.IsActive());
        document.SetInt(section, L"expr", filter.GetExpr());
        document.SetInt(section, L"type", filter.GetType());
        document.SetString(section, L"descr", filter.GetDescr());
        document.SetString(section, L"val", filter.GetVal());
    }
    return document.GetXml();
}

// Appends to whatever the list holds. Going through Add marks the list as changed, while the new
// filters themselves start inactive and unmarked.
void CSearchFilterList::AddBuiltInFilters()
{
    for (const BuiltInFilter& builtIn : kBuiltInFilters)
        Add(boost::make_shared<CSearchFilter>(GetLanguageString(builtIn.descrText), builtIn.val, builtIn.expr,
                                              builtIn.type));
}

bool CSearchFilterList::IsIndex(int index) const
{
    // With six filters, 0 to 5 pass; -1 fails the first test and 6 the second.
    return index >= 0 && static_cast<size_t>(index) < m_filters.size();
}
