/*
 * Tests the cloud path mode from the switch in the environment to the file operations that obey
 * it. Patterns decide whether a path belongs to the cloud or the disk, and a recording fake stands
 * in for the component that serves cloud paths. The tests compare its recorded calls, the error
 * codes and a listing of the folder tree taken before and after, to show that cloud operations
 * leave the disk alone. The mode is read once per process, so the variable has to be set or
 * cleared before anything asks for it.
 */
#include "std/io/cloud.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "fs_test_util.h"
#include "std/io/bymask.h"
#include "std/io/copymove.h"
#include "std/io/del_path.h"
#include "std/io/dirops.h"
#include "std/io/file.h"
#include "std/io/path.h"
#include "std/startup/startup.h"
#include "tests/support/caught_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

using QZTEST::TreeOf;
using QZTEST::W;
using testing::ElementsAre;

// A pattern that matches the canonical form of strPath and everything
// below it.
std::wstring PatternBelow(const std::string& strPath) {
    std::wstring wstrPattern;
    // Built from the normalised path because that is what patterns are compared with.
    for (const wchar_t wch : QZSTD_IO::NormalizePath(W(strPath).c_str())) {
        // Punctuation is escaped so that a dot or slash stands for itself: a normalised "/T/A.B"
        // becomes "\/T\/A\.B".
        if (!iswalnum(wch)) {
            wstrPattern.push_back(L'\\');
        }
        wstrPattern.push_back(wch);
    }
    // The optional tail accepts the folder itself and whatever follows a slash, but not a sibling
    // whose name merely starts the same way.
    return wstrPattern + L"(/.*)?";
}

// Records every call; answers that nothing exists.
class FakeCloud final : public QZSTD::QZBaseImpl<QZSTD_IO::CloudStorage, 1> {
public:
    std::vector<std::wstring> m_vecCalls;

    void GetPathInfo(const wchar_t* szwPath, bool& bExists, bool& bDirectory) override {
        // The value of bExists on entry is recorded too, since it is an input as well as a result.
        // That is the digit at the end of the expected GetPathInfo lines.
        m_vecCalls.push_back(std::wstring(L"GetPathInfo ") + szwPath + (bExists ? L" 1" : L" 0"));
        bExists = false;
        bDirectory = false;
    }
    void List(const wchar_t* szwFolder, const wchar_t* szwPattern, bool bFiles,
              std::vector<std::wstring>& vecNames) override {
        m_vecCalls.push_back(std::wstring(L"List ") + szwFolder + L" " + szwPattern +
                             (bFiles ? L" files" : L" dirs"));
        // Appends without clearing, so a test that expects this name alone also proves that the
        // caller emptied the list first.
        vecNames.push_back(L"listed");
    }
    bool DeleteCloudFile(const wchar_t* szwPath, bool bThrow) override {
        m_vecCalls.push_back(std::wstring(L"DeleteCloudFile ") + szwPath +
                             (bThrow ? L" 1" : L" 0"));
        return true;
    }
    bool DeleteCloudPath(const wchar_t* szwPath, bool bTolerant) override {
        m_vecCalls.push_back(std::wstring(L"DeleteCloudPath ") + szwPath +
                             (bTolerant ? L" 1" : L" 0"));
        return true;
    }
    void CopyWithinCloud(const wchar_t* szwFrom, const wchar_t* szwTo, int32_t n1,
                         int32_t n2) override {
        Record(L"CopyWithinCloud", szwFrom, szwTo, n1, n2);
    }
    void Download(const wchar_t* szwFrom, const wchar_t* szwTo, int32_t n1, int32_t n2) override {
        Record(L"Download", szwFrom, szwTo, n1, n2);
    }
    void Upload(const wchar_t* szwFrom, const wchar_t* szwTo, int32_t n1, int32_t n2) override {
        Record(L"Upload", szwFrom, szwTo, n1, n2);
    }
    std::wstring OpenLocalCopy(const wchar_t* szwCloudName, uint32_t, uint32_t) override {
        m_vecCalls.push_back(std::wstring(L"OpenLocalCopy ") + szwCloudName);
        return L"";
    }
    std::wstring FlushLocalCopy(const wchar_t* szwLocalPath, const wchar_t*) override {
        return szwLocalPath;
    }

private:
    // The two numbers are written side by side without a separator: 1 and 0 appear as "10" in the
    // expected lines.
    void Record(const wchar_t* szwWhat, const wchar_t* szwFrom, const wchar_t* szwTo, int32_t n1,
                int32_t n2) {
        m_vecCalls.push_back(std::wstring(szwWhat) + L" " + szwFrom + L" " + szwTo + L" " +
                             std::to_wstring(n1) + std::to_wstring(n2));
    }
};

