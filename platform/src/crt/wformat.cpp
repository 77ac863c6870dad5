// The wide printf-style formatter (see platform/wformat.h) and the
// Windows-style formatting calls built on it (see win/text.h).
//
// One engine serves both fronts: a format is read once, left to right; each
// conversion is parsed into a Spec, its arguments are fetched from a source
// (the va_list, or the typed list that checks each argument's type), and the
// value is rendered straight into the output.  Rendering never allocates,
// except for floating-point text longer than a stack buffer (a precision in
// the hundreds), and widths and precisions are bounded (c_nMaxWidth), so no
// argument makes the formatter ask for unbounded memory.  An allocation that
// fails never leaves the formatter: the string output stops growing and
// reports it (Fits), a floating-point buffer gives a marker.
#include "platform/wformat.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <memory>
#include <new>
#include <stdexcept>

#include "platform/utf.h"
#include "win/text.h"

namespace QZPLAT {

// --- Output ------------------------------------------------------------------

namespace {

// Runs one append to a string output: true when the string could not grow
// (it is left as it was).
template <class Append>
bool AppendFails(Append append) noexcept {
    // The function is noexcept, so an exception of another type would end the process. These two
    // are what a string append throws, for memory it cannot get and for a length above max_size.
    try {
        append();
        return false;
    } catch (const std::bad_alloc&) {
        return true;
    } catch (const std::length_error&) {
        return true;
    }
}

}  // namespace

// A string that could not grow takes nothing more, so its text is a prefix
// of the whole.
void WFormatOut::PutSlow(const wchar_t* p, size_t n) {
    if (m_pString != nullptr) {
        if (!m_bOutOfMemory) m_bOutOfMemory = AppendFails([&] { m_pString->append(p, n); });
    } else if (m_cchLength < m_cchRoom) {
        // Copies the smaller of the room left and n. With room for 10, 8 already counted and n =
        // 5, two units are stored and the length becomes 13; later appends then find no room and
        // just count.
        size_t k = m_cchRoom - m_cchLength < n ? m_cchRoom - m_cchLength : n;
        std::memcpy(m_pBuffer + m_cchLength, p, k * sizeof(wchar_t));
    }
    // Counts all n units even when few or none were stored. The length is therefore what the whole
    // text needs, and the callers below detect truncation by comparing it with their buffer size.
    m_cchLength += n;
}

// The same rules as PutSlow for a repeated character: a string output stops at its first failure,
// a buffer takes what fits, and the length grows by n in every case.
void WFormatOut::PutFill(wchar_t c, size_t n) {
    if (m_pString != nullptr) {
        if (!m_bOutOfMemory) m_bOutOfMemory = AppendFails([&] { m_pString->append(n, c); });
    } else if (m_cchLength < m_cchRoom) {
        size_t k = m_cchRoom - m_cchLength < n ? m_cchRoom - m_cchLength : n;
        std::wmemset(m_pBuffer + m_cchLength, c, k);
    }
    m_cchLength += n;
}

void WFormatOut::AppendText(std::wstring_view text) {
    Put(text.data(), text.size());
    // No WFormatWriter is involved in a direct append, so the terminator has to be written here.
    Terminate();
}

void WFormatOut::AppendFill(wchar_t c, size_t cch) {
    PutFill(c, cch);
    Terminate();
}

// The formatter's access to an output.
class WFormatWriter {
public:
    explicit WFormatWriter(WFormatOut& out) : m_out(out) {}
    // Terminating in the destructor covers every return path of the code that holds a writer,
    // including the early returns in Run and FormatConversion.
    ~WFormatWriter() { m_out.Terminate(); }

