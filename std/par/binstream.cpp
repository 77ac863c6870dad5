// The buffered binary writer and reader with their zlib envelope, the CRC-32
// accumulator and the zlib memory functions.
#include "std/par/binstream.h"

#include <openssl/crypto.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/readfull.h"
#include "platform/utf.h"
#include "std/base/fatal.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/trc/trace.h"

namespace QZPAR {

namespace {

// 64 KiB is the writer's buffer when the hint is 0xFFFFFFFF, and the reader's upper bound: a
// caller limit of 0 gives this size and a smaller limit gives a smaller buffer.
constexpr uint32_t c_nDefaultBuffer = 0x10000;
constexpr uint32_t c_nMinWriterBuffer = 0x400;
constexpr uint32_t c_nMinInflateInput = 0x2000;
// Mixed into the first header word of a wiping block, so that ZlibFreeWiping can tell an intact
// size from an overwritten one.
constexpr uint32_t c_dwBlockGuard = 0x68983221;
// How far ahead of the bytes that have arrived a text or binary value may
// make the reader allocate: a declared size alone never costs more.
constexpr size_t c_nReadAheadBytes = 0x400000;
// Stands uncompressed in front of the deflate data. The reader compares the first four bytes of
// its input with it to choose between inflating and plain reading.
constexpr unsigned char c_abZlibPrefix[4] = {'Z', 'L', 'I', 'B'};

// The default arguments are evaluated at the call, so the error carries the caller's file and line
// rather than those of this helper.
[[noreturn]] void ThrowCorrupted(const char* szFile = __builtin_FILE(),
                                 int32_t nLine = __builtin_LINE()) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdCorrupted, {nullptr, szFile, nLine});
}

[[noreturn]] void ThrowNoMemory(const char* szFile = __builtin_FILE(),
                                int32_t nLine = __builtin_LINE()) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, {nullptr, szFile, nLine});
}

void TraceBufError(const char* szFile = __builtin_FILE(), int32_t nLine = __builtin_LINE()) {
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, L"QZPAR", L"%hs: Z_BUF_ERROR, %hs@%d",
                    "QZPAR::zlib_chk", szFile, nLine);
}

// Returns uninitialised memory that the caller owns and must release as an array. The nothrow form
// lets a failed allocation surface as this library's no-memory error instead of std::bad_alloc.
unsigned char* AllocBuffer(uint32_t nBytes) {
    auto* p = new (std::nothrow) unsigned char[nBytes];
    if (p == nullptr) {
        ThrowNoMemory();
    }
    return p;
}

// Runs fnSetUp; on an error, traces it under szFunction, frees the zlib
// stream and throws the error on.
template <class SetUp>
void SetUpZlib(const char* szFunction, ZlibStreamPtr& pStream, SetUp&& fnSetUp) {
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors(fnSetUp);
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZPAR", szFunction);
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelCalls, pError, L"QZPAR", szFunction);
        pStream.reset();
        QZERR_RethrowError(pError);
    }
}

}  // namespace

// Continues from the stored value, so feeding data in pieces gives the same sum as feeding it at
// once. pData must not be null: zlib then returns its start value and the running sum is lost.
void CrcAccumulator::process_bytes(const void* pData, size_t nBytes) noexcept {
    m_dwCrc = static_cast<uint32_t>(
        crc32_z(m_dwCrc, static_cast<const Bytef*>(pData), static_cast<z_size_t>(nBytes)));
}

// The end function must match the init function and must run before the delete, since zlib reaches
// its state and the free function through pStream.
void ZlibStreamEnd::operator()(z_stream_s* pStream) const noexcept {
    // Safe on a stream whose initialisation failed: zlib then finds no state.
    if (bInflate) {
        inflateEnd(pStream);
    } else {
        deflateEnd(pStream);
    }
    delete pStream;
}

