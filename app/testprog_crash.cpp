// A test program that starts as the notifier does (the entry point's
// StartProcess: command line, suffix, crash handling and hooks) and then
// fails as its first argument says.  Further arguments:
//   --short-wait   the dumper wait ends after 300 ms (through g_sys.poll);
//   --debugger     a debugger is reported present (through g_sys.open);
// and whatever the notifier takes ("--stp <suffix>").
#include <windows.h>

#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <string>

#include "platform/syscalls.h"
#include "std/base/fatal.h"
#include "std/dumper/crashdump.h"
#include "std/startup/startup.h"
#include "winmain.h"

// Outside the anonymous namespace, so the compiler cannot know every
// class that overrides Act.
struct PureBase;
PureBase* volatile g_pUnderConstruction = nullptr;
void CallUnderConstruction();

struct PureBase {
    PureBase() {
        g_pUnderConstruction = this;
        CallUnderConstruction();
    }
    virtual ~PureBase() = default;
    virtual void Act() = 0;
};

// Called while only the base is constructed: its pure function.
__attribute__((noinline)) void CallUnderConstruction() { g_pUnderConstruction->Act(); }
struct PureDerived : PureBase {
    void Act() override { g_pUnderConstruction = nullptr; }
};

namespace {

// The deliberate faults below are left to the fault handlers: the
// undefined-behaviour sanitizer would stop them first.
#define QZ_DELIBERATE_FAULT __attribute__((noinline, no_sanitize("undefined")))

// Null, as far as the compiler knows.
int* volatile g_pnNull = nullptr;
// Bounds the recursion for the compiler's sake; never reached.
volatile int g_nDepthLimit = 1 << 30;

int (*g_pfnRealPoll)(struct pollfd*, nfds_t, int) = nullptr;
int (*g_pfnRealOpen)(const char*, int, mode_t) = nullptr;
std::string g_strFakeStatus;

int ShortPoll(struct pollfd* pfds, nfds_t n, int nTimeout) {
    return g_pfnRealPoll(pfds, n, nTimeout < 0 || nTimeout > 300 ? 300 : nTimeout);
}

int OpenWithTracer(const char* szPath, int nFlags, mode_t mode) {
    if (strcmp(szPath, "/proc/self/status") == 0) szPath = g_strFakeStatus.c_str();
    return g_pfnRealOpen(szPath, nFlags, mode);
}

QZ_DELIBERATE_FAULT void CrashByNullWrite() {
    *g_pnNull = 1;
}

QZ_DELIBERATE_FAULT int CrashByNullRead() { return *g_pnNull; }

__attribute__((noinline)) int OverflowStack(int n) {
    volatile char achFrame[4096];
    achFrame[0] = static_cast<char>(n);
    if (n >= g_nDepthLimit) return 0;
    return OverflowStack(n + 1) + achFrame[0];
}

DWORD WINAPI OverflowOnThread(LPVOID) { return static_cast<DWORD>(OverflowStack(0)); }

__attribute__((noinline)) void CrashByAbort() { std::abort(); }

__attribute__((noinline)) void CrashByTerminate() { std::terminate(); }

__attribute__((noinline)) void CrashByPureCall() { PureDerived derived; }

__attribute__((noinline)) void CrashByAllocation() {
    struct rlimit limit = {};
    limit.rlim_cur = limit.rlim_max = rlim_t{4} << 30;
    setrlimit(RLIMIT_AS, &limit);
    char* volatile p = new char[size_t{8} << 30];
    p[0] = 1;
}

std::atomic<bool> g_bStop{false};

DWORD WINAPI AllocateForEver(LPVOID) {
    while (!g_bStop.load()) {
        void* volatile p = malloc(128);
        free(p);
    }
    return 0;
}

__attribute__((noinline)) void CorruptHeap() {
    for (int i = 0; i < 8; ++i) CloseHandle(CreateThread(nullptr, 0, AllocateForEver, nullptr, 0, nullptr));
    void* volatile p = malloc(64);
    // A second free of one block: the heap sees the damage and aborts.
    free(p);
    free(p);
    g_bStop.store(true);
}

__attribute__((noinline)) void FatalTrapInTheWork() {
    QZSTD_Initialize();
    QZSTD_FatalTrap();
}

pthread_barrier_t g_barrier;

QZ_DELIBERATE_FAULT DWORD WINAPI CrashingThread(LPVOID) {
    pthread_barrier_wait(&g_barrier);
    *g_pnNull = 2;
    return 0;
}

void TwoThreadsCrash() {
    pthread_barrier_init(&g_barrier, nullptr, 2);
    HANDLE ahThreads[2];
    for (HANDLE& h : ahThreads) h = CreateThread(nullptr, 0, CrashingThread, nullptr, 0, nullptr);
    WaitForSingleObject(ahThreads[0], INFINITE);
    WaitForSingleObject(ahThreads[1], INFINITE);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string strMode = argc > 1 ? argv[1] : "";
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "--short-wait") == 0) {
            g_pfnRealPoll = QZPLAT::g_sys.poll;
            QZPLAT::g_sys.poll = ShortPoll;
        } else if (strcmp(argv[i], "--debugger") == 0) {
            g_strFakeStatus = std::string(getenv("TERNAVO_PLATFORM_ROOT")) + "/fake_status";
            FILE* pFile = fopen(g_strFakeStatus.c_str(), "w");
            fputs("Name:\ttestprog\nTracerPid:\t1\n", pFile);
            fclose(pFile);
            g_pfnRealOpen = QZPLAT::g_sys.open;
            QZPLAT::g_sys.open = OpenWithTracer;
        }
    }
    CommandLineBuffers buffers;
    ProcessHooks hooks;
    StartProcess(buffers, hooks);
    if (strMode == "null-write") CrashByNullWrite();
    if (strMode == "null-read") return CrashByNullRead();
    if (strMode == "stack-main") return OverflowStack(0);
    if (strMode == "stack-thread") {
        HANDLE hThread = CreateThread(nullptr, 0, OverflowOnThread, nullptr, 0, nullptr);
        WaitForSingleObject(hThread, INFINITE);
    }
    if (strMode == "abort") CrashByAbort();
    if (strMode == "terminate") CrashByTerminate();
    if (strMode == "purecall") CrashByPureCall();
    if (strMode == "nomemory") CrashByAllocation();
    if (strMode == "heap") CorruptHeap();
    if (strMode == "fataltrap") FatalTrapInTheWork();
    if (strMode == "two-threads") TwoThreadsCrash();
    if (strMode == "raise") {
        // An exception no handler continues: with a debugger reported
        // present the crash path writes the dump and continues.
        RaiseException(0xE0000001, 0, 0, nullptr);
        std::printf("continued\n");
    }
    if (strMode == "diag") {
        RaiseException(QZDUMPER::c_dwDiagnostic, 0, 0, nullptr);
        std::printf("continued\n");
    }
    if (strMode == "after-finish") {
        FinishProcess(buffers, hooks);
        CrashByNullWrite();
        return 0;
    }
    FinishProcess(buffers, hooks);
    return 0;
}
