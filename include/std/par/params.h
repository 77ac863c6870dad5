// The params container and its typed values: the framework's hierarchical
// value store, and the module functions that create them.
//
// A container binds non-empty wide names to value objects; a params value
// holds a nested container and an array value a list of values, so trees nest
// to any depth (walks over them stop at the bound of std/par/depth.h).
// Containers and values are reference counted and made only by the values
// factory, which exists while the params module is initialised
// (QZPAR_Initialize .. QZPAR_Deinitialize).
//
// Names are ordered by UTF-16 code units, case-sensitively, as wcscmp orders
// them on the platform the formats come from.
//
// Threads: any number of threads may read one container at a time; a writer
// must be alone.  The container's usage guard does not wait: a conflicting
// entry is a fatal stop, as is any write on a read-only container.  Value
// objects have no lock: one value must not be changed while another thread
// uses it.
#pragma once

#include <cstdint>
#include <vector>

#include "std/base/heapstr.h"
#include "std/base/qzbase.h"
#include "std/par/depth.h"

namespace QZPAR {

// Type codes, shared with the binary and XML forms (0 there stands for an
// empty value and names no class).
enum ValueType : uint32_t {
    VT_STRING = 1,
    VT_BOOL = 2,
    VT_INT = 3,
    VT_LONG = 4,
    VT_DATETIME = 5,
    VT_DATE = 6,
    VT_BINARY = 7,
    VT_FLOAT = 8,
    VT_DOUBLE = 9,
    VT_PARAMS = 10,
    VT_ARRAY = 11,
};

class Params;

// A typed value.  Clone's out pointer must be non-null and point to null
// (QZSTD 1187 "ppValue").  Compare orders values by type code first (the
// result is then the difference of the codes), then by content; a null other
// value is QZSTD 1187 "pValue".
class Value : public QZSTD::QZBase {
public:
    virtual uint32_t GetType() = 0;
    virtual void Clone(Value** ppValue) = 0;
    virtual int32_t Compare(Value* pValue) = 0;

protected:
    virtual ~Value() = default;
};

// Wide text kept in the strings pool.  A null or empty text leaves the value
// without text, which reads "".  GetValue lends the text while the value keeps
// it.
class StringValue : public Value {
public:
    virtual void SetValue(const wchar_t* szwValue) = 0;
    virtual void AssignValue(const wchar_t* szwValue) = 0;
    virtual const wchar_t* GetValue() = 0;
};

class BoolValue : public Value {
public:
    virtual void SetValue(bool bValue) = 0;
    virtual bool GetValue() = 0;
};

class IntValue : public Value {
public:
    virtual void SetValue(int32_t nValue) = 0;
    virtual int32_t GetValue() = 0;
};

class LongValue : public Value {
public:
    virtual void SetValue(int64_t nValue) = 0;
    virtual int64_t GetValue() = 0;
};

// Seconds since 1970-01-01 in 32 bits; any negative value is stored as -1
// ("no date").
class DateTimeValue : public Value {
public:
    virtual void SetValue(int32_t nValue) = 0;
    virtual int32_t GetValue() = 0;
};

// Narrow text, not validated; null leaves it unset (reads "").
class DateValue : public Value {
public:
    virtual void SetValue(const char* szValue) = 0;
    virtual const char* GetValue() = 0;
};

class FloatValue : public Value {
public:
    virtual void SetValue(float fValue) = 0;
    virtual float GetValue() = 0;
};

class DoubleValue : public Value {
public:
    virtual void SetValue(double dValue) = 0;
    virtual double GetValue() = 0;
};

// Called once with the data pointer and the context when the last value
// sharing an outside buffer lets it go.
using BinaryFreeCallback = void (*)(void* pData, void* pContext);

// Bytes: an own copy, or an outside buffer shared (counted) by the value and
// its clones.  Both setters clear the value first; then a null callback is
// QZSTD 1187 "callback" and null data with a size above 0 QZSTD 1198.
class BinaryValue : public Value {
public:
    // Takes over the caller's buffer without copying it.
    virtual void SetValue(void* pData, uint32_t nBytes, BinaryFreeCallback pfnFree,
                          void* pContext) = 0;
    // Copies the bytes; size 0 leaves the value empty.
    virtual void SetValue(const void* pData, uint32_t nBytes) = 0;
    virtual const void* GetValue() = 0;
    virtual uint32_t GetSize() = 0;
};

// One reference to a nested container, or null.  GetValue lends it.
class ParamsValue : public Value {
public:
    virtual void SetValue(Params* pParams) = 0;
    virtual Params* GetValue() = 0;
};

// An ordered list of values; an element may be null.  A size of 0x7FFFFFFF or
// more is QZSTD 1187 "size"; an index at or beyond the size QZSTD 1188.
class ArrayValue : public Value {
public:
    virtual void SetSize(uint32_t nSize) = 0;
    virtual uint32_t GetSize() = 0;
    virtual void SetAt(uint32_t nIndex, Value* pValue) = 0;
    // The element, lent.
    virtual Value* GetAt(uint32_t nIndex) = 0;
    // The element with a reference added; the out pointer must be non-null
    // and point to null (QZSTD 1187 "value").
    virtual void GetAt(uint32_t nIndex, Value** ppValue) = 0;
};

class EnumValuesCallback : public QZSTD::QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZPAR::EnumValuesCallback";

    // Name and value are lent for the duration of the call.
    virtual void OnValue(const wchar_t* szwName, Value* pValue) = 0;

protected:
    virtual ~EnumValuesCallback() = default;
};

// Enumeration of a container's entries in entry order.  An error thrown by
// the callback ends the enumeration and passes to the caller.
class EnumValues : public QZSTD::QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZPAR::EnumValues";

    virtual void EnumerateValues(EnumValuesCallback* pCallback) = 0;