// Sorts zlib results into three groups: success returns, Z_BUF_ERROR is traced and tolerated, and
// the rest throw. Z_NEED_DICT is positive yet not a success here, so it ends as corrupted data.
void zlib_chk(int nResult, int32_t nLine) {
    if (nResult == Z_OK || nResult == Z_STREAM_END) {
        return;
    }
    // Z_BUF_ERROR means that no progress was possible in this call, and the stream stays usable.
    // Flush can meet it when the previous round filled the output exactly and nothing was left.
    if (nResult == Z_BUF_ERROR) {
        TraceBufError(__FILE__, nLine);
        return;
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZPAR", L"zlib error %d\n", nResult);
    if (nResult == Z_MEM_ERROR) {
        // zlib could not get the memory for its state: the data is not at
        // fault.
        ThrowNoMemory(__FILE__, nLine);
    }
    ThrowCorrupted(__FILE__, nLine);
}

void* ZlibAlloc(void* pOpaque, unsigned nItems, unsigned nSize) noexcept {
    return std::malloc(static_cast<size_t>(nItems) * nSize);
}

void ZlibFree(void* pOpaque, void* pAddress) noexcept {
    if (pAddress != nullptr) {
        std::free(pAddress);
    }
}

// Puts an eight-byte header before the memory handed to zlib, because zlib's free callback gets no
// size and the wipe needs one. A request for 100 bytes allocates 108 and returns the address 8
// bytes in.
void* ZlibAllocWiping(void* pOpaque, unsigned nItems, unsigned nSize) noexcept {
    const uint64_t nBytes = static_cast<uint64_t>(nItems) * nSize;
    // The product is formed in 64 bits, so it cannot wrap. The bound keeps the size within its
    // 32-bit header word and leaves room for the header; null tells zlib that memory ran out.
    if (nBytes > UINT32_MAX - 8) {
        return nullptr;
    }
    auto* pBlock = static_cast<uint32_t*>(std::malloc(nBytes + 8));
    if (pBlock == nullptr) {
        return nullptr;
    }
    pBlock[0] = static_cast<uint32_t>(nBytes) ^ c_dwBlockGuard;
    pBlock[1] = static_cast<uint32_t>(nBytes);
    return pBlock + 2;
}

// Must be paired with ZlibAllocWiping, since it steps back over that function's header. A block
// from ZlibAlloc has no such header.
void ZlibFreeWiping(void* pOpaque, void* pAddress) noexcept {
    if (pAddress == nullptr) {
        return;
    }
    uint32_t* pBlock = static_cast<uint32_t*>(pAddress) - 2;
    // Compared before the size is used: a damaged size would make the wipe below run over the
    // wrong range.
    if (pBlock[0] != (pBlock[1] ^ c_dwBlockGuard)) {
        QZSTD_FatalTrap();
    }
    OPENSSL_cleanse(pAddress, pBlock[1]);
    std::free(pBlock);
}

// --- CBinWriter -------------------------------------------------------------

CBinWriter::CBinWriter(WriteStream* pStream, uint32_t dwFlags, CrcAccumulator* pCrc,
                       uint32_t nBufferSizeHint)
    : m_dwFlags(dwFlags),
      m_nBuffer(nBufferSizeHint == 0xFFFFFFFF ? c_nDefaultBuffer
                                              : std::max(nBufferSizeHint, c_nMinWriterBuffer)),
      m_pStream(pStream),
      m_pCrc(pCrc),
      m_bWipe((dwFlags & c_dwFormatWipe) != 0) {
    m_pBuffer.Reset(AllocBuffer(m_nBuffer));
    if ((m_dwFlags & c_dwFormatCompress) == 0) {
        return;
    }
    m_vecDeflateOut.resize(m_nBuffer);
    m_pDeflate.reset(new z_stream{});
    SetUpZlib("QZPAR::CBinWriter::CBinWriter", m_pDeflate, [&] {
        z_stream* pZ = m_pDeflate.get();
        // Allocation and free functions are chosen as a pair and set before deflateInit2, which
        // already allocates through them.
        pZ->zalloc = m_bWipe ? ZlibAllocWiping : ZlibAlloc;
        pZ->zfree = m_bWipe ? ZlibFreeWiping : ZlibFree;
        const bool bBest = (m_dwFlags & c_dwFormatBestCompression) != 0;
        // Negative window bits select raw deflate, without zlib's own header and checksum, so
        // StartInflate has to pass -15 as well. Best compression uses level 9 with memory level 9,
        // otherwise level 1 with memory level 8.
        zlib_chk(
            deflateInit2(pZ, bBest ? 9 : 1, Z_DEFLATED, -15, bBest ? 9 : 8, Z_DEFAULT_STRATEGY));
    });
    // Written straight to the stream once deflate is set up, so a failed set-up leaves no prefix
    // behind. The prefix bypasses the buffer and is therefore not part of the CRC.
    if (m_pStream != nullptr) {
        m_pStream->Write(c_abZlibPrefix, sizeof(c_abZlibPrefix));
    }
}

// Does not flush. Buffered bytes are lost unless Flush has run, and a compressed stream gets its
// end only from Flush(true).
CBinWriter::~CBinWriter() {
    // zlib's own memory is wiped by its memory functions when the deflate
    // state ends, right after this.
    if (m_bWipe) {
        OPENSSL_cleanse(m_pBuffer.Get(), m_nBuffer);
        if (!m_vecDeflateOut.empty()) {
            OPENSSL_cleanse(m_vecDeflateOut.data(), m_vecDeflateOut.size());
        }
    }
}

// Copies through the buffer in pieces and flushes when it is full and more bytes wait. With a
// 1024-byte buffer holding 1000, a write of 100 copies 24, flushes, then copies 76. A buffer
// filled exactly stays unflushed until the next write.
void CBinWriter::WriteSlow(const unsigned char* pData, size_t nBytes) {
    while (nBytes != 0) {
        if (m_nUsed == m_nBuffer) {
            Flush(false);
        }
        const size_t nPart = std::min<size_t>(nBytes, m_nBuffer - m_nUsed);
        std::memcpy(m_pBuffer.Get() + m_nUsed, pData, nPart);
        m_nUsed += static_cast<uint32_t>(nPart);
        pData += nPart;
        nBytes -= nPart;
    }
}

void CBinWriter::Flush(bool bFinish) {
    // The sum covers the bytes before compression. It runs even without a stream, so a writer with
    // a null stream can serve just to compute a CRC.
    if (m_pCrc != nullptr) {
        m_pCrc->process_bytes(m_pBuffer.Get(), m_nUsed);
    }
    if (m_pStream != nullptr) {
        if (m_pDeflate) {
            z_stream* pZ = m_pDeflate.get();
            pZ->next_in = m_pBuffer.Get();
            pZ->avail_in = m_nUsed;
            for (;;) {
                pZ->next_out = m_vecDeflateOut.data();
                pZ->avail_out = static_cast<uInt>(m_vecDeflateOut.size());
                // Z_NO_FLUSH lets zlib hold back output until later calls; Z_FINISH drains it and
                // closes the deflate stream.
                const int nResult = deflate(pZ, bFinish ? Z_FINISH : Z_NO_FLUSH);
                zlib_chk(nResult);
                const uint32_t nHave =
                    static_cast<uint32_t>(m_vecDeflateOut.size() - pZ->avail_out);
                if (nHave != 0) {
                    m_pStream->Write(m_vecDeflateOut.data(), nHave);
                }
                // Room left in the output means that deflate has taken all input and has nothing
                // more to give for now. A completely filled output may hide more, so the loop goes
                // round again.
                if (pZ->avail_out != 0 || nResult == Z_STREAM_END) {
                    break;
                }
            }
        } else if (m_nUsed != 0) {
            m_pStream->Write(m_pBuffer.Get(), m_nUsed);
        }
    }
    m_nUsed = 0;
}

// --- CBinReader -------------------------------------------------------------

CBinReader::CBinReader(ReadStream* pStream, CrcAccumulator* pCrc, uint32_t nCallerLimit)
    : m_nBuffer(nCallerLimit == 0 ? c_nDefaultBuffer : std::min(nCallerLimit, c_nDefaultBuffer)),
      m_pStream(pStream),
      m_pCrc(pCrc),
      m_nCallerLimit(nCallerLimit),
      m_nCountLimit(nCallerLimit == 0 ? c_nDefaultCountLimit : nCallerLimit) {
    const void* pWhole = nullptr;
    uint32_t nWhole = 0;
    // If the stream exposes its whole content and it lacks the compression prefix, the reader
    // works directly on that memory. It is not copied, so it must stay valid and unchanged while
    // the reader is in use. Prefixed content takes the buffered path, as it has to be inflated.
    if (pStream != nullptr && pStream->GetBuffer(&pWhole, &nWhole) &&
        (pWhole != nullptr || nWhole == 0) &&
        !(nWhole >= sizeof(c_abZlibPrefix) &&
          std::memcmp(pWhole, c_abZlibPrefix, sizeof(c_abZlibPrefix)) == 0)) {
        m_pData = static_cast<const unsigned char*>(pWhole);
        m_bBorrowed = true;
        m_nBufferSize = nWhole;
        m_bEndOfInput = true;
        // With the input marked as ended, running past nWhole throws in ReadSlow and stops short
        // in ReadUpTo, without a call to the stream.
        m_bFirstFill = false;
        return;
    }
    m_pBuffer.Reset(AllocBuffer(m_nBuffer));
    m_pData = m_pBuffer.Get();
}

CBinReader::~CBinReader() = default;

// The answer can change after the first fill, because compression is detected there and not in the
// constructor for buffered input.
uint32_t CBinReader::GetCountLimit() const noexcept {
    return m_pInflate ? c_nCompressedCountLimit : m_nCountLimit;
}

// Gathers short reads until nCapacity is reached. FillBuffer takes a smaller total as the end of
// the input. The check rejects a stream that claims more bytes than it was offered room for.
uint32_t CBinReader::ReadFromStream(void* pBuffer, uint32_t nCapacity) {
    auto* p = static_cast<unsigned char*>(pBuffer);
    return QZPLAT::ReadUntilFull(nCapacity, [&](uint32_t nDone, uint32_t nRest) {
        const uint32_t nWasRead = m_pStream->Read(p + nDone, nRest);
        QZSTD_CheckOrThrow(nWasRead <= nRest, "nWasRead <= nCapacity");
        return nWasRead;
    });
}

void CBinReader::StartInflate() {
    m_pInflate.reset(new z_stream{});
    SetUpZlib("QZPAR::CBinReader::FillBuffer", m_pInflate, [&] {
        z_stream* pZ = m_pInflate.get();
        pZ->zalloc = ZlibAlloc;
        pZ->zfree = ZlibFree;
        zlib_chk(inflateInit2(pZ, -15));
    });
    // Sized apart from the output buffer: a caller limit of 100 gives a 100-byte output buffer but
    // still 8192 bytes for compressed input.
    m_vecInflateIn.resize(std::max(m_nBuffer, c_nMinInflateInput));
    m_qwCompressedBytes = sizeof(c_abZlibPrefix);
}

// Replaces the buffer content, so callers must have consumed it first; ReadSlow and ReadUpTo call
// this once the read position has reached the end. One call may deliver no bytes and just set the
// end of input.
void CBinReader::FillBuffer() {
    if (m_bBorrowed) {
        return;  // the whole input is already there
    }
    // Bytes enter the CRC when their buffer is dropped, not when they are read. That way UnRead
    // can still take bytes back before they are counted.
    if (m_nBufferPtr != 0 && m_pCrc != nullptr && m_nBufferSize > 0) {
        m_pCrc->process_bytes(m_pData, m_nBufferPtr);
    }
    m_nBufferSize = 0;
    m_nBufferPtr = 0;
    if (m_bFirstFill) {
        unsigned char abProbe[4];
        const uint32_t nWasRead = ReadFromStream(abProbe, sizeof(abProbe));
        if (nWasRead == sizeof(abProbe) && std::memcmp(abProbe, c_abZlibPrefix, 4) == 0) {
            StartInflate();
        } else {
            // Must precede the copy, because a caller limit below 4 makes the buffer smaller than
            // the probe. With a limit of 2 and four bytes read, this throws.
            QZSTD_CheckOrThrow(nWasRead <= m_nBuffer, "m_nBufferSize <= m_nBuffer");
            std::memcpy(m_pBuffer.Get(), abProbe, nWasRead);
            // The probe bytes are the start of plain data, so they stay in the buffer and the read
            // further down appends after them.
            m_nBufferSize = nWasRead;
            if (nWasRead < sizeof(abProbe)) {
                m_bEndOfInput = true;
            }
        }
    }
    if (m_pInflate) {
        z_stream* pZ = m_pInflate.get();
        // Repeats until there is output or the input ends, since a round may consume compressed
        // bytes without yielding any data.
        for (;;) {
            if (m_bInflateNeedsInput) {
                const uint32_t nCapacity = static_cast<uint32_t>(m_vecInflateIn.size());
                const uint32_t nWasRead = m_pStream->Read(m_vecInflateIn.data(), nCapacity);
                QZSTD_CheckOrThrow(nWasRead <= nCapacity, "nWasRead <= m_vecInflateIn.size()");
                if (nWasRead == 0) {
                    m_bEndOfInput = true;
                } else {
                    pZ->next_in = m_vecInflateIn.data();
                    pZ->avail_in = nWasRead;
                    m_qwCompressedBytes += nWasRead;
                }
            }
            m_nBufferSize = 0;
            if (!m_bEndOfInput) {
                pZ->next_out = m_pBuffer.Get();
                pZ->avail_out = m_nBuffer;
                const int nResult = inflate(pZ, Z_NO_FLUSH);
                if (nResult == Z_STREAM_END) {
                    m_bEndOfInput = true;
                } else if (nResult == Z_BUF_ERROR) {
                    TraceBufError();
                } else if (nResult != Z_OK) {
                    // Z_MEM_ERROR: the window, allocated on the first output.
                    zlib_chk(nResult);
                }
                // Unused output space means that inflate has used up its input. A full buffer
                // means more output may be pending, so the next call continues without reading. If
                // nothing was pending after all, that call gives Z_BUF_ERROR and no bytes, and the
                // loop then fetches input.
                m_bInflateNeedsInput = pZ->avail_out != 0;
                m_nBufferSize = m_nBuffer - pZ->avail_out;
                m_qwInflatedBytes += m_nBufferSize;
                // Bounds how far a small input may expand. The base is the caller's limit if there
                // is one, otherwise the compressed bytes read so far, prefix included. The fixed
                // allowance keeps short, highly repetitive inputs from being refused.
                const uint64_t qwCompressed =
                    m_nCallerLimit != 0 ? m_nCallerLimit : m_qwCompressedBytes;
                if (m_qwInflatedBytes > c_nMaxInflateRatio * qwCompressed + c_nInflateAllowance) {
                    QZSTDTRC::Trace(QZSTDTRC::c_nLevelSummary, L"QZPAR",
                                    L"compressed input of %llu bytes inflates beyond %llu",
                                    qwCompressed, m_qwInflatedBytes);
                    ThrowCorrupted();
                }
                if (m_nBufferSize == 0) {
                    QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, L"QZPAR", L"%hs:  0 == have, %hs@%d",
                                    "QZPAR::CBinReader::FillBuffer", __FILE__, __LINE__);
                }
            }
            m_nBufferPtr = 0;
            if (m_nBufferSize > 0 || m_bEndOfInput) {
                break;
            }
        }
    } else if (!m_bEndOfInput) {
        const uint32_t nWasRead =
            ReadFromStream(m_pBuffer.Get() + m_nBufferSize, m_nBuffer - m_nBufferSize);
        m_nBufferSize += nWasRead;
        // ReadFromStream stops short only at the end of the stream, so a buffer that is not full
        // marks the end.
        if (m_nBufferSize < m_nBuffer) {
            m_bEndOfInput = true;
        }
    }
    QZSTD_CHECK(m_nBufferSize <= m_nBuffer);
    m_bFirstFill = false;
}

