// Crashes end to end: each case runs a copy of a program that starts as
// the notifier does and then fails as told, in a folder of its own with the
// dumper beside it and a platform root of its own.  A crash must end with
// exit code 3, write one event line and a dump named after its reason that
// gdb opens with a backtrace through the function that failed.  Every child
// has a hang guard: one that does not end in time is killed and fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr int c_nHangGuardSeconds = 60;

// Sanitizers: their run-times catch some failures first (heap damage) or
// cannot run under an address-space limit; those rows say so and are left
// out of the sanitizer trees.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool c_bSanitized = true;
#else
constexpr bool c_bSanitized = false;
#endif

std::vector<std::string> Lines(const std::string& strText) {
    std::vector<std::string> lines;
    size_t nStart = 0;
    while (nStart < strText.size()) {
        size_t nEnd = strText.find('\n', nStart);
        if (nEnd == std::string::npos) nEnd = strText.size();
        lines.push_back(strText.substr(nStart, nEnd - nStart));
        nStart = nEnd + 1;
    }
    return lines;
}

std::vector<std::string> Fields(const std::string& strLine) {
    std::vector<std::string> fields;
    size_t nStart = 0;
    for (;;) {
        const size_t nTab = strLine.find('\t', nStart);
        fields.push_back(strLine.substr(nStart, nTab - nStart));
        if (nTab == std::string::npos) return fields;
        nStart = nTab + 1;
    }
}

class CrashTest : public ::testing::Test {
protected:
    // A copy of the program named szName, with the dumper beside it unless
    // bDumper is false; szDumper replaces the dumper with a script.
    void Install(const std::string& strName = "testprog_crash", bool bDumper = true,
                 const std::string& strDumperScript = "") {
        m_strExe = m_dir / strName;
        std::filesystem::copy_file(QZ_CRASH_PROGRAM, m_strExe);
        const std::string strDumper = m_dir / "qzdumper";
        if (!strDumperScript.empty()) {
            QZTEST::WriteFile(strDumper, strDumperScript);
            chmod(strDumper.c_str(), 0755);
        } else if (bDumper) {
            std::filesystem::copy_file(QZ_DUMPER_EXE, strDumper);
        }
        std::filesystem::create_directory(m_strRoot);
    }

    // Runs the copy; returns its exit code (-1: killed by the hang guard).
    int Run(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {}) {
        std::vector<std::string> argv = {m_strExe};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<std::string> env = {"TERNAVO_PLATFORM_ROOT=" + m_strRoot, "PATH=/usr/bin:/bin"};
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        const auto start = std::chrono::steady_clock::now();
        QZTEST::Child child = QZTEST::SpawnProgram(argv, false, true, env);
        // The output is small: the pipe takes it all while the child runs.
        const int nExit = child.WaitFor(c_nHangGuardSeconds);
        m_strOutput = child.ReadAll();
        m_msElapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
        return nExit;
    }

    std::vector<std::string> EventLines() const {
        const std::string strLog = m_strRoot + "/eventlog.log";
        return std::filesystem::exists(strLog) ? Lines(QZTEST::ReadFile(strLog))
                                               : std::vector<std::string>();
    }

