/*
 * Puts errors on OpenSSL's queue and checks that the tracer empties it, writing one trace line for
 * each entry.
 */
#include "std/qznupwd/qznupwd.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/trace_capture.h"

namespace {

TEST(TraceOpenSslErrorsTest, TracesAndDrainsTheQueue) {
    QZTEST::TraceCapture capture({{L"QZNUPWD", 4}});
    // Two equal entries, so the count of two lines below proves repeats are not merged.
    ERR_put_error(36, 100, 101, __FILE__, __LINE__);
    ERR_put_error(36, 100, 101, __FILE__, __LINE__);
    // Peeking leaves the entry queued for the tracer.
    const unsigned long nCode = ERR_peek_error();
    ASSERT_NE(nCode, 0u);
    QZNUPWD::TraceOpenSslErrors(77);
    EXPECT_EQ(ERR_peek_error(), 0u);

    const std::vector<std::wstring> texts = capture.Texts();
    ASSERT_EQ(texts.size(), 2u);
    // The file is the module's own, while 77 is the argument given above.
    const std::wregex line(L"OpenSSL error, file:.*qznupwd\\.cpp, line:77; error code: " +
                           std::to_wstring(nCode) + L", message: error:[0-9A-F]+:.*");
    for (const std::wstring& text : texts) {
        EXPECT_TRUE(std::regex_match(text, line)) << text;
    }
    QZNUPWD::TraceOpenSslErrors(78);  // an empty queue: nothing to trace
    EXPECT_EQ(capture.Texts().size(), 2u);
}

}  // namespace
