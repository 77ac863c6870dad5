#include "std/win32/osversion.h"

#include <gtest/gtest.h>

namespace {

TEST(OsVersionTest, ValuesFollowTheReportedVersion) {
    EXPECT_EQ(0, QZSTD_GetOsMajorVersion());
    QZSTD_InitOsVersion();
    // The layer has no version resources, so the values come from GetVersion.
    const DWORD dwVersion = GetVersion();
    EXPECT_EQ(dwVersion & 0xFF, QZSTD_GetOsMajorVersion());
    EXPECT_EQ((dwVersion >> 8) & 0xFF, QZSTD_GetOsMinorVersion());
    EXPECT_EQ(QZSTD_GetOsMajorVersion() * 256 + QZSTD_GetOsMinorVersion(), QZSTD_GetOsVersion());
    EXPECT_EQ(dwVersion >> 16, QZSTD_GetOsBuildNumber());
    EXPECT_EQ(10, QZSTD_GetOsMajorVersion());
    QZSTD_InitOsVersion();
    EXPECT_EQ(2560, QZSTD_GetOsVersion());
}

}  // namespace
