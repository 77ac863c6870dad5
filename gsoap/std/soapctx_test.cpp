// The hooks on the gSOAP runtime: error levels and traces, and the socket
// callbacks against a real loopback listener.
#include "gsoap/std/soapctx.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdsoap2.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "std/base/init.h"
#include "tests/support/trace_capture.h"

namespace {

TEST(SoapHooksTest, ErrorTraceLevels) {
    struct Case {
        int nCode;
        int32_t nLevel;
    };
    const Case aCases[] = {{0, 0},    {-1, 5}, {3, 5}, {5, 5},  {6, 5},  {20, 5},
                           {1000, 5}, {4, 3},  {7, 3}, {44, 3}, {-2, 3}, {1, 3}};
    for (const Case& c : aCases) {
        EXPECT_EQ(QZGSR::SoapErrorTraceLevel(c.nCode), c.nLevel) << c.nCode;
    }
}

TEST(SoapHooksTest, ErrorHookStoresAndTraces) {
    soap* pSoap = QZPAR::CreateSoapContext();
    ASSERT_NE(pSoap, nullptr);
    QZTEST::TraceCapture capture({{L"gsoap", 3}});
    EXPECT_EQ(soap_set_error_code(pSoap, SOAP_TAG_MISMATCH, "soap_in_x", "a.cpp", 10), 3);
    EXPECT_EQ(pSoap->error, SOAP_TAG_MISMATCH);
    EXPECT_TRUE(capture.Texts().empty());  // level 5, not configured
    EXPECT_EQ(soap_set_error_code(pSoap, SOAP_TYPE, "soap_in_y", "b.cpp", 20), SOAP_TYPE);
    ASSERT_EQ(capture.Texts().size(), 1u);
    EXPECT_EQ(capture.Texts()[0], L"Soap error 4 occured in soap_in_y at b.cpp@20. ");
    EXPECT_EQ(soap_set_error_code(pSoap, SOAP_OK, "soap_in_z"), SOAP_OK);
    EXPECT_EQ(capture.Texts().size(), 1u);
    QZPAR::DestroySoapContext(pSoap);
    EXPECT_EQ(pSoap, nullptr);
    QZPAR::DestroySoapContext(pSoap);  // null: nothing
}

// A listener on a loopback port that accepts one connection, reads the
// request head and then stays silent.
class SilentListener {
public:
    SilentListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(m_fd, 1), 0);
        socklen_t nLength = sizeof addr;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&addr), &nLength);
        m_nPort = ntohs(addr.sin_port);
    }
    ~SilentListener() {
        if (m_thread.joinable()) m_thread.join();
        if (m_fdPeer >= 0) close(m_fdPeer);
        close(m_fd);
    }
    // Accepts and reads the head on a thread; then runs fnAfterHead.
    template <class F>
    void Serve(F fnAfterHead) {
        m_thread = std::thread([this, fnAfterHead] {
            m_fdPeer = accept(m_fd, nullptr, nullptr);
            char buf[4096];
            while (m_strHead.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = read(m_fdPeer, buf, sizeof buf);
                if (n <= 0) break;
                m_strHead.append(buf, static_cast<size_t>(n));
            }
            fnAfterHead();
        });
    }
    void Join() { m_thread.join(); }
    int Port() const { return m_nPort; }
    const std::string& Head() const { return m_strHead; }

private:
    int m_fd = -1;
    int m_fdPeer = -1;
    int m_nPort = 0;
    std::thread m_thread;
    std::string m_strHead;
};

TEST(SoapHooksTest, ClientSocketAgainstALoopbackListener) {
    SilentListener listener;
    // The shutdown flag goes up once the request has arrived; the client's
    // wait for an answer that never comes then ends.
    listener.Serve([] { QZSTD_SetShutdownFlag(); });
    soap* pSoap = QZPAR::CreateSoapContext();
    ASSERT_NE(pSoap, nullptr);
    const std::string strUrl = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/";
    ASSERT_EQ(soap_connect_command(pSoap, SOAP_POST, strUrl.c_str(), ""), SOAP_OK);
    ASSERT_TRUE(soap_valid_socket(pSoap->socket));
    EXPECT_EQ(fcntl(pSoap->socket, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    ASSERT_EQ(soap_end_send(pSoap), SOAP_OK);
    EXPECT_NE(QZPAR::SoapBeginRecv(pSoap), SOAP_OK);
    EXPECT_TRUE(QZSTD_GetShutdownFlag());
    listener.Join();
    EXPECT_NE(listener.Head().find("\r\nUser-Agent: TRV\r\n"), std::string::npos)
        << listener.Head();
    QZPAR::DestroySoapContext(pSoap);
}

}  // namespace
