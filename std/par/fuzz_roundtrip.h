// The check the params fuzz targets share: any input either fails with a
// framework error or gives a container that writes (in the target's form)
// and reads back to the same bytes.  A failed round trip aborts.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>

#include "std/err/error.h"
#include "std/par/parserialize.h"

namespace QZPARFUZZ {

class StringStream : public QZPAR::WriteStream {
public:
    void Write(const void* pData, uint32_t nBytes) override {
        m_strData.append(static_cast<const char*>(pData), nBytes);
    }
    std::string m_strData;
};

inline std::string Write(QZPAR::Params* pParams, uint32_t dwFlags) {
    StringStream out;
    const QZPAR::SerializeFormat format{12, 1, dwFlags};
    SerializeParamsToStream(&out, &format, pParams, nullptr);
    return out.m_strData;
}

inline QZSTD::CAutoPtr<QZPAR::Params> Read(const void* pData, size_t nSize) {
    QZSTD::CAutoPtr<QZPAR::Params> pParams;
    uint32_t dwFlags = 0;
    uint32_t dwChecksum = 0;
    DeserializeParamsFromMemory(pData, static_cast<uint32_t>(nSize), &dwFlags, pParams.Out(),
                                &dwChecksum);
    return pParams;
}

// dwFlags: the form the round trip writes (0x1 binary, 0 XML).
inline int RoundTrip(const uint8_t* pData, size_t nSize, uint32_t dwFlags) {
    static const bool s_bInitialized = (QZPAR_Initialize(), true);
    (void)s_bInitialized;
    try {
        QZSTD::CAutoPtr<QZPAR::Params> pParams = Read(pData, nSize);
        if (pParams) {
            const std::string strFirst = Write(pParams, dwFlags);
            const std::string strSecond = Write(Read(strFirst.data(), strFirst.size()), dwFlags);
            if (strFirst != strSecond) {
                std::abort();
            }
        }
    } catch (QZERR::Error* pError) {
        pError->Release();
    }
    return 0;
}

}  // namespace QZPARFUZZ
