#include "common/DataMgr.h"

#include "common/DataMgrInternal.h"
#include "common/ErrorReport.h"
#include "common/Helpers.h"

#include <boost/make_shared.hpp>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Doubles travel as signed numbers, truncated toward zero; NaN is 0 and
// values beyond the 64-bit range stop at its ends.
__int64 DoubleToNumber(double value)
{
    // NaN is the only value that differs from itself.
    if (value != value)
        return 0;
    // The bound is 2 to the power of 63, which a double holds exactly while INT64_MAX does not.
    // Converting anything from there on would be undefined, so the range is tested first.
    if (value >= 9223372036854775808.0)
        return INT64_MAX;
    if (value <= -9223372036854775808.0)
        return INT64_MIN;
    // The cast drops the fraction: 2.9 gives 2 and -2.9 gives -2.
    return static_cast<__int64>(value);
}

// A text with characters after an embedded NUL ends at the first one; a text without a NUL is
// unchanged.
void CutAtNul(std::wstring& text)
{
    std::wstring::size_type nul = text.find(L'\0');
    if (nul != std::wstring::npos)
        text.resize(nul);
}

// Views the characters as bytes without copying, so the pointer lasts only as long as text is
// unchanged.
const BYTE* TextBytes(const std::wstring& text)
{
    return reinterpret_cast<const BYTE*>(text.data());
}

// Calls visit(section index, section, item index) for the items in order of position. The visitor
// may change an item but must not add or remove any, since the loops go by index and hold a
// reference to the section.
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

// Stops at the first modified item. A section without items counts as unmodified.
bool AnyModified(const CDataSection& section)
{
    for (size_t i = 0; i < section.Size(); ++i)
        if (section.ValueAt(i).modified)
            return true;
    return false;
}

// The copy keeps every item's bytes in its own byte blocks.
CData CopyItem(const CData& item, CByteBlocks& blocks)
{
    CData copy;
    copy.modified = item.modified;
    copy.text = item.text;
    if (item.HoldsBytes())
    {
        // Bytes end up in the copy's blocks even if the source item has a list of its own, so a
        // list handed out by GetData is not shared with the copy.
        copy.inStore = true;
        copy.stored.data = blocks.Add(item.Bytes(), item.Size());
        copy.stored.length = static_cast<UINT32>(item.Size());
    }
    else
    {
        copy.number = item.number;
    }
    return copy;
}

void AppendDumpValue(std::wstring& out, const CData& item)
{
    if (!item.HoldsBytes())
    {
        // Sixteen digits are enough for 64 bits. The unsigned cast shows a negative number as its
        // two's complement pattern.
        wchar_t digits[16];
        out += L"0x";
        out.append(digits, datamgr::PutHex64(digits, static_cast<unsigned __int64>(item.number)));
    }
    else if (item.text)
    {
        // An odd last byte is not a code unit; it is left out, as GetString does.
        size_t units = item.Size() / 2;
        size_t start = out.size();
        out.resize(start + units);
        std::memcpy(&out[start], item.Bytes(), units * sizeof(wchar_t));
    }
    else
    {
        static const wchar_t kDigits[] = L"0123456789abcdef";
        out += L"hex - ";
        const BYTE* bytes = item.Bytes();
        for (size_t i = 0; i < item.Size(); ++i)
        {
            // The high half comes first, so the byte 0x3A is written as 3a.
            out += kDigits[bytes[i] >> 4];
            out += kDigits[bytes[i] & 0xF];
        }
    }
}

} // namespace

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

// Returns null if the section or the key is missing, and adds nothing. Takes no lock, so the
// caller must hold it while using the pointer.
CData* CDataMgr::Lookup(const std::wstring& section, const std::wstring& key)
{
    CDataSection* found = FindSection(section);
    return found == nullptr ? nullptr : found->Find(key);
}

// Creates the section, the key or both if they are missing, so even a store that empties a value
// leaves the key behind. The caller holds the lock.
CData& CDataMgr::LookupOrAdd(const std::wstring& section, const std::wstring& key)
{
    return m_sections.FindOrAdd(section).FindOrAdd(key);
}

