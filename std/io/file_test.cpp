/*
 * Drives the file objects from QZSTD::FileCreate2 through opening, transfers, seeking, mapping and
 * flushing, mostly on real files in a temporary folder. Errors are caught and flattened into plain
 * values, so that codes and localised text can be compared after the error object is released. The
 * cloud tests install a fake storage and a recording reporter: a file object asks the storage for
 * a local copy when it opens, hands the copy back on Flush, and reports a written copy that is
 * released without having been taken back. Both must be installed before a file is opened and stay
 * in place until it is released.
 */
#include "std/io/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "io_guard.h"
#include "platform/syscalls.h"
#include "platform/utf.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/io/cloud.h"
#include "std/rpt/reporter.h"
#include "std/startup/startup.h"
#include "tests/support/caught_error.h"
#include "tests/support/io_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

std::wstring Wide(const std::string& str) { return QZPLAT::Utf8ToWide(str); }

// What a caught error says, with its localised text.
struct FileError {
    int32_t nCode = 0;
    int32_t nSubcode = 0;
    std::wstring wstrMessage;
    std::wstring wstrLocalized;
};

// Runs fnBody, which is expected to throw. If it does not, the test is marked as failed but goes
// on with a result of zeros, so a caller's check for a code fails as well. The texts are copied
// out before Release, because the error object may be gone after it.
template <class F>
FileError CatchFileError(F&& fnBody) {
    FileError result;
    try {
        fnBody();
        ADD_FAILURE() << "no error thrown";
    } catch (QZERR::Error* pError) {
        result.nCode = pError->GetCode();
        result.nSubcode = pError->GetSubcode();
        result.wstrMessage = pError->GetMessageText();
        QZERR::GetLocalizedErrorText(pError, &result.wstrLocalized);
        pError->Release();
    }
    return result;
}

class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // In unit-test mode the file object leaves out write-through and the system flush, so the
        // mode is switched off to have each test start on the full path.
        unsetenv("QZNU_UNIT_TEST");
        QZSTD_Initialize();
    }
    void TearDown() override { QZSTD_Deinitialize(); }

    std::wstring Path(const char* szName) const { return Wide(m_dir / szName); }

    QZTEST::TempDir m_dir{"qzfile"};
};

TEST_F(FileTest, RoundTripOfWriteSeekSizeAndEnd) {
    // Creation code 4 empties or creates the file and access 3 is read plus write. The exact sizes
    // below depend on starting from an empty file.
    QZSTD::CAutoPtr<QZSTD::File> pFile = QZSTD::FileCreate2(Path("f").c_str(), 4, 3, 0, true);
    EXPECT_EQ(Path("f"), pFile->GetFileName());
    EXPECT_EQ(11u, pFile->Write("hello world", 11));
    EXPECT_EQ(11u, pFile->GetSize());

    char ach[16] = {};
    EXPECT_EQ(0u, pFile->Seek(0, FILE_BEGIN));
    EXPECT_EQ(5u, pFile->Read(ach, 5));
    EXPECT_EQ(std::string("hello"), std::string(ach, 5));
    // Five back from the end of 11 bytes is 6, and two further is 8. Bytes 8 to 10 are "rld", so
    // the next read asks for 16 and gets 3.
    EXPECT_EQ(6u, pFile->Seek(-5, FILE_END));
    EXPECT_EQ(8u, pFile->Seek(2, FILE_CURRENT));
    EXPECT_EQ(3u, pFile->Read(ach, sizeof(ach)));  // a short read is no error
    EXPECT_EQ(std::string("rld"), std::string(ach, 3));
    EXPECT_EQ(0u, pFile->Read(ach, sizeof(ach)));  // at the end

    // SetEOF first moves the pointer to the new length and then cuts the file there, so the
    // position goes from 11 to 5 along with the size.
    pFile->SetEOF(5);
    EXPECT_EQ(5u, pFile->GetSize());
    EXPECT_EQ(5u, pFile->Seek(0, FILE_CURRENT));  // the pointer stays at the new end
    pFile->SetEOF(0);
    EXPECT_EQ(0u, pFile->GetSize());
    EXPECT_EQ(0u, pFile->Seek(0, FILE_CURRENT));
    EXPECT_EQ(0u, pFile->Write("x", 0));
    // A null buffer is refused only with a length above zero; a transfer of length 0 returns
    // before the system call.
    EXPECT_EQ(0u, pFile->Read(nullptr, 0));

    // The null buffers are refused before anything else is looked at. UINT_MAX fails the length
    // check ahead of ReadFile, so the 16-byte buffer is not overrun.
    const struct {
        const char* szName;
        std::function<void()> fn;
        // 0 leaves the code open: the call has to fail, but with whichever code the system's error
        // leads to.
        int32_t nCode;
    } aBad[] = {
        {"read into null", [&] { pFile->Read(nullptr, 1); }, 1187},
        {"write from null", [&] { pFile->Write(nullptr, 1); }, 1187},
        {"read of UINT_MAX", [&] { pFile->Read(ach, UINT_MAX); }, 1198},
        {"seek before the start", [&] { pFile->Seek(-1, FILE_BEGIN); }, 0},
    };
    for (const auto& bad : aBad) {
        const FileError error = CatchFileError(bad.fn);
        if (bad.nCode != 0) {
            EXPECT_EQ(bad.nCode, error.nCode) << bad.szName;
        } else {
            EXPECT_NE(0, error.nCode) << bad.szName;
        }
    }
    // I/O errors name the file in their localised text.
    const FileError error = CatchFileError([&] { pFile->Seek(-1, FILE_BEGIN); });
    EXPECT_NE(std::wstring::npos,
              error.wstrLocalized.find(L"while working with file '" + Path("f") + L"'"))
        << error.wstrLocalized;
}

