/*
 * Exercises ids, thread handles, Sleep, TerminateProcess and the debugger calls against the real
 * system where possible. Cases that end or trace a process run in a forked child, whose exit code
 * carries the outcome back. Refused thread creation and interrupted sleeps are produced by
 * replacing entries of the g_sys table for the length of a scope. The SIGTRAP test installs its
 * own handler and puts the old one back at the end.
 */
#include "platform/thread.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/syscalls.h"
#include "tests/support/child_process.h"
#include "win/process.h"
#include "win/sync.h"
#include "win/time.h"

namespace {

bool HasAltSignalStack() {
    stack_t ss;
    return sigaltstack(nullptr, &ss) == 0 && (ss.ss_flags & SS_DISABLE) == 0 && ss.ss_size > 0;
}

// The parent reads both ids before forking, so the child starts with filled caches. Without the
// fork handler it would report the parent's ids.
TEST(ProcessIdsTest, CachedIdsStayRightAfterFork) {
    EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
    EXPECT_EQ(GetCurrentThreadId(), static_cast<DWORD>(gettid()));
    DWORD dwOtherThread = 0;
    std::thread([&] { dwOtherThread = GetCurrentThreadId(); }).join();
    EXPECT_NE(dwOtherThread, GetCurrentThreadId());
    QZTEST::Child child = QZTEST::ForkChild([] {
        bool bRight = GetCurrentProcessId() == static_cast<DWORD>(getpid()) &&
                      GetCurrentThreadId() == static_cast<DWORD>(gettid());
        return bRight ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_NE(GetCurrentProcess(), GetCurrentThread());
    // Closing a pseudo handle succeeds.
    EXPECT_TRUE(CloseHandle(GetCurrentThread()));
}

// The test fills hGo before the thread starts. The other two fields are written by the thread and
// read only after the wait for its end.
struct ThreadArgs {
    HANDLE hGo;
    DWORD dwSeenId = 0;
    bool bAltStack = false;
};

// Blocks on hGo, so the test can look at the thread while it is certain to be running; 42 is the
// exit code it checks afterwards.
DWORD WINAPI WaitThenReport(LPVOID pParam) {
    auto* pArgs = static_cast<ThreadArgs*>(pParam);
    pArgs->dwSeenId = GetCurrentThreadId();
    pArgs->bAltStack = HasAltSignalStack();
    WaitForSingleObject(pArgs->hGo, INFINITE);
    return 42;
}

TEST(ThreadTest, RunsWaitsAndReportsItsExitCode) {
    EXPECT_TRUE(HasAltSignalStack()) << "the main thread has one from start-up";
    ThreadArgs args;
    args.hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    DWORD dwId = 0;
    HANDLE hThread = CreateThread(nullptr, 0, &WaitThenReport, &args, 0, &dwId);
    ASSERT_NE(hThread, nullptr);
    EXPECT_NE(dwId, 0u);
    DWORD dwCode = 0;
    EXPECT_TRUE(GetExitCodeThread(hThread, &dwCode));
    EXPECT_EQ(dwCode, STILL_ACTIVE);
    EXPECT_EQ(WaitForSingleObject(hThread, 0), WAIT_TIMEOUT);
    SetEvent(args.hGo);
    EXPECT_EQ(WaitForSingleObject(hThread, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hThread, 0), WAIT_OBJECT_0) << "stays signalled";
    EXPECT_TRUE(GetExitCodeThread(hThread, &dwCode));
    EXPECT_EQ(dwCode, 42u);
    EXPECT_EQ(args.dwSeenId, dwId);
    EXPECT_TRUE(args.bAltStack);
    EXPECT_TRUE(CloseHandle(hThread));
    SetLastError(0);
    // The handle is valid but of another type, so the typed lookup finds no thread and the error
    // is 6, ERROR_INVALID_HANDLE.
    EXPECT_FALSE(GetExitCodeThread(args.hGo, &dwCode)) << "an event is not a thread";
    EXPECT_EQ(GetLastError(), 6u);
    CloseHandle(args.hGo);
}

DWORD WINAPI ReturnZero(LPVOID) { return 0; }

// Like pthread_create, returns the error number instead of setting errno.
int RefuseThreads(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ThreadTest, CreationFailures) {
    SetLastError(0);
    EXPECT_EQ(CreateThread(nullptr, 0, &ReturnZero, nullptr, CREATE_SUSPENDED, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), 87u);
    {
        // The replacement ends with this block, so the creation further down makes a real thread.
        // EAGAIN is turned into ENOMEM first, which gives error 8, ERROR_NOT_ENOUGH_MEMORY.
        QZPLAT::ScopedSysCall refuse(&QZPLAT::g_sys.pthread_create, &RefuseThreads);
        EXPECT_EQ(CreateThread(nullptr, 0, &ReturnZero, nullptr, 0, nullptr), nullptr);
        EXPECT_EQ(GetLastError(), 8u);
    }
    // A small requested stack is raised to what the system needs.
    HANDLE h =
        CreateThread(nullptr, 1, &ReturnZero, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    CloseHandle(h);
}

// Sleep goes through g_sys.nanosleep and resumes with the remaining time
// after a signal.
std::vector<struct timespec> g_sleeps;
// The first call reports an interruption with 0.2 s left, later ones succeed. It knows the first
// call by the size of g_sleeps, so the list has to be empty when the test starts.
int RecordSleep(const struct timespec* req, struct timespec* rem) {
    g_sleeps.push_back(*req);
    if (g_sleeps.size() == 1) {
        rem->tv_sec = 0;
        rem->tv_nsec = 200000000;
        errno = EINTR;
        return -1;
    }
    return 0;
}

// No time really passes. The second request must be the 200000000 ns reported as left, not the
// full 1.5 s again.
TEST(SleepTest, RequestsTheDelayAndResumesAfterSignals) {
    QZPLAT::ScopedSysCall sleep(&QZPLAT::g_sys.nanosleep, &RecordSleep);
    Sleep(1500);
    ASSERT_EQ(g_sleeps.size(), 2u);
    EXPECT_EQ(g_sleeps[0].tv_sec, 1);
    EXPECT_EQ(g_sleeps[0].tv_nsec, 500000000);
    EXPECT_EQ(g_sleeps[1].tv_sec, 0);
    EXPECT_EQ(g_sleeps[1].tv_nsec, 200000000);
}

TEST(TerminateProcessTest, EndsOnlyTheCurrentProcessAtOnce) {
    // Each way out has its own code: 50 if exit handlers ran, 60 if TerminateProcess returned, 3
    // for the low byte of 0x103.
    QZTEST::Child child = QZTEST::ForkChild([] {
        atexit([] { _exit(50); });
        TerminateProcess(GetCurrentProcess(), 0x103);
        return 60;
    });
    EXPECT_EQ(child.Wait(), 3) << "low 8 bits, no exit handlers";
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetLastError(0);
    EXPECT_FALSE(TerminateProcess(hEvent, 1));
    EXPECT_EQ(GetLastError(), 6u);
    CloseHandle(hEvent);
}

// The first check holds only if the test program itself is not being traced. The child asks to be
// traced by its parent and returns 2 where the system forbids that, which skips the test.
TEST(DebuggerTest, PresentOnlyWhileTraced) {
    EXPECT_FALSE(IsDebuggerPresent());
    QZTEST::Child child = QZTEST::ForkChild([&] {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) return 2;
        return IsDebuggerPresent() ? 0 : 1;
    });
    int rc = child.Wait();
    if (rc == 2) GTEST_SKIP() << "tracing is not permitted here";
    EXPECT_EQ(rc, 0);
}

// Atomic because the signal handler increments it.
std::atomic<int> g_traps{0};

// The handler counts traps and keeps SIGTRAP from ending the process. raise returns only after the
// handler has run, so the count can be read at once. The expected zeros need a run without a
// debugger.
TEST(DebuggerTest, BreakRaisesOnlyWhenSomeoneListens) {
    struct sigaction sa = {}, old = {};
    sa.sa_handler = [](int) { ++g_traps; };
    sigaction(SIGTRAP, &sa, &old);
    struct Row {
        bool bHooks;
        bool bInDispatcher;
        int traps;
    } rows[] = {
        {false, false, 0},
        {true, false, 1},
        {true, true, 0},
        {false, true, 0},
    };
    for (const Row& row : rows) {
        g_traps = 0;
        QZPLAT::SetCrashHooksActive(row.bHooks);
        QZPLAT::SetThreadInFaultDispatcher(row.bInDispatcher);
        DebugBreak();
        EXPECT_EQ(g_traps.load(), row.traps) << row.bHooks << row.bInDispatcher;
    }
    // The last row left the dispatcher flag set and the hooks off, so these calls return true and
    // false, and leave both off for later tests.
    EXPECT_TRUE(QZPLAT::SetThreadInFaultDispatcher(false)) << "returns the previous value";
    EXPECT_FALSE(QZPLAT::SetCrashHooksActive(false));
    sigaction(SIGTRAP, &old, nullptr);
}

}  // namespace
