// The byte streams that params documents are written to and read from, and
// the framework's own streams over a file, a memory block and a growing set
// of memory chunks.
//
// A stream is not reference counted: whoever creates it owns it.  Streams
// are not thread-safe; one serialisation uses one stream at a time.
//
// The framework's streams are implemented in std/par/parserialize.cpp, with
// the entry points that use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "std/base/autoptr.h"
#include "std/base/chunk.h"

namespace QZSTD {
class File;
}

namespace QZNUPWD {
class AutoClear;
}

namespace QZPAR {

// Destination of a writer.  Write takes all nBytes or throws; bytes passed
// before a throw may already be stored.
class WriteStream {
public:
    virtual ~WriteStream() = default;
    virtual void Write(const void* pData, uint32_t nBytes) = 0;
};

// Source of a reader.  Read delivers up to nCapacity bytes and returns their
// count; only 0 means the end (a smaller count does not).  GetBuffer hands
// out the content not yet read when the stream has it in memory (false
// otherwise); a reader that takes it reads those bytes in place.
class ReadStream {
public:
    virtual ~ReadStream() = default;
    virtual uint32_t Read(void* pBuffer, uint32_t nCapacity) = 0;
    virtual bool GetBuffer(const void** ppData, uint32_t* pnSize) = 0;
};

// A file opened for reading; the stream keeps a reference of its own.  Read
// asks the file until the capacity is met or the file reports its end, so a
// short count means the end of the file.  Errors of the file pass through.
class CFileReadStream : public ReadStream {
public:
    explicit CFileReadStream(QZSTD::File* pFile);
    ~CFileReadStream() override;
    uint32_t Read(void* pBuffer, uint32_t nCapacity) override;
    bool GetBuffer(const void** ppData, uint32_t* pnSize) override { return false; }

private:
    QZSTD::CAutoPtr<QZSTD::File> m_pFile;
};

// A memory block the caller keeps alive while the stream reads it.
class CMemoryReadStream : public ReadStream {
public:
    CMemoryReadStream(const void* pData, uint32_t nSize) noexcept
        : m_pData(static_cast<const unsigned char*>(pData)), m_nSize(nSize) {}
    uint32_t Read(void* pBuffer, uint32_t nCapacity) override;
    bool GetBuffer(const void** ppData, uint32_t* pnSize) override;

private:
    const unsigned char* m_pData;
    uint32_t m_nSize;
    uint32_t m_nPosition = 0;
};

// Collects what is written in memory chunks of at least c_nBufferSize bytes;
// bytes once written never move.  With bWipe every chunk is zeroed before it
// is released.  The total is counted in 32 bits: a write that would pass
// 4 GiB is QZSTD 1183.
class CMemoryWriteStream : public WriteStream {
public:
    static constexpr uint32_t c_nBufferSize = 16384;

    explicit CMemoryWriteStream(bool bWipe);
    ~CMemoryWriteStream() override;
    CMemoryWriteStream(const CMemoryWriteStream&) = delete;
    CMemoryWriteStream& operator=(const CMemoryWriteStream&) = delete;

    void Write(const void* pData, uint32_t nBytes) override;
    // Bytes written so far.
    uint32_t GetLength() const noexcept { return m_nLength; }
    // Copies everything written into pBuffer, which must hold exactly
    // GetLength() bytes (QZSTD 1198 otherwise); returns the count.
    uint32_t CopyTo(void* pBuffer, uint32_t nBuffer) const;

private:
    QZSTD::CAutoPtr<QZSTD::MemoryChunk2> m_pCurrentChunk;
    uint32_t m_nCurrentChunk = 0;  // bytes used in the current chunk
    std::vector<QZSTD::CAutoPtr<QZSTD::MemoryChunk2>> m_vecChunks;
    std::vector<std::shared_ptr<QZNUPWD::AutoClear>> m_vecWipers;
    uint32_t m_nLength = 0;
    bool m_bWipe;
};

}  // namespace QZPAR
