// The value classes: content, Clone and Compare of the eleven types.

#include "values.h"

#include <cstdlib>
#include <cstring>

#include "params_impl.h"
#include "platform/utf.h"
#include "std/base/fatal.h"
#include "std/err/error.h"
#include "std/err/throw.h"

namespace QZPAR {
namespace {

// Null other values are bad parameters; values of different types order by
// type code.  Returns true with *pnResult set when that decides.
bool CompareTypes(Value* pThis, Value* pOther, int32_t* pnResult) {
    if (pOther == nullptr) {
        QZSTD_ThrowBadParam("pValue");
    }
    const uint32_t nThis = pThis->GetType();
    const uint32_t nOther = pOther->GetType();
    // Equal codes leave *pnResult alone and the caller goes on to compare contents. Its
    // static_cast of the other value relies on this test having passed.
    if (nThis == nOther) {
        return false;
    }
    *pnResult = static_cast<int32_t>(nThis) - static_cast<int32_t>(nOther);
    return true;
}

// strcmp and memcmp promise only the sign of their result; this brings it down to -1, 0 or 1.
int32_t Sign(int n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }

// The default arguments are evaluated where the function is called, so the error carries the
// position of the failing check and not of this helper.
[[noreturn]] void ThrowOutOfRange(const char* szFile = __builtin_FILE(),
                                  int32_t nLine = __builtin_LINE()) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdOutOfRange, {nullptr, szFile, nLine});
}

}  // namespace

// Skips the common start and lets the first difference decide; if there is none, the sizes do. The
// order is that of UTF-16 units, also where wchar_t holds whole code points.
int32_t CompareNames(std::wstring_view a, std::wstring_view b) noexcept {
    const size_t nCommon = a.size() < b.size() ? a.size() : b.size();
    size_t i = 0;
    while (i < nCommon && a[i] == b[i]) {
        ++i;
    }
    if (i == nCommon) {
        return ThreeWay(a.size(), b.size());
    }
    // Below the surrogate range code points and UTF-16 units order alike.
    if (static_cast<uint32_t>(a[i]) < 0xD800 && static_cast<uint32_t>(b[i]) < 0xD800) {
        return a[i] < b[i] ? -1 : 1;
    }
    return Sign(QZPLAT::CompareUtf16Order(a.substr(i), b.substr(i)));
}

// ---- string ----------------------------------------------------------------

void CStringValue::SetValue(const wchar_t* szwValue) {
    // Null and the empty text both leave the value without a pool entry, so neither needs the
    // pool.
    if (szwValue == nullptr || *szwValue == L'\0') {
        m_name.Release();
        return;
    }
    // The new text is taken before the old one goes, so a value may be set
    // from its own text.
    QZPAR_STRPOOL::PooledStringHolder text;
    text.Acquire(szwValue);
    m_name = std::move(text);
}

void CStringValue::Clone(Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "ppValue");
    QZSTD::CAutoPtr<CStringValue> pCopy;
    NewPooled(pCopy);
    // The copy shares the pool entry by counting it up, and no text is copied. A value without an
    // entry gives a copy without one, again without asking the pool.
    if (m_name.GetEntry() != nullptr) {
        pCopy->m_name.Assign(m_name);
    }
    *ppValue = pCopy.Detach();
}

int32_t CStringValue::Compare(Value* pValue) {
    int32_t nResult = 0;
    if (CompareTypes(this, pValue, &nResult)) {
        return nResult;
    }
    // The type codes are equal by now, so the cast to the interface holds, and the other text is
    // read through it.
    return CompareNames(m_name.View(), static_cast<StringValue*>(pValue)->GetValue());
}

// ---- scalars ---------------------------------------------------------------

template <class TStored, class TInterface, uint32_t nType>
void CPrimitiveValue<TStored, TInterface, nType>::Clone(Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "ppValue");
    QZSTD::CAutoPtr<CPrimitiveValue> pCopy;
    NewPooled(pCopy);
    pCopy->m_value = m_value;
    *ppValue = pCopy.Detach();
}

template <class TStored, class TInterface, uint32_t nType>
int32_t CPrimitiveValue<TStored, TInterface, nType>::Compare(Value* pValue) {
    int32_t nResult = 0;
    if (CompareTypes(this, pValue, &nResult)) {
        return nResult;
    }
    // Read once into the stored type, so both tests below see the same value.
    const TStored other = static_cast<TInterface*>(pValue)->GetValue();
    // An unordered pair (a NaN on either side) is -1, also a NaN against
    // itself.
    if (m_value == other) {
        return 0;
    }
    return m_value > other ? 1 : -1;
}

