#pragma once

// A byte stream over one byte item of a configuration store: the item's bytes
// are read into memory when the stream is made and written back, whole, when
// it goes. A stream opened to read only works on its copy and never writes back,
// so that it cannot revert a save made meanwhile.

#include "INTERNAL_IFC/IConfigDataMgr.h"
#include "INTERNAL_IFC/IQBStream.h"
#include "common/QBStream.h"

#include <boost/shared_ptr.hpp>

#include <string>

class CRegistryStream : public INTERNAL_IFC::IQBStream
{
public:
    enum Access
    {
        ReadWrite,
        ReadOnly  // writes fail with E_ACCESSDENIED and nothing is written back
    };

    // Without a store every operation fails with E_POINTER and nothing is written back.
    CRegistryStream(boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> config, const std::wstring& section,
                    const std::wstring& key, Access access = ReadWrite);
    // Writes the buffer back to the item unless opened to read only; a failure
    // goes to the log, never out.
    ~CRegistryStream() override;
    CRegistryStream(const CRegistryStream&) = delete;
    CRegistryStream& operator=(const CRegistryStream&) = delete;

    HRESULT Write(const void* data, long count, ULONG* written) override;
    // *read is the requested count even when fewer bytes remain: readers of this
    // stream preset their values, so that a short item reads as its defaults.
    HRESULT Read(void* buffer, long count, ULONG* read) override;
    HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override;

    bool IsEmpty() const { return m_buffer.Bytes().empty(); }

private:
    boost::shared_ptr<INTERNAL_IFC::IConfigDataMgr> m_config;
    CMemStream m_buffer;
    std::wstring m_section;
    std::wstring m_key;
    Access m_access;
};