    void Put(const wchar_t* p, size_t n) { m_out.Put(p, n); }
    void Put(wchar_t c) { m_out.Put(&c, 1); }
    void Put(const wchar_t* psz) { m_out.Put(psz, std::wcslen(psz)); }
    void Fill(wchar_t c, size_t n) {
        if (n > 0) m_out.PutFill(c, n);
    }
    // Shares its name with the char overload below, so that the PutNumber template can write
    // integer digits and floating-point text through the same call.
    void PutChars(const wchar_t* p, size_t n) { m_out.Put(p, n); }
    // ASCII text (floating-point text) widened in chunks.
    void PutChars(const char* p, size_t n) {
        // A fixed stack chunk keeps the widening free of allocation: 150 characters go out as 64,
        // 64 and 22.
        wchar_t chunk[64];
        while (n > 0) {
            size_t k = n < 64 ? n : 64;
            for (size_t i = 0; i < k; ++i) chunk[i] = static_cast<unsigned char>(p[i]);
            m_out.Put(chunk, k);
            p += k;
            n -= k;
        }
    }

private:
    WFormatOut& m_out;
};

namespace {

using Writer = WFormatWriter;

// --- Conversion specifications ----------------------------------------------

enum : unsigned { kMinus = 1, kPlus = 2, kBlank = 4, kHash = 8, kZero = 16 };
using Len = WLength;

// The largest width or precision; a larger one (or one that overflows)
// gives the "out of range" marker.
constexpr int c_nMaxWidth = 1 << 20;

using Spec = WConversion;

// Bits of an integer conversion under its length modifier ("long" is 32
// bits, as on Windows; "I", "z" and "t" are pointer-sized).
int IntBits(Len len) {
    switch (len) {
        case Len::kHH:
            return 8;
        case Len::kH:
            return 16;
        case Len::kLL:
        case Len::kI64:
        case Len::kJ:
        case Len::kI:
        case Len::kZ:
        case Len::kT:
            return 64;
        // Covers a conversion without a modifier as well as kL and kI32, so "%ld" reads 32 bits
        // here although long is wider on many 64-bit systems.
        default:
            return 32;
    }
}

// Narrow text or character: "h" always, "S"/"C" unless "l".
bool IsNarrow(const Spec& s) {
    // The modifier is tested before the letter: "%hs" and "%hS" are narrow, "%ls" and "%lS" wide.
    // Under any other modifier, or none, "%S" is narrow and "%s" wide.
    if (s.len == Len::kH) return true;
    if (s.len == Len::kL) return false;
    return s.conv == L'S' || s.conv == L'C';
}

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Digits of a width or precision, saturated just above c_nMaxWidth; their
// count into *pnDigits.
int ParseNumber(const wchar_t*& p, int* pnDigits) {
    int n = 0;
    for (; IsDigit(*p); ++p, ++*pnDigits) {
        // Clamping after each digit keeps the arithmetic inside an int: n is at most 1048577
        // before a step, so the next value is at most 10485779. Further digits are still consumed,
        // so a long number is skipped whole.
        n = n * 10 + (*p - L'0');
        if (n > c_nMaxWidth) n = c_nMaxWidth + 1;
    }
    return n;
}

// p is at the '%'; returns the position after the conversion.
const wchar_t* ParseSpec(const wchar_t* p, Spec* s) {
    // The caller passes a fresh Spec, because this function sets just the fields the text
    // mentions. Flags may come in any order and repeat. A leading 0 is taken here as a flag, so
    // "%08d" gives kZero and width 8.
    s->pBegin = p++;
    for (;; ++p) {
        if (*p == L'-')
            s->flags |= kMinus;
        else if (*p == L'+')
            s->flags |= kPlus;
        else if (*p == L' ')
            s->flags |= kBlank;
        else if (*p == L'#')
            s->flags |= kHash;
        else if (*p == L'0')
            s->flags |= kZero;
        else
            break;
    }
    // The value of a '*' is not known yet. Convert fetches it later, the width before the
    // precision, in the order the arguments are passed.
    if (*p == L'*') {
        s->bStarWidth = true;
        ++p;
    } else if (IsDigit(*p)) {
        s->width = ParseNumber(p, &s->nWidthDigits);
    }
    if (*p == L'.') {
        s->bDot = true;
        ++p;
        if (*p == L'*') {
            s->bStarPrecision = true;
            ++p;
        } else {
            // A point without digits yields precision 0, as in printf: "%.f" is the same as
            // "%.0f". Without a point the precision keeps its initial value, which the renderers
            // treat as none when negative.
            s->precision = ParseNumber(p, &s->nPrecisionDigits);
        }
    }
    s->pLength = p;
    switch (*p) {
        case L'h':
            // Looking one unit ahead stays inside the format, because the current unit is not the
            // terminator.
            if (p[1] == L'h') {
                s->len = Len::kHH;
                ++p;
            } else {
                s->len = Len::kH;
            }
            ++p;
            break;
        case L'l':
            if (p[1] == L'l') {
                s->len = Len::kLL;
                ++p;
            } else {
                s->len = Len::kL;
            }
            ++p;
            break;
        case L'L':
            s->len = Len::kLongDouble;
            ++p;
            break;
        case L'j':
            s->len = Len::kJ;
            ++p;
            break;
        case L'z':
            s->len = Len::kZ;
            ++p;
            break;
        case L't':
            s->len = Len::kT;
            ++p;
            break;
        case L'I':
            if (p[1] == L'6' && p[2] == L'4') {
                s->len = Len::kI64;
                p += 3;
            } else if (p[1] == L'3' && p[2] == L'2') {
                s->len = Len::kI32;
                p += 3;
            } else {
                s->len = Len::kI;
                ++p;
            }
            break;
        default:
            break;
    }
    // At the end of the format the conversion becomes L'\0' and p stays on the terminator.
    // Stepping over it would make the loop in Run read beyond the string.
    s->conv = *p;
    if (*p != L'\0') ++p;
    s->pEnd = p;
    return p;
}

// Visible text in place of a conversion: "%!SPEC(" detail ")".
void MarkerBegin(Writer& w, const Spec& s) {
    w.Put(L"%!", 2);
    // Copies the source text of the conversion without its '%', so "%5q" appears as "%!5q(unknown
    // conversion)". The format text must still exist at this point, since the Spec just points
    // into it.
    w.Put(s.pBegin + 1, s.pEnd - s.pBegin - 1);
    w.Put(L'(');
}

void Marker(Writer& w, const Spec& s, const wchar_t* pszDetail) {
    MarkerBegin(w, s);
    w.Put(pszDetail);
    w.Put(L')');
}

// --- Rendering ----------------------------------------------------------------

// Writes body (n units) padded to the width: blanks, or zeros with the '0'
// flag (Windows pads text with zeros too), on the side the '-' flag says.
void PutPadded(Writer& w, const Spec& s, const wchar_t* body, size_t n) {
    // The test for a positive width comes first, because an absent width may be negative and would
    // turn into a huge size_t in the cast.
    size_t pad = s.width > 0 && static_cast<size_t>(s.width) > n ? s.width - n : 0;
    if (!(s.flags & kMinus)) w.Fill(s.flags & kZero ? L'0' : L' ', pad);
    w.Put(body, n);
    // Padding on the right is blanks even with the '0' flag, since zeros after the text would
    // change what it says.
    if (s.flags & kMinus) w.Fill(L' ', pad);
}

// Prefix (sign, "0x"), zeros, then digits: the number layout of printf.
// Integers come as wide digits, floating-point text as ASCII.
template <class C>
void PutNumber(Writer& w, const Spec& s, const C* prefix, size_t cchPrefix, size_t zeros,
               const C* digits, size_t cchDigits, bool bZeroPadAllowed) {
    // Zero padding belongs between prefix and digits, so the pad is moved into zeros. For "%08d"
    // and -42 the body is 3 and the pad 5, which gives "-0000042"; without the flag the five
    // blanks come before the sign.
    size_t body = cchPrefix + zeros + cchDigits;
    size_t pad = s.width > 0 && static_cast<size_t>(s.width) > body ? s.width - body : 0;
    if ((s.flags & kZero) && !(s.flags & kMinus) && bZeroPadAllowed) {
        zeros += pad;
        pad = 0;
    }
    if (!(s.flags & kMinus)) w.Fill(L' ', pad);
    w.PutChars(prefix, cchPrefix);
    w.Fill(L'0', zeros);
    w.PutChars(digits, cchDigits);
    if (s.flags & kMinus) w.Fill(L' ', pad);
}

// raw holds the argument widened to 64 bits; the conversion's length
// modifier decides how many of its bits count.
void RenderInteger(Writer& w, const Spec& s, uint64_t raw) {
    const int bits = IntBits(s.len);
    const bool bSigned = s.conv == L'd' || s.conv == L'i';
    // Cuts the value to its size before the sign is looked at. For "%hd", 40000 has bit 15 set and
    // becomes 65536 - 40000 = 25536 with a minus sign, while 70000 is cut to 4464 and stays
    // positive.
    uint64_t u = bits < 64 ? raw & ((uint64_t{1} << bits) - 1) : raw;
    bool bNegative = false;
    if (bSigned && bits < 64 && (u >> (bits - 1)) != 0) {
        bNegative = true;
        u = (uint64_t{1} << bits) - u;
    } else if (bSigned && bits == 64 && static_cast<int64_t>(u) < 0) {
        bNegative = true;
        // Negating as unsigned also works for INT64_MIN, whose magnitude does not fit in an
        // int64_t.
        u = 0 - u;
    }
    const unsigned base = s.conv == L'o' ? 8 : (s.conv == L'x' || s.conv == L'X') ? 16 : 10;
    const wchar_t* alphabet = s.conv == L'X' ? L"0123456789ABCDEF" : L"0123456789abcdef";
    // The longest case is a 64-bit value in octal, 22 digits. Zeros asked for by the precision are
    // passed to PutNumber as a count and take no room here. Digits are produced from the last to
    // the first, so d moves down from the end.
    wchar_t digits[24];
    wchar_t* end = digits + 24;
    wchar_t* d = end;
    if (base == 10) {
        if (u <= UINT32_MAX) {  // 32-bit division is several times cheaper
            for (uint32_t v = static_cast<uint32_t>(u); v != 0; v /= 10) *--d = L'0' + v % 10;
        } else {
            for (uint64_t v = u; v != 0; v /= 10) *--d = static_cast<wchar_t>(L'0' + v % 10);
        }
    } else {
        const unsigned shift = base == 16 ? 4 : 3;
        for (uint64_t v = u; v != 0; v >>= shift) *--d = alphabet[v & (base - 1)];
    }
    // The loops above produce nothing for 0. One digit is added unless the precision is an
    // explicit 0, where printf prints no digits.
    if (u == 0 && s.precision != 0) *--d = L'0';
    size_t cchDigits = end - d;
    if (s.flags == 0 && s.width <= 0 && s.precision < 0) {
        // No flags, width or precision: the sign and the digits.
        if (bNegative) w.Put(L'-');
        return w.PutChars(d, cchDigits);
    }
    // The precision is a minimum number of digits: "%.5d" of 42 needs three zeros. It does not
    // shorten a longer number.
    size_t zeros = s.precision > 0 && static_cast<size_t>(s.precision) > cchDigits
                       ? s.precision - cchDigits
                       : 0;
    wchar_t prefix[3];
    size_t cchPrefix = 0;
    if (bNegative)
        prefix[cchPrefix++] = L'-';
    else if (bSigned && (s.flags & kPlus))
        prefix[cchPrefix++] = L'+';
    else if (bSigned && (s.flags & kBlank))
        prefix[cchPrefix++] = L' ';
    // Zero gets no "0x", as in printf. Hex conversions are unsigned, so this prefix cannot meet a
    // sign, and the three units of the array are enough.
    if ((s.flags & kHash) && base == 16 && u != 0) {
        prefix[cchPrefix++] = L'0';
        prefix[cchPrefix++] = s.conv == L'X' ? L'X' : L'x';
    }
    // Octal '#' needs one leading zero, and zeros from the precision already provide it: "%#o" of
    // 8 gives "010" and "%#.4o" gives "0010". For "%#.0o" of 0 there are no digits, so the count
    // must be tested before *d, which would lie past the array.
    if ((s.flags & kHash) && base == 8 && zeros == 0 && (cchDigits == 0 || *d != L'0')) zeros = 1;
    // An explicit precision switches off zero padding, so "%08.3d" of 5 is padded with blanks to "
    // 005".
    PutNumber(w, s, prefix, cchPrefix, zeros, d, cchDigits, s.precision < 0);
}

// A pointer: upper-case hex of all 64 bits, at least 16 digits.
void RenderPointer(Writer& w, const Spec& s, uintptr_t value) {
    // Works on a copy, since the conversion's own length, letter and flags do not apply to an
    // address. A precision of 16 supplies the leading zeros: 0x1234 becomes "0000000000001234". It
    // also makes extra width blanks, even under the '0' flag.
    Spec p = s;
    p.conv = L'X';
    p.len = Len::kI64;
    p.flags &= ~(kPlus | kBlank);
    if (p.precision < 16) p.precision = 16;
    RenderInteger(w, p, value);
}

// A single byte of 0x80 or above is not a complete UTF-8 character, so it becomes the replacement
// character U+FFFD.
char32_t NarrowChar(unsigned char b) { return b < 0x80 ? b : 0xFFFD; }

void RenderChar(Writer& w, const Spec& s, char32_t c) {
    // The length passed on is always 1, so a zero character is written as a unit of text and does
    // not end the output.
    wchar_t body = static_cast<wchar_t>(c);
    PutPadded(w, s, &body, 1);
}

void RenderWideText(Writer& w, const Spec& s, const wchar_t* psz) {
    // The substitution comes before the precision is applied, so a null pointer under "%.3s"
    // prints "(nu".
    if (psz == nullptr) psz = L"(null)";
    // With a precision, at most that many units are read, so the text needs no terminator when it
    // is at least that long.
    size_t n = s.precision >= 0 ? wcsnlen(psz, s.precision) : std::wcslen(psz);
    PutPadded(w, s, psz, n);
}

void RenderNarrowText(Writer& w, const Spec& s, const char* psz) {
    // Goes through the wide renderer, so that a null pointer gives the same text for both kinds of
    // string.
    if (psz == nullptr) return RenderWideText(w, s, nullptr);
    std::string_view text(psz, s.precision >= 0 ? strnlen(psz, s.precision) : std::strlen(psz));
    // The precision counts bytes here. Text that fills it may have been cut inside a multi-byte
    // sequence and is trimmed to whole characters; shorter text ended at its own terminator and is
    // left as it is.
    if (s.precision >= 0 && text.size() == static_cast<size_t>(s.precision))
        text = text.substr(0, Utf8CompletePrefix(text));
    // An ASCII run is widened as it stands; the rest goes through the decoder.
    size_t cbAscii = 0;
    while (cbAscii < text.size() && static_cast<unsigned char>(text[cbAscii]) < 0x80) ++cbAscii;
    const std::string_view rest = text.substr(cbAscii);
    size_t pad = 0;
    if (s.width > 0) {
        // The width counts characters, not bytes, so the remainder is decoded once just to count
        // it. "né" is 3 bytes but n = 2, and a width of 5 gives a pad of 3. Without a width this
        // extra pass is skipped.
        size_t n = cbAscii;
        DecodeUtf8(rest, [&](char32_t) { ++n; });
        pad = static_cast<size_t>(s.width) > n ? s.width - n : 0;
    }
    if (!(s.flags & kMinus)) w.Fill(s.flags & kZero ? L'0' : L' ', pad);
    w.PutChars(text.data(), cbAscii);
    wchar_t chunk[64];
    size_t k = 0;
    DecodeUtf8(rest, [&](char32_t c) {
        chunk[k++] = static_cast<wchar_t>(c);
        // The chunk is emptied as soon as it is full, so the next character again has a free slot.
        if (k == 64) {
            w.Put(chunk, k);
            k = 0;
        }
    });
    // Writes the characters left after the last full chunk. k is 0 for pure ASCII text.
    w.Put(chunk, k);
    if (s.flags & kMinus) w.Fill(L' ', pad);
}

// Inserts c at pos in [.., *pEnd) (room for one more is there).
void InsertAt(char** pEnd, char* pos, char c) {
    // The ranges overlap by all but one byte, which memmove allows and memcpy does not. The caller
    // keeps the spare byte that the tail moves into.
    std::memmove(pos + 1, pos, *pEnd - pos);
    *pos = c;
    ++*pEnd;
}

void RenderDouble(Writer& w, const Spec& s, double v) {
    // to_chars writes lower case, so the switch below works on the lower-case letter and the text
    // is raised to upper case at the end.
    const bool bUpper = s.conv == L'E' || s.conv == L'F' || s.conv == L'G' || s.conv == L'A';
    const wchar_t conv = bUpper ? s.conv - L'A' + L'a' : s.conv;
    char prefix[3];
    size_t cchPrefix = 0;
    // signbit also sees the sign of -0.0, which a comparison with 0 would miss: "%f" then gives
    // "-0.000000". The sign lives in the prefix and the digits are made from the absolute value.
    if (std::signbit(v))
        prefix[cchPrefix++] = '-';
    else if (s.flags & kPlus)
        prefix[cchPrefix++] = '+';
    else if (s.flags & kBlank)
        prefix[cchPrefix++] = ' ';
    if (!std::isfinite(v)) {
        const char* text = std::isnan(v) ? (bUpper ? "NAN" : "nan") : (bUpper ? "INF" : "inf");
        // Zero padding is refused here, so "%08f" of infinity is padded with blanks and not turned
        // into "00000inf".
        PutNumber(w, s, prefix, cchPrefix, 0, text, 3, false);
        return;
    }
    const double a = std::fabs(v);
    // Thirteen hex digits hold the 52 fraction bits of a double exactly; the other forms default
    // to six as in printf.
    int prec = s.precision >= 0 ? s.precision : conv == L'a' ? 13 : 6;
    // Fixed text of DBL_MAX has 309 integer digits.
    const size_t cbNeed = static_cast<size_t>(prec) + (conv == L'f' ? 320 : 40);
    // The stack buffer serves 'f' up to precision 192, as 193 + 320 = 513 exceeds it, and the
    // other forms up to 472.
    char stack[512];
    std::unique_ptr<char[]> heap;
    char* b = stack;
    if (cbNeed > sizeof(stack)) {
        heap.reset(new (std::nothrow) char[cbNeed]);
        // The value has already been taken from the source, so the marker replaces just this
        // number and later conversions still get their own arguments.
        if (!heap) return Marker(w, s, L"out of memory");
        b = heap.get();
    }
    char* e = b + cbNeed - 1;  // one spare for an inserted '.'
    char* end = b;
    const bool bHash = (s.flags & kHash) != 0;
    auto dotBefore = [&](char mark) {  // '#' keeps the point when no digit follows it
        if (!bHash || std::memchr(b, '.', end - b) != nullptr) return;
        char* pos = static_cast<char*>(std::memchr(b, mark, end - b));
        InsertAt(&end, pos != nullptr ? pos : end, '.');
    };
    switch (conv) {
        case L'f':
            end = std::to_chars(b, e, a, std::chars_format::fixed, prec).ptr;
            // The text contains no zero byte, so the search fails and the point goes at the end:
            // "%#.0f" of 3 gives "3.".
            dotBefore('\0');
            break;
        case L'e':
            end = std::to_chars(b, e, a, std::chars_format::scientific, prec).ptr;
            // The point must come before the exponent: "%#.0e" of 3 turns "3e+00" into "3.e+00".
            dotBefore('e');
            break;
        case L'a':
            // to_chars writes hex without "0x". Putting it in the prefix makes zero padding fall
            // after it, and together with a sign it fills the prefix array exactly.
            prefix[cchPrefix++] = '0';
            prefix[cchPrefix++] = bUpper ? 'X' : 'x';
            end = std::to_chars(b, e, a, std::chars_format::hex, prec).ptr;
            dotBefore('p');
            break;
        default: {  // g
            // Under 'g' the precision counts significant digits, and 0 is read as 1, as in printf.
            const int p = prec == 0 ? 1 : prec;
            if (!bHash) {
                end = std::to_chars(b, e, a, std::chars_format::general, p).ptr;
                break;
            }
            // '#': trailing zeros stay.  The exponent after rounding to p
            // digits decides between the fixed and the scientific form.
            end = std::to_chars(b, e, a, std::chars_format::scientific, p - 1).ptr;
            // from_chars takes a '-' but no '+', so a plus is stepped over. For 9.996 and p = 3
            // the scientific text is "1.00e+01", so x = 1 and the fixed form with 3 - 1 - 1 = 1
            // decimal gives "10.0". The exponent of the unrounded value would have been 0 and one
            // decimal too many.
            const char* pe = static_cast<const char*>(std::memchr(b, 'e', end - b));
            int x = 0;
            std::from_chars(pe + 1 + (pe[1] == '+'), end, x);
            if (x < p && x >= -4)
                end = std::to_chars(b, e, a, std::chars_format::fixed, p - 1 - x).ptr;
            // Serves both forms: without an 'e' in the text the point is added at the end.
            dotBefore('e');
            break;
        }
    }
    if (bUpper)
        for (char* q = b; q != end; ++q)
            if (*q >= 'a' && *q <= 'z') *q = static_cast<char>(*q - 'a' + 'A');
    PutNumber(w, s, prefix, cchPrefix, 0, b, end - b, true);
}

// --- Argument sources ---------------------------------------------------------

// Why a typed argument could not be used.
struct Failure {
    // When this is true, index has no meaning and Describe does not use it.
    bool bMissing = false;
    uint32_t index = 0;  // the argument that did not fit
};

// Reads the arguments as printf does, trusting the format.
class VaSource {
public:
    // Reads from a copy, so the caller's list is not advanced here; the caller still ends its own
    // with va_end. The copy is ended in the destructor, and copying the object is ruled out
    // because each va_copy needs exactly one va_end.
    explicit VaSource(va_list args) { va_copy(m_ap, args); }
    ~VaSource() { va_end(m_ap); }
    VaSource(const VaSource&) = delete;
    VaSource& operator=(const VaSource&) = delete;