    std::vector<std::string> DumpFiles(const std::string& strFolder = "~dumps") const {
        std::vector<std::string> names;
        const std::string strPath = m_dir / strFolder;
        if (!std::filesystem::exists(strPath)) return names;
        for (const auto& entry : std::filesystem::directory_iterator(strPath)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string GdbBacktrace(const std::string& strDump) const {
        QZTEST::Child gdb =
            QZTEST::SpawnProgram({"/bin/sh", "-c", "exec gdb -nx -batch -ex bt \"$0\" \"$1\" 2>&1",
                                  m_strExe, strDump},
                                 false, true);
        // gdb's output can be long (a stack overflow's thousands of
        // frames): read it while gdb runs; a hang shows as the test's
        // time-out.
        const std::string strOut = gdb.ReadAll();
        gdb.Wait();
        return strOut;
    }

    QZTEST::TempDir m_dir;
    const std::string m_strRoot = m_dir / "root";
    std::string m_strExe;
    std::string m_strOutput;
    long long m_msElapsed = 0;
};

struct CrashRow {
    const char* szMode;
    const char* szReason;
    const char* szText;      // the start of the event text
    const char* szFunction;  // named in the dump's backtrace
    bool bUnderSanitizers;
};

const CrashRow c_aCrashRows[] = {
    {"null-write", "0xC0000005", "Exception access violation occurred at address 0x",
     "CrashByNullWrite", true},
    {"null-read", "0xC0000005", "Exception access violation occurred at address 0x",
     "CrashByNullRead", true},
    {"stack-main", "0xC00000FD", "Unhandled exception 0xC00000FD (EXCEPTION_STACK_OVERFLOW)",
     "OverflowStack", true},
    {"stack-thread", "0xC00000FD", "Unhandled exception 0xC00000FD (EXCEPTION_STACK_OVERFLOW)",
     "OverflowStack", true},
    {"abort", "abnormal", "Unhandled exception 0xEBADC0DE (?)", "CrashByAbort", true},
    {"terminate", "abnormal", "Unhandled exception 0xEBADC0DE (?)", "CrashByTerminate", true},
    {"purecall", "abnormal", "Unhandled exception 0xEBADC0DE (?)", "CrashByPureCall", true},
    // An address-space limit cannot hold a sanitizer's shadow.
    {"nomemory", "nomemory", "Unhandled exception 0xEEEDF00D (?)", "CrashByAllocation", false},
    // The address sanitizer reports the damaged heap itself.
    {"heap", "abnormal", "Unhandled exception 0xEBADC0DE (?)", "CorruptHeap", false},
    {"fataltrap", "0x80000003", "Unhandled exception 0x80000003 (EXCEPTION_BREAKPOINT)",
     "FatalTrapInTheWork", true},
    {"two-threads", "0xC0000005", "Exception access violation occurred at address 0x",
     "CrashingThread", true},
};

TEST_F(CrashTest, EveryCrashEndsWithADumpOneReportAndExitCodeThree) {
    Install();
    for (const CrashRow& row : c_aCrashRows) {
        SCOPED_TRACE(row.szMode);
        if (c_bSanitized && !row.bUnderSanitizers) continue;
        std::filesystem::remove_all(m_dir / "~dumps");
        std::filesystem::remove(m_strRoot + "/eventlog.log");
        ASSERT_EQ(Run({row.szMode}), 3) << m_strOutput;

        const std::vector<std::string> events = EventLines();
        ASSERT_EQ(events.size(), 1u);
        const std::vector<std::string> fields = Fields(events[0]);
        ASSERT_GE(fields.size(), 6u);
        EXPECT_EQ(fields[1], "ternavo");
        EXPECT_EQ(fields[2], "error");
        EXPECT_EQ(fields[4], "3");
        EXPECT_EQ(fields[5].rfind(row.szText, 0), 0u) << fields[5];
        EXPECT_NE(fields[5].find("(testprogcrash)"), std::string::npos) << fields[5];
        if (std::string(row.szMode) == "null-write") {
            EXPECT_NE(fields[5].find(" for write"), std::string::npos) << fields[5];
        }
        if (std::string(row.szMode) == "null-read") {
            EXPECT_NE(fields[5].find(" for read"), std::string::npos) << fields[5];
        }

        const std::string strDumpName = std::string(row.szReason) + "testprogcrash.dmp";
        ASSERT_EQ(DumpFiles(), std::vector<std::string>{strDumpName});
        const std::string strDump = m_dir / ("~dumps/" + strDumpName);
        struct stat stDump = {};
        ASSERT_EQ(stat(strDump.c_str(), &stDump), 0);
        EXPECT_EQ(stDump.st_mode & 07777, 0600u);
        struct stat stFolder = {};
        ASSERT_EQ(stat((m_dir / "~dumps").c_str(), &stFolder), 0);
        EXPECT_EQ(stFolder.st_mode & 07777, 0700u);
        const auto start = std::chrono::steady_clock::now();
        const std::string strBacktrace = GdbBacktrace(strDump);
        std::printf("%s: exit after %lld ms, gdb %lld ms\n", row.szMode, m_msElapsed,
                    static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::steady_clock::now() - start)
                                               .count()));
        EXPECT_NE(strBacktrace.find(row.szFunction), std::string::npos) << strBacktrace;
        if (std::string(row.szMode) == "null-write") {
            std::printf("null-page row: %lld ms from start to exit, core %lld bytes (%lld on disk)\n",
                        m_msElapsed, static_cast<long long>(stDump.st_size),
                        static_cast<long long>(stDump.st_blocks) * 512);
        }
    }
}

