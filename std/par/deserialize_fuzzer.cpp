// Fuzz target of the binary params reader: any input either fails with a
// framework error or gives a container that writes and reads back to the
// same bytes.  Crashes, leaks, sanitizer reports and a failed round trip
// are findings.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "std/err/error.h"
#include "std/par/serialize.h"

namespace {

class StringStream : public QZPAR::WriteStream {
public:
    void Write(const void* pData, uint32_t nBytes) override {
        m_strData.append(static_cast<const char*>(pData), nBytes);
    }
    std::string m_strData;
};

std::string Write(QZPAR::Params* pParams) {
    StringStream out;
    const QZPAR::SerializeFormat format{12, 1, 1};
    SerializeParamsToStream(&out, &format, pParams, nullptr);
    return out.m_strData;
}

QZSTD::CAutoPtr<QZPAR::Params> Read(const void* pData, size_t nSize) {
    QZSTD::CAutoPtr<QZPAR::Params> pParams;
    uint32_t dwFlags = 0;
    uint32_t dwChecksum = 0;
    DeserializeParamsFromMemory(pData, static_cast<uint32_t>(nSize), &dwFlags, pParams.Out(),
                                &dwChecksum);
    return pParams;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static const bool s_bInitialized = (QZPAR_Initialize(), true);
    (void)s_bInitialized;
    try {
        QZSTD::CAutoPtr<QZPAR::Params> pParams = Read(pData, nSize);
        if (pParams) {
            const std::string strFirst = Write(pParams);
            const std::string strSecond = Write(Read(strFirst.data(), strFirst.size()));
            if (strFirst != strSecond) {
                std::abort();
            }
        }
    } catch (QZERR::Error* pError) {
        pError->Release();
    }
    return 0;
}
