// Sequential write streams and the write buffer.
#include "std/io/seqstream.h"

#include <algorithm>
#include <cstring>

#include "std/err/error.h"
#include "std/err/syserr.h"

namespace QZSTD {

void Win32_SeqWriteSimplestFileStreamImpl::Write(uint32_t dwCount, const void* pData) {
    const unsigned char* pNext = static_cast<const unsigned char*>(pData);
    uint32_t dwLeft = dwCount;
    while (dwLeft > 0) {
        DWORD dwWritten = 0;
        if (!WriteFile(m_hFile, pNext, dwLeft, &dwWritten, nullptr)) {
            QZSTD_ThrowLastErrorNoMap();
        }
        if (dwWritten == 0) {
            // Nothing more fits: a short write must not pass for success.
            QZSTD_ThrowWin32ErrorCode(ERROR_DISK_FULL, false);
        }
        dwWritten = std::min<DWORD>(dwWritten, dwLeft);
        pNext += dwWritten;
        dwLeft -= dwWritten;
    }
}

}  // namespace QZSTD

namespace QZSTD_IO {

WriteBuffer::WriteBuffer(QZSTDSTM::SeqWriteStream* pWriteStream, int nBuffer) : m_nBuffer(nBuffer) {
    if (pWriteStream == nullptr) {
        QZSTD_ThrowBadParam("pWriteStream");
    }
    if (nBuffer < 1) {
        QZSTD_ThrowBadParam("nBuffer");
    }
    pWriteStream->AddRef();
    m_pWriteStream.Attach(pWriteStream);
    if (m_buffer.Allocate(static_cast<size_t>(nBuffer)) == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
}

void WriteBuffer::Put(int nData, const void* pData) {
    if (nData < 1) {
        return;
    }
    const unsigned char* pNext = static_cast<const unsigned char*>(pData);
    while (nData > 0) {
        const int nSpaceInBuffer = m_nBuffer - m_nBufferPtr;
        QZSTD_CHECK(nSpaceInBuffer >= 0);
        if (nSpaceInBuffer > 0) {
            const int nCopy = std::min(nSpaceInBuffer, nData);
            std::memcpy(m_buffer.At(static_cast<size_t>(m_nBufferPtr)), pNext,
                        static_cast<size_t>(nCopy));
            m_nBufferPtr += nCopy;
            pNext += nCopy;
            nData -= nCopy;
            QZSTD_CheckOrThrow(m_nBufferPtr <= m_nBuffer, "m_nBufferPtr <= nBuffer");
            QZSTD_CHECK(nData >= 0);
        } else {
            m_pWriteStream->Write(static_cast<uint32_t>(m_nBufferPtr), m_buffer.GetData());
            m_nBufferPtr = 0;
        }
    }
}

void WriteBuffer::Flush() {
    if (m_nBufferPtr > 0) {
        m_pWriteStream->Write(static_cast<uint32_t>(m_nBufferPtr), m_buffer.GetData());
        m_nBufferPtr = 0;
    }
}

namespace {

void PutU32(WriteBuffer& buffer, uint32_t dwValue) {
    const unsigned char abBytes[4] = {
        static_cast<unsigned char>(dwValue), static_cast<unsigned char>(dwValue >> 8),
        static_cast<unsigned char>(dwValue >> 16), static_cast<unsigned char>(dwValue >> 24)};
    buffer.Put(4, abBytes);
}

}  // namespace

void WriteMirroredPathRecord(QZSTDSTM::SeqWriteStream* pStream, uint32_t dwCrc,
                             const std::string& strPath) {
    constexpr uint32_t c_dwMagic = 0x6E08C587;
    WriteBuffer buffer(pStream, 512);
    const size_t nLength = std::strlen(strPath.c_str());
    PutU32(buffer, c_dwMagic);
    PutU32(buffer, static_cast<uint32_t>(nLength));
    if (nLength != 0) {
        buffer.Put(static_cast<int>(nLength), strPath.data());
    }
    PutU32(buffer, dwCrc);
    buffer.Flush();
}

}  // namespace QZSTD_IO
