// MessageBoxW over the project's message-box program (see win/user.h).
//
// The program is looked up beside the executable first, then where the
// build (or the installation) put it, so a copy of the executable alone in
// a test folder still finds it.  It is started with posix_spawn, with the
// caller's pid (it ends when the caller ends) and with the terminal's
// signals blocked (it ignores them, so a Ctrl-C to the process group leaves
// the box up); the caller waits for it, so the box is modal for the calling
// thread.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "platform/root.h"
#include "platform/syscalls.h"
#include "platform/utf.h"
#include "win/user.h"

extern char** environ;

#ifndef QZ_MSGBOX_PROGRAM
#define QZ_MSGBOX_PROGRAM ""
#endif

namespace {

constexpr const char c_szProgramName[] = "ternavo-msgbox";

std::string ExecutableDir() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    std::string path(buf, static_cast<size_t>(n));
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FindProgram() {
    std::string beside = ExecutableDir() + c_szProgramName;
    if (access(beside.c_str(), X_OK) == 0) return beside;
    if (QZ_MSGBOX_PROGRAM[0] != '\0' && access(QZ_MSGBOX_PROGRAM, X_OK) == 0)
        return QZ_MSGBOX_PROGRAM;
    return std::string();
}

void WriteAll(int fd, const std::string& s) {
    size_t off = 0;
    while (off < s.size()) {
        ssize_t n = QZPLAT::g_sys.write(fd, s.data() + off, s.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        off += static_cast<size_t>(n);
    }
}

// One record per box: "caption: ...\ntext: ...\n" (text as it stands).
void AppendToLog(const std::string& caption, const std::string& text) {
    std::string path = QZPLAT::PlatformRootPath("messagebox.log");
    if (path.empty() || QZPLAT::MakePlatformRoot() != 0) return;
    int fd = QZPLAT::g_sys.open(path.c_str(),
                                O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    WriteAll(fd, "caption: " + caption + "\ntext: " + text + "\n");
    QZPLAT::g_sys.close(fd);
}

void WriteToStderr(const std::string& caption, const std::string& text) {
    WriteAll(2, caption + ": " + text + "\n");
}

// Runs the program; true when it showed the box and the user closed it.
bool RunProgram(const std::string& program, const std::string& caption, const std::string& text,
                UINT uType) {
    std::string style = std::to_string(uType);
    std::string parent = std::to_string(getpid());
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(caption.c_str()),
                    const_cast<char*>(text.c_str()),    const_cast<char*>(style.c_str()),
                    const_cast<char*>(parent.c_str()),  nullptr};
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t terminal, all;
    sigemptyset(&terminal);
    sigaddset(&terminal, SIGINT);
    sigaddset(&terminal, SIGQUIT);
    sigaddset(&terminal, SIGHUP);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &terminal);
    // Signals the caller ignores (SIGPIPE) or handles go back to their
    // defaults in the program.
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = QZPLAT::g_sys.posix_spawn(&pid, program.c_str(), nullptr, &attr, argv, environ);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) return false;
    int status = 0;
    for (;;) {
        pid_t r = QZPLAT::g_sys.waitpid(pid, &status, 0);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == IDOK;
}

}  // namespace

extern "C" int MessageBoxW(HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType) {
    DWORD dwLastError = GetLastError();
    std::string caption = QZPLAT::WideToUtf8(lpCaption ? lpCaption : L"Error");
    std::string text = QZPLAT::WideToUtf8(lpText ? lpText : L"");
    AppendToLog(caption, text);
    const char* display = getenv("DISPLAY");
    bool shown = false;
    if (display != nullptr && *display != '\0') {
        std::string program = FindProgram();
        if (!program.empty()) shown = RunProgram(program, caption, text, uType);
    }
    if (!shown) WriteToStderr(caption, text);
    SetLastError(dwLastError);
    return IDOK;
}
