// UTF-8 / UTF-16 / UTF-32 conversions of the layer (see platform/utf.h).
#include "platform/utf.h"

#include <locale.h>
#include <wctype.h>

namespace QZPLAT {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Calls unit(u) for each UTF-16 unit of the code point.
template <class Sink>
void EncodeUtf16(uint32_t c, Sink&& unit) {
    if (c > 0x10FFFF) c = kReplacement;
    if (c >= 0x10000) {
        c -= 0x10000;
        unit(static_cast<char16_t>(0xD800 + (c >> 10)));
        unit(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
        unit(static_cast<char16_t>(c));
    }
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
    std::wstring out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        char16_t u = s[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
            s[i + 1] <= 0xDFFF) {
            uint32_t c = 0x10000 + ((static_cast<uint32_t>(u) - 0xD800) << 10) +
                         (static_cast<uint32_t>(s[i + 1]) - 0xDC00);
            out.push_back(static_cast<wchar_t>(c));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(u));
        }
    }
    return out;
}

std::string WideToUtf16Le(std::wstring_view s) {
    std::string out;
    out.reserve(s.size() * 2);
    for (wchar_t w : s) {
        EncodeUtf16(static_cast<uint32_t>(w), [&](char16_t u) {
            out.push_back(static_cast<char>(u & 0xFF));
            out.push_back(static_cast<char>(u >> 8));
        });
    }
    return out;
}

std::wstring Utf16LeToWide(const void* pBytes, size_t cbBytes) {
    const auto* p = static_cast<const unsigned char*>(pBytes);
    std::u16string units;
    units.reserve(cbBytes / 2);
    for (size_t i = 0; i + 1 < cbBytes; i += 2)
        units.push_back(static_cast<char16_t>(p[i] | (p[i + 1] << 8)));
    return Utf16ToWide(units);
}

size_t Utf16Length(std::wstring_view s) {
    size_t n = 0;
    for (wchar_t w : s)
        n += (static_cast<uint32_t>(w) >= 0x10000 && static_cast<uint32_t>(w) <= 0x10FFFF) ? 2 : 1;
    return n;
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