CData* CDataMgr::FindItem(const std::wstring& section, const std::wstring& key, bool create)
{
    CStoreHold hold(m_lock);
    return create ? &LookupOrAdd(section, key) : Lookup(section, key);
}

// Leaves the item as the number 0 and keeps its text and modified flags, which are the callers'
// business. Only bytes in the blocks are counted as released; a list of its own is freed with its
// last holder.
void CDataMgr::DropBytes(CData& item)
{
    if (item.inStore)
        m_bytes.Release(item.stored.length);
    item.inStore = false;
    item.payload.reset();
    item.number = 0;
}

// Moves the bytes still in use into new blocks once those given up exceed both 64 KB and the bytes
// in use. With 300 KB kept in total, 160 KB given up is enough, as 140 KB remain. Pointers to
// stored bytes taken before this call are invalid afterwards.
void CDataMgr::CompactBytesIfWorth()
{
    if (!m_bytes.WantsCompacting())
        return;
    m_bytes.Compact([this](auto relocate) {
        ForEachItem(m_sections, [&](size_t, CDataSection& section, size_t i) {
            CData& item = section.ValueAt(i);
            // Each item in the blocks must take its new address here, because the old blocks are
            // freed when Compact returns.
            if (item.inStore)
                item.stored.data = relocate(item.stored.data, item.stored.length);
        });
    });
}

// Must run before the item is changed, because it compares the new bytes with the old. Returns
// whether they are equal, so the callers can skip the store.
bool CDataMgr::MarkWrite(CData& item, const BYTE* data, size_t length)
{
    bool same = item.HoldsBytes() && item.Size() == length && std::memcmp(item.Bytes(), data, length) == 0;
    // A flag already raised stays raised. Writing no bytes counts as a change only if there was
    // something to lose: bytes, or a number other than 0.
    if (!item.modified)
        item.modified = length > 0 ? !same : (item.HoldsBytes() || item.number != 0);
    return same;
}

