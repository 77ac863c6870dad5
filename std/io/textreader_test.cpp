// The text file line reader over byte fixtures.
#include "std/io/textreader.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "std/io/cloud.h"
#include "std/io/qztmppath.h"
#include "std/startup/startup.h"
#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"
#include "tests/support/io_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

// Widens char by char, which is right for ASCII paths only.
std::wstring Wide(const std::string& str) { return std::wstring(str.begin(), str.end()); }

// Every line of the file as the wide ReadLine gives them, until IsEof.
std::vector<std::wstring> WideLines(const std::string& strPath, bool bDefaultUtf8) {
    QZSTD::CAutoPtr<QZSTD::TextFileLineReader> pReader =
        QZSTD_CreateTextFileLineReader(Wide(strPath).c_str(), bDefaultUtf8);
    std::vector<std::wstring> vecLines;
    // Even an empty file gives one line, because the end shows only after a read.
    while (!pReader->IsEof()) {
        std::wstring wstrLine;
        pReader->ReadLine(wstrLine);
        vecLines.push_back(wstrLine);
    }
    // Starts out filled, to prove that a read past the end clears the string.
    std::wstring wstrAfter = L"x";
    pReader->ReadLine(wstrAfter);
    EXPECT_EQ(L"", wstrAfter);  // nothing once at the end
    return vecLines;
}

// Takes ints, so that zero bytes and values above 0x7F can be listed without casts.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string str;
    for (int b : bytes) str.push_back(static_cast<char>(b));
    return str;
}

TEST(TextFileLineReaderTest, EncodingsAndLineEnds) {
    QZTEST::TempDir dir;
    using Lines = std::vector<std::wstring>;
    struct Case {
        const char* szWhat;
        std::string strContent;
        bool bDefaultUtf8;
        Lines expected;
    };
    // After the mark come a, U+00E9, CR and LF. The second line holds the pair D83D DE00, which is
    // U+1F600, then a zero unit to be dropped, then b.
    const std::string strLe = Bytes(
        {0xFF, 0xFE, 'a', 0, 0xE9, 0, '\r', 0, '\n', 0, 0x3D, 0xD8, 0x00, 0xDE, 0, 0, 'b', 0});
    // The same units with the bytes of each swapped, so both files must give the same lines.
    const std::string strBe = Bytes(
        {0xFE, 0xFF, 0, 'a', 0, 0xE9, 0, '\r', 0, '\n', 0xD8, 0x3D, 0xDE, 0x00, 0, 0, 0, 'b'});
    // A line feed at the very end yields one more, empty line, hence the trailing empty strings.
    // The UTF-8 mark is a literal of its own because the hex escape would otherwise swallow the
    // letters "caf" that follow.
    const Case aCases[] = {
        {"UTF-8 mark, CR LF",
         "\xEF\xBB\xBF"
         "caf\xC3\xA9\r\nline 2\r\n",
         false,
         {L"caf\u00E9", L"line 2", L""}},
        {"no mark, UTF-8 flag", "caf\xC3\xA9\nx", true, {L"caf\u00E9", L"x"}},
        {"no mark, code page (UTF-8 here)", "caf\xC3\xA9\nx", false, {L"caf\u00E9", L"x"}},
        {"UTF-16LE", strLe, false, {L"a\u00E9", L"\U0001F600b"}},
        {"UTF-16BE twin", strBe, false, {L"a\u00E9", L"\U0001F600b"}},
        {"one byte", "z", false, {L"z"}},
        {"last line without line feed", "a\nb", false, {L"a", L"b"}},
        {"empty file", "", false, {L""}},
        {"embedded zero and CR", std::string("a\0b\rc\n", 6), false, {L"abc", L""}},
        {"odd trailing byte", Bytes({0xFF, 0xFE, 'a', 0, 'b'}), false, {L"a"}},
        {"a mark only", Bytes({0xFE, 0xFF}), false, {L""}},
        {"long line", std::string(300, 'q') + "\n", false, {std::wstring(300, L'q'), L""}},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        QZTEST::WriteFile(dir / "f", c.strContent);
        EXPECT_EQ(c.expected, WideLines(dir / "f", c.bDefaultUtf8));
    }
}

