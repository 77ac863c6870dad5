// Process and thread ids, threads with alternate signal stacks, Sleep,
// TerminateProcess and the debugger calls.
//
// The ids are cached (the process id per process, the thread id per
// thread); a fork handler clears both caches in the child, so a forked
// child reports its own ids.  A process start-up initialiser gives the main
// thread its alternate signal stack and registers that fork handler.
#include "platform/thread.h"

#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>

#include "platform/syscalls.h"
#include "platform/waitable.h"
#include "thread_internal.h"
#include "win/process.h"

namespace QZPLAT {
namespace {

// Zero means not read yet. Relaxed order is enough: threads that find zero together all store the
// same id, and no other data depends on it.
constinit std::atomic<DWORD> s_dwProcessId{0};
// Starts at zero in each new thread, which makes the first GetCurrentThreadId there ask the
// kernel.
constinit thread_local DWORD t_dwThreadId = 0;
// Read by DebugBreak to decide whether a SIGTRAP would be handled.
constinit std::atomic<bool> s_bCrashHooksActive{false};
// Set per thread, so one thread handling a fault does not change what DebugBreak does on the
// others.
constinit thread_local bool t_bInFaultDispatcher = false;

// Large enough for the crash path, which starts the dumper from the
// signal handler.
constexpr size_t c_nAltStackSize = 64 * 1024;

// An alternate signal stack this code installed (base null: the thread
// already had one, which is left alone).
struct AltStack {
    // Start of the whole mapping, guard page included, and not the address given to sigaltstack;
    // munmap needs this one.
    void* m_pBase = nullptr;
    size_t m_cbMapping = 0;
};

// Acts on the calling thread only, because an alternate stack belongs to a thread. Returns true
// with *pStack unchanged when a stack is already enabled, and false when mapping or enabling one
// fails. *pStack is filled only after sigaltstack has accepted the new stack, so RemoveAltStack
// does nothing in the other cases.
bool InstallAltStack(AltStack* pStack) {
    stack_t current;
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return true;
    size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t cbStack = std::max(c_nAltStackSize, static_cast<size_t>(sysconf(_SC_SIGSTKSZ)));
    // Rounds up to whole pages, so that the guard page and the stack each begin on a page
    // boundary. With 4096-byte pages 65536 stays as it is and 65537 becomes 69632.
    cbStack = (cbStack + cbPage - 1) / cbPage * cbPage;
    // One inaccessible guard page below the stack, so an overflow of the
    // handler itself faults instead of overwriting other memory.
    size_t cbMapping = cbStack + cbPage;
    void* pBase = g_sys.mmap(nullptr, cbMapping, PROT_READ | PROT_WRITE,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (pBase == MAP_FAILED) return false;
    mprotect(pBase, cbPage, PROT_NONE);
    stack_t ss = {};
    // ss_sp is the lowest usable address, so it has to skip the guard page; ss_size leaves that
    // page out as well.
    ss.ss_sp = static_cast<char*>(pBase) + cbPage;
    ss.ss_size = cbStack;
    if (sigaltstack(&ss, nullptr) != 0) {
        g_sys.munmap(pBase, cbMapping);
        return false;
    }
    pStack->m_pBase = pBase;
    pStack->m_cbMapping = cbMapping;
    return true;
}

// Must run on the thread that installed the stack. The stack is disabled before it is unmapped,
// since a signal arriving in between would otherwise be delivered onto memory that is gone.
void RemoveAltStack(AltStack* pStack) {
    if (pStack->m_pBase == nullptr) return;
    stack_t ss = {};
    ss.ss_flags = SS_DISABLE;
    sigaltstack(&ss, nullptr);
    g_sys.munmap(pStack->m_pBase, pStack->m_cbMapping);
    // Makes a second call do nothing instead of unmapping the same range again.
    pStack->m_pBase = nullptr;
}

// The child has a single thread, a copy of the one that called fork, so clearing that thread's own
// cached id is enough.
void ClearIdCachesInChild() {
    s_dwProcessId.store(0, std::memory_order_relaxed);
    t_dwThreadId = 0;
}

// The main thread's stack is never removed.
__attribute__((constructor(101))) void PrepareMainThread() {
    EnsureAltSignalStack();
    pthread_atfork(nullptr, nullptr, ClearIdCachesInChild);
}

// Shared state of one thread, used by the thread itself and by holders of its handle. m_mutex
// guards the id, the done flag and the exit code, and m_cond is broadcast when the id is known and
// again when the thread has finished. The running thread holds its own reference, so closing the
// handle early does not destroy the object under it.
class Thread : public Waitable {
public:
    Thread(LPTHREAD_START_ROUTINE pfnStart, LPVOID pParameter)
        : m_pfnStart(pfnStart), m_pParameter(pParameter) {
        InitMonotonicCond(&m_cond);
    }
    ~Thread() override {
        pthread_cond_destroy(&m_cond);
        pthread_mutex_destroy(&m_mutex);
    }

    // pthread start routine; pArg is a heap-allocated reference that keeps
    // the object alive while the thread runs.
    static void* Entry(void* pArg) {
        // Takes over the reference allocated by CreateThread and drops it when Entry returns. It
        // may be the last one, so self must not be used after that.
        std::unique_ptr<std::shared_ptr<Thread>> pSelf(static_cast<std::shared_ptr<Thread>*>(pArg));
        Thread& self = **pSelf;
        AltStack altStack;
        InstallAltStack(&altStack);
        {
            ScopedPthreadLock guard(&self.m_mutex);
            // Published before the start routine runs, so WaitForThreadId does not depend on how
            // long that routine takes.
            self.m_dwThreadId = GetCurrentThreadId();
            pthread_cond_broadcast(&self.m_cond);
        }
        // Runs without the mutex; holding it would block ThreadId, ExitCode and Wait in other
        // threads until the routine returned.
        DWORD dwExitCode = self.m_pfnStart(self.m_pParameter);
        RemoveAltStack(&altStack);
        {
            ScopedPthreadLock guard(&self.m_mutex);
            // The code and the flag change under one lock, so whoever sees m_bDone also sees the
            // final exit code. Several threads may be waiting, hence the broadcast.
            self.m_dwExitCode = dwExitCode;
            self.m_bDone = true;
            pthread_cond_broadcast(&self.m_cond);
        }
        return nullptr;
    }

    // Blocks until Entry has stored the id. The condition is tested again after each wake-up,
    // because a condition variable can wake without cause.
    DWORD WaitForThreadId() {
        ScopedPthreadLock guard(&m_mutex);
        while (m_dwThreadId == 0) CondWaitUntil(&m_cond, &m_mutex, nullptr);
        return m_dwThreadId;
    }

    // Returns 0 while the new thread has not yet reached Entry's first lock.
    DWORD ThreadId() {
        ScopedPthreadLock guard(&m_mutex);
        return m_dwThreadId;
    }

    // A routine that itself returns STILL_ACTIVE looks as if it were still running; Wait tells the
    // two apart.
    DWORD ExitCode() {
        ScopedPthreadLock guard(&m_mutex);
        return m_bDone ? m_dwExitCode : STILL_ACTIVE;
    }

    // m_bDone is never reset, so once the thread has finished every later wait succeeds too, for
    // any number of waiters.
    DWORD Wait(DWORD dwMilliseconds) override {
        WaitLimit limit(dwMilliseconds);
        ScopedPthreadLock guard(&m_mutex);
        return CondWaitReady(&m_cond, &m_mutex, limit, [this] { return m_bDone; }) ? WAIT_OBJECT_0
                                                                                   : WAIT_TIMEOUT;
    }

private:
    const LPTHREAD_START_ROUTINE m_pfnStart;
    const LPVOID m_pParameter;
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_cond;
    DWORD m_dwThreadId = 0;
    bool m_bDone = false;
    DWORD m_dwExitCode = STILL_ACTIVE;
};

}  // namespace

// The local record is dropped on return, so a stack installed here stays in place. A repeated call
// on the same thread finds it enabled and maps nothing.
bool EnsureAltSignalStack() {
    AltStack stack;
    return InstallAltStack(&stack);
}

// Returns the previous state, so a caller can restore it.
bool SetCrashHooksActive(bool bActive) { return s_bCrashHooksActive.exchange(bActive); }

bool SetThreadInFaultDispatcher(bool bInside) {
    bool bOld = t_bInFaultDispatcher;
    t_bInFaultDispatcher = bInside;
    return bOld;
}

// The pseudo handle means whichever thread asks, so it needs no lookup. A real handle is compared
// by thread id; a handle that is not a thread's gives false.
bool IsCurrentThreadHandle(HANDLE h) {
    if (h == CurrentThreadPseudoHandle()) return true;
    std::shared_ptr<Thread> pThread = LookupHandle<Thread>(h);
    return pThread && pThread->ThreadId() == GetCurrentThreadId();
}

}  // namespace QZPLAT

extern "C" {

DWORD GetCurrentProcessId(void) {
    DWORD dwPid = QZPLAT::s_dwProcessId.load(std::memory_order_relaxed);
    if (dwPid == 0) {
        dwPid = static_cast<DWORD>(getpid());
        QZPLAT::s_dwProcessId.store(dwPid, std::memory_order_relaxed);
    }
    return dwPid;
}

DWORD GetCurrentThreadId(void) {
    if (QZPLAT::t_dwThreadId == 0) QZPLAT::t_dwThreadId = static_cast<DWORD>(gettid());
    return QZPLAT::t_dwThreadId;
}

HANDLE GetCurrentProcess(void) { return QZPLAT::CurrentProcessPseudoHandle(); }
HANDLE GetCurrentThread(void) { return QZPLAT::CurrentThreadPseudoHandle(); }

// Starts a detached pthread and returns a handle through which it can be waited for. The only flag
// accepted is STACK_SIZE_PARAM_IS_A_RESERVATION, so a suspended start is refused.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId) {
    if (lpStartAddress == nullptr || (dwCreationFlags & ~STACK_SIZE_PARAM_IS_A_RESERVATION) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto pThread = std::make_shared<QZPLAT::Thread>(lpStartAddress, lpParameter);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // No one joins the pthread: its end is reported through Thread's condition variable, and a
    // detached thread frees its own resources.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (dwStackSize != 0) {
        size_t cbPage = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        size_t cbStack =
            std::max(static_cast<size_t>(dwStackSize), static_cast<size_t>(PTHREAD_STACK_MIN));
        // Raised to the system minimum, then rounded up to whole pages: with 4096-byte pages and a
        // minimum of 16384, a request for 20000 becomes 20480.
        pthread_attr_setstacksize(&attr, (cbStack + cbPage - 1) / cbPage * cbPage);
    }
    // The new thread's own reference. Entry owns it once pthread_create succeeds; if that fails
    // Entry never runs, and it is deleted below.
    auto* pArg = new std::shared_ptr<QZPLAT::Thread>(pThread);
    pthread_t thread;
    int rc = QZPLAT::g_sys.pthread_create(&thread, &attr, &QZPLAT::Thread::Entry, pArg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete pArg;
        // EAGAIN is pthread's "no resources for another thread".
        QZPLAT::SetLastErrorFromErrno(rc == EAGAIN ? ENOMEM : rc);
        return nullptr;
    }
    // Registered only once the thread exists, so a failed creation leaves no handle behind. The
    // thread may already have finished by now; pThread keeps the object alive.
    HANDLE h = QZPLAT::RegisterHandle(pThread);
    if (lpThreadId != nullptr) *lpThreadId = pThread->WaitForThreadId();
    return h;
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
    std::shared_ptr<QZPLAT::Thread> pThread = QZPLAT::LookupHandle<QZPLAT::Thread>(hThread);
    if (!pThread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *lpExitCode = pThread->ExitCode();
    return TRUE;
}

// INFINITE never returns. Any other delay is split into seconds and nanoseconds, so 1500 becomes 1
// s and 500000000 ns, and a signal only makes the loop continue with the time nanosleep reports as
// left.
void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE) {
        for (;;) {
            struct timespec hour = {3600, 0};
            QZPLAT::g_sys.nanosleep(&hour, nullptr);
        }
    }
    struct timespec req = {static_cast<time_t>(dwMilliseconds / 1000),
                           static_cast<long>(dwMilliseconds % 1000) * 1000000L};
    struct timespec rem = {0, 0};
    while (QZPLAT::g_sys.nanosleep(&req, &rem) != 0 && errno == EINTR) req = rem;
}

