// Documents for the tests of the binary form: building them by hand,
// writing and reading them through the entry points, and random trees of
// every value type.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "bin_test_streams.h"
#include "par_test_util.h"
#include "std/par/parserialize.h"

namespace QZPARTEST {

// Marker and header (version 1, flags 0x1) in front of a root block.
inline std::string Doc(const std::string& strRoot, uint32_t dwFlags = 0x1,
                       uint32_t nHeaderSize = 28) {
    return std::string("<!--QZPARBIN -->") + LeBytes(nHeaderSize) + LeBytes<uint32_t>(1) +
           LeBytes(dwFlags) + strRoot;
}

// A name as it is stored: its length in UTF-16 units and the units.
inline std::string Name(const std::string& strAscii) {
    std::string s = LeBytes(static_cast<uint32_t>(strAscii.size()));
    for (char c : strAscii) {
        s.push_back(c);
        s.push_back('\0');
    }
    return s;
}

inline std::string Serialize(QZPAR::Params* pParams, uint32_t dwFlags = 0x1,
                             uint32_t* pdwChecksum = nullptr) {
    StringWriteStream out;
    const QZPAR::SerializeFormat format{12, 1, dwFlags};
    SerializeParamsToStream(&out, &format, pParams, pdwChecksum);
    return out.m_strData;
}

// Reads a document through a stream that hands out at most nPerCall bytes
// per call (0: as asked).
inline QZSTD::CAutoPtr<QZPAR::Params> Deserialize(const std::string& strDoc, uint32_t nLimit = 0,
                                                  uint32_t nPerCall = 0, uint32_t dwOptions = 0,
                                                  uint32_t* pdwChecksum = nullptr,
                                                  QZPAR::SerializeFormat* pFormat = nullptr) {
    ChunkedReadStream in(strDoc, nPerCall);
    QZPAR::SerializeFormat format{12, 1, 0};
    QZSTD::CAutoPtr<QZPAR::Params> pParams;
    DeserializeParamsFromStream(&in, dwOptions, pFormat != nullptr ? pFormat : &format,
                                pParams.Out(), pdwChecksum, nLimit);
    return pParams;
}

// The code of the framework error that reading the document throws (0 when
// none), checking that nothing was handed out then.
inline int32_t ReadError(const std::string& strDoc, uint32_t nLimit = 0) {
    ChunkedReadStream in(strDoc);
    QZPAR::SerializeFormat format{12, 1, 0};
    QZPAR::Params* pParams = nullptr;
    int32_t nCode = 0;
    try {
        DeserializeParamsFromStream(&in, 0, &format, &pParams, nullptr, nLimit);
    } catch (QZERR::Error* pError) {
        nCode = pError->GetCode();
        pError->Release();
        EXPECT_EQ(pParams, nullptr);
    }
    if (pParams != nullptr) {
        pParams->Release();
    }
    return nCode;
}

inline QZSTD::CAutoPtr<QZPAR::Value> BinaryOf(const std::string& strBytes) {
    QZSTD::CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    QZSTD::CAutoPtr<QZPAR::BinaryValue> pBinary;
    pFactory->CreateBinaryValue(pBinary.Out());
    pBinary->SetValue(strBytes.data(), static_cast<uint32_t>(strBytes.size()));
    return QZSTD::CAutoPtr<QZPAR::Value>(pBinary.Detach());
}

// Random trees of all eleven types with valid texts (non-BMP characters and
// lone surrogates included), finite numbers, date-times in [-1, 2^31 - 1]
// and unique non-empty names.
class RandomTrees {
public:
    explicit RandomTrees(uint32_t nSeed) : m_rng(nSeed) {}

    QZSTD::CAutoPtr<QZPAR::Params> Container(int nDepth) {
        QZSTD::CAutoPtr<QZPAR::Params> pParams = NewParams();
        std::set<std::wstring> names;
        const uint32_t nEntries = Below(nDepth > 0 ? 9 : 4) + (nDepth > 0 ? 1 : 0);
        while (names.size() < nEntries) {
            std::wstring wstrName = Text(1 + Below(6));
            if (names.insert(wstrName).second) {
                pParams->AddValue(wstrName.c_str(), Value(nDepth));
            }
        }
        return pParams;
    }

