// Trace statements: the level test, the line prefix, the format interpreter
// and the line buffers.
//
// The interpreter reads a format in two steps.  Compiling walks the format
// once with the statement's argument types: the formatter's parser reads
// each conversion, which is checked here against the statement's rules and
// its argument's type code and settled into a step (literal text, one
// conversion, or the error that ends the format); only what depends on
// values (a '*' width or precision) is left to the second step.  Rendering
// runs the steps with the values, straight into the line buffer.  A format
// that lies in the executable's read-only data (a program constant, as
// every statement site's is) keeps its compiled steps in a cache keyed by
// its address and its argument types, so a statement site is compiled once.
// A format that does not fit its arguments never reaches the formatter: the
// line keeps what was written so far and gets an error text.
//
// Each thread writes and encodes its lines in buffers of its own; only the
// clock is read and the line handed out (to the sink or the trace files)
// under the trace line lock, which keeps lines whole and in the order of
// their times while the text of many threads is written at once.
//
// Lengths are counted in UTF-16 units (the unit of the line limits), while the
// buffers hold code points; a cut never falls inside a character.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/image.h"
#include "platform/utf.h"
#include "platform/wformat.h"
#include "std/time/time.h"
#include "trace_internal.h"

namespace QZSTDTRC {
namespace {

constexpr size_t c_nLineUnits = 4095;    // the line buffer, terminator excluded
constexpr size_t c_nLongUnits = 499999;  // the long-line buffer, terminator excluded
constexpr size_t c_nLineReserve = 4096;

static_assert(QZSTDTRC::TRACE_ARG_INT == QZPLAT::WARG_INT &&
              QZSTDTRC::TRACE_ARG_BOOL == QZPLAT::WARG_BOOL &&
              QZSTDTRC::TRACE_ARG_POINTER == QZPLAT::WARG_POINTER);

// One step of a compiled format.
struct Step {
    enum Kind : uint8_t {
        kText,        // literal text without line breaks: [conv.pBegin, conv.pEnd), nUnits
        kRawText,     // literal text with line breaks, cleaned when it is written
        kConversion,  // one value printed with conv
        kError,       // the format does not fit its arguments: szError
    };
    // How the value reaches the formatter.
    enum Value : uint8_t {
        kAsStored,
        kLow32,      // the low half of a 64-bit value, as a 32-bit one
        kBoolAsInt,  // a bool as the int 0 or 1
    };
    static constexpr uint32_t c_nNone = UINT32_MAX;

    Kind eKind;
    Value eValue;
    bool bText;              // the printed value may hold line breaks or characters outside the BMP
    int32_t nCode;           // the type code handed to the formatter (0: none)
    uint32_t nArg;           // the value's argument
    uint32_t nStarWidthArg;  // a '*' width's argument, or c_nNone
    uint32_t nStarPrecisionArg;  // a '*' precision's argument, or c_nNone
    uint32_t nUnits;             // kText: its UTF-16 units
    const char* szError;         // kError: the message; raised after the '*' checks
    int32_t nErrorLine;
    QZPLAT::WConversion conv;  // kText, kRawText: the text is [pBegin, pEnd)
};

constexpr size_t c_nMaxSteps = 12;  // steps compiled at a time (and cached)
constexpr uint32_t c_nMaxCachedArgs = 8;

// The buffers of a statement being written: each thread has its own, and
// one more is shared (under the trace line lock) by threads that cannot
// have theirs.  Allocated once and kept.
struct LineBuffers {
    // The line while it fits: at most c_nLineUnits characters (each is one
    // or two units) and room for the terminator.
    wchar_t aLine[c_nLineUnits + 1];
    size_t nLineChars = 0;
    size_t nLineUnits = 0;
    size_t nTimeChars = 0;                // the time at the start of the prefix
    std::unique_ptr<std::wstring> pLong;  // only while an oversized line is written
    size_t nLongUnits = 0;
    bool bLongFull = false;
    size_t nPrefixChars = 0;
    size_t nPrefixUnits = 0;
    std::wstring strPiece;     // one conversion or one stretch of literal text that overflows
    std::wstring strOut;       // one piece of a long line with its prefix
    Step aSteps[c_nMaxSteps];  // the steps of a format that is not in the cache
    // The UTF-8 of a line that fits and its line feed, encoded before the
    // line lock is taken (its time after); at most three bytes a unit.
    char aBytes[3 * c_nLineUnits + 1];
    size_t nBytes = 0;  // 0: not encoded