// Delivers all nBytes or throws. On a throw, pDest may already hold the first part of the data.
void CBinReader::ReadSlow(unsigned char* pDest, size_t nBytes) {
    while (nBytes != 0) {
        if (m_nBufferPtr < m_nBufferSize) {
            const size_t nPart = std::min<size_t>(nBytes, m_nBufferSize - m_nBufferPtr);
            std::memcpy(pDest, m_pData + m_nBufferPtr, nPart);
            m_nBufferPtr += static_cast<uint32_t>(nPart);
            pDest += nPart;
            nBytes -= nPart;
        } else if (m_bEndOfInput) {
            ThrowCorrupted();
        } else {
            FillBuffer();
        }
    }
}

// Unlike ReadSlow, the end of input is no error here: the count returned is then below nBytes, and
// 0 if nothing was left.
size_t CBinReader::ReadUpTo(void* pDest, size_t nBytes) {
    auto* p = static_cast<unsigned char*>(pDest);
    size_t nDone = 0;
    while (nDone < nBytes) {
        if (m_nBufferPtr < m_nBufferSize) {
            const size_t nPart = std::min<size_t>(nBytes - nDone, m_nBufferSize - m_nBufferPtr);
            std::memcpy(p + nDone, m_pData + m_nBufferPtr, nPart);
            m_nBufferPtr += static_cast<uint32_t>(nPart);
            nDone += nPart;
        } else if (m_bEndOfInput) {
            break;
        } else {
            FillBuffer();
        }
    }
    return nDone;
}

