// The project's one wide printf-style formatter, with the Windows conversion
// rules.  Error messages, trace statements and crash texts all go through it;
// glibc's wide printf is never handed a Windows format.
//
// Conversion rules (a wide format):
//   %s %ls      wide text          %hs %S     narrow UTF-8 text (decoded by
//   %c %lc      wide character                the layer's decoder: invalid
//   %hc %C      narrow character              bytes become U+FFFD)
//   %d %i %u %o %x %X  integers; length h (16 bits), hh (8), none or l or I32
//               (32 bits: Windows' long), ll or I64 or j (64), I or z or t
//               (pointer-sized, 64 bits)
//   %p          pointer: 16 upper-case hex digits (the full 64 bits)
//   %e %E %f %F %g %G %a %A  double (%Lf: long double, printed as double;
//               %a without precision shows 13 hex digits, as Windows does);
//               locale-independent ('.' is the decimal point)
//   %%          a percent sign
//   flags "-+ #0", width and precision as digits or '*' (a negative '*'
//   width means '-' and its magnitude; a negative '*' precision means none).
//   The '0' flag pads text and characters with zeros too, as Windows does.
//   A null %s argument prints "(null)".  For narrow text the precision bounds
//   the bytes read (the text need not be terminated within them); a
//   character cut by that bound is left out.
//
// What is never done: %n writes nothing and reads no destination.  A
// conversion the formatter does not support, or a format that ends inside a
// conversion, becomes visible text (the markers below) instead of undefined
// behaviour.  Markers, where SPEC is the conversion as written without its
// '%' (for "%08X" it is "08X"):
//   "%!SPEC(refused)"              %n (its argument is consumed, never used)
//   "%!SPEC(unknown conversion)"   any other conversion character (no
//                                  argument consumed)
//   "%!SPEC(end of format)"        the format ends inside a conversion
//   "%!SPEC(out of range)"         a width or precision, as digits or from
//                                  '*', above 1,048,576 (its arguments are
//                                  consumed, never used), so that no
//                                  argument makes the formatter ask for
//                                  unbounded memory
//   "%!SPEC(out of memory)"        a floating-point conversion whose text
//                                  needs a buffer that cannot be had
// The typed front adds two (see WArgs):
//   "%!SPEC(missing)"              no argument left for the conversion (or
//                                  for one of its '*')
//   "%!SPEC(TYPE=VALUE)"           the argument does not fit the conversion;
//                                  TYPE is "int", "unsigned", "__int64",
//                                  "unsigned __int64", "bool", "double",
//                                  "char", "wchar_t", "const char*",
//                                  "const wchar_t*" or "pointer", VALUE the
//                                  argument printed by its own type (bool as
//                                  "true"/"false", strings as text, "(null)"
//                                  for a null string); an unknown type code
//                                  gives "%!SPEC(type code N)".
//
// Formats are program constants.  Text from outside (translations, received
// messages, exception texts) is never used as a format: append it with
// AppendText (or pass it to "%ls").
//
// Output goes straight into a std::wstring or a caller buffer; nothing is
// allocated for a caller buffer (narrow text is decoded in place), except a
// floating-point conversion with a precision in the hundreds.  No function
// throws: a std::wstring that cannot grow keeps the text it took so far and
// takes no more (Fits then answers false).  Every function is thread-safe
// and reentrant, does not touch the last error and does not depend on the
// process locale.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

