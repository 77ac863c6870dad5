// The binary params writer and reader, and the string-value sharing of the
// reader.
#include "std/par/binformat.h"

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <string_view>
#include <unordered_map>

#include "platform/utf.h"
#include "std/base/chunk.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/par/depth.h"

namespace QZPAR {

namespace {

// Stands in a block's count field when there is no container at all; an empty container has count
// 0. Its top bit is set, so CheckCount would refuse it, and the reader has to compare against it
// first.
constexpr uint32_t c_nNoContainer = 0xFFFFFFFF;
constexpr uint32_t c_nMaxTypeCode = VT_ARRAY;
constexpr uint8_t c_nTagArray = VT_ARRAY + 1;
// Text buffers of the reader start with this many elements.
constexpr size_t c_nMinTextBuffer = 100;
// Slots and bytes a declared count may make the reader reserve before the
// elements have arrived.
constexpr uint32_t c_nArraySlotsAhead = 4096;
constexpr uint32_t c_nBinaryBytesAhead = 0x400000;
// Wide characters converted per piece when writing a text.
constexpr size_t c_nTextPiece = 256;

// The default arguments are evaluated at the call, so the error carries the file and line of the
// check that failed and not those of this helper.
[[noreturn]] void ThrowCorrupted(const char* szFile = __builtin_FILE(),
                                 int32_t nLine = __builtin_LINE()) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdCorrupted, {nullptr, szFile, nLine});
}

// Grows a buffer to at least nCount elements and leaves a larger one alone, so text buffers can be
// reused. A null result of Allocate becomes the out-of-memory error here.
template <class T>
void EnsureBuffer(GuardedMemBuffer<T>& buf, size_t nCount) {
    if (buf.GetCount() < nCount && buf.Allocate(nCount) == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
}

struct Utf16Hash {
    size_t operator()(std::wstring_view wsv) const noexcept { return QZPLAT::HashUtf16Units(wsv); }
};

// Keeps one StringValue per distinct text and hands the same object out again for an equal text.
// The map owns its values and its keys point into them, so a shared value must keep its text
// unchanged for as long as the pool lives.
class PooledStringsImpl : public PooledStrings {
public:
    PooledStringsImpl() : m_map(8) { m_map.max_load_factor(1.0f); }

    // Null and empty text are the same key and share one value. A miss creates the value before
    // entering it, so a creation that throws leaves the map as it was.
    void Intern(const wchar_t* szwText, StringValue** ppVal) override {
        QZSTD_CheckOutParam(ppVal, "ppVal");
        const std::wstring_view wsvText(szwText != nullptr ? szwText : L"");
        auto it = m_map.find(wsvText);
        if (it == m_map.end()) {
            QZSTD::CAutoPtr<StringValue> pValue;
            CreateStringValue(wsvText.data(), pValue.Out());
            // The key is the value's own text: it lives exactly as long as
            // the entry.
            const wchar_t* szwKey = pValue->GetValue();
            it =
                m_map
                    .emplace(std::wstring_view(szwKey != nullptr ? szwKey : L""), std::move(pValue))
                    .first;
        }
        it->second.CopyTo(ppVal);
        QZSTD_CheckOrThrow(*ppVal != nullptr, "*ppVal");
    }

private:
    std::unordered_map<std::wstring_view, QZSTD::CAutoPtr<StringValue>, Utf16Hash> m_map;
};

// Runs fnCreate with an out pointer of the value's own type and hands the
// result out as a Value.
template <class T, class Create>
void HandOut(Value** ppValue, Create&& fnCreate) {
    // A Value** cannot stand in for a T**, so creation goes through a pointer of the exact type,
    // which is then converted to the base. If fnCreate throws, *ppValue has not been touched.
    T* pValue = nullptr;
    fnCreate(&pValue);
    *ppValue = pValue;
}

// Callback for BinaryValue::SetValue: pContext is the chunk, whose reference ReadBinaryValue
// passed over with the bytes. pData lies inside that chunk and needs no release of its own.
void ReleaseChunk(void* pData, void* pContext) {
    static_cast<QZSTD::MemoryChunk2*>(pContext)->Release();
}

}  // namespace

void CreatePooledStrings(QZSTD::CAutoPtr<PooledStrings>& pHolder) {
    pHolder.Attach(new QZSTD::RcClassImpl<PooledStringsImpl, 1>());
}

// --- Writer -----------------------------------------------------------------

bool CParamsBinWriter::QueryInterface(const char* szClassName, void** ppObject) {
    QZSTD_CheckOutParam(ppObject, "ppObject");
    void* pFound = QZSTD::FindInterfaceOf<EnumValuesCallback>(this, szClassName);
    if (pFound == nullptr) {
        return false;
    }
    AddRef();
    *ppObject = pFound;
    return true;
}