TEST_F(FileTest, FileErrorTemplatesCarryCodeMessageAndPaths) {
    struct Case {
        uint32_t nTemplateId;
        int32_t nSubcode;
        const wchar_t* szwPath2;
        const wchar_t* szwExpected;
    };
    // The code is printed in decimal and the subcode in hexadecimal as an unsigned number without
    // leading zeros: 32 gives 0x20 and -1 gives 0xffffffff. Templates 4 and 5, for moving and
    // copying, are the ones that name a second path.
    const Case aCases[] = {
        {1, 2, nullptr, L"Error 1181/0x2 ('denied') occured while opening file '/a'"},
        {2, 0, nullptr, L"I/o error 1181/0x0 ('denied') occured while working with file '/a'"},
        {3, 0xAB, nullptr, L"Error 1181/0xab ('denied') accessing filesystem object '/a'"},
        {4, 32, L"/b", L"Error 1181/0x20 ('denied') occured while moving file '/a' to '/b'"},
        {5, -1, L"/b", L"Error 1181/0xffffffff ('denied') occured while copying file '/a' to '/b'"},
        {6, 0x1000, nullptr, L"Error 1181/0x1000 ('denied') occured while deleting file '/a'"},
        {7, 5, nullptr, L"Error 1181/0x5 ('denied') occured while deleting directory '/a'"},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nTemplateId);
        QZERR::Error* pNew = nullptr;
        QZERR_CreateErrorV(&pNew, L"QZSTD", 1181, __FILE__, __LINE__, L"denied");
        QZSTD::CAutoPtr<QZERR::Error> pError;
        pError.Attach(pNew);
        pError->SetSubcode(c.nSubcode);
        AttachFileErrorLocalization(pError, c.nTemplateId, L"/a", c.szwPath2);
        std::wstring wstrText;
        EXPECT_TRUE(QZERR::GetLocalizedErrorText(pError, &wstrText));
        EXPECT_EQ(c.szwExpected, wstrText);
    }
    AttachFileErrorLocalization(nullptr, 1, L"/a", nullptr);  // nothing to attach to
}

