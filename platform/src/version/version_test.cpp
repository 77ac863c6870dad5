#include <gtest/gtest.h>

#include "win/env.h"

namespace {

// The OS-version procedure of the framework: kernel32's version resource,
// else GetVersion.  Here the resource is missing, so GetVersion decides.
TEST(VersionResourceTest, CallsFailSoCallersFallBack) {
    HMODULE h = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(h, nullptr);
    wchar_t path[261];
    ASSERT_GT(GetModuleFileNameW(h, path, 261), 0u);
    DWORD handle = 99;
    EXPECT_EQ(GetFileVersionInfoSizeW(path, &handle), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
    EXPECT_EQ(handle, 0u);
    char block[64];
    EXPECT_FALSE(GetFileVersionInfoW(path, 0, sizeof block, block));
    VS_FIXEDFILEINFO* pInfo = reinterpret_cast<VS_FIXEDFILEINFO*>(block);
    UINT len = 5;
    EXPECT_FALSE(VerQueryValueW(block, L"\\", reinterpret_cast<LPVOID*>(&pInfo), &len));
    EXPECT_EQ(pInfo, nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(GetVersion() & 0xFFFF, 10u);  // 10.0
}

}  // namespace
