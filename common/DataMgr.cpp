#include "common/DataMgr.h"

#include "common/DataMgrInternal.h"
#include "common/ErrorReport.h"

#include <boost/make_shared.hpp>

#include <cstdint>
#include <cstring>

namespace {

// Doubles travel as signed numbers, truncated toward zero; NaN is 0 and
// values beyond the 64-bit range stop at its ends.
__int64 DoubleToNumber(double value)
{
    if (value != value)
        return 0;
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    return static_cast<__int64>(value);
}

void CutAtNul(std::wstring& text)
{
    std::wstring::size_type nul = text.find(L'\0');
    if (nul != std::wstring::npos)
        text.resize(nul);
}

const BYTE* TextBytes(const std::wstring& text)
{
    return reinterpret_cast<const BYTE*>(text.data());
}

template <class Visit>
void ForEachItem(CDataSections& sections, Visit visit)
{
    for (size_t s = 0; s < sections.Size(); ++s)
    {
        CDataSection& section = sections.ValueAt(s);
        for (size_t i = 0; i < section.Size(); ++i)
            visit(s, section, i);
    }
}

bool AnyModified(const CDataSection& section)
{
    for (size_t i = 0; i < section.Size(); ++i)
        if (section.ValueAt(i).modified)
            return true;
    return false;
}

CData CopyItem(const CData& item)
{
    CData copy = item;
    if (item.payload)
        copy.payload = boost::make_shared<CT_BYTELIST>(*item.payload);
    return copy;
}

void AppendDumpValue(std::wstring& out, const CData& item)
{
    if (!item.payload)
    {
        wchar_t digits[16];
        out += L"0x";
        out.append(digits, datamgr::PutHex64(digits, static_cast<unsigned __int64>(item.number)));
    }
    else if (item.text)
    {
        // An odd last byte is not a code unit; it is left out, as GetString does.
        size_t units = item.payload->size() / 2;
        size_t start = out.size();
        out.resize(start + units);
        std::memcpy(&out[start], item.payload->data(), units * sizeof(wchar_t));
    }
    else
    {
        static const wchar_t kDigits[] = L"0123456789abcdef";
        out += L"hex - ";
        for (BYTE byte : *item.payload)
        {
            out += kDigits[byte >> 4];
            out += kDigits[byte & 0xF];
        }
    }
}

} // namespace

bool datamgr::AnsiToWide(const char* text, size_t length, std::wstring& out)
{
    if (length == 0)
    {
        out.clear();
        return true;
    }
    HRESULT hr = Guarded(VARNEL_SITE(), [&] {
        int count = static_cast<int>(length);
        int units = MultiByteToWideChar(CP_ACP, 0, text, count, nullptr, 0);
        if (units == 0)
            ThrowIfFailed(E_FAIL, L"Calculating multi-byte length", __LINE__);
        out.resize(static_cast<size_t>(units));
        if (MultiByteToWideChar(CP_ACP, 0, text, count, &out[0], units) == 0)
            ThrowIfFailed(E_FAIL, L"Converting multi-byte to wide", __LINE__);
    });
    return SUCCEEDED(hr);
}

CDataMgr::CDataMgr() : m_registryMode(false)
{
    m_fileTime.dwLowDateTime = 0;
    m_fileTime.dwHighDateTime = 0;
}

CDataMgr::~CDataMgr()
{
}

// ---- items

CDataSection* CDataMgr::FindSection(const std::wstring& section)
{
    return m_sections.Find(section);
}

CData* CDataMgr::FindItem(const std::wstring& section, const std::wstring& key, bool create)
{
    CQBCritSecLock hold(m_lock);
    if (create)
        return &m_sections.FindOrAdd(section).FindOrAdd(key);
    CDataSection* found = FindSection(section);
    return found == nullptr ? nullptr : found->Find(key);
}

void CDataMgr::StoreNumber(CData& item, __int64 value)
{
    if (item.payload)
    {
        item.payload.reset();
        item.modified = true;
    }
    else if (item.number != value)
    {
        item.modified = true;
    }
    item.number = value;
}

void CDataMgr::StoreBytes(CData& item, const BYTE* data, size_t length, bool text)
{
    bool same = item.payload && item.payload->size() == length &&
                (length == 0 || std::memcmp(item.payload->data(), data, length) == 0);
    if (!item.modified)
        item.modified = length > 0 ? !same : (item.payload || item.number != 0);
    item.text = text;
    item.number = 0;
    if (length == 0)
    {
        item.payload.reset();
        return;
    }
    if (same)
        return;
    bool reusable = item.payload && item.payload.use_count() == 1 &&
                    !(data >= item.payload->data() && data < item.payload->data() + item.payload->size());
    if (reusable)
        item.payload->assign(data, data + length);
    else
        item.payload = boost::make_shared<CT_BYTELIST>(data, data + length);
}

void CDataMgr::StorePayload(CData& item, boost::shared_ptr<CT_BYTELIST> list, bool text)
{
    if (!list || list->empty() || (item.payload && *item.payload == *list))
    {
        StoreBytes(item, list && !list->empty() ? list->data() : nullptr, list ? list->size() : 0, text);
        return;
    }
    item.modified = true;
    item.text = text;
    item.number = 0;
    item.payload.swap(list);
}

