// The value classes behind the eleven value interfaces.  Objects are made
// only through their pools (PooledQZBaseImpl over each class); the classes
// here hold the content and implement the operations.
#pragma once

#include <cstdint>
#include <vector>

#include "std/base/autoptr.h"
#include "std/base/chunk.h"
#include "std/par/params.h"
#include "std/par/strpool.h"

namespace QZPAR {

// Keeps no characters of its own: the text lives in the pooled holder, and GetValue lends a
// pointer into it. AssignValue is the same operation as SetValue here.
class CStringValue : public StringValue {
public:
    uint32_t GetType() override { return VT_STRING; }
    void Clone(Value** ppValue) override;
    int32_t Compare(Value* pValue) override;
    void SetValue(const wchar_t* szwValue) override;
    void AssignValue(const wchar_t* szwValue) override { SetValue(szwValue); }
    const wchar_t* GetValue() override { return m_name.GetText(); }
    ~CStringValue() override = default;

    // Shares the other value's pooled text.
    void ShareText(const CStringValue& other) { m_name.Assign(other.m_name); }

private:
    QZPAR_STRPOOL::PooledStringHolder m_name;
};

// The six scalar types: one stored value.
template <class TStored, class TInterface, uint32_t nType>
class CPrimitiveValue : public TInterface {
public:
    uint32_t GetType() override { return nType; }
    void Clone(Value** ppValue) override;
    int32_t Compare(Value* pValue) override;
    void SetValue(TStored value) override { m_value = Normalize(value); }
    TStored GetValue() override { return m_value; }
    ~CPrimitiveValue() override = default;

private:
    // Folds each negative date-time into the single value -1, so -5 is stored as -1 while 0 and 7
    // stay as they are. The other five types pass through untouched, and if constexpr keeps the
    // sign test out of their code. SetValue must go through here, or two negative times could
    // compare as different.
    static TStored Normalize(TStored value) {
        if constexpr (nType == VT_DATETIME) {
            return value < 0 ? -1 : value;
        } else {
            return value;
        }
    }

    // Braces give a fresh object 0, 0.0 or false, so GetValue is defined before the first
    // SetValue.
    TStored m_value{};
};

using CBoolValue = CPrimitiveValue<bool, BoolValue, VT_BOOL>;
using CIntValue = CPrimitiveValue<int32_t, IntValue, VT_INT>;
using CLongValue = CPrimitiveValue<int64_t, LongValue, VT_LONG>;
using CDateTimeValue = CPrimitiveValue<int32_t, DateTimeValue, VT_DATETIME>;
using CFloatValue = CPrimitiveValue<float, FloatValue, VT_FLOAT>;
using CDoubleValue = CPrimitiveValue<double, DoubleValue, VT_DOUBLE>;

class CDateValue : public DateValue {
public:
    uint32_t GetType() override { return VT_DATE; }
    void Clone(Value** ppValue) override;
    int32_t Compare(Value* pValue) override;
    void SetValue(const char* szValue) override;
    const char* GetValue() override { return m_szText; }
    ~CDateValue() override { FreeText(); }

private:
    void FreeText() noexcept;

    // Starts at a literal, so GetValue gives a terminated text even before SetValue. The literal
    // must not be freed, which is why ownership is tracked apart from the pointer.
    const char* m_szText = "";
    bool m_bOwnsText = false;
};

// Content has two forms: bytes in a chunk, or a caller's buffer that comes with a callback to free
// it. Clones of the second form point at the same buffer.
class CBinaryValue : public BinaryValue {
public:
    uint32_t GetType() override { return VT_BINARY; }
    void Clone(Value** ppValue) override;
    int32_t Compare(Value* pValue) override;
    void SetValue(void* pData, uint32_t nBytes, BinaryFreeCallback pfnFree,
                  void* pContext) override;
    void SetValue(const void* pData, uint32_t nBytes) override;
    const void* GetValue() override;
    uint32_t GetSize() override;
    ~CBinaryValue() override { ClearValue(); }

private:
    // Lets go of the content: the outside buffer's callback runs when this
    // was its last sharer.
    void ClearValue() noexcept;
    void ShareOutside(const CBinaryValue& other) noexcept;

    QZSTD::CAutoPtr<QZSTD::MemoryChunk> m_pChunk;
    void* m_pOutside = nullptr;
    uint32_t m_nOutsideSize = 0;
    BinaryFreeCallback m_pfnFree = nullptr;
    void* m_pContext = nullptr;
    // Allocated apart from the value because sharers can go in any order. Atomic because they may
    // be let go on different threads at once.
    std::atomic<int32_t>* m_pnSharers = nullptr;
};

class CParamsValue : public ParamsValue {
public:
    uint32_t GetType() override { return VT_PARAMS; }
    void Clone(Value** ppValue) override;
    int32_t Compare(Value* pValue) override;
    void SetValue(Params* pParams) override;
    // Lends the pointer without adding a reference, so the caller must not release it. It is null
    // until a container has been set.
    Params* GetValue() override { return m_pParams; }
    ~CParamsValue() override;

private:
    Params* m_pParams = nullptr;
};

class CArrayValue : public ArrayValue {
public:
    uint32_t GetType() override { return VT_ARRAY; }
    void Clone(Value** ppValue) override;
    int32_t Compare(Value* pValue) override;
    void SetSize(uint32_t nSize) override;
    uint32_t GetSize() override { return static_cast<uint32_t>(m_items.size()); }
    void SetAt(uint32_t nIndex, Value* pValue) override;
    Value* GetAt(uint32_t nIndex) override;
    void GetAt(uint32_t nIndex, Value** ppValue) override;
    ~CArrayValue() override;

private:
    // Each non-null slot accounts for one reference. The vector does not release raw pointers, so
    // shrinking, overwriting and destruction have to do it. Null slots are allowed.
    std::vector<Value*> m_items;
};

// Three-way results as -1, 0 or 1.
template <class T>
inline int32_t ThreeWay(const T& a, const T& b) {
    // Uses only operator<, so ThreeWay(3, -7) fails the first test, passes the second and gives 1.
    // Operands where neither is below the other give 0, which would make a NaN look equal to every
    // number.
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Name order of containers and string values: UTF-16 code units, as -1, 0, 1.
int32_t CompareNames(std::wstring_view a, std::wstring_view b) noexcept;

}  // namespace QZPAR
