// Starting and waiting for a helper program from a crashed process (see
// platform/fault.h), and GetStartupInfoW.
//
// After a fault the heap may be corrupt and its locks held, so the start
// uses posix_spawn (no fork: a forked child of a multi-threaded process
// that needs the heap deadlocks) with file actions prepared beforehand, and
// the wait is a poll on a process descriptor.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/fault.h"
#include "platform/syscalls.h"
#include "win/process.h"

extern char** environ;

namespace QZPLAT {
namespace {

constinit std::once_flag g_actionsOnce;
constinit std::atomic<bool> g_bActionsReady{false};
posix_spawn_file_actions_t g_actions;

int64_t NowMilliseconds() {
    struct timespec ts = {};
    g_sys.clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int DecodeStatus(int nStatus) {
    if (WIFEXITED(nStatus)) return WEXITSTATUS(nStatus);
    if (WIFSIGNALED(nStatus)) return 128 + WTERMSIG(nStatus);
    return -1;
}

int Reap(pid_t pid) {
    int nStatus = 0;
    while (g_sys.waitpid(pid, &nStatus, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return DecodeStatus(nStatus);
}

// True when the process ended before the deadline (it is not reaped yet).
bool PollEnd(int fdProcess, int64_t nDeadline, bool bLimited) {
    for (;;) {
        int nTimeout = -1;
        if (bLimited) {
            const int64_t nLeft = nDeadline - NowMilliseconds();
            if (nLeft <= 0) return false;
            nTimeout = nLeft > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(nLeft);
        }
        struct pollfd pfd = {fdProcess, POLLIN, 0};
        const int n = g_sys.poll(&pfd, 1, nTimeout);
        if (n > 0) return true;
        if (n == 0) {
            // The time given ran out (the poll entry may shorten it).
            return false;
        }
        if (errno != EINTR) return false;
    }
}

// An empty signal mask and every signal at its default action.  Allocates
// nothing.
bool InitSpawnAttributes(posix_spawnattr_t* attr) {
    if (posix_spawnattr_init(attr) != 0) return false;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(attr, &none);
    posix_spawnattr_setsigdefault(attr, &all);
    posix_spawnattr_setflags(attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    return true;
}

}  // namespace

void PrepareCrashHelperStart() {
    std::call_once(g_actionsOnce, [] {
        if (posix_spawn_file_actions_init(&g_actions) != 0) return;
        if (posix_spawn_file_actions_addopen(&g_actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
            posix_spawn_file_actions_addopen(&g_actions, 1, "/dev/null", O_WRONLY, 0) != 0 ||
            posix_spawn_file_actions_addopen(&g_actions, 2, "/dev/null", O_WRONLY, 0) != 0) {
            posix_spawn_file_actions_destroy(&g_actions);
            return;
        }
        g_bActionsReady.store(true);
    });
}

bool StartCrashHelper(const char* szPath, char* const* argv, DWORD* pdwProcessId) {
    posix_spawnattr_t attr;
    if (!InitSpawnAttributes(&attr)) return false;
    pid_t pid = -1;
    const int rc = g_sys.posix_spawn(&pid, szPath, g_bActionsReady.load() ? &g_actions : nullptr,
                                     &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    // Where the kernel restricts tracing (Yama), let the helper attach; the
    // helper retries its attach for a moment, since this comes after its
    // start.  Without Yama the call fails harmlessly.
    prctl(PR_SET_PTRACER, static_cast<unsigned long>(pid), 0, 0, 0);
    *pdwProcessId = static_cast<DWORD>(pid);
    return true;
}

bool WaitCrashHelper(DWORD dwProcessId, DWORD dwMilliseconds, int* pnStatus) {
    const pid_t pid = static_cast<pid_t>(dwProcessId);
    const bool bLimited = dwMilliseconds != INFINITE;
    const int64_t nDeadline = NowMilliseconds() + dwMilliseconds;
    bool bEnded = false;
    const int fdProcess = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fdProcess >= 0) {
        bEnded = PollEnd(fdProcess, nDeadline, bLimited);
        g_sys.close(fdProcess);
    } else {
        // Kernels without process descriptors: look every 10 ms.
        for (;;) {
            int nStatus = 0;
            const pid_t r = g_sys.waitpid(pid, &nStatus, WNOHANG);
            if (r == pid) {
                if (pnStatus != nullptr) *pnStatus = DecodeStatus(nStatus);
                return true;
            }
            if (r < 0 && errno != EINTR) return false;
            if (bLimited && NowMilliseconds() >= nDeadline) break;
            struct timespec slice = {0, 10 * 1000 * 1000};
            g_sys.nanosleep(&slice, nullptr);
        }
    }
    if (!bEnded) g_sys.kill(pid, SIGKILL);
    const int nStatus = Reap(pid);
    if (bEnded && pnStatus != nullptr) *pnStatus = nStatus;
    return bEnded;
}

}  // namespace QZPLAT

extern "C" void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo) {
    std::memset(lpStartupInfo, 0, sizeof *lpStartupInfo);
    lpStartupInfo->cb = sizeof *lpStartupInfo;
}
