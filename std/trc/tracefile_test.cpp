// Trace files in real folders: routing by level, part switches with banners,
// the environment dump, the bytes written and refused files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/syscalls.h"
#include "platform/utf.h"
#include "std/trc/trace.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using testing::AllOf;
using testing::Contains;
using testing::EndsWith;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

// One state serves the whole process, so each test closes what it opened before the next one
// starts. The pointer must not be null.
QZSTD::TraceInfo& State() { return *QZSTD::GetTraceInfo(); }

std::wstring W(const std::string& s) { return QZPLAT::Utf8ToWide(s); }

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The line feed at the end of a file yields no extra empty entry, so back() is the last line
// written.
std::vector<std::string> ReadLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(QZTEST::ReadFile(path));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The text after the prefix of each statement line of a file.
std::vector<std::string> Texts(const std::string& path) {
    std::vector<std::string> texts;
    for (const std::string& line : ReadLines(path)) {
        const size_t n = line.find(": ");
        // Statement lines have " L" at offset 41, after the fixed-width start of the prefix;
        // banner and system lines do not and are left out. The text starts after the first ": ",
        // so "BANNER: one line" yields "one line". Colons within a time are not followed by a
        // blank.
        if (line.size() > 43 && line.compare(41, 2, " L") == 0 && n != std::string::npos) {
            texts.push_back(line.substr(n + 2));
        }
    }
    return texts;
}

// Extra outputs go to the shared temp folder and not to a test's own one, so each test uses a base
// name of its own.
std::string ExtraOutputPath(const std::string& name) {
    return QZPLAT::WideToUtf8(QZPLAT::GetWindowsTempFolder()) + "/" + name;
}

// Leaves the environment out, so that file sizes, and with them the part switches, do not depend
// on the variables of the machine.
constexpr uint32_t c_nQuiet = QZSTD::TraceInfo::NoEnvironment;

TEST(TraceFileTest, OutputsTakeLinesUpToTheirLevels) {
    QZTEST::TempDir dir;
    const std::string strMain = dir / "main.part1.log";
    ASSERT_TRUE(State().OpenMainFile(W(strMain).c_str(), 3, 0, false, c_nQuiet));
    // A limit of 1 MiB is far beyond these few lines, so no part switch interferes.
    ASSERT_TRUE(State().AddOutput(L"levels", 5, 1 << 20, c_nQuiet));
    // Levels 4 and 5 separate the two files, and 6 lies above both.
    for (int nLevel : {0, 1, 3, 4, 5, 6}) {
        QZSTDTRC::Trace(nLevel, L"ROUTE", L"level %d", nLevel);
    }
    // Ends the extra output too, so that both files are complete when read.
    State().CloseAtExit();
    EXPECT_EQ((std::vector<std::string>{"level 0", "level 1", "level 3"}), Texts(strMain));
    // A new extra output begins with its second part.
    EXPECT_EQ((std::vector<std::string>{"level 0", "level 1", "level 3", "level 4", "level 5"}),
              Texts(ExtraOutputPath("levels.part2")));
}

TEST(TraceFileTest, BannersFrameEveryFile) {
    QZTEST::TempDir dir;
    const std::string strMain = dir / "banner.part1.log";
    ASSERT_TRUE(State().OpenMainFile(W(strMain).c_str(), 3, 0, false, 0));
    QZSTDTRC::Trace(1, L"BANNER", L"one line");
    State().Close();
    const std::vector<std::string> lines = ReadLines(strMain);
    // Opening line, system line, environment heading, statement and closing line make five even
    // with an empty environment.
    ASSERT_GE(lines.size(), 5u);
    EXPECT_THAT(lines[0], testing::MatchesRegex(
                              "=+ Trace Log File\\. Pid=[0-9]+ \\(0x[0-9A-F]+\\)\\. Version - "
                              "15\\.0\\.0\\.12912\\. Started [0-9.: ]+\\. =+"));
    EXPECT_THAT(lines[1], testing::MatchesRegex("System: 'Microsoft Windows NT', Version: "
                                                "'10\\.0', Locale: '.*', Timezone \\((DST|"
                                                "standard time)\\): -?[0-9]+\\.[0-9]{6}, "
                                                "CurrentDir:'/.*'"));
    EXPECT_EQ("Environment:", lines[2]);
    EXPECT_THAT(lines, Contains(EndsWith("BANNER: one line")));
    EXPECT_THAT(lines.back(), HasSubstr(". Closed - "));
    // The system line is formatted with two line feeds, yet no blank line is expected in the file.
    EXPECT_THAT(lines, Not(Contains("")));
}

