// The test main: gives the process a fresh platform root when the
// environment has none, so no test writes to the system's folders, and
// removes it at the end; a copy started for a child role runs that instead
// (tests/support/child_process.h).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

int main(int argc, char** argv) {
    // A copy started for a child role runs that and no test.
    int nRoleExit = 0;
    if (QZTEST::RunChildRole(&nRoleExit)) return nRoleExit;
    ::testing::InitGoogleTest(&argc, argv);
    std::unique_ptr<QZTEST::ScopedPlatformRoot> pRoot;
    const char* root = getenv("TERNAVO_PLATFORM_ROOT");
    if (root == nullptr || *root == '\0') pRoot = std::make_unique<QZTEST::ScopedPlatformRoot>();
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    return RUN_ALL_TESTS();
}