// Accepts only the current-process pseudo handle. _exit skips the atexit handlers, and the status
// keeps the low 8 bits: 0x103 ends as 3.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    if (hProcess != QZPLAT::CurrentProcessPseudoHandle()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    _exit(static_cast<int>(uExitCode & 0xFF));
}

BOOL IsDebuggerPresent(void) {
    // Called on the crash path too: no allocation, errno preserved.
    int savedErrno = errno;
    char buf[4096];
    size_t cb = 0;
    int fd = QZPLAT::g_sys.open("/proc/self/status", O_RDONLY | O_CLOEXEC, 0);
    if (fd >= 0) {
        // One byte is held back for the terminator, and short reads are continued. If the file
        // cannot be opened cb stays 0, the text is empty and the answer is FALSE.
        while (cb < sizeof buf - 1) {
            ssize_t n = QZPLAT::g_sys.read(fd, buf + cb, sizeof buf - 1 - cb);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            cb += static_cast<size_t>(n);
        }
        QZPLAT::g_sys.close(fd);
    }
    buf[cb] = '\0';
    errno = savedErrno;
    // The leading newline ties the match to the start of a line.
    const char* p = strstr(buf, "\nTracerPid:");
    if (p == nullptr) return FALSE;
    p += strlen("\nTracerPid:");
    while (*p == ' ' || *p == '\t') ++p;
    // The tracer's id is 0 when there is none, and a real one starts with a nonzero digit, so the
    // first character decides.
    return *p >= '1' && *p <= '9' ? TRUE : FALSE;
}

// An unhandled SIGTRAP would end the process, so it is raised only if the crash hooks or a
// debugger can take it. Inside the fault dispatcher the hooks do not count, but a debugger still
// does.
void DebugBreak(void) {
    bool bHooks = QZPLAT::s_bCrashHooksActive.load() && !QZPLAT::t_bInFaultDispatcher;
    if (bHooks || IsDebuggerPresent()) raise(SIGTRAP);
}

}  // extern "C"
