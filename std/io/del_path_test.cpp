#include "std/io/del_path.h"

#include <errno.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fs_test_util.h"
#include "platform/fsext.h"
#include "platform/syscalls.h"
#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "win/file.h"

namespace {

using QZTEST::TreeOf;
using QZTEST::W;

class DeletePathTest : public QZTEST::FrameworkTest {};

bool Exists(const std::string& strPath) {
    struct stat st;
    return lstat(strPath.c_str(), &st) == 0;
}

// A tree of every kind of entry: nested folders, an empty folder, a
// read-only file, a FIFO, a name that is not UTF-8 and a hidden file.
void MakeTree(const std::string& strTop) {
    mkdir(strTop.c_str(), 0755);
    mkdir((strTop + "/a").c_str(), 0755);
    mkdir((strTop + "/a/b").c_str(), 0755);
    mkdir((strTop + "/empty").c_str(), 0755);
    QZTEST::WriteFile(strTop + "/a/b/deep.txt", "deep");
    QZTEST::WriteFile(strTop + "/a/one", "1");
    QZTEST::WriteFile(strTop + "/ro", "read-only");
    chmod((strTop + "/ro").c_str(), 0444);
    QZTEST::WriteFile(strTop + "/.hidden", "h");
    QZTEST::WriteFile(strTop +
                          "/bad\xFF"
                          "name",
                      "x");
    mkfifo((strTop + "/fifo").c_str(), 0644);
}

TEST_F(DeletePathTest, DeletesEveryKindOfEntryInBothModes) {
    for (const bool bTolerant : {false, true}) {
        QZTEST::TempDir dir;
        const std::string strTop = dir / "top";
        MakeTree(strTop);
        EXPECT_TRUE(QZSTD_DeletePath2(W(strTop).c_str(), bTolerant)) << bTolerant;
        EXPECT_FALSE(Exists(strTop)) << bTolerant;
        // Gone already: false, and no error.
        EXPECT_FALSE(QZSTD_DeletePath2(W(strTop).c_str(), bTolerant));
        EXPECT_FALSE(QZSTD_DeletePath2(W(dir / "missing/below").c_str(), bTolerant));
        // A single read-only file.
        QZTEST::WriteFile(dir / "single", "s");
        chmod((dir / "single").c_str(), 0444);
        EXPECT_TRUE(QZSTD_DeletePath2(W(dir / "single").c_str(), bTolerant));
        EXPECT_FALSE(Exists(dir / "single"));
    }
}

TEST_F(DeletePathTest, EmptyPathAndRootFoldersAreBadParameters) {
    for (const wchar_t* szwPath : {L"", L"/", L"//", L"/.", L"/..", L"/tmp/..", L"/./tmp/../"}) {
        EXPECT_EQ(1187, QZTEST::CatchError([&] { QZSTD_DeletePath2(szwPath, true); }).nCode)
            << szwPath;
    }
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_DeletePath2(nullptr, false); }).nCode);
}

// The file removals of the walk never change a file's mode: a file linked
// from outside the tree keeps its mode and its content.
TEST_F(DeletePathTest, FileModesAreNeverChanged) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "outside", "keep");
    chmod((dir / "outside").c_str(), 0444);
    mkdir((dir / "top").c_str(), 0755);
    ASSERT_EQ(0, link((dir / "outside").c_str(), (dir / "top/hardlink").c_str()));
    EXPECT_TRUE(QZSTD_DeletePath2(W(dir / "top").c_str(), false));
    struct stat st;
    ASSERT_EQ(0, stat((dir / "outside").c_str(), &st));
    EXPECT_EQ(0444u, st.st_mode & 07777);
    EXPECT_EQ("keep", QZTEST::ReadFile(dir / "outside"));
}