    // Empties the buffers for the next statement; what an oversized one made
    // them grow to is given back.
    void Reset() noexcept {
        pLong.reset();
        nLineChars = nLineUnits = nTimeChars = nBytes = 0;
        nLongUnits = 0;
        bLongFull = false;
        nPrefixChars = nPrefixUnits = 0;
        for (std::wstring* pBuffer : {&strPiece, &strOut}) {
            if (pBuffer->capacity() > 2 * c_nLineReserve) {
                std::wstring().swap(*pBuffer);
            } else if (!pBuffer->empty()) {
                pBuffer->clear();
            }
        }
    }
};

// The shared buffers, for threads without their own.  Guarded by the trace
// line lock; never freed.
LineBuffers& SharedBuffers() {
    static LineBuffers* const s_pBuffers = new LineBuffers();
    return *s_pBuffers;
}

// This thread's buffers, freed when it ends.  A thread that writes a
// statement after that (from another thread-exit handler) uses the shared
// ones.
thread_local bool t_bBuffersGone = false;
struct ThreadBuffersHolder {
    LineBuffers* pBuffers = nullptr;
    ~ThreadBuffersHolder() {
        delete pBuffers;
        pBuffers = nullptr;
        t_bBuffersGone = true;
    }
};
thread_local ThreadBuffersHolder t_buffers;

// Null when the thread has none and cannot have them.
LineBuffers* ThreadBuffers() noexcept {
    if (t_bBuffersGone) {
        return nullptr;
    }
    ThreadBuffersHolder& holder = t_buffers;
    if (holder.pBuffers == nullptr) {
        holder.pBuffers = new (std::nothrow) LineBuffers();
    }
    return holder.pBuffers;
}

// Set while this thread writes a statement: a statement started inside
// another one (an error created while a line is dispatched) is dropped, as it
// would overwrite the buffers in use.
thread_local bool t_bInStatement = false;

size_t UnitsOf(wchar_t c) noexcept { return static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1; }

// The longest prefix of text that fits nRoom UTF-16 units; nUnits receives
// its size.
size_t FitChars(std::wstring_view text, size_t nRoom, size_t& nUnits) noexcept {
    size_t nChars = 0;
    nUnits = 0;
    for (wchar_t c : text) {
        const size_t n = UnitsOf(c);
        if (nUnits + n > nRoom) {
            break;
        }
        nUnits += n;
        ++nChars;
    }
    return nChars;
}

// Turns every carriage return and line feed of the n characters at p into a
// blank; returns their size in UTF-16 units.
size_t CleanAndCount(wchar_t* p, size_t n) noexcept {
    size_t nAstral = 0;
    for (size_t i = 0; i < n; ++i) {
        const uint32_t c = static_cast<uint32_t>(p[i]);
        nAstral += c > 0xFFFF ? 1 : 0;
        p[i] = c == L'\r' || c == L'\n' ? L' ' : p[i];
    }
    return n + nAstral;
}

// Takes the line so far into the long-line buffer: the line outgrows its
// buffer (or has filled it exactly).
void StartLongLine(LineBuffers& b) {
    b.pLong = std::make_unique<std::wstring>(b.aLine, b.nLineChars);
    b.nLongUnits = b.nLineUnits;
}

// Appends one piece of text, its line breaks turned to blanks: to the line
// buffer while the line fits it, else to the long-line buffer, which takes
// up to c_nLongUnits units and drops the rest.
void AppendText(LineBuffers& b, std::wstring_view text) {
    if (!b.pLong) {
        // Characters are one or two units: more characters than units of
        // room never fit.
        if (text.size() <= c_nLineUnits - b.nLineUnits) {
            wchar_t* q = b.aLine + b.nLineChars;
            std::memcpy(q, text.data(), text.size() * sizeof(wchar_t));
            const size_t nUnits = CleanAndCount(q, text.size());
            if (b.nLineUnits + nUnits <= c_nLineUnits) {
                b.nLineChars += text.size();
                b.nLineUnits += nUnits;
                return;
            }
        }
        StartLongLine(b);
    }
    if (b.bLongFull) {
        return;
    }
    size_t nUnits = 0;
    const size_t nChars = FitChars(text, c_nLongUnits - b.nLongUnits, nUnits);
    const size_t nOld = b.pLong->size();
    b.pLong->append(text.substr(0, nChars));
    CleanAndCount(b.pLong->data() + nOld, nChars);
    b.nLongUnits += nUnits;
    if (nChars < text.size() || b.nLongUnits >= c_nLongUnits) {
        b.bLongFull = true;
    }
}

// Appends literal text that holds no line break and is nUnits long.
[[gnu::always_inline]] inline void AppendPlainText(LineBuffers& b, const wchar_t* p, size_t n,
                                                   size_t nUnits) {
    if (!b.pLong && b.nLineUnits + nUnits <= c_nLineUnits) {
        wchar_t* q = b.aLine + b.nLineChars;
        if (n <= 8) {
            // The short pieces between conversions: no call.
            for (size_t i = 0; i < n; ++i) {
                q[i] = p[i];
            }
        } else {
            std::memcpy(q, p, n * sizeof(wchar_t));
        }
        b.nLineChars += n;
        b.nLineUnits += nUnits;
        return;
    }
    AppendText(b, std::wstring_view(p, n));
}

// Copies literal text of the format to out: a line break becomes one blank
// and swallows the control characters and blanks that follow it.  Returns
// the characters written; nUnits receives their UTF-16 size.
size_t CleanLiteral(const wchar_t* p, size_t n, wchar_t* out, size_t& nUnits) noexcept {
    wchar_t* q = out;
    nUnits = 0;
    bool bSkipping = false;
    for (size_t i = 0; i < n; ++i) {
        const wchar_t c = p[i];
        if (bSkipping && c >= 1 && c <= 32) {
            continue;
        }
        if (c == L'\r' || c == L'\n') {
            *q++ = L' ';
            bSkipping = true;
            ++nUnits;
            continue;
        }
        bSkipping = false;
        *q++ = c;
        nUnits += static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
    }
    return static_cast<size_t>(q - out);
}

// Appends literal text that holds line breaks, cleaned.
void AppendLiteral(LineBuffers& b, const wchar_t* p, size_t n) {
    size_t nUnits = 0;
    if (!b.pLong && n <= c_nLineUnits - b.nLineUnits) {
        // Straight into the line while it fits.
        const size_t nChars = CleanLiteral(p, n, b.aLine + b.nLineChars, nUnits);
        if (b.nLineUnits + nUnits <= c_nLineUnits) {
            b.nLineChars += nChars;
            b.nLineUnits += nUnits;
            return;
        }
    }
    b.strPiece.resize(n);
    b.strPiece.resize(CleanLiteral(p, n, b.strPiece.data(), nUnits));
    AppendText(b, b.strPiece);
}

void AppendConversion(std::wstring& out, const QZPLAT::WConversion& conv, int32_t nCode,
                      const void* pValue) {
    const QZPLAT::WArgs args{&nCode, &pValue, nCode != 0 ? 1u : 0u};
    QZPLAT::WFormatOut(out).FormatConversion(conv, args);
}

// Prints one value into the line.  bText: the text may hold line breaks or
// characters outside the BMP (text and characters); numbers hold neither.
void AppendFormatted(LineBuffers& b, const QZPLAT::WConversion& conv, int32_t nCode,
                     const void* pValue, bool bText) {
    if (!b.pLong) {
        // Straight into the line while it fits.
        const size_t nRoom = c_nLineUnits - b.nLineUnits;
        wchar_t* q = b.aLine + b.nLineChars;
        const QZPLAT::WArgs args{&nCode, &pValue, nCode != 0 ? 1u : 0u};
        QZPLAT::WFormatOut out(q, nRoom + 1);
        out.FormatConversion(conv, args);
        if (out.Fits()) {
            const size_t n = out.Length();
            const size_t nUnits = bText ? CleanAndCount(q, n) : n;
            if (b.nLineUnits + nUnits <= c_nLineUnits) {
                b.nLineChars += n;
                b.nLineUnits += nUnits;
                return;
            }
        }
    }
    b.strPiece.clear();
    AppendConversion(b.strPiece, conv, nCode, pValue);
    AppendText(b, b.strPiece);
}

// A format that does not fit its arguments.
class TraceError : public std::runtime_error {
public:
    TraceError(const char* szMessage, const char* szFile, int nLine)
        : std::runtime_error(szMessage), m_szMessage(szMessage), m_szFile(szFile), m_nLine(nLine) {}
    // The message as the check wrote it (a constant).
    const char* Message() const noexcept { return m_szMessage; }
    const char* File() const noexcept { return m_szFile; }
    int Line() const noexcept { return m_nLine; }

private:
    const char* m_szMessage;
    const char* m_szFile;
    int m_nLine;
};

#define QZ_TRACE_FAIL(msg) throw TraceError(msg, __FILE_NAME__, __LINE__)
#define QZ_TRACE_CHECK(cond, msg) \
    do {                          \
        if (!(cond)) {            \
            QZ_TRACE_FAIL(msg);   \
        }                         \
    } while (0)

constexpr const char c_szUnexpectedEnd[] = "[TRACING] Unexpected end of format string";
constexpr const char c_szNotCorresponding[] =
    "[TRACING] Argument does not correspond to the <specifier> character";
constexpr const char c_szPointerExpected[] = "[TRACING] Argument of pointer type is expected";
constexpr const char c_szInvalidFormat[] = "[TRACING] Invalid format string";

// The argument types of a statement as compiling reads them.
struct ArgTypes {
    const int32_t* pnTypes;
    uint32_t nSize;
    uint32_t nIndex;  // the next argument to take
};

struct Arg {
    int32_t nCode;
    uint32_t nIndex;
};

Arg TakeArg(ArgTypes& args) {
    QZ_TRACE_CHECK(args.nIndex < args.nSize, "m_nIndex < m_nSize");
    const Arg arg{args.pnTypes[args.nIndex], args.nIndex};
    QZ_TRACE_CHECK(arg.nCode >= QZSTDTRC::TRACE_ARG_INT && arg.nCode <= QZSTDTRC::TRACE_ARG_POINTER,
                   "[TRACING] Impossible type conversion");
    ++args.nIndex;
    return arg;
}

// A "*" width or precision: an int or unsigned argument; its value is
// checked when the step is rendered.
uint32_t TakeStarArg(ArgTypes& args, const char* szInvalid) {
    const Arg arg = TakeArg(args);
    QZ_TRACE_CHECK(arg.nCode == QZSTDTRC::TRACE_ARG_INT || arg.nCode == QZSTDTRC::TRACE_ARG_UINT,
                   szInvalid);
    return arg.nIndex;
}

constexpr const char c_szWidthTooLarge[] = "[TRACING] The <width> sub-specifier is too large";
constexpr const char c_szPrecisionTooLarge[] =
    "[TRACING] The <precision> sub-specifier is too large";

// A width or precision (-1: none), as digits or from '*', below its limit.
void CheckBound(int nValue, int nLimit, const char* szTooLarge) {
    if (nValue != -1) {
        QZ_TRACE_CHECK(nValue < nLimit, szTooLarge);
        QZ_TRACE_CHECK(nValue >= 0, c_szInvalidFormat);
    }
}

wchar_t* PutDecimal(wchar_t* q, uint32_t n) noexcept {
    wchar_t aDigits[10];
    int i = 0;
    do {
        aDigits[i++] = static_cast<wchar_t>(L'0' + n % 10);
        n /= 10;
    } while (n != 0);
    while (i > 0) {
        *q++ = aDigits[--i];
    }
    return q;
}

void AppendNumber(std::wstring& s, uint32_t n) {
    wchar_t aDigits[10];
    s.append(aDigits, static_cast<size_t>(PutDecimal(aDigits, n) - aDigits));
}

// Length modifiers as the trace statements read them.
enum Modifier {
    kModNone,
    kModH,
    kModHH,
    kModL,
    kModLL,
    kModLongDouble,
    kModJ,
    kModT,
    kModZ,
    kModI64
};
constexpr QZPLAT::WLength c_aModifierLength[] = {
    QZPLAT::WLength::kNone, QZPLAT::WLength::kH,          QZPLAT::WLength::kHH, QZPLAT::WLength::kL,
    QZPLAT::WLength::kLL,   QZPLAT::WLength::kLongDouble, QZPLAT::WLength::kJ,  QZPLAT::WLength::kT,
    QZPLAT::WLength::kZ,    QZPLAT::WLength::kI64};

// The modifier of a parsed conversion; a lone 'I' that does not start
// "I64" or "I32" is refused here.
Modifier ModifierOf(const QZPLAT::WConversion& conv) {
    switch (conv.len) {
        case QZPLAT::WLength::kH:
            return kModH;
        case QZPLAT::WLength::kHH:
            return kModHH;
        case QZPLAT::WLength::kL:
            return kModL;
        case QZPLAT::WLength::kLL:
        case QZPLAT::WLength::kI64:
            return kModLL;
        case QZPLAT::WLength::kLongDouble:
            return kModLongDouble;
        case QZPLAT::WLength::kJ:
            return kModJ;
        case QZPLAT::WLength::kT:
            return kModT;
        case QZPLAT::WLength::kZ:
            return kModZ;
        case QZPLAT::WLength::kI: {
            const wchar_t* p = conv.pLength;
            QZ_TRACE_CHECK(p[1] != L'\0', c_szUnexpectedEnd);
            if (p[1] == L'6') {
                QZ_TRACE_CHECK(p[2] != L'\0', c_szUnexpectedEnd);
                QZ_TRACE_FAIL("[TRACING] Unexpected character: %I64 is expected");
            }
            if (p[1] == L'3') {
                QZ_TRACE_CHECK(p[2] != L'\0', c_szUnexpectedEnd);
                QZ_TRACE_FAIL("[TRACING] Unexpected character: %I32 is expected");
            }
            QZ_TRACE_FAIL("[TRACING] Unexpected character: either %I64 or %I32 are expected");
        }
        default:
            return kModNone;
    }
}

// Settles one parsed conversion into step: checked part by part, in the
// order it is written, against the statement's rules and argument types.
// The first part that does not fit throws TraceError; step then holds the
// '*' arguments taken before it, whose values are checked first.
void CompileConversion(Step& step, ArgTypes& args) {
    QZPLAT::WConversion& conv = step.conv;
    QZ_TRACE_CHECK(conv.nWidthDigits <= 9,
                   "[TRACING] Too long number in a format string sub-specifier");
    if (conv.bStarWidth) {
        step.nStarWidthArg = TakeStarArg(args, "[TRACING] Invalid <width> sub-specifier");
    } else {
        CheckBound(conv.width, 200, c_szWidthTooLarge);
    }

    if (conv.bDot) {
        if (conv.bStarPrecision) {
            step.nStarPrecisionArg =
                TakeStarArg(args, "[TRACING] Invalid <precision> sub-specifier");
        } else {
            QZ_TRACE_CHECK(conv.nPrecisionDigits > 0 || *conv.pLength != L'\0', c_szUnexpectedEnd);
            QZ_TRACE_CHECK(conv.nPrecisionDigits > 0, c_szPrecisionTooLarge);
            QZ_TRACE_CHECK(conv.nPrecisionDigits <= 9,
                           "[TRACING] Too long number in a format string sub-specifier");
            CheckBound(conv.precision, 40, c_szPrecisionTooLarge);
        }
    }

    Modifier eMod = ModifierOf(conv);
    QZ_TRACE_CHECK(conv.conv != L'\0', c_szUnexpectedEnd);

    // Checks the conversion against its argument and settles the modifier
    // the value is printed with.
    wchar_t cConv = conv.conv;
    Arg arg{0, 0};
    switch (cConv) {
        case L'%':
            break;
        case L'a':
        case L'A':
        case L'e':
        case L'E':
        case L'f':
        case L'F':
        case L'g':
        case L'G':
            QZ_TRACE_CHECK(eMod != kModLongDouble, "[TRACING] Type 'long double' isn't supported");
            eMod = kModNone;
            arg = TakeArg(args);
            QZ_TRACE_CHECK(arg.nCode == QZSTDTRC::TRACE_ARG_DOUBLE,
                           "[TRACING] Argument of type 'double' is expected");
            break;
        case L'c':
        case L'C':
            cConv = L'c';
            arg = TakeArg(args);
            QZ_TRACE_CHECK(
                arg.nCode == QZSTDTRC::TRACE_ARG_CHAR || arg.nCode == QZSTDTRC::TRACE_ARG_WCHAR,
                c_szNotCorresponding);
            eMod = arg.nCode == QZSTDTRC::TRACE_ARG_CHAR ? kModH : kModL;
            step.bText = true;
            break;
        case L's':
        case L'S':
            cConv = L's';
            arg = TakeArg(args);
            QZ_TRACE_CHECK(arg.nCode >= QZSTDTRC::TRACE_ARG_STR, c_szPointerExpected);
            QZ_TRACE_CHECK(arg.nCode != QZSTDTRC::TRACE_ARG_POINTER, c_szNotCorresponding);
            eMod = arg.nCode == QZSTDTRC::TRACE_ARG_STR ? kModH : kModL;
            step.bText = true;
            break;
        case L'd':
        case L'i':
        case L'o':
        case L'u':
        case L'x':
        case L'X': {
            if (eMod == kModLongDouble) {
                eMod = kModNone;
            }
            arg = TakeArg(args);
            const bool b64 =
                arg.nCode == QZSTDTRC::TRACE_ARG_INT64 || arg.nCode == QZSTDTRC::TRACE_ARG_UINT64;
            if (eMod == kModLL) {
                QZ_TRACE_CHECK(b64, c_szNotCorresponding);
                eMod = kModI64;
                break;
            }
            QZ_TRACE_CHECK(
                arg.nCode <= QZSTDTRC::TRACE_ARG_BOOL || arg.nCode == QZSTDTRC::TRACE_ARG_POINTER,
                c_szNotCorresponding);
            const bool bNarrow = eMod == kModH || eMod == kModHH;
            if (arg.nCode == QZSTDTRC::TRACE_ARG_POINTER) {
                cConv = L'p';
                eMod = kModNone;
            } else if (b64 && !bNarrow && eMod != kModNone) {
                // "l", "j", "z" and "t" name 64-bit types here (long,
                // intmax_t, size_t, ptrdiff_t): the value prints in full.
                eMod = kModI64;
            } else {
                if (b64) {
                    step.eValue = Step::kLow32;
                    arg.nCode = arg.nCode == QZSTDTRC::TRACE_ARG_INT64 ? QZSTDTRC::TRACE_ARG_INT
                                                                       : QZSTDTRC::TRACE_ARG_UINT;
                } else if (arg.nCode == QZSTDTRC::TRACE_ARG_BOOL) {
                    step.eValue = Step::kBoolAsInt;
                    arg.nCode = QZSTDTRC::TRACE_ARG_INT;
                }
                if (!bNarrow) {
                    eMod = kModNone;  // 32-bit values: "l", "j", "z", "t" change nothing
                }
            }
            break;
        }
        case L'p':
            eMod = kModNone;
            arg = TakeArg(args);
            QZ_TRACE_CHECK(arg.nCode >= QZSTDTRC::TRACE_ARG_STR, c_szPointerExpected);
            QZ_TRACE_CHECK(arg.nCode == QZSTDTRC::TRACE_ARG_POINTER, c_szNotCorresponding);
            break;
        case L'n':
            QZ_TRACE_FAIL("[TRACING] Specifier %n isn't supported");
        default:
            QZ_TRACE_FAIL("[TRACING] Unknown <specifier> character");
    }

    conv.len = c_aModifierLength[eMod];
    conv.conv = cConv;
    step.nCode = arg.nCode;
    step.nArg = arg.nIndex;
}

// Appends the step of the literal text [p, p + n).
void CompileLiteral(Step* aSteps, size_t& nSteps, const wchar_t* p, size_t n) {
    if (n == 0) {
        return;
    }
    Step& step = aSteps[nSteps++];
    step = Step();
    step.eKind = Step::kText;
    step.conv.pBegin = p;
    step.conv.pEnd = p + n;
    size_t nUnits = 0;
    for (size_t i = 0; i < n; ++i) {
        if (p[i] == L'\r' || p[i] == L'\n') {
            step.eKind = Step::kRawText;
        }
        nUnits += UnitsOf(p[i]);
    }
    step.nUnits = static_cast<uint32_t>(nUnits);
}

// Compiles the format from p into at most c_nMaxSteps steps.  Returns where
// compiling goes on, or null when the format (or the statement, at an error
// step) ends within them.
const wchar_t* Compile(const wchar_t* p, ArgTypes& args, Step* aSteps, size_t& nSteps) {
    nSteps = 0;
    for (;;) {
        if (nSteps + 2 > c_nMaxSteps) {
            return p;  // a literal and a conversion need two more steps
        }
        const wchar_t* pPercent = std::wcschr(p, L'%');
        if (pPercent == nullptr) {
            CompileLiteral(aSteps, nSteps, p, std::wcslen(p));
            return nullptr;
        }
        CompileLiteral(aSteps, nSteps, p, static_cast<size_t>(pPercent - p));
        Step& step = aSteps[nSteps++];
        step = Step();
        step.eKind = Step::kConversion;
        step.nStarWidthArg = step.nStarPrecisionArg = Step::c_nNone;
        p = QZPLAT::ParseWConversion(pPercent, &step.conv);
        try {
            CompileConversion(step, args);
        } catch (const TraceError& e) {
            step.eKind = Step::kError;
            step.szError = e.Message();
            step.nErrorLine = e.Line();
            return nullptr;
        }
        if (*p == L'\0') {
            return nullptr;
        }
    }
}

// Reads an int or unsigned '*' argument as the int it stands for.
int32_t StarValue(const QZSTD::TraceArgList& args, uint32_t nArg) {
    return *static_cast<const int32_t*>(args.m_ppValues[nArg]);
}

// Renders a conversion (or an error) step with the statement's values.
void RenderConversion(LineBuffers& b, const Step& step, const QZSTD::TraceArgList& args) {
    const QZPLAT::WConversion* pConv = &step.conv;
    QZPLAT::WConversion conv;
    if (step.nStarWidthArg != Step::c_nNone || step.nStarPrecisionArg != Step::c_nNone) {
        conv = step.conv;
        pConv = &conv;
        if (step.nStarWidthArg != Step::c_nNone) {
            conv.width = StarValue(args, step.nStarWidthArg);
            conv.bStarWidth = false;
            CheckBound(conv.width, 200, c_szWidthTooLarge);
        }
        if (step.nStarPrecisionArg != Step::c_nNone) {
            conv.precision = StarValue(args, step.nStarPrecisionArg);
            conv.bStarPrecision = false;
            CheckBound(conv.precision, 40, c_szPrecisionTooLarge);
        }
    }
    if (step.eKind == Step::kError) {
        throw TraceError(step.szError, __FILE_NAME__, step.nErrorLine);
    }
    const void* pValue = step.nCode != 0 ? args.m_ppValues[step.nArg] : nullptr;
    int32_t n32 = 0;
    if (step.eValue == Step::kLow32) {
        n32 = static_cast<int32_t>(*static_cast<const uint64_t*>(pValue));
        pValue = &n32;
    } else if (step.eValue == Step::kBoolAsInt) {
        n32 = *static_cast<const bool*>(pValue) ? 1 : 0;
        pValue = &n32;
    }
    AppendFormatted(b, *pConv, step.nCode, pValue, step.bText);
}

void Render(LineBuffers& b, const Step* aSteps, size_t nSteps, const QZSTD::TraceArgList& args) {
    for (size_t i = 0; i < nSteps; ++i) {
        const Step& step = aSteps[i];
        switch (step.eKind) {
            case Step::kText:
                AppendPlainText(b, step.conv.pBegin,
                                static_cast<size_t>(step.conv.pEnd - step.conv.pBegin),
                                step.nUnits);
                break;
            case Step::kRawText:
                AppendLiteral(b, step.conv.pBegin,
                              static_cast<size_t>(step.conv.pEnd - step.conv.pBegin));
                break;
            default:
                RenderConversion(b, step, args);
                break;
        }
    }
}

// The cache of compiled formats: open addressing by the format's address,
// a few probes at most.  An entry is written once, before its key is
// published, and never changed, so readers take no lock; writers take the
// cache lock.  When the probes of a format find no free slot it is not
// cached.  The memory is zero until a slot is first used, so a process that
// never writes a trace line never touches it.
struct CompiledFormat {
    uint32_t nArgs;
    int32_t anTypes[c_nMaxCachedArgs];
    uint32_t nSteps;
    Step aSteps[c_nMaxSteps];
};
constexpr size_t c_nCacheSlots = 512;
constexpr size_t c_nCacheProbes = 8;
constinit std::atomic<const wchar_t*> g_apCacheKeys[c_nCacheSlots] = {};  // null: free
alignas(CompiledFormat) unsigned char g_abCacheSlots[c_nCacheSlots * sizeof(CompiledFormat)];
constinit CRITICAL_SECTION g_csCache = QZPLAT_CRITICAL_SECTION_INIT;

CompiledFormat* CacheSlot(size_t i) {
    return std::launder(reinterpret_cast<CompiledFormat*>(g_abCacheSlots) + i);
}

size_t CacheIndexOf(const wchar_t* szwFormat) {
    const uint64_t h =
        static_cast<uint64_t>(reinterpret_cast<uintptr_t>(szwFormat)) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 55) % c_nCacheSlots;
}

bool TypesMatch(const CompiledFormat& entry, const QZSTD::TraceArgList& args) {
    if (entry.nArgs != args.m_nSize) {
        return false;
    }
    for (uint32_t i = 0; i < args.m_nSize; ++i) {
        if (entry.anTypes[i] != args.m_pnTypes[i]) {
            return false;
        }
    }
    return true;
}

const CompiledFormat* FindCompiled(const wchar_t* szwFormat, const QZSTD::TraceArgList& args) {
    size_t i = CacheIndexOf(szwFormat);
    for (size_t n = 0; n < c_nCacheProbes; ++n, i = (i + 1) % c_nCacheSlots) {
        const wchar_t* pKey = g_apCacheKeys[i].load(std::memory_order_acquire);
        if (pKey == nullptr) {
            return nullptr;
        }
        if (pKey == szwFormat && TypesMatch(*CacheSlot(i), args)) {
            return CacheSlot(i);
        }
    }
    return nullptr;
}

void StoreCompiled(const wchar_t* szwFormat, const QZSTD::TraceArgList& args, const Step* aSteps,
                   size_t nSteps) {
    const StateLock lock(&g_csCache);
    size_t i = CacheIndexOf(szwFormat);
    for (size_t n = 0; n < c_nCacheProbes; ++n, i = (i + 1) % c_nCacheSlots) {
        const wchar_t* pKey = g_apCacheKeys[i].load(std::memory_order_relaxed);
        if (pKey == szwFormat && TypesMatch(*CacheSlot(i), args)) {
            return;  // another thread was first
        }
        if (pKey == nullptr) {
            CompiledFormat* pEntry = new (CacheSlot(i)) CompiledFormat;
            pEntry->nArgs = args.m_nSize;
            std::copy(args.m_pnTypes, args.m_pnTypes + args.m_nSize, pEntry->anTypes);
            pEntry->nSteps = static_cast<uint32_t>(nSteps);
            std::copy(aSteps, aSteps + nSteps, pEntry->aSteps);
            g_apCacheKeys[i].store(szwFormat, std::memory_order_release);
            return;
        }
    }
}

// Interprets the format from its start, appending literal text and
// conversions to the line; the first part that does not fit the statement
// throws TraceError.
void Interpret(LineBuffers& b, const wchar_t* szwFormat, QZSTD::TraceArgList& args) {
    const bool bCacheable = args.m_nIndex == 0 && args.m_nSize <= c_nMaxCachedArgs;
    if (bCacheable) {
        if (const CompiledFormat* pEntry = FindCompiled(szwFormat, args)) {
            Render(b, pEntry->aSteps, pEntry->nSteps, args);
            return;
        }
    }
    ArgTypes types{args.m_pnTypes, args.m_nSize, args.m_nIndex};
    const wchar_t* p = szwFormat;
    for (bool bFirst = true; p != nullptr; bFirst = false) {
        size_t nSteps = 0;
        const wchar_t* pNext = Compile(p, types, b.aSteps, nSteps);
        if (bFirst && pNext == nullptr && bCacheable &&
            QZPLAT::IsReadOnlyImageMemory(szwFormat,
                                          (std::wcslen(szwFormat) + 1) * sizeof(wchar_t))) {
            StoreCompiled(szwFormat, args, b.aSteps, nSteps);
        }
        Render(b, b.aSteps, nSteps, args);
        p = pNext;
    }
}

wchar_t* PutTwoDigits(wchar_t* q, uint32_t n) noexcept {
    *q++ = static_cast<wchar_t>(L'0' + n / 10 % 10);
    *q++ = static_cast<wchar_t>(L'0' + n % 10);
    return q;
}

wchar_t* PutHex8(wchar_t* q, uint32_t n) noexcept {
    for (int nShift = 28; nShift >= 0; nShift -= 4) {
        *q++ = L"0123456789ABCDEF"[(n >> nShift) & 0xF];
    }
    return q;
}

// The local time of a moment in whole seconds: each thread keeps the last
// conversion, as local time changes its fields once a second.
const struct tm& LocalTimeOf(int64_t nSeconds) noexcept {
    thread_local int64_t t_nCachedSeconds = -1;
    thread_local struct tm t_tm = {};
    if (nSeconds != t_nCachedSeconds) {
        if (_localtime64_s(&t_tm, &nSeconds) != 0) {
            t_tm = {};
            t_tm.tm_mday = 1;
            t_tm.tm_year = 70;
        }
        t_nCachedSeconds = nSeconds;
    }
    return t_tm;
}

// The parts of the prefix that change once a second or once a thread, as
// this thread last wrote them.
struct PrefixParts {
    int64_t nSeconds = -1;
    wchar_t aTime[32];  // "dd.mm.yyyy hh:mm:ss."
    size_t nTime = 0;
    DWORD dwProcessId = 0;
    DWORD dwThreadId = 0;
    wchar_t aIds[18];  // " PPPPPPPP.TTTTTTTT"
    // The prefix after the time, " PPPPPPPP.TTTTTTTT L<level> <module>: ",
    // of the last statement whose module name is a program constant.
    const wchar_t* pTailModule = nullptr;
    int32_t nTailLevel = 0;
    size_t nTail = 0;
    size_t nTailUnits = 0;
    wchar_t aTail[80];
};
thread_local PrefixParts t_prefix;

// Brings the time text up to the second nSeconds.
void UpdateTimeText(PrefixParts& parts, int64_t nSeconds) noexcept {
    if (nSeconds == parts.nSeconds) {
        return;
    }
    const struct tm& tm = LocalTimeOf(nSeconds);
    const uint32_t nYear = static_cast<uint32_t>(tm.tm_year + 1900);
    wchar_t* q = PutTwoDigits(parts.aTime, static_cast<uint32_t>(tm.tm_mday));
    *q++ = L'.';
    q = PutTwoDigits(q, static_cast<uint32_t>(tm.tm_mon + 1));
    *q++ = L'.';
    for (uint32_t nPad = 1000; nPad > 1 && nYear < nPad; nPad /= 10) {
        *q++ = L'0';
    }
    q = PutDecimal(q, nYear);
    *q++ = L' ';
    q = PutTwoDigits(q, static_cast<uint32_t>(tm.tm_hour));
    *q++ = L':';
    q = PutTwoDigits(q, static_cast<uint32_t>(tm.tm_min));
    *q++ = L':';
    q = PutTwoDigits(q, static_cast<uint32_t>(tm.tm_sec));
    *q++ = L'.';
    parts.nTime = static_cast<size_t>(q - parts.aTime);
    parts.nSeconds = nSeconds;
}

// Writes "dd.mm.yyyy hh:mm:ss.mmm" of the current moment at q; gives its
// length.
size_t PutCurrentTime(wchar_t* q) noexcept {
    int64_t nSeconds = 0;
    uint32_t nMilliseconds = 0;
    QZSTD::GetCurrentTimeSecMs(nSeconds, nMilliseconds);
    PrefixParts& parts = t_prefix;
    UpdateTimeText(parts, nSeconds);
    std::memcpy(q, parts.aTime, parts.nTime * sizeof(wchar_t));
    q += parts.nTime;
    *q++ = static_cast<wchar_t>(L'0' + nMilliseconds / 100 % 10);
    PutTwoDigits(q, nMilliseconds % 100);
    return parts.nTime + 3;
}

// "dd.mm.yyyy hh:mm:ss.mmm PPPPPPPP.TTTTTTTT L<level> <module>: "; with
// bStampLater the time is left for StampTime, in the length it had at this
// thread's last statement.
void AppendPrefix(LineBuffers& b, int32_t nLevel, const wchar_t* szwModule, bool bStampLater) {
    PrefixParts& parts = t_prefix;
    // The line is empty here, and the fixed part of the prefix is plain
    // text: it goes in as it stands.
    wchar_t* q = b.aLine;
    if (bStampLater && parts.nSeconds != -1) {
        b.nTimeChars = parts.nTime + 3;
    } else {
        b.nTimeChars = PutCurrentTime(q);
    }
    q += b.nTimeChars;
    const DWORD dwProcessId = GetCurrentProcessId();
    const DWORD dwThreadId = GetCurrentThreadId();
    if (dwProcessId != parts.dwProcessId || dwThreadId != parts.dwThreadId) {
        wchar_t* r = parts.aIds;
        *r++ = L' ';
        r = PutHex8(r, dwProcessId);
        *r++ = L'.';
        PutHex8(r, dwThreadId);
        parts.dwProcessId = dwProcessId;
        parts.dwThreadId = dwThreadId;
        parts.pTailModule = nullptr;
    }
    if (szwModule != nullptr && szwModule == parts.pTailModule && nLevel == parts.nTailLevel) {
        std::memcpy(q, parts.aTail, parts.nTail * sizeof(wchar_t));
        b.nLineChars = b.nPrefixChars = b.nTimeChars + parts.nTail;
        b.nLineUnits = b.nPrefixUnits = b.nTimeChars + parts.nTailUnits;
        return;
    }
    std::memcpy(q, parts.aIds, 18 * sizeof(wchar_t));
    q += 18;
    *q++ = L' ';
    *q++ = L'L';
    if (nLevel < 0) {
        *q++ = L'-';
    }
    q = PutDecimal(q,
                   nLevel < 0 ? 0u - static_cast<uint32_t>(nLevel) : static_cast<uint32_t>(nLevel));
    *q++ = L' ';
    const std::wstring_view module = szwModule != nullptr ? szwModule : L"";
    for (size_t n = module.size(); n < 6; ++n) {
        *q++ = L' ';
    }
    b.nLineChars = b.nLineUnits = static_cast<size_t>(q - b.aLine);
    AppendText(b, module);
    AppendPlainText(b, L": ", 2, 2);
    if (b.pLong) {
        b.nPrefixChars = b.pLong->size();
        b.nPrefixUnits = b.nLongUnits;
        return;
    }
    b.nPrefixChars = b.nLineChars;
    b.nPrefixUnits = b.nLineUnits;
    const size_t nTail = b.nLineChars - b.nTimeChars;
    if (szwModule != nullptr && nTail <= std::size(parts.aTail) &&
        QZPLAT::IsReadOnlyImageMemory(szwModule, (module.size() + 1) * sizeof(wchar_t))) {
        std::memcpy(parts.aTail, b.aLine + b.nTimeChars, nTail * sizeof(wchar_t));
        parts.nTail = nTail;
        parts.nTailUnits = b.nLineUnits - b.nTimeChars;
        parts.nTailLevel = nLevel;
        parts.pTailModule = szwModule;
    }
}

// Encodes a line that fits, all but its time (left for StampTime), with its
// line feed.
void EncodeLine(LineBuffers& b) noexcept {
    if (b.pLong) {
        return;
    }
    size_t nDone = 0;
    const std::wstring_view text(b.aLine + b.nTimeChars, b.nLineChars - b.nTimeChars);
    size_t nBytes =
        b.nTimeChars + QZPLAT::WideToUtf8Buffer(text, b.aBytes + b.nTimeChars,
                                                sizeof(b.aBytes) - b.nTimeChars, &nDone);
    if (nDone != text.size()) {
        return;  // never: three bytes a unit always fit; the line is encoded when it goes out
    }
    b.aBytes[nBytes++] = '\n';
    b.nBytes = nBytes;
}

// Writes the time of the current moment into a line built with its time
// left out (and into its UTF-8).  False when the time text is not as long
// as the room left for it (a year of another number of digits): the line
// must be built again.
bool StampTime(LineBuffers& b) noexcept {
    wchar_t aTime[sizeof(PrefixParts::aTime) / sizeof(wchar_t) + 3];
    const size_t nTime = PutCurrentTime(aTime);
    if (nTime != b.nTimeChars) {
        return false;
    }
    std::memcpy(b.pLong ? b.pLong->data() : b.aLine, aTime, nTime * sizeof(wchar_t));
    if (b.nBytes != 0) {
        for (size_t i = 0; i < nTime; ++i) {
            b.aBytes[i] = static_cast<char>(aTime[i]);  // digits and separators
        }
    }
    return true;
}

// Writes the whole line of a statement into b (the time left for StampTime
// with bStampLater).  A format that does not fit its arguments ends the
// text with the error; other failures of the text end it with
// "<tracing error>".
void BuildLine(LineBuffers& b, int32_t nLevel, const wchar_t* szwModule, const wchar_t* szwFormat,
               QZSTD::TraceArgList& args, bool bStampLater) {
    AppendPrefix(b, nLevel, szwModule, bStampLater);
    try {
        Interpret(b, szwFormat, args);
    } catch (const TraceError& e) {
        b.strPiece.clear();
        b.strPiece.append(QZPLAT::Utf8ToWide(e.what()));
        b.strPiece.append(L"; Format string: '");
        b.strPiece.append(szwFormat);
        b.strPiece.append(L"'; ");
        b.strPiece.append(QZPLAT::Utf8ToWide(e.File()));
        b.strPiece.push_back(L'@');
        AppendNumber(b.strPiece, static_cast<uint32_t>(e.Line()));
        b.strPiece.push_back(L'\n');
        AppendText(b, b.strPiece);
    } catch (QZSTD::QZBase* pError) {
        // A framework error carries a reference for its catcher.
        if (pError != nullptr) {
            pError->Release();
        }
        AppendText(b, L"<tracing error>\n");
    } catch (...) {
        AppendText(b, L"<tracing error>\n");
    }
}

// Holds the trace line lock for a statement's time and dispatch.  It is
// held for a clock read and one write, far shorter than a sleep and a
// wake-up: a thread that finds it taken tries again for a short while
// before it waits (as a critical section with a spin count does).
class LineLock {
public:
    LineLock() noexcept : m_pcs(TraceLineLock()) {
        for (int i = 0; i < c_nSpins; ++i) {
            if (TryEnterCriticalSection(m_pcs)) {
                return;
            }
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        }
        EnterCriticalSection(m_pcs);
    }
    ~LineLock() { LeaveCriticalSection(m_pcs); }
    LineLock(const LineLock&) = delete;
    LineLock& operator=(const LineLock&) = delete;

private:
    static constexpr int c_nSpins = 64;
    CRITICAL_SECTION* m_pcs;
};

// Empties buffers when a statement leaves them, on every road out.
struct ResetOnExit {
    LineBuffers& b;
    ~ResetOnExit() { b.Reset(); }
};

}  // namespace

