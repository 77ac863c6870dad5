/*
 * Starts, feeds, watches and reaps the child processes that tests need, by fork, by posix_spawn or
 * inside a new pid namespace. Each way of starting ends in a Child, which owns the pid and the
 * test's ends of the pipes; the caller writes and reads through it and then waits. Other helpers
 * run inside a forked child, first to cap its address space and then to drain malloc. A registry
 * of named roles lets a test program run as its own child.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace QZTEST {

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        m_pid = other.m_pid;
        m_inFd = other.m_inFd;
        m_outFd = other.m_outFd;
        m_done = other.m_done;
        m_status = other.m_status;
        other.m_pid = -1;
        other.m_inFd = other.m_outFd = -1;
    }
    return *this;
}

Child::~Child() {
    if (m_inFd >= 0) close(m_inFd);
    if (m_outFd >= 0) close(m_outFd);
    // Once m_done is set the pid has been reaped and the system may have given it to another
    // process, so it must not be signalled again.
    if (m_pid > 0 && !m_done) {
        kill(m_pid, SIGKILL);
        int st;
        while (waitpid(m_pid, &st, 0) < 0 && errno == EINTR) {
        }
    }
}

int Child::Wait() {
    if (m_pid <= 0) return -1;
    if (!m_done) {
        // Closing the child's input first lets a program that reads to the end of its input
        // finish; waiting with it open could hang.
        if (m_inFd >= 0) {
            close(m_inFd);
            m_inFd = -1;
        }
        int st = 0;
        while (waitpid(m_pid, &st, 0) < 0) {
            if (errno != EINTR) return -1;
        }
        m_done = true;
        // A normal exit gives its code and a signal gives 128 plus its number, so SIGKILL (9)
        // reads as 137. The value is kept, because a reaped child can't be waited for twice.
        m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return m_status;
}

int Child::WaitFor(int nSeconds) {
    if (m_pid <= 0) return -1;
    if (!m_done) {
        // A pidfd becomes readable when the process ends, which lets poll wait with a time limit
        // without reaping; the exit status is left for Wait.
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, m_pid, 0));
        if (fd >= 0) {
            struct pollfd pfd = {fd, POLLIN, 0};
            int n = 0;
            while ((n = poll(&pfd, 1, nSeconds * 1000)) < 0 && errno == EINTR) {
            }
            close(fd);
            if (n == 0) {
                kill(m_pid, SIGKILL);
                Wait();
                return -1;
            }
        }
    }
    return Wait();
}

void Child::Kill(int sig) {
    if (m_pid > 0 && !m_done) kill(m_pid, sig);
}

void Child::WriteLine(const std::string& line) {
    std::string s = line + "\n";
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = write(m_inFd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw std::runtime_error("write to child failed");
        off += static_cast<size_t>(n);
    }
}

std::string Child::ReadLine() {
    std::string line;
    char c;
    for (;;) {
        // Reading one byte at a time leaves everything after the newline in the pipe for the next
        // ReadLine or ReadAll. An empty line and the end of output both return an empty string.
        ssize_t n = read(m_outFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || c == '\n') break;
        line += c;
    }
    return line;
}

std::string Child::ReadAll() {
    std::string all;
    char buf[4096];
    for (;;) {
        ssize_t n = read(m_outFd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        all.append(buf, static_cast<size_t>(n));
    }
    return all;
}

Pipe::Pipe() {
    int fds[2];
    // Both ends survive fork, so each side should close the end it doesn't use: Receive sees the
    // end of file only once every copy of the write end is closed.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    readFd = fds[0];
    writeFd = fds[1];
}
Pipe::~Pipe() {
    CloseRead();
    CloseWrite();
}
void Pipe::Send(char c) {
    while (write(writeFd, &c, 1) < 0 && errno == EINTR) {
    }
}
char Pipe::Receive() {
    char c = 0;
    for (;;) {
        ssize_t n = read(readFd, &c, 1);
        if (n < 0 && errno == EINTR) continue;
        return n == 1 ? c : 0;
    }
}
void Pipe::CloseRead() {
    if (readFd >= 0) close(readFd);
    readFd = -1;
}
void Pipe::CloseWrite() {
    if (writeFd >= 0) close(writeFd);
    writeFd = -1;
}

Child ForkChild(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        int rc = 99;
        try {
            rc = body();
        } catch (...) {
            rc = 99;
        }
        // _exit skips the atexit handlers and stdio buffers copied from the parent, which could
        // otherwise run or be written twice. Only the low 8 bits of rc reach Wait.
        _exit(rc);
    }
    return Child(pid);
}

void LimitAddressSpace(size_t cbMore) {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    // The first number in statm is the total size in pages, and stoull stops at the space after
    // it. With 1000 pages of 4096 bytes and cbMore of 1048576, the soft limit becomes 5144576
    // bytes; the hard limit stays.
    const rlim_t nPages = std::stoull(ReadFile("/proc/self/statm"));
    limit.rlim_cur = nPages * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + cbMore;
    setrlimit(RLIMIT_AS, &limit);
}

void UseUpMemory(const std::vector<size_t>& vecGiveBack) {
    // Static, so that the lists take no memory of their own; volatile, so
    // that the compiler cannot drop the allocations as unused.
    static void* volatile s_apGiveBack[1024];
    static void* volatile s_apTaken[size_t{1} << 16];
    // The blocks to give back are taken while memory is still there and freed last. Sizes beyond
    // the 1024th are ignored.
    const size_t nGiveBack = std::min(vecGiveBack.size(), std::size(s_apGiveBack));
    for (size_t i = 0; i < nGiveBack; ++i) {
        s_apGiveBack[i] = std::malloc(vecGiveBack[i]);
    }
    // Large blocks take the address space; then every small size, since
    // the allocator keeps freed blocks of each size apart for that size.
    size_t nTaken = 0;
    const auto fnTakeAll = [&](size_t cbBlock) {
        while (nTaken < std::size(s_apTaken)) {
            void* const p = std::malloc(cbBlock);
            if (p == nullptr) {
                break;
            }
            s_apTaken[nTaken++] = p;
        }
    };
    fnTakeAll(4000);
    for (size_t cbBlock = 2048; cbBlock >= 8; cbBlock -= 8) {
        fnTakeAll(cbBlock);
    }
    for (size_t i = 0; i < nGiveBack; ++i) {
        std::free(s_apGiveBack[i]);
    }
}

int RunAsNobody(const std::function<int()>& body) {
    Child child = ForkChild([&] {
        if (geteuid() == 0) {
            // Groups go first, since after setuid the process no longer has the right to change
            // them. 98 marks a failed drop.
            if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) return 98;
        }
        return body();
    });
    return child.Wait();
}

Child SpawnProgram(const std::vector<std::string>& argv, bool pipeStdin, bool pipeStdout,
                   const std::vector<std::string>& env, bool bOwnGroup) {
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (pipeStdin && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipeStdout && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // dup2 clears close-on-exec on the copy, so the program keeps descriptors 0 and 1 while the
    // original pipe ends close as it starts.
    if (pipeStdin) posix_spawn_file_actions_adddup2(&fa, inPipe[0], 0);
    if (pipeStdout) posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (bOwnGroup) {
        posix_spawnattr_setpgroup(&attr, 0);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    }
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0].c_str(), &fa, &attr, args.data(),
                         env.empty() ? environ : envp.data());
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    // The parent drops its copies of the child's ends; a copy of the output's write end kept here
    // would stop ReadAll from ever reaching the end.
    if (pipeStdin) close(inPipe[0]);
    if (pipeStdout) close(outPipe[1]);
    if (rc != 0) {
        if (pipeStdin) close(inPipe[1]);
        if (pipeStdout) close(outPipe[0]);
        throw std::runtime_error("posix_spawn failed: " + argv[0]);
    }
    return Child(pid, pipeStdin ? inPipe[1] : -1, pipeStdout ? outPipe[0] : -1);
}

namespace {

// The exit code a Child reports for a wait status.
int ExitCodeOf(int st) { return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st); }

int WaitQuietly(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0) {
        if (errno != EINTR) return 97;
    }
    return ExitCodeOf(st);
}

}  // namespace

bool CanMakePidNamespace() {
    // unshare runs in a forked probe, so the test process keeps its own namespaces.
    Child probe = ForkChild([] { return unshare(CLONE_NEWPID | CLONE_NEWNS) == 0 ? 0 : 1; });
    return probe.Wait() == 0;
}

Child SpawnInPidNamespace(pid_t nsPid, const std::vector<std::string>& argv, bool pipeStdin,
                          bool pipeStdout, const std::vector<std::string>& env) {
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    if (pipeStdin && pipe2(inPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (pipeStdout && pipe2(outPipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // Everything the children need is made before the fork: after it they
    // only make system calls.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* const* ppEnv = env.empty() ? environ : envp.data();
    const pid_t waiter = fork();
    if (waiter < 0) throw std::runtime_error("fork failed");
    if (waiter == 0) {
        // Only the program's ends stay open, so it sees the end of its
        // input when the test closes its side.
        if (pipeStdin) {
            // This waiter and process 1 never call exec, so close-on-exec does nothing for them
            // and the pipe ends are closed by hand.
            dup2(inPipe[0], 0);
            close(inPipe[0]);
            close(inPipe[1]);
        }
        if (pipeStdout) {
            dup2(outPipe[1], 1);
            close(outPipe[0]);
            close(outPipe[1]);
        }
        // A mount namespace too, for a /proc of the new pid namespace (what
        // a program reads about itself there, as the sanitizers do, must
        // name its own pids).
        if (unshare(CLONE_NEWPID | CLONE_NEWNS) != 0) _exit(96);
        // Without private propagation, the /proc mounted below could also appear in the mount
        // namespace the test came from.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(96);
        // The next child is process 1 of the namespace; its own children
        // count up from 2 until one has the wanted id.
        const pid_t init = fork();
        if (init < 0) _exit(97);
        if (init == 0) {
            // Killing the waiter thus kills process 1, and when that ends the kernel kills the
            // rest of the namespace.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
                _exit(96);
            // With nsPid 4, children 2 and 3 exit with 0 and are reaped, and child 4 becomes the
            // program. For an nsPid of 1 the first child is already 2, so the loop stops with 96.
            for (;;) {
                const pid_t pid = fork();
                if (pid < 0) _exit(97);
                if (pid == 0) {
                    if (getpid() == nsPid) execve(args[0], args.data(), ppEnv);
                    _exit(getpid() == nsPid ? 127 : 0);
                }
                if (pid == nsPid) _exit(WaitQuietly(pid));
                WaitQuietly(pid);
                if (pid > nsPid) _exit(96);
            }
        }
        _exit(WaitQuietly(init));
    }
    if (pipeStdin) close(inPipe[0]);
    if (pipeStdout) close(outPipe[1]);
    return Child(waiter, pipeStdin ? inPipe[1] : -1, pipeStdout ? outPipe[0] : -1);
}

std::string SelfExe() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so the length comes from its result.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n < 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

namespace {

struct RoleEntry {
    const char* szName;
    int (*pfnRun)();
};

// Created on first use, because ChildRole objects in other source files may be constructed before
// this file's own statics.
std::vector<RoleEntry>& Roles() {
    static std::vector<RoleEntry> s_roles;
    return s_roles;
}

}  // namespace

ChildRole::ChildRole(const char* szName, int (*pfnRun)()) { Roles().push_back({szName, pfnRun}); }

bool RunChildRole(int* pnExitCode) {
    const char* szRole = getenv("QZTEST_CHILD_ROLE");
    if (szRole == nullptr || *szRole == '\0') return false;
    *pnExitCode = 125;
    // Roles are searched in registration order, so the first of two equal names wins; without a
    // match the code set above stays.
    for (const RoleEntry& entry : Roles()) {
        if (strcmp(entry.szName, szRole) == 0) {
            *pnExitCode = entry.pfnRun();
            break;
        }
    }
    return true;
}

}  // namespace QZTEST
