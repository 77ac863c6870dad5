// The crash module's pieces that need no crash: settings from the command
// line and the executable, the dumper's command line, the dump names, the
// tables, and the out-of-memory wait (in forked children).  Whole crashes
// are the app's crash table.
#include "std/dumper/crashdump.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <string>

#include "platform/syscalls.h"
#include "std/strings/modulepath.h"
#include "std/win32/environment.h"
#include "tests/support/child_process.h"

namespace {

constexpr int c_nHangGuardSeconds = 30;
constexpr int c_nOutOfMemoryStop = 40;

// The stored command line is set once per process; the prefix then comes
// from QZNUVY_ENV_SUFFIX.
void InitWithSuffix(const char* szSuffix) {
    static wchar_t szwProgram[] = L"prog";
    static wchar_t* apszwArgs[] = {szwProgram, nullptr};
    if (QZSTD_GetCommandLineArgv() == nullptr) QZSTD_SetCommandLine(1, apszwArgs);
    if (szSuffix != nullptr) {
        setenv("QZNUVY_ENV_SUFFIX", szSuffix, 1);
    } else {
        unsetenv("QZNUVY_ENV_SUFFIX");
    }
    QZDUMPER::InitCrashDumper();
}

TEST(CrashDumperTest, SettingsFromTheExecutableAndTheSuffix) {
    InitWithSuffix("lab1");
    EXPECT_STREQ(QZDUMPER::GetModuleTag(), L"stddumpertest");
    EXPECT_EQ(std::wstring(QZDUMPER::GetDumpFolder()), QZOS_GetModuleDirectory() + L"~dumps_lab1/");
    EXPECT_STREQ(QZDUMPER::GetStressPrefix(), L"lab1");
    EXPECT_TRUE(QZDUMPER::IsCrashHandlingActive());

    // Taken raw, cut to 99 UTF-16 units without splitting a pair.
    InitWithSuffix("nostp");
    EXPECT_STREQ(QZDUMPER::GetStressPrefix(), L"nostp");
    const std::string strLong = std::string(98, 'a') + "\xF0\x9F\x98\x80" + "b";
    InitWithSuffix(strLong.c_str());
    EXPECT_EQ(std::wstring(QZDUMPER::GetStressPrefix()), std::wstring(98, L'a'));
    InitWithSuffix(nullptr);
    EXPECT_EQ(std::wstring(QZDUMPER::GetDumpFolder()), QZOS_GetModuleDirectory() + L"~dumps/");
}

TEST(CrashDumperTest, DumperCommandLine) {
    InitWithSuffix("lab1");
    QZDUMPER::SetCrashMessageBoxes(false);
    QZDUMPER::CrashContext context = {};
    context.dwThreadId = 123;
    // Without exception pointers the dump is named after the module alone.
    ASSERT_TRUE(QZDUMPER::FormatDumperCall(&context));
    const std::wstring wstrFolder = QZDUMPER::GetDumpFolder();
    EXPECT_EQ(std::wstring(context.szwDumpPath), wstrFolder + L"stddumpertest.dmp");

    EXCEPTION_RECORD record = {};
    record.ExceptionCode = QZDUMPER::c_dwAccessViolation;
    EXCEPTION_POINTERS pointers = {&record, nullptr};
    context.pPointers = &pointers;
    ASSERT_TRUE(QZDUMPER::FormatDumperCall(&context));
    EXPECT_EQ(std::wstring(context.szwDumpPath), wstrFolder + L"0xC0000005stddumpertest.dmp");

    // Boxes off: two blanks before "-proj"; the prefix follows in quotes.
    QZDUMPER::StartDumperProcess(&context, L"\"%s\" %u*%llu \"%s\" %hs -proj \"TRV\"", L"qzd",
                                 123u, 42ull, context.szwDumpPath, "");
    EXPECT_EQ(std::wstring(context.szwText), L"\"qzd\" 123*42 \"" + wstrFolder +
                                                 L"0xC0000005stddumpertest.dmp\"  -proj \"TRV\" "
                                                 L"--stp \"lab1\"");

    // "--stp" only while the line stays below 521 units.
    const std::wstring wstr507(507, L'x');
    QZDUMPER::StartDumperProcess(&context, L"%s", wstr507.c_str());
    EXPECT_EQ(std::wstring(context.szwText), wstr507 + L" --stp \"lab1\"");
    const std::wstring wstr508(508, L'x');
    QZDUMPER::StartDumperProcess(&context, L"%s", wstr508.c_str());
    EXPECT_EQ(std::wstring(context.szwText), wstr508);
}

TEST(CrashDumperTest, Tables) {
    struct {
        DWORD dwCode;
        const wchar_t* szwReason;
        const char* szName;
    } const aRows[] = {
        {0xEBADC0DE, L"abnormal", "?"},
        {0xEEEDF00D, L"nomemory", "?"},
        {0x22849FDF, L"diag", "?"},
        {0x42849FD0, L"ubo", "?"},
        {0xC0000374, L"0xC0000374", "?"},
        {0xC0000005, L"0xC0000005", "EXCEPTION_ACCESS_VIOLATION"},
        {0xC00000FD, L"0xC00000FD", "EXCEPTION_STACK_OVERFLOW"},
        {0x80000003, L"0x80000003", "EXCEPTION_BREAKPOINT"},
        {0xC0000094, L"0xC0000094", "EXCEPTION_INT_DIVIDE_BY_ZERO"},
        {0x80000001, L"0x80000001", "EXCEPTION_GUARD_PAGE"},
    };
    for (const auto& row : aRows) {
        wchar_t szwReason[16];
        QZDUMPER::FormatDumpReason(row.dwCode, szwReason, 16);
        EXPECT_STREQ(szwReason, row.szwReason);
        EXPECT_STREQ(QZDUMPER::ExceptionName(row.dwCode), row.szName);
    }

    struct {
        const char* szUnitTest;
        const char* szUseGroups;
        bool bDiagnostic;
    } const aModes[] = {
        {nullptr, nullptr, true}, {"1", nullptr, true}, {nullptr, "1", true},
        {"1", "0", true},         {"11", "1", true},    {"1", "1", false},
    };
    for (const auto& mode : aModes) {
        mode.szUnitTest ? setenv("QZNU_UNIT_TEST", mode.szUnitTest, 1) : unsetenv("QZNU_UNIT_TEST");
        mode.szUseGroups ? setenv("QZVY_USE_GROUPS", mode.szUseGroups, 1)
                         : unsetenv("QZVY_USE_GROUPS");
        EXPECT_EQ(QZDUMPER::IsDiagnosticException(0x22849FDF), mode.bDiagnostic);
        EXPECT_EQ(QZDUMPER::IsDiagnosticException(0x42849FD0), mode.bDiagnostic);
        EXPECT_FALSE(QZDUMPER::IsDiagnosticException(0xC0000005));
    }
    unsetenv("QZNU_UNIT_TEST");
    unsetenv("QZVY_USE_GROUPS");
}

// The out-of-memory stop reaches this filter (crash handling is inactive,
// so the crash path itself passes it on).
LONG WINAPI ExitOnOutOfMemory(PEXCEPTION_POINTERS p) {
    _exit(p->ExceptionRecord->ExceptionCode == QZDUMPER::c_dwOutOfMemory ? c_nOutOfMemoryStop
                                                                          : 41);
}

int g_nSleeps = 0;
int CountSleep(const struct timespec*, struct timespec*) {
    ++g_nSleeps;
    return 0;
}

TEST(CrashDumperTest, MemoryWaitGivesUpOnRequestsThatCannotSucceed) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's shadow does not fit an address-space limit";
#endif
    // Beyond the address-space limit: at once, without a wait.
    QZTEST::Child beyond = QZTEST::ForkChild([] {
        QZPLAT::g_sys.nanosleep = CountSleep;
        QZDUMPER::SetCrashHandlingActive(false);
        SetUnhandledExceptionFilter(ExitOnOutOfMemory);
        struct rlimit limit = {};
        limit.rlim_cur = limit.rlim_max = rlim_t{64} << 30;
        setrlimit(RLIMIT_AS, &limit);
        QZDUMPER::WaitForMemory(size_t{65} << 30);
        return 1;
    });
    EXPECT_EQ(beyond.WaitFor(c_nHangGuardSeconds), c_nOutOfMemoryStop);

    // Within the limits: one wait, then a retry; the same size again stops.
    QZTEST::Child again = QZTEST::ForkChild([] {
        QZPLAT::g_sys.nanosleep = CountSleep;
        QZDUMPER::SetCrashHandlingActive(false);
        SetUnhandledExceptionFilter(ExitOnOutOfMemory);
        if (QZDUMPER::WaitForMemory(4096) != 1 || g_nSleeps != 1) return 2;
        if (QZDUMPER::WaitForMemory(8192) != 1 || g_nSleeps != 2) return 3;
        QZDUMPER::WaitForMemory(8192);
        return 4;
    });
    EXPECT_EQ(again.WaitFor(c_nHangGuardSeconds), c_nOutOfMemoryStop);
}

}  // namespace