TEST_F(FileTest, CreationCodes) {
    struct Case {
        uint32_t dwCreation;
        bool bExists;
        bool bOpens;
        const char* szContentAfter;  // null: no file
    };
    // Code 1 needs an existing file, 2 needs that there is none, 3 takes either and keeps the
    // content, 4 and 7 take either and empty it, and 5 empties a file that must exist. So {2,
    // true, false, "old"} means that code 2 on an existing file fails and leaves its text alone.
    const Case aCases[] = {
        {1, false, false, nullptr}, {1, true, true, "old"}, {2, false, true, ""},
        {2, true, false, "old"},    {3, false, true, ""},   {3, true, true, "old"},
        {4, false, true, ""},       {4, true, true, ""},    {5, false, false, nullptr},
        {5, true, true, ""},        {7, true, true, ""},
    };
    int nFile = 0;
    for (const Case& c : aCases) {
        SCOPED_TRACE(testing::Message() << "code " << c.dwCreation << " exists " << c.bExists);
        // Each case gets a file name of its own, so that a file left by an earlier case cannot
        // upset bExists.
        const std::string strFile = m_dir / ("c" + std::to_string(++nFile));
        if (c.bExists) QZTEST::WriteFile(strFile, "old");
        if (c.bOpens) {
            // The returned pointer is dropped at once, which closes the file before its content is
            // read below.
            QZSTD::FileCreate2(Wide(strFile).c_str(), c.dwCreation, 3, 0, true);
        } else {
            const FileError error = CatchFileError(
                [&] { QZSTD::FileCreate2(Wide(strFile).c_str(), c.dwCreation, 3, 0, true); });
            EXPECT_NE(0, error.nCode);
            // Open attaches the general I/O text first and FileCreate2 then attaches the opening
            // text; the later one is what the user reads.
            EXPECT_NE(std::wstring::npos,
                      error.wstrLocalized.find(L"occured while opening file '" + Wide(strFile)))
                << error.wstrLocalized;
        }
        struct stat st;
        if (c.szContentAfter == nullptr) {
            // A refused open must not leave a new file behind.
            EXPECT_NE(0, stat(strFile.c_str(), &st));
        } else {
            EXPECT_EQ(c.szContentAfter, QZTEST::ReadFile(strFile));
        }
    }
}

TEST_F(FileTest, BadArgumentsAreRefusedBeforeAnyOpen) {
    QZTEST::WriteFile(m_dir / "f", "x");
    // Counts the opens of this path; the zero at the end of the loop shows that the codes are
    // checked before the system is asked for the file.
    QZTEST::OpenCounter opens(m_dir / "f");
    // Creation codes 0 and 6 are refused entries of the table and 8 lies past its end. Access
    // codes 4 and 12 become 0 once bits 0x4 and 0x8 are masked off, while 16 keeps its value and
    // is out of range. The case with a null path and creation code 0 shows that the path is
    // checked first.
    const struct {
        const wchar_t* szwPath;
        uint32_t dwCreation;
        uint32_t dwAccess;
        const wchar_t* szwParam;
    } aCases[] = {
        {nullptr, 1, 1, L"szwPath"}, {L"", 1, 1, L"szwPath"},     {nullptr, 0, 1, L"szwPath"},
        {L"f", 0, 1, L"dwCreation"}, {L"f", 6, 1, L"dwCreation"}, {L"f", 8, 1, L"dwCreation"},
        {L"f", 1, 0, L"dwAccess"},   {L"f", 1, 4, L"dwAccess"},   {L"f", 1, 12, L"dwAccess"},
        {L"f", 1, 16, L"dwAccess"},
    };
    for (const auto& c : aCases) {
        // "f" in the table stands for the real file's full path. Null and empty have to reach the
        // call as they are, and a std::wstring cannot hold null, hence the separate pointer below.
        const std::wstring wstrPath =
            c.szwPath != nullptr && *c.szwPath != L'\0' ? Path("f") : std::wstring();
        const wchar_t* szwPath = c.szwPath == nullptr ? nullptr : wstrPath.c_str();
        const FileError error =
            CatchFileError([&] { QZSTD::FileCreate2(szwPath, c.dwCreation, c.dwAccess, 0, true); });
        EXPECT_EQ(1187, error.nCode) << c.szwParam;
        EXPECT_NE(std::wstring::npos, error.wstrMessage.find(c.szwParam)) << error.wstrMessage;
    }
    EXPECT_EQ(0, opens.Count());

    // An out pointer that already holds something is refused, since overwriting it would lose the
    // object it refers to. The test object's address serves merely as a value that is not null.
    QZSTD::File* pTaken = reinterpret_cast<QZSTD::File*>(this);
    EXPECT_EQ(1187, CatchFileError([&] { QZSTD::OpenFileForRead(Path("f"), &pTaken); }).nCode);
    EXPECT_EQ(1187, CatchFileError([&] { QZSTD::OpenFileForRead(Path("f"), nullptr); }).nCode);
}

