#include "std/win32/environment.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

namespace {

TEST(EnvironmentBlockTest, Parsing) {
    // Strings up to the first empty one; a name may be empty, a value may
    // hold "=", a string without "=" is a name with an empty value, and a
    // later string replaces an earlier one of the same name.
    const wchar_t aBlock[] =
        L"=C:=C:\\dir\0=D:=D:\\\0A=b=c\0NOEQUAL\0Path=1\0PATH=2\0Path=3\0E=\0\0AFTER=x\0";
    QZSTD_EnvironmentMap mapEnv{{L"stale", L"value"}};
    QZSTD_ParseEnvironmentBlock(aBlock, mapEnv);
    const QZSTD_EnvironmentMap expected{{L"", L"D:=D:\\"}, {L"A", L"b=c"},  {L"NOEQUAL", L""},
                                        {L"Path", L"3"},   {L"PATH", L"2"}, {L"E", L""}};
    EXPECT_EQ(mapEnv, expected);

    QZSTD_ParseEnvironmentBlock(L"\0", mapEnv);
    EXPECT_TRUE(mapEnv.empty());
    mapEnv[L"x"] = L"y";
    QZSTD_ParseEnvironmentBlock(nullptr, mapEnv);
    EXPECT_TRUE(mapEnv.empty());
}

TEST(EnvironmentSnapshotTest, LookupIsExactAndLaterChangesAreNotSeen) {
    setenv("QZ_SNAPSHOT_TEST", "before", 1);
    unsetenv("QZ_SNAPSHOT_LATE");
    QZSTD_SnapshotEnvironment();
    setenv("QZ_SNAPSHOT_TEST", "after", 1);
    setenv("QZ_SNAPSHOT_LATE", "x", 1);

    ASSERT_NE(QZSTD_GetEnv(L"QZ_SNAPSHOT_TEST"), nullptr);
    EXPECT_EQ(std::wstring(QZSTD_GetEnv(L"QZ_SNAPSHOT_TEST")), L"before");
    EXPECT_EQ(QZSTD_GetEnv(L"QZ_SNAPSHOT_LATE"), nullptr);
    EXPECT_EQ(QZSTD_GetEnv(L"qz_snapshot_test"), nullptr);
    EXPECT_EQ(QZSTD_GetEnv(L"QZ_SNAPSHOT"), nullptr);
    EXPECT_EQ(QZSTD_GetEnv(nullptr), nullptr);
}

TEST(CommandLineStoreTest, StoresOnceWithNarrowCopies) {
    wchar_t szw0[] = L"prog";
    wchar_t szw1[] = L"caf\u00E9";
    wchar_t* apArgs[] = {szw0, szw1, nullptr};
    EXPECT_EQ(QZSTD_GetCommandLineArgv(), nullptr);
    EXPECT_EQ(QZSTD_GetCommandLineArgvA(), nullptr);

    setenv("QZ_STORE_TEST", "1", 1);
    QZSTD_SetCommandLine(2, apArgs);
    EXPECT_EQ(QZSTD_GetCommandLineArgc(), 2);
    EXPECT_EQ(QZSTD_GetCommandLineArgv(), apArgs);
    char** ppszArgs = QZSTD_GetCommandLineArgvA();
    ASSERT_NE(ppszArgs, nullptr);
    EXPECT_STREQ(ppszArgs[0], "prog");
    EXPECT_STREQ(ppszArgs[1], "caf\xC3\xA9");
    EXPECT_EQ(ppszArgs[2], nullptr);
    // The snapshot is taken by the store.
    EXPECT_NE(QZSTD_GetEnv(L"QZ_STORE_TEST"), nullptr);

    EXPECT_EXIT(QZSTD_SetCommandLine(2, apArgs), ::testing::ExitedWithCode(1), "");
}

}  // namespace
