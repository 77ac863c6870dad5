#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace QZTEST {
namespace {

const char c_szMarker[] = "\x01qztest-sync\x01";

sockaddr_in Loopback(uint16_t nPort) {
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(nPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

// Binding to port 0 lets the kernel pick a free port, and getsockname then tells which one it was.
// The caller owns the returned descriptor.
int BoundSocket(uint16_t* pnPort) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in addr = Loopback(0);
    socklen_t cb = sizeof addr;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &cb) != 0) {
        close(fd);
        throw std::runtime_error("bind");
    }
    *pnPort = ntohs(addr.sin_port);
    return fd;
}

}  // namespace

LoopbackListener::LoopbackListener(Mode mode) : m_mode(mode) {
    m_fd = BoundSocket(&m_nPort);
    // With a backlog of 0 the queue holds one connection; once the filler
    // sits in it, the kernel drops further attempts' SYNs.
    if (listen(m_fd, mode == Mode::kNeverAnswer ? 0 : SOMAXCONN) != 0) {
        throw std::runtime_error("listen");
    }
    // This mode starts no thread and makes no pipe, so m_thread stays unjoinable and the
    // destructor goes straight to closing descriptors.
    if (mode == Mode::kNeverAnswer) {
        m_fdFiller = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in addr = Loopback(m_nPort);
        if (connect(m_fdFiller, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
            throw std::runtime_error("connect filler");
        }
        return;
    }
    // The pipe must exist before the thread starts, since Serve polls its read end from the first
    // round.
    if (pipe2(m_afdWake, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    m_thread = std::thread([this] { Serve(); });
}

LoopbackListener::~LoopbackListener() {
    if (m_thread.joinable()) {
        const char c = 0;
        (void)!write(m_afdWake[1], &c, 1);
        m_thread.join();
    }
    // Closing comes after the join, so Serve never polls a closed descriptor. Those never opened
    // are still -1 and are skipped.
    for (int fd : {m_fd, m_fdFiller, m_afdWake[0], m_afdWake[1]}) {
        if (fd >= 0) close(fd);
    }
}

void LoopbackListener::Serve() {
    for (;;) {
        pollfd aWait[2] = {{m_fd, POLLIN, 0}, {m_afdWake[0], POLLIN, 0}};
        if (poll(aWait, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // The wake byte is never read, so the pipe stays readable and one byte stops whichever
        // poll comes next.
        if (aWait[1].revents != 0) return;
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_nAccepted;
        }
        if (m_mode == Mode::kResetAtOnce) {
            // Lingering switched on with a time of 0 makes close send a reset instead of an
            // orderly end.
            const linger reset = {1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            close(fd);
            m_cv.notify_all();
            continue;
        }
        std::string strData;
        char ach[4096];
        for (;;) {
            // The wake pipe is polled here too, so a peer that keeps its connection open cannot
            // hold up the destructor.
            pollfd aRead[2] = {{fd, POLLIN, 0}, {m_afdWake[0], POLLIN, 0}};
            if (poll(aRead, 2, -1) < 0 && errno == EINTR) continue;
            if (aRead[1].revents != 0) {
                close(fd);
                return;
            }
            const ssize_t n = read(fd, ach, sizeof ach);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            strData.append(ach, static_cast<size_t>(n));
        }
        close(fd);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_vecReceived.push_back(std::move(strData));
        }
        m_cv.notify_all();
    }
}

// Serve reads each connection to its end before accepting the next, so an earlier one still open
// keeps the marker waiting until the 10 s run out.
std::vector<std::string> LoopbackListener::Received() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in addr = Loopback(m_nPort);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 ||
        send(fd, c_szMarker, sizeof c_szMarker - 1, MSG_NOSIGNAL) < 0) {
        close(fd);
        throw std::runtime_error("marker connection");
    }
    close(fd);
    std::unique_lock<std::mutex> lock(m_mutex);
    auto fnMarked = [&] {
        for (const std::string& str : m_vecReceived) {
            if (str == c_szMarker) return true;
        }
        return false;
    };
    if (!m_cv.wait_for(lock, std::chrono::seconds(10), fnMarked)) {
        throw std::runtime_error("marker connection not read");
    }
    // With "a", "b", marker, "c" stored, the result is "a", "b" and only "c" stays, so each
    // connection is handed out once. A second marker is kept for the call that sent it.
    std::vector<std::string> vecResult;
    std::vector<std::string> vecKeep;
    bool bMarked = false;
    for (std::string& str : m_vecReceived) {
        if (!bMarked && str == c_szMarker) {
            bMarked = true;
        } else if (!bMarked) {
            vecResult.push_back(std::move(str));
        } else {
            vecKeep.push_back(std::move(str));
        }
    }
    m_vecReceived = std::move(vecKeep);
    return vecResult;
}

size_t LoopbackListener::Accepted() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nAccepted;
}

uint16_t RefusedLoopbackPort() {
    uint16_t nPort = 0;
    close(BoundSocket(&nPort));
    return nPort;
}

}  // namespace QZTEST