// Writes the entry count and then the entries, which EnumerateValues delivers to OnValue; a nested
// container comes back here through WriteBinValue. The count is out before the first entry, so the
// container must not change meanwhile and the enumeration has to deliver exactly that many.
void CParamsBinWriter::WriteBinParams(Params* pParams) {
    if (pParams == nullptr) {
        m_writer.WriteValue(c_nNoContainer);
        return;
    }
    // Counts one level until the function returns, which ends the recursion for a container that
    // holds itself. A missing container returns above and costs no level.
    NestingGuard level;
    const uint32_t nCount = pParams->GetSize();
    QZSTD::CAutoPtr<EnumValues> pEnum;
    if (!pParams->QueryInterface(EnumValues::c_szInterfaceName,
                                 reinterpret_cast<void**>(pEnum.Out()))) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNotImplemented, nullptr);
    }
    m_writer.WriteValue(nCount);
    pEnum->EnumerateValues(this);
}

void CParamsBinWriter::OnValue(const wchar_t* szwName, Value* pValue) {
    // ReadBinParams refuses an entry with an empty name or without a value, so such an entry must
    // not get into a document.
    QZSTD_CheckOrThrow(szwName != nullptr && szwName[0] != 0 && pValue != nullptr,
                       "szwName != NULL && szwName[0] != 0 && pValue != NULL");
    WriteText(szwName);
    WriteBinValue(pValue);
}

// Stores the number of UTF-16 units and then the units, without a terminator. Null is stored like
// empty text, as length 0, so the difference is gone after reading.
void CParamsBinWriter::WriteText(const wchar_t* szwText) {
    const std::wstring_view wsvText(szwText != nullptr ? szwText : L"");
    // Usually the length and the units go straight into the buffer, the
    // length patched in once the units are counted.
    if (unsigned char* p = m_writer.Reserve(sizeof(uint32_t) + wsvText.size() * 4)) {
        // Four bytes per wide character are enough, since one becomes at most two units. For "a"
        // and U+1F600, 4 + 2 * 4 = 12 bytes are reserved; the units take 6, so nUnits is 3 and 10
        // bytes are committed.
        const size_t nBytes = QZPLAT::WideToUtf16LeBuffer(wsvText, p + sizeof(uint32_t));
        const uint32_t nUnits = static_cast<uint32_t>(nBytes / 2);
        std::memcpy(p, &nUnits, sizeof(nUnits));
        m_writer.Commit(sizeof(uint32_t) + nBytes);
        return;
    }
    m_writer.WriteValue(static_cast<uint32_t>(QZPLAT::Utf16Length(wsvText)));
    unsigned char abUnits[c_nTextPiece * 4];
    for (size_t i = 0; i < wsvText.size(); i += c_nTextPiece) {
        // A character outside the BMP is one wide character here, so cutting the text every 256 of
        // them cannot split its pair, and 256 * 4 bytes hold the largest piece.
        const size_t nBytes = QZPLAT::WideToUtf16LeBuffer(wsvText.substr(i, c_nTextPiece), abUnits);
        m_writer.Write(abUnits, nBytes);
    }
}

// Writes the tag, which is the type code plus one, and then the payload; containers and arrays
// come back into this method for their contents. Null is the single byte 0, which the reader takes
// in an array slot but not as a named entry.
void CParamsBinWriter::WriteBinValue(Value* pValue) {
    if (pValue == nullptr) {
        m_writer.WriteValue<uint8_t>(0);
        return;
    }
    const uint32_t nType = pValue->GetType();
    if (nType > c_nMaxTypeCode) {
        ThrowCorrupted();
    }
    m_writer.WriteValue(static_cast<uint8_t>(nType + 1));
    switch (nType) {
        case VT_STRING:
            WriteText(static_cast<StringValue*>(pValue)->GetValue());
            break;
        case VT_BOOL:
            m_writer.WriteValue<uint8_t>(static_cast<BoolValue*>(pValue)->GetValue() ? 1 : 0);
            break;
        case VT_INT:
            m_writer.WriteValue(static_cast<IntValue*>(pValue)->GetValue());
            break;
        case VT_LONG:
            m_writer.WriteValue(static_cast<LongValue*>(pValue)->GetValue());
            break;
        case VT_DATETIME:
            m_writer.WriteValue(
                static_cast<int64_t>(static_cast<DateTimeValue*>(pValue)->GetValue()));
            break;
        case VT_DATE: {
            const char* szText = static_cast<DateValue*>(pValue)->GetValue();
            const uint32_t nBytes =
                szText != nullptr ? static_cast<uint32_t>(std::strlen(szText)) : 0;
            m_writer.WriteValue(nBytes);
            m_writer.Write(szText, nBytes);
            break;
        }
        case VT_BINARY: {
            auto* pBinary = static_cast<BinaryValue*>(pValue);
            const uint32_t nBytes = pBinary->GetSize();
            m_writer.WriteValue(nBytes);
            if (nBytes != 0) {
                m_writer.Write(pBinary->GetValue(), nBytes);
            }
            break;
        }
        case VT_FLOAT:
            m_writer.WriteValue(static_cast<FloatValue*>(pValue)->GetValue());
            break;
        case VT_DOUBLE:
            m_writer.WriteValue(static_cast<DoubleValue*>(pValue)->GetValue());
            break;
        case VT_PARAMS:
            WriteBinParams(static_cast<ParamsValue*>(pValue)->GetValue());
            break;
        case VT_ARRAY: {
            NestingGuard level;
            auto* pArray = static_cast<ArrayValue*>(pValue);
            const uint32_t nSize = pArray->GetSize();
            m_writer.WriteValue(nSize);
            for (uint32_t i = 0; i < nSize; ++i) {
                QZSTD::CAutoPtr<Value> pElement;
                // An empty slot leaves pElement null and is written as tag 0, which keeps the
                // later elements at their indexes.
                pArray->GetAt(i, pElement.Out());
                WriteBinValue(pElement);
            }
            break;
        }
        default:  // the empty value: no payload
            break;
    }
}