TEST_F(FileTest, AccessCodesIgnoreTheirHighBits) {
    QZTEST::WriteFile(m_dir / "f", "abc");
    // Bits 0x4 and 0x8 do not count: 5 and 9 act as 1, 6 acts as 2, and 15 acts as 3.
    const struct {
        uint32_t dwAccess;
        bool bRead;
        bool bWrite;
    } aCases[] = {{1, true, false}, {5, true, false}, {9, true, false}, {2, false, true},
                  {6, false, true}, {3, true, true},  {15, true, true}};
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.dwAccess);
        QZSTD::CAutoPtr<QZSTD::File> pFile =
            QZSTD::FileCreate2(Path("f").c_str(), 1, c.dwAccess, 0, true);
        char ch = 0;
        if (c.bRead) {
            EXPECT_EQ(1u, pFile->Read(&ch, 1));
        } else {
            // The open itself succeeds; the missing right shows only when a transfer is tried.
            EXPECT_NE(0, CatchFileError([&] { pFile->Read(&ch, 1); }).nCode);
        }
        if (c.bWrite) {
            // This overwrites one byte at position 0, or at 1 after the read above, so the file
            // keeps the three bytes that the last read of this test expects.
            EXPECT_EQ(1u, pFile->Write("a", 1));
        } else {
            EXPECT_NE(0, CatchFileError([&] { pFile->Write("a", 1); }).nCode);
        }
    }

    QZSTD::File* pFile = nullptr;
    QZSTD::OpenFileForRead(Path("f"), &pFile);
    ASSERT_NE(nullptr, pFile);
    char ach[4] = {};
    EXPECT_EQ(3u, pFile->Read(ach, 3));
    // Release returns the references that remain; 0 shows that the caller held the only one.
    EXPECT_EQ(0, pFile->Release());
}

TEST_F(FileTest, DirectOpenFailsAtOnceWhereTheDefaultWaits) {
    QZTEST::WriteFile(m_dir / "locked", "x");
    // Share mode 0 makes other opens of the file fail with a sharing violation for as long as this
    // handle is open.
    const HANDLE hHolder = CreateFileW(Path("locked").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHolder);
    QZTEST::VirtualDelays delays;
    {
        QZTEST::OpenCounter opens(m_dir / "locked");
        // Flag 0x80 selects the single CreateFileW call, which throws the system's error at once
        // instead of going through the retry.
        const FileError error =
            CatchFileError([&] { QZSTD::FileCreate2(Path("locked").c_str(), 1, 1, 0x80, true); });
        EXPECT_EQ(1181, error.nCode);  // the system's error, unmapped
        EXPECT_EQ(ERROR_SHARING_VIOLATION, error.nSubcode);
        EXPECT_EQ(1, opens.Count());
        EXPECT_TRUE(delays.Sleeps().empty());
    }
    {
        // A counter of its own starts this block at zero. The delay recorder is shared by both
        // blocks, so the 300 below also relies on the first one not having waited.
        QZTEST::OpenCounter opens(m_dir / "locked");
        CatchFileError([&] { QZSTD::FileCreate2(Path("locked").c_str(), 1, 1, 0, true); });
        // One first try and 300 repeats make 301 opens, with one wait between each two, so 300
        // waits.
        EXPECT_EQ(301, opens.Count());
        EXPECT_EQ(300u, delays.Sleeps().size());
    }
    CloseHandle(hHolder);
}

// Global because the hook is a plain function and cannot carry state of its own.
int g_nFsyncs = 0;
int CountingFsync(int fd) {
    ++g_nFsyncs;
    // The real call still runs, so its result, good or bad, reaches the file object unchanged.
    return QZPLAT::RealSysCalls().fsync(fd);
}