// Replacing bytes by a number marks the item even when the number is 0. Between numbers only a
// different value does, so writing 5 over 5 leaves the flag alone.
void CDataMgr::StoreNumber(CData& item, __int64 value)
{
    if (item.HoldsBytes())
    {
        DropBytes(item);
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
    bool same = MarkWrite(item, data, length);
    // Set before the early return, so equal bytes written as another kind still change the kind.
    item.text = text;
    if (same)
        return;
    // A list nobody else holds is reused; one that was handed out stays as it is.
    const BYTE* own = item.payload ? item.payload->data() : nullptr;
    if (length > 0 && item.payload && item.payload.use_count() == 1 && !(data >= own && data < own + item.Size()))
    {
        item.payload->assign(data, data + length);
        return;
    }
    DropBytes(item);
    if (length > 0)
        item.payload = boost::make_shared<CT_BYTELIST>(data, data + length);
}

// Stores bytes in the shared blocks instead of a list per item. With inRoom, data must be what
// m_bytes.Room last returned, already filled in; Commit then keeps it without a copy.
void CDataMgr::StoreReadBytes(CData& item, const BYTE* data, size_t length, bool text, bool inRoom)
{
    bool same = MarkWrite(item, data, length);
    item.text = text;
    // Leaving without Commit is allowed: bytes written into the room are then simply not kept.
    if (same)
        return;
    // Releasing only counts the old bytes and frees no block, so data in the room is still valid
    // for the Commit below.
    DropBytes(item);
    if (length == 0)
        return;
    item.stored.data = inRoom ? m_bytes.Commit(length) : m_bytes.Add(data, length);
    item.stored.length = static_cast<UINT32>(length);
    item.inStore = true;
}

// The default applies only when the key is missing; an item that exists answers for itself.
__int64 CDataMgr::GetNumber(const std::wstring& section, const std::wstring& key, __int64 defaultValue)
{
    CStoreHold hold(m_lock);
    const CData* item = Lookup(section, key);
    return item == nullptr ? defaultValue : item->Number();
}

void CDataMgr::SetNumber(const std::wstring& section, const std::wstring& key, __int64 value)
{
    CStoreHold hold(m_lock);
    StoreNumber(LookupOrAdd(section, key), value);
}

// Returns the item's own list, shared with the caller, or an empty pointer if there are no bytes.
// The text flag is written only when bytes are found, so the caller has to initialize it.
boost::shared_ptr<CT_BYTELIST> CDataMgr::GetData(const std::wstring& section, const std::wstring& key, bool* text)
{
    CStoreHold hold(m_lock);
    CData* item = Lookup(section, key);
    if (item == nullptr || !item->HoldsBytes())
        return boost::shared_ptr<CT_BYTELIST>();
    if (item->inStore)
    {
        // Handed out as a list of its own from now on.
        boost::shared_ptr<CT_BYTELIST> list =
            boost::make_shared<CT_BYTELIST>(item->stored.data, item->stored.data + item->stored.length);
        // The list above is already a copy, so the block bytes can be given up. The modified flag
        // stays as it was, since the value is the same.
        DropBytes(*item);
        item->payload = list;
    }
    if (text != nullptr)
        *text = item->text;
    return item->payload;
}

void CDataMgr::SetData(const std::wstring& section, const std::wstring& key, const BYTE* data, int length,
                       bool text)
{
    CStoreHold hold(m_lock);
    // A null pointer or a negative length stores an empty value. Cast directly, a length of -1
    // would become a huge size.
    if (data == nullptr)
        length = 0;
    StoreBytes(LookupOrAdd(section, key), data, length > 0 ? static_cast<size_t>(length) : 0, text);
}

void CDataMgr::SetDataList(const std::wstring& section, const std::wstring& key, const std::vector<BYTE>& data,
                           bool text)
{
    CStoreHold hold(m_lock);
    StoreBytes(LookupOrAdd(section, key), data.empty() ? nullptr : data.data(), data.size(), text);
}

// ---- typed reads and writes

bool CDataMgr::GetBool(const std::wstring& section, const std::wstring& key, bool defaultValue)
{
    return GetNumber(section, key, defaultValue ? 1 : 0) != 0;
}

int CDataMgr::GetInt(const std::wstring& section, const std::wstring& key, int defaultValue)
{
    // Keeps the low 32 bits: 4294967297 reads as 1. A negative default such as -1 survives the
    // widening and the cast back.
    return static_cast<int>(static_cast<UINT32>(GetNumber(section, key, defaultValue)));
}

__int64 CDataMgr::GetInt64(const std::wstring& section, const std::wstring& key, __int64 defaultValue)
{
    return GetNumber(section, key, defaultValue);
}

double CDataMgr::GetDouble(const std::wstring& section, const std::wstring& key, double defaultValue)
{
    // The default takes the same conversion as a stored value, so a default of 2.7 comes back as
    // 2.0.
    return static_cast<double>(GetNumber(section, key, DoubleToNumber(defaultValue)));
}

std::wstring CDataMgr::GetString(const std::wstring& section, const std::wstring& key,
                                 const std::wstring& defaultValue)
{
    CStoreHold hold(m_lock);
    std::wstring result;
    const CData* item = Lookup(section, key);
    bool bytes = item != nullptr && item->HoldsBytes();
    if (bytes && item->text)
    {
        // Whole characters only: 7 bytes give 3 characters, and the last byte is ignored.
        result.resize(item->Size() / 2);
        std::memcpy(&result[0], item->Bytes(), result.size() * sizeof(wchar_t));
    }
    // Byte values of the older layout are text in the ANSI code page; from
    // their first reading on they are text items.
    else if (bytes && datamgr::AnsiToWide(item->Bytes(), item->Size(), result))
    {
        // Takes the lock again while this thread holds it, so the lock has to admit the same
        // thread twice. Later readings find a text item and skip the conversion.
        SetString(section, key, result);
    }
    else
    {
        // Reached for a missing key, for a number, and when the conversion of the bytes fails.
        result = defaultValue;
    }
    CutAtNul(result);
    return result;
}

// Gives the caller a separate copy, empty rather than null when there are no bytes. Unlike GetData
// it leaves stored bytes in their blocks.
boost::shared_ptr<CT_BYTELIST> CDataMgr::GetBytes(const std::wstring& section, const std::wstring& key)
{
    CStoreHold hold(m_lock);
    const CData* item = Lookup(section, key);
    if (item == nullptr || !item->HoldsBytes())
        return boost::make_shared<CT_BYTELIST>();
    return boost::make_shared<CT_BYTELIST>(item->Bytes(), item->Bytes() + item->Size());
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
    // The fraction is lost on storing: 2.9 is kept as 2.
    SetNumber(section, key, DoubleToNumber(value));
}

void CDataMgr::SetString(const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    CStoreHold hold(m_lock);
    // The length is in bytes, two for each character, and takes in embedded NULs; GetString cuts
    // at the first one when reading.
    StoreBytes(LookupOrAdd(section, key), TextBytes(value), value.size() * sizeof(wchar_t), true);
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
    CStoreHold hold(m_lock);
    names.reserve(names.size() + m_sections.Size());
    for (size_t s = 0; s < m_sections.Size(); ++s)
        names.push_back(m_sections.Name(s));
    return S_OK;
}

void CDataMgr::GetValueNames(const std::wstring& section, std::vector<std::wstring>& names)
{
    CStoreHold hold(m_lock);
    names.clear();
    const CDataSection* found = FindSection(section);
    // An unknown section leaves the list empty, just like a section without values.
    if (found == nullptr)
        return;
    names.reserve(found->Size());
    for (size_t i = 0; i < found->Size(); ++i)
        names.push_back(found->Name(i));
}

bool CDataMgr::HasSection(const std::wstring& section)
{
    CStoreHold hold(m_lock);
    return FindSection(section) != nullptr;
}

bool CDataMgr::HasValue(const std::wstring& section, const std::wstring& key)
{
    // Looks without creating, so asking for a key does not add it.
    return FindItem(section, key, false) != nullptr;
}

bool CDataMgr::IsValueModified(const std::wstring& section, const std::wstring& key)
{
    CStoreHold hold(m_lock);
    const CData* item = Lookup(section, key);
    return item != nullptr && item->modified;
}

bool CDataMgr::IsSectionModified(const std::wstring& section)
{
    CStoreHold hold(m_lock);
    const CDataSection* found = FindSection(section);
    return found != nullptr && AnyModified(*found);
}

bool CDataMgr::IsModified()
{
    CStoreHold hold(m_lock);
    for (size_t s = 0; s < m_sections.Size(); ++s)
        if (AnyModified(m_sections.ValueAt(s)))
            return true;
    return false;
}

void CDataMgr::ClearModifiedFlags()
{
    CStoreHold hold(m_lock);
    ForEachItem(m_sections, [](size_t, CDataSection& section, size_t i) { section.ValueAt(i).modified = false; });
}

void CDataMgr::RemoveAllSections()
{
    CStoreHold hold(m_lock);
    // The items go first, so that none is left pointing into blocks that the next line frees.
    // Clearing the blocks also resets their counts, which is why no item needs DropBytes.
    m_sections.Clear();
    m_bytes.Clear();
}

void CDataMgr::RemoveSection(const std::wstring& section)
{
    CStoreHold hold(m_lock);
    CDataSection* found = FindSection(section);
    if (found == nullptr)
        return;
    // The bytes must be counted as given up while the items still exist. Otherwise the blocks
    // would take them for used and compact too late or not at all.
    for (size_t i = 0; i < found->Size(); ++i)
        DropBytes(found->ValueAt(i));
    m_sections.Remove(section);
    CompactBytesIfWorth();
}

void CDataMgr::ClearValue(const std::wstring& section, const std::wstring& key)
{
    CStoreHold hold(m_lock);
    CData* item = Lookup(section, key);
    // The key stays and reads as the number 0 afterwards. An item that was already 0 is not marked
    // as modified.
    if (item != nullptr)
        StoreNumber(*item, 0);
}

// ---- copies, comparison and the dump

long CDataMgr::Copy(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>* out)
{
    return Guarded(VARNEL_SITE(), [&]() -> HRESULT {
        if (out == nullptr)
            return E_POINTER;
        CStoreHold hold(m_lock);
        boost::shared_ptr<CDataMgr> copy = boost::make_shared<CDataMgr>();
        // The nested CopyWith calls put every item's bytes into the blocks of the new store, so it
        // does not depend on this one's lifetime. File time, registry mode and unread state are
        // not taken over.
        CByteBlocks& blocks = copy->m_bytes;
        copy->m_sections = m_sections.CopyWith([&blocks](const CDataSection& section) {
            return section.CopyWith([&blocks](const CData& item) { return CopyItem(item, blocks); });
        });
        *out = copy;
        return S_OK;
    });
}

void CDataMgr::SwapContent(CDataMgr& other)
{
    CStoreHold hold(m_lock);
    CStoreHold holdOther(other.m_lock);
    std::swap(m_sections, other.m_sections);
    m_bytes.Swap(other.m_bytes);  // the items' bytes go with them
    std::swap(m_fileTime, other.m_fileTime);
    std::swap(m_unreadPath, other.m_unreadPath);
    std::swap(m_unreadFile, other.m_unreadFile);
    std::swap(m_unreadError, other.m_unreadError);
    std::swap(m_absentWhenBound, other.m_absentWhenBound);
    std::swap(m_lastLoad, other.m_lastLoad);
}

boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> CDataMgr::Clone()
{
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> copy;
    // The result is not passed on: a copy that fails leaves the pointer empty, which callers have
    // to test.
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
        // An index into sections, which is filled under the same hold of the lock, so the
        // positions match.
        size_t section;
        std::wstring key;
        bool bytes;
        __int64 number;  // or, for bytes, where they start in the copied bytes
        size_t length;
    };
    std::vector<std::wstring> sections;
    std::vector<Expected> items;
    CT_BYTELIST bytes;
    {
        CStoreHold hold(m_lock);
        sections.reserve(m_sections.Size());
        for (size_t s = 0; s < m_sections.Size(); ++s)
            sections.push_back(m_sections.Name(s));
        ForEachItem(m_sections, [&](size_t s, CDataSection& section, size_t i) {
            const CData& item = section.ValueAt(i);
            Expected expected{s, section.Name(i), item.HoldsBytes(), item.number, item.Size()};
            if (expected.bytes)
            {
                // An offset rather than a pointer, because bytes may move while it grows. Items of
                // 3 and 5 bytes start at 0 and 3.
                expected.number = static_cast<__int64>(bytes.size());
                bytes.insert(bytes.end(), item.Bytes(), item.Bytes() + item.Size());
            }
            items.push_back(std::move(expected));
        });
    }
    for (const Expected& item : items)
    {
        const std::wstring& section = sections[item.section];
        if (!item.bytes)
        {
            // With 0 as the default, a stored 0 also matches a key that other does not have.
            if (other->GetInt64(section, item.key, 0) != item.number)
                return false;
            continue;
        }
        boost::shared_ptr<CT_BYTELIST> theirs = other->GetBytes(section, item.key);
        // The lengths are compared first, so the comparison of the bytes stays within both lists.
        if (!theirs || theirs->size() != item.length ||
            !std::equal(theirs->begin(), theirs->end(), bytes.begin() + static_cast<ptrdiff_t>(item.number)))
            return false;
    }
    return true;
}

// Writes one line per item, such as Colors.Mask: hex - 01ff. A section without items leaves no
// trace in the text.
std::wstring CDataMgr::Dump()
{
    CStoreHold hold(m_lock);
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