void CBinReader::UnRead(const void* pBytes, uint32_t nBytesToUnRead) {
    // Going back is possible within the current buffer alone, as earlier content is gone after a
    // refill.
    QZSTD_CHECK(nBytesToUnRead <= m_nBufferPtr);
    m_nBufferPtr -= nBytesToUnRead;
    if (m_bBorrowed) {
        // The stream's memory is not ours to write: the bytes must be the
        // ones that are there.
        QZSTD_CHECK(std::memcmp(m_pData + m_nBufferPtr, pBytes, nBytesToUnRead) == 0);
        return;
    }
    // The bytes put back may differ from those read, and the CRC then counts the new ones. memmove
    // is needed because pBytes may point into this same buffer, as a pointer from ReadIntoScratch
    // can.
    std::memmove(m_pBuffer.Get() + m_nBufferPtr, pBytes, nBytesToUnRead);
}

// Returns a pointer into the current buffer when the bytes are all there, otherwise into the
// scratch vector. Use it before the next read, which may overwrite either one.
const unsigned char* CBinReader::ReadIntoScratch(size_t nBytes) {
    if (nBytes <= m_nBufferSize - m_nBufferPtr) {
        const unsigned char* p = m_pData + m_nBufferPtr;
        m_nBufferPtr += static_cast<uint32_t>(nBytes);
        return p;
    }
    m_vecScratch.clear();
    while (m_vecScratch.size() < nBytes) {
        const size_t nHave = m_vecScratch.size();
        // Each step at most doubles what has really arrived, with a floor of 4 MiB. A value of 20
        // MiB is read in steps of 4, 4, 8 and 4 MiB, while a false size fails in Read before more
        // memory is taken.
        const size_t nStep = std::min(nBytes - nHave, std::max(nHave, c_nReadAheadBytes));
        m_vecScratch.resize(nHave + nStep);
        Read(m_vecScratch.data() + nHave, nStep);
    }
    return m_vecScratch.data();
}