TEST(TraceFileTest, MainFileAlternatesBetweenItsParts) {
    QZTEST::TempDir dir;
    const std::string strPart1 = dir / "rot.part1.log";
    const std::string strPart2 = dir / "rot.part2.log";
    ASSERT_TRUE(State().OpenMainFile(W(strPart1).c_str(), 3, 1500, true, c_nQuiet));
    int nLine = 0;
    // The part switch is seen from outside, by the second file appearing. The bound of 100 ends
    // the loop if it never does.
    while (!Exists(strPart2) && nLine < 100) {
        QZSTDTRC::Trace(1, L"ROT", L"line %d %ls", nLine++, std::wstring(40, L'x').c_str());
    }
    ASSERT_TRUE(Exists(strPart2));
    // The number of lines that filled the first part, used below to estimate how many fill the
    // second.
    const int nFirstSwitch = nLine;
    QZSTDTRC::Trace(1, L"ROT", L"line %d in part 2", nLine++);
    ASSERT_FALSE(ReadLines(strPart1).empty());
    EXPECT_THAT(ReadLines(strPart1).back(), HasSubstr(". Closed - "));
    ASSERT_FALSE(ReadLines(strPart2).empty());
    EXPECT_THAT(ReadLines(strPart2)[0], HasSubstr(". Started "));
    // Back to the first part, which starts afresh.
    while (nLine < 2 * nFirstSwitch + 5) {
        QZSTDTRC::Trace(1, L"ROT", L"line %d %ls", nLine++, std::wstring(40, L'x').c_str());
    }
    State().Close();
    const std::vector<std::string> part1 = ReadLines(strPart1);
    ASSERT_FALSE(part1.empty());
    EXPECT_THAT(part1[0], HasSubstr(". Started "));
    // Reopening truncates, so the very first line must be gone from part 1.
    EXPECT_THAT(Texts(strPart1), Not(Contains(StartsWith("line 0 "))));
    EXPECT_THAT(ReadLines(strPart2).back(), HasSubstr(". Closed - "));
}

TEST(TraceFileTest, ExtraOutputAlternatesBetweenItsParts) {
    ASSERT_TRUE(State().AddOutput(L"extra", 3, 1200, c_nQuiet));
    const std::string strPart1 = ExtraOutputPath("extra.part1");
    const std::string strPart2 = ExtraOutputPath("extra.part2");
    int nLine = 0;
    // Writing starts in part 2, so the appearance of part 1 marks the first switch.
    while (!Exists(strPart1) && nLine < 100) {
        QZSTDTRC::Trace(1, L"EXTRA", L"line %d %ls", nLine++, std::wstring(40, L'y').c_str());
    }
    ASSERT_TRUE(Exists(strPart1));
    ASSERT_FALSE(ReadLines(strPart2).empty());
    EXPECT_THAT(ReadLines(strPart2).back(), HasSubstr(". Closed - "));
    // Part 2 is closed at this point, and its content can change only when it is opened again.
    // Comparing with this copy therefore detects the second switch.
    const std::string strFirst = QZTEST::ReadFile(strPart2);
    while (QZTEST::ReadFile(strPart2) == strFirst && nLine < 200) {
        QZSTDTRC::Trace(1, L"EXTRA", L"line %d %ls", nLine++, std::wstring(40, L'y').c_str());
    }
    State().CloseAtExit();
    EXPECT_THAT(Texts(strPart2), Not(Contains(StartsWith("line 0 "))));
    ASSERT_FALSE(ReadLines(strPart1).empty());
    EXPECT_THAT(ReadLines(strPart1).back(), HasSubstr(". Closed - "));
}

TEST(TraceFileTest, MainFileWithoutPartNameStopsAtItsFirstSwitch) {
    QZTEST::TempDir dir;
    const std::string strMain = dir / "plain.log";
    // The opening banner alone exceeds 10 bytes, so the first statement already triggers a switch.
    ASSERT_TRUE(State().OpenMainFile(W(strMain).c_str(), 3, 10, true, c_nQuiet));
    QZSTDTRC::Trace(1, L"ROT", L"first");
    QZSTDTRC::Trace(1, L"ROT", L"second");
    // The old file is closed before the missing part extension is noticed. Tracing is then off,
    // the second statement is dropped, and the error does not reach the caller of Trace.
    EXPECT_FALSE(State().IsEnabled());
    EXPECT_EQ(std::vector<std::string>{"first"}, Texts(strMain));
    EXPECT_THAT(ReadLines(strMain).back(), HasSubstr(". Closed - "));
}

