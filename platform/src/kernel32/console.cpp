// Console control events from signals, and the run-time signal slots (see
// win/console.h and platform/signals.h).
//
// The signal handler does nothing but what is safe in signal context: for a
// console event it writes the signal number into a pipe (non-blocking; an
// event is dropped when the pipe is full), and the console-control thread
// reads it and calls the registered handlers.  A SIGTERM is a console event
// only when another process sent it; one the process raises itself runs the
// run-time handler stored for it.
//
// Removing a handler waits until every event received before the removal
// has been dispatched, so an event that came while a handler was registered
// is answered by the handlers of that moment even when its dispatch comes
// late (a run-time that holds a signal back until a blocking call returns,
// as the thread sanitizer does, hands it over just before a program removes
// its handler on the way out).  A handler therefore never waits for a thread
// that removes one; a removal made by a handler does not wait.
//
// SIGPIPE is ignored from start-up, before main: a write to a closed pipe or
// socket is an error return, never the end of the process.  The start-up
// object is linked into every program that uses the layer (the library
// names QZPLAT_StartUpAnchor as undefined on every link).
//
// A process forked after the console-control thread started has no such
// thread; its console events are lost.  The layer itself never forks.
#include "win/console.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/handle.h"
#include "platform/signals.h"
#include "platform/syscalls.h"
#include "signal_internal.h"

