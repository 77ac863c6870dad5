// The suffix marker file beside the executable, read by a copy of a helper
// program in a temporary folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string c_strRoot = "Software\\QuellmarkLab\\Components\\34";

struct Answers {
    std::string strFirst;
    std::string strSecond;
};

// Runs a copy of the helper beside a marker file with strMarker; the marker
// is replaced by "changed" between the two answers.
Answers RunBeside(const std::string& strMarker, const std::string& strArg = "") {
    QZTEST::TempDir dir;
    const std::string strExe = dir / "testprog_suffix";
    std::filesystem::copy_file(QZ_TESTPROG_SUFFIX, strExe);
    QZTEST::WriteFile(dir / ".stpsuffix", strMarker);
    std::vector<std::string> argv = {strExe};
    if (!strArg.empty()) argv.push_back(strArg);
    QZTEST::Child child = QZTEST::SpawnProgram(argv, true, true);
    Answers run;
    run.strFirst = child.ReadLine();
    QZTEST::WriteFile(dir / ".stpsuffix", "changed\n");
    child.WriteLine("again");
    run.strSecond = child.ReadLine();
    EXPECT_EQ(0, child.Wait());
    return run;
}

TEST(MarkerFileTest, TheFirstLineIsTheSuffixReadOnce) {
    const std::string strLong(300, 'a');
    const std::string strPairAtTheCut = std::string(254, 'b') + "\xF0\x9F\x98\x80" + "c";
    struct Case {
        const char* szWhat;
        std::string strMarker;
        std::string strSuffix;
    };
    const Case aCases[] = {
        {"CR LF", "s1\r\nsecond\n", "s1"},
        {"300 characters", strLong + "\n", std::string(255, 'a')},
        {"a pair is not split at the cut", strPairAtTheCut, std::string(254, 'b')},
        {"trailing blanks stay, tabs go", " ab  \t\x0B\x0C\r\n", " ab  "},
        {"a refused suffix counts as empty", "../x\n", ""},
        {"an empty file", "", ""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        const std::string strPostfix = c.strSuffix.empty() ? "" : "_" + c.strSuffix;
        const std::string strExpected =
            c.strSuffix + "|" + strPostfix + "|" + c_strRoot + strPostfix + "|1";
        const Answers run = RunBeside(c.strMarker);
        EXPECT_EQ(strExpected, run.strFirst);
        EXPECT_EQ(strExpected, run.strSecond);  // opened once, a change is not seen
    }
}

TEST(MarkerFileTest, NoMarkerFlagLeavesItUnread) {
    const Answers run = RunBeside("s1\n", "nostp");
    EXPECT_EQ("||" + c_strRoot + "|0", run.strFirst);
    EXPECT_EQ("||" + c_strRoot + "|0", run.strSecond);
}

}  // namespace