namespace QZPLAT {

// Type codes of a typed argument (the vocabulary of the trace statements).
// The value pointer of an argument points to a value of the type:
enum WArgType : int32_t {
    WARG_INT = 1,       // int32_t
    WARG_UINT = 2,      // uint32_t
    WARG_INT64 = 3,     // int64_t
    WARG_UINT64 = 4,    // uint64_t
    WARG_BOOL = 5,      // bool (one byte)
    WARG_DOUBLE = 6,    // double
    WARG_CHAR = 7,      // char
    WARG_WCHAR = 8,     // wchar_t
    WARG_STRING = 9,    // const char* (the value pointer points to the pointer)
    WARG_WSTRING = 10,  // const wchar_t* (likewise)
    WARG_POINTER = 11,  // const void* (likewise)
};

// A list of typed arguments: nCount type codes and value pointers.
//
// Which arguments a conversion takes through the typed front:
//   d i u o x X   int, unsigned, __int64, unsigned __int64, bool (0 or 1),
//                 char, wchar_t: the value is cut to the size the length
//                 modifier gives (none: 32 bits, so a 64-bit argument prints
//                 its low half); a pointer prints as %p would, keeping flags,
//                 width and precision
//   c C           char or wchar_t (the argument decides narrow or wide,
//                 whatever the modifier says), or int/unsigned (a character
//                 code, narrow or wide as the modifier says)
//   s S           const char* or const wchar_t* (the argument decides)
//   p             any pointer, narrow or wide text included
//   e f g a ...   double only
//   '*'           int, unsigned, __int64 or unsigned __int64
// Anything else gives the mismatch marker.  A conversion that fails still
// consumes the arguments it asks for, so later conversions keep theirs.
// Arguments that no conversion consumes are ignored.
struct WArgs {
    const int32_t* pTypes = nullptr;
    const void* const* ppValues = nullptr;
    uint32_t nCount = 0;
};

// Type code of a C++ argument type (after the decay MakeWArgs applies).
template <class T>
constexpr int32_t WArgTypeOf() {
    using U = std::remove_cv_t<T>;
    if constexpr (std::is_same_v<U, bool>)
        return WARG_BOOL;
    else if constexpr (std::is_same_v<U, char>)
        return WARG_CHAR;
    else if constexpr (std::is_same_v<U, wchar_t>)
        return WARG_WCHAR;
    else if constexpr (std::is_same_v<U, double>)
        return WARG_DOUBLE;
    else if constexpr (std::is_same_v<U, const char*>)
        return WARG_STRING;
    else if constexpr (std::is_same_v<U, const wchar_t*>)
        return WARG_WSTRING;
    else if constexpr (std::is_same_v<U, const void*>)
        return WARG_POINTER;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 4)
        return std::is_signed_v<U> ? WARG_INT : WARG_UINT;
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 8)
        return std::is_signed_v<U> ? WARG_INT64 : WARG_UINT64;
    else
        static_assert(sizeof(U) == 0, "no formatter type code for this argument type");
}

namespace wformat_detail {
// The stored form of an argument: text and pointers as const pointers,
// small integers widened, float as double.
template <class T>
auto Normalize(const T& v) {
    using U = std::decay_t<T>;
    if constexpr (std::is_same_v<U, char*> || std::is_same_v<U, const char*>)
        return static_cast<const char*>(v);
    else if constexpr (std::is_same_v<U, wchar_t*> || std::is_same_v<U, const wchar_t*>)
        return static_cast<const wchar_t*>(v);
    else if constexpr (std::is_same_v<U, std::nullptr_t>)
        return static_cast<const void*>(nullptr);
    else if constexpr (std::is_pointer_v<U>)
        return static_cast<const void*>(v);
    else if constexpr (std::is_same_v<U, float>)
        return static_cast<double>(v);
    else if constexpr (std::is_enum_v<U>)
        return Normalize(static_cast<std::underlying_type_t<U>>(v));
    else if constexpr (std::is_same_v<U, bool> || std::is_same_v<U, char> ||
                       std::is_same_v<U, wchar_t> || std::is_same_v<U, double>)
        return v;
    else if constexpr (std::is_integral_v<U> && sizeof(U) < 4)
        return static_cast<int32_t>(v);
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 4)
        return static_cast<std::conditional_t<std::is_signed_v<U>, int32_t, uint32_t>>(v);
    else if constexpr (std::is_integral_v<U> && sizeof(U) == 8)
        return static_cast<std::conditional_t<std::is_signed_v<U>, int64_t, uint64_t>>(v);
    else
        static_assert(sizeof(U) == 0, "no formatter type code for this argument type");
}
}  // namespace wformat_detail