namespace QZPLAT {
namespace {

constexpr int c_aConsoleSignals[] = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

constinit std::atomic<SignalHandler> g_runTimeHandlers[NSIG]{};  // SIG_DFL is null
constinit std::atomic<bool> g_consoleStarted{false};
constinit std::atomic<int> g_eventWriteFd{-1};

// Serialises changes of the dispositions (never taken in signal context).
constinit std::mutex g_dispositionLock;
// Guards the handler list and the start of the console-control thread.
constinit std::mutex g_consoleLock;

// Events written to the pipe, and events dispatched (under g_dispatchLock).
constinit std::atomic<uint64_t> g_nEventsQueued{0};
constinit std::mutex g_dispatchLock;
constinit uint64_t g_nEventsDispatched = 0;
constinit thread_local bool t_bConsoleThread = false;

std::condition_variable& DispatchDone() {
    static auto* s_p = new std::condition_variable;
    return *s_p;
}

std::vector<PHANDLER_ROUTINE>& Handlers() {
    static auto* s_p = new std::vector<PHANDLER_ROUTINE>;
    return *s_p;
}

DWORD CtrlTypeOf(int sig) {
    switch (sig) {
        case SIGINT:
            return CTRL_C_EVENT;
        case SIGQUIT:
            return CTRL_BREAK_EVENT;
        case SIGHUP:
            return CTRL_CLOSE_EVENT;
        default:
            return CTRL_SHUTDOWN_EVENT;
    }
}

void RunRunTimeHandler(int sig) {
    SignalHandler handler = g_runTimeHandlers[sig].load();
    if (handler == SIG_IGN) return;
    if (handler == SIG_DFL) {
        RaiseWithDefaultAction(sig);
        return;
    }
    g_runTimeHandlers[sig].compare_exchange_strong(handler, SIG_DFL);
    handler(sig);
}

void OnSignal(int sig, siginfo_t* pInfo, void*) {
    int savedErrno = errno;
    bool bFromSelf = pInfo != nullptr && pInfo->si_code <= 0 && pInfo->si_pid == getpid();
    bool bConsole =
        sig == SIGINT || sig == SIGQUIT || sig == SIGHUP || (sig == SIGTERM && !bFromSelf);
    if (bConsole && g_consoleStarted.load()) {
        unsigned char b = static_cast<unsigned char>(sig);
        if (g_sys.write(g_eventWriteFd.load(), &b, 1) == 1) {
            g_nEventsQueued.fetch_add(1);
        }
    } else if (bConsole) {
        RaiseWithDefaultAction(sig);
    } else {
        RunRunTimeHandler(sig);
    }
    errno = savedErrno;
}

// Installs the layer's handler for a signal when the console events or a
// run-time handler need it, else the default action.  Caller holds
// g_dispositionLock.
void UpdateDisposition(int sig) {
    bool bConsole = g_consoleStarted.load() &&
                    (sig == SIGINT || sig == SIGQUIT || sig == SIGHUP || sig == SIGTERM);
    bool bRunTime = (sig == SIGABRT || sig == SIGTERM) && g_runTimeHandlers[sig].load() != SIG_DFL;
    if (!bConsole && !bRunTime && sig != SIGABRT && sig != SIGTERM) return;
    struct sigaction sa = {};
    sigemptyset(&sa.sa_mask);
    if (bConsole || bRunTime) {
        sa.sa_sigaction = OnSignal;
        sa.sa_flags = SA_SIGINFO | SA_RESTART;
    } else {
        sa.sa_handler = SIG_DFL;
    }
    g_sys.sigaction(sig, &sa, nullptr);
}

void Dispatch(int sig) {
    std::vector<PHANDLER_ROUTINE> handlers;
    {
        std::lock_guard<std::mutex> guard(g_consoleLock);
        handlers = Handlers();
    }
    DWORD dwType = CtrlTypeOf(sig);
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if ((*it)(dwType)) return;
    }
    RaiseWithDefaultAction(sig);
    _exit(128 + sig);
}

void* ConsoleControlThread(void* pArg) {
    t_bConsoleThread = true;
    int fd = static_cast<int>(reinterpret_cast<intptr_t>(pArg));
    for (;;) {
        unsigned char b = 0;
        ssize_t n = g_sys.read(fd, &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return nullptr;  // the write end is never closed
        Dispatch(b);
        {
            std::lock_guard<std::mutex> guard(g_dispatchLock);
            ++g_nEventsDispatched;
        }
        DispatchDone().notify_all();
    }
}

// Waits until the events received so far have been dispatched (not on the
// console-control thread, which dispatches them).
void WaitForReceivedEvents() {
    if (t_bConsoleThread || !g_consoleStarted.load()) return;
    const uint64_t nReceived = g_nEventsQueued.load();
    std::unique_lock<std::mutex> lock(g_dispatchLock);
    DispatchDone().wait(lock, [&] { return g_nEventsDispatched >= nReceived; });
}

// Makes the event pipe and the console-control thread, then takes the
// signals over.  Caller holds g_consoleLock.  FALSE with the last error.
BOOL StartConsoleEvents() {
    int fds[2];
    if (g_sys.pipe2(fds, O_CLOEXEC) != 0) {
        SetLastErrorFromErrno(errno);
        return FALSE;
    }
    int flags = g_sys.fcntl_int(fds[1], F_GETFL, 0);
    if (flags < 0 || g_sys.fcntl_int(fds[1], F_SETFL, flags | O_NONBLOCK) != 0) {
        SetLastErrorFromErrno(errno);
        g_sys.close(fds[0]);
        g_sys.close(fds[1]);
        return FALSE;
    }
    // The thread starts with the console signals blocked, so that they are
    // never handled on it.
    sigset_t set, old;
    sigemptyset(&set);
    for (int sig : c_aConsoleSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old);
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = g_sys.pthread_create(&thread, &attr, ConsoleControlThread,
                                  reinterpret_cast<void*>(static_cast<intptr_t>(fds[0])));
    pthread_attr_destroy(&attr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        // EAGAIN is pthread's "no resources for another thread".
        SetLastErrorFromErrno(rc == EAGAIN ? ENOMEM : rc);
        g_sys.close(fds[0]);
        g_sys.close(fds[1]);
        return FALSE;
    }
    g_eventWriteFd.store(fds[1]);
    g_consoleStarted.store(true);
    std::lock_guard<std::mutex> guard(g_dispositionLock);
    for (int sig : c_aConsoleSignals) UpdateDisposition(sig);
    return TRUE;
}

struct ProcessStartUp {
    ProcessStartUp() {
        struct sigaction sa = {};
        sa.sa_handler = SIG_IGN;
        sigemptyset(&sa.sa_mask);
        g_sys.sigaction(SIGPIPE, &sa, nullptr);
    }
};
ProcessStartUp g_processStartUp;

}  // namespace

void RaiseWithDefaultAction(int sig) {
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    g_sys.sigaction(sig, &sa, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

SignalHandler SetRunTimeSignalHandler(int sig, SignalHandler handler) {
    if (sig <= 0 || sig >= NSIG) {
        errno = EINVAL;
        return SIG_ERR;
    }
    std::lock_guard<std::mutex> guard(g_dispositionLock);
    SignalHandler old = g_runTimeHandlers[sig].exchange(handler);
    UpdateDisposition(sig);
    return old;
}

}  // namespace QZPLAT

extern "C" {
// Named as undefined on every link of the layer, so that this file, and its
// start-up object with it, is always linked.
int QZPLAT_StartUpAnchor = 0;
}

extern "C" BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE HandlerRoutine, BOOL bAdd) {
    if (HandlerRoutine == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::unique_lock<std::mutex> guard(QZPLAT::g_consoleLock);
    std::vector<PHANDLER_ROUTINE>& handlers = QZPLAT::Handlers();
    if (bAdd) {
        if (!QZPLAT::g_consoleStarted.load() && !QZPLAT::StartConsoleEvents()) return FALSE;
        handlers.push_back(HandlerRoutine);
        return TRUE;
    }
    guard.unlock();
    QZPLAT::WaitForReceivedEvents();
    guard.lock();
    for (auto it = handlers.rbegin(); it != handlers.rend(); ++it) {
        if (*it == HandlerRoutine) {
            handlers.erase(std::next(it).base());
            return TRUE;
        }
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}