// A fake component installed as the cloud storage, which holds the only
// reference; it lives until the test removes it.
FakeCloud* InstallFakeCloud() {
    FakeCloud* pCloud = new FakeCloud;
    QZSTD_IO::SetCloudStorageForTest(pCloud);
    // Gives up the creator's reference now that the slot has its own. The returned pointer is
    // therefore valid only while the fake stays installed.
    pCloud->Release();
    return pCloud;
}

// Must run in a process that has not yet asked for the mode, because an answer of "on" would be
// kept despite the cleared variable.
TEST(CloudModeOffTest, EveryPathIsADiskPathWithoutALookup) {
    unsetenv("QZSTD_CLOUD_STORAGE_TEST");
    QZSTD_Initialize();
    // This pattern matches every path, so a lookup would answer "cloud". The expected false shows
    // that the mode is checked before the patterns.
    QZSTD_IO::AddCloudPatternForTest(L".*", true);
    QZTEST::TraceCapture capture({{L"QZSTD", 5}});
    // Starts as true to show that the call clears it even with the mode off.
    bool bInCloudFolder = true;
    EXPECT_FALSE(QZSTD_IO::IsCloudStorageMode());
    EXPECT_FALSE(QZSTD_IO::IsCloudPath(L"/any/path", bInCloudFolder));
    EXPECT_FALSE(bInCloudFolder);
    // Matching writes a trace whatever it finds, so the lack of any trace means that no matching
    // was done.
    EXPECT_TRUE(capture.Texts().empty());
    QZSTD_Deinitialize();
}

TEST(CloudIoInitTest, PatternStorageLivesFromFirstInitToLastDeinit) {
    setenv("QZSTD_CLOUD_STORAGE_TEST", "on", 1);
    // Before initialisation there is no storage to add to, which gives the not-initialised error.
    EXPECT_EQ(1185,
              QZTEST::CatchError([] { QZSTD_IO::AddCloudPatternForTest(L"/C.*", true); }).nCode);
    QZSTD_InitializeIo();
    QZSTD_InitializeIo();
    // Patterns are case-sensitive, yet this one is expected to match "/cloudy": the path is
    // compared in upper case.
    QZSTD_IO::AddCloudPatternForTest(L"/C.*", true);
    bool bInCloudFolder = false;
    EXPECT_TRUE(QZSTD_IO::IsCloudPath(L"/cloudy", bInCloudFolder));
    QZSTD_DeinitializeIo();
    // One of two initialisations is still open, so the pattern is still there. After the second
    // deinitialisation the storage is gone and the same path counts as a disk path.
    EXPECT_TRUE(QZSTD_IO::IsCloudPath(L"/cloudy", bInCloudFolder));
    QZSTD_DeinitializeIo();
    EXPECT_FALSE(QZSTD_IO::IsCloudPath(L"/cloudy", bInCloudFolder));
    QZSTD_DeinitializeIo();  // unmatched: nothing happens
    QZSTD_InitializeIo();    // a fresh, empty storage
    EXPECT_FALSE(QZSTD_IO::IsCloudPath(L"/cloudy", bInCloudFolder));
    QZSTD_DeinitializeIo();
}

