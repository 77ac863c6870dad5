// Memory chunks: reference-counted resizable blocks.  The contents are not
// locked (their users serialise access); only the count is atomic.
#pragma once

#include <cstddef>

#include "std/base/qzbase.h"

namespace QZSTD {

class MemoryChunk : public QZBase {
public:
    static constexpr const char* c_szInterfaceName = "QZSTD::MemoryChunk";

    virtual void* GetDataPtr() = 0;
    // The used size in bytes.
    virtual size_t GetDataSize() = 0;

protected:
    virtual ~MemoryChunk() = default;
};

class MemoryChunk2 : public QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZSTD::MemoryChunk2";

    virtual void* GetDataPtr() = 0;
    virtual size_t GetDataSize() = 0;
    // Shrinking (or equal) keeps the first cbNew bytes, growing keeps the
    // used bytes; the rest is unspecified.  A size of 0 keeps the block.
    // Growing without memory is QZSTD 1183 and leaves the chunk unchanged.
    virtual void Resize(size_t cbNew) = 0;
    virtual size_t GetAllocatedSize() = 0;

protected:
    ~MemoryChunk2() = default;
};

// The chunk; made as RcClassImpl<CMemoryChunk, 1>.  Queries answer
// "QZSTD::QZBaseQI" and "QZSTD::MemoryChunk2".
class CMemoryChunk : public MemoryChunk, public MemoryChunk2 {
public:
    // A block of cb bytes (QZSTD 1183 when it cannot be had).
    explicit CMemoryChunk(size_t cb);
    ~CMemoryChunk() override;

    void* GetDataPtr() override { return m_pData; }
    size_t GetDataSize() override { return m_cbUsed; }
    void Resize(size_t cbNew) override;
    size_t GetAllocatedSize() override { return m_cbAllocated; }

    void* FindInterface(const char* szClassName) noexcept {
        return FindInterfaceOf<MemoryChunk2>(this, szClassName);
    }

private:
    void* m_pData;
    size_t m_cbUsed;
    size_t m_cbAllocated;
};

}  // namespace QZSTD

// A new chunk of cb bytes with one reference for the caller into *ppChunk,
// which must be non-null and null on entry (else QZSTD 1187 "ppChunk").  No
// memory is QZSTD 1183.
void QZSTD_AllocMemoryChunk(size_t cb, QZSTD::MemoryChunk** ppChunk);
void QZSTD_AllocMemoryChunk2(size_t cb, QZSTD::MemoryChunk2** ppChunk);