// Typed arguments built on the caller's stack from C++ values: narrow and
// wide C strings (not std::string), integers, bool, char, wchar_t, float and
// double, and other pointers.  The list refers to copies it holds, so it must
// outlive the formatting call that uses it (a temporary in the call is fine).
template <class... T>
class WArgList {
public:
    explicit WArgList(const T&... v) : m_values(wformat_detail::Normalize(v)...) {
        std::apply(
            [this](const auto&... stored) {
                [[maybe_unused]] size_t i = 0;
                ((m_types[i] = WArgTypeOf<std::remove_cvref_t<decltype(stored)>>(),
                  m_ppValues[i] = &stored, ++i),
                 ...);
            },
            m_values);
    }
    WArgList(const WArgList&) = delete;
    WArgList& operator=(const WArgList&) = delete;

    operator WArgs() const {
        return WArgs{m_types, m_ppValues, static_cast<uint32_t>(sizeof...(T))};
    }

private:
    static constexpr size_t c_nSlots = sizeof...(T) == 0 ? 1 : sizeof...(T);
    std::tuple<decltype(wformat_detail::Normalize(std::declval<const T&>()))...> m_values;
    int32_t m_types[c_nSlots] = {};
    const void* m_ppValues[c_nSlots] = {};
};

// One conversion of a format as the formatter reads it:
// "%[flags][width][.precision][length]conversion".  Callers that check a
// conversion against their own arguments before it is printed (the trace
// statements) read it here and print it with WFormatOut::FormatConversion,
// so the grammar has one parser.
enum class WLength : uint8_t { kNone, kHH, kH, kL, kLL, kLongDouble, kJ, kZ, kT, kI, kI32, kI64 };

struct WConversion {
    const wchar_t* pBegin = nullptr;  // the '%'
    const wchar_t* pEnd = nullptr;    // past the conversion character
    unsigned flags = 0;               // '-' 1, '+' 2, ' ' 4, '#' 8, '0' 16
    int width = -1;                   // -1: none
    int precision = -1;               // -1: none
    bool bStarWidth = false;
    bool bStarPrecision = false;
    bool bDot = false;                 // a '.' was written
    int nWidthDigits = 0;              // digits written for the width
    int nPrecisionDigits = 0;          // digits written after the '.'
    const wchar_t* pLength = nullptr;  // where the length modifier starts (or would)
    WLength len = WLength::kNone;      // a lone 'I' (not "I32"/"I64") is kI
    wchar_t conv = 0;                  // 0: the format ended inside the conversion
};

// Reads the conversion at p (a '%') into *pConversion; gives the position
// after it.  Widths and precisions saturate just above 1,048,576 (the
// largest the formatter prints).
const wchar_t* ParseWConversion(const wchar_t* p, WConversion* pConversion);

// Where formatted text goes: appended to a std::wstring, or written into a
// caller buffer.  Length() counts every unit produced, also those a buffer
// had no room for, so a caller learns the size it needs in one pass.
//
// A buffer of cchBuffer units takes at most cchBuffer - 1 units of text and
// is kept terminated after every call (when cchBuffer > 0; the buffer may be
// null only when cchBuffer is 0, which only counts).  With
// NoTerminator all cchBuffer units take text and no terminator is written
// (for the Windows-style stand-ins).
class WFormatOut {
public:
    struct NoTerminatorTag {};
    static constexpr NoTerminatorTag NoTerminator{};

    explicit WFormatOut(std::wstring& s) : m_pString(&s) {}
    WFormatOut(wchar_t* pBuffer, size_t cchBuffer)
        : m_pBuffer(pBuffer),
          m_cchRoom(cchBuffer > 0 ? cchBuffer - 1 : 0),
          m_bTerminate(cchBuffer > 0) {
        if (m_bTerminate) m_pBuffer[0] = L'\0';
    }
    WFormatOut(wchar_t* pBuffer, size_t cchBuffer, NoTerminatorTag)
        : m_pBuffer(pBuffer), m_cchRoom(cchBuffer), m_bTerminate(false) {}
    WFormatOut(const WFormatOut&) = delete;
    WFormatOut& operator=(const WFormatOut&) = delete;

