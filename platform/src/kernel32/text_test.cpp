/*
 * Runs the two code-page conversions over tables of inputs, lengths and buffer sizes, and checks
 * GetACP. Each row first puts a marker in the last error, then makes one call and compares the
 * count returned and the last error. The conversion tables also compare the units left in a buffer
 * filled beforehand with '#', and the unit after them. That makes a write beyond the expected
 * output visible, even in rows where the call fails. Two smaller tables vary code page, flags and
 * pointers instead of the text.
 */
#include "win/text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A successful conversion does not call SetLastError, so this value survives it; a failing one
// replaces it with its own code.
constexpr DWORD c_dwUntouched = 0xDEAD;  // last error left by a successful call

// The expected units apply to failing rows too: "one unit short" returns 0, yet the three units
// that fitted are in the buffer.
struct ToWideRow {
    const char* label;
    std::string in;
    int cbIn;    // -1: up to the terminator
    int cchOut;  // 0: size query
    int result;
    DWORD error;       // c_dwUntouched on success
    std::wstring out;  // the units written (a size query writes none)
};

TEST(TextTest, MultiByteToWideChar) {
    const std::string mixed = "a\xC3\xA9\xF0\x9F\x98\x80";  // 'a', U+00E9, U+1F600: 7 bytes
    const std::wstring wide = L"a\u00E9\U0001F600";         // one unit each
    // The rows reach both paths of the conversion. With -1, mixed is 8 bytes including the
    // terminator, so a capacity of 4 is below the byte count and goes through the counting path.
    // "a\xFF\xC3" is 4 bytes against a capacity of 8 and is written directly. Cutting mixed to 6
    // bytes leaves three of the four bytes of U+1F600, which still count as one unit: 1 + 1 + 1 =
    // 3.
    const ToWideRow rows[] = {
        {"size query counts the terminator", mixed, -1, 0, 4, c_dwUntouched, L""},
        {"exactly large enough", mixed, -1, 4, 4, c_dwUntouched, wide + L'\0'},
        {"one unit short", mixed, -1, 3, 0, ERROR_INSUFFICIENT_BUFFER, wide},
        {"explicit length: no terminator", mixed, 7, 3, 3, c_dwUntouched, wide},
        {"explicit length ends inside a character", mixed, 6, 0, 3, c_dwUntouched, L""},
        {"embedded zero kept", std::string("a\0b", 3), 3, 3, 3, c_dwUntouched,
         std::wstring(L"a\0b", 3)},
        {"invalid bytes", "a\xFF\xC3", -1, 8, 4, c_dwUntouched,
         std::wstring(L"a\uFFFD\uFFFD\0", 4)},
        {"encoded surrogate", "\xED\xA0\x80", 3, 8, 3, c_dwUntouched, L"\uFFFD\uFFFD\uFFFD"},
        {"overlong form", "\xC0\xAF", 2, 8, 2, c_dwUntouched, L"\uFFFD\uFFFD"},
        {"zero length", "a", 0, 8, 0, ERROR_INVALID_PARAMETER, L""},
        {"negative length", "a", -2, 8, 0, ERROR_INVALID_PARAMETER, L""},
        {"negative buffer size", "a", -1, -1, 0, ERROR_INVALID_PARAMETER, L""},
    };
    for (const ToWideRow& r : rows) {
        wchar_t buf[8];
        // The filler must not occur in an expected output, or the check past the result could not
        // tell a stray write from an untouched unit.
        std::fill(std::begin(buf), std::end(buf), L'#');
        SetLastError(c_dwUntouched);
        // A size query passes a null buffer, which is accepted only together with a capacity of 0.
        // A length of -1 relies on data() being zero-terminated.
        int n = MultiByteToWideChar(CP_UTF8, 0, r.in.data(), r.cbIn, r.cchOut == 0 ? nullptr : buf,
                                    r.cchOut);
        EXPECT_EQ(n, r.result) << r.label;
        EXPECT_EQ(GetLastError(), r.error) << r.label;
        EXPECT_EQ(std::wstring(buf, r.out.size()), r.out) << r.label;
        // A result that fills the whole buffer has no unit after it to look at.
        if (r.out.size() < std::size(buf)) {
            EXPECT_EQ(buf[r.out.size()], L'#') << r.label << ": wrote past the result";
        }
    }
}

