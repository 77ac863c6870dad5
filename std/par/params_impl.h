// The container class and the values factory with its twelve pools.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>

#include "pool.h"
#include "std/base/autoptr.h"
#include "std/par/params.h"
#include "std/par/strpool.h"
#include "std/thr/critsec.h"
#include "values.h"

namespace QZPAR {

struct NameLess {
    bool operator()(const QZPAR_STRPOOL::PooledStringHolder& a,
                    const QZPAR_STRPOOL::PooledStringHolder& b) const noexcept {
        return CompareNames(a.View(), b.View()) < 0;
    }
};

using EntryMap = std::map<QZPAR_STRPOOL::PooledStringHolder, QZSTD::CAutoPtr<Value>, NameLess>;

class CParamsImpl : public Params, public EnumValues {
public:
    CParamsImpl() = default;
    ~CParamsImpl() override = default;

    // One count behind both interfaces (the pooled wrapper supplies it).
    int32_t AddRef() override = 0;
    int32_t Release() override = 0;

    bool QueryInterface(const char* szClassName, void** ppObject) override;

    void Clone(Params** ppParams) override;
    void CloneDeep(Params** ppParams) override;
    int32_t Compare(Params* pParams) override;
    void AddValue(const wchar_t* szwName, Value* pValue) override;
    void ReplaceValue(const wchar_t* szwName, Value* pValue) override;
    bool DeleteValue(const wchar_t* szwName, bool bThrowIfAbsent) override;
    void SetValue(const wchar_t* szwName, Value* pValue) override;
    void GetValue(const wchar_t* szwName, Value** ppValue) override;
    bool GetValueNoThrow(const wchar_t* szwName, Value** ppValue) override;
    void GetNames(QZSTD::WStringArray* pNames) override;
    void Clear() override;
    bool DoesExist(const wchar_t* szwName) override;
    void CopyFrom(Params* pSrc) override;
    void MoveFrom(Params* pSrc) override;
    uint32_t GetSize() override;
    void MakeReadOnly() override;

    void EnumerateValues(EnumValuesCallback* pCallback) override;

    bool IsReadOnly() const noexcept { return m_bReadOnly.load(std::memory_order_acquire); }

private:
    class ReaderMark;
    class WriterMark;

    // The entry map of another container of this module, or QZSTD 1187 with
    // szParam.
    static CParamsImpl* ImplOf(Params* pParams, const char* szParam);
    // QZSTD 1187 "value" for a params value that holds this very container.
    void CheckNotSelf(Value* pValue);
    // AddValue (the name must be absent), ReplaceValue (either) and SetValue
    // (the name must exist).
    enum class BindMode { Add, Replace, Set };
    void Bind(const wchar_t* szwName, Value* pValue, BindMode eMode);
    // Clone (bDeep false) or CloneDeep (true) into a new container.
    void CloneInto(Params** ppParams, bool bDeep);

    std::atomic<int32_t> m_nUsage{0};
    EntryMap m_entries;
    std::atomic<bool> m_bReadOnly{false};
};

// The values factory: the reference count, then the twelve pools.
class CValuesFactory : public QZSTD::QZBaseImpl<ValuesFactory, 1>,
                       public QZSTD_POOL2::ValuesPool<CStringValue>,
                       public QZSTD_POOL2::ValuesPool<CBoolValue>,
                       public QZSTD_POOL2::ValuesPool<CIntValue>,
                       public QZSTD_POOL2::ValuesPool<CLongValue>,
                       public QZSTD_POOL2::ValuesPool<CDateTimeValue>,
                       public QZSTD_POOL2::ValuesPool<CDateValue>,
                       public QZSTD_POOL2::ValuesPool<CBinaryValue>,
                       public QZSTD_POOL2::ValuesPool<CFloatValue>,
                       public QZSTD_POOL2::ValuesPool<CDoubleValue>,
                       public QZSTD_POOL2::ValuesPool<CParamsValue>,
                       public QZSTD_POOL2::ValuesPool<CArrayValue>,
                       public QZSTD_POOL2::ValuesPool<CParamsImpl> {
public:
    CValuesFactory();
    ~CValuesFactory() override;

    void CreateStringValue(StringValue** ppVal) override;
    void CreateBoolValue(BoolValue** ppVal) override;
    void CreateIntValue(IntValue** ppVal) override;
    void CreateLongValue(LongValue** ppVal) override;
    void CreateDateTimeValue(DateTimeValue** ppVal) override;
    void CreateDateValue(DateValue** ppVal) override;
    void CreateBinaryValue(BinaryValue** ppVal) override;
    void CreateFloatValue(FloatValue** ppVal) override;
    void CreateDoubleValue(DoubleValue** ppVal) override;
    void CreateParamsValue(ParamsValue** ppVal) override;
    void CreateArrayValue(ArrayValue** ppVal) override;

    // A params value holding a new empty container.
    void CreateEmptyParamsValue(QZSTD::CAutoPtr<CParamsValue>& holder);

    template <class T>
    QZSTD_POOL2::ValuesPool<T>& PoolOf() noexcept {
        return *this;
    }

private:
    QZSTD::CAutoPtr<QZSTD::CriticalSection> m_pCS;
};

// The module's factory, lent; QZSTD 1185 "QZPAR" outside the module's
// initialisation.
CValuesFactory& RequireFactory();

// A new object of class T from its pool (QZSTD 1185 outside the module's
// initialisation).
template <class T>
void NewPooled(QZSTD::CAutoPtr<T>& holder) {
    RequireFactory().PoolOf<T>().Get(holder);
}

}  // namespace QZPAR
