/*
 * Checks the Windows socket calls in two ways: over real loopback connections, and with entries of
 * the g_sys table replaced, which brings up errors and resolver lists that a network does not give
 * on demand. Most connections are made by one helper that resolves, creates, sets the blocking
 * mode and connects, as a caller of the layer would. Results are checked together with the last
 * error, which has to be read before another call sets it. The case that could end the process by
 * a signal runs in a child.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>

#include "platform/syscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback.h"

// The test sees the system's socket headers too, so it uses the layer's
// names for the Windows constants.
#define QZWS_NO_WINDOWS_NAMES
#include "win/winsock2.h"

namespace {

// The Windows layout that callers are built against. Linux has the address before the canonical
// name, the other way round, so a system list cannot simply be cast and has to be copied entry by
// entry.
static_assert(offsetof(ADDRINFOA, ai_addrlen) == 16);
static_assert(offsetof(ADDRINFOA, ai_canonname) == 24);
static_assert(offsetof(ADDRINFOA, ai_addr) == 32);
static_assert(offsetof(ADDRINFOA, ai_next) == 40);
// Addresses are passed through by casting the pointer, which needs both types to have the same
// size.
static_assert(sizeof(SOCKADDR) == sizeof(struct sockaddr));

template <class Fn>
using Scoped = QZPLAT::ScopedSysCall<Fn>;

// Type and protocol are fixed so that an address comes back once, not once for each socket type.
// The family is left open, as in a client that takes IPv4 and IPv6 alike.
ADDRINFOA TcpHints() {
    ADDRINFOA hints = {};
    hints.ai_family = QZWS_AF_UNSPEC;
    hints.ai_socktype = QZWS_SOCK_STREAM;
    hints.ai_protocol = QZWS_IPPROTO_TCP;
    return hints;
}

// A connected socket to 127.0.0.1:port through the layer, or INVALID_SOCKET.
SOCKET Connect(uint16_t nPort, bool bNonBlocking, int* pnResult) {
    // *pnResult is written only when a socket was made, so callers look at the socket first. The
    // caller closes the socket.
    const ADDRINFOA hints = TcpHints();
    PADDRINFOA pList = nullptr;
    if (qzws_getaddrinfo("127.0.0.1", std::to_string(nPort).c_str(), &hints, &pList) != 0) {
        return INVALID_SOCKET;
    }
    SOCKET s = qzws_socket(pList->ai_family, pList->ai_socktype, pList->ai_protocol);
    if (s != INVALID_SOCKET) {
        // The mode is set before connecting, since it decides whether qzws_connect waits for the
        // outcome. For a blocking socket the 0 asks for the mode that a new socket already has.
        ULONG nOn = bNonBlocking ? 1 : 0;
        EXPECT_EQ(0, ioctlsocket(s, QZWS_FIONBIO, &nOn));
        *pnResult = qzws_connect(s, pList->ai_addr, static_cast<int>(pList->ai_addrlen));
    }
    // Freeing the list does not touch the last error, so the caller can still read the code that
    // the connect left.
    qzws_freeaddrinfo(pList);
    return s;
}

// The plain path from start to end: resolve, create, connect, send, close, with real system calls
// throughout.
TEST(SocketsTest, ResolvesConnectsAndSendsOverLoopback) {
    QZTEST::LoopbackListener listener;
    const ADDRINFOA hints = TcpHints();
    PADDRINFOA pList = nullptr;
    ASSERT_EQ(0, qzws_getaddrinfo("127.0.0.1", listener.PortText().c_str(), &hints, &pList));
    ASSERT_NE(nullptr, pList);
    // A numeric address with TCP hints has exactly one result, and without QZWS_AI_CANONNAME it
    // carries no name.
    EXPECT_EQ(nullptr, pList->ai_next);
    EXPECT_EQ(QZWS_AF_INET, pList->ai_family);
    EXPECT_EQ(QZWS_SOCK_STREAM, pList->ai_socktype);
    EXPECT_EQ(QZWS_IPPROTO_TCP, pList->ai_protocol);
    EXPECT_EQ(nullptr, pList->ai_canonname);
    ASSERT_EQ(sizeof(sockaddr_in), pList->ai_addrlen);
    sockaddr_in addr;
    // Copied into a sockaddr_in of its own so that the fields are not read through a pointer of
    // another type.
    std::memcpy(&addr, pList->ai_addr, sizeof addr);
    EXPECT_EQ(listener.Port(), ntohs(addr.sin_port));
    EXPECT_EQ(htonl(INADDR_LOOPBACK), addr.sin_addr.s_addr);

    const SOCKET s = qzws_socket(pList->ai_family, pList->ai_socktype, pList->ai_protocol);
    ASSERT_NE(INVALID_SOCKET, s);
    // Asks the system itself, since the layer adds close-on-exec without telling the caller.
    EXPECT_EQ(FD_CLOEXEC, fcntl(static_cast<int>(s), F_GETFD) & FD_CLOEXEC);
    ASSERT_EQ(0, qzws_connect(s, pList->ai_addr, static_cast<int>(pList->ai_addrlen)));
    qzws_freeaddrinfo(pList);
    EXPECT_EQ(5, qzws_send(s, "hello", 5, 0));
    EXPECT_EQ(0, closesocket(s));
    EXPECT_EQ((std::vector<std::string>{"hello"}), listener.Received());
}

// What a failing system call leaves as the WSA code: the connect and send
// errors through the table, the resolver's errors as result and last error.
int g_nInjectedErrno = 0;
// Both values are globals because the replacement functions are lambdas without captures; the
// loops set them before each call.
int g_nInjectedGai = 0;

// Most codes are written as numbers, so a wrong constant in the header would show up here too.
// EPIPE and ECONNRESET must give the same code, and ENOSYS stands for the values that have no row
// in the table.
TEST(SocketsTest, SystemErrorsBecomeWsaCodes) {
    const struct {
        int nErrno;
        int nWsa;
    } aCallRows[] = {
        {ECONNREFUSED, 10061}, {ETIMEDOUT, 10060},   {ECONNRESET, 10054},
        {EPIPE, 10054},        {ENETUNREACH, 10051}, {EHOSTUNREACH, 10065},
        {EINPROGRESS, 10035},  {EINTR, 10004},       {ENOSYS, WSASYSCALLFAILURE},
    };
    Scoped<decltype(QZPLAT::g_sys.connect)> connect(&QZPLAT::g_sys.connect,
                                                    [](int, const struct sockaddr*, socklen_t) {
                                                        errno = g_nInjectedErrno;
                                                        return -1;
                                                    });
    // A real socket: only connect is replaced.
    const SOCKET s = qzws_socket(QZWS_AF_INET, QZWS_SOCK_STREAM, QZWS_IPPROTO_TCP);
    ASSERT_NE(INVALID_SOCKET, s);
    // A zeroed address is enough, because the replacement ignores it; it only has to pass the
    // check for null and length.
    const SOCKADDR addr = {};
    for (const auto& row : aCallRows) {
        g_nInjectedErrno = row.nErrno;
        // Cleared so that the code of the row before cannot pass for this one.
        WSASetLastError(0);
        EXPECT_EQ(SOCKET_ERROR, qzws_connect(s, &addr, sizeof addr)) << row.nErrno;
        EXPECT_EQ(row.nWsa, WSAGetLastError()) << row.nErrno;
        EXPECT_EQ(static_cast<DWORD>(row.nWsa), GetLastError());
    }
    closesocket(s);

    // The resolver returns its code directly, not SOCKET_ERROR, so each row is compared with both
    // the result and the last error.
    const struct {
        int nGai;
        int nWsa;
    } aResolverRows[] = {
        {EAI_NONAME, 11001},
        {EAI_AGAIN, 11002},
        {EAI_FAIL, 11003},
        {EAI_SERVICE, 10109},
        {EAI_MEMORY, WSA_NOT_ENOUGH_MEMORY},
    };
    Scoped<decltype(QZPLAT::g_sys.getaddrinfo)> resolver(
        &QZPLAT::g_sys.getaddrinfo,
        [](const char*, const char*, const struct addrinfo*, struct addrinfo** ppRes) {
            *ppRes = nullptr;
            return g_nInjectedGai;
        });
    for (const auto& row : aResolverRows) {
        g_nInjectedGai = row.nGai;
        // Starts as a non-null pointer that is never followed, so the null check below proves that
        // a failing call resets the caller's variable.
        PADDRINFOA pList = reinterpret_cast<PADDRINFOA>(&g_nInjectedGai);
        EXPECT_EQ(row.nWsa, qzws_getaddrinfo("name", "80", nullptr, &pList)) << row.nGai;
        EXPECT_EQ(row.nWsa, WSAGetLastError());
        EXPECT_EQ(nullptr, pList);
    }
}

// Feeds in a list of two entries built by hand. Everything the replacements use is static, as they
// capture nothing.
TEST(SocketsTest, TheResolverListIsCopiedInOrderAndTheSystemsFreed) {
    static sockaddr_in s_aAddr[2];
    static addrinfo s_aEntry[2];
    static char s_szCanon[] = "collector.example";
    static int s_nFreed = 0;
    // The ports 1000 and 1001 make the two addresses differ, so entries copied in the wrong order
    // fail the comparison below.
    for (int i = 0; i < 2; ++i) {
        s_aAddr[i] = {};
        s_aAddr[i].sin_family = AF_INET;
        s_aAddr[i].sin_port = htons(static_cast<uint16_t>(1000 + i));
        s_aEntry[i] = {};
        s_aEntry[i].ai_family = AF_INET;
        s_aEntry[i].ai_socktype = SOCK_STREAM;
        s_aEntry[i].ai_protocol = IPPROTO_TCP;
        s_aEntry[i].ai_addrlen = sizeof s_aAddr[i];
        s_aEntry[i].ai_addr = reinterpret_cast<sockaddr*>(&s_aAddr[i]);
    }
    // Only the first entry gets a name, which covers an entry with and one without in the same
    // list.
    s_aEntry[0].ai_canonname = s_szCanon;
    s_aEntry[0].ai_next = &s_aEntry[1];
    static addrinfo s_hintsSeen;
    Scoped<decltype(QZPLAT::g_sys.getaddrinfo)> resolver(
        &QZPLAT::g_sys.getaddrinfo,
        [](const char*, const char*, const struct addrinfo* pHints, struct addrinfo** ppRes) {
            // Keeps what the layer passed on. The pointer is followed unchecked, so calls that get
            // this far must supply hints.
            s_hintsSeen = *pHints;
            *ppRes = &s_aEntry[0];
            return 0;
        });
    // Counts only calls with the head of the list, so a count of 1 means that the whole list was
    // given back exactly once.
    Scoped<decltype(QZPLAT::g_sys.freeaddrinfo)> freer(
        &QZPLAT::g_sys.freeaddrinfo, [](struct addrinfo* p) { s_nFreed += p == &s_aEntry[0]; });

    ADDRINFOA hints = TcpHints();
    hints.ai_flags = QZWS_AI_CANONNAME;
    PADDRINFOA pList = nullptr;
    ASSERT_EQ(0, qzws_getaddrinfo("collector", "1000", &hints, &pList));
    // Already freed when the call returns; the checks that follow therefore read the copies alone.
    EXPECT_EQ(1, s_nFreed);
    EXPECT_EQ(AI_CANONNAME, s_hintsSeen.ai_flags);
    EXPECT_EQ(SOCK_STREAM, s_hintsSeen.ai_socktype);
    ASSERT_NE(nullptr, pList);
    ASSERT_NE(nullptr, pList->ai_next);
    EXPECT_EQ(nullptr, pList->ai_next->ai_next);
    EXPECT_STREQ("collector.example", pList->ai_canonname);
    EXPECT_EQ(nullptr, pList->ai_next->ai_canonname);
    for (int i = 0; i < 2; ++i) {
        const ADDRINFOA* pEntry = i == 0 ? pList : pList->ai_next;
        ASSERT_EQ(sizeof(sockaddr_in), pEntry->ai_addrlen);
        // Equal bytes at a different place: the address was copied, not pointed to.
        EXPECT_EQ(0, std::memcmp(pEntry->ai_addr, &s_aAddr[i], sizeof(sockaddr_in)));
        EXPECT_NE(static_cast<void*>(pEntry->ai_addr), static_cast<void*>(&s_aAddr[i]));
    }
    qzws_freeaddrinfo(pList);

    // Flags the layer does not know are refused before the system is asked.
    hints.ai_flags = 0x400;
    // With 0x400 outside the three known flags the replaced resolver is not reached, and the free
    // count stays at 1. That also shows that freeing the copies above did not go through the
    // system's function.
    pList = nullptr;
    EXPECT_EQ(WSAEINVAL, qzws_getaddrinfo("collector", "1000", &hints, &pList));
    EXPECT_EQ(1, s_nFreed);
}

// Goes through the way a client connects with a time limit: start, wait for writability, read
// QZWS_SO_ERROR. The three rows are a peer that accepts, a port that refuses and a peer that stays
// silent.
TEST(SocketsTest, ANonBlockingConnectIsWaitedForAndItsErrorRead) {
    QZTEST::LoopbackListener listening;
    QZTEST::LoopbackListener unanswering(QZTEST::LoopbackListener::Mode::kNeverAnswer);
    const struct {
        uint16_t nPort;
        int nReady;      // WSAPoll's result
        SHORT wRevents;  // the bits it must report
        int nSoError;
    } aRows[] = {
        {listening.Port(), 1, QZWS_POLLWRNORM, 0},
        {QZTEST::RefusedLoopbackPort(), 1, QZWS_POLLERR | QZWS_POLLHUP, WSAECONNREFUSED},
        {unanswering.Port(), 0, 0, 0},
    };
    for (const auto& row : aRows) {
        int nResult = 0;
        const SOCKET s = Connect(row.nPort, true, &nResult);
        ASSERT_NE(INVALID_SOCKET, s);
        // On loopback the refusal may arrive before connect returns. The code is then in the last
        // error already and there is nothing to wait for, so either order is accepted.
        if (nResult == SOCKET_ERROR && WSAGetLastError() != WSAEWOULDBLOCK) {
            // Refused before the call returned.
            EXPECT_EQ(row.nSoError, WSAGetLastError()) << row.nPort;
            closesocket(s);
            continue;
        }
        WSAPOLLFD wait = {s, QZWS_POLLWRNORM, 0};
        // The silent peer uses up the full 200 ms and gives 0; the other two end the wait as soon
        // as their outcome is known.
        EXPECT_EQ(row.nReady, WSAPoll(&wait, 1, 200)) << row.nPort;
        // Compared under the mask, so further bits may be set as well: a refused socket, for
        // example, can also be reported as writable.
        EXPECT_EQ(row.wRevents, wait.revents & row.wRevents) << row.nPort;
        if (row.nReady == 1) {
            // Starts at -1 so that a call which leaves the value alone is not taken for "no
            // error".
            int nError = -1;
            int cb = sizeof nError;
            ASSERT_EQ(0, qzws_getsockopt(s, QZWS_SOL_SOCKET, QZWS_SO_ERROR,
                                         reinterpret_cast<char*>(&nError), &cb));
            EXPECT_EQ(row.nSoError, nError) << row.nPort;
        }
        closesocket(s);
    }
    // A blocking connect to the refused port fails at once with the code.
    int nResult = 0;
    // Here the connect itself waits for the outcome, so the code comes from the last error and not
    // from the socket option.
    const SOCKET s = Connect(QZTEST::RefusedLoopbackPort(), false, &nResult);
    EXPECT_EQ(SOCKET_ERROR, nResult);
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
    closesocket(s);
}

// A peer that resets the connection: with SIGPIPE at its default action
// (which would end the process), sending gives WSAECONNRESET.
TEST(SocketsTest, SendingToAResetPeerFailsWithoutASignal) {
    QZTEST::LoopbackListener resetting(QZTEST::LoopbackListener::Mode::kResetAtOnce);
    // The child has SIGPIPE at its default without changing the test process. Its exit code tells
    // the step that failed: 1 the connect, 2 the wait for the reset, 3 a wrong code, 4 too few
    // failures.
    QZTEST::Child child = QZTEST::ForkChild([&] {
        signal(SIGPIPE, SIG_DFL);
        int nResult = 0;
        const SOCKET s = Connect(resetting.Port(), false, &nResult);
        if (s == INVALID_SOCKET || nResult != 0) return 1;
        // The reset makes the socket readable (end of file with an error).
        WSAPOLLFD wait = {s, QZWS_POLLRDNORM, 0};
        if (WSAPoll(&wait, 1, 10000) != 1) return 2;
        // The first send after a reset gives ECONNRESET, the next ones
        // EPIPE, which raises SIGPIPE without MSG_NOSIGNAL.
        int nFailures = 0;
        // Out of four sends one may succeed, but at least three must fail, so that a send after
        // the first error, the EPIPE case, is covered for certain.
        for (int i = 0; i < 4; ++i) {
            if (qzws_send(s, "x", 1, 0) == SOCKET_ERROR) {
                if (WSAGetLastError() != WSAECONNRESET) return 3;
                ++nFailures;
            }
        }
        return nFailures >= 3 ? 0 : 4;
    });
    EXPECT_EQ(0, child.Wait());
}

// Calls that must be refused, each with its own code, and then the last error seen from two
// threads.
TEST(SocketsTest, RefusedCallsAndThePerThreadCode) {
    // Fits in an int, so it passes FdOf and the refusal comes from the system's close.
    EXPECT_EQ(SOCKET_ERROR, closesocket(static_cast<SOCKET>(0x7FFFFFF0)));
    EXPECT_EQ(WSAENOTSOCK, WSAGetLastError());
    const SOCKET s = qzws_socket(QZWS_AF_INET, QZWS_SOCK_STREAM, QZWS_IPPROTO_TCP);
    ULONG nOn = 1;
    // A command other than QZWS_FIONBIO is turned down before the socket is looked at.
    EXPECT_EQ(SOCKET_ERROR, ioctlsocket(s, 0x4004667F, &nOn));
    EXPECT_EQ(WSAEINVAL, WSAGetLastError());
    int nValue = 0;
    int cb = sizeof nValue;
    EXPECT_EQ(SOCKET_ERROR,
              qzws_getsockopt(s, QZWS_SOL_SOCKET, 0x1005, reinterpret_cast<char*>(&nValue), &cb));
    EXPECT_EQ(WSAENOPROTOOPT, WSAGetLastError());
    // The flag is outside the two that qzws_send passes on, so the answer is WSAEOPNOTSUPP
    // although the socket was never connected.
    EXPECT_EQ(SOCKET_ERROR, qzws_send(s, "x", 1, 0x8000));
    EXPECT_EQ(WSAEOPNOTSUPP, WSAGetLastError());
    EXPECT_EQ(0, closesocket(s));

    // The new thread must see 0 and not this thread's code, and its reading must leave the value
    // here unchanged.
    WSASetLastError(WSAECONNREFUSED);
    int nOther = -1;
    std::thread([&] { nOther = WSAGetLastError(); }).join();
    EXPECT_EQ(0, nOther);
    EXPECT_EQ(WSAECONNREFUSED, WSAGetLastError());
}

}  // namespace
