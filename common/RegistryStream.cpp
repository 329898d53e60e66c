#include "common/RegistryStream.h"

#include "common/ErrorReport.h"

#include <utility>

namespace {

// The item's bytes, moved out of the list the store hands over when no one else holds it.
std::vector<unsigned char> ItemBytes(const boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr>& config,
                                     const std::wstring& section, const std::wstring& key)
{
    if (!config)
        return std::vector<unsigned char>();
    boost::shared_ptr<CT_BYTELIST> bytes = config->GetBytes(section, key);
    if (!bytes)
        return std::vector<unsigned char>();
    // A count of one means nobody else can see the list being emptied; a shared list has to be
    // copied.
    if (bytes.use_count() == 1)
        return std::move(*bytes);
    return *bytes;
}

} // namespace

CRegistryStream::CRegistryStream(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> config, const std::wstring& section,
                                 const std::wstring& key, Access access)
    : m_config(std::move(config)), m_buffer(ItemBytes(m_config, section, key)), m_section(section), m_key(key),
      m_access(access)
{
    if (!m_config)
        Guarded(VARNEL_SITE(), [] { ThrowIfFailed(E_POINTER, L"Opening configuration item stream", __LINE__); });
}

CRegistryStream::~CRegistryStream()
{
    if (!m_config || m_access == ReadOnly)
        return;
    try
    {
        Guarded(VARNEL_SITE().Context(L"Writing stream back to configuration item"),
                [this] { m_config->SetByteList(m_section, m_key, m_buffer.Bytes()); });
    }
    catch (...)
    {
        // Nothing may leave a destructor; a report that itself failed is dropped.
    }
}

HRESULT CRegistryStream::Write(const void* data, long count, ULONG* written)
{
    if (!m_config)
        return E_POINTER;
    if (m_access == ReadOnly)
        return E_ACCESSDENIED;
    return m_buffer.Write(data, count, written);
}

HRESULT CRegistryStream::Read(void* buffer, long count, ULONG* read)
{
    if (!m_config)
        return E_POINTER;
    // The buffer's own count is not asked for: a successful request for 8 bytes reports 8.
    HRESULT hr = m_buffer.Read(buffer, count, nullptr);
    if (SUCCEEDED(hr) && read != nullptr)
        *read = count > 0 ? static_cast<ULONG>(count) : 0;
    return hr;
}

HRESULT CRegistryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition)
{
    if (!m_config)
        return E_POINTER;
    return m_buffer.Seek(move, origin, newPosition);
}
