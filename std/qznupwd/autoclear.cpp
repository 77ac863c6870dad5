// The wiping holder.
#include "std/qznupwd/autoclear.h"

#include <openssl/crypto.h>

#include "std/base/chunk.h"
#include "std/par/params.h"

namespace QZNUPWD {

namespace {

// Records which interface the held pointer came from. The base pointer alone gives no access to
// the bytes, so Release casts back by this number.
constexpr int32_t c_nKindChunk = 1;
constexpr int32_t c_nKindChunk2 = 2;
constexpr int32_t c_nKindBinary = 3;

// Adds the holder's own reference. Null is passed through, and Release then does nothing.
template <class T>
QZSTD::QZBase* Hold(T* p) noexcept {
    if (p != nullptr) {
        p->AddRef();
    }
    return p;
}

}  // namespace

AutoClear::AutoClear(QZSTD::MemoryChunk* pChunk) noexcept
    : m_pObject(Hold(pChunk)), m_nKind(c_nKindChunk) {}

AutoClear::AutoClear(QZSTD::MemoryChunk2* pChunk) noexcept
    : m_pObject(Hold(pChunk)), m_nKind(c_nKindChunk2) {}

AutoClear::AutoClear(QZPAR::BinaryValue* pValue) noexcept
    : m_pObject(Hold(pValue)), m_nKind(c_nKindBinary) {}

// Zeroes the bytes in place and then drops the reference, in that order, since the object may
// vanish with the release. Anyone else still holding the object sees zeros of unchanged size.
void AutoClear::Release() noexcept {
    if (m_pObject == nullptr) {
        return;
    }
    void* pData = nullptr;
    size_t nSize = 0;
    switch (m_nKind) {
        case c_nKindChunk: {
            auto* pChunk = static_cast<QZSTD::MemoryChunk*>(m_pObject);
            pData = pChunk->GetDataPtr();
            nSize = pChunk->GetDataSize();
            break;
        }
        case c_nKindChunk2: {
            auto* pChunk = static_cast<QZSTD::MemoryChunk2*>(m_pObject);
            pData = pChunk->GetDataPtr();
            nSize = pChunk->GetDataSize();
            break;
        }
        case c_nKindBinary: {
            auto* pValue = static_cast<QZPAR::BinaryValue*>(m_pObject);
            // The value lends its bytes read-only; the holder owns them now.
            pData = const_cast<void*>(pValue->GetValue());
            nSize = pValue->GetSize();
            break;
        }
        default:
            break;
    }
    if (pData != nullptr && nSize != 0) {
        // A plain memset before a release may be optimised away as a dead store; this call is not.
        OPENSSL_cleanse(pData, nSize);
    }
    QZSTD::QZBase* pObject = m_pObject;
    // Emptied before the object is let go, so a repeated call returns at the top and does not
    // release twice.
    m_pObject = nullptr;
    pObject->Release();
}

}  // namespace QZNUPWD
