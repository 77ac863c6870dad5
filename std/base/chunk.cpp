// Memory chunks.
#include "std/base/chunk.h"

#include <cstdlib>
#include <cstring>

#include "std/err/error.h"
#include "std/err/throw.h"

namespace QZSTD {

// malloc(0) may return null, so a null pointer counts as failure only when bytes were asked for.
CMemoryChunk::CMemoryChunk(size_t cb) : m_pData(std::malloc(cb)), m_cbUsed(cb), m_cbAllocated(cb) {
    if (m_pData == nullptr && cb != 0) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
}

CMemoryChunk::~CMemoryChunk() { std::free(m_pData); }

// Capacity and used size are tracked apart. A chunk of 100 bytes resized to 0 keeps its 100
// allocated, and a later Resize(40) still takes the first branch. When shrinking, a failed realloc
// leaves the old block and capacity valid. When growing, the new block is obtained before the old
// one is freed, so a throw leaves the chunk unchanged.
void CMemoryChunk::Resize(size_t cbNew) {
    if (m_cbAllocated >= cbNew) {
        // realloc to 0 would free the block: keep it and only mark it unused.
        if (cbNew != 0) {
            void* pData = std::realloc(m_pData, cbNew);
            if (pData != nullptr) {
                m_pData = pData;
                m_cbAllocated = cbNew;
            }
        }
        m_cbUsed = cbNew;
        return;
    }
    void* pData = std::malloc(cbNew);
    if (pData == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
    // With nothing used, m_pData may be null, which memcpy must not be given.
    if (m_cbUsed != 0) {
        std::memcpy(pData, m_pData, m_cbUsed);
    }
    std::free(m_pData);
    m_pData = pData;
    m_cbUsed = cbNew;
    m_cbAllocated = cbNew;
}

}  // namespace QZSTD

void QZSTD_AllocMemoryChunk(size_t cb, QZSTD::MemoryChunk** ppChunk) {
    QZSTD_CheckOutParam(ppChunk, "ppChunk");
    *ppChunk = new QZSTD::RcClassImpl<QZSTD::CMemoryChunk, 1>(cb);
}

void QZSTD_AllocMemoryChunk2(size_t cb, QZSTD::MemoryChunk2** ppChunk) {
    QZSTD_CheckOutParam(ppChunk, "ppChunk");
    *ppChunk = new QZSTD::RcClassImpl<QZSTD::CMemoryChunk, 1>(cb);
}