// A new scalar type needs its line here, or its Clone and Compare will not link. Int and date-time
// both store int32_t, but their type codes keep them from being compared by content.
template class CPrimitiveValue<bool, BoolValue, VT_BOOL>;
template class CPrimitiveValue<int32_t, IntValue, VT_INT>;
template class CPrimitiveValue<int64_t, LongValue, VT_LONG>;
template class CPrimitiveValue<int32_t, DateTimeValue, VT_DATETIME>;
template class CPrimitiveValue<float, FloatValue, VT_FLOAT>;
template class CPrimitiveValue<double, DoubleValue, VT_DOUBLE>;

// ---- date ------------------------------------------------------------------

void CDateValue::FreeText() noexcept {
    if (m_bOwnsText) {
        std::free(const_cast<char*>(m_szText));
    }
    m_szText = "";
    m_bOwnsText = false;
}

void CDateValue::SetValue(const char* szValue) {
    if (szValue == nullptr) {
        FreeText();
        return;
    }
    // Copied before the old text goes, so a value may be set from its own
    // text; a failed copy leaves the value unset.
    const size_t cb = std::strlen(szValue) + 1;
    char* szCopy = static_cast<char*>(std::malloc(cb));
    if (szCopy == nullptr) {
        FreeText();
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
    std::memcpy(szCopy, szValue, cb);
    // Has to come after the memcpy, since szValue may point into the text freed here.
    FreeText();
    m_szText = szCopy;
    m_bOwnsText = true;
}

void CDateValue::Clone(Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "ppValue");
    QZSTD::CAutoPtr<CDateValue> pCopy;
    NewPooled(pCopy);
    // The flag, not the text, tells set from unset. A value set to "" owns a one-byte copy and its
    // clone does too, while an unset one gives an unset clone.
    if (m_bOwnsText) {
        pCopy->SetValue(m_szText);
    }
    *ppValue = pCopy.Detach();
}

int32_t CDateValue::Compare(Value* pValue) {
    int32_t nResult = 0;
    if (CompareTypes(this, pValue, &nResult)) {
        return nResult;
    }
    // The order is that of the bytes, not of the calendar: "9" comes after "10". An unset value
    // compares equal to one set to "".
    return Sign(std::strcmp(m_szText, static_cast<DateValue*>(pValue)->GetValue()));
}

// ---- binary ----------------------------------------------------------------

void CBinaryValue::ClearValue() noexcept {
    if (m_pnSharers != nullptr) {
        // fetch_sub returns the count before the call, so 1 means the last sharer. Only that one
        // runs the callback and deletes the counter, after the others are done with the buffer.
        if (m_pnSharers->fetch_sub(1, std::memory_order_acq_rel) == 1) {
            m_pfnFree(m_pOutside, m_pContext);
            delete m_pnSharers;
        }
    }
    m_pOutside = nullptr;
    m_nOutsideSize = 0;
    m_pfnFree = nullptr;
    m_pContext = nullptr;
    m_pnSharers = nullptr;
    m_pChunk.Reset();
}

// Takes over the caller's buffer without copying it; the callback runs when the last value sharing
// it lets go. If this throws, the callback has not been stored, so the buffer is still the
// caller's to free, and the value is empty.
void CBinaryValue::SetValue(void* pData, uint32_t nBytes, BinaryFreeCallback pfnFree,
                            void* pContext) {
    ClearValue();
    if (pfnFree == nullptr) {
        QZSTD_ThrowBadParam("callback");
    }
    // Zero bytes are accepted with or without a pointer. The callback is still kept and will run
    // for them.
    QZSTD_CheckOrThrow((pData != nullptr && nBytes > 0) || nBytes == 0,
                       "(value && bytes > 0) || (bytes == 0)");
    // The counter is made before the fields are filled. A failure here therefore leaves no outside
    // buffer behind without a counter.
    m_pnSharers = new (std::nothrow) std::atomic<int32_t>(1);
    if (m_pnSharers == nullptr) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
    }
    m_pOutside = pData;
    m_nOutsideSize = nBytes;
    m_pfnFree = pfnFree;
    m_pContext = pContext;
}

