/*
 * Starts an Xvfb process and drives windows on it by running xdotool as a child process for every
 * query or key press. The constructor forks the server and reads the display number it chose from
 * a pipe; Run then passes that number to each command through DISPLAY. The waiting methods are
 * loops that repeat a search, with a 100 ms pause, until it succeeds or a deadline passes.
 */
#include "tests/support/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace QZTEST {

namespace {
std::string FindInPath(const char* name) {
    // Looks in these fixed folders only, in this order, and doesn't read PATH. An empty string
    // means not found.
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        std::string p = std::string(dir) + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return std::string();
}
std::chrono::steady_clock::time_point Deadline(int maxWaitMs) {
    return std::chrono::steady_clock::now() + std::chrono::milliseconds(maxWaitMs);
}
}  // namespace

bool HaveXTools() { return !FindInPath("Xvfb").empty() && !FindInPath("xdotool").empty(); }

XServer::XServer() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    // The display number comes back on the pipe; dup it to fd 3 in the child.
    std::string xvfb = FindInPath("Xvfb");
    if (xvfb.empty()) throw std::runtime_error("Xvfb is not installed");
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        // A new descriptor made by dup2 has no close-on-exec flag, so 3 survives execl while the
        // pipe's own ends close.
        dup2(fds[1], 3);
        int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        // -noreset: by default the server resets whenever its last client
        // leaves (every xdotool query is a client), and a client that
        // connects during the reset is refused or cut off, so a program
        // under test would find no display now and then.
        execl(xvfb.c_str(), "Xvfb", "-noreset", "-displayfd", "3", "-nolisten", "tcp", "-screen",
              "0", "1024x768x24", static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves out the exit handlers and stdio buffers
        // copied from the parent.
        _exit(127);
    }
    // The parent must drop its write end, or read would never report the end of the pipe when the
    // child dies early.
    close(fds[1]);
    m_server = Child(pid);
    std::string number;
    struct pollfd pfd = {fds[0], POLLIN, 0};
    for (;;) {
        // The 30 s apply to each byte, not to the whole number. "99" and a newline give ":99"; an
        // end or timeout before the first digit leaves number empty and throws below.
        int r = poll(&pfd, 1, 30000);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    if (number.empty()) throw std::runtime_error("Xvfb did not start");
    m_display = ":" + number;
}

XServer::~XServer() {
    m_server.Kill(SIGTERM);
    m_server.Wait();
}

int XServer::Run(const std::vector<std::string>& argv, std::string* pOut) const {
    // env sets DISPLAY for the command alone, so the test process keeps its own environment. The
    // command becomes, say, /usr/bin/env DISPLAY=:99 xdotool key Return.
    std::vector<std::string> full = {"/usr/bin/env", "DISPLAY=" + m_display};
    full.insert(full.end(), argv.begin(), argv.end());
    Child child = SpawnProgram(full, false, pOut != nullptr);
    // Output is read before waiting, since a child that fills the pipe would block and never exit.
    if (pOut) *pOut = child.ReadAll();
    return child.Wait();
}

std::vector<std::string> XServer::FindWindows(const std::string& titleRegex) const {
    std::string out;
    // The exit code is ignored: a search that prints nothing gives an empty list, whatever the
    // reason.
    Run({"xdotool", "search", "--name", titleRegex}, &out);
    std::vector<std::string> ids;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) ids.push_back(line);
    return ids;
}

std::vector<std::string> XServer::WaitForWindows(const std::string& titleRegex, size_t count,
                                                 int maxWaitMs) const {
    const auto deadline = Deadline(maxWaitMs);
    std::vector<std::string> ids;
    for (;;) {
        ids = FindWindows(titleRegex);
        // The deadline is tested after the search, so at least one search runs even with maxWaitMs
        // 0.
        if (ids.size() >= count || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return ids;
}

bool XServer::WaitUntilNoWindow(const std::string& titleRegex, int maxWaitMs) const {
    const auto deadline = Deadline(maxWaitMs);
    for (;;) {
        if (FindWindows(titleRegex).empty()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

void XServer::ClickAndPressKey(const std::string& windowId, const std::string& key) const {
    const auto deadline = Deadline(10000);
    for (;;) {
        std::string out;
        Run({"xdotool", "search", "--onlyvisible", "--name", "."}, &out);
        if (out.find(windowId) != std::string::npos ||
            std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Run({"xdotool", "mousemove", "--window", windowId, "40", "20", "click", "1"});
    Run({"xdotool", "key", key});
}

bool XServer::PressKeyUntilClosed(const std::string& windowId, const std::string& titleRegex,
                                  const std::string& key, int maxWaitMs) const {
    const auto deadline = Deadline(maxWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
        ClickAndPressKey(windowId, key);
        // Five checks 100 ms apart give the program about half a second to react before the key is
        // sent again. ClickAndPressKey has its own 10 s wait, so the call can last longer than
        // maxWaitMs.
        for (int i = 0; i < 5; ++i) {
            if (FindWindows(titleRegex).empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // A last look catches a window that closed after the final check, and gives the answer when
    // maxWaitMs is 0.
    return FindWindows(titleRegex).empty();
}

}  // namespace QZTEST
