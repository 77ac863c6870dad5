// The buffered binary streams between the params serialisers and the
// caller's byte streams: CBinWriter on the output side and CBinReader on the
// input side.  They compress and decompress with zlib when asked, compute
// the CRC-32 of the uncompressed bytes, wipe their memory when asked and
// enforce the reader's input limits.
//
// A compressed stream is the four ASCII bytes "ZLIB" followed by a raw
// deflate stream (no zlib header, no Adler-32 trailer) of the uncompressed
// bytes; the reader recognises it by those four bytes alone.  The checksum
// covers exactly the uncompressed bytes written, or consumed, never the
// "ZLIB" prefix.  Neither class verifies anything about what it carries, and
// neither can be reused for a second document; one thread uses an object at
// a time.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "std/base/autoptr.h"
#include "std/base/guardbuf.h"
#include "std/par/streams.h"

struct z_stream_s;

namespace QZPAR {

static_assert(std::endian::native == std::endian::little,
              "the binary form stores numbers little-endian, as they are in memory");

// The flags of a format descriptor that this layer acts on.
inline constexpr uint32_t c_dwFormatBinary = 0x1;
inline constexpr uint32_t c_dwFormatCompress = 0x20000;
inline constexpr uint32_t c_dwFormatBestCompression = 0x40000;
inline constexpr uint32_t c_dwFormatWipe = 0x80000;

// Limits of the reader (breaches are QZSTD 1192).
inline constexpr uint32_t c_nDefaultCountLimit = 0x2000000;
inline constexpr uint32_t c_nCompressedCountLimit = 0x0FFFFFFF;
inline constexpr uint32_t c_nMaxTextUnits = 0x1000000;
inline constexpr uint32_t c_nMaxDateBytes = 0x2000000;
// A compressed document inflates to at most this many times its compressed
// size, plus the allowance: real documents compress about five to one, while
// a run of one repeated value deflates a thousand to one.
inline constexpr uint64_t c_nMaxInflateRatio = 100;
inline constexpr uint64_t c_nInflateAllowance = 0x100000;

// The standard CRC-32 (ISO-HDLC, as zlib computes it) of every byte fed in.
class CrcAccumulator {
public:
    void process_bytes(const void* pData, size_t nBytes) noexcept;
    uint32_t checksum() const noexcept { return m_dwCrc; }

private:
    uint32_t m_dwCrc = 0;
};

// Checks a zlib result: Z_OK and Z_STREAM_END pass, Z_BUF_ERROR passes with a
// trace at level 5, anything else is traced at level 1 ("zlib error %d") and
// thrown as QZSTD 1192.
void zlib_chk(int nResult, int32_t nLine = __builtin_LINE());

// zlib memory functions.  The wiping pair keeps the size in front of each
// block, guarded by 0x68983221, zeroes the block before releasing it and
// stops fatally when the guard does not match.
void* ZlibAlloc(void* pOpaque, unsigned nItems, unsigned nSize) noexcept;
void ZlibFree(void* pOpaque, void* pAddress) noexcept;
void* ZlibAllocWiping(void* pOpaque, unsigned nItems, unsigned nSize) noexcept;
void ZlibFreeWiping(void* pOpaque, void* pAddress) noexcept;

// Ends a zlib stream (deflate or inflate) and frees it.
struct ZlibStreamEnd {
    bool bInflate;
    void operator()(z_stream_s* pStream) const noexcept;
};
using ZlibStreamPtr = std::unique_ptr<z_stream_s, ZlibStreamEnd>;

// The output side.  pStream may be null (a run that only computes the
// checksum), pCrc too.  nBufferSizeHint 0xFFFFFFFF selects the default
// 0x10000 bytes; other hints are raised to at least 0x400.  With
// c_dwFormatCompress the constructor writes "ZLIB" straight to the stream.
// Buffer allocation failure is QZSTD 1183; a zlib set-up failure QZSTD 1192.
// Errors of the stream pass through unchanged; bytes it took stay written.
class CBinWriter {
public:
    CBinWriter(WriteStream* pStream, uint32_t dwFlags, CrcAccumulator* pCrc,
               uint32_t nBufferSizeHint);
    // Wiping writers zero their buffers, and zlib's memory, on the way.
    ~CBinWriter();
    CBinWriter(const CBinWriter&) = delete;
    CBinWriter& operator=(const CBinWriter&) = delete;

    void Write(const void* pData, size_t nBytes) {
        if (nBytes <= m_nBuffer - m_nUsed) {
            std::memcpy(m_pBuffer.Get() + m_nUsed, pData, nBytes);
            m_nUsed += static_cast<uint32_t>(nBytes);
            return;
        }
        WriteSlow(static_cast<const unsigned char*>(pData), nBytes);
    }
    // A number of 1, 2, 4 or 8 bytes, little-endian.
    template <class T>
    void WriteValue(T value) {
        static_assert(sizeof(T) <= 8);
        Write(&value, sizeof(T));
    }

    // A run of at least nBytes free bytes in the buffer (the buffered bytes
    // are handed on first when that makes room), for callers that convert
    // straight into it; null when nBytes exceeds the buffer.  What is put
    // there counts as written only through Commit.
    unsigned char* Reserve(size_t nBytes) {
        if (nBytes <= m_nBuffer - m_nUsed) {
            return m_pBuffer.Get() + m_nUsed;
        }
        if (nBytes > m_nBuffer) {
            return nullptr;
        }
        Flush(false);
        return m_pBuffer.Get();
    }
    void Commit(size_t nBytes) noexcept { m_nUsed += static_cast<uint32_t>(nBytes); }