TEST_F(DeletePathTest, LinksAreRemovedAsLinksAndNeverFollowed) {
    for (const bool bTolerant : {false, true}) {
        QZTEST::TempDir dir;
        MakeTree(dir / "outside");
        QZTEST::WriteFile(dir / "outside.txt", "o");
        const std::set<std::string> setOutside = TreeOf(dir / "outside");
        const std::string strTop = dir / "top";
        mkdir(strTop.c_str(), 0755);
        mkdir((strTop + "/sub").c_str(), 0755);
        symlink((dir / "outside").c_str(), (strTop + "/dirlink").c_str());
        symlink((dir / "outside").c_str(), (strTop + "/sub/dirlink2").c_str());
        symlink((dir / "outside.txt").c_str(), (strTop + "/filelink").c_str());
        symlink((dir / "nowhere").c_str(), (strTop + "/dangling").c_str());
        EXPECT_TRUE(QZSTD_DeletePath2(W(strTop).c_str(), bTolerant));
        EXPECT_FALSE(Exists(strTop));

        // A top-level link, also when named with a trailing "/".
        symlink((dir / "outside").c_str(), (dir / "toplink").c_str());
        EXPECT_TRUE(QZSTD_DeletePath2(W(dir / "toplink/").c_str(), bTolerant));
        EXPECT_FALSE(Exists(dir / "toplink"));

        EXPECT_EQ(setOutside, TreeOf(dir / "outside")) << bTolerant;
        EXPECT_EQ("o", QZTEST::ReadFile(dir / "outside.txt"));
    }
}

// The subfolder "victim" is swapped for a link to the outside folder right
// after the walk has read its attributes.
std::string g_strVictimMovedTo;
std::string g_strOutside;
bool g_bSwapped = false;

int SwapVictimAfterStat(int dirfd, const char* szPath, struct stat* pStat, int nFlags) {
    const int nResult = QZPLAT::RealSysCalls().fstatat(dirfd, szPath, pStat, nFlags);
    if (!g_bSwapped && std::string(szPath) == "victim" && (nFlags & AT_SYMLINK_NOFOLLOW) != 0) {
        g_bSwapped = true;
        EXPECT_EQ(0, renameat(dirfd, "victim", AT_FDCWD, g_strVictimMovedTo.c_str()));
        EXPECT_EQ(0, symlinkat(g_strOutside.c_str(), dirfd, "victim"));
    }
    return nResult;
}

TEST_F(DeletePathTest, FolderSwappedForALinkDuringTheWalkIsNotFollowed) {
    for (const bool bTolerant : {false, true}) {
        QZTEST::TempDir dir;
        g_strOutside = dir / "outside";
        g_strVictimMovedTo = dir / "moved";
        g_bSwapped = false;
        MakeTree(g_strOutside);
        const std::set<std::string> setOutside = TreeOf(g_strOutside);
        const std::string strTop = dir / "top";
        mkdir(strTop.c_str(), 0755);
        mkdir((strTop + "/victim").c_str(), 0755);
        QZTEST::WriteFile(strTop + "/victim/inner", "i");
        {
            QZPLAT::ScopedSysCall swap(&QZPLAT::g_sys.fstatat, &SwapVictimAfterStat);
            EXPECT_TRUE(QZSTD_DeletePath2(W(strTop).c_str(), bTolerant));
        }
        EXPECT_TRUE(g_bSwapped);
        EXPECT_FALSE(Exists(strTop));
        EXPECT_EQ(setOutside, TreeOf(g_strOutside)) << bTolerant;
        EXPECT_EQ("i", QZTEST::ReadFile(g_strVictimMovedTo + "/inner"));
    }
}

TEST_F(DeletePathTest, DepthIsNotLimitedByPathLength) {
    constexpr int c_nLevels = 2000;
    struct rlimit limit;
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    const rlim_t nNeeded = c_nLevels + 256;
    if (limit.rlim_cur < nNeeded) {
        if (limit.rlim_max < nNeeded) {
            GTEST_SKIP() << "RLIMIT_NOFILE hard limit " << limit.rlim_max << " is too low";
        }
        limit.rlim_cur = nNeeded;
        ASSERT_EQ(0, setrlimit(RLIMIT_NOFILE, &limit));
    }
    QZTEST::TempDir dir;
    const std::string strTop = dir / "chain";
    ASSERT_EQ(0, mkdir(strTop.c_str(), 0755));
    // Each level is "lvl": the deepest path is far beyond PATH_MAX.
    int fd = open(strTop.c_str(), O_RDONLY | O_DIRECTORY);
    for (int n = 0; n < c_nLevels; ++n) {
        ASSERT_EQ(0, mkdirat(fd, "lvl", 0755));
        const int fdNext = openat(fd, "lvl", O_RDONLY | O_DIRECTORY);
        ASSERT_GE(fdNext, 0);
        close(fd);
        fd = fdNext;
    }
    const int fdFile = openat(fd, "bottom", O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fdFile, 0);
    close(fdFile);
    close(fd);
    EXPECT_TRUE(QZSTD_DeletePath2(W(strTop).c_str(), false));
    EXPECT_FALSE(Exists(strTop));
}