protected:
    virtual ~EnumValues() = default;
};

// The container.  Every operation checks its pointer arguments first (QZSTD
// 1187 with the parameter's name; a bad value or out pointer is reported
// before a bad name) and changes nothing when a check fails.  Names must be
// non-null and non-empty.  Absent names are QZPAR 1044, an existing name in
// AddValue QZPAR 1043.  Compare, CopyFrom and MoveFrom accept only containers
// made by this module (anything else is QZSTD 1187).
class Params : public QZSTD::QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZPAR::Params";

    // A new container holding a Clone of every value: shares no value object
    // with this one.
    virtual void Clone(Params** ppParams) = 0;
    // A new container whose params values are rebuilt around CloneDeep copies
    // of their containers; every other value object is shared.
    virtual void CloneDeep(Params** ppParams) = 0;
    // Orders by size, then by the first differing name, then by the first
    // differing value; 0 when equal.
    virtual int32_t Compare(Params* pParams) = 0;
    // The container takes a reference on the value (shared, not copied).  A
    // params value that holds this very container is refused (QZSTD 1187
    // "value").
    virtual void AddValue(const wchar_t* szwName, Value* pValue) = 0;
    virtual void ReplaceValue(const wchar_t* szwName, Value* pValue) = 0;
    virtual bool DeleteValue(const wchar_t* szwName, bool bThrowIfAbsent) = 0;
    virtual void SetValue(const wchar_t* szwName, Value* pValue) = 0;
    // The stored value with a reference added.
    virtual void GetValue(const wchar_t* szwName, Value** ppValue) = 0;
    virtual bool GetValueNoThrow(const wchar_t* szwName, Value** ppValue) = 0;
    // Fills the caller's empty array with framework-heap copies of the names
    // in entry order; free it with QZSTD_FreeWStringArray.
    virtual void GetNames(QZSTD::WStringArray* pNames) = 0;
    virtual void Clear() = 0;
    virtual bool DoesExist(const wchar_t* szwName) = 0;
    // Binds every name of the source to a Clone of its value; entries absent
    // from the source stay.  All clones are made before anything is bound.
    virtual void CopyFrom(Params* pSrc) = 0;
    // Binds the source's value objects themselves, then empties the source.
    // The source must be another container and writable (a read-only source
    // is a fatal stop before anything here changes).
    virtual void MoveFrom(Params* pSrc) = 0;
    virtual uint32_t GetSize() = 0;
    // One-way: freezes the entries of this container and of the containers
    // of its params values (not those inside arrays).
    virtual void MakeReadOnly() = 0;

protected:
    virtual ~Params() = default;
};

// The source of containers and values.  Each operation's out pointer must be
// non-null and point to null (QZSTD 1187 "ppVal"); the object handed out
// carries one reference.
class ValuesFactory : public QZSTD::QZBase {
public:
    virtual void CreateStringValue(StringValue** ppVal) = 0;
    virtual void CreateBoolValue(BoolValue** ppVal) = 0;
    virtual void CreateIntValue(IntValue** ppVal) = 0;
    virtual void CreateLongValue(LongValue** ppVal) = 0;
    virtual void CreateDateTimeValue(DateTimeValue** ppVal) = 0;
    virtual void CreateDateValue(DateValue** ppVal) = 0;
    virtual void CreateBinaryValue(BinaryValue** ppVal) = 0;
    virtual void CreateFloatValue(FloatValue** ppVal) = 0;
    virtual void CreateDoubleValue(DoubleValue** ppVal) = 0;
    // Holds a new empty container.
    virtual void CreateParamsValue(ParamsValue** ppVal) = 0;
    virtual void CreateArrayValue(ArrayValue** ppVal) = 0;

protected:
    virtual ~ValuesFactory() = default;
};

// Creation functions: value first, out pointer second (non-null, pointing to
// null: QZSTD 1187 "ppValue").  Outside the module's initialisation: QZSTD
// 1185 "Object QZPAR is not initialized".
void CreateStringValue(const wchar_t* szwValue, StringValue** ppValue);
void CreateBoolValue(bool bValue, BoolValue** ppValue);
void CreateIntValue(int32_t nValue, IntValue** ppValue);
void CreateLongValue(int64_t nValue, LongValue** ppValue);
// A time outside [-1, 2^31 - 1] is stored as -1 ("no date").
void CreateDateTimeValue(int64_t nTime, DateTimeValue** ppValue);
void CreateDateValue(const char* szValue, DateValue** ppValue);
void CreateFloatValue(float fValue, FloatValue** ppValue);
void CreateDoubleValue(double dValue, DoubleValue** ppValue);
// The container (null allowed) replaces the empty one the factory puts in.
void CreateParamsValue(Params* pParams, ParamsValue** ppValue);

// The names of a container in entry order, lent: valid while the container
// keeps those entries.  A null container leaves the vector empty.
void GetParamsNames(Params* pParams, std::vector<const wchar_t*>& names);

}  // namespace QZPAR

// Counted start-up and shut-down of the params module; each takes a counted
// reference on the framework.  Never throw: a failure is a fatal stop.
void QZPAR_Initialize() noexcept;
void QZPAR_Deinitialize() noexcept;

// The values factory with a reference added (out pointer non-null and null:
// QZSTD 1187 "ppFact"); QZSTD 1185 outside the module's initialisation.
void QZPAR_GetValuesFactory(QZPAR::ValuesFactory** ppFact);

// An empty, writable container (out pointer non-null and null: QZSTD 1187
// "ppParams"); QZSTD 1185 outside the module's initialisation.
void CreateParamsContainer(QZPAR::Params** ppParams);
