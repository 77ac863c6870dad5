/*
 * Checks the message table from outside, through FormatMessageW and LocalFree. SystemText asks for
 * a text in allocate mode, checks its length and frees it, giving an empty string when the call
 * fails. One test runs errno values and fixed codes through it, so a code without a row in the
 * table shows up here. The other covers failures and buffers owned by the caller.
 */
#include "win/errmsg.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cwchar>
#include <string>

#include "platform/handle.h"
#include "platform/utf.h"

namespace {

constexpr DWORD c_dwSystemFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

// The text as the framework asks for it; empty when there is none.
std::wstring SystemText(DWORD code) {
    LPWSTR p = nullptr;
    DWORD n =
        FormatMessageW(c_dwSystemFlags, nullptr, code, 0, reinterpret_cast<LPWSTR>(&p), 0, nullptr);
    // Nothing was allocated in this case, so there is nothing to free.
    if (n == 0) return std::wstring();
    std::wstring text(p, n);
    EXPECT_EQ(wcslen(p), n);
    EXPECT_EQ(LocalFree(p), nullptr);
    return text;
}

TEST(MessageTest, EveryCodeTheLayerProducesHasAText) {
    // Linux errno values end at 133. Each is mapped in three contexts, because the same errno may
    // give another Win32 code in each.
    for (int err = 0; err < 134; ++err) {
        for (auto ctx : {QZPLAT::ErrnoContext::kDefault, QZPLAT::ErrnoContext::kCreateNew,
                         QZPLAT::ErrnoContext::kDirectory}) {
            DWORD code = QZPLAT::Win32FromErrno(err, ctx);
            EXPECT_FALSE(SystemText(code).empty()) << "errno " << err << " -> " << code;
        }
    }
    // The codes the framework's error mapping names, and codes the layer's
    // own calls set.
    const DWORD codes[] = {
        0,    0x80004005u, 1,     2,     3,     4,    5,    6,    8,    14,   39,   112,  20,  80,
        183,  87,          111,   145,   234,   258,  267,  998,  1117, 122,  126,  127,  203, 317,
        1813, 1824,        10091, 10092, 10093, 13,   17,   18,   19,   31,   32,   50,   123, 131,
        206,  259,         288,   487,   1004,  1006, 1132, 1224, 1300, 1305, 1921, 10014};
    for (DWORD code : codes) {
        std::wstring text = SystemText(code);
        // Must hold before the substr below, whose start would wrap around for a text shorter than
        // two characters.
        ASSERT_GT(text.size(), 2u) << code;
        EXPECT_EQ(text.substr(text.size() - 2), L"\r\n") << code;
    }
    EXPECT_EQ(SystemText(ERROR_ACCESS_DENIED), L"Access is denied.\r\n");
}

TEST(MessageTest, FailuresAndCallerBuffers) {
    SetLastError(0);
    EXPECT_EQ(SystemText(12345), L"");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));

    std::wstring expected = L"Access is denied.\r\n";
    const DWORD len = static_cast<DWORD>(expected.size());
    wchar_t buf[64];
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf, len + 1, nullptr),
              len);
    EXPECT_EQ(buf, expected);
    // One character short: the text would fit, but its terminator would not.
    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 5, 0, buf, len, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

    EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_STRING, L"text", 0, 0, buf, 64, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(LocalFree(nullptr), nullptr);
}

}  // namespace
