// The temporary-path service: ids, roots, cloud copy names and the clean-up
// against other processes.
#include "std/io/qztmppath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/utf.h"
#include "std/io/filesem.h"
#include "std/stress/suffix.h"
#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

using QZSTD::QZSTDTMP::TmpData;
using QZSTD::QZSTDTMP::TmpGetUserId;
using QZSTD::QZSTDTMP::TmpMakeCloudTempPath;

std::string Narrow(const std::wstring& wstr) { return QZPLAT::WideToUtf8(wstr); }
bool Exists(const std::string& strPath) { return access(strPath.c_str(), F_OK) == 0; }

TEST(TmpPathTest, UserIdsByUserAndSuffix) {
    if (geteuid() != 0) GTEST_SKIP() << "the expected ids are those of uid 0 and 65534";
    EXPECT_EQ(L"qztrv-177E38CD6D579621", TmpGetUserId());
    QZSTD::SetLlSuffix(L"s1");
    EXPECT_EQ(L"qztrv-06109E43851AA54C", TmpGetUserId());
    QZSTD::SetLlSuffix(L"");
    EXPECT_EQ(
        0, QZTEST::RunAsNobody([] { return TmpGetUserId() == L"qztrv-0C6117003C0607C4" ? 0 : 1; }));
    // Another process of the same user agrees.
    const std::wstring wstrId = TmpGetUserId();
    QZTEST::Child child = QZTEST::ForkChild([&] { return TmpGetUserId() == wstrId ? 0 : 1; });
    EXPECT_EQ(0, child.Wait());
}

TEST(TmpPathTest, TheRootFallsBackAndAMissingOneIsAnError) {
    QZTEST::TempDir dir;
    setenv("TMPDIR", (dir / "missing").c_str(), 1);
    const std::wstring wstrFallback = TmpData::TmpGetSysRootFolder();
    EXPECT_EQ(QZPLAT::GetWindowsTempFolder(), wstrFallback);
    // Both missing: an error to the caller, the process lives; the next use
    // tries again.
    QZTEST::WriteFile(dir / "file", "");
    QZTEST::Child child = QZTEST::ForkChild([&] {
        setenv("TERNAVO_PLATFORM_ROOT", (dir / "file/root").c_str(), 1);
        QZTMP_Initialize();
        if (QZTEST::CatchErrorCode([] { TmpMakeCloudTempPath(); }) == 0) return 1;
        setenv("TMPDIR", dir.path().c_str(), 1);
        const std::wstring wstrPath = TmpMakeCloudTempPath();
        QZTMP_Deinitialize();
        return wstrPath.rfind(QZPLAT::Utf8ToWide(dir.path()), 0) == 0 ? 0 : 2;
    });
    EXPECT_EQ(0, child.Wait());
    unsetenv("TMPDIR");
}

TEST(TmpPathTest, CloudCopyNamesAreNewPathsInTheRoot) {
    QZTEST::TempDir dir;
    setenv("TMPDIR", dir.path().c_str(), 1);
    QZTMP_Initialize();
    const std::string strA = Narrow(TmpMakeCloudTempPath());
    const std::string strB = Narrow(TmpMakeCloudTempPath());
    QZTMP_Deinitialize();
    unsetenv("TMPDIR");
    EXPECT_NE(strA, strB);
    for (const std::string& str : {strA, strB}) {
        EXPECT_EQ(0u, str.rfind(dir.path() + "/", 0)) << str;
        EXPECT_EQ(str.size() - 6, str.rfind(".cloud")) << str;
        EXPECT_EQ(std::string::npos, str.find('/', dir.path().size() + 1)) << str;
    }
}

TEST(TmpPathTest, TheCleanUpLeavesAFolderWhoseLockAnotherProcessHolds) {
    QZTEST::TempDir dir;
    setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string strFolder = dir / Narrow(TmpGetUserId());
    const std::string strLock = strFolder + ".lck";
    for (const bool bShared : {true, false}) {
        SCOPED_TRACE(bShared ? "shared" : "exclusive");
        mkdir(strFolder.c_str(), 0700);
        QZTEST::WriteFile(strFolder + "/file", "x");
        QZTEST::Pipe toHolder, fromHolder;
        QZTEST::Child holder = QZTEST::ForkChild([&] {
            QZSTD::CAutoPtr<QZSTD::FileSemaphoreNoReadLock> pSem;
            QZSTD_CreateFileSemaphoreNoReadLock(QZPLAT::Utf8ToWide(strLock), pSem.Out());
            pSem->Enter(bShared, 0);
            fromHolder.Send('h');
            toHolder.Receive();
            pSem->Leave();
            return 0;
        });
        ASSERT_EQ('h', fromHolder.Receive());
        {
            QZTEST::TraceCapture capture({{L"QZERR", 1}});
            QZTMP_Initialize();
            TmpMakeCloudTempPath();
            QZTMP_Deinitialize();
            EXPECT_FALSE(capture.Texts().empty());
        }
        EXPECT_TRUE(Exists(strFolder + "/file"));
        EXPECT_TRUE(Exists(strLock));
        QZTEST::Child third = QZTEST::ForkChild([&] {
            QZSTD::CAutoPtr<QZSTD::FileSemaphoreNoReadLock> pSem;
            QZSTD_CreateFileSemaphoreNoReadLock(QZPLAT::Utf8ToWide(strLock), pSem.Out());
            return QZTEST::CatchErrorCode([&] { pSem->Enter(false, 0); }) == 1197 ? 0 : 1;
        });
        EXPECT_EQ(0, third.Wait());
        toHolder.Send('g');
        EXPECT_EQ(0, holder.Wait());
        QZTMP_Initialize();
        TmpMakeCloudTempPath();
        QZTMP_Deinitialize();
        EXPECT_FALSE(Exists(strFolder));
        EXPECT_FALSE(Exists(strLock));
    }
    // A per-user folder that is a link is removed as a link.
    QZTEST::TempDir outside;
    QZTEST::WriteFile(outside / "keep", "x");
    ASSERT_EQ(0, symlink(outside.path().c_str(), strFolder.c_str()));
    QZTMP_Initialize();
    TmpMakeCloudTempPath();
    QZTMP_Deinitialize();
    struct stat st;
    EXPECT_NE(0, lstat(strFolder.c_str(), &st));
    EXPECT_TRUE(Exists(outside / "keep"));
    unsetenv("TMPDIR");
}

TEST(TmpPathTest, AStateLeftAtExitIsNotCleanedUp) {
    QZTEST::TempDir dir;
    setenv("TMPDIR", dir.path().c_str(), 1);
    const std::string strFolder = dir / Narrow(TmpGetUserId());
    mkdir(strFolder.c_str(), 0700);
    QZTEST::Child child = QZTEST::ForkChild([] {
        QZTMP_Initialize();
        TmpMakeCloudTempPath();
        std::exit(0);
        return 0;
    });
    EXPECT_EQ(0, child.Wait());
    EXPECT_TRUE(Exists(strFolder));
    unsetenv("TMPDIR");
}

TEST(TmpPathDeathTest, UseBeforeInitializeIsAFatalStop) {
    EXPECT_EXIT(TmpMakeCloudTempPath(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
