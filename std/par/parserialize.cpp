// The serialization entry points and the framework's streams.
#include <algorithm>
#include <cstring>
#include <optional>

#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/io/file.h"
#include "std/par/serialize.h"
#include "std/qznupwd/autoclear.h"

namespace {

constexpr uint32_t c_nFormatSize = sizeof(QZPAR::SerializeFormat);
static_assert(c_nFormatSize == 12);

[[noreturn]] void ThrowNotImplemented(int32_t nLine) {
    QZERR_throwError(L"QZSTD", 1194, __FILE__, nLine, nullptr);
}

}  // namespace

namespace QZPAR {

// --- Streams ----------------------------------------------------------------

CFileReadStream::CFileReadStream(QZSTD::File* pFile) {
    if (pFile != nullptr) {
        pFile->AddRef();
    }
    m_pFile.Attach(pFile);
}

CFileReadStream::~CFileReadStream() = default;

uint32_t CFileReadStream::Read(void* pBuffer, uint32_t nCapacity) {
    auto* p = static_cast<unsigned char*>(pBuffer);
    uint32_t nTotal = 0;
    while (nTotal < nCapacity) {
        const uint32_t nRead = m_pFile->Read(p + nTotal, nCapacity - nTotal);
        if (nRead == 0) {
            break;
        }
        nTotal += nRead;
    }
    return nTotal;
}

uint32_t CMemoryReadStream::Read(void* pBuffer, uint32_t nCapacity) {
    const uint32_t n = std::min(m_nSize - m_nPosition, nCapacity);
    std::memcpy(pBuffer, m_pData + m_nPosition, n);
    m_nPosition += n;
    return n;
}

bool CMemoryReadStream::GetBuffer(const void** ppData, uint32_t* pnSize) {
    *ppData = m_pData;
    *pnSize = m_nSize;
    return true;
}

CMemoryWriteStream::CMemoryWriteStream(bool bWipe) : m_bWipe(bWipe) { m_vecChunks.reserve(100); }

CMemoryWriteStream::~CMemoryWriteStream() {
    // A partly filled last chunk holds written bytes too: wipe it as well.
    if (m_bWipe && m_pCurrentChunk) {
        QZNUPWD::AutoClear clear(m_pCurrentChunk.Get());
    }
    m_vecWipers.clear();
}

void CMemoryWriteStream::Write(const void* pData, uint32_t nBytes) {
    if (nBytes > UINT32_MAX - m_nLength) {
        QZERR_throwError(L"QZSTD", 1183, __FILE__, __LINE__, nullptr);
    }
    const auto* p = static_cast<const unsigned char*>(pData);
    while (nBytes != 0) {
        if (!m_pCurrentChunk) {
            QZSTD_AllocMemoryChunk2(std::max(nBytes, c_nBufferSize), m_pCurrentChunk.Out());
            m_nCurrentChunk = 0;
        }
        const uint32_t nChunk = static_cast<uint32_t>(m_pCurrentChunk->GetDataSize());
        QZSTD_CheckOrThrow(nChunk >= m_nCurrentChunk, "c_nBufferSize >= m_nCurrentChunk", __FILE__,
                           __LINE__);
        const uint32_t nPart = std::min(nBytes, nChunk - m_nCurrentChunk);
        std::memcpy(static_cast<unsigned char*>(m_pCurrentChunk->GetDataPtr()) + m_nCurrentChunk, p,
                    nPart);
        m_nCurrentChunk += nPart;
        m_nLength += nPart;
        p += nPart;
        nBytes -= nPart;
        if (m_nCurrentChunk == nChunk) {
            QZSTD_CheckOrThrow(static_cast<bool>(m_pCurrentChunk), "m_pCurrentChunk", __FILE__,
                               __LINE__);
            if (m_bWipe) {
                m_vecWipers.push_back(std::make_shared<QZNUPWD::AutoClear>(m_pCurrentChunk.Get()));
            }
            m_vecChunks.push_back(std::move(m_pCurrentChunk));
        }
    }
}

uint32_t CMemoryWriteStream::CopyTo(void* pBuffer, uint32_t nBuffer) const {
    auto* p = static_cast<unsigned char*>(pBuffer);
    uint32_t nBufferPtr = 0;
    auto fnCopy = [&](QZSTD::MemoryChunk2* pChunk, uint32_t nBytes) {
        QZSTD_CheckOrThrow(nBytes <= nBuffer - nBufferPtr, "nBufferPtr == nBuffer", __FILE__,
                           __LINE__);
        std::memcpy(p + nBufferPtr, pChunk->GetDataPtr(), nBytes);
        nBufferPtr += nBytes;
    };
    for (const QZSTD::CAutoPtr<QZSTD::MemoryChunk2>& pChunk : m_vecChunks) {
        fnCopy(pChunk, static_cast<uint32_t>(pChunk->GetDataSize()));
    }
    if (m_pCurrentChunk) {
        fnCopy(m_pCurrentChunk, m_nCurrentChunk);
    }
    QZSTD_CheckOrThrow(nBufferPtr == m_nLength, "nBufferPtr == m_nLength", __FILE__, __LINE__);
    QZSTD_CheckOrThrow(nBufferPtr == nBuffer, "nBufferPtr == nBuffer", __FILE__, __LINE__);
    return nBufferPtr;
}

}  // namespace QZPAR

// --- Entry points -----------------------------------------------------------