TEST_F(FileTest, UnitTestModeOpensWithoutWriteThroughAndDoesNotFlush) {
    QZPLAT::ScopedSysCall fsync(&QZPLAT::g_sys.fsync, &CountingFsync);
    // The normal mode has to come first, because the second round sets the variable and leaves it
    // set until after the loop.
    for (const bool bUnitTest : {false, true}) {
        SCOPED_TRACE(bUnitTest);
        if (bUnitTest) {
            setenv("QZNU_UNIT_TEST", "1", 1);
        }
        QZTEST::OpenCounter opens(m_dir / "f");
        QZSTD::CAutoPtr<QZSTD::File> pFile =
            QZSTD::FileCreate2(Path("f").c_str(), 4, 3, 0x20, true);
        // Flag 0x20 asks for write-through, which reaches the system as O_DSYNC. All bits of
        // O_DSYNC are compared, since it may consist of more than one.
        EXPECT_EQ(!bUnitTest, (opens.LastFlags() & O_DSYNC) == O_DSYNC);
        // Reset after the open, so that only the Flush below is counted.
        g_nFsyncs = 0;
        EXPECT_TRUE(pFile->Flush(true));
        // In unit-test mode Flush still reports success but makes no system call.
        EXPECT_EQ(bUnitTest ? 0 : 1, g_nFsyncs);
    }
    // A read-only handle cannot be flushed: an error, or false without the
    // throw flag.
    unsetenv("QZNU_UNIT_TEST");
    QZSTD::CAutoPtr<QZSTD::File> pReader = QZSTD::FileCreate2(Path("f").c_str(), 1, 1, 0, true);
    EXPECT_FALSE(pReader->Flush(false));
    EXPECT_NE(0, CatchFileError([&] { pReader->Flush(true); }).nCode);
}

TEST_F(FileTest, MappingViews) {
    std::string strContent(10000, '\0');
    // The letters repeat every 26 bytes, so a view that started a few bytes off would not compare
    // equal.
    for (size_t i = 0; i < strContent.size(); ++i) strContent[i] = static_cast<char>('a' + i % 26);
    QZTEST::WriteFile(m_dir / "m", strContent);
    QZSTD::CAutoPtr<QZSTD::File> pFile = QZSTD::FileCreate2(Path("m").c_str(), 1, 3, 0, true);

    QZSTD::CAutoPtr<QZSTD::FileMapping> pWhole;
    // Offset 0 and size 0 map the whole file at its present size, which is how the mapping can
    // report 10000 rather than 0.
    pFile->Map(1, 0, 0, pWhole.Out());
    EXPECT_EQ(10000u, pWhole->GetSize());  // the view's real length
    EXPECT_EQ(0, std::memcmp(strContent.data(), pWhole->GetPointer(), strContent.size()));

    QZSTD::CAutoPtr<QZSTD::FileMapping> pPart;
    // Access 3 is a shared view that can be written. With a size given, GetSize returns just that,
    // 100, wherever the view starts.
    pFile->Map(3, 4096, 100, pPart.Out());
    EXPECT_EQ(100u, pPart->GetSize());
    // Byte 4096 was 'o', as 4096 % 26 is 14, so finding "XYZ" there later can only come from this
    // write.
    std::memcpy(pPart->GetPointer(), "XYZ", 3);

    QZSTD::CAutoPtr<QZSTD::FileMapping> pCopy;
    // Access 8 is copy-on-write: the '!' must reach neither the file nor the other views, which
    // the last look at byte 0 confirms.
    pFile->Map(8, 0, 16, pCopy.Out());
    static_cast<char*>(pCopy->GetPointer())[0] = '!';  // private to this view

    pFile.Reset();  // the views outlive the file object
    // This view was mapped before the write through the other one; both show the same file
    // content, so the change is visible here.
    EXPECT_EQ(0, std::memcmp("XYZ", static_cast<char*>(pWhole->GetPointer()) + 4096, 3));
    pPart.Reset();
    pCopy.Reset();
    pWhole.Reset();
    const std::string strAfter = QZTEST::ReadFile(m_dir / "m");
    EXPECT_EQ("XYZ", strAfter.substr(4096, 3));
    EXPECT_EQ('a', strAfter[0]);

    pFile = QZSTD::FileCreate2(Path("m").c_str(), 1, 3, 0, true);
    QZSTD::CAutoPtr<QZSTD::FileMapping> pBad;
    // Mapping accepts access 1, 3 and 8; write alone (2) is refused, although it is valid for
    // opening a file.
    EXPECT_EQ(1187, CatchFileError([&] { pFile->Map(2, 0, 0, pBad.Out()); }).nCode);
    QZSTD::FileMapping* pTaken = reinterpret_cast<QZSTD::FileMapping*>(this);
    EXPECT_EQ(1187, CatchFileError([&] { pFile->Map(1, 0, 0, &pTaken); }).nCode);

    QZSTD::CAutoPtr<QZSTD::File> pEmpty = QZSTD::FileCreate2(Path("empty").c_str(), 4, 3, 0, true);
    const FileError error = CatchFileError([&] { pEmpty->Map(1, 0, 0, pBad.Out()); });
    EXPECT_NE(0, error.nCode);  // an empty file cannot be mapped
    // Neither failed Map has put anything into the out pointer.
    EXPECT_EQ(nullptr, pBad.Get());
}