    // As in the other readers of this class, a va_list carries no types to check, so the call
    // succeeds whatever was passed. The order of calls must follow the order of the arguments.
    bool Star(int64_t* pValue, Failure*) {
        *pValue = va_arg(m_ap, int);
        return true;
    }
    // Types narrower than int arrive promoted, so "%hd" and "%hhd" also read an int. Upper bits
    // left by sign extension do no harm, because RenderInteger masks them.
    bool Integer(const Spec& s, uint64_t* pRaw, bool* pPointer, Failure*) {
        *pPointer = false;
        *pRaw = IntBits(s.len) > 32 ? static_cast<uint64_t>(va_arg(m_ap, long long))
                                    : static_cast<uint64_t>(va_arg(m_ap, int));
        return true;
    }
    bool Char(const Spec& s, char32_t* pChar, Failure*) {
        unsigned v = va_arg(m_ap, unsigned);
        *pChar = IsNarrow(s) ? NarrowChar(static_cast<unsigned char>(v)) : v;
        return true;
    }
    bool Text(const Spec& s, const void** ppText, bool* pNarrow, Failure*) {
        *pNarrow = IsNarrow(s);
        *ppText = va_arg(m_ap, const void*);
        return true;
    }
    bool Pointer(const Spec&, uintptr_t* pValue, Failure*) {
        *pValue = reinterpret_cast<uintptr_t>(va_arg(m_ap, const void*));
        return true;
    }
    // A long double is passed differently from a double, so the modifier has to select the type
    // read. The value is then rendered with double precision.
    bool Float(const Spec& s, double* pValue, Failure*) {
        *pValue = s.len == Len::kLongDouble ? static_cast<double>(va_arg(m_ap, long double))
                                            : va_arg(m_ap, double);
        return true;
    }
    // Steps over the pointer of a "%n", so that the next conversion reads its own argument.
    void Consume() { (void)va_arg(m_ap, const void*); }
    // Nothing in this class reports a failure, so Convert never reaches its failure path with it.
    // Skip and Describe exist to satisfy the template.
    void Skip(int) {}
    void Describe(Writer&, const Failure&) {}

private:
    va_list m_ap;
};

// Reads typed arguments and checks each against its conversion.
class TypedSource {
public:
    // Keeps a reference, so the WArgs and the arrays it points to must outlive this object.
    explicit TypedSource(const WArgs& args) : m_args(args) {}

