#include "gsoap/std/soapctx.h"

#include <gtest/gtest.h>

namespace {

TEST(SoapHooksTest, ErrorTraceLevels) {
    struct Case {
        int nCode;
        int32_t nLevel;
    };
    const Case aCases[] = {{0, 0},    {-1, 5}, {3, 5}, {5, 5},  {6, 5},  {20, 5},
                           {1000, 5}, {4, 3},  {7, 3}, {44, 3}, {-2, 3}, {1, 3}};
    for (const Case& c : aCases) {
        EXPECT_EQ(QZGSR::SoapErrorTraceLevel(c.nCode), c.nLevel) << c.nCode;
    }
}

}  // namespace