// --- Reader -----------------------------------------------------------------

CParamsBinReader::CParamsBinReader(CBinReader& reader, bool bIntern) : m_reader(reader) {
    QZPAR_GetValuesFactory(m_pFactory.Out());
    if (bIntern) {
        CreatePooledStrings(m_pPool);
    }
}

CParamsBinReader::~CParamsBinReader() = default;

// Refuses counts with the top bit set and counts above the reader's present limit; the limit
// itself passes. Counts come straight from the input, so this has to run before one sizes an
// allocation or a loop.
uint32_t CParamsBinReader::CheckCount(uint32_t nCount) {
    if (static_cast<int32_t>(nCount) < 0 || nCount > m_reader.GetCountLimit()) {
        ThrowCorrupted();
    }
    return nCount;
}

// Leaves *ppParams unset for a missing container. Otherwise the container is built in a local
// holder and handed out at the end, so a failure halfway releases it and the caller gets nothing.
void CParamsBinReader::ReadBinParams(Params** ppParams) {
    QZSTD_CheckOutParam(ppParams, "ppParams");
    const uint32_t nCount = m_reader.ReadValue<uint32_t>();
    if (nCount == c_nNoContainer) {
        return;
    }
    CheckCount(nCount);
    NestingGuard level;
    QZSTD::CAutoPtr<Params> pParams;
    CreateParamsContainer(pParams.Out());
    if (nCount != 0) {
        // Local and not a member like m_wbufText: the name is needed again after ReadBinValue,
        // which may read nested blocks with names of their own. A shared buffer would hold the
        // last inner name by then.
        GuardedMemBuffer<wchar_t> wbufName;
        EnsureBuffer(wbufName, c_nMinTextBuffer);
        for (uint32_t i = 0; i < nCount; ++i) {
            const uint32_t nChars = m_reader.ReadWString(wbufName);
            // An empty name, or one with a zero unit in it, names nothing
            // that a container can hold.
            if (nChars == 0 || std::wmemchr(wbufName.GetData(), L'\0', nChars) != nullptr) {
                ThrowCorrupted();
            }
            QZSTD::CAutoPtr<Value> pValue;
            ReadBinValue(pValue.Out());
            if (!pValue) {
                ThrowCorrupted();
            }
            pParams->AddValue(wbufName.GetData(), pValue);
        }
    }
    *ppParams = pParams.Detach();
}