    QZSTD::CAutoPtr<QZPAR::Value> Value(int nDepth) {
        // Nested values a third of the time while the depth allows.
        const uint32_t nType =
            nDepth > 0 && Below(3) == 0 ? QZPAR::VT_PARAMS + Below(2) : 1 + Below(9);
        switch (nType) {
            case QZPAR::VT_STRING:
                return StringValue(Text(Below(20)).c_str());
            case QZPAR::VT_BOOL:
                return Make(QZPAR::CreateBoolValue, Below(2) == 1);
            case QZPAR::VT_INT:
                return Make(QZPAR::CreateIntValue, static_cast<int32_t>(m_rng()));
            case QZPAR::VT_LONG:
                return Make(QZPAR::CreateLongValue,
                            static_cast<int64_t>((uint64_t{m_rng()} << 32) | m_rng()));
            case QZPAR::VT_DATETIME:
                return Make(QZPAR::CreateDateTimeValue,
                            static_cast<int64_t>(Below(0x80000000u)) - (Below(8) == 0 ? 1 : 0));
            case QZPAR::VT_DATE: {
                std::string strDate;
                for (uint32_t i = Below(12); i > 0; --i) {
                    strDate.push_back(static_cast<char>(1 + Below(255)));
                }
                return Make(QZPAR::CreateDateValue, strDate.c_str());
            }
            case QZPAR::VT_BINARY: {
                std::string strBytes;
                for (uint32_t i = Below(3) == 0 ? 0 : Below(300); i > 0; --i) {
                    strBytes.push_back(static_cast<char>(m_rng()));
                }
                return BinaryOf(strBytes);
            }
            case QZPAR::VT_FLOAT: {
                float f;
                do {
                    const uint32_t nBits = m_rng();
                    std::memcpy(&f, &nBits, sizeof(f));
                } while (f != f);
                return Make(QZPAR::CreateFloatValue, f);
            }
            case QZPAR::VT_DOUBLE: {
                double d;
                do {
                    const uint64_t nBits = (uint64_t{m_rng()} << 32) | m_rng();
                    std::memcpy(&d, &nBits, sizeof(d));
                } while (d != d);
                return Make(QZPAR::CreateDoubleValue, d);
            }
            case QZPAR::VT_PARAMS: {
                QZSTD::CAutoPtr<QZPAR::Params> pInner;
                if (Below(5) != 0) {
                    pInner = Container(nDepth - 1);
                }
                return QZSTD::CAutoPtr<QZPAR::Value>(ParamsValueOf(pInner).Detach());
            }
            default: {
                QZSTD::CAutoPtr<QZPAR::ValuesFactory> pFactory;
                QZPAR_GetValuesFactory(pFactory.Out());
                QZSTD::CAutoPtr<QZPAR::ArrayValue> pArray;
                pFactory->CreateArrayValue(pArray.Out());
                const uint32_t nSize = Below(6);
                pArray->SetSize(nSize);
                for (uint32_t i = 0; i < nSize; ++i) {
                    if (Below(4) != 0) {
                        pArray->SetAt(i, Value(nDepth - 1));
                    }
                }
                return QZSTD::CAutoPtr<QZPAR::Value>(pArray.Detach());
            }
        }
    }

    // Code points of every plane and lone surrogates, never 0, never a high
    // surrogate right before a low one (the pair would read back as one
    // character).
    std::wstring Text(uint32_t nChars) {
        std::wstring wstr;
        while (wstr.size() < nChars) {
            wchar_t c;
            switch (Below(5)) {
                case 0:
                    c = static_cast<wchar_t>(0x20 + Below(0x5F));
                    break;
                case 1:
                    c = static_cast<wchar_t>(1 + Below(0xD7FF));
                    break;
                case 2:
                    c = static_cast<wchar_t>(0xE000 + Below(0x2000));
                    break;
                case 3:
                    c = static_cast<wchar_t>(0x10000 + Below(0x100000));
                    break;
                default:
                    c = static_cast<wchar_t>(0xD800 + Below(0x800));
                    break;
            }
            const bool bLow = c >= 0xDC00 && c <= 0xDFFF;
            if (bLow && !wstr.empty() && wstr.back() >= 0xD800 && wstr.back() <= 0xDBFF) {
                continue;
            }
            wstr.push_back(c);
        }
        return wstr;
    }

    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(m_rng() % n); }

private:
    std::mt19937 m_rng;
};

}  // namespace QZPARTEST
