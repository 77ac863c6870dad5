// GuardedMemBuffer: a run-time-library block with a guard word right behind
// its last element.  Freeing checks the guard and stops fatally when it is
// damaged (an overrun wrote past the end).  Not thread-safe: its user
// serialises access.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "std/base/fatal.h"
#include "std/err/throw.h"

template <class T>
class GuardedMemBuffer {
public:
    static constexpr uint32_t c_dwGuard = 0x68983221;

    GuardedMemBuffer() noexcept = default;
    ~GuardedMemBuffer() { Free(); }
    GuardedMemBuffer(const GuardedMemBuffer&) = delete;
    GuardedMemBuffer& operator=(const GuardedMemBuffer&) = delete;

    // Frees the current block (guard checked), then allocates nCount
    // elements and the guard.  Returns the data, or null when the memory
    // could not be had; the count is then 0.
    T* Allocate(size_t nCount) noexcept {
        Free();
        const size_t cbMax = std::numeric_limits<size_t>::max();
        const size_t cb = nCount > (cbMax - sizeof(c_dwGuard)) / sizeof(T)
                              ? cbMax
                              : nCount * sizeof(T) + sizeof(c_dwGuard);
        m_pData = static_cast<T*>(std::malloc(cb));
        if (m_pData == nullptr) {
            return nullptr;
        }
        m_nCount = nCount;
        std::memcpy(GuardAddress(), &c_dwGuard, sizeof(c_dwGuard));
        return m_pData;
    }

    // Checks the guard (fatal stop when damaged) and frees the block.
    void Free() noexcept {
        if (m_pData != nullptr) {
            if (std::memcmp(GuardAddress(), &c_dwGuard, sizeof(c_dwGuard)) != 0) {
                QZSTD_FatalTrap();
            }
            std::free(m_pData);
        }
        m_pData = nullptr;
        m_nCount = 0;
    }

    // The element at nIndex, which must be below the count (else QZSTD 1187
    // "nIndex").
    T* At(size_t nIndex) {
        if (nIndex >= m_nCount) {
            QZSTD_ThrowBadParam("nIndex");
        }
        return m_pData + nIndex;
    }

    // True when one of the elements is zero.
    bool IfZeroTerminated() const noexcept {
        for (size_t i = 0; i < m_nCount; ++i) {
            if (m_pData[i] == T{}) {
                return true;
            }
        }
        return false;
    }

    T* GetData() const noexcept { return m_pData; }
    size_t GetCount() const noexcept { return m_nCount; }

private:
    unsigned char* GuardAddress() const noexcept {
        return reinterpret_cast<unsigned char*>(m_pData) + m_nCount * sizeof(T);
    }

    size_t m_nCount = 0;
    T* m_pData = nullptr;
};