TEST_F(CrashTest, SuffixAndModuleTagNameTheDump) {
    Install("My-App_2");
    ASSERT_EQ(Run({"null-write", "--stp", "lab1"}), 3) << m_strOutput;
    EXPECT_EQ(DumpFiles("~dumps_lab1"), std::vector<std::string>{"0xC0000005MyApp2.dmp"});
    EXPECT_FALSE(std::filesystem::exists(m_dir / "~dumps"));
    const std::vector<std::string> events = EventLines();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("(MyApp2)"), std::string::npos) << events[0];
}

TEST_F(CrashTest, DiagnosticCodeDumpsWarnsAndGoesOn) {
    Install();
    ASSERT_EQ(Run({"diag"}), 0) << m_strOutput;
    EXPECT_EQ(m_strOutput, "continued\n");
    EXPECT_EQ(DumpFiles(), std::vector<std::string>{"diagtestprogcrash.dmp"});
    std::vector<std::string> events = EventLines();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Fields(events[0])[2], "warning");

    // In unit-test mode with groups the code is an ordinary crash.
    std::filesystem::remove_all(m_dir / "~dumps");
    std::filesystem::remove(m_strRoot + "/eventlog.log");
    EXPECT_EQ(Run({"diag"}, {"QZNU_UNIT_TEST=1", "QZVY_USE_GROUPS=1"}), 3) << m_strOutput;
    EXPECT_EQ(DumpFiles(), std::vector<std::string>{"diagtestprogcrash.dmp"});
    events = EventLines();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(Fields(events[0])[2], "error");
}

TEST_F(CrashTest, WithoutADumperTheReportAndExitCodeFollow) {
    if (std::filesystem::exists(QZ_INSTALLED_DUMPER)) {
        GTEST_SKIP() << "a dumper is installed at " << QZ_INSTALLED_DUMPER;
    }
    Install("testprog_crash", false);
    EXPECT_EQ(Run({"null-write"}), 3) << m_strOutput;
    EXPECT_TRUE(DumpFiles().empty());
    EXPECT_EQ(EventLines().size(), 1u);
}

TEST_F(CrashTest, AHangingDumperIsKilledAtTheBound) {
    Install("testprog_crash", true, "#!/bin/sh\nexec sleep 1000\n");
    EXPECT_EQ(Run({"null-write", "--short-wait"}), 3) << m_strOutput;
    EXPECT_TRUE(DumpFiles().empty());
    EXPECT_EQ(EventLines().size(), 1u);
}

TEST_F(CrashTest, WithADebuggerTheDumpIsWrittenAndExecutionContinues) {
    Install();
    EXPECT_EQ(Run({"raise", "--debugger"}), 0) << m_strOutput;
    EXPECT_EQ(m_strOutput, "continued\n");
    EXPECT_EQ(DumpFiles(), std::vector<std::string>{"0xE0000001testprogcrash.dmp"});
    EXPECT_TRUE(EventLines().empty());
}

TEST_F(CrashTest, AfterTheWorkACrashTakesTheDefaultAction) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's own fault handler ends the process its way";
#endif
    Install();
    // The previous action takes over: the default one, or under a
    // sanitizer its own report (exit code 1).
    EXPECT_EQ(Run({"after-finish"}), c_bSanitized ? 1 : 128 + SIGSEGV) << m_strOutput;
    EXPECT_TRUE(DumpFiles().empty());
    EXPECT_TRUE(EventLines().empty());
}

}  // namespace
