// The fault handlers, the exception dispatcher, the crash helper's start
// and wait, and the memory status.  Every fault happens in a forked child
// with a hang guard.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/fault.h"
#include "platform/syscalls.h"
#include "tests/support/child_process.h"
#include "win/crt.h"
#include "win/memory.h"

namespace {

// Checks how faults, raised exceptions and the crash helper end, mostly by reading a child's exit
// status in the parent. A child sets the expected values in globals, installs its hooks and then
// faults; a hook compares the record with those globals and ends the child with the verdict.
// Status 1 means that the body ran on past a fault or that a call failed, and death by a signal
// counts as 128 plus its number. What a child changes stays in its own copy of memory, so cases do
// not disturb each other.
constexpr int c_nHangGuardSeconds = 30;
constexpr int c_nAsExpected = 40;
constexpr int c_nNotAsExpected = 41;

// The pointer itself is volatile, so the compiler cannot see that it is null and drop or rewrite
// the access.
int* volatile g_pnNull = nullptr;
// Both the divisor and the sink for results; it is still 0 in each new child, because only
// children write to it.
volatile int g_nZero = 0;
volatile int g_nSeven = 7;
// A filter receives nothing but the exception pointers, so the expectations reach it through
// globals that must be set before the fault.
DWORD g_dwExpectedCode = 0;
ULONG_PTR g_nExpectedKind = 0;
// Each hook appends one decimal digit, so the value records which hooks ran and in what order.
int g_nOrder = 0;

// Ends the child with c_nAsExpected when the record and context are what
// the case expects.
LONG WINAPI CheckAndExit(PEXCEPTION_POINTERS p) {
    const EXCEPTION_RECORD& record = *p->ExceptionRecord;
    // 99 stands for "no parameters" and matches the nKind of the rows that expect none.
    const ULONG_PTR nKind = record.NumberParameters >= 1 ? record.ExceptionInformation[0] : 99;
    const bool bContext = p->ContextRecord != nullptr && p->ContextRecord->Rip != 0 &&
                          (p->ContextRecord->ContextFlags & CONTEXT_INTEGER) == CONTEXT_INTEGER;
    // _exit leaves from inside the filter without running exit handlers or flushing stdio buffers
    // inherited from the parent.
    _exit(record.ExceptionCode == g_dwExpectedCode && nKind == g_nExpectedKind && bContext
              ? c_nAsExpected
              : c_nNotAsExpected);
}

LONG WINAPI ContinueSearch(PEXCEPTION_POINTERS) { return EXCEPTION_CONTINUE_SEARCH; }

// Deliberate faults, left to the fault handlers: the undefined-behaviour
// sanitizer would stop them first.
#define QZ_DELIBERATE_FAULT __attribute__((noinline, no_sanitize("undefined")))
QZ_DELIBERATE_FAULT void NullWrite() { *g_pnNull = 1; }
QZ_DELIBERATE_FAULT void NullRead() { g_nZero = *g_pnNull; }
QZ_DELIBERATE_FAULT void DivideByZero() { g_nZero = g_nSeven / g_nZero; }
// Counts up from 0, so the stack runs out long before n could reach -1: at over 1 KiB a frame, 8
// MiB holds fewer than 8192 calls. Reading the volatile frame after the call keeps every frame
// alive and stops the recursion from becoming a loop.
__attribute__((noinline)) int Recurse(int n) {
    volatile char achFrame[1024];
    achFrame[0] = static_cast<char>(n);
    return n == -1 ? 0 : Recurse(n + 1) + achFrame[0];
}
void Overflow() { g_nZero = Recurse(0); }
void Breakpoint() { raise(SIGTRAP); }

struct FaultRow {
    const char* szName;
    void (*pfnFault)();
    DWORD dwCode;
    ULONG_PTR nKind;  // the first parameter; 99 when there is none
    int nDefaultEnd;  // the end when nobody handles it
};

// Three rows end in SIGSEGV by default, so only the exception code and kind tell them apart. Stack
// overflow expects kind 1, as for a write.
const FaultRow c_aFaults[] = {
    {"write to a null page", NullWrite, 0xC0000005, 1, 128 + SIGSEGV},
    {"read from a null page", NullRead, 0xC0000005, 0, 128 + SIGSEGV},
    {"integer division by zero", DivideByZero, 0xC0000094, 99, 128 + SIGFPE},
    {"stack overflow", Overflow, 0xC00000FD, 1, 128 + SIGSEGV},
    {"breakpoint", Breakpoint, 0x80000003, 99, 128 + SIGTRAP},
};

TEST(FaultTest, FaultsBecomeExceptionRecordsAndUnhandledOnesTheDefaultAction) {
    for (const FaultRow& row : c_aFaults) {
        SCOPED_TRACE(row.szName);
        QZTEST::Child handled = QZTEST::ForkChild([&row] {
            g_dwExpectedCode = row.dwCode;
            g_nExpectedKind = row.nKind;
            // Passes the fault on, so the filter's verdict also shows that the search went past a
            // vectored handler.
            AddVectoredExceptionHandler(1, ContinueSearch);
            SetUnhandledExceptionFilter(CheckAndExit);
            row.pfnFault();
            return 1;
        });
        EXPECT_EQ(handled.WaitFor(c_nHangGuardSeconds), c_nAsExpected);
        // "Continue search" everywhere: the signal's previous (default)
        // action ends the process.
        QZTEST::Child unhandled = QZTEST::ForkChild([&row] {
            // The previous action is the default one, whatever a
            // sanitizer's run-time installed before.
            for (int sig : {SIGSEGV, SIGFPE, SIGTRAP}) signal(sig, SIG_DFL);
            SetUnhandledExceptionFilter(ContinueSearch);
            row.pfnFault();
            return 1;
        });
        EXPECT_EQ(unhandled.WaitFor(c_nHangGuardSeconds), row.nDefaultEnd);
    }
}

TEST(FaultTest, RaiseExceptionGoesThroughTheChainThenTheFilter) {
    QZTEST::Child child = QZTEST::ForkChild([] {
        AddVectoredExceptionHandler(0, [](PEXCEPTION_POINTERS p) -> LONG {
            g_nOrder = g_nOrder * 10 + 2;
            return EXCEPTION_CONTINUE_SEARCH;
        });
        // Registered second but runs first, since a nonzero first argument puts it at the front. A
        // wrong record makes it stop the search, which leaves g_nOrder at 1 instead of 123.
        AddVectoredExceptionHandler(1, [](PEXCEPTION_POINTERS p) -> LONG {
            g_nOrder = g_nOrder * 10 + 1;
            const EXCEPTION_RECORD& r = *p->ExceptionRecord;
            return r.ExceptionCode == 0xE0000001 && r.NumberParameters == 2 &&
                           r.ExceptionInformation[1] == 7
                       ? EXCEPTION_CONTINUE_SEARCH
                       : EXCEPTION_CONTINUE_EXECUTION;
        });
        // Runs last and takes 12 to 123; continuing execution is what lets RaiseException return
        // to the check below.
        SetUnhandledExceptionFilter([](PEXCEPTION_POINTERS) -> LONG {
            g_nOrder = g_nOrder * 10 + 3;
            return EXCEPTION_CONTINUE_EXECUTION;
        });
        const ULONG_PTR anArgs[] = {6, 7};
        RaiseException(0xE0000001, 0, 2, anArgs);
        // Continued: back here after the chain (front first) and the filter.
        return g_nOrder == 123 ? c_nAsExpected : c_nNotAsExpected;
    });
    EXPECT_EQ(child.WaitFor(c_nHangGuardSeconds), c_nAsExpected);

    // Nothing continues: the process ends as abort() ends it.
    QZTEST::Child unhandled = QZTEST::ForkChild([] {
        SetUnhandledExceptionFilter(ContinueSearch);
        RaiseException(0xE0000002, 0, 0, nullptr);
        return 1;
    });
    EXPECT_EQ(unhandled.WaitFor(c_nHangGuardSeconds), 128 + SIGABRT);
}

TEST(FaultTest, AFaultInsideTheDispatcherEndsWithExitCodeThree) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer takes a fault inside a signal handler itself";
#endif
    QZTEST::Child child = QZTEST::ForkChild([] {
        // The filter faults while the read fault is still being handled. Exit code 3, not 128 +
        // SIGSEGV, shows that the nested fault took its own way out.
        SetUnhandledExceptionFilter([](PEXCEPTION_POINTERS) -> LONG {
            NullWrite();
            return EXCEPTION_CONTINUE_SEARCH;
        });
        NullRead();
        return 1;
    });
    EXPECT_EQ(child.WaitFor(c_nHangGuardSeconds), 3);
}