    bool Star(int64_t* pValue, Failure* f) {
        uint32_t i;
        if (!Take(&i, f)) return false;
        switch (Type(i)) {
            case WARG_INT:
                *pValue = As<int32_t>(i);
                return true;
            case WARG_UINT:
                *pValue = As<uint32_t>(i);
                return true;
            case WARG_INT64:
                *pValue = As<int64_t>(i);
                return true;
            // A value above INT64_MAX is clamped, not wrapped to a negative one, so it still ends
            // up as out of range.
            case WARG_UINT64:
                *pValue =
                    As<uint64_t>(i) > INT64_MAX ? INT64_MAX : static_cast<int64_t>(As<uint64_t>(i));
                return true;
            default:
                return Mismatch(i, f);
        }
    }
    bool Integer(const Spec&, uint64_t* pRaw, bool* pPointer, Failure* f) {
        uint32_t i;
        if (!Take(&i, f)) return false;
        *pPointer = false;
        switch (Type(i)) {
            // Sign extension to 64 bits lets an int serve any length: -5 prints as -5 under "%lld"
            // too, and under "%u" the mask keeps the low 32 bits, 4294967291.
            case WARG_INT:
                *pRaw = static_cast<uint64_t>(int64_t{As<int32_t>(i)});
                return true;
            case WARG_UINT:
                *pRaw = As<uint32_t>(i);
                return true;
            case WARG_INT64:
            case WARG_UINT64:
                *pRaw = As<uint64_t>(i);
                return true;
            case WARG_BOOL:
                *pRaw = As<bool>(i) ? 1 : 0;
                return true;
            case WARG_CHAR:
                *pRaw = static_cast<uint64_t>(int64_t{As<char>(i)});
                return true;
            case WARG_WCHAR:
                *pRaw = static_cast<uint32_t>(As<wchar_t>(i));
                return true;
            // A pointer under an integer conversion is accepted but flagged, and RenderValue then
            // prints it in pointer form.
            case WARG_POINTER:
                *pPointer = true;
                *pRaw = reinterpret_cast<uintptr_t>(As<const void*>(i));
                return true;
            default:
                return Mismatch(i, f);
        }
    }
    bool Char(const Spec& s, char32_t* pChar, Failure* f) {
        uint32_t i;
        if (!Take(&i, f)) return false;
        switch (Type(i)) {
            case WARG_CHAR:
                *pChar = NarrowChar(static_cast<unsigned char>(As<char>(i)));
                return true;
            case WARG_WCHAR:
                *pChar = static_cast<uint32_t>(As<wchar_t>(i));
                return true;
            case WARG_INT:
            case WARG_UINT: {
                // Both codes are read as uint32_t; an int32_t may be read through its unsigned
                // counterpart.
                uint32_t v = As<uint32_t>(i);
                *pChar = IsNarrow(s) ? NarrowChar(static_cast<unsigned char>(v)) : v;
                return true;
            }
            default:
                return Mismatch(i, f);
        }
    }
    bool Text(const Spec&, const void** ppText, bool* pNarrow, Failure* f) {
        uint32_t i;
        if (!Take(&i, f)) return false;
        // The argument's type code, not the letter or modifier, decides between narrow and wide,
        // so "%s" and "%S" each accept both kinds of string.
        if (Type(i) != WARG_STRING && Type(i) != WARG_WSTRING) return Mismatch(i, f);
        *pNarrow = Type(i) == WARG_STRING;
        *ppText = As<const void*>(i);
        return true;
    }
    bool Pointer(const Spec&, uintptr_t* pValue, Failure* f) {
        uint32_t i;
        if (!Take(&i, f)) return false;
        // Strings are accepted as well and print their address, not their text.
        if (Type(i) != WARG_STRING && Type(i) != WARG_WSTRING && Type(i) != WARG_POINTER)
            return Mismatch(i, f);
        *pValue = reinterpret_cast<uintptr_t>(As<const void*>(i));
        return true;
    }
    bool Float(const Spec&, double* pValue, Failure* f) {
        uint32_t i;
        if (!Take(&i, f)) return false;
        // No conversion from integers takes place: an int under "%f" is a mismatch and shows up as
        // a marker.
        if (Type(i) != WARG_DOUBLE) return Mismatch(i, f);
        *pValue = As<double>(i);
        return true;
    }
    void Consume() {
        // Stops at the end of the list, so skipping more arguments than were given is harmless to
        // later calls.
        if (m_next < m_args.nCount) ++m_next;
    }
    void Skip(int n) {
        while (n-- > 0) Consume();
    }