    // Appends text as it stands: never interpreted as a format.
    void AppendText(std::wstring_view text);
    // Appends cch copies of c.
    void AppendFill(wchar_t c, size_t cch);

    // Trusts its arguments as printf does: each conversion reads the type the
    // format says.  The list is read through a copy of its own (va_copy); the
    // caller's list is not advanced.
    void Format(const wchar_t* pszFormat, ...);
    void FormatV(const wchar_t* pszFormat, va_list args);
    // Checks each conversion against the type of its argument (see WArgs).
    void FormatTyped(const wchar_t* pszFormat, const WArgs& args);
    // Prints one conversion read by ParseWConversion (its fields may have
    // been settled by the caller) as FormatTyped prints it in a format.
    void FormatConversion(const WConversion& conversion, const WArgs& args);

    // Units produced so far (terminator not counted), including any that did
    // not fit a buffer.
    size_t Length() const { return m_cchLength; }
    // False once a buffer had no room for some of the text, or a string
    // could not grow for it.
    bool Fits() const { return m_pString != nullptr ? !m_bOutOfMemory : m_cchLength <= m_cchRoom; }

private:
    friend class WFormatWriter;
    // Appends without terminating; short pieces into a buffer take the
    // inline path (the formatter's hot path).
    void Put(const wchar_t* p, size_t n) {
        if (m_pString == nullptr && n <= 8 && m_cchLength <= m_cchRoom &&
            m_cchRoom - m_cchLength >= n) {
            wchar_t* q = m_pBuffer + m_cchLength;
            for (size_t i = 0; i < n; ++i) q[i] = p[i];
            m_cchLength += n;
        } else {
            PutSlow(p, n);
        }
    }
    void PutSlow(const wchar_t* p, size_t n);
    void PutFill(wchar_t c, size_t n);

    void Terminate() {
        if (m_bTerminate) m_pBuffer[m_cchLength < m_cchRoom ? m_cchLength : m_cchRoom] = L'\0';
    }

    std::wstring* m_pString = nullptr;
    wchar_t* m_pBuffer = nullptr;
    size_t m_cchRoom = 0;  // units of text the buffer takes
    size_t m_cchLength = 0;
    bool m_bTerminate = false;
    bool m_bOutOfMemory = false;  // the string could not grow
};

// Appends the formatted text to out; returns the units appended.
size_t WFormat(std::wstring& out, const wchar_t* pszFormat, ...);
size_t WFormatV(std::wstring& out, const wchar_t* pszFormat, va_list args);
size_t WFormatTyped(std::wstring& out, const wchar_t* pszFormat, const WArgs& args);

// Writes the formatted text into a buffer of cchBuffer units, at most
// cchBuffer - 1 of them and a terminator (nothing when cchBuffer is 0).
// Returns the length the whole text has (terminator not counted): a result
// of cchBuffer or more means the text was cut.
size_t WFormatBuffer(wchar_t* pBuffer, size_t cchBuffer, const wchar_t* pszFormat, ...);
size_t WFormatBufferV(wchar_t* pBuffer, size_t cchBuffer, const wchar_t* pszFormat, va_list args);
size_t WFormatTypedBuffer(wchar_t* pBuffer, size_t cchBuffer, const wchar_t* pszFormat,
                          const WArgs& args);

// The typed front with C++ values: WFormatValues(s, L"%ls=%d", name, n).
template <class... T>
size_t WFormatValues(std::wstring& out, const wchar_t* pszFormat, const T&... values) {
    return WFormatTyped(out, pszFormat, WArgList<T...>(values...));
}

}  // namespace QZPLAT