// A fake cloud: local copies live in the test folder; taking one back keeps
// its content as the cloud file's and hands out a fresh copy of it.
class FakeCloudImpl : public QZSTD_IO::CloudStorage {
public:
    explicit FakeCloudImpl(std::string strDir) : m_strDir(std::move(strDir)) {}

    // The file object itself calls just OpenLocalCopy and FlushLocalCopy on the storage, so the
    // other operations can have empty bodies.
    void GetPathInfo(const wchar_t*, bool&, bool&) override {}
    void List(const wchar_t*, const wchar_t*, bool, std::vector<std::wstring>&) override {}
    bool DeleteCloudFile(const wchar_t*, bool) override { return false; }
    bool DeleteCloudPath(const wchar_t*, bool) override { return false; }
    void CopyWithinCloud(const wchar_t*, const wchar_t*, int32_t, int32_t) override {}
    void Download(const wchar_t*, const wchar_t*, int32_t, int32_t) override {}
    void Upload(const wchar_t*, const wchar_t*, int32_t, int32_t) override {}

    // Returns a path and records the codes, but creates no file: the file object then opens or
    // creates the copy itself.
    std::wstring OpenLocalCopy(const wchar_t* szwCloudName, uint32_t dwCreation,
                               uint32_t dwAccess) override {
        m_vecOpenCreations.push_back(dwCreation);
        m_dwLastAccess = dwAccess;
        // There is one current copy, whatever cloud name is asked for. A reopen after a hand-back
        // therefore gets the fresh copy that FlushLocalCopy prepared.
        if (m_wstrCurrentCopy.empty()) {
            m_wstrCurrentCopy = NewCopyPath();
        }
        return m_wstrCurrentCopy;
    }
    std::wstring FlushLocalCopy(const wchar_t* szwLocalPath, const wchar_t* szwCloudName) override {
        // Fails before anything is stored or renamed, so the same local copy can be handed over
        // again later.
        if (m_bFailFlush) {
            QZERR_throwError(L"QZTEST", 1, L"cloud unreachable");
        }
        const std::string strContent = QZTEST::ReadFile(QZPLAT::WideToUtf8(szwLocalPath));
        m_mapCloud[szwCloudName] = strContent;
        // The new path differs from the old one on purpose: the later content is right only if the
        // file object carries on with the copy it was given back.
        m_wstrCurrentCopy = NewCopyPath();
        QZTEST::WriteFile(QZPLAT::WideToUtf8(m_wstrCurrentCopy), strContent);
        return m_wstrCurrentCopy;
    }

    std::vector<uint32_t> m_vecOpenCreations;
    uint32_t m_dwLastAccess = 0;
    std::map<std::wstring, std::string> m_mapCloud;
    bool m_bFailFlush = false;

private:
    std::wstring NewCopyPath() {
        return Wide(m_strDir + "/copy" + std::to_string(++m_nCopies) + ".cloud");
    }
    std::string m_strDir;
    std::wstring m_wstrCurrentCopy;
    int m_nCopies = 0;
};
using FakeCloud = QZSTD::RcClassImpl<FakeCloudImpl, 1>;

// The texts of all reports pile up, while the other fields keep the values of the last report
// alone.
class RecordingReporter : public QZSTD::Reporter {
public:
    void Report(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwModule, const char*,
                int32_t, int32_t nSeverity) override {
        m_vecTexts.push_back(szwText);
        m_nEventId = nEventId;
        m_wstrModule = szwModule;
        m_nSeverity = nSeverity;
    }
    std::vector<std::wstring> m_vecTexts;
    int32_t m_nEventId = 0;
    std::wstring m_wstrModule;
    int32_t m_nSeverity = 0;
};

