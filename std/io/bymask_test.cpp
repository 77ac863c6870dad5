/*
 * Checks listing by mask on real temporary folders: which entries count as files or folders, in
 * what order they come, and how an empty result differs from a missing folder. Each test builds
 * its tree, runs the public listing functions on it and compares the names. One vector is reused
 * between calls, so names left from an earlier call would show.
 */
#include "std/io/bymask.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fs_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

using QZTEST::W;
using testing::ElementsAre;

class ByMaskTest : public QZTEST::FrameworkTest {};

TEST_F(ByMaskTest, FilesAndFoldersInListingOrder) {
    QZTEST::TempDir dir;
    // The last two names contain wildcard characters, which the file system accepts but the
    // listing refuses.
    for (const char* szName : {"b.txt", "A.txt", "c.log", ".hidden", "a?b", "star*"}) {
        QZTEST::WriteFile(dir / szName, "x");
    }
    mkdir((dir / "sub").c_str(), 0755);
    mkdir((dir / "Odd?dir").c_str(), 0755);
    // Links are classified by their target: this one is expected among the folders, the next among
    // the files.
    symlink((dir / "sub").c_str(), (dir / "dirlink").c_str());
    symlink((dir / "c.log").c_str(), (dir / "filelink").c_str());
    QZTEST::TraceCapture capture({{L"QZSTD", 1}});

    std::vector<std::wstring> vecNames = {L"stale"};
    QZSTD_GetFilesByMask(W(dir / "*"), vecNames);
    EXPECT_THAT(vecNames, ElementsAre(L".hidden", L"A.txt", L"b.txt", L"c.log", L"filelink"));
    // The mask matches regardless of case.
    QZSTD_GetFilesByMask(W(dir / "*.TXT"), vecNames);
    EXPECT_THAT(vecNames, ElementsAre(L"A.txt", L"b.txt"));
    QZSTD_GetDirsByMask(W(dir / "*"), vecNames);
    EXPECT_THAT(vecNames, ElementsAre(L"dirlink", L"sub"));

    // Refused names are skipped with a trace naming the folder.
    const std::wstring wstrParent = W(dir.path() + "/");
    EXPECT_THAT(
        capture.Texts(),
        testing::IsSupersetOf(
            {L"QZSTD::GfmProcess::operator (): Ignoring strange file name 'a?b' of parent '" +
                 wstrParent + L"'",
             L"QZSTD::GdmProcess::operator (): Ignoring strange subdir name 'Odd?dir' of "
             L"parent '" +
                 wstrParent + L"'"}));
}

TEST_F(ByMaskTest, NothingMatchingAndMissingFolder) {
    QZTEST::TempDir dir;
    std::vector<std::wstring> vecNames = {L"stale"};
    QZSTD_GetFilesByMask(W(dir / "*.none"), vecNames);
    EXPECT_TRUE(vecNames.empty());
    // The folder is empty except for its dot entries, which must not be reported.
    QZSTD_GetDirsByMask(W(dir / "*"), vecNames);
    EXPECT_TRUE(vecNames.empty());

    // Fails alike whether one or two levels are missing.
    for (const std::string& strMask : {dir / "missing/*", dir / "missing/x/*.txt"}) {
        const QZTEST::IoError error =
            QZTEST::CatchIoError([&] { QZSTD_GetFilesByMask(W(strMask), vecNames); });
        EXPECT_EQ(1205, error.nCode) << strMask;
        EXPECT_EQ(3u, error.nTemplate);
        EXPECT_EQ(W(strMask), error.wstrPath1);
    }
}

}  // namespace
