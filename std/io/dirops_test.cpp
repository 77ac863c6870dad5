/*
 * Runs the directory calls on real objects in a temporary folder: the queries, path creation,
 * folder removal and unlinking. Each test starts from the same small tree of a folder, a file and
 * three symbolic links, so that link handling is checked beside plain objects. Failures are caught
 * and compared by code, subcode, message template and path, and a delay recorder shows whether a
 * call waited before it gave up. The tests change the tree as they go, so the order of statements
 * within a test matters.
 */
#include "std/io/dirops.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "fs_test_util.h"
#include "tests/support/caught_error.h"
#include "tests/support/temp_dir.h"
#include "win/file.h"

namespace {

using QZTEST::W;

class DirOpsTest : public QZTEST::FrameworkTest {
protected:
    void SetUp() override {
        QZTEST::FrameworkTest::SetUp();
        mkdir((m_dir / "dir").c_str(), 0755);
        QZTEST::WriteFile(m_dir / "file", "f");
        symlink((m_dir / "dir").c_str(), (m_dir / "dirlink").c_str());
        symlink((m_dir / "file").c_str(), (m_dir / "filelink").c_str());
        // symlink stores its target without looking at it, so this link can be made although
        // nothing named "nowhere" exists.
        symlink((m_dir / "nowhere").c_str(), (m_dir / "dangling").c_str());
    }
    std::wstring Path(const char* szName) const { return W(m_dir / szName); }

    // Google Test builds a new fixture for each test, so what one test does to its tree does not
    // reach the next.
    QZTEST::TempDir m_dir;
};

TEST_F(DirOpsTest, Queries) {
    struct Case {
        const char* szName;
        bool bExists;
        bool bDirectory;
    };
    // A link to a folder counts as a directory, so that query follows links. A dangling link still
    // exists, so the existence query is content with the link itself.
    const Case aCases[] = {
        {"dir", true, true},       {"file", true, false},     {"dirlink", true, true},
        {"filelink", true, false}, {"dangling", true, false},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(c.bExists, QZSTD_IfExists(Path(c.szName).c_str())) << c.szName;
        EXPECT_EQ(c.bDirectory, QZSTD_IsDirectory(Path(c.szName).c_str())) << c.szName;
    }
    // Missing objects: false without a wait, also below a missing folder or
    // a file; an error for the directory query.
    QZTEST::VirtualDelays delays;
    for (const char* szName : {"missing", "missing/below", "file/below"}) {
        EXPECT_FALSE(QZSTD_IfExists3(Path(szName).c_str(), false)) << szName;
    }
    // Counted ahead of the directory query below, so the zero speaks for the three existence
    // checks alone.
    EXPECT_EQ(0u, QZTEST::DelayCount(delays));
    const QZTEST::IoError error =
        QZTEST::CatchIoError([&] { QZSTD_IsDirectory(Path("missing").c_str()); });
    EXPECT_EQ(1186, error.nCode);
    EXPECT_EQ(3u, error.nTemplate);
    EXPECT_EQ(Path("missing"), error.wstrPath1);

    // A null or empty name is a bad argument (1187), not a missing object, so even the existence
    // query throws here instead of answering false.
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_IfExists3(L"", true); }).nCode);
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_IsDirectory(nullptr); }).nCode);
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_IsEmptyDirectory(L""); }).nCode);
}