// The mode on, with the paths below /cloud cloud paths.
class CloudFileTest : public FileTest {
protected:
    // Set in the constructor, so that the variable is already there when SetUp initialises the
    // library.
    CloudFileTest() { setenv("QZSTD_CLOUD_STORAGE_TEST", "1", 1); }
    void SetUp() override {
        FileTest::SetUp();
        m_pCloud.Attach(new FakeCloud(m_dir.path()));
        // The pattern is in upper case while the tests open names below /cloud/, so these tests
        // also depend on the match ignoring case.
        QZSTD_IO::AddCloudPatternForTest(L"/CLOUD/.*", true);
        QZSTD_IO::SetCloudStorageForTest(m_pCloud);
        QZSTD_SetGlobalReporter(&m_reporter);
    }
    // Reporter and storage are members of the fixture, so both global pointers are cleared before
    // the fixture and its members are destroyed.
    void TearDown() override {
        QZSTD_SetGlobalReporter(nullptr);
        QZSTD_IO::SetCloudStorageForTest(nullptr);
        FileTest::TearDown();
    }

    QZSTD::CAutoPtr<FakeCloud> m_pCloud;
    RecordingReporter m_reporter;
};

TEST_F(CloudFileTest, FlushHandsTheCopyBackAndTheNextWriteReopensItWhole) {
    // Access 7 is 3 with the ignored bit 0x4 added.
    QZSTD::CAutoPtr<QZSTD::File> pFile = QZSTD::FileCreate2(L"/cloud/a.cfg", 4, 7, 0, true);
    EXPECT_EQ(3u, m_pCloud->m_dwLastAccess);  // the masked access code
    EXPECT_EQ(3u, pFile->Write("abc", 3));
    // Flush notes position 3, closes the copy and hands it over. The file stays closed until an
    // operation needs it again.
    EXPECT_TRUE(pFile->Flush(true));
    EXPECT_EQ("abc", m_pCloud->m_mapCloud[L"/cloud/a.cfg"]);
    // With a reopen pending and no hand-back owed, Flush leaves the storage alone. The single
    // recorded open below shows that Flush does not reopen the copy either.
    EXPECT_TRUE(pFile->Flush(true));  // nothing pending to hand back
    EXPECT_EQ(L"/cloud/a.cfg", pFile->GetFileName());
    EXPECT_EQ((std::vector<uint32_t>{4}), m_pCloud->m_vecOpenCreations);

    // Reopened as an existing file at the old position: "create always"
    // would have emptied the copy.
    EXPECT_EQ(3u, pFile->Write("def", 3));
    EXPECT_EQ((std::vector<uint32_t>{4, 1}), m_pCloud->m_vecOpenCreations);
    EXPECT_EQ(6u, pFile->GetSize());
    EXPECT_TRUE(pFile->Flush(true));
    EXPECT_EQ("abcdef", m_pCloud->m_mapCloud[L"/cloud/a.cfg"]);
    // The last Flush was taken back and nothing was written since, so the release has nothing to
    // report.
    pFile.Reset();
    EXPECT_TRUE(m_reporter.m_vecTexts.empty());
}

TEST_F(CloudFileTest, FailedHandBackIsFalseOrThrownWithThePath) {
    m_pCloud->m_bFailFlush = true;
    QZSTD::CAutoPtr<QZSTD::File> pQuiet = QZSTD::FileCreate2(L"/cloud/quiet", 4, 3, 0, true);
    EXPECT_FALSE(pQuiet->Flush(false));
    QZSTD::CAutoPtr<QZSTD::File> pLoud = QZSTD::FileCreate2(L"/cloud/loud", 4, 3, 0, true);
    const FileError error = CatchFileError([&] { pLoud->Flush(true); });
    // The storage's own code comes through unchanged; Flush adds only the localised text with the
    // cloud name, not the local copy's path.
    EXPECT_EQ(1, error.nCode);
    EXPECT_NE(std::wstring::npos,
              error.wstrLocalized.find(L"while working with file '/cloud/loud'"))
        << error.wstrLocalized;
    EXPECT_TRUE(m_pCloud->m_mapCloud.empty());
}

