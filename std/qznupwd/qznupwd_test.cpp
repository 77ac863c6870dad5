#include "std/qznupwd/qznupwd.h"

#include <gtest/gtest.h>
#include <openssl/err.h>

namespace {

TEST(TraceOpenSslErrorsTest, DrainsTheQueue) {
    ERR_put_error(36, 100, 101, __FILE__, __LINE__);
    ERR_put_error(36, 100, 101, __FILE__, __LINE__);
    ASSERT_NE(ERR_peek_error(), 0u);
    QZNUPWD::TraceOpenSslErrors(__LINE__);
    EXPECT_EQ(ERR_peek_error(), 0u);
    QZNUPWD::TraceOpenSslErrors(__LINE__);  // an empty queue: nothing to do
}

}  // namespace
