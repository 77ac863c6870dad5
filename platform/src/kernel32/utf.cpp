// UTF-8 / UTF-16 / UTF-32 conversions of the layer (see platform/utf.h).
#include "platform/utf.h"

#include <locale.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <wctype.h>

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace QZPLAT {
namespace {

constexpr char32_t c_nReplacement = 0xFFFD;

// Calls unit(u) for each UTF-16 unit of the code point.
template <class Sink>
void EncodeUtf16(uint32_t c, Sink&& unit) {
    if (c > 0x10FFFF) c = c_nReplacement;
    if (c >= 0x10000) {
        c -= 0x10000;
        unit(static_cast<char16_t>(0xD800 + (c >> 10)));
        unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        unit(static_cast<char16_t>(c));
    }
}

// Decodes nUnits UTF-16 units, unit(i) giving the i-th, into pOut; a pair
// gives one code point, a lone surrogate stays a single element.  Returns
// the elements written.
template <class Unit>
size_t DecodeUtf16(size_t nUnits, Unit&& unit, wchar_t* pOut) {
    size_t n = 0;
    for (size_t i = 0; i < nUnits; ++i) {
        const uint32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < nUnits) {
            const uint32_t v = unit(i + 1);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                pOut[n++] = static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                ++i;
                continue;
            }
        }
        pOut[n++] = static_cast<wchar_t>(u);
    }
    return n;
}

}  // namespace

std::wstring Utf8ToWide(std::string_view s) {
    std::wstring out;
    out.reserve(s.size());
    DecodeUtf8(s, [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
    return out;
}

size_t Utf8CompletePrefix(std::string_view s) {
    // The last sequence starts at most three bytes from the end.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const size_t n = s.size();
    for (size_t back = 1; back <= 3 && back <= n; ++back) {
        const unsigned char b = p[n - back];
        if (b >= 0x80 && b < 0xC0) continue;  // continuation byte: look further
        int need;
        uint32_t bits;
        unsigned char lo, hi;
        if (b < 0x80 || !utf_detail::Utf8Lead(b, &need, &bits, &lo, &hi) ||
            back > static_cast<size_t>(need))
            return n;  // nothing open: ASCII, an invalid lead, or a complete sequence
        // Open: cut it only when the bytes present are a valid start.
        if (back >= 2 && (p[n - back + 1] < lo || p[n - back + 1] > hi)) return n;
        return n - back;
    }
    return n;
}

std::string WideToUtf8(std::wstring_view s) {
    std::string out;
    out.reserve(s.size());
    for (wchar_t w : s) EncodeUtf8(static_cast<uint32_t>(w), [&](char c) { out.push_back(c); });
    return out;
}

size_t WideToUtf8Buffer(std::wstring_view s, char* pOut, size_t cbOut, size_t* pnDone) {
    const wchar_t* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
    size_t o = 0;
    while (i < n) {
        // Eight ASCII characters at a time while they come.
        while (n - i >= 8 && cbOut - o >= 8) {
#if defined(__SSE2__)
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + 4));
            const __m128i high = _mm_and_si128(_mm_or_si128(a, b), _mm_set1_epi32(~0x7F));
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(high, _mm_setzero_si128())) != 0xFFFF) break;
            const __m128i units = _mm_packs_epi32(a, b);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(pOut + o), _mm_packus_epi16(units, units));
#else
            uint32_t nAny = 0;
            for (size_t k = 0; k < 8; ++k) nAny |= static_cast<uint32_t>(p[i + k]);
            if (nAny >= 0x80) break;
            for (size_t k = 0; k < 8; ++k) pOut[o + k] = static_cast<char>(p[i + k]);
#endif
            i += 8;
            o += 8;
        }
        if (i == n) break;
        const uint32_t c = static_cast<uint32_t>(p[i]);
        const size_t cb = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 || c > 0x10FFFF ? 3 : 4;
        if (cbOut - o < cb) break;
        EncodeUtf8(c, [&](char b) { pOut[o++] = b; });
        ++i;
    }
    *pnDone = i;
    return o;
}

size_t Utf8Length(std::wstring_view s) {
    size_t n = 0;
    for (wchar_t w : s) EncodeUtf8(static_cast<uint32_t>(w), [&](char) { ++n; });
    return n;
}