TEST_F(DirOpsTest, EmptyDirectoryHoldsNothingButDots) {
    EXPECT_TRUE(QZSTD_IsEmptyDirectory(Path("dir").c_str()));
    EXPECT_TRUE(QZSTD_IsEmptyDirectory(Path("dirlink").c_str()));
    // A name that merely starts with a dot is content; only the entries "." and ".." are passed
    // over.
    QZTEST::WriteFile(m_dir / "dir/.hidden", "h");
    EXPECT_FALSE(QZSTD_IsEmptyDirectory(Path("dir").c_str()));
    EXPECT_FALSE(QZSTD_IsEmptyDirectory(W(m_dir.path()).c_str()));
    // A missing folder and a plain file both throw the same 1205, so a false result can only mean
    // a folder that holds something.
    for (const char* szName : {"missing", "file"}) {
        const QZTEST::IoError error =
            QZTEST::CatchIoError([&] { QZSTD_IsEmptyDirectory(Path(szName).c_str()); });
        EXPECT_EQ(1205, error.nCode) << szName;
        EXPECT_EQ(3u, error.nTemplate) << szName;
    }
}

TEST_F(DirOpsTest, CreatePathMakesEveryMissingParent) {
    const std::string strLongPart(255, 'p');  // the longest name a folder can have
    // In turn: three missing levels, a path through a link with a trailing slash, a part of
    // exactly 255 characters, and a folder that is already there, which must succeed too.
    for (const std::string& strPath : {m_dir / "dir/a/b/c", m_dir / "dirlink/x/y/",
                                       m_dir / ("dir/" + strLongPart + "/q"), m_dir / "dir"}) {
        QZSTD_CreatePath3(W(strPath).c_str(), true);
        struct stat st;
        EXPECT_EQ(0, stat(strPath.c_str(), &st)) << strPath;
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << strPath;
    }
    EXPECT_TRUE(QZSTD_IsDirectory(W(m_dir / "dir/x/y").c_str()));  // made through the link
    // A part too long for a name fails; it is never cut to a shorter one.
    const std::string strTooLong = m_dir / ("dir/" + strLongPart + "p/q2");
    EXPECT_NE(0, QZTEST::CatchError([&] { QZSTD_CreatePath3(W(strTooLong).c_str(), true); }).nCode);
    struct stat stCut;
    // The name cut to 255 is the folder the loop above has made, so a silent cut would have left
    // q2 inside it.
    EXPECT_NE(0, lstat((m_dir / ("dir/" + strLongPart + "/q2")).c_str(), &stCut));

    // Anything else in the way is "Not a directory", wherever it is.
    for (const char* szName :
         {"file", "file/sub", "filelink", "filelink/sub", "dangling", "dangling/sub"}) {
        const QZTEST::IoError error =
            QZTEST::CatchIoError([&] { QZSTD_CreatePath3(Path(szName).c_str(), true); });
        EXPECT_EQ(1210, error.nCode) << szName;
        EXPECT_EQ(3u, error.nTemplate) << szName;
        // The error names the whole path that was asked for, not the part in the way: for
        // "file/sub" it is "file/sub", although "file" is the obstacle.
        EXPECT_EQ(Path(szName), error.wstrPath1) << szName;
    }
    // Creating a path at or below the dangling link must not bring the link's target into being.
    EXPECT_FALSE(QZSTD_IfExists(W(m_dir / "nowhere").c_str()));
}

TEST_F(DirOpsTest, CreatePathFromEightThreadsAtOnce) {
    // Eleven missing levels give the threads many chances to collide. A level that another thread
    // makes first must count as success.
    const std::wstring wstrPath = W(m_dir / "t/a/b/c/d/e/f/g/h/i/j");
    std::vector<std::thread> vecThreads;
    // Each code starts at -1, so a thread that stored no result cannot pass for a success, which
    // is 0.
    std::vector<int32_t> vecCodes(8, -1);
    for (size_t n = 0; n < vecCodes.size(); ++n) {
        // n is captured by value because the loop goes on changing it. The vector has its final
        // size before the first thread starts and each thread writes its own element, so no lock
        // is needed.
        vecThreads.emplace_back([&, n] {
            try {
                QZSTD_CreatePath3(wstrPath.c_str(), true);
                vecCodes[n] = 0;
            } catch (QZERR::Error* pError) {
                // An exception that left the thread function would end the process, so the error
                // is reduced to its code here and released.
                vecCodes[n] = pError->GetCode();
                pError->Release();
            }
        });
    }
    for (std::thread& thread : vecThreads) {
        // The codes may be read only once all the threads are joined.
        thread.join();
    }
    EXPECT_EQ(std::vector<int32_t>(8, 0), vecCodes);
    EXPECT_TRUE(QZSTD_IsDirectory(wstrPath.c_str()));
}

