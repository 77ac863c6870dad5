// Child processes for multi-process tests.
//
// ForkChild runs a function in a forked child (exit status = its result);
// SpawnProgram starts a program with arguments and optional pipes;
// RunAsNobody runs a function in a child that has dropped to uid/gid 65534
// (tests run as root, which ignores permission bits).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace QZTEST {

class Child {
public:
    Child() = default;
    explicit Child(pid_t pid, int inFd = -1, int outFd = -1)
        : m_pid(pid), m_inFd(inFd), m_outFd(outFd) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    ~Child();  // kills (SIGKILL) and reaps a child that is still running

    pid_t pid() const { return m_pid; }
    // Waits for the end; returns the exit code, or 128 + signal number.
    int Wait();
    // Wait with a hang guard: a child still running after nSeconds is
    // killed (SIGKILL) and -1 returned.
    int WaitFor(int nSeconds);
    void Kill(int sig);
    // Pipes to the child's standard input and from its standard output (-1
    // when not requested).
    int inFd() const { return m_inFd; }
    int outFd() const { return m_outFd; }
    // Writes a line to the child / reads one line (without '\n'); "" at end.
    void WriteLine(const std::string& line);
    std::string ReadLine();
    std::string ReadAll();

private:
    pid_t m_pid = -1;
    int m_inFd = -1;
    int m_outFd = -1;
    bool m_done = false;
    int m_status = 0;
};

// A pipe pair for parent/child signalling around ForkChild.
struct Pipe {
    Pipe();
    ~Pipe();
    int readFd = -1;
    int writeFd = -1;
    void Send(char c);
    char Receive();  // 0 at end of file
    void CloseRead();
    void CloseWrite();
};

// Runs body() in a forked child; the child exits with its result (an
// exception in the child exits 99).
Child ForkChild(const std::function<int()>& body);

// For a forked child that must run short of memory: limits its address
// space to what it has now plus cbMore bytes.
void LimitAddressSpace(size_t cbMore);

// Then takes every block malloc can still give (4000 bytes each, then
// every smaller size down to 8), kept until the process ends, and gives back
// the blocks of the sizes listed, taken before: what the code that runs next
// can allocate is exactly those.
void UseUpMemory(const std::vector<size_t>& vecGiveBack = {});

// Runs body() in a forked child that has dropped to uid/gid 65534 when the
// process is root (directly otherwise); returns the child's exit status.
int RunAsNobody(const std::function<int()>& body);

// Starts a program; argv[0] is the path.  env empty = inherit.  With
// bOwnGroup it leads a process group of its own (its id is the child's),
// which a test can signal as a terminal would.
Child SpawnProgram(const std::vector<std::string>& argv, bool pipeStdin = false,
                   bool pipeStdout = false, const std::vector<std::string>& env = {},
                   bool bOwnGroup = false);

// Starts a program as process nsPid (2 or more) of a new pid namespace (with
// a mount namespace whose /proc is that of the new pid namespace), with
// pipes as SpawnProgram gives them, so a test can choose the process id a
// program sees.  The Child is the process that waits for the namespace; its
// exit status is the program's, and killing it ends every process of the
// namespace.  Throws std::runtime_error when no namespace can be made (see
// CanMakePidNamespace).
Child SpawnInPidNamespace(pid_t nsPid, const std::vector<std::string>& argv, bool pipeStdin = false,
                          bool pipeStdout = false, const std::vector<std::string>& env = {});
// True when this process may make pid and mount namespaces (root, or the
// capability).
bool CanMakePidNamespace();

// The running test executable.
std::string SelfExe();

// A child role: code that a test runs in a child copy of its own test
// program (SelfExe()), started with QZTEST_CHILD_ROLE=<name> in its
// environment.  The test main then runs the role instead of the tests and
// exits with what it returns.  Registered by a namespace-scope object:
//
//   const QZTEST::ChildRole c_role("write-command-line", [] { ...; return 0; });
class ChildRole {
public:
    ChildRole(const char* szName, int (*pfnRun)());
};

// For the test main: runs the role the environment names; false (and
// nothing run) when it names none.  An unknown name gives exit code 125.
bool RunChildRole(int* pnExitCode);

}  // namespace QZTEST