std::u16string WideToUtf16(std::wstring_view s) {
    std::u16string out;
    out.reserve(s.size());
    for (wchar_t w : s)
        EncodeUtf16(static_cast<uint32_t>(w), [&](char16_t u) { out.push_back(u); });
    return out;
}

std::wstring Utf16ToWide(std::u16string_view s) {
    std::wstring out(s.size(), L'\0');
    out.resize(DecodeUtf16(
        s.size(), [&](size_t i) { return static_cast<uint32_t>(s[i]); }, out.data()));
    return out;
}

std::string WideToUtf16Le(std::wstring_view s) {
    std::string out(Utf16Length(s) * 2, '\0');
    WideToUtf16LeBuffer(s, out.data());
    return out;
}

std::wstring Utf16LeToWide(const void* pBytes, size_t cbBytes) {
    std::wstring out(cbBytes / 2, L'\0');
    out.resize(Utf16LeToWideBuffer(pBytes, cbBytes, out.data()));
    return out;
}

size_t WideToUtf16LeBuffer(std::wstring_view s, void* pOut) {
    // The serialisers' hot loop.  Runs of eight BMP characters are narrowed
    // in one go (the compiler vectorises it); the rest one by one.
    static_assert(std::endian::native == std::endian::little, "units are stored as they are");
    auto* p = static_cast<unsigned char*>(pOut);
    const size_t nChars = s.size();
    size_t i = 0;
    size_t n = 0;
    while (i < nChars) {
        if (i + 8 <= nChars) {
            uint32_t nAll = 0;
            for (size_t k = 0; k < 8; ++k) nAll |= static_cast<uint32_t>(s[i + k]);
            if (nAll < 0x10000) {
                uint16_t aUnits[8];
                for (size_t k = 0; k < 8; ++k) aUnits[k] = static_cast<uint16_t>(s[i + k]);
                std::memcpy(p + n, aUnits, sizeof(aUnits));
                i += 8;
                n += sizeof(aUnits);
                continue;
            }
        }
        uint32_t c = static_cast<uint32_t>(s[i++]);
        uint16_t aUnits[2];
        size_t nUnits = 1;
        if (c < 0x10000) {
            aUnits[0] = static_cast<uint16_t>(c);
        } else if (c <= 0x10FFFF) {
            c -= 0x10000;
            aUnits[0] = static_cast<uint16_t>(0xD800 + (c >> 10));
            aUnits[1] = static_cast<uint16_t>(0xDC00 + (c & 0x3FF));
            nUnits = 2;
        } else {
            aUnits[0] = static_cast<uint16_t>(c_nReplacement);
        }
        std::memcpy(p + n, aUnits, nUnits * 2);
        n += nUnits * 2;
    }
    return n;
}

size_t Utf16LeToWideBuffer(const void* pBytes, size_t cbBytes, wchar_t* pOut) {
    // Runs of eight units without surrogates are widened in one go.
    const auto* p = static_cast<const unsigned char*>(pBytes);
    const size_t nUnits = cbBytes / 2;
    size_t i = 0;
    size_t n = 0;
    // A 16-bit lane holds a surrogate when (unit & 0xF800) ^ 0xD800 is zero;
    // the zero-lane test sees four lanes at once.
    auto fnHasSurrogate = [](uint64_t nLanes) {
        const uint64_t v = (nLanes & 0xF800F800F800F800ull) ^ 0xD800D800D800D800ull;
        return ((v - 0x0001000100010001ull) & ~v & 0x8000800080008000ull) != 0;
    };
    while (i + 8 <= nUnits) {
        uint64_t anLanes[2];
        std::memcpy(anLanes, p + 2 * i, sizeof(anLanes));
        if (fnHasSurrogate(anLanes[0]) || fnHasSurrogate(anLanes[1])) break;
        uint16_t aUnits[8];
        std::memcpy(aUnits, anLanes, sizeof(aUnits));
        for (size_t k = 0; k < 8; ++k) pOut[n + k] = static_cast<wchar_t>(aUnits[k]);
        i += 8;
        n += 8;
    }
    return n + DecodeUtf16(
                   nUnits - i,
                   [&](size_t k) {
                       return p[2 * (i + k)] | (static_cast<uint32_t>(p[2 * (i + k) + 1]) << 8);
                   },
                   pOut + n);
}