__int64 CDataMgr::GetNumber(const std::wstring& section, const std::wstring& key, __int64 defaultValue)
{
    CQBCritSecLock hold(m_lock);
    const CData* item = FindItem(section, key, false);
    return item == nullptr ? defaultValue : item->number;
}

void CDataMgr::SetNumber(const std::wstring& section, const std::wstring& key, __int64 value)
{
    CQBCritSecLock hold(m_lock);
    StoreNumber(*FindItem(section, key, true), value);
}

boost::shared_ptr<CT_BYTELIST> CDataMgr::GetData(const std::wstring& section, const std::wstring& key, bool* text)
{
    CQBCritSecLock hold(m_lock);
    const CData* item = FindItem(section, key, false);
    if (item == nullptr || !item->payload)
        return boost::shared_ptr<CT_BYTELIST>();
    if (text != nullptr)
        *text = item->text;
    return item->payload;
}

void CDataMgr::SetData(const std::wstring& section, const std::wstring& key, const BYTE* data, int length,
                       bool text)
{
    CQBCritSecLock hold(m_lock);
    if (data == nullptr)
        length = 0;
    StoreBytes(*FindItem(section, key, true), data, length > 0 ? static_cast<size_t>(length) : 0, text);
}

void CDataMgr::SetDataList(const std::wstring& section, const std::wstring& key, const std::vector<BYTE>& data,
                           bool text)
{
    CQBCritSecLock hold(m_lock);
    StoreBytes(*FindItem(section, key, true), data.empty() ? nullptr : data.data(), data.size(), text);
}

// ---- typed reads and writes

bool CDataMgr::GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue)
{
    return GetNumber(section, key, defaultValue ? 1 : 0) != 0;
}

int CDataMgr::GetInt(const std::wstring& section, const std::wstring& key, int defaultValue)
{
    return static_cast<int>(static_cast<UINT32>(GetNumber(section, key, defaultValue)));
}

__int64 CDataMgr::GetInt64(const std::wstring& section, const std::wstring& key, __int64 defaultValue)
{
    return GetNumber(section, key, defaultValue);
}

double CDataMgr::GetDouble(const std::wstring& section, const std::wstring& key, double defaultValue)
{
    return static_cast<double>(GetNumber(section, key, DoubleToNumber(defaultValue)));
}

std::wstring CDataMgr::GetString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue)
{
    CQBCritSecLock hold(m_lock);
    std::wstring result = defaultValue;
    bool text = false;
    boost::shared_ptr<CT_BYTELIST> payload = GetData(section, key, &text);
    if (payload && text)
    {
        result.resize(payload->size() / 2);
        std::memcpy(&result[0], payload->data(), result.size() * sizeof(wchar_t));
    }
    else if (payload)
    {
        std::wstring converted;
        // Byte values of the older layout are text in the ANSI code page.
        if (datamgr::AnsiToWide(reinterpret_cast<const char*>(payload->data()), payload->size(), converted))
        {
            // From now on the item is text.
            SetString(section, key, converted);
            result.swap(converted);
        }
    }
    CutAtNul(result);
    return result;
}

boost::shared_ptr<CT_BYTELIST> CDataMgr::GetBytes(const std::wstring& section, const std::wstring& key)
{
    CQBCritSecLock hold(m_lock);
    const CData* item = FindItem(section, key, false);
    if (item == nullptr || !item->payload)
        return boost::make_shared<CT_BYTELIST>();
    return boost::make_shared<CT_BYTELIST>(*item->payload);
}

void CDataMgr::SetBool(const std::wstring& section, const std::wstring& key, bool value)
{
    SetNumber(section, key, value ? 1 : 0);
}

void CDataMgr::SetInt(const std::wstring& section, const std::wstring& key, int value)
{
    SetNumber(section, key, value);
}

void CDataMgr::SetInt64(const std::wstring& section, const std::wstring& key, __int64 value)
{
    SetNumber(section, key, value);
}

void CDataMgr::SetDouble(const std::wstring& section, const std::wstring& key, double value)
{
    SetNumber(section, key, DoubleToNumber(value));
}

void CDataMgr::SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    CQBCritSecLock hold(m_lock);
    StoreBytes(*FindItem(section, key, true), TextBytes(value), value.size() * sizeof(wchar_t), true);
}

void CDataMgr::SetBytes(const std::wstring& section, const std::wstring& key, const BYTE* data, int length)
{
    SetData(section, key, data, length, false);
}

void CDataMgr::SetByteList(const std::wstring& section, const std::wstring& key, const std::vector<BYTE>& data)
{
    SetDataList(section, key, data, false);
}

// ---- listings, tests and removal

long CDataMgr::GetSectionNames(std::vector<std::wstring>& names)
{
    CQBCritSecLock hold(m_lock);
    names.reserve(names.size() + m_sections.Size());
    for (size_t s = 0; s < m_sections.Size(); ++s)
        names.push_back(m_sections.Name(s));
    return S_OK;
}