// The mode on, with "cloud" below the temporary folder a cloud folder and
// "cloud/local" a disk folder inside it.  The folders exist on disk, so an
// operation that wrongly served a cloud path from the disk would show.
class CloudPathModeTest : public testing::Test {
protected:
    // Set in the constructor, ahead of SetUp, so that the variable is there before initialisation
    // or the first question about the mode.
    CloudPathModeTest() { setenv("QZSTD_CLOUD_STORAGE_TEST", "1", 1); }
    void SetUp() override {
        QZSTD_Initialize();
        // Stops here if the process had already settled on "off"; the test bodies would otherwise
        // run against plain disk behaviour.
        ASSERT_TRUE(QZSTD_IO::IsCloudStorageMode());
        // Has to follow initialisation, which creates the pattern storage. Paths below
        // "cloud/local" match both patterns, and the disk pattern wins.
        QZSTD_IO::AddCloudPatternForTest(PatternBelow(m_dir / "cloud").c_str(), true);
        QZSTD_IO::AddCloudPatternForTest(PatternBelow(m_dir / "cloud/local").c_str(), false);
        mkdir((m_dir / "cloud").c_str(), 0755);
        mkdir((m_dir / "cloud/sub").c_str(), 0755);
        QZTEST::WriteFile(m_dir / "cloud/a.txt", "cloud file");
        QZTEST::WriteFile(m_dir / "disk.txt", "disk file");
    }
    void TearDown() override {
        // The returned pointer is discarded, which releases the fake. No test can therefore leave
        // its component behind for the next one.
        QZSTD_IO::SetCloudStorageForTest(nullptr);
        QZSTD_Deinitialize();
    }
    std::wstring Path(const char* szName) const { return W(m_dir / szName); }

    QZTEST::TempDir m_dir;
};

TEST_F(CloudPathModeTest, PathsAreClassifiedByPatterns) {
    // Captured at level 1, which leaves out the traces of successful matches: of the five paths,
    // just the unmatched one is expected.
    QZTEST::TraceCapture capture({{L"QZSTD", 1}});
    struct Case {
        const char* szName;
        int nMatch;
        bool bInCloudFolder;
    };
    // The doubled slash and the upper-case name check that paths are normalised before matching.
    // "cloud/local/f" is the mixed case: a disk path, yet inside a cloud folder.
    const Case aCases[] = {
        {"cloud", 1, true},         {"cloud//sub/x", 1, true}, {"CLOUD/a.txt", 1, true},
        {"cloud/local/f", 0, true}, {"elsewhere", 0, false},
    };
    for (const Case& c : aCases) {
        // Starts as the opposite of the expected value, so a result that was never written fails
        // the check.
        bool bInCloudFolder = !c.bInCloudFolder;
        EXPECT_EQ(c.nMatch == 1, QZSTD_IO::IsCloudPath(Path(c.szName).c_str(), bInCloudFolder))
            << c.szName;
        EXPECT_EQ(c.bInCloudFolder, bInCloudFolder) << c.szName;
    }
    const std::wstring wstrUnmatched = L"QZSTD_IO::FctMaskStorage::Match: Unmatched path '" +
                                       QZSTD_IO::NormalizePath(Path("elsewhere").c_str()) + L"' !";
    EXPECT_THAT(capture.Texts(), ElementsAre(wstrUnmatched));
    // With the mode on and the storage present, an empty path reaches the matcher and is refused
    // as a bad parameter.
    EXPECT_EQ(1187, QZTEST::CatchError([] {
                        bool bInCloudFolder = false;
                        QZSTD_IO::IsCloudPath(L"", bInCloudFolder);
                    }).nCode);
}