    // "missing", "TYPE=VALUE" or "type code N".
    void Describe(Writer& w, const Failure& f) {
        if (f.bMissing) return w.Put(L"missing");
        const uint32_t i = f.index;
        // A Spec of its own keeps the failed conversion's width, flags and precision out of the
        // marker. f.index still names the offending argument after Skip has moved m_next on.
        Spec s;
        switch (Type(i)) {
            case WARG_INT:
                w.Put(L"int=");
                s.conv = L'd';
                return RenderInteger(w, s, static_cast<uint64_t>(int64_t{As<int32_t>(i)}));
            case WARG_UINT:
                w.Put(L"unsigned=");
                s.conv = L'u';
                return RenderInteger(w, s, As<uint32_t>(i));
            case WARG_INT64:
            case WARG_UINT64:
                w.Put(Type(i) == WARG_INT64 ? L"__int64=" : L"unsigned __int64=");
                s.conv = Type(i) == WARG_INT64 ? L'd' : L'u';
                s.len = Len::kI64;
                return RenderInteger(w, s, As<uint64_t>(i));
            case WARG_BOOL:
                w.Put(L"bool=");
                return w.Put(As<bool>(i) ? L"true" : L"false");
            case WARG_DOUBLE:
                w.Put(L"double=");
                s.conv = L'g';
                return RenderDouble(w, s, As<double>(i));
            case WARG_CHAR:
                w.Put(L"char=");
                return RenderChar(w, s, NarrowChar(static_cast<unsigned char>(As<char>(i))));
            case WARG_WCHAR:
                w.Put(L"wchar_t=");
                return RenderChar(w, s, static_cast<uint32_t>(As<wchar_t>(i)));
            case WARG_STRING:
                w.Put(L"const char*=");
                return RenderNarrowText(w, s, As<const char*>(i));
            case WARG_WSTRING:
                w.Put(L"const wchar_t*=");
                return RenderWideText(w, s, As<const wchar_t*>(i));
            case WARG_POINTER:
                w.Put(L"pointer=");
                return RenderPointer(w, s, reinterpret_cast<uintptr_t>(As<const void*>(i)));
            // With an unknown code the type of the value is unknown as well, so the code is
            // printed and the value is not read.
            default: {
                w.Put(L"type code ");
                s.conv = L'd';
                return RenderInteger(w, s, static_cast<uint64_t>(int64_t{Type(i)}));
            }
        }
    }

private:
    // The index moves on before any type check, so an argument that turns out not to fit still
    // counts as used.
    bool Take(uint32_t* pIndex, Failure* f) {
        if (m_next >= m_args.nCount) {
            f->bMissing = true;
            return false;
        }
        *pIndex = m_next++;
        return true;
    }
    bool Mismatch(uint32_t i, Failure* f) {
        f->bMissing = false;
        f->index = i;
        return false;
    }
    int32_t Type(uint32_t i) const { return m_args.pTypes[i]; }
    template <class T>
    T As(uint32_t i) const {
        // Each entry of ppValues points at the value itself; for a string that is a pointer to the
        // char pointer. T must match the type code, so callers test Type first.
        return *static_cast<const T*>(m_args.ppValues[i]);
    }