int (*g_pfnRealPoll)(struct pollfd*, nfds_t, int) = nullptr;
int g_nPolledTimeout = 0;
int ShortPoll(struct pollfd* pfds, nfds_t n, int nTimeout) {
    g_nPolledTimeout = nTimeout;
    // Goes through the saved pointer, because g_sys.poll points back here during the test. Waiting
    // 50 ms in place of the requested time keeps the test short.
    return g_pfnRealPoll(pfds, n, 50);
}

TEST(CrashHelperTest, StartsAndWaitsWithABound) {
    QZPLAT::PrepareCrashHelperStart();
    // The argument vector holds non-const char pointers, so the strings are writable arrays rather
    // than literals.
    char szShell[] = "/bin/sh";
    char szC[] = "-c";
    char szExit[] = "exit 7";
    char* apszExit[] = {szShell, szC, szExit, nullptr};
    DWORD dwPid = 0;
    ASSERT_TRUE(QZPLAT::StartCrashHelper(szShell, apszExit, &dwPid));
    int nStatus = -1;
    EXPECT_TRUE(QZPLAT::WaitCrashHelper(dwPid, INFINITE, &nStatus));
    EXPECT_EQ(nStatus, 7);

    // A helper that does not end is killed when the (shortened) wait ends.
    char szSleep[] = "exec sleep 1000";
    // With exec the shell becomes the sleep, so dwPid names the sleeping process itself and
    // killing it leaves no orphan behind.
    char* apszSleep[] = {szShell, szC, szSleep, nullptr};
    ASSERT_TRUE(QZPLAT::StartCrashHelper(szShell, apszSleep, &dwPid));
    // Must be saved before the replacement below, or ShortPoll would have no real poll to call.
    g_pfnRealPoll = QZPLAT::g_sys.poll;
    {
        QZPLAT::ScopedSysCall<int (*)(struct pollfd*, nfds_t, int)> poll(&QZPLAT::g_sys.poll,
                                                                    ShortPoll);
        EXPECT_FALSE(QZPLAT::WaitCrashHelper(dwPid, 120000, &nStatus));
    }
    // The recorded timeout shows that the caller's 120000 ms reached poll; the margin allows for
    // time already spent.
    EXPECT_GT(g_nPolledTimeout, 100000);
    // Signal 0 delivers nothing and only tests that the process exists. A zombie still counts as
    // existing, so failure means it was reaped too.
    EXPECT_NE(kill(static_cast<pid_t>(dwPid), 0), 0) << "killed and reaped";

    char szMissing[] = "/nonexistent/qzdumper";
    char* apszMissing[] = {szMissing, nullptr};
    // A program that cannot be executed must be reported by the start itself, not later as an exit
    // status.
    EXPECT_FALSE(QZPLAT::StartCrashHelper(szMissing, apszMissing, &dwPid));
}