TEST_F(CloudPathModeTest, ParentOfADiskPathInACloudFolderIsCreated) {
    // SetUp creates neither "cloud/local" nor "new", so two missing levels have to be made here.
    // The file itself is not created.
    QZSTD_IO::CreateParentInCloudDir(Path("cloud/local/new/file.txt").c_str());
    EXPECT_TRUE(QZSTD_IsDirectory(Path("cloud/local/new").c_str()));
    // A cloud path: nothing is made on disk, with a component or without.
    struct stat st;
    for (const bool bComponent : {false, true}) {
        if (bComponent) {
            InstallFakeCloud();
        }
        QZSTD_IO::CreateParentInCloudDir(Path("cloud/other/file.txt").c_str());
        EXPECT_NE(0, lstat((m_dir / "cloud/other").c_str(), &st)) << bComponent;
    }
    // A disk path outside the cloud folder gets no parent either; lstat failing proves that the
    // folder is absent.
    QZSTD_IO::CreateParentInCloudDir(Path("elsewhere/x/y").c_str());
    EXPECT_NE(0, lstat((m_dir / "elsewhere").c_str(), &st));
}

TEST_F(CloudPathModeTest, WithoutAComponentCloudPathsFailAndNothingOnDiskChanges) {
    // Taken after SetUp has made its files, so any later difference comes from the calls under
    // test.
    const std::set<std::string> setBefore = TreeOf(m_dir.path());
    const std::wstring wstrCloud = Path("cloud");
    const std::wstring wstrCloudFile = Path("cloud/a.txt");
    const std::wstring wstrDisk = Path("disk.txt");
    std::vector<std::wstring> vecNames;
    // Each entry involves at least one cloud path, including copies and renames with only one side
    // in the cloud. All must end with the not-implemented error and must not fall back to the
    // folders of the same name on disk.
    const std::vector<std::pair<const char*, std::function<void()>>> vecCalls = {
        {"IfExists3", [&] { QZSTD_IfExists3(wstrCloudFile.c_str(), true); }},
        {"IsDirectory", [&] { QZSTD_IsDirectory(wstrCloud.c_str()); }},
        {"IsEmptyDirectory", [&] { QZSTD_IsEmptyDirectory(wstrCloud.c_str()); }},
        {"CreatePath3", [&] { QZSTD_CreatePath3(Path("cloud/new/deeper").c_str(), true); }},
        {"RemoveDirectory", [&] { QZSTD_RemoveDirectory(Path("cloud/sub").c_str()); }},
        {"Unlink3", [&] { QZSTD_Unlink3(wstrCloudFile.c_str(), true, true); }},
        {"GetFilesByMask", [&] { QZSTD_GetFilesByMask(Path("cloud/*"), vecNames); }},
        {"GetDirsByMask", [&] { QZSTD_GetDirsByMask(Path("cloud/*"), vecNames); }},
        {"CopyFile2 up", [&] { QZSTD_CopyFile2(wstrDisk.c_str(), Path("cloud/b").c_str()); }},
        {"CopyFile2 down", [&] { QZSTD_CopyFile2(wstrCloudFile.c_str(), Path("c").c_str()); }},
        {"CopyPath2", [&] { QZSTD_CopyPath2(wstrCloud.c_str(), Path("copy").c_str()); }},
        {"Rename2", [&] { QZSTD_Rename2(wstrCloudFile.c_str(), Path("r").c_str()); }},
        {"RenamePath2", [&] { QZSTD_RenamePath2(wstrDisk.c_str(), Path("cloud/d").c_str()); }},
        {"DeletePath2 strict", [&] { QZSTD_DeletePath2(wstrCloud.c_str(), false); }},
        {"DeletePath2 tolerant", [&] { QZSTD_DeletePath2(wstrCloud.c_str(), true); }},
        {"FileCreate2", [&] { QZSTD::FileCreate2(Path("cloud/new/f").c_str(), 4, 3, 0, true); }},
    };
    for (const auto& [szWhat, fnCall] : vecCalls) {
        // The tolerant delete is no exception: tolerance does not hide a missing component.
        EXPECT_EQ(1194, QZTEST::CatchError(fnCall).nCode) << szWhat;
    }
    EXPECT_EQ(setBefore, TreeOf(m_dir.path()));
}