TEST(TraceFileTest, EnvironmentDumpMasksSensitiveValues) {
    // Names differing in case are separate variables here, so both must be masked.
    setenv("ACCESS_TOKEN", "tok-value", 1);
    setenv("access_token", "tok-lower", 1);
    setenv("MY_DB_PASSWORD", "pw-value", 1);
    // Not a listed name; it is caught by the part APIKEY inside it, whatever the case.
    setenv("SomeApiKeyName", "key-value", 1);
    // The equals sign in the value shows that the entry is split at the first one and otherwise
    // printed whole.
    setenv("HARMLESS_NAME", "visible=value", 1);
    QZTEST::TempDir dir;
    const std::string strMain = dir / "env.part1.log";
    ASSERT_TRUE(State().OpenMainFile(W(strMain).c_str(), 3, 0, false, 0));
    State().Close();
    const std::string strText = QZTEST::ReadFile(strMain);
    const std::vector<std::string> lines = ReadLines(strMain);
    EXPECT_THAT(lines, Contains("ACCESS_TOKEN=*"));
    EXPECT_THAT(lines, Contains("access_token=*"));
    EXPECT_THAT(lines, Contains("MY_DB_PASSWORD=*"));
    EXPECT_THAT(lines, Contains("SomeApiKeyName=*"));
    EXPECT_THAT(lines, Contains("HARMLESS_NAME=visible=value"));
    // Searches the whole text, so a value may not turn up on some other line either. The prefix
    // "tok-" covers both token values.
    EXPECT_THAT(strText, AllOf(Not(HasSubstr("tok-")), Not(HasSubstr("pw-value")),
                               Not(HasSubstr("key-value"))));
}

TEST(TraceFileTest, FilesAreUtf8WithLineFeedsAndNoByteOrderMark) {
    QZTEST::TempDir dir;
    const std::string strMain = dir / "utf8.part1.log";
    ASSERT_TRUE(State().OpenMainFile(W(strMain).c_str(), 3, 0, false, c_nQuiet));
    // U+00E9 becomes two bytes and U+1F600 four. The narrow argument is UTF-8 already and has to
    // come out with the same two bytes.
    QZSTDTRC::Trace(1, L"UTF8", L"[%ls|%hs]", L"\u00E9\U0001F600", "\xC3\xA9");
    State().Close();
    const std::string strBytes = QZTEST::ReadFile(strMain);
    // The banner begins with an equals sign, so finding it at offset 0 rules out a byte order
    // mark.
    EXPECT_EQ('=', strBytes[0]);
    EXPECT_THAT(strBytes, HasSubstr("UTF8: [\xC3\xA9\xF0\x9F\x98\x80|\xC3\xA9]\n"));
    EXPECT_THAT(strBytes, Not(HasSubstr("\r")));
}

TEST(TraceFileTest, FileOfAnotherUserIsRefused) {
    QZTEST::TempDir dir;
    // Opens the folder to everyone, since the other user has to create a file in it.
    ASSERT_EQ(0, ::chmod(dir.path().c_str(), 0777));
    const std::string strMain = dir / "other.part1.log";
    ASSERT_EQ(0, QZTEST::RunAsNobody([&] {
                  std::ofstream(strMain) << "someone else's\n";
                  return Exists(strMain) ? 0 : 1;
              }));
    // Without root the file cannot be given another owner, so there is nothing to refuse.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs a second user";
    }
    EXPECT_FALSE(State().OpenMainFile(W(strMain).c_str(), 3, 0, false, c_nQuiet));
    EXPECT_FALSE(State().IsEnabled());
    // The unchanged content shows that the refusal came before any truncation.
    EXPECT_EQ("someone else's\n", QZTEST::ReadFile(strMain));
}

// The report names the file that could not be closed: the main file and an
// extra output alike.
TEST(TraceFileTest, FailedCloseIsReportedAndTracingGoesOn) {
    QZTEST::TempDir dir;
    const std::string strMain = dir / "full.part1.log";
    // Without flushing, the line waits in the buffer and the first write happens at close, which
    // is the failure wanted here.
    constexpr uint32_t c_nBuffered = c_nQuiet | QZSTD::TraceInfo::NoFlush;
    ASSERT_TRUE(State().OpenMainFile(W(strMain).c_str(), 3, 0, false, c_nBuffered));
    ASSERT_TRUE(State().AddOutput(L"fullextra", 3, 1 << 20, c_nBuffered));
    QZSTDTRC::Trace(1, L"FULL", L"buffered");
    testing::internal::CaptureStderr();
    {
        // Replaces the write call until the end of the block. The plus sign turns the lambda into
        // the plain function pointer the table holds.
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.write)> fullDisk(
            &QZPLAT::g_sys.write, +[](int, const void*, size_t) -> ssize_t {
                errno = ENOSPC;
                return -1;
            });
        // Both calls belong inside the block: the first closes the main file, the second the extra
        // output, and each must meet the full disk.
        State().Close();
        State().CloseAtExit();
    }
    const std::string strErr = testing::internal::GetCapturedStderr();
    EXPECT_THAT(strErr, HasSubstr("closing the trace file '" + strMain + "' failed"));
    EXPECT_THAT(strErr, HasSubstr("closing the trace file '" +
                                  ExtraOutputPath("fullextra.part2") + "' failed"));
    EXPECT_FALSE(State().IsEnabled());
    // Tracing goes on with a new file.
    const std::string strNext = dir / "next.part1.log";
    ASSERT_TRUE(State().OpenMainFile(W(strNext).c_str(), 3, 0, false, c_nQuiet));
    QZSTDTRC::Trace(1, L"FULL", L"after");
    State().Close();
    EXPECT_EQ(std::vector<std::string>{"after"}, Texts(strNext));
}