// A failed hand-back stays owed: every later Flush tries it again until it
// succeeds, and a file released while it is owed is reported.
TEST_F(CloudFileTest, FailedHandBackStaysOwedUntilItSucceeds) {
    m_pCloud->m_bFailFlush = true;
    QZSTD::CAutoPtr<QZSTD::File> pRetried = QZSTD::FileCreate2(L"/cloud/retried", 4, 3, 0, true);
    EXPECT_EQ(3u, pRetried->Write("abc", 3));
    EXPECT_FALSE(pRetried->Flush(false));
    // The first failure has already closed the copy, so a reopen is pending from here on. It is
    // the owed flag alone that makes this call try again; without it Flush would return true with
    // the cloud still empty.
    EXPECT_FALSE(pRetried->Flush(false));
    EXPECT_EQ(1, CatchFileError([&] { pRetried->Flush(true); }).nCode);
    EXPECT_TRUE(m_pCloud->m_mapCloud.empty());
    m_pCloud->m_bFailFlush = false;
    EXPECT_TRUE(pRetried->Flush(false));
    EXPECT_EQ("abc", m_pCloud->m_mapCloud[L"/cloud/retried"]);
    pRetried.Reset();
    EXPECT_TRUE(m_reporter.m_vecTexts.empty());

    m_pCloud->m_bFailFlush = true;
    QZSTD::CAutoPtr<QZSTD::File> pOwed = QZSTD::FileCreate2(L"/cloud/owed", 4, 3, 0, true);
    EXPECT_EQ(3u, pOwed->Write("def", 3));
    EXPECT_FALSE(pOwed->Flush(false));
    // The copy is closed by now, but the hand-back is still owed, and that is enough for the
    // release to report it.
    pOwed.Reset();
    EXPECT_EQ(std::vector<std::wstring>{L"Cloud-path '/cloud/owed' not flushed"},
              m_reporter.m_vecTexts);
}

TEST_F(CloudFileTest, CopyReleasedUnflushedIsReported) {
    const struct {
        const wchar_t* szwPath;
        uint32_t dwAccess;
    } aCases[] = {{L"/cloud/written", 3}, {L"/cloud/read", 1}};
    for (const auto& c : aCases) {
        // The file object is released at the end of this statement, without a Flush.
        QZSTD::FileCreate2(c.szwPath, 3, c.dwAccess, 0, true);
    }
    // Only the file opened for writing is reported; a copy opened with access 1 has no changes to
    // lose.
    ASSERT_EQ(1u, m_reporter.m_vecTexts.size());
    EXPECT_EQ(L"Cloud-path '/cloud/written' not flushed", m_reporter.m_vecTexts[0]);
    EXPECT_EQ(-1, m_reporter.m_nEventId);
    EXPECT_EQ(L"QZSTD", m_reporter.m_wstrModule);
    EXPECT_EQ(3, m_reporter.m_nSeverity);

    // Without the cloud check a cloud name is a disk path.
    const std::string strDisk = m_dir / "cloud";
    ASSERT_EQ(0, mkdir(strDisk.c_str(), 0755));
    QZSTD::FileCreate2(Wide(strDisk + "/x").c_str(), 4, 3, 0, false);
    // Both opens come from the loop above, so the storage was not asked this time. The real path
    // equals the given name, hence no further report on release either.
    EXPECT_EQ(2u, m_pCloud->m_vecOpenCreations.size());
    EXPECT_EQ(1u, m_reporter.m_vecTexts.size());
    EXPECT_EQ("", QZTEST::ReadFile(strDisk + "/x"));
}

TEST(CloudModeTest, OffWithoutTheEnvironmentVariable) {
    // Starts as true, so that the false expected below must have been written by the call.
    bool bInCloudFolder = true;
    EXPECT_FALSE(QZSTD_IO::IsCloudStorageMode());
    EXPECT_FALSE(QZSTD_IO::IsCloudPath(L"/cloud/x", bInCloudFolder));
    EXPECT_FALSE(bInCloudFolder);
    QZSTD_IO::CreateParentInCloudDir(L"/cloud/x/y");  // nothing to do
    // The empty name is refused even with the mode off, so the argument is checked before the
    // mode.
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_IO::CreateParentInCloudDir(L""); }).nCode);
    // With the mode off, asking for the storage throws rather than returning null.
    EXPECT_EQ(1194, QZTEST::CatchError([] { QZSTD_IO::GetCloudStorage(); }).nCode);
}

}  // namespace
