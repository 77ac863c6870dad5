/*
 * Checks copying, renaming and moving on real files in a temporary folder, comparing the tree
 * listings, file contents and error details left by each call. The fixture builds one small source
 * tree with a second folder beside it, which the links point to, so following a link would show. A
 * derived fixture makes the rename system call fail, which forces folder moves through copying and
 * deleting. The failure cases also check that source and target are left as they were.
 */
#include "std/io/copymove.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "fs_test_util.h"
#include "platform/syscalls.h"
#include "tests/support/caught_error.h"
#include "tests/support/temp_dir.h"

namespace {

using QZTEST::TreeOf;
using QZTEST::W;

class CopyMoveTest : public QZTEST::FrameworkTest {
protected:
    // src: files, a nested folder, an empty folder, links to a file and to a
    // folder outside.
    void SetUp() override {
        QZTEST::FrameworkTest::SetUp();
        mkdir((m_dir / "outside").c_str(), 0755);
        QZTEST::WriteFile(m_dir / "outside/secret", "s");
        mkdir(Src().c_str(), 0755);
        mkdir((Src() + "/sub").c_str(), 0755);
        mkdir((Src() + "/sub/deeper").c_str(), 0755);
        mkdir((Src() + "/empty").c_str(), 0755);
        QZTEST::WriteFile(Src() + "/a.txt", "a");
        QZTEST::WriteFile(Src() + "/sub/b.txt", "b");
        QZTEST::WriteFile(Src() + "/sub/deeper/c.txt", "c");
    }
    std::string Src() const { return m_dir / "src"; }
    // Not part of SetUp, because a link makes a move by copying fail; only the test that wants
    // links adds them.
    void AddLinks() const {
        symlink((m_dir / "outside").c_str(), (Src() + "/sub/dirlink").c_str());
        symlink((m_dir / "outside/secret").c_str(), (Src() + "/filelink").c_str());
    }

    QZTEST::TempDir m_dir;
};

// What a copy of the source must list. Folders end in a slash, and neither dirlink nor filelink is
// included, so it also serves as the expected result when links were added.
const std::set<std::string> c_setSrcTree = {"a.txt",     "empty/",      "sub/",
                                            "sub/b.txt", "sub/deeper/", "sub/deeper/c.txt"};

TEST_F(CopyMoveTest, CopyFileReplacesTheTarget) {
    QZTEST::WriteFile(m_dir / "target", "old content");
    QZSTD_CopyFile2(W(Src() + "/a.txt").c_str(), W(m_dir / "target").c_str());
    EXPECT_EQ("a", QZTEST::ReadFile(m_dir / "target"));

    // A missing source must not harm the target: it still holds "a" from the first copy. The error
    // names both paths.
    const QZTEST::IoError error = QZTEST::CatchIoError(
        [&] { QZSTD_CopyFile2(W(m_dir / "missing").c_str(), W(m_dir / "target").c_str()); });
    EXPECT_EQ(1186, error.nCode);
    EXPECT_EQ(5u, error.nTemplate);
    EXPECT_EQ(W(m_dir / "missing"), error.wstrPath1);
    EXPECT_EQ(W(m_dir / "target"), error.wstrPath2);
    EXPECT_EQ("a", QZTEST::ReadFile(m_dir / "target"));
    // An empty path is refused by the parameter check before any copy is tried.
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_CopyFile2(L"x", L""); }).nCode);
}

TEST_F(CopyMoveTest, CopyPathCopiesTheTreeButNoLink) {
    AddLinks();
    QZSTD_CopyPath2(W(Src()).c_str(), W(m_dir / "new/parents/copy").c_str());
    EXPECT_EQ(c_setSrcTree, TreeOf(m_dir / "new/parents/copy"));
    EXPECT_EQ("c", QZTEST::ReadFile(m_dir / "new/parents/copy/sub/deeper/c.txt"));

    // An empty source gives an empty target.
    QZSTD_CopyPath2(W(Src() + "/empty").c_str(), W(m_dir / "emptycopy").c_str());
    EXPECT_TRUE(TreeOf(m_dir / "emptycopy").empty());
    struct stat st;
    // An empty listing alone would not prove that the folder was made; stat does.
    EXPECT_EQ(0, stat((m_dir / "emptycopy").c_str(), &st));
}

TEST_F(CopyMoveTest, CopyPathRefusesATargetInsideItsSource) {
    const std::set<std::string> setBefore = TreeOf(Src());
    // Five spellings of a target at or below the source: the same path, a trailing slash, a nested
    // folder, a detour through ".." and one through ".". Comparing the plain text of the paths
    // would miss the detour through "..".
    for (const std::string& strTo :
         {Src(), Src() + "/", Src() + "/sub/inner", m_dir / "src/../src/sub", Src() + "/./x"}) {
        EXPECT_EQ(1187, QZTEST::CatchError([&] {
                            QZSTD_CopyPath2(W(Src()).c_str(), W(strTo).c_str());
                        }).nCode)
            << strTo;
    }
    // The refusal must come before any folder is created, so the source tree is unchanged.
    EXPECT_EQ(setBefore, TreeOf(Src()));
    // A sibling whose name starts like the source is not inside it.
    QZSTD_CopyPath2(W(Src()).c_str(), W(m_dir / "src2").c_str());
    EXPECT_EQ(c_setSrcTree, TreeOf(m_dir / "src2"));
}