// The stored length counts UTF-16 units of two bytes each. It is checked before anything is
// allocated, and buf is reused if it already has room for the text and its terminator.
uint32_t CBinReader::ReadWString(GuardedMemBuffer<wchar_t>& buf) {
    const uint32_t nUnits = ReadValue<uint32_t>();
    if (nUnits > c_nMaxTextUnits) {
        ThrowCorrupted();
    }
    const unsigned char* pBytes = ReadIntoScratch(static_cast<size_t>(nUnits) * 2);
    if (buf.GetCount() < static_cast<size_t>(nUnits) + 1 && buf.Allocate(nUnits + 1) == nullptr) {
        ThrowNoMemory();
    }
    const size_t nChars =
        QZPLAT::Utf16LeToWideBuffer(pBytes, static_cast<size_t>(nUnits) * 2, buf.GetData());
    // Placed by the converted count, which is also what the caller gets, and not by the stored
    // unit count.
    buf.GetData()[nChars] = L'\0';
    return static_cast<uint32_t>(nChars);
}

// Works like ReadWString, but the length counts bytes and the text is copied without conversion.
// The returned length leaves out the terminator.
uint32_t CBinReader::ReadAString(GuardedMemBuffer<char>& buf) {
    const uint32_t nBytes = ReadValue<uint32_t>();
    if (nBytes > c_nMaxDateBytes) {
        ThrowCorrupted();
    }
    const unsigned char* pBytes = ReadIntoScratch(nBytes);
    if (buf.GetCount() < static_cast<size_t>(nBytes) + 1 && buf.Allocate(nBytes + 1) == nullptr) {
        ThrowNoMemory();
    }
    std::memcpy(buf.GetData(), pBytes, nBytes);
    buf.GetData()[nBytes] = '\0';
    return nBytes;
}