TEST(TextFileLineReaderTest, RefusedInputs) {
    QZTEST::TempDir dir;
    struct Case {
        const char* szWhat;
        std::string strContent;
        int32_t nCode;
    };
    // The marks fail while the reader is being made, the long line only while it is read.
    // WideLines does both, so one check serves all the cases.
    const Case aCases[] = {
        {"UTF-32LE mark", Bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0}), 1192},
        {"UTF-32BE mark", Bytes({0, 0, 0xFE, 0xFF}), 1192},
        {"a line of more than 1 MiB", std::string(QZSTD::c_cbMaxTextLine + 1, 'a'), 1192},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        QZTEST::WriteFile(dir / "f", c.strContent);
        EXPECT_EQ(c.nCode, QZTEST::CatchErrorCode([&] { WideLines(dir / "f", false); }));
    }
    // Exactly 1 MiB is a line.
    QZTEST::WriteFile(dir / "f", std::string(QZSTD::c_cbMaxTextLine, 'a'));
    // The limit is inclusive: one byte more is the refused case above.
    EXPECT_EQ(QZSTD::c_cbMaxTextLine, WideLines(dir / "f", false).at(0).size());

    // A missing file and a missing folder give the same code.
    EXPECT_EQ(1186, QZTEST::CatchErrorCode([&] { WideLines(dir / "missing", false); }));
    EXPECT_EQ(1186, QZTEST::CatchErrorCode([&] { WideLines(dir / "no/such", false); }));
    EXPECT_EQ(1187, QZTEST::CatchErrorCode([] { QZSTD_CreateTextFileLineReader(L"", false); }));
    ASSERT_EQ(0, mkfifo((dir / "fifo").c_str(), 0600));
    // Nothing writes to the FIFO, so a plain blocking open would hang the test. Only a failure is
    // asked for, not a certain code, and the same goes for a folder.
    EXPECT_NE(0, QZTEST::CatchErrorCode([&] { WideLines(dir / "fifo", false); }));
    EXPECT_NE(0, QZTEST::CatchErrorCode([&] { WideLines(dir.path(), false); }));

    // Narrow lines are for byte files only.
    QZTEST::WriteFile(dir / "f", Bytes({0xFF, 0xFE, 'a', 0}));
    // Making the reader succeeds for UTF-16; it is the narrow ReadLine that refuses.
    QZSTD::CAutoPtr<QZSTD::TextFileLineReader> pReader =
        QZSTD_CreateTextFileLineReader(Wide(dir / "f").c_str(), false);
    std::string strLine;
    EXPECT_EQ(1192, QZTEST::CatchErrorCode([&] { pReader->ReadLine(strLine); }));
    QZTEST::WriteFile(dir / "f", "\xEF\xBB\xBFr\xC3\xA9\r\n");
    pReader = QZSTD_CreateTextFileLineReader(Wide(dir / "f").c_str(), false);
    pReader->ReadLine(strLine);
    // The mark and the CR are gone, but the UTF-8 bytes come back undecoded.
    EXPECT_EQ("r\xC3\xA9", strLine);

    void* p = nullptr;
    EXPECT_TRUE(pReader->QueryInterface("QZSTD::TextFileLineReader", &p));
    // Gives back the reference that the successful query took, so that pReader stays the only
    // owner.
    pReader->Release();
    p = nullptr;
    EXPECT_TRUE(pReader->QueryInterface("QZSTD::QZBaseQI", &p));
    pReader->Release();
    p = nullptr;
    // The implementing class is not an interface, so its name is not answered.
    EXPECT_FALSE(pReader->QueryInterface("QZSTDCONF::CTextFileReader", &p));
}