    // Hands the buffered bytes on (compressing them when asked); with
    // bFinish the compressed stream is completed.  Call once with bFinish
    // after the last write.
    void Flush(bool bFinish);

private:
    void WriteSlow(const unsigned char* pData, size_t nBytes);

    uint32_t m_dwFlags;
    QZSTD::CArrayPointer<unsigned char> m_pBuffer;
    uint32_t m_nBuffer;
    uint32_t m_nUsed = 0;
    WriteStream* m_pStream;
    CrcAccumulator* m_pCrc;
    ZlibStreamPtr m_pDeflate{nullptr, ZlibStreamEnd{false}};
    std::vector<unsigned char> m_vecDeflateOut;
    bool m_bWipe;
};

// The input side.  A stream whose GetBuffer hands out an uncompressed input
// is read in place, without a buffer; otherwise nCallerLimit (0 for none)
// bounds the buffer (at most 0x10000 bytes).  nCallerLimit also bounds the
// counts a document may declare (0x2000000 when 0,
// 0x0FFFFFFF once the input turned out to be compressed).  A compressed
// input inflates to at most c_nMaxInflateRatio times its compressed size
// plus c_nInflateAllowance bytes; its compressed size is nCallerLimit when
// the caller gives one, else the bytes read so far.  Buffer allocation
// failure is QZSTD 1183.  A read past the end of the input, a damaged
// deflate stream, an input that inflates beyond its bound or a text over
// its limit is QZSTD 1192.  The
// stream is asked again after a short count; only 0 ends the input.  An
// error leaves the reader unusable; destroying it still frees everything.
class CBinReader {
public:
    CBinReader(ReadStream* pStream, CrcAccumulator* pCrc, uint32_t nCallerLimit);
    ~CBinReader();
    CBinReader(const CBinReader&) = delete;
    CBinReader& operator=(const CBinReader&) = delete;

    void Read(void* pDest, size_t nBytes) {
        if (nBytes <= m_nBufferSize - m_nBufferPtr) {
            std::memcpy(pDest, m_pData + m_nBufferPtr, nBytes);
            m_nBufferPtr += static_cast<uint32_t>(nBytes);
            return;
        }
        ReadSlow(static_cast<unsigned char*>(pDest), nBytes);
    }
    // A number of 1, 2, 4 or 8 bytes, little-endian.
    template <class T>
    T ReadValue() {
        static_assert(sizeof(T) <= 8);
        T value;
        Read(&value, sizeof(T));
        return value;
    }

    // Refills the buffer from the stream (inflating when the input is
    // compressed); decides on its first call whether it is.
    void FillBuffer();
    // Copies up to nBytes, refilling the buffer as needed, and returns how
    // many came: fewer only at the end of the input.
    size_t ReadUpTo(void* pDest, size_t nBytes);
    // Gives back the nBytesToUnRead bytes just read from the current buffer
    // (QZSTD 1198 when fewer were read from it).
    void UnRead(const void* pBytes, uint32_t nBytesToUnRead);
    uint32_t GetCountLimit() const noexcept;
    // A u32 length N (at most 0x1000000, else QZSTD 1192) and N UTF-16LE
    // units, decoded into buf with a terminating zero.  Returns the wide
    // characters decoded (a surrogate pair gives one).  Memory grows as the
    // bytes arrive, not ahead of them.
    uint32_t ReadWString(GuardedMemBuffer<wchar_t>& buf);
    // A u32 length N (at most 0x2000000 bytes) and N bytes of 8-bit text,
    // into buf with a terminating zero.  Returns N.
    uint32_t ReadAString(GuardedMemBuffer<char>& buf);
    // Reads nBytes into the chunk, growing it as the bytes arrive; the
    // chunk's size is nBytes afterwards.
    void ReadIntoChunk(QZSTD::MemoryChunk2* pChunk, uint32_t nBytes);
    // Adds the bytes consumed from the current buffer to the checksum; call
    // once after the last read, before taking the checksum.
    void FinishChecksum();

private:
    void ReadSlow(unsigned char* pDest, size_t nBytes);
    // Reads nBytes into the scratch vector, growing it by at most what has
    // arrived so far (plus a step), and returns its data.
    const unsigned char* ReadIntoScratch(size_t nBytes);
    // Asks the stream until nCapacity bytes came or it returned 0.
    uint32_t ReadFromStream(void* pBuffer, uint32_t nCapacity);
    void StartInflate();

    QZSTD::CArrayPointer<unsigned char> m_pBuffer;
    // The bytes being read: the buffer, or the stream's own memory when it
    // holds the whole uncompressed input (nothing is copied then).
    const unsigned char* m_pData = nullptr;
    bool m_bBorrowed = false;
    uint32_t m_nBuffer;
    uint32_t m_nBufferSize = 0;
    uint32_t m_nBufferPtr = 0;
    ReadStream* m_pStream;
    bool m_bEndOfInput = false;
    CrcAccumulator* m_pCrc;
    uint32_t m_nCallerLimit;
    uint32_t m_nCountLimit;
    ZlibStreamPtr m_pInflate{nullptr, ZlibStreamEnd{true}};
    uint64_t m_qwCompressedBytes = 0;
    uint64_t m_qwInflatedBytes = 0;
    std::vector<unsigned char> m_vecInflateIn;
    bool m_bInflateNeedsInput = true;
    bool m_bFirstFill = true;
    std::vector<unsigned char> m_vecScratch;
};

}  // namespace QZPAR
