#include "platform/utf.h"

#include <gtest/gtest.h>

namespace {

TEST(UtfTest, Utf8Decoding) {
    struct Row {
        std::string in;
        std::wstring out;
    } rows[] = {
        {"abc", L"abc"},
        {"\xC3\xA9", L"\u00E9"},
        {"\xF0\x9F\x98\x80", L"\U0001F600"},
        {"\xC3", L"\uFFFD"},                                // cut sequence
        {"\xE2\x82", L"\uFFFD"},                            // cut 3-byte sequence: one U+FFFD
        {"\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate is invalid
        {"\xC0\xAF", L"\uFFFD\uFFFD"},                      // overlong
        {"\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"a\xFFz", L"a\uFFFDz"},
    };
    for (const Row& r : rows) EXPECT_EQ(QZPLAT::Utf8ToWide(r.in), r.out) << r.in;
}

TEST(UtfTest, Utf8EncodingAndLength) {
    std::wstring s = L"a\u00E9\u20AC\U0001F600";
    s.push_back(static_cast<wchar_t>(0xD800));  // lone surrogate -> U+FFFD
    std::string u = QZPLAT::WideToUtf8(s);
    EXPECT_EQ(u, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
    EXPECT_EQ(QZPLAT::Utf8Length(s), u.size());
}

// Into a bounded buffer: whole code points only, and pieces of every size
// join to what WideToUtf8 gives (ASCII runs longer and shorter than the
// eight-character fast path, each width of UTF-8 next to them).
TEST(UtfTest, Utf8IntoABufferKeepsCodePointsWhole) {
    std::wstring s = L"abcdefghijéklmnopq€😀rstuvwxyz0123";
    s.push_back(static_cast<wchar_t>(0xD800));
    s += L"tail";
    s.push_back(static_cast<wchar_t>(0x110000));
    const std::string whole = QZPLAT::WideToUtf8(s);
    for (size_t cb : {4u, 5u, 7u, 8u, 9u, 16u, 1024u}) {
        std::string joined;
        std::wstring_view rest = s;
        while (!rest.empty()) {
            char aOut[1024];
            size_t nDone = 0;
            const size_t nBytes = QZPLAT::WideToUtf8Buffer(rest, aOut, cb, &nDone);
            ASSERT_GT(nDone, 0u) << cb;
            ASSERT_LE(nBytes, cb);
            EXPECT_EQ(QZPLAT::WideToUtf8(rest.substr(0, nDone)), std::string(aOut, nBytes)) << cb;
            joined.append(aOut, nBytes);
            rest.remove_prefix(nDone);
        }
        EXPECT_EQ(whole, joined) << cb;
    }
    // A code point that does not fit is left whole for the next call.
    size_t nDone = 9;
    char aOut[3];
    EXPECT_EQ(1u, QZPLAT::WideToUtf8Buffer(L"a😀", aOut, 3, &nDone));
    EXPECT_EQ(1u, nDone);
}

TEST(UtfTest, Utf16RoundTripKeepsLoneSurrogates) {
    std::wstring s = L"x\U0001F600";
    s.push_back(static_cast<wchar_t>(0xDC00));
    s.push_back(static_cast<wchar_t>(0xD800));
    std::string le = QZPLAT::WideToUtf16Le(s);
    EXPECT_EQ(le, std::string("x\0\x3D\xD8\x00\xDE\x00\xDC\x00\xD8", 10));
    EXPECT_EQ(QZPLAT::Utf16LeToWide(le.data(), le.size()), s);
    EXPECT_EQ(QZPLAT::Utf16Length(s), 5u);
    EXPECT_EQ(QZPLAT::Utf16ToWide(QZPLAT::WideToUtf16(s)), s);
}

TEST(UtfTest, HashRunsOverTheUtf16Units) {
    struct Row {
        std::wstring s;
        uint32_t nHash;
    } rows[] = {
        {L"", 0},
        {L"ab", 97 * 5 + 98},
        {L"\U0001F600", 0xD83Du * 5 + 0xDE00u},  // the pair's two units
        {std::wstring(1, static_cast<wchar_t>(0x110000)), 0xFFFD},
        {std::wstring(14, static_cast<wchar_t>(0xFFFF)),
         [] {
             uint32_t h = 0;  // 32-bit arithmetic wraps
             for (int i = 0; i < 14; ++i) h = h * 5 + 0xFFFF;
             return h;
         }()},
    };
    for (const Row& row : rows) EXPECT_EQ(QZPLAT::HashUtf16Units(row.s), row.nHash);
}

TEST(UtfTest, Utf16RunsOfEveryKindRoundTrip) {
    // Runs of eight and more BMP characters take a faster path than the
    // characters around pairs and lone surrogates: mix them at every offset.
    const std::wstring wstrRun = L"abcdefghé中";
    for (size_t nOffset = 0; nOffset < 9; ++nOffset) {
        std::wstring s = wstrRun.substr(0, nOffset) + L"😀" + wstrRun;
        s.push_back(static_cast<wchar_t>(0xDBFF));  // lone lead before a run
        s += wstrRun + wstrRun;
        std::string le(QZPLAT::Utf16Length(s) * 2, '\0');
        ASSERT_EQ(QZPLAT::WideToUtf16LeBuffer(s, le.data()), le.size());
        std::wstring back(le.size() / 2, L'\0');
        back.resize(QZPLAT::Utf16LeToWideBuffer(le.data(), le.size(), back.data()));
        EXPECT_EQ(back, s);
    }
    // Above U+10FFFF: one replacement unit.
    std::wstring s(9, L'a');
    s[4] = static_cast<wchar_t>(0x110000);
    std::string le(QZPLAT::Utf16Length(s) * 2, '\0');
    QZPLAT::WideToUtf16LeBuffer(s, le.data());
    EXPECT_EQ(le.substr(8, 2), "\xFD\xFF");
}

TEST(UtfTest, Utf16LengthCountsTwoUnitsOnlyForU10000ToU10FFFF) {
    // Each character at every position of a text of 1 to 11 characters, so
    // it falls in every lane of the four-character blocks and in the tail.
    const struct {
        uint32_t nChar;
        size_t nUnits;
    } rows[] = {{0xFFFF, 1}, {0x10000, 2}, {0x10FFFF, 2},  {0x110000, 1},
                {0xD800, 1}, {0xDFFF, 1},  {0xFFFFFFFF, 1}};
    for (const auto& row : rows) {
        for (size_t nLength = 1; nLength <= 11; ++nLength) {
            for (size_t nAt = 0; nAt < nLength; ++nAt) {
                std::wstring s(nLength, L'a');
                s[nAt] = static_cast<wchar_t>(row.nChar);
                EXPECT_EQ(QZPLAT::Utf16Length(s), nLength - 1 + row.nUnits)
                    << std::hex << row.nChar << " at " << nAt << " of " << nLength;
            }
        }
    }
    EXPECT_EQ(QZPLAT::Utf16Length(std::wstring(9, static_cast<wchar_t>(0x1F600))), 18u);
}

TEST(UtfTest, WidenAsciiPrefixStopsAtTheFirstByteAbove0x7F) {
    // A non-ASCII byte at every offset of texts around the 16-byte blocks,
    // and texts of ASCII only; nothing is written past the prefix.
    for (size_t nLength = 0; nLength <= 40; ++nLength) {
        for (size_t nAt = 0; nAt <= nLength; ++nAt) {
            std::string s;
            for (size_t i = 0; i < nLength; ++i) s.push_back(static_cast<char>(0x20 + i % 0x5F));
            if (nAt < nLength) s[nAt] = static_cast<char>(nAt % 2 == 0 ? 0x80 : 0xFF);
            std::wstring out(nLength + 1, L'#');
            ASSERT_EQ(QZPLAT::WidenAsciiPrefix(s, out.data()), nAt) << nAt << " of " << nLength;
            for (size_t i = 0; i < nAt; ++i) {
                ASSERT_EQ(out[i], static_cast<wchar_t>(s[i])) << i << " of " << nLength;
            }
            EXPECT_EQ(out[nAt], L'#') << nAt << " of " << nLength;
        }
    }
}

TEST(UtfTest, Utf16OrderDiffersFromCodePointOrder) {
    // U+FF5E is above the lead surrogates in UTF-16, below U+1F600 in code points.
    EXPECT_GT(QZPLAT::CompareUtf16Order(L"\uFF5E", L"\U0001F600"), 0);
    EXPECT_LT(QZPLAT::CompareUtf16Order(L"a", L"b"), 0);
    EXPECT_LT(QZPLAT::CompareUtf16Order(L"ab", L"abc"), 0);
    EXPECT_EQ(QZPLAT::CompareUtf16Order(L"\U0001F600x", L"\U0001F600x"), 0);
    std::wstring lone(1, static_cast<wchar_t>(0xD83D));
    EXPECT_LT(QZPLAT::CompareUtf16Order(lone, L"\U0001F600"), 0);  // D83D < D83D DE00
    EXPECT_EQ(QZPLAT::ToUpperInvariant(L'\u00E9'), L'\u00C9');
    EXPECT_EQ(QZPLAT::ToUpperInvariant(L'z'), L'Z');
}

}  // namespace

namespace {

TEST(UtfTest, CompletePrefixDropsOnlyAnOpenSequence) {
    struct Row {
        std::string in;
        size_t keep;
    } rows[] = {
        {"abc", 3},
        {"a\xC3", 1},         // open 2-byte sequence
        {"a\xC3\xA9", 3},     // complete
        {"\xE2\x82", 0},      // open 3-byte sequence
        {"\xF0\x9F\x98", 0},  // open 4-byte sequence
        {"\xF0\x9F\x98\x80", 4},
        {"a\xFF", 2},     // invalid lead: nothing open, kept for U+FFFD
        {"\xE0\x80", 2},  // not a valid start (overlong): kept
        {"\x80", 1},      // stray continuation byte
        {"", 0},
    };
    for (const Row& r : rows) EXPECT_EQ(QZPLAT::Utf8CompletePrefix(r.in), r.keep) << r.in;
}

}  // namespace