TEST(TraceFileTest, LongBannerLinesAreCut) {
    // A current folder deep enough to push the system line past 511 units.
    QZTEST::TempDir dir;
    std::string strDeep = dir.path();
    // Each round adds 101 characters, one folder at a time, because mkdir does not create missing
    // parents.
    while (strDeep.size() < 700) {
        strDeep += "/" + std::string(100, 'd');
        ASSERT_EQ(0, ::mkdir(strDeep.c_str(), 0700));
    }
    ASSERT_EQ(0, ::chdir(strDeep.c_str()));
    const std::string strMain = dir / "deep.part1.log";
    ASSERT_TRUE(State().OpenMainFile(W(strMain).c_str(), 3, 0, false, c_nQuiet));
    State().Close();
    // The current folder belongs to the process, so it is left before the temporary folder goes
    // away and before other tests run.
    ASSERT_EQ(0, ::chdir("/"));
    const std::vector<std::string> lines = ReadLines(strMain);
    ASSERT_GE(lines.size(), 2u);
    // Counts bytes, which equal UTF-16 units here as long as the line is plain ASCII.
    EXPECT_EQ(511u, lines[1].size());
    EXPECT_THAT(lines[1], StartsWith("System: 'Microsoft Windows NT'"));
}

TEST(TraceFileTest, UnreadablePositionSkipsThePartSwitch) {
    QZTEST::TempDir dir;
    const std::string strPart1 = dir / "pos.part1.log";
    // The opening banner is already longer than 100 bytes, so with a readable position the first
    // statement would switch both files.
    ASSERT_TRUE(State().OpenMainFile(W(strPart1).c_str(), 3, 100, true, c_nQuiet));
    ASSERT_TRUE(State().AddOutput(L"pos", 3, 100, c_nQuiet));
    {
        // With lseek failing, the position reads as -1, which the size checks take as no reason to
        // switch.
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.lseek)> noPosition(
            &QZPLAT::g_sys.lseek, +[](int, off_t, int) -> off_t {
                errno = EBADF;
                return -1;
            });
        for (int i = 0; i < 3; ++i) {
            QZSTDTRC::Trace(1, L"POS", L"line %d", i);
        }
    }
    EXPECT_FALSE(Exists(dir / "pos.part2.log"));
    EXPECT_FALSE(Exists(ExtraOutputPath("pos.part1")));
    State().CloseAtExit();
    // All three lines in the first part show that writing went on although the position was
    // unknown.
    EXPECT_EQ((std::vector<std::string>{"line 0", "line 1", "line 2"}), Texts(strPart1));
}

TEST(TraceFileTest, ProcessExitClosesTheTraceWhileThreadsStillTrace) {
    QZTEST::TempDir dir;
    const std::string strMain = dir / "exit.part1.log";
    // Runs in a forked child because std::exit would end the test program itself.
    QZTEST::Child child = QZTEST::ForkChild([&] {
        if (!State().OpenMainFile(W(strMain).c_str(), 3, 0, false,
                                  c_nQuiet | QZSTD::TraceInfo::NoFlush)) {
            return 1;
        }
        QZSTDTRC::Trace(1, L"EXIT", L"before exit");
        // The detached thread keeps tracing while the exit handlers run, which puts the closing of
        // the files under contention.
        std::thread([] {
            for (;;) QZSTDTRC::Trace(1, L"EXIT", L"still tracing");
        }).detach();
        // No explicit close: with NoFlush set, the short first line depends on the buffer being
        // written out during exit.
        std::exit(0);
    });
    EXPECT_EQ(0, child.Wait());
    const std::vector<std::string> texts = Texts(strMain);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ("before exit", texts[0]);
    // The closing banner must be last, so no line of the running thread may follow it.
    EXPECT_THAT(ReadLines(strMain).back(), HasSubstr(". Closed - "));
}

}  // namespace