TEST(MemoryStatusTest, AddressSpaceFollowsTheLimit) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the thread sanitizer's shadow does not fit an address-space limit";
#endif
    MEMORYSTATUSEX status = {};
    // dwLength is still 0 here, and the call must refuse a structure whose size was not filled in.
    EXPECT_FALSE(GlobalMemoryStatusEx(&status));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    QZTEST::Child child = QZTEST::ForkChild([] {
        struct rlimit limit = {};
        // The limit is 16 GiB, 17179869184 bytes; the 64-bit type is needed because 16 << 30 does
        // not fit an int. Lowering the hard limit cannot be undone without privilege, hence the
        // child.
        limit.rlim_cur = limit.rlim_max = rlim_t{16} << 30;
        setrlimit(RLIMIT_AS, &limit);
        MEMORYSTATUSEX s = {};
        s.dwLength = sizeof s;
        if (!GlobalMemoryStatusEx(&s)) return 1;
        // The total must equal the limit exactly, while the available part must be smaller because
        // the running child already has mappings.
        const bool bOk = s.ullTotalVirtual == (DWORDLONG{16} << 30) &&
                         s.ullAvailVirtual < s.ullTotalVirtual && s.ullTotalPhys > 0 &&
                         s.ullAvailPhys <= s.ullTotalPhys && s.ullTotalPageFile > 0;
        return bOk ? c_nAsExpected : c_nNotAsExpected;
    });
    EXPECT_EQ(child.WaitFor(c_nHangGuardSeconds), c_nAsExpected);
}

}  // namespace
