// A holder that wipes a memory buffer before it lets it go: the memory
// write stream of the params serialisation keeps one for each chunk whose
// content must not stay behind in freed memory.
#pragma once

#include <cstdint>

namespace QZSTD {
class QZBase;
class MemoryChunk;
class MemoryChunk2;
}  // namespace QZSTD

namespace QZPAR {
class BinaryValue;
}

namespace QZNUPWD {

// Holds one counted reference to a buffer object of one of three kinds: a
// QZSTD::MemoryChunk (1), a QZSTD::MemoryChunk2 (2) or a QZPAR::BinaryValue
// (3).  Release, and the destructor, zero the object's whole buffer (through
// OPENSSL_cleanse, which the compiler cannot drop) and release the
// reference.  Not thread-safe; the holder owns the buffer's content while it
// holds it.
class AutoClear {
public:
    AutoClear() noexcept = default;
    // Each adds a reference of its own; null holds nothing.
    explicit AutoClear(QZSTD::MemoryChunk* pChunk) noexcept;
    explicit AutoClear(QZSTD::MemoryChunk2* pChunk) noexcept;
    explicit AutoClear(QZPAR::BinaryValue* pValue) noexcept;
    ~AutoClear() { Release(); }
    AutoClear(const AutoClear&) = delete;
    AutoClear& operator=(const AutoClear&) = delete;

    // Wipes and releases the held object; afterwards nothing is held.  A
    // buffer without data or of size 0 is released without writing.
    void Release() noexcept;

private:
    QZSTD::QZBase* m_pObject = nullptr;
    int32_t m_nKind = 0;
};

}  // namespace QZNUPWD