// A cloud component that serves every path below /cloud/ from a folder.
class FolderCloud : public QZSTD_IO::CloudStorage {
public:
    explicit FolderCloud(std::string strFolder) : m_strFolder(std::move(strFolder)) {}
    // The object lives on the stack of the test, so references are not counted and nothing deletes
    // it.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    void GetPathInfo(const wchar_t*, bool&, bool&) override {}
    void List(const wchar_t*, const wchar_t*, bool, std::vector<std::wstring>&) override {}
    bool DeleteCloudFile(const wchar_t*, bool) override { return false; }
    bool DeleteCloudPath(const wchar_t*, bool) override { return false; }
    void CopyWithinCloud(const wchar_t*, const wchar_t*, int32_t, int32_t) override {}
    // Serves "/cloud/good" from the file "good" in the folder and notes the target, which lets the
    // test watch the local copy. Without a slash, npos becomes -1 as a long, and adding 1 takes
    // the whole string.
    void Download(const wchar_t* szwSource, const wchar_t* szwTarget, int32_t, int32_t) override {
        const std::wstring wstrSource(szwSource);
        const std::string strName(
            wstrSource.begin() + static_cast<long>(wstrSource.rfind(L'/')) + 1, wstrSource.end());
        const std::wstring wstrTarget(szwTarget);
        m_strCopy.assign(wstrTarget.begin(), wstrTarget.end());
        QZTEST::WriteFile(m_strCopy, QZTEST::ReadFile(m_strFolder + "/" + strName));
    }
    void Upload(const wchar_t*, const wchar_t*, int32_t, int32_t) override {}
    std::wstring OpenLocalCopy(const wchar_t*, uint32_t, uint32_t) override { return L""; }
    std::wstring FlushLocalCopy(const wchar_t*, const wchar_t*) override { return L""; }

    std::string m_strFolder;
    std::string m_strCopy;
};

TEST(TextFileLineReaderTest, CloudFilesAreReadFromALocalCopyThatGoesWithTheReader) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "good", "one\ntwo");
    QZTEST::WriteFile(dir / "utf32", Bytes({0xFF, 0xFE, 0, 0}));
    // Runs in a child process, so the environment variable, the cloud pattern and the installed
    // component do not reach other tests. The checks report through the exit code.
    QZTEST::Child child = QZTEST::ForkChild([&] {
        setenv("QZSTD_CLOUD_STORAGE_TEST", "1", 1);
        QZSTD_Initialize();
        QZSTD_IO::AddCloudPatternForTest(L"/CLOUD/.*", true);
        FolderCloud cloud(dir.path());
        QZSTD_IO::SetCloudStorageForTest(&cloud);
        // 0 is success and each check has its own number; when several fail, the last one is
        // reported.
        int nResult = 0;
        {
            QZSTD::CAutoPtr<QZSTD::TextFileLineReader> pReader =
                QZSTD_CreateTextFileLineReader(L"/cloud/good", false);
            std::wstring wstrLine;
            pReader->ReadLine(wstrLine);
            if (wstrLine != L"one") nResult = 1;
            const std::string& strCopy = cloud.m_strCopy;
            // The length is tested first, since size() - 6 would wrap around for a shorter name.
            if (strCopy.size() < 6 || strCopy.compare(strCopy.size() - 6, 6, ".cloud") != 0 ||
                access(strCopy.c_str(), F_OK) != 0) {
                nResult = 2;
            }
        }
        if (access(cloud.m_strCopy.c_str(), F_OK) == 0) nResult = 3;  // gone with the reader
        // The download succeeds and the UTF-32 mark is then refused, so the constructor itself has
        // to remove the copy. m_strCopy now names this second one.
        const int32_t nCode =
            QZTEST::CatchErrorCode([] { QZSTD_CreateTextFileLineReader(L"/cloud/utf32", false); });
        if (nCode != 1192) nResult = 4;
        if (access(cloud.m_strCopy.c_str(), F_OK) == 0) nResult = 5;  // a failed one too
        // Detached while the component still exists, as it is a local of this block.
        QZSTD_IO::SetCloudStorageForTest(nullptr);
        QZSTD_Deinitialize();
        return nResult;
    });
    EXPECT_EQ(0, child.Wait());
}

}  // namespace
