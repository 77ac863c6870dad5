#include "win/console.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "platform/syscalls.h"
#include "tests/support/child_process.h"

namespace {

// Handler state of the child process.  A record per call: the control type
// and whether the call ran on a thread other than the main one.
struct Record {
    DWORD dwType;
    bool bOtherThread;
};
pid_t g_mainTid = 0;
int g_recordFd = -1;
BOOL g_result = TRUE;

pid_t Tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

BOOL WINAPI RecordingHandler(DWORD dwType) {
    Record r{dwType, Tid() != g_mainTid};
    (void)!write(g_recordFd, &r, sizeof r);
    return g_result;
}

BOOL WINAPI RefusingHandler(DWORD) { return FALSE; }

BOOL WINAPI TakingHandler(DWORD dwType) {
    Record r{dwType + 100, Tid() != g_mainTid};
    (void)!write(g_recordFd, &r, sizeof r);
    return TRUE;
}

// Reads one record, waiting at most 30 s (only so that a fault ends the
// test instead of hanging it).
bool ReadRecord(int fd, Record* pRecord) {
    struct pollfd pfd = {fd, POLLIN, 0};
    int rc;
    while ((rc = poll(&pfd, 1, 30000)) < 0 && errno == EINTR) {
    }
    if (rc != 1) return false;
    return read(fd, pRecord, sizeof *pRecord) == sizeof *pRecord;
}

// Sets up a child: no core files from the signals, records to this pipe.
void InitChild(const QZTEST::Pipe& records) {
    struct rlimit rl = {0, 0};
    setrlimit(RLIMIT_CORE, &rl);
    g_mainTid = Tid();
    g_recordFd = records.writeFd;
}

TEST(ConsoleTest, SignalsReachHandlerOnAnotherThread) {
    struct Row {
        int sig;
        DWORD dwType;
    } rows[] = {{SIGINT, CTRL_C_EVENT},
                {SIGQUIT, CTRL_BREAK_EVENT},
                {SIGHUP, CTRL_CLOSE_EVENT},
                {SIGTERM, CTRL_SHUTDOWN_EVENT}};
    for (const Row& r : rows) {
        QZTEST::Pipe ready;
        QZTEST::Child child = QZTEST::ForkChild([&] {
            QZTEST::Pipe records;
            InitChild(records);
            // The one registered last is asked first; FALSE passes the event on.
            if (!SetConsoleCtrlHandler(RecordingHandler, TRUE)) return 20;
            if (!SetConsoleCtrlHandler(RefusingHandler, TRUE)) return 20;
            ready.Send('r');
            Record rec;
            if (!ReadRecord(records.readFd, &rec)) return 12;
            if (rec.dwType != r.dwType) return 10;
            if (!rec.bOtherThread) return 11;
            // Events are handled one after the other: a second one handled
            // shows that the first, answered TRUE, left the process alive.
            // A handler registered later that answers TRUE takes the event.
            if (!SetConsoleCtrlHandler(TakingHandler, TRUE)) return 20;
            kill(getpid(), SIGINT);
            if (!ReadRecord(records.readFd, &rec) || rec.dwType != CTRL_C_EVENT + 100) return 13;
            return 0;
        });
        ASSERT_EQ(ready.Receive(), 'r');
        child.Kill(r.sig);  // sent by another process
        EXPECT_EQ(child.Wait(), 0) << "signal " << r.sig;
    }
}

TEST(ConsoleTest, UnhandledEventEndsTheProcess) {
    enum Setup { kNone, kRegisteredThenRemoved, kRefusing, kAcceptingSelfTerm };
    struct Row {
        Setup setup;
        int sig;
    } rows[] = {
        {kNone, SIGINT},
        {kRegisteredThenRemoved, SIGHUP},
        {kRefusing, SIGTERM},
        {kRefusing, SIGQUIT},
        // A SIGTERM the process raises itself is no console event: with no
        // run-time handler it ends the process although a handler would take
        // the event.
        {kAcceptingSelfTerm, SIGTERM},
    };
    for (const Row& r : rows) {
        QZTEST::Pipe ready;
        QZTEST::Child child = QZTEST::ForkChild([&] {
            QZTEST::Pipe records;
            InitChild(records);
            g_result = r.setup == kAcceptingSelfTerm;
            if (r.setup != kNone && !SetConsoleCtrlHandler(RecordingHandler, TRUE)) return 20;
            if (r.setup == kRegisteredThenRemoved) {
                if (!SetConsoleCtrlHandler(RecordingHandler, FALSE)) return 21;
                if (SetConsoleCtrlHandler(RecordingHandler, FALSE)) return 22;  // not registered
            }
            if (r.setup == kAcceptingSelfTerm) {
                raise(r.sig);
                return 23;
            }
            ready.Send('r');
            Record rec;
            ReadRecord(records.readFd, &rec);
            struct pollfd none = {-1, 0, 0};
            poll(&none, 1, 30000);  // the signal should end the process before this
            return 0;
        });
        if (r.setup != kAcceptingSelfTerm) {
            ASSERT_EQ(ready.Receive(), 'r');
            child.Kill(r.sig);
        }
        EXPECT_EQ(child.Wait(), 128 + r.sig) << "setup " << r.setup << ", signal " << r.sig;
    }
}

// The console-control thread's reads wait until the test opens this gate.
int g_gateFd = -1;
ssize_t GatedRead(int fd, void* buf, size_t n) {
    char c;
    if (Tid() != g_mainTid && read(g_gateFd, &c, 1) != 1) return -1;
    return read(fd, buf, n);
}

// An event received while a handler is registered is answered by it, even
// when its dispatch comes after the handler was removed: the removal waits
// for the dispatch.
TEST(ConsoleTest, RemovalWaitsForEventsReceivedBefore) {
    QZTEST::Child child = QZTEST::ForkChild([] {
        QZTEST::Pipe records, removed;
        InitChild(records);
        // Left in place to the end of the child: the console-control thread
        // still waits at the gate then.
        auto* pGate = new QZTEST::Pipe;
        g_gateFd = pGate->readFd;
        QZPLAT::g_sys.read = &GatedRead;
        if (!SetConsoleCtrlHandler(RecordingHandler, TRUE)) return 20;
        kill(getpid(), SIGINT);  // received now, dispatched when the gate opens
        std::thread remover([&] {
            SetConsoleCtrlHandler(RecordingHandler, FALSE);
            removed.Send('d');
        });
        // The gate opens once the removal has had time to finish; it must
        // still be waiting then.
        struct pollfd pfd = {removed.readFd, POLLIN, 0};
        const bool bRemovedEarly = poll(&pfd, 1, 200) == 1;
        pGate->Send('g');
        Record rec;
        const bool bRecorded = ReadRecord(records.readFd, &rec);
        remover.join();
        if (bRemovedEarly) return 10;
        return bRecorded && rec.dwType == CTRL_C_EVENT ? 0 : 11;
    });
    EXPECT_EQ(child.Wait(), 0);
}

int RefuseThreads(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

TEST(ConsoleTest, RegistrationErrors) {
    EXPECT_FALSE(SetConsoleCtrlHandler(nullptr, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(SetConsoleCtrlHandler(RefusingHandler, FALSE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    // Without a console-control thread nothing is registered, and a later
    // registration starts the thread after all.
    {
        QZPLAT::ScopedSysCall refuse(&QZPLAT::g_sys.pthread_create, &RefuseThreads);
        EXPECT_FALSE(SetConsoleCtrlHandler(RefusingHandler, TRUE));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    }
    EXPECT_FALSE(SetConsoleCtrlHandler(RefusingHandler, FALSE)) << "not registered";
    EXPECT_TRUE(SetConsoleCtrlHandler(RefusingHandler, TRUE));
    EXPECT_TRUE(SetConsoleCtrlHandler(RefusingHandler, FALSE));
}

}  // namespace