void CParamsBinReader::ReadBinValue(Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "ppValue");
    const uint8_t nTag = m_reader.ReadValue<uint8_t>();
    if (nTag == 0) {
        return;
    }
    // Tag 1 would be type 0, the empty value, which has no case below. With 0 gone already, the
    // tags 2 to 12 get through, and each has its case.
    if (nTag == 1 || nTag > c_nTagArray) {
        ThrowCorrupted();
    }
    switch (nTag - 1) {
        case VT_STRING:
            EnsureBuffer(m_wbufText, c_nMinTextBuffer);
            m_reader.ReadWString(m_wbufText);
            HandOut<StringValue>(ppValue, [&](StringValue** pp) {
                if (m_pPool) {
                    m_pPool->Intern(m_wbufText.GetData(), pp);
                } else {
                    CreateStringValue(m_wbufText.GetData(), pp);
                }
            });
            break;
        case VT_BOOL: {
            const bool bValue = m_reader.ReadValue<uint8_t>() != 0;
            HandOut<BoolValue>(ppValue, [&](BoolValue** pp) { CreateBoolValue(bValue, pp); });
            break;
        }
        case VT_INT: {
            const int32_t nValue = m_reader.ReadValue<int32_t>();
            HandOut<IntValue>(ppValue, [&](IntValue** pp) { CreateIntValue(nValue, pp); });
            break;
        }
        case VT_LONG: {
            const int64_t nValue = m_reader.ReadValue<int64_t>();
            HandOut<LongValue>(ppValue, [&](LongValue** pp) { CreateLongValue(nValue, pp); });
            break;
        }
        case VT_DATETIME: {
            // The value is the low 32 bits of the stored number.
            const int32_t nValue = static_cast<int32_t>(m_reader.ReadValue<int64_t>());
            HandOut<DateTimeValue>(ppValue,
                                   [&](DateTimeValue** pp) { CreateDateTimeValue(nValue, pp); });
            break;
        }
        case VT_DATE:
            EnsureBuffer(m_abufDate, c_nMinTextBuffer);
            m_reader.ReadAString(m_abufDate);
            HandOut<DateValue>(ppValue,
                               [&](DateValue** pp) { CreateDateValue(m_abufDate.GetData(), pp); });
            break;
        case VT_BINARY:
            ReadBinaryValue(ppValue);
            break;
        case VT_FLOAT: {
            const float fValue = m_reader.ReadValue<float>();
            HandOut<FloatValue>(ppValue, [&](FloatValue** pp) { CreateFloatValue(fValue, pp); });
            break;
        }
        case VT_DOUBLE: {
            const double dValue = m_reader.ReadValue<double>();
            HandOut<DoubleValue>(ppValue, [&](DoubleValue** pp) { CreateDoubleValue(dValue, pp); });
            break;
        }
        case VT_PARAMS: {
            QZSTD::CAutoPtr<Params> pParams;
            ReadBinParams(pParams.Out());
            HandOut<ParamsValue>(ppValue,
                                 [&](ParamsValue** pp) { CreateParamsValue(pParams, pp); });
            break;
        }
        case VT_ARRAY:
            ReadArrayValue(ppValue);
            break;
    }
}

void CParamsBinReader::ReadBinaryValue(Value** ppValue) {
    const uint32_t nBytes = CheckCount(m_reader.ReadValue<uint32_t>());
    QZSTD::CAutoPtr<BinaryValue> pBinary;
    m_pFactory->CreateBinaryValue(pBinary.Out());
    if (nBytes != 0) {
        QZSTD::CAutoPtr<QZSTD::MemoryChunk2> pChunk;
        QZSTD_AllocMemoryChunk2(std::min(nBytes, c_nBinaryBytesAhead), pChunk.Out());
        m_reader.ReadIntoChunk(pChunk, nBytes);
        // The value keeps the chunk's bytes without copying them and
        // releases the chunk when it lets them go.
        void* pData = pChunk->GetDataPtr();
        pBinary->SetValue(pData, nBytes, ReleaseChunk, pChunk.Get());
        // The value now owns the reference that ReleaseChunk gives back, so the holder lets go of
        // it without releasing. Until SetValue has returned, the holder still releases the chunk
        // on a failure.
        pChunk.Detach();
    }
    *ppValue = pBinary.Detach();
}

void CParamsBinReader::ReadArrayValue(Value** ppValue) {
    const uint32_t nCount = CheckCount(m_reader.ReadValue<uint32_t>());
    NestingGuard level;
    QZSTD::CAutoPtr<ArrayValue> pArray;
    m_pFactory->CreateArrayValue(pArray.Out());
    // The slots grow with the elements that arrive; the declared count alone
    // reserves no more than a few thousand.
    uint32_t nSlots = std::min(nCount, c_nArraySlotsAhead);
    pArray->SetSize(nSlots);
    for (uint32_t i = 0; i < nCount; ++i) {
        QZSTD::CAutoPtr<Value> pElement;
        ReadBinValue(pElement.Out());
        // The element is read before the slots grow, so input that ends early is not paid for in
        // advance. For a count of 10000 the slots go from 4096 to 8192 at i = 4096 and to 10000 at
        // i = 8192. The product is taken in 64 bits so that doubling cannot wrap.
        if (i == nSlots) {
            nSlots = static_cast<uint32_t>(std::min<uint64_t>(nCount, uint64_t{nSlots} * 2));
            pArray->SetSize(nSlots);
        }
        if (pElement) {
            pArray->SetAt(i, pElement);
        }
    }
    *ppValue = pArray.Detach();
}

}  // namespace QZPAR
