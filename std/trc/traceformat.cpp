// Trace statements: the level test, the line prefix, the format interpreter
// and the line buffers.
//
// The interpreter walks the format itself and hands the shared formatter one
// conversion at a time, each checked against the type code of its argument.
// A format that does not fit its arguments never reaches the formatter: the
// line keeps what was written so far and gets an error text.
//
// Lengths are counted in UTF-16 units (the unit of the line limits), while the
// buffers hold code points; a cut never falls inside a character.
#include <windows.h>

#include <cwchar>
#include <memory>
#include <stdexcept>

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

// The shared buffers of the statement being written.  Guarded by the trace
// line lock; allocated once and never freed.
struct LineBuffers {
    LineBuffers() {
        strLine.reserve(c_nLineReserve);
        strPiece.reserve(c_nLineReserve);
        strOut.reserve(c_nLineReserve);
    }
    std::wstring strLine;
    size_t nLineUnits = 0;
    std::unique_ptr<std::wstring> pLong;  // only while an oversized line is written
    size_t nLongUnits = 0;
    bool bLongFull = false;
    size_t nPrefixChars = 0;
    size_t nPrefixUnits = 0;
    std::wstring strPiece;  // one conversion or one stretch of literal text
    std::wstring strOut;    // one piece of a long line with its prefix

    // Empties the buffers for the next statement; what an oversized one made
    // them grow to is given back.
    void Reset() noexcept {
        pLong.reset();
        nLineUnits = 0;
        nLongUnits = 0;
        bLongFull = false;
        nPrefixChars = nPrefixUnits = 0;
        for (std::wstring* pBuffer : {&strLine, &strPiece, &strOut}) {
            pBuffer->clear();
            if (pBuffer->capacity() > 2 * c_nLineReserve) {
                std::wstring().swap(*pBuffer);
                try {
                    pBuffer->reserve(c_nLineReserve);
                } catch (...) {
                }
            }
        }
    }
};

LineBuffers& Buffers() {
    static LineBuffers* const s_pBuffers = new LineBuffers();
    return *s_pBuffers;
}

// Set while this thread writes a statement: a statement started inside
// another one (an error created while a line is dispatched) is dropped, as it
// would overwrite the shared buffers.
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