TEST_F(DirOpsTest, RemoveDirectory) {
    EXPECT_TRUE(QZSTD_RemoveDirectory(Path("dirlink").c_str()));  // the link only
    EXPECT_FALSE(QZSTD_IfExists(Path("dirlink").c_str()));
    EXPECT_TRUE(QZSTD_IsDirectory(Path("dir").c_str()));
    QZTEST::WriteFile(m_dir / "dir/inner", "i");
    {
        QZTEST::VirtualDelays delays;
        const QZTEST::IoError error =
            QZTEST::CatchIoError([&] { QZSTD_RemoveDirectory(Path("dir").c_str()); });
        EXPECT_EQ(1181, error.nCode);
        EXPECT_EQ(ERROR_DIR_NOT_EMPTY, static_cast<DWORD>(error.nSubcode));
        // Template 7 is the text for deleting a directory.
        EXPECT_EQ(7u, error.nTemplate);
        EXPECT_EQ(Path("dir"), error.wstrPath1);
        EXPECT_GE(QZTEST::DelayCount(delays), 1u);  // the grace before the second try
    }
    unlink((m_dir / "dir/inner").c_str());
    EXPECT_TRUE(QZSTD_RemoveDirectory(Path("dir").c_str()));
    // A folder that is already gone, or whose parent is missing, gives false without an error;
    // just the empty name below is refused.
    EXPECT_FALSE(QZSTD_RemoveDirectory(Path("dir").c_str()));
    EXPECT_FALSE(QZSTD_RemoveDirectory(Path("missing/below").c_str()));
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_RemoveDirectory(L""); }).nCode);
}

TEST_F(DirOpsTest, Unlink) {
    EXPECT_TRUE(QZSTD_Unlink3(Path("filelink").c_str(), true, true));  // the link only
    EXPECT_EQ("f", QZTEST::ReadFile(m_dir / "file"));
    // The link can be removed although its target does not exist.
    EXPECT_TRUE(QZSTD_Unlink3(Path("dangling").c_str(), true, true));
    // A missing file is no error, so bThrow makes no difference to the result.
    for (const bool bThrow : {false, true}) {
        EXPECT_FALSE(QZSTD_Unlink3(Path("missing").c_str(), bThrow, true));
        EXPECT_FALSE(QZSTD_Unlink3(Path("missing/below").c_str(), bThrow, false));
    }

    // A file open without delete sharing: false, or the error with the
    // file-deletion message.
    HANDLE hFile = CreateFileW(Path("file").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Without this handle nothing would block the deletion, and the checks below would mean
    // nothing.
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    unsetenv("QZNU_UNIT_TEST");
    QZTEST::VirtualDelays delays;
    EXPECT_FALSE(QZSTD_Unlink3(Path("file").c_str(), false, true));
    const QZTEST::IoError error =
        QZTEST::CatchIoError([&] { QZSTD_Unlink3(Path("file").c_str(), true, true); });
    EXPECT_EQ(1181, error.nCode);
    EXPECT_EQ(ERROR_SHARING_VIOLATION, static_cast<DWORD>(error.nSubcode));
    // Template 6 is the text for deleting a file.
    EXPECT_EQ(6u, error.nTemplate);
    CloseHandle(hFile);
    // The same call succeeds once the handle is closed: the sharing was the one obstacle, and the
    // failed tries left the file in place.
    EXPECT_TRUE(QZSTD_Unlink3(Path("file").c_str(), true, true));
    EXPECT_FALSE(QZSTD_IfExists(Path("file").c_str()));
}

}  // namespace