// Grows the chunk in the same steps as ReadIntoScratch, so a declared size is backed by data
// before much memory is spent. If Read throws, the chunk keeps its partly filled state.
void CBinReader::ReadIntoChunk(QZSTD::MemoryChunk2* pChunk, uint32_t nBytes) {
    size_t nHave = 0;
    while (nHave < nBytes) {
        const size_t nStep = std::min<size_t>(nBytes - nHave, std::max(nHave, c_nReadAheadBytes));
        if (pChunk->GetDataSize() < nHave + nStep) {
            pChunk->Resize(nHave + nStep);
        }
        Read(static_cast<unsigned char*>(pChunk->GetDataPtr()) + nHave, nStep);
        nHave += nStep;
    }
    // Trims a chunk that was larger on entry, and empties it when nBytes is 0.
    pChunk->Resize(nBytes);
}

// Adds the consumed part of the current buffer, which no refill has counted yet. Bytes read ahead
// but not consumed stay out of the sum. Call it after the last read that belongs to the sum and
// before using the CRC.
void CBinReader::FinishChecksum() {
    if (m_pCrc != nullptr && m_nBufferPtr != 0) {
        m_pCrc->process_bytes(m_pData, m_nBufferPtr);
    }
    // Counted once: a later refill or a second call adds nothing twice.
    m_pCrc = nullptr;
}

}  // namespace QZPAR