// Copies the bytes into a chunk of the value's own, so the caller keeps its buffer. Zero bytes
// simply empty the value.
void CBinaryValue::SetValue(const void* pData, uint32_t nBytes) {
    if (pData == nullptr && nBytes > 0) {
        ClearValue();
        QZSTD_ThrowAssertFailed("(value && bytes > 0) || (bytes == 0)");
    }
    if (nBytes == 0) {
        ClearValue();
        return;
    }
    // The copy is made before the old content goes, so a value may be set
    // from its own bytes; a failure leaves the value empty.
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk;
    try {
        QZSTD_AllocMemoryChunk(nBytes, pChunk.Out());
    } catch (...) {
        ClearValue();
        throw;
    }
    std::memcpy(pChunk->GetDataPtr(), pData, nBytes);
    ClearValue();
    m_pChunk = std::move(pChunk);
}

// The chunk goes first; without one the outside pointer is returned, which is null for an empty
// value.
const void* CBinaryValue::GetValue() { return m_pChunk ? m_pChunk->GetDataPtr() : m_pOutside; }

uint32_t CBinaryValue::GetSize() {
    return m_pChunk ? static_cast<uint32_t>(m_pChunk->GetDataSize()) : m_nOutsideSize;
}

// The other value must hold an outside buffer, as its counter is used without a test. This value
// must be empty, because its fields are overwritten without being released. The other's own share
// keeps the counter alive meanwhile.
void CBinaryValue::ShareOutside(const CBinaryValue& other) noexcept {
    other.m_pnSharers->fetch_add(1, std::memory_order_relaxed);
    m_pnSharers = other.m_pnSharers;
    m_pOutside = other.m_pOutside;
    m_nOutsideSize = other.m_nOutsideSize;
    m_pfnFree = other.m_pfnFree;
    m_pContext = other.m_pContext;
}

void CBinaryValue::Clone(Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "ppValue");
    QZSTD::CAutoPtr<CBinaryValue> pCopy;
    NewPooled(pCopy);
    // An outside buffer is shared, so original and copy show the same memory and its callback runs
    // once for both. A chunk is copied, which makes the two independent.
    if (m_pnSharers != nullptr) {
        pCopy->ShareOutside(*this);
    } else if (m_pChunk) {
        pCopy->SetValue(m_pChunk->GetDataPtr(), static_cast<uint32_t>(m_pChunk->GetDataSize()));
    }
    *ppValue = pCopy.Detach();
}

int32_t CBinaryValue::Compare(Value* pValue) {
    int32_t nResult = 0;
    if (CompareTypes(this, pValue, &nResult)) {
        return nResult;
    }
    BinaryValue* pOther = static_cast<BinaryValue*>(pValue);
    const uint32_t nSize = GetSize();
    const uint32_t nOtherSize = pOther->GetSize();
    // Size decides before content: the single byte FF comes before the two bytes 00 00.
    if (nSize != nOtherSize) {
        return nSize < nOtherSize ? -1 : 1;
    }
    // Two empty values may both have null pointers, which memcmp must not be given.
    if (nSize == 0) {
        return 0;
    }
    return Sign(std::memcmp(GetValue(), pOther->GetValue(), nSize));
}

// ---- params ----------------------------------------------------------------

CParamsValue::~CParamsValue() {
    if (m_pParams != nullptr) {
        m_pParams->Release();
    }
}

void CParamsValue::SetValue(Params* pParams) {
    // The new object is counted up before the old one is released, so setting the same object
    // again cannot drop its last reference.
    if (pParams != nullptr) {
        pParams->AddRef();
    }
    Params* pOld = m_pParams;
    m_pParams = pParams;
    if (pOld != nullptr) {
        pOld->Release();
    }
}

void CParamsValue::Clone(Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "ppValue");
    QZSTD::CAutoPtr<CParamsValue> pCopy;
    NewPooled(pCopy);
    if (m_pParams != nullptr) {
        QZSTD::CAutoPtr<Params> pParams;
        // The parameters are cloned too, so later changes to one value's set do not reach the
        // other's. The reference made by the clone is handed to the copy, which is why no AddRef
        // follows.
        m_pParams->Clone(pParams.Out());
        pCopy->m_pParams = pParams.Detach();
    }
    *ppValue = pCopy.Detach();
}

int32_t CParamsValue::Compare(Value* pValue) {
    int32_t nResult = 0;
    if (CompareTypes(this, pValue, &nResult)) {
        return nResult;
    }
    Params* pOther = static_cast<ParamsValue*>(pValue)->GetValue();
    // No parameters come before some, and two values without any are equal.
    if (m_pParams == nullptr || pOther == nullptr) {
        return m_pParams == pOther ? 0 : (m_pParams == nullptr ? -1 : 1);
    }
    return m_pParams->Compare(pOther);
}

