// Trace statements: the call every module writes to trace, and the level test
// behind it.
//
//   QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, L"QZSTD", L"Error %u/0x%X occured in %hs@%d\n",
//                   nCode, nSub, szFile, nLine);
//
// A statement names its level (higher is more detail), its trace module and a
// wide format with the Windows conversion rules ("%ls"/"%s" wide text, "%hs"
// narrow text, "%I64d"/"%lld" 64-bit).  Arguments travel as type codes with
// pointers to their values; the formatter checks every conversion against its
// argument and writes a mismatch into the line as text, so a wrong format never
// crashes the process.  A statement above every level in use costs one relaxed
// load; one above the level its module is given a few more: no lock, no
// allocation, no formatting.
//
// Accepted argument types: bool, char, wchar_t, the integer types (by size and
// signedness; 8-byte types such as long, size_t and uint64_t are 64-bit and
// print in full with "%ld", "%zu", "%lld", "%I64u"), enums (by their
// underlying type), float and double, narrow and wide C strings and any other
// pointer.  Pass std::wstring and std::string as .c_str().
//
// Implemented in std/trc/traceformat.cpp (the statement and its format) and
// std/trc/traceinfo.cpp (the level test).
#pragma once

#include <cstdint>
#include <type_traits>

#include "std/trc/traceinfo.h"