void SerializeParamsToStream(QZPAR::WriteStream* pFs, const QZPAR::SerializeFormat* pFormat,
                             QZPAR::Params* pParams, uint32_t* pdwChecksum,
                             uint32_t nBufferSizeHint) {
    if (pFs == nullptr && pdwChecksum == nullptr) {
        QZSTD_ThrowBadParam(__FILE__, __LINE__, "pFs");
    }
    if (pFormat == nullptr) {
        QZSTD_ThrowBadParam(__FILE__, __LINE__, "pFormat");
    }
    if (pFormat->dwVersion > 1 || pFormat->dwSize != c_nFormatSize) {
        ThrowNotImplemented(__LINE__);
    }
    if ((pFormat->dwFlags & QZPAR::c_dwFormatBinary) == 0) {
        // The XML form; refused before the writer puts anything out.
        ThrowNotImplemented(__LINE__);
    }
    std::optional<QZPAR::CrcAccumulator> crc;
    if (pdwChecksum != nullptr) {
        crc.emplace();
    }
    QZPAR::CBinWriter writer(pFs, pFormat->dwFlags, crc ? &*crc : nullptr, nBufferSizeHint);
    writer.Write(QZPAR::c_abBinaryMarker, sizeof(QZPAR::c_abBinaryMarker));
    writer.WriteValue(QZPAR::c_nBinaryHeaderSize);
    writer.WriteValue(pFormat->dwVersion);
    writer.WriteValue(pFormat->dwFlags);
    QZPAR::CParamsBinWriter binWriter(writer);
    binWriter.WriteBinParams(pParams);
    writer.Flush(true);
    if (pdwChecksum != nullptr) {
        *pdwChecksum = crc->checksum();
    }
}

void SerializeParamsToStream(QZPAR::WriteStream* pFs, const QZPAR::SerializeFormat* pFormat,
                             QZPAR::Params* pParams, uint32_t* pdwChecksum) {
    SerializeParamsToStream(pFs, pFormat, pParams, pdwChecksum, 0xFFFFFFFF);
}

void DeserializeParamsFromStream(QZPAR::ReadStream* pFs, uint32_t dwOptions,
                                 QZPAR::SerializeFormat* pFormat, QZPAR::Params** ppParams,
                                 uint32_t* pdwChecksum, uint32_t nLimit) {
    if (pFs == nullptr) {
        QZSTD_ThrowBadParam(__FILE__, __LINE__, "pFs");
    }
    if (pFormat == nullptr) {
        QZSTD_ThrowBadParam(__FILE__, __LINE__, "pFormat");
    }
    QZSTD_CheckOutParam(ppParams, "ppParams", __FILE__, __LINE__);
    if (pFormat->dwSize != c_nFormatSize) {
        ThrowNotImplemented(__LINE__);
    }
    std::optional<QZPAR::CrcAccumulator> crc;
    if (pdwChecksum != nullptr) {
        crc.emplace();
    }
    QZPAR::CBinReader reader(pFs, crc ? &*crc : nullptr, nLimit);
    char abMarker[sizeof(QZPAR::c_abBinaryMarker)];
    reader.Read(abMarker, sizeof(abMarker));
    if (std::memcmp(abMarker, QZPAR::c_abBinaryMarker, sizeof(abMarker)) != 0) {
        reader.UnRead(abMarker, sizeof(abMarker));
        // The XML form.
        ThrowNotImplemented(__LINE__);
    }
    reader.ReadValue<uint32_t>();  // the header size, not checked
    const uint32_t dwVersion = reader.ReadValue<uint32_t>();
    const uint32_t dwFlags = reader.ReadValue<uint32_t>();
    pFormat->dwVersion = dwVersion;
    pFormat->dwFlags = dwFlags;
    QZSTD::CAutoPtr<QZPAR::Params> pParams;
    {
        QZPAR::CParamsBinReader binReader(reader, (dwOptions & 1) != 0);
        binReader.ReadBinParams(pParams.Out());
    }
    if (pdwChecksum != nullptr) {
        reader.FinishChecksum();
        *pdwChecksum = crc->checksum();
    }
    *ppParams = pParams.Detach();
}

void DeserializeParamsFromFile(const std::wstring& wstrFileName, uint32_t* pdwFlags,
                               QZPAR::Params** ppParams) {
    QZSTD_CheckOutParam(ppParams, "ppParams", __FILE__, __LINE__);
    if (pdwFlags == nullptr) {
        QZSTD_ThrowBadParam(__FILE__, __LINE__, "pdwFlags");
    }
    QZSTD::CAutoPtr<QZSTD::File> pFile;
    QZSTD::OpenFileForRead(wstrFileName, pFile.Out());
    // A file of 4 GiB or more is bounded by the largest limit, not by the
    // low bits of its size.
    const uint32_t nLimit = static_cast<uint32_t>(std::min<uint64_t>(pFile->GetSize(), 0xFFFFFFFF));
    QZPAR::CFileReadStream stream(pFile);
    QZPAR::SerializeFormat format{c_nFormatSize, 1, 0};
    DeserializeParamsFromStream(&stream, 0, &format, ppParams, nullptr, nLimit);
    *pdwFlags = format.dwFlags;
}

void DeserializeParamsFromMemory(const void* pData, uint32_t nSize, uint32_t* pdwFlags,
                                 QZPAR::Params** ppParams, uint32_t* pdwChecksum) {
    QZSTD_CheckOutParam(ppParams, "ppParams", __FILE__, __LINE__);
    if (pdwChecksum != nullptr) {
        *pdwChecksum = 0;
    }
    if (pData == nullptr || nSize == 0) {
        return;
    }
    if (pdwFlags == nullptr) {
        QZSTD_ThrowBadParam(__FILE__, __LINE__, "pdwFlags");
    }
    QZPAR::CMemoryReadStream stream(pData, nSize);
    QZPAR::SerializeFormat format{c_nFormatSize, 1, *pdwFlags};
    DeserializeParamsFromStream(&stream, 0, &format, ppParams, pdwChecksum, nSize);
    *pdwFlags = format.dwFlags;
}