TEST_F(CloudPathModeTest, CloudPathsGoToTheComponent) {
    FakeCloud* pCloud = InstallFakeCloud();
    const std::set<std::string> setBefore = TreeOf(m_dir.path());
    const std::wstring wstrCloudFile = Path("cloud/a.txt");
    const std::wstring wstrDisk = Path("disk.txt");
    std::vector<std::wstring> vecNames;
    // The file is on disk but the fake denies it, so false proves that the component was asked.
    EXPECT_FALSE(QZSTD_IfExists(wstrCloudFile.c_str()));
    EXPECT_TRUE(QZSTD_IfExists3(wstrCloudFile.c_str(), false));  // the disk, when asked so
    // On disk this folder holds a file and a sub-folder. It counts as empty because the fake
    // reports that it does not exist.
    EXPECT_TRUE(QZSTD_IsEmptyDirectory(Path("cloud").c_str()));
    EXPECT_TRUE(QZSTD_Unlink3(wstrCloudFile.c_str(), false, true));
    QZSTD_GetFilesByMask(Path("cloud/*.txt"), vecNames);
    EXPECT_THAT(vecNames, ElementsAre(L"listed"));
    QZSTD_CopyFile2(wstrDisk.c_str(), Path("cloud/up").c_str());
    QZSTD_CopyFile2(wstrCloudFile.c_str(), Path("cloud/within").c_str());
    EXPECT_TRUE(QZSTD_DeletePath2(Path("cloud/sub").c_str(), true));
    // Splitting the mask leaves the slash on the folder, and the component receives it in that
    // form.
    const std::wstring wstrFolder = Path("cloud/");
    // Eight operations give seven recorded calls, because the existence check that was sent to the
    // disk does not appear. The order is checked as well.
    EXPECT_THAT(
        pCloud->m_vecCalls,
        ElementsAre(
            L"GetPathInfo " + wstrCloudFile + L" 1", L"GetPathInfo " + Path("cloud") + L" 1",
            L"DeleteCloudFile " + wstrCloudFile + L" 0", L"List " + wstrFolder + L" *.txt files",
            L"Upload " + wstrDisk + L" " + Path("cloud/up") + L" 10",
            L"CopyWithinCloud " + wstrCloudFile + L" " + Path("cloud/within") + L" 10",
            L"DeleteCloudPath " + Path("cloud/sub") + L" 1"));
    EXPECT_EQ(setBefore, TreeOf(m_dir.path()));
}

// The flag store commits a file by renaming it over the old one: that must
// work in this mode too, on disk paths and on cloud paths.
TEST_F(CloudPathModeTest, RenameKeepsReplacingTheTarget) {
    // The target already exists and must be overwritten, not reported as an error.
    QZTEST::WriteFile(m_dir / "new", "new");
    QZTEST::WriteFile(m_dir / "old", "old");
    QZSTD_Rename2(Path("new").c_str(), Path("old").c_str());
    EXPECT_EQ("new", QZTEST::ReadFile(m_dir / "old"));

    FakeCloud* pCloud = InstallFakeCloud();
    // A rename within the cloud is made of a query, a copy and a delete. The source is deleted
    // last, so it is still there if the copy fails, and the delete is asked to throw on failure.
    // The fake reports that the source does not exist, but the rename goes on to the copy all the
    // same.
    QZSTD_Rename2(Path("cloud/x.tmp").c_str(), Path("cloud/x").c_str());
    EXPECT_THAT(pCloud->m_vecCalls, ElementsAre(L"GetPathInfo " + Path("cloud/x.tmp") + L" 1",
                                                L"CopyWithinCloud " + Path("cloud/x.tmp") + L" " +
                                                    Path("cloud/x") + L" 10",
                                                L"DeleteCloudFile " + Path("cloud/x.tmp") + L" 1"));
}

}  // namespace
