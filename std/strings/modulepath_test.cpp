/*
 * Compares the reported path and folder of the running program with the target of /proc/self/exe.
 * The second test needs a path longer than MAX_PATH, so it copies the program into a deep folder
 * and runs the copy, whose exit code carries the verdict back.
 */
#include "std/strings/modulepath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/utf.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

std::wstring SelfPath() {
    return QZPLAT::Utf8ToWide(std::filesystem::read_symlink("/proc/self/exe").string());
}

TEST(ModulePathTest, PathAndFolderOfTheExecutable) {
    const std::wstring wstrPath = QZOS_GetModuleFileName();
    EXPECT_EQ(SelfPath(), wstrPath);
    const std::wstring wstrFolder = QZOS_GetModuleDirectory();
    ASSERT_FALSE(wstrFolder.empty());
    EXPECT_EQ(L'/', wstrFolder.back());
    // A search from the end limited to position 0 matches just at the start, so the folder must be
    // a prefix of the path.
    EXPECT_EQ(0u, wstrPath.rfind(wstrFolder, 0));
    EXPECT_EQ(std::wstring::npos, wstrPath.find(L'/', wstrFolder.size()));
    EXPECT_EQ(wstrFolder, QZOS_GetModuleDirectory2());
}

// Run from a copy of this program in a folder deeper than 260 characters.
TEST(ModulePathTest, LongPathIsReadWhole) {
    // The variable marks the copy; without this branch the copy would copy and start itself again.
    if (getenv("QZTEST_LONG_PATH_CHILD") != nullptr) {
        const std::wstring wstrPath = QZOS_GetModuleFileName();
        EXPECT_GT(wstrPath.size(), 260u);
        EXPECT_EQ(SelfPath(), wstrPath);
        return;
    }
    QZTEST::TempDir dir;
    std::string strFolder = dir.path();
    // Each round adds 61 characters, in names short enough for a single directory entry.
    while (strFolder.size() < 400) {
        strFolder += "/" + std::string(60, 'd');
    }
    std::filesystem::create_directories(strFolder);
    const std::string strCopy = strFolder + "/copy_of_test";
    std::filesystem::copy_file(QZTEST::SelfExe(), strCopy);
    ::setenv("QZTEST_LONG_PATH_CHILD", "1", 1);
    QZTEST::Child child =
        QZTEST::SpawnProgram({strCopy, "--gtest_filter=ModulePathTest.LongPathIsReadWhole"});
    EXPECT_EQ(0, child.Wait());
}

}  // namespace