// ---- array -----------------------------------------------------------------

CArrayValue::~CArrayValue() {
    for (Value* pItem : m_items) {
        if (pItem != nullptr) {
            pItem->Release();
        }
    }
}

void CArrayValue::SetSize(uint32_t nSize) {
    if (nSize >= 0x7FFFFFFF) {
        QZSTD_ThrowBadParam("size");
    }
    if (nSize >= m_items.size()) {
        // New slots are null, which the other methods take as an item without a value. An
        // unchanged size also comes through here and changes nothing.
        QZERR_NoMemoryAsError([&] { m_items.resize(nSize, nullptr); });
        return;
    }
    // The items to drop are copied out first. If that allocation fails the array is unchanged, and
    // when they are released below, the array already has its new size.
    std::vector<Value*> cut = QZERR_NoMemoryAsError(
        [&] { return std::vector<Value*>(m_items.begin() + nSize, m_items.end()); });
    m_items.resize(nSize);
    for (Value* pItem : cut) {
        if (pItem != nullptr) {
            pItem->Release();
        }
    }
}

void CArrayValue::SetAt(uint32_t nIndex, Value* pValue) {
    if (nIndex >= m_items.size()) {
        ThrowOutOfRange();
    }
    // Counting up first keeps the value alive when it is the one already in this slot. The old
    // item is released only once the slot holds the new one.
    if (pValue != nullptr) {
        pValue->AddRef();
    }
    Value* pOld = m_items[nIndex];
    m_items[nIndex] = pValue;
    if (pOld != nullptr) {
        pOld->Release();
    }
}

// The pointer is lent without a reference, so it holds only as long as something else, such as
// this slot, keeps the item. The overload below adds a reference that the caller has to release.
Value* CArrayValue::GetAt(uint32_t nIndex) {
    if (nIndex >= m_items.size()) {
        ThrowOutOfRange();
    }
    return m_items[nIndex];
}

void CArrayValue::GetAt(uint32_t nIndex, Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "value");
    Value* pItem = GetAt(nIndex);
    if (pItem != nullptr) {
        pItem->AddRef();
    }
    *ppValue = pItem;
}

void CArrayValue::Clone(Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "ppValue");
    // Stays in place while the items are cloned, so an array nested in an array holds one guard
    // for each level.
    NestingGuard level;
    QZSTD::CAutoPtr<CArrayValue> pCopy;
    NewPooled(pCopy);
    // All slots exist as null before the first item is cloned. If a later clone throws, the copy's
    // destructor releases those already made and passes over the rest, and no resize moves the
    // slot being written.
    QZERR_NoMemoryAsError([&] { pCopy->m_items.resize(m_items.size(), nullptr); });
    for (size_t i = 0; i < m_items.size(); ++i) {
        if (m_items[i] != nullptr) {
            m_items[i]->Clone(&pCopy->m_items[i]);
        }
    }
    *ppValue = pCopy.Detach();
}

int32_t CArrayValue::Compare(Value* pValue) {
    int32_t nResult = 0;
    if (CompareTypes(this, pValue, &nResult)) {
        return nResult;
    }
    NestingGuard level;
    ArrayValue* pOther = static_cast<ArrayValue*>(pValue);
    const uint32_t nSize = GetSize();
    const uint32_t nOtherSize = pOther->GetSize();
    // The shorter array comes first whatever it holds, so [5] is before [1, 1].
    if (nSize != nOtherSize) {
        return nSize < nOtherSize ? -1 : 1;
    }
    for (uint32_t i = 0; i < nSize; ++i) {
        Value* pA = m_items[i];
        Value* pB = pOther->GetAt(i);
        // An empty slot comes before a filled one, and two empty slots are equal, so the loop goes
        // on.
        if (pA == nullptr || pB == nullptr) {
            if (pA != pB) {
                return pA == nullptr ? -1 : 1;
            }
            continue;
        }
        // The first pair that differs decides: [1, 9] is before [2, 0]. Items of different types
        // are ordered by their type codes, so the result may be other than -1, 0 or 1.
        nResult = pA->Compare(pB);
        if (nResult != 0) {
            return nResult;
        }
    }
    return 0;
}

}  // namespace QZPAR