void CDataMgr::GetValueNames(const std::wstring& section, std::vector<std::wstring>& names)
{
    CQBCritSecLock hold(m_lock);
    names.clear();
    const CDataSection* found = FindSection(section);
    if (found == nullptr)
        return;
    names.reserve(found->Size());
    for (size_t i = 0; i < found->Size(); ++i)
        names.push_back(found->Name(i));
}

bool CDataMgr::HasSection(const std::wstring& section)
{
    CQBCritSecLock hold(m_lock);
    return FindSection(section) != nullptr;
}

bool CDataMgr::HasValue(const std::wstring& section, const std::wstring& key)
{
    return FindItem(section, key, false) != nullptr;
}

bool CDataMgr::IsValueModified(const std::wstring& section, const std::wstring& key)
{
    CQBCritSecLock hold(m_lock);
    const CData* item = FindItem(section, key, false);
    return item != nullptr && item->modified;
}

bool CDataMgr::IsSectionModified(const std::wstring& section)
{
    CQBCritSecLock hold(m_lock);
    const CDataSection* found = FindSection(section);
    return found != nullptr && AnyModified(*found);
}

bool CDataMgr::IsModified()
{
    CQBCritSecLock hold(m_lock);
    for (size_t s = 0; s < m_sections.Size(); ++s)
        if (AnyModified(m_sections.ValueAt(s)))
            return true;
    return false;
}

void CDataMgr::ClearModifiedFlags()
{
    CQBCritSecLock hold(m_lock);
    ForEachItem(m_sections, [](size_t, CDataSection& section, size_t i) { section.ValueAt(i).modified = false; });
}

void CDataMgr::RemoveAllSections()
{
    CQBCritSecLock hold(m_lock);
    m_sections.Clear();
}

void CDataMgr::RemoveSection(const std::wstring& section)
{
    CQBCritSecLock hold(m_lock);
    m_sections.Remove(section);
}

void CDataMgr::ClearValue(const std::wstring& section, const std::wstring& key)
{
    CQBCritSecLock hold(m_lock);
    CData* item = FindItem(section, key, false);
    if (item != nullptr)
        StoreNumber(*item, 0);
}

// ---- copies, comparison and the dump

long CDataMgr::Copy(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        if (out == nullptr)
            return E_POINTER;
        CQBCritSecLock hold(m_lock);
        boost::shared_ptr<CDataMgr> copy = boost::make_shared<CDataMgr>();
        copy->m_sections =
            m_sections.CopyWith([](const CDataSection& section) { return section.CopyWith(&CopyItem); });
        *out = copy;
        return S_OK;
    });
}

void CDataMgr::SwapContent(CDataMgr& other)
{
    CQBCritSecLock hold(m_lock);
    CQBCritSecLock holdOther(other.m_lock);
    std::swap(m_sections, other.m_sections);
    std::swap(m_fileTime, other.m_fileTime);
    std::swap(m_unreadPath, other.m_unreadPath);
    std::swap(m_unreadError, other.m_unreadError);
}

boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> CDataMgr::Clone()
{
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> copy;
    Copy(&copy);
    return copy;
}

bool CDataMgr::Equals(INTERNAL_IFC::IConfigDataMgr* other)
{
    if (other == nullptr)
        return false;
    if (other == this)
        return true;
    // What to look for is taken under this store's lock, and other is asked
    // without it: holding it while other takes its own lock could deadlock
    // against a thread comparing the other way round.
    struct Expected
    {
        size_t section;
        std::wstring key;
        __int64 number;
        boost::shared_ptr<CT_BYTELIST> payload;  // never changed once shared
    };
    std::vector<std::wstring> sections;
    std::vector<Expected> items;
    {
        CQBCritSecLock hold(m_lock);
        sections.reserve(m_sections.Size());
        for (size_t s = 0; s < m_sections.Size(); ++s)
            sections.push_back(m_sections.Name(s));
        ForEachItem(m_sections, [&](size_t s, CDataSection& section, size_t i) {
            const CData& item = section.ValueAt(i);
            items.push_back(Expected{s, section.Name(i), item.number, item.payload});
        });
    }
    for (const Expected& item : items)
    {
        const std::wstring& section = sections[item.section];
        if (!item.payload)
        {
            if (other->GetInt64(section, item.key, 0) != item.number)
                return false;
        }
        else if (*other->GetBytes(section, item.key) != *item.payload)
        {
            return false;
        }
    }
    return true;
}

std::wstring CDataMgr::Dump()
{
    CQBCritSecLock hold(m_lock);
    std::wstring out;
    ForEachItem(m_sections, [&](size_t s, CDataSection& section, size_t i) {
        out.append(m_sections.NameData(s), m_sections.NameLength(s));
        out += L'.';
        out.append(section.NameData(i), section.NameLength(i));
        out += L": ";
        AppendDumpValue(out, section.ValueAt(i));
        out += L"\r\n";
    });
    return out;
}