// The first removal of the subfolder "sub" finds it not empty, as when
// another process was still adding to it.
int g_nSubRemovals = 0;

int SubNotEmptyOnce(int dirfd, const char* szPath, int nFlags) {
    if ((nFlags & AT_REMOVEDIR) != 0 && std::string(szPath) == "sub" && g_nSubRemovals++ == 0) {
        errno = ENOTEMPTY;
        return -1;
    }
    return QZPLAT::RealSysCalls().unlinkat(dirfd, szPath, nFlags);
}

// Strict mode gives a folder that is not empty its grace and one more try;
// tolerant mode skips it, and the folders above it stay.
TEST_F(DeletePathTest, FolderNotEmptyAtItsRemoval) {
    for (const bool bTolerant : {false, true}) {
        QZTEST::TempDir dir;
        const std::string strTop = dir / "top";
        mkdir(strTop.c_str(), 0755);
        mkdir((strTop + "/sub").c_str(), 0755);
        QZTEST::WriteFile(strTop + "/sub/file", "f");
        g_nSubRemovals = 0;
        QZTEST::VirtualDelays delays;
        QZPLAT::ScopedSysCall notEmpty(&QZPLAT::g_sys.unlinkat, &SubNotEmptyOnce);
        EXPECT_TRUE(QZSTD_DeletePath2(W(strTop).c_str(), bTolerant));
        if (bTolerant) {
            EXPECT_EQ(1, g_nSubRemovals);
            EXPECT_EQ(std::set<std::string>{"sub/"}, TreeOf(strTop));
        } else {
            EXPECT_EQ(2, g_nSubRemovals);
            EXPECT_GE(QZTEST::DelayCount(delays), 1u);
            EXPECT_FALSE(Exists(strTop));
        }
    }
}