    const WArgs& m_args;
    uint32_t m_next = 0;
};

// --- The engine ---------------------------------------------------------------

bool TakesValue(wchar_t c) {
    // RenderValue sends every letter it does not name to the floating-point branch and relies on
    // this list to keep others out. A new conversion needs an entry in both places.
    switch (c) {
        case L'd':
        case L'i':
        case L'u':
        case L'o':
        case L'x':
        case L'X':
        case L'c':
        case L'C':
        case L's':
        case L'S':
        case L'p':
        case L'n':
        case L'e':
        case L'E':
        case L'f':
        case L'F':
        case L'g':
        case L'G':
        case L'a':
        case L'A':
            return true;
        default:
            return false;
    }
}

// Takes the conversion's value from the source and renders it; false (f
// filled in) when the source has no fitting value.
template <class Source>
bool RenderValue(Writer& w, const Spec& s, Source& src, Failure* f) {
    switch (s.conv) {
        case L'n':
            // Nothing is stored through the argument. It is consumed all the same, so later
            // conversions stay in step.
            src.Consume();
            Marker(w, s, L"refused");
            return true;
        case L'c':
        case L'C': {
            char32_t c;
            if (!src.Char(s, &c, f)) return false;
            RenderChar(w, s, c);
            return true;
        }
        case L's':
        case L'S': {
            const void* p;
            bool bNarrow;
            if (!src.Text(s, &p, &bNarrow, f)) return false;
            if (bNarrow) {
                RenderNarrowText(w, s, static_cast<const char*>(p));
            } else {
                RenderWideText(w, s, static_cast<const wchar_t*>(p));
            }
            return true;
        }
        case L'p': {
            uintptr_t v;
            if (!src.Pointer(s, &v, f)) return false;
            RenderPointer(w, s, v);
            return true;
        }
        case L'd':
        case L'i':
        case L'u':
        case L'o':
        case L'x':
        case L'X': {
            uint64_t raw;
            bool bPointer;
            if (!src.Integer(s, &raw, &bPointer, f)) return false;
            if (bPointer) {
                RenderPointer(w, s, static_cast<uintptr_t>(raw));
            } else {
                RenderInteger(w, s, raw);
            }
            return true;
        }
        default: {
            double v;
            if (!src.Float(s, &v, f)) return false;
            RenderDouble(w, s, v);
            return true;
        }
    }
}

template <class Source>
void Convert(Writer& w, Spec& s, Source& src) {
    if (s.conv == L'\0') return Marker(w, s, L"end of format");
    // Flags and width are ignored, so "%5%" writes a single '%'. Like the two marker cases around
    // it, this returns before any argument is taken, even one meant for a '*'.
    if (s.conv == L'%') return w.Put(L'%');
    if (!TakesValue(s.conv)) return Marker(w, s, L"unknown conversion");

    // Counts the arguments this conversion has yet to take, and each step lowers it before its own
    // fetch. If "%*d %d" gets a string, 5 and 7, the width fails with one remaining, so 5 is
    // skipped and the second "%d" prints 7.
    int remaining = 1 + s.bStarWidth + s.bStarPrecision;
    Failure f;
    auto fail = [&] {
        src.Skip(remaining);
        MarkerBegin(w, s);
        src.Describe(w, f);
        w.Put(L')');
    };
    // A '*' width or precision is bounded as digits are (a negative width
    // means '-' and its magnitude, a negative precision none).
    auto bound = [](int64_t v) { return v > c_nMaxWidth ? c_nMaxWidth + 1 : static_cast<int>(v); };
    if (s.bStarWidth) {
        int64_t v;
        --remaining;
        if (!src.Star(&v, &f)) return fail();
        if (v < 0) {
            s.flags |= kMinus;
            // INT64_MIN has no positive counterpart, and negating it would overflow.
            v = v == INT64_MIN ? INT64_MAX : -v;
        }
        s.width = bound(v);
    }
    if (s.bStarPrecision) {
        int64_t v;
        --remaining;
        if (!src.Star(&v, &f)) return fail();
        s.precision = v < 0 ? -1 : bound(v);
    }
    // The value is counted as taken before it is fetched, so a failure in either RenderValue call
    // below skips nothing more.
    --remaining;
    // Out of range: the value is still taken (into no output), so later
    // conversions keep theirs, and the marker stands in its place.
    if (s.width > c_nMaxWidth || s.precision > c_nMaxWidth) {
        WFormatOut none(nullptr, 0);
        Writer discard(none);
        Spec plain = s;
        // Clearing both bounds keeps the discarded rendering from building a huge number or
        // padding.
        plain.width = -1;
        plain.precision = -1;
        if (!RenderValue(discard, plain, src, &f)) return fail();
        return Marker(w, s, L"out of range");
    }
    if (!RenderValue(w, s, src, &f)) fail();
}

template <class Source>
void Run(WFormatOut& out, const wchar_t* pszFormat, Source& src) {
    // Created before the null test, so that even a null format leaves the output terminated.
    Writer w(out);
    if (pszFormat == nullptr) return;
    const wchar_t* p = pszFormat;
    for (;;) {
        const wchar_t* q = p;
        while (*q != L'\0' && *q != L'%') ++q;
        // Literal text between conversions goes out in one call, not unit by unit.
        if (q != p) w.Put(p, q - p);
        if (*q == L'\0') return;
        // A new Spec for each conversion, since ParseSpec leaves unmentioned fields alone and
        // Convert changes the flags, width and precision.
        Spec s;
        p = ParseSpec(q, &s);
        Convert(w, s, src);
        if (s.conv == L'\0') return;
    }
}

}  // namespace

// --- Entry points -------------------------------------------------------------

void WFormatOut::Format(const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void WFormatOut::FormatV(const wchar_t* pszFormat, va_list args) {
    VaSource src(args);
    Run(*this, pszFormat, src);
}

void WFormatOut::FormatTyped(const wchar_t* pszFormat, const WArgs& args) {
    TypedSource src(args);
    Run(*this, pszFormat, src);
}

// Renders one conversion that was parsed beforehand, so its format text is not parsed again on
// each call. For a '*' the typed list must hold the width, then the precision, then the value.
void WFormatOut::FormatConversion(const WConversion& conversion, const WArgs& args) {
    Writer w(*this);
    // The conversions trace lines are made of most (a 32-bit integer, wide
    // text) go straight to their renderer, as the engine would send them.
    if (args.nCount == 1 && !conversion.bStarWidth && !conversion.bStarPrecision &&
        conversion.width <= c_nMaxWidth && conversion.precision <= c_nMaxWidth) {
        const void* pValue = args.ppValues[0];
        switch (conversion.conv) {
            case L'd':
            case L'i':
            case L'u':
            case L'o':
            case L'x':
            case L'X':
                if (args.pTypes[0] == WARG_INT) {
                    return RenderInteger(
                        w, conversion,
                        static_cast<uint64_t>(int64_t{*static_cast<const int32_t*>(pValue)}));
                }
                if (args.pTypes[0] == WARG_UINT) {
                    return RenderInteger(w, conversion, *static_cast<const uint32_t*>(pValue));
                }
                // Other argument types leave the switch for the general path, which also writes
                // the markers for those that do not fit.
                break;
            case L's':
            case L'S':
                if (args.pTypes[0] == WARG_WSTRING) {
                    return RenderWideText(w, conversion,
                                          *static_cast<const wchar_t* const*>(pValue));
                }
                break;
            default:
                break;
        }
    }
    TypedSource src(args);
    // Convert stores '*' values and the '-' flag in its Spec; the copy keeps the caller's
    // conversion unchanged and reusable.
    Spec s = conversion;
    Convert(w, s, src);
}

// p must be at a '%'. The result keeps pointers into the format text, which markers print later,
// so that text must live as long as the conversion is used. Returns the position where parsing can
// go on.
const wchar_t* ParseWConversion(const wchar_t* p, WConversion* pConversion) {
    *pConversion = WConversion();
    return ParseSpec(p, pConversion);
}

size_t WFormat(std::wstring& out, const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    size_t n = WFormatV(out, pszFormat, args);
    va_end(args);
    return n;
}

size_t WFormatV(std::wstring& out, const wchar_t* pszFormat, va_list args) {
    WFormatOut o(out);
    o.FormatV(pszFormat, args);
    // The length counts all text produced, including any part the string could not take for lack
    // of memory.
    return o.Length();
}

size_t WFormatTyped(std::wstring& out, const wchar_t* pszFormat, const WArgs& args) {
    WFormatOut o(out);
    o.FormatTyped(pszFormat, args);
    return o.Length();
}

size_t WFormatBuffer(wchar_t* pBuffer, size_t cchBuffer, const wchar_t* pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    size_t n = WFormatBufferV(pBuffer, cchBuffer, pszFormat, args);
    va_end(args);
    return n;
}

// Returns the length of the whole text, not what was stored, so a result of cchBuffer or more
// tells the caller that the text did not fit.
size_t WFormatBufferV(wchar_t* pBuffer, size_t cchBuffer, const wchar_t* pszFormat, va_list args) {
    WFormatOut o(pBuffer, cchBuffer);
    o.FormatV(pszFormat, args);
    return o.Length();
}

size_t WFormatTypedBuffer(wchar_t* pBuffer, size_t cchBuffer, const wchar_t* pszFormat,
                          const WArgs& args) {
    WFormatOut o(pBuffer, cchBuffer);
    o.FormatTyped(pszFormat, args);
    return o.Length();
}

}  // namespace QZPLAT

// --- Windows-style formatting calls -------------------------------------------

namespace {
// A length that an int cannot hold becomes -1, the error result of the calls below, and does not
// wrap.
int ToInt(size_t n) { return n > INT_MAX ? -1 : static_cast<int>(n); }
}  // namespace

extern "C" {

int _vsnwprintf(wchar_t* buffer, size_t count, const wchar_t* format, va_list argptr) {
    if (format == nullptr || (buffer == nullptr && count != 0)) {
        errno = EINVAL;
        return -1;
    }
    // NoTerminator leaves all count units to the text. With count 5, "abc" is terminated and
    // returns 3, "abcde" fills the buffer without a terminator and returns 5, and "abcdef" stores
    // five units and returns -1.
    QZPLAT::WFormatOut o(buffer, count, QZPLAT::WFormatOut::NoTerminator);
    o.FormatV(format, argptr);
    const size_t n = o.Length();
    // Has to come before the comparison with count, which is 0 here and would turn any non-empty
    // length into -1.
    if (buffer == nullptr) return ToInt(n);  // the size query
    if (n < count) buffer[n] = L'\0';
    return n <= count ? ToInt(n) : -1;
}

int _snwprintf(wchar_t* buffer, size_t count, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vsnwprintf(buffer, count, format, args);
    va_end(args);
    return n;
}

int _vscwprintf(const wchar_t* format, va_list argptr) {
    if (format == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // With no room nothing is stored and the output just counts, so the result excludes a
    // terminator.
    QZPLAT::WFormatOut o(nullptr, 0, QZPLAT::WFormatOut::NoTerminator);
    o.FormatV(format, argptr);
    return ToInt(o.Length());
}

int _scwprintf(const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = _vscwprintf(format, args);
    va_end(args);
    return n;
}

int vswprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, va_list argptr) {
    if (buffer == nullptr || sizeOfBuffer == 0 || format == nullptr) {
        // The buffer is emptied when there is one to write to, so a caller that ignores the error
        // does not read old text.
        if (buffer != nullptr && sizeOfBuffer != 0) buffer[0] = L'\0';
        errno = EINVAL;
        return -1;
    }
    QZPLAT::WFormatOut o(buffer, sizeOfBuffer);
    o.FormatV(format, argptr);
    // The terminator needs a unit too: a size of 4 takes "abc", but "abcd" has length 4 and fails.
    // Truncated text is not handed out; the buffer is emptied and errno set to ERANGE.
    if (o.Length() >= sizeOfBuffer) {
        buffer[0] = L'\0';
        errno = ERANGE;
        return -1;
    }
    return ToInt(o.Length());
}

int swprintf_s(wchar_t* buffer, size_t sizeOfBuffer, const wchar_t* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vswprintf_s(buffer, sizeOfBuffer, format, args);
    va_end(args);
    return n;
}

}  // extern "C"