// Every call here passes the length -1, so a successful row returns 2: one unit for the character
// and one for the terminator. The two bytes of U+00E9 give a single unit.
TEST(TextTest, MultiByteToWideCharArguments) {
    wchar_t buf[4];
    struct {
        UINT codePage;
        DWORD flags;
        const char* in;
        wchar_t* out;
        int cchOut;
        int result;
        DWORD error;
    } rows[] = {
        {CP_ACP, 0, "\xC3\xA9", buf, 4, 2, c_dwUntouched},  // the ANSI code page is UTF-8
        {CP_ACP, MB_PRECOMPOSED, "x", buf, 4, 2, c_dwUntouched},
        {1252, 0, "x", buf, 4, 0, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 8 /* MB_ERR_INVALID_CHARS */, "x", buf, 4, 0, ERROR_INVALID_FLAGS},
        {CP_UTF8, 0, nullptr, buf, 4, 0, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, "x", nullptr, 4, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& r : rows) {
        SetLastError(c_dwUntouched);
        EXPECT_EQ(MultiByteToWideChar(r.codePage, r.flags, r.in, -1, r.out, r.cchOut), r.result)
            << r.codePage << "/" << r.flags;
        EXPECT_EQ(GetLastError(), r.error) << r.codePage << "/" << r.flags;
    }
    EXPECT_EQ(GetACP(), 65001u);
}

struct ToNarrowRow {
    const char* label;
    std::wstring in;
    int cchIn;
    int cbOut;
    int result;
    DWORD error;
    std::string out;
};

// The four characters take 1 + 2 + 3 + 4 = 10 bytes, 11 with the terminator. With room for 9, the
// first three use 6 and the last would end at 10, so none of its bytes is written and the call
// fails. The two invalid units in lone become three bytes each: 1 + 3 + 3 = 7.
TEST(TextTest, WideCharToMultiByte) {
    const std::wstring mixed = L"a\u00E9\u20AC\U0001F600";  // 1 + 2 + 3 + 4 bytes
    const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    std::wstring lone = L"x";
    lone.push_back(static_cast<wchar_t>(0xDC00));    // unpaired surrogate
    lone.push_back(static_cast<wchar_t>(0x110000));  // beyond Unicode
    const ToNarrowRow rows[] = {
        {"size query counts the terminator", mixed, -1, 0, 11, c_dwUntouched, ""},
        {"exactly large enough", mixed, -1, 11, 11, c_dwUntouched, utf8 + '\0'},
        {"one byte short: no partial character", mixed, -1, 10, 0, ERROR_INSUFFICIENT_BUFFER, utf8},
        {"a character that does not fit is not split", mixed, 4, 9, 0, ERROR_INSUFFICIENT_BUFFER,
         utf8.substr(0, 6)},
        {"explicit length: no terminator", mixed, 4, 12, 10, c_dwUntouched, utf8},
        {"unpaired surrogate and out of range", lone, 3, 12, 7, c_dwUntouched,
         "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"zero length", mixed, 0, 12, 0, ERROR_INVALID_PARAMETER, ""},
        {"negative buffer size", mixed, -1, -3, 0, ERROR_INVALID_PARAMETER, ""},
    };
    for (const ToNarrowRow& r : rows) {
        // One byte more than the longest expected output of 11, so there is a byte to check after
        // every result.
        char buf[12];
        std::fill(std::begin(buf), std::end(buf), '#');
        SetLastError(c_dwUntouched);
        int n = WideCharToMultiByte(CP_UTF8, 0, r.in.c_str(), r.cchIn, r.cbOut == 0 ? nullptr : buf,
                                    r.cbOut, nullptr, nullptr);
        EXPECT_EQ(n, r.result) << r.label;
        EXPECT_EQ(GetLastError(), r.error) << r.label;
        EXPECT_EQ(std::string(buf, r.out.size()), r.out) << r.label;
        if (r.out.size() < std::size(buf)) {
            EXPECT_EQ(buf[r.out.size()], '#') << r.label << ": wrote past the result";
        }
    }
}

// U+00E9 gives two bytes and the terminator a third, hence the result 3. A default character or a
// used-default pointer is refused, since neither is supported here.
TEST(TextTest, WideCharToMultiByteArguments) {
    char buf[8];
    BOOL bUsed = FALSE;
    struct {
        UINT codePage;
        DWORD flags;
        const char* defaultChar;
        BOOL* usedDefault;
        int result;
        DWORD error;
    } rows[] = {
        {CP_ACP, 0, nullptr, nullptr, 3, c_dwUntouched},
        {CP_UTF8, 0, "?", nullptr, 0, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0, nullptr, &bUsed, 0, ERROR_INVALID_PARAMETER},
        {CP_UTF8, 0x400 /* WC_NO_BEST_FIT_CHARS */, nullptr, nullptr, 0, ERROR_INVALID_FLAGS},
        {437, 0, nullptr, nullptr, 0, ERROR_INVALID_PARAMETER},
    };
    for (const auto& r : rows) {
        SetLastError(c_dwUntouched);
        EXPECT_EQ(WideCharToMultiByte(r.codePage, r.flags, L"\u00E9", -1, buf, 8, r.defaultChar,
                                      r.usedDefault),
                  r.result)
            << r.codePage << "/" << r.flags;
        EXPECT_EQ(GetLastError(), r.error) << r.codePage << "/" << r.flags;
    }
    // Only the first row succeeds; the later ones are rejected before the buffer is touched, so
    // its text is still there.
    EXPECT_EQ(std::string(buf), "\xC3\xA9");
}

}  // namespace