size_t Utf16Length(std::wstring_view s) {
    // One unit each, and one more for each character of U+10000..U+10FFFF,
    // tested as one unsigned comparison, four characters at a time in a
    // vector (each lane of a true comparison is all ones, that is -1).
    typedef uint32_t Lanes __attribute__((vector_size(16)));
    const wchar_t* p = s.data();
    const size_t nChars = s.size();
    size_t i = 0;
    Lanes extra = {0, 0, 0, 0};
    for (; i + 4 <= nChars; i += 4) {
        Lanes v;
        std::memcpy(&v, p + i, sizeof(v));
        extra -= reinterpret_cast<Lanes>((v - 0x10000u) < 0x100000u);
    }
    size_t n = nChars + extra[0] + extra[1] + extra[2] + extra[3];
    for (; i < nChars; ++i) n += (static_cast<uint32_t>(p[i]) - 0x10000u) < 0x100000u ? 1 : 0;
    return n;
}

size_t WidenAsciiPrefix(std::string_view s, wchar_t* pOut) {
    // Sixteen bytes at a time while none has its top bit set, each widened
    // by interleaving with zeros; then byte by byte.
    static_assert(sizeof(wchar_t) == sizeof(uint32_t));
    const char* p = s.data();
    const size_t n = s.size();
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        if (_mm_movemask_epi8(bytes) != 0) break;
        const __m128i lo = _mm_unpacklo_epi8(bytes, zero);
        const __m128i hi = _mm_unpackhi_epi8(bytes, zero);
        auto* pDest = reinterpret_cast<__m128i*>(pOut + i);
        _mm_storeu_si128(pDest, _mm_unpacklo_epi16(lo, zero));
        _mm_storeu_si128(pDest + 1, _mm_unpackhi_epi16(lo, zero));
        _mm_storeu_si128(pDest + 2, _mm_unpacklo_epi16(hi, zero));
        _mm_storeu_si128(pDest + 3, _mm_unpackhi_epi16(hi, zero));
    }
#endif
    for (; i < n && static_cast<unsigned char>(p[i]) < 0x80; ++i) {
        pOut[i] = static_cast<wchar_t>(p[i]);
    }
    return i;
}

uint32_t HashUtf16Units(std::wstring_view s) {
    uint32_t h = 0;
    for (wchar_t w : s) EncodeUtf16(static_cast<uint32_t>(w), [&](char16_t u) { h = h * 5 + u; });
    return h;
}

namespace {
// Yields the UTF-16 units of a wide text one at a time.
class Utf16Units {
public:
    explicit Utf16Units(std::wstring_view s) : m_s(s) {}
    // False at the end.
    bool Next(char16_t* pUnit) {
        if (m_pending != 0) {
            *pUnit = m_pending;
            m_pending = 0;
            return true;
        }
        if (m_i >= m_s.size()) return false;
        char16_t units[2];
        int n = 0;
        EncodeUtf16(static_cast<uint32_t>(m_s[m_i++]), [&](char16_t u) { units[n++] = u; });
        *pUnit = units[0];
        if (n == 2) m_pending = units[1];
        return true;
    }

private:
    std::wstring_view m_s;
    size_t m_i = 0;
    char16_t m_pending = 0;
};
}  // namespace

int CompareUtf16Order(std::wstring_view a, std::wstring_view b) {
    size_t common = 0;
    while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
    Utf16Units ua(a.substr(common)), ub(b.substr(common));
    for (;;) {
        char16_t x, y;
        bool hx = ua.Next(&x), hy = ub.Next(&y);
        if (!hx || !hy) return hx == hy ? 0 : (hx ? 1 : -1);
        if (x != y) return x < y ? -1 : 1;
    }
}

wchar_t ToUpperInvariant(wchar_t c) {
    static locale_t s_locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (static_cast<uint32_t>(c) < 0x80) return (c >= L'a' && c <= L'z') ? c - 32 : c;
    if (s_locale == static_cast<locale_t>(0)) return c;
    return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), s_locale));
}

}  // namespace QZPLAT