// Appends one piece of text, its line breaks turned to blanks: to the line
// buffer while the line fits it, else to the long-line buffer, which takes
// up to c_nLongUnits units and drops the rest.
void AppendText(LineBuffers& b, std::wstring_view text) {
    if (!b.pLong) {
        const size_t nOld = b.strLine.size();
        b.strLine.append(text);
        const size_t nUnits = CleanAndCount(b.strLine.data() + nOld, text.size());
        if (b.nLineUnits + nUnits <= c_nLineUnits) {
            b.nLineUnits += nUnits;
            return;
        }
        // The line outgrows its buffer (or has filled it exactly): go on in
        // the long-line buffer with everything written so far.
        b.strLine.resize(nOld);
        b.pLong = std::make_unique<std::wstring>(b.strLine);
        b.nLongUnits = b.nLineUnits;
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

void AppendLiteral(LineBuffers& b, const wchar_t* p, size_t n) {
    if (n == 0) {
        return;
    }
    size_t nUnits = 0;
    if (!b.pLong) {
        // Straight into the line while it fits.
        const size_t nOld = b.strLine.size();
        b.strLine.resize(nOld + n);
        const size_t nChars = CleanLiteral(p, n, b.strLine.data() + nOld, nUnits);
        if (b.nLineUnits + nUnits <= c_nLineUnits) {
            b.strLine.resize(nOld + nChars);
            b.nLineUnits += nUnits;
            return;
        }
        b.strLine.resize(nOld);
    }
    b.strPiece.resize(n);
    b.strPiece.resize(CleanLiteral(p, n, b.strPiece.data(), nUnits));
    AppendText(b, b.strPiece);
}

void AppendFormatted(LineBuffers& b, const QZPLAT::WConversion& conv, int32_t nCode,
                     const void* pValue) {
    if (!b.pLong) {
        // Straight into the line while it fits.
        const size_t nOld = b.strLine.size();
        AppendConversion(b.strLine, conv, nCode, pValue);
        const size_t nUnits = CleanAndCount(b.strLine.data() + nOld, b.strLine.size() - nOld);
        if (b.nLineUnits + nUnits <= c_nLineUnits) {
            b.nLineUnits += nUnits;
            return;
        }
        b.strPiece.assign(b.strLine, nOld, std::wstring::npos);
        b.strLine.resize(nOld);
    } else {
        b.strPiece.clear();
        AppendConversion(b.strPiece, conv, nCode, pValue);
    }
    AppendText(b, b.strPiece);
}

// A format that does not fit its arguments.
class TraceError : public std::runtime_error {
public:
    TraceError(const char* szMessage, const char* szFile, int nLine)
        : std::runtime_error(szMessage), m_szFile(szFile), m_nLine(nLine) {}
    const char* File() const noexcept { return m_szFile; }
    int Line() const noexcept { return m_nLine; }

private:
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

struct Arg {
    int32_t nCode;
    const void* pValue;
};

Arg TakeArg(QZSTD::TraceArgList& args) {
    QZ_TRACE_CHECK(args.m_nIndex < args.m_nSize, "m_nIndex < m_nSize");
    const Arg arg{args.m_pnTypes[args.m_nIndex], args.m_ppValues[args.m_nIndex]};
    QZ_TRACE_CHECK(arg.nCode >= QZSTDTRC::TRACE_ARG_INT && arg.nCode <= QZSTDTRC::TRACE_ARG_POINTER,
                   "[TRACING] Impossible type conversion");
    ++args.m_nIndex;
    return arg;
}

// A "*" width or precision: an int or unsigned argument.
int32_t TakeStarArg(QZSTD::TraceArgList& args, const char* szInvalid) {
    const Arg arg = TakeArg(args);
    QZ_TRACE_CHECK(arg.nCode == QZSTDTRC::TRACE_ARG_INT || arg.nCode == QZSTDTRC::TRACE_ARG_UINT,
                   szInvalid);
    return *static_cast<const int32_t*>(arg.pValue);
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

// Interprets the format from its start, appending literal text and
// conversions to the line.  Each conversion is read by the formatter's
// parser and checked here, part by part in the order it is written, against
// the statement's rules and arguments; the first part that does not fit
// throws TraceError.
void Interpret(LineBuffers& b, const wchar_t* szwFormat, QZSTD::TraceArgList& args) {
    const wchar_t* p = szwFormat;
    for (;;) {
        const wchar_t* pPercent = std::wcschr(p, L'%');
        if (pPercent == nullptr) {
            AppendLiteral(b, p, std::wcslen(p));
            return;
        }
        AppendLiteral(b, p, static_cast<size_t>(pPercent - p));
        QZPLAT::WConversion conv;
        p = QZPLAT::ParseWConversion(pPercent, &conv);

        QZ_TRACE_CHECK(conv.nWidthDigits <= 9,
                       "[TRACING] Too long number in a format string sub-specifier");
        if (conv.bStarWidth) {
            conv.width = TakeStarArg(args, "[TRACING] Invalid <width> sub-specifier");
            conv.bStarWidth = false;
        }
        if (conv.width != -1) {
            QZ_TRACE_CHECK(conv.width < 200, "[TRACING] The <width> sub-specifier is too large");
            QZ_TRACE_CHECK(conv.width >= 0, c_szInvalidFormat);
        }

        if (conv.bDot) {
            if (conv.bStarPrecision) {
                conv.precision = TakeStarArg(args, "[TRACING] Invalid <precision> sub-specifier");
                conv.bStarPrecision = false;
            } else {
                QZ_TRACE_CHECK(conv.nPrecisionDigits > 0 || *conv.pLength != L'\0',
                               c_szUnexpectedEnd);
                QZ_TRACE_CHECK(conv.nPrecisionDigits > 0,
                               "[TRACING] The <precision> sub-specifier is too large");
                QZ_TRACE_CHECK(conv.nPrecisionDigits <= 9,
                               "[TRACING] Too long number in a format string sub-specifier");
            }
            if (conv.precision != -1) {
                QZ_TRACE_CHECK(conv.precision < 40,
                               "[TRACING] The <precision> sub-specifier is too large");
                QZ_TRACE_CHECK(conv.precision >= 0, c_szInvalidFormat);
            }
        }

        Modifier eMod = ModifierOf(conv);
        QZ_TRACE_CHECK(conv.conv != L'\0', c_szUnexpectedEnd);

        // Checks the conversion against its argument and settles the
        // modifier the value is printed with.
        wchar_t cConv = conv.conv;
        Arg arg{0, nullptr};
        int32_t nLow32 = 0;  // the low half of a 64-bit value printed as 32 bits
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
                QZ_TRACE_CHECK(eMod != kModLongDouble,
                               "[TRACING] Type 'long double' isn't supported");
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
                break;
            case L's':
            case L'S':
                cConv = L's';
                arg = TakeArg(args);
                QZ_TRACE_CHECK(arg.nCode >= QZSTDTRC::TRACE_ARG_STR, c_szPointerExpected);
                QZ_TRACE_CHECK(arg.nCode != QZSTDTRC::TRACE_ARG_POINTER, c_szNotCorresponding);
                eMod = arg.nCode == QZSTDTRC::TRACE_ARG_STR ? kModH : kModL;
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
                const bool b64 = arg.nCode == QZSTDTRC::TRACE_ARG_INT64 ||
                                 arg.nCode == QZSTDTRC::TRACE_ARG_UINT64;
                if (eMod == kModLL) {
                    QZ_TRACE_CHECK(b64, c_szNotCorresponding);
                    eMod = kModI64;
                    break;
                }
                QZ_TRACE_CHECK(arg.nCode <= QZSTDTRC::TRACE_ARG_BOOL ||
                                   arg.nCode == QZSTDTRC::TRACE_ARG_POINTER,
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
                        nLow32 = static_cast<int32_t>(*static_cast<const uint64_t*>(arg.pValue));
                        arg = {arg.nCode == QZSTDTRC::TRACE_ARG_INT64 ? QZSTDTRC::TRACE_ARG_INT
                                                                      : QZSTDTRC::TRACE_ARG_UINT,
                               &nLow32};
                    } else if (arg.nCode == QZSTDTRC::TRACE_ARG_BOOL) {
                        nLow32 = *static_cast<const bool*>(arg.pValue) ? 1 : 0;
                        arg = {QZSTDTRC::TRACE_ARG_INT, &nLow32};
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
        AppendFormatted(b, conv, arg.nCode, arg.pValue);

        if (*p == L'\0') {
            return;
        }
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

// "dd.mm.yyyy hh:mm:ss.mmm PPPPPPPP.TTTTTTTT L<level> <module>: "
void AppendPrefix(LineBuffers& b, int32_t nLevel, const wchar_t* szwModule) {
    const LocalNow now = GetLocalNow();
    wchar_t aPrefix[64];
    wchar_t* q = PutTwoDigits(aPrefix, now.nDay);
    *q++ = L'.';
    q = PutTwoDigits(q, now.nMonth);
    *q++ = L'.';
    for (uint32_t nPad = 1000; nPad > 1 && now.nYear < nPad; nPad /= 10) {
        *q++ = L'0';
    }
    q = PutDecimal(q, now.nYear);
    *q++ = L' ';
    q = PutTwoDigits(q, now.nHour);
    *q++ = L':';
    q = PutTwoDigits(q, now.nMinute);
    *q++ = L':';
    q = PutTwoDigits(q, now.nSecond);
    *q++ = L'.';
    *q++ = static_cast<wchar_t>(L'0' + now.nMilliseconds / 100 % 10);
    q = PutTwoDigits(q, now.nMilliseconds % 100);
    *q++ = L' ';
    q = PutHex8(q, GetCurrentProcessId());
    *q++ = L'.';
    q = PutHex8(q, GetCurrentThreadId());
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
    // The line is empty here, and the fixed part of the prefix is plain
    // text: it goes in as it stands.
    b.strLine.assign(aPrefix, static_cast<size_t>(q - aPrefix));
    b.nLineUnits = b.strLine.size();
    AppendText(b, module);
    AppendText(b, L": ");
    if (b.pLong) {
        b.nPrefixChars = b.pLong->size();
        b.nPrefixUnits = b.nLongUnits;
    } else {
        b.nPrefixChars = b.strLine.size();
        b.nPrefixUnits = b.nLineUnits;
    }
}

}  // namespace

LocalNow GetLocalNow() noexcept {
    int64_t nSeconds = 0;
    uint32_t nMilliseconds = 0;
    QZSTD::GetCurrentTimeSecMs(nSeconds, nMilliseconds);
    // Local time changes its fields once a second: each thread keeps the
    // last conversion.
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
    LocalNow now;
    now.nDay = static_cast<uint32_t>(t_tm.tm_mday);
    now.nMonth = static_cast<uint32_t>(t_tm.tm_mon + 1);
    now.nYear = static_cast<uint32_t>(t_tm.tm_year + 1900);
    now.nHour = static_cast<uint32_t>(t_tm.tm_hour);
    now.nMinute = static_cast<uint32_t>(t_tm.tm_min);
    now.nSecond = static_cast<uint32_t>(t_tm.tm_sec);
    now.nMilliseconds = nMilliseconds;
    now.bDst = t_tm.tm_isdst > 0;
    now.nOffsetSeconds = static_cast<int32_t>(t_tm.tm_gmtoff);
    return now;
}

void AppendConversion(std::wstring& out, const QZPLAT::WConversion& conv, int32_t nCode,
                      const void* pValue) {
    const QZPLAT::WArgs args{&nCode, &pValue, nCode != 0 ? 1u : 0u};
    QZPLAT::WFormatOut(out).FormatConversion(conv, args);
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
            const QZSTDTRC::StateLock lock(QZSTDTRC::TraceLineLock());
            QZSTDTRC::LineBuffers& b = QZSTDTRC::Buffers();
            // Declared after the lock: the buffers are reset before it is
            // left, on every road out.
            struct ResetOnExit {
                QZSTDTRC::LineBuffers& b;
                ~ResetOnExit() { b.Reset(); }
            } reset{b};
            const int32_t nLineLevel = bFound == 1 ? 0 : nLevel;
            QZSTDTRC::AppendPrefix(b, nLevel, szwModule);
            try {
                QZSTDTRC::Interpret(b, szwFormat != nullptr ? szwFormat : L"", args);
            } catch (const QZSTDTRC::TraceError& e) {
                b.strPiece.clear();
                b.strPiece.append(QZPLAT::Utf8ToWide(e.what()));
                b.strPiece.append(L"; Format string: '");
                b.strPiece.append(szwFormat != nullptr ? szwFormat : L"");
                b.strPiece.append(L"'; ");
                b.strPiece.append(QZPLAT::Utf8ToWide(e.File()));
                b.strPiece.push_back(L'@');
                QZSTDTRC::AppendNumber(b.strPiece, static_cast<uint32_t>(e.Line()));
                b.strPiece.push_back(L'\n');
                QZSTDTRC::AppendText(b, b.strPiece);
            } catch (QZSTD::QZBase* pError) {
                // A framework error carries a reference for its catcher.
                if (pError != nullptr) {
                    pError->Release();
                }
                QZSTDTRC::AppendText(b, L"<tracing error>\n");
            } catch (...) {
                QZSTDTRC::AppendText(b, L"<tracing error>\n");
            }
            // A line that fits goes out as it is; a longer text is cut after
            // the prefix into pieces that fit a line, each behind the prefix.
            const auto emit = [&](const wchar_t* szwLine) {
                if (m_pSink != nullptr) {
                    m_pSink->WriteLine(nLineLevel, szwLine);
                } else {
                    DispatchTraceLine(nLineLevel, szwLine);
                }
            };
            if (!b.pLong) {
                emit(b.strLine.c_str());
            } else {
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
                    emit(b.strOut.c_str());
                } while (!rest.empty());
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