LocalNow GetLocalNow() noexcept {
    int64_t nSeconds = 0;
    uint32_t nMilliseconds = 0;
    QZSTD::GetCurrentTimeSecMs(nSeconds, nMilliseconds);
    const struct tm& tm = LocalTimeOf(nSeconds);
    LocalNow now;
    now.nDay = static_cast<uint32_t>(tm.tm_mday);
    now.nMonth = static_cast<uint32_t>(tm.tm_mon + 1);
    now.nYear = static_cast<uint32_t>(tm.tm_year + 1900);
    now.nHour = static_cast<uint32_t>(tm.tm_hour);
    now.nMinute = static_cast<uint32_t>(tm.tm_min);
    now.nSecond = static_cast<uint32_t>(tm.tm_sec);
    now.nMilliseconds = nMilliseconds;
    now.bDst = tm.tm_isdst > 0;
    now.nOffsetSeconds = static_cast<int32_t>(tm.tm_gmtoff);
    return now;
}

}  // namespace QZSTDTRC

namespace QZSTD {

void TraceInfo::FormatTraceLine(int32_t nLevel, const wchar_t* szwModule, const wchar_t* szwFormat,
                                TraceArgList& args) noexcept {
    if (QZSTDTRC::t_bInStatement) {
        return;
    }
    const DWORD dwLastError = GetLastError();
    QZSTDTRC::t_bInStatement = true;
    try {
        BYTE bFound = 0;
        if (GetModuleTraceLevel(szwModule, bFound) >= nLevel) {
            const int32_t nLineLevel = bFound == 1 ? 0 : nLevel;
            const wchar_t* szwText = szwFormat != nullptr ? szwFormat : L"";
            // A line that fits goes out as it is; a longer text is cut after
            // the prefix into pieces that fit a line, each behind the prefix.
            // Under the trace line lock, so lines go out whole, one at a
            // time, in the order of their times.
            const auto emit = [&](QZSTDTRC::LineBuffers& b) {
                const auto put = [&](const wchar_t* szwLine, size_t nChars, const char* pBytes,
                                     size_t nBytes) {
                    if (m_pSink != nullptr) {
                        m_pSink->WriteLine(nLineLevel, szwLine);
                    } else {
                        DispatchTraceLine(nLineLevel, szwLine, nChars, pBytes, nBytes);
                    }
                };
                if (!b.pLong) {
                    b.aLine[b.nLineChars] = L'\0';
                    put(b.aLine, b.nLineChars, b.nBytes != 0 ? b.aBytes : nullptr, b.nBytes);
                    return;
                }
                const std::wstring& strLong = *b.pLong;
                const size_t nRoom = b.nPrefixUnits < QZSTDTRC::c_nLineUnits
                                         ? QZSTDTRC::c_nLineUnits - b.nPrefixUnits
                                         : 1;
                std::wstring_view rest = std::wstring_view(strLong).substr(b.nPrefixChars);
                do {
                    size_t nUnits = 0;
                    size_t nChars = QZSTDTRC::FitChars(rest, nRoom, nUnits);
                    if (nChars == 0 && !rest.empty()) {
                        nChars = 1;
                    }
                    b.strOut.assign(strLong, 0, b.nPrefixChars);
                    b.strOut.append(rest.substr(0, nChars));
                    rest.remove_prefix(nChars);
                    put(b.strOut.c_str(), b.strOut.size(), nullptr, 0);
                } while (!rest.empty());
            };
            if (QZSTDTRC::LineBuffers* pOwn = QZSTDTRC::ThreadBuffers()) {
                // The text is written and encoded in this thread's buffers
                // without the lock; the time is read and written under it.
                const QZSTDTRC::ResetOnExit reset{*pOwn};
                QZSTDTRC::BuildLine(*pOwn, nLevel, szwModule, szwText, args, true);
                QZSTDTRC::EncodeLine(*pOwn);
                const QZSTDTRC::LineLock lock;
                if (!QZSTDTRC::StampTime(*pOwn)) {
                    pOwn->Reset();
                    QZSTDTRC::BuildLine(*pOwn, nLevel, szwModule, szwText, args, false);
                }
                emit(*pOwn);
            } else {
                const QZSTDTRC::StateLock lock(QZSTDTRC::TraceLineLock());
                // Declared after the lock: the shared buffers are reset
                // before it is left.
                const QZSTDTRC::ResetOnExit reset{QZSTDTRC::SharedBuffers()};
                QZSTDTRC::BuildLine(reset.b, nLevel, szwModule, szwText, args, false);
                emit(reset.b);
            }
        }
    } catch (QZSTD::QZBase* pError) {
        // Nothing of a failed statement reaches its caller; a framework error
        // (the part assertion of a main-file switch) is released here.
        if (pError != nullptr) {
            pError->Release();
        }
    } catch (...) {
    }
    QZSTDTRC::t_bInStatement = false;
    SetLastError(dwLastError);
}

}  // namespace QZSTD

namespace QZSTDTRC {

void TraceWrite(int32_t nLevel, const wchar_t* szwModule, const wchar_t* szwFormat,
                const int32_t* pnTypes, const void* const* ppValues, uint32_t nArgs) noexcept {
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    if (pInfo == nullptr) {
        return;
    }
    QZSTD::TraceArgList args{pnTypes, ppValues, nArgs, 0};
    pInfo->FormatTraceLine(nLevel, szwModule, szwFormat, args);
}

}  // namespace QZSTDTRC