// A child process holds strFile open without delete sharing until the
// returned child is told to go (or killed).
QZTEST::Child HoldOpenWithoutDeleteSharing(const std::string& strFile, QZTEST::Pipe& ready,
                                           QZTEST::Pipe& done) {
    QZTEST::Child child = QZTEST::ForkChild([&] {
        HANDLE hFile =
            CreateFileW(W(strFile).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ready.Send(hFile == INVALID_HANDLE_VALUE ? 'E' : 'R');
        done.Receive();
        return 0;
    });
    EXPECT_EQ('R', ready.Receive());
    return child;
}

TEST_F(DeletePathTest, FileOpenWithoutDeleteSharingInAnotherProcess) {
    QZTEST::TempDir dir;
    const std::string strTop = dir / "top";
    mkdir(strTop.c_str(), 0755);
    mkdir((strTop + "/mid").c_str(), 0755);
    QZTEST::WriteFile(strTop + "/mid/held", "held");
    QZTEST::WriteFile(strTop + "/mid/free", "free");
    QZTEST::WriteFile(strTop + "/other", "other");
    QZTEST::Pipe ready, done;
    QZTEST::Child holder = HoldOpenWithoutDeleteSharing(strTop + "/mid/held", ready, done);

    // Tolerant: the held file and the folders above it stay, the rest goes.
    EXPECT_TRUE(QZSTD_DeletePath2(W(strTop).c_str(), true));
    EXPECT_EQ((std::set<std::string>{"mid/", "mid/held"}), TreeOf(strTop));

    // Strict: the sharing violation outlasts the retries (their delays are
    // not slept here) and fails the walk with the folder-deletion message.
    QZTEST::WriteFile(strTop + "/other", "other");
    unsetenv("QZNU_UNIT_TEST");  // running out of retries must not end the process
    QZTEST::VirtualDelays delays;
    const QZTEST::IoError error =
        QZTEST::CatchIoError([&] { QZSTD_DeletePath2(W(strTop).c_str(), false); });
    EXPECT_EQ(1181, error.nCode);
    EXPECT_EQ(ERROR_SHARING_VIOLATION, static_cast<DWORD>(error.nSubcode));
    EXPECT_EQ(7u, error.nTemplate);
    EXPECT_EQ(W(strTop), error.wstrPath1);
    EXPECT_GE(QZTEST::DelayCount(delays), 100u);
    EXPECT_EQ("held", QZTEST::ReadFile(strTop + "/mid/held"));

    done.Send('x');
    EXPECT_EQ(0, holder.Wait());
    EXPECT_TRUE(QZSTD_DeletePath2(W(strTop).c_str(), false));
    EXPECT_FALSE(Exists(strTop));
}

// An entry another user's folder holds cannot be removed by this user.
TEST_F(DeletePathTest, UndeletableEntriesOfAnotherUser) {
    QZTEST::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    const std::string strTop = dir / "top";
    mkdir(strTop.c_str(), 0755);
    QZTEST::WriteFile(strTop + "/locked", "l");
    symlink("/nowhere", (strTop + "/link").c_str());
    const std::set<std::string> setBefore = TreeOf(strTop);
    const int nResult = QZTEST::RunAsNobody([&] {
        // Tolerant: both entries are skipped, the folder stays, true.
        if (!QZSTD_DeletePath2(W(strTop).c_str(), true)) {
            return 1;
        }
        const QZTEST::IoError error =
            QZTEST::CatchIoError([&] { QZSTD_DeletePath2(W(strTop).c_str(), false); });
        if (error.nTemplate != 7 || error.nSubcode != ERROR_ACCESS_DENIED) {
            return 2;
        }
        return 0;
    });
    EXPECT_EQ(0, nResult);
    EXPECT_EQ(setBefore, TreeOf(strTop));
}

// A folder of this user that it may not write is given the permission the
// removal of its entries needs; files keep their modes.
TEST_F(DeletePathTest, OwnFolderWithoutWritePermission) {
    QZTEST::TempDir dir;
    chmod(dir.path().c_str(), 0777);
    const std::string strTop = dir / "top";
    const int nResult = QZTEST::RunAsNobody([&] {
        mkdir(strTop.c_str(), 0755);
        mkdir((strTop + "/closed").c_str(), 0755);
        QZTEST::WriteFile(strTop + "/closed/file", "f");
        chmod((strTop + "/closed").c_str(), 0555);
        chmod(strTop.c_str(), 0555);
        return QZSTD_DeletePath2(W(strTop).c_str(), false) && !Exists(strTop) ? 0 : 1;
    });
    EXPECT_EQ(0, nResult);
}

// The walk with recording callbacks: the order of the removals.
std::vector<std::wstring>* g_pvecRemoved = nullptr;

void RecordDir(const QZPLAT::FsDir* pDir, const std::string& strName,
               const std::wstring& wstrPath) {
    g_pvecRemoved->push_back(L"dir " + wstrPath);
    QZSTD::DeletePathStrictRemoveDir(pDir, strName, wstrPath);
}

void RecordFile(const QZPLAT::FsDir* pDir, const std::string& strName,
                const std::wstring& wstrPath) {
    g_pvecRemoved->push_back(L"file " + wstrPath);
    QZSTD::DeletePathStrictRemoveFile(pDir, strName, wstrPath);
}

TEST_F(DeletePathTest, FolderIsRemovedRightAfterItsLastEntry) {
    QZTEST::TempDir dir;
    const std::wstring wstrTop = W(dir / "t");
    mkdir((dir / "t").c_str(), 0755);
    mkdir((dir / "t/a").c_str(), 0755);
    mkdir((dir / "t/a/b").c_str(), 0755);
    QZTEST::WriteFile(dir / "t/a/b/x", "x");
    QZTEST::WriteFile(dir / "t/a/y", "y");
    QZTEST::WriteFile(dir / "t/z", "z");
    symlink("a", (dir / "t/l").c_str());
    std::vector<std::wstring> vecRemoved;
    g_pvecRemoved = &vecRemoved;
    EXPECT_TRUE(QZSTD::DeletePath(wstrTop, RecordDir, RecordFile));
    EXPECT_THAT(vecRemoved,
                testing::ElementsAre(L"file " + wstrTop + L"/a/b/x", L"dir " + wstrTop + L"/a/b",
                                     L"file " + wstrTop + L"/a/y", L"dir " + wstrTop + L"/a",
                                     L"file " + wstrTop + L"/l", L"file " + wstrTop + L"/z",
                                     L"dir " + wstrTop));
    EXPECT_FALSE(Exists(dir / "t"));
}

}  // namespace