namespace QZSTDTRC {

// Trace levels: a module configured at level n writes the statements of
// levels 1 to n, so a higher level is more detail.
inline constexpr int32_t c_nLevelSummary = 1;  // start-up stages, settings, internal faults and
                                               // the short line of every caught error
inline constexpr int32_t c_nLevelNotice = 2;   // changes worth a line of their own (deletions)
inline constexpr int32_t c_nLevelInfo = 3;     // results of lookups
inline constexpr int32_t c_nLevelCalls = 4;    // each call with its arguments
inline constexpr int32_t c_nLevelFull = 5;     // the full record of every caught error and
                                               // of each object stored or removed
inline constexpr int32_t c_nLevelDebug = 6;    // each string the strings pool drops

// Argument type codes: the vocabulary shared by every statement site and the
// formatter.
inline constexpr int32_t TRACE_ARG_INT = 1;       // int32_t
inline constexpr int32_t TRACE_ARG_UINT = 2;      // uint32_t
inline constexpr int32_t TRACE_ARG_INT64 = 3;     // int64_t
inline constexpr int32_t TRACE_ARG_UINT64 = 4;    // uint64_t
inline constexpr int32_t TRACE_ARG_BOOL = 5;      // bool, one byte
inline constexpr int32_t TRACE_ARG_DOUBLE = 6;    // double
inline constexpr int32_t TRACE_ARG_CHAR = 7;      // char
inline constexpr int32_t TRACE_ARG_WCHAR = 8;     // wchar_t
inline constexpr int32_t TRACE_ARG_STR = 9;       // const char*
inline constexpr int32_t TRACE_ARG_WSTR = 10;     // const wchar_t*
inline constexpr int32_t TRACE_ARG_POINTER = 11;  // const void*

// Maps a statement argument to the type it is stored as and its code.  Types
// without a mapping do not compile.
template <class T, class Enable = void>
struct TraceArg;

template <>
struct TraceArg<bool> {
    using Stored = bool;
    static constexpr int32_t c_nCode = TRACE_ARG_BOOL;
};
template <>
struct TraceArg<char> {
    using Stored = char;
    static constexpr int32_t c_nCode = TRACE_ARG_CHAR;
};
template <>
struct TraceArg<wchar_t> {
    using Stored = wchar_t;
    static constexpr int32_t c_nCode = TRACE_ARG_WCHAR;
};
template <class T>
struct TraceArg<T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                    !std::is_same_v<T, char> && !std::is_same_v<T, wchar_t>>> {
    static_assert(sizeof(T) <= 8, "integer wider than 64 bits");
    static constexpr bool c_bWide = sizeof(T) > 4;
    using Stored =
        std::conditional_t<std::is_signed_v<T>, std::conditional_t<c_bWide, int64_t, int32_t>,
                           std::conditional_t<c_bWide, uint64_t, uint32_t>>;
    static constexpr int32_t c_nCode = std::is_signed_v<T>
                                           ? (c_bWide ? TRACE_ARG_INT64 : TRACE_ARG_INT)
                                           : (c_bWide ? TRACE_ARG_UINT64 : TRACE_ARG_UINT);
};
template <class T>
struct TraceArg<T, std::enable_if_t<std::is_enum_v<T>>> : TraceArg<std::underlying_type_t<T>> {};
template <>
struct TraceArg<float> {
    using Stored = double;
    static constexpr int32_t c_nCode = TRACE_ARG_DOUBLE;
};
template <>
struct TraceArg<double> {
    using Stored = double;
    static constexpr int32_t c_nCode = TRACE_ARG_DOUBLE;
};
template <>
struct TraceArg<const char*> {
    using Stored = const char*;
    static constexpr int32_t c_nCode = TRACE_ARG_STR;
};
template <>
struct TraceArg<char*> : TraceArg<const char*> {};
template <>
struct TraceArg<const wchar_t*> {
    using Stored = const wchar_t*;
    static constexpr int32_t c_nCode = TRACE_ARG_WSTR;
};
template <>
struct TraceArg<wchar_t*> : TraceArg<const wchar_t*> {};
template <class T>
struct TraceArg<T*, std::enable_if_t<!std::is_same_v<std::remove_cv_t<T>, char> &&
                                     !std::is_same_v<std::remove_cv_t<T>, wchar_t>>> {
    using Stored = const void*;
    static constexpr int32_t c_nCode = TRACE_ARG_POINTER;
};
template <>
struct TraceArg<std::nullptr_t> {
    using Stored = const void*;
    static constexpr int32_t c_nCode = TRACE_ARG_POINTER;
};

// Formats and writes one statement whose arguments are already typed: the
// arrays hold nArgs codes and nArgs pointers to the stored values.  Call only
// when the trace state exists.  Never throws.
void TraceWrite(int32_t nLevel, const wchar_t* szwModule, const wchar_t* szwFormat,
                const int32_t* pnTypes, const void* const* ppValues, uint32_t nArgs) noexcept;

namespace detail {

// Out of line of the statement site: the arrays are built only once the level
// test has passed.
template <class... U>
[[gnu::noinline]] void TraceTyped(int32_t nLevel, const wchar_t* szwModule,
                                  const wchar_t* szwFormat, U... values) noexcept {
    const int32_t anTypes[] = {TraceArg<U>::c_nCode..., 0};
    const void* const apValues[] = {static_cast<const void*>(&values)..., nullptr};
    TraceWrite(nLevel, szwModule, szwFormat, anTypes, apValues, sizeof...(U));
}

}  // namespace detail

// The trace statement.  Does nothing when tracing is not set up or when the
// module's level is below nLevel.  Never throws, never changes the last error.
template <class... T>
inline void Trace(int32_t nLevel, const wchar_t* szwModule, const wchar_t* szwFormat,
                  T... args) noexcept {
    // Above every level in use: dropped before anything else is read.
    if (nLevel > QZSTD::detail::g_nTraceLevelGate.load(std::memory_order_relaxed)) {
        return;
    }
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    if (pInfo == nullptr) {
        return;
    }
    BYTE bFound = 0;
    if (pInfo->GetModuleTraceLevel(szwModule, bFound) < nLevel) {
        return;
    }
    detail::TraceTyped<typename TraceArg<T>::Stored...>(
        nLevel, szwModule, szwFormat, static_cast<typename TraceArg<T>::Stored>(args)...);
}

}  // namespace QZSTDTRC