TEST_F(CopyMoveTest, RenameReplacesAnExistingFile) {
    QZTEST::WriteFile(m_dir / "target", "old");
    QZSTD_Rename2(W(Src() + "/a.txt").c_str(), W(m_dir / "target").c_str());
    EXPECT_EQ("a", QZTEST::ReadFile(m_dir / "target"));
    // A folder moved to a free name keeps its content, nested folder included.
    QZSTD_Rename2(W(Src() + "/sub").c_str(), W(m_dir / "moved").c_str());
    EXPECT_EQ((std::set<std::string>{"b.txt", "deeper/", "deeper/c.txt"}), TreeOf(m_dir / "moved"));

    const QZTEST::IoError error = QZTEST::CatchIoError(
        [&] { QZSTD_Rename2(W(m_dir / "missing").c_str(), W(m_dir / "x").c_str()); });
    EXPECT_EQ(1181, error.nCode);
    // The subcode carries the Win32 error that the last attempt returned.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, static_cast<DWORD>(error.nSubcode));
    EXPECT_EQ(4u, error.nTemplate);
    EXPECT_EQ(W(m_dir / "x"), error.wstrPath2);
}

TEST_F(CopyMoveTest, RenamePathNeverReplaces) {
    QZTEST::WriteFile(m_dir / "file", "keep");
    mkdir((m_dir / "folder").c_str(), 0755);
    QZTEST::WriteFile(m_dir / "folder/inner", "in");
    // Runs all four pairings of file and folder as source and target. Each must fail with the same
    // code and leave both sides intact, so a single source tree serves all rounds.
    for (const char* szFrom : {"src/a.txt", "src"}) {
        for (const char* szTo : {"file", "folder"}) {
            const QZTEST::IoError error = QZTEST::CatchIoError(
                [&] { QZSTD_RenamePath2(W(m_dir / szFrom).c_str(), W(m_dir / szTo).c_str()); });
            EXPECT_EQ(1208, error.nCode) << szFrom << " -> " << szTo;
            EXPECT_EQ(4u, error.nTemplate);
        }
    }
    EXPECT_EQ("keep", QZTEST::ReadFile(m_dir / "file"));
    EXPECT_EQ((std::set<std::string>{"inner"}), TreeOf(m_dir / "folder"));
    EXPECT_EQ(c_setSrcTree, TreeOf(Src()));
    // The same call succeeds once the target name is free.
    QZSTD_RenamePath2(W(Src()).c_str(), W(m_dir / "renamed").c_str());
    EXPECT_EQ(c_setSrcTree, TreeOf(m_dir / "renamed"));
}

// Moves between file systems: every rename fails with EXDEV, so a folder
// is moved by copying and deleting.
int CrossDevice(int, const char*, int, const char*, unsigned) {
    // Fails the way the system call does: -1 as the result and the reason in errno.
    errno = EXDEV;
    return -1;
}

class CrossDeviceMoveTest : public CopyMoveTest {
protected:
    // A member, so the replacement is in place for as long as each test of this fixture runs.
    QZPLAT::ScopedSysCall<int (*)(int, const char*, int, const char*, unsigned)> m_exdev{
        &QZPLAT::g_sys.renameat2, &CrossDevice};
};

TEST_F(CrossDeviceMoveTest, FolderIsCopiedThenDeleted) {
    // The parent folder "elsewhere" does not exist yet, so this also covers the creation of
    // parents before the exclusive target.
    QZSTD_RenamePath2(W(Src()).c_str(), W(m_dir / "elsewhere/moved").c_str());
    EXPECT_EQ(c_setSrcTree, TreeOf(m_dir / "elsewhere/moved"));
    struct stat st;
    EXPECT_NE(0, lstat(Src().c_str(), &st));

    // Onto an existing target: refused before anything is copied.
    mkdir((m_dir / "taken").c_str(), 0755);
    const QZTEST::IoError error = QZTEST::CatchIoError([&] {
        QZSTD_RenamePath2(W(m_dir / "elsewhere/moved").c_str(), W(m_dir / "taken").c_str());
    });
    EXPECT_EQ(1208, error.nCode);
    EXPECT_TRUE(TreeOf(m_dir / "taken").empty());
    EXPECT_EQ(c_setSrcTree, TreeOf(m_dir / "elsewhere/moved"));
}

TEST_F(CrossDeviceMoveTest, EntryTheCopyCannotTakeFailsTheMoveAndDeletesNothing) {
    // One round has a file name that the name check refuses, the other a link. Both lie in a
    // subfolder, so the count has to travel up: sub returns 1, the top folder adds it to its own
    // 0, and 1 is enough to fail the move.
    for (const char* szOdd : {"refused", "link"}) {
        QZTEST::TempDir dir;
        mkdir((dir / "from").c_str(), 0755);
        mkdir((dir / "from/sub").c_str(), 0755);
        QZTEST::WriteFile(dir / "from/a", "a");
        if (std::string(szOdd) == "refused") {
            QZTEST::WriteFile(dir / "from/sub/what?", "w");
        } else {
            symlink((m_dir / "outside").c_str(), (dir / "from/sub/link").c_str());
        }
        const std::set<std::string> setBefore = TreeOf(dir / "from");
        const QZTEST::IoError error = QZTEST::CatchIoError(
            [&] { QZSTD_RenamePath2(W(dir / "from").c_str(), W(dir / "to").c_str()); });
        EXPECT_EQ(1193, error.nCode) << szOdd;
        EXPECT_EQ(4u, error.nTemplate);
        EXPECT_EQ(setBefore, TreeOf(dir / "from")) << szOdd;
        struct stat st;
        // The target was made and partly filled before the failure; the cleanup must have removed
        // it.
        EXPECT_NE(0, lstat((dir / "to").c_str(), &st)) << szOdd;
        EXPECT_EQ("s", QZTEST::ReadFile(m_dir / "outside/secret"));
    }
}

}  // namespace
