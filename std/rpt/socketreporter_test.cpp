// The test reaches the system's sockets through the layer's table, so it
// uses the layer's names for the Windows socket constants.
#define QZWS_NO_WINDOWS_NAMES
#include "std/rpt/socketreporter.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/rpt/defaultreporter.h"
#include "std/startup/startup.h"
#include "tests/support/eventlog_lines.h"
#include "tests/support/loopback.h"
#include "tests/support/trace_capture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Each test gets a default reporter for the source ternavo in the global slot. A test's socket
// reporter is a local variable, so its destructor puts the previous reporter back before TearDown
// runs.
class SocketReporterTest : public ::testing::Test {
protected:
    void SetUp() override {
        QZSTD_Initialize();
        QZSTD::SetupGlobalReporter(L"ternavo");
    }
    void TearDown() override {
        QZSTD_SetGlobalReporter(nullptr);
        QZSTD_Deinitialize();
    }
    // A socket reporter over the event-log reporter, installed.
    std::unique_ptr<QZGSR::SocketReporter> Install(const std::string& strAddress,
                                                   const std::string& strPort) {
        // The global reporter is read here, before the slot is overwritten, so the new reporter
        // wraps the one SetUp installed. The slot gets only a raw pointer; the returned owner
        // decides how long the reporter stays installed.
        auto pReporter = std::make_unique<QZGSR::SocketReporter>(
            L"ternavo", QZSTD_GetGlobalReporter(), QZGSR::SocketTarget{strAddress, strPort});
        QZSTD_SetGlobalReporter(pReporter.get());
        return pReporter;
    }
};

TEST(SocketReporterLineTest, TextsAreEscapedForJson) {
    // A tab becomes a backslash and a t, and a quote gains a backslash, while characters above 127
    // pass unchanged. A null text counts as an empty one.
    const struct {
        const wchar_t* szwText;
        const wchar_t* szwEscaped;
    } aRows[] = {
        {L"tab\there", L"tab\\there"},
        {L"line\nfeed\rreturn", L"line\\nfeed\\rreturn"},
        {L"\"quoted\" \\back\\", L"\\\"quoted\\\" \\\\back\\\\"},
        {L"\x01\x02\x1F\x1B|\x7F", L"|\x7F"},  // codes 1-31 dropped, 127 kept
        {L"\U0001F600 \u00E9", L"\U0001F600 \u00E9"},
        {L"", L""},
        {nullptr, L""},
    };
    for (const auto& row : aRows) {
        EXPECT_EQ(row.szwEscaped, QZGSR::EscapeJsonText(row.szwText));
    }
    // The instance name passes through the same escaping as the text, a null text gives an empty
    // descr, and the newline ends the record.
    EXPECT_EQ(
        L"{\"descr\":\"\",\"id\":-1,\"name\":\"trv_event\",\"type\":\"gauge\",\"value\":1,"
        L"\"qzinst\":\"a\\\"b\",\"severity\":0}\n",
        QZGSR::MakeEventLine(nullptr, -1, L"a\"b", 0));
}

TEST_F(SocketReporterTest, TheLineReachesTheCollectorAndTheEventTheLog) {
    QZTEST::LoopbackListener listener;
    auto pReporter = Install("127.0.0.1", listener.PortText());
    // The first text holds code 1, which the two outputs treat differently: the JSON line drops
    // it, the event log spells it out as \x01.
    ASSERT_TRUE(QZSTD_Report(L"a\"b\\c\td\x01\u00E9", 7, L"QZSTD", "a.cpp", 7, 2));
    // A lone surrogate has no UTF-8 form, so the collector gets U+FFFD, the bytes EF BF BD, in its
    // place.
    ASSERT_TRUE(QZSTD_Report(L"lone \xD800 surrogate", 1, L"QZSTD", nullptr, 0, 1));
    EXPECT_EQ((std::vector<std::string>{
                  "{\"descr\":\"a\\\"b\\\\c\\td\xC3\xA9\",\"id\":7,\"name\":\"trv_event\","
                  "\"type\":\"gauge\",\"value\":1,\"qzinst\":\"ternavo\",\"severity\":2}\n",
                  "{\"descr\":\"lone \xEF\xBF\xBD surrogate\",\"id\":1,\"name\":\"trv_event\","
                  "\"type\":\"gauge\",\"value\":1,\"qzinst\":\"ternavo\",\"severity\":1}\n"}),
              listener.Received());
    const auto vecLines = QZTEST::EventLogLines();
    ASSERT_EQ(2u, vecLines.size());
    // Field 2 is the level, where severity 2 reads warning, field 4 the event id and field 5 the
    // text.
    EXPECT_EQ("warning", vecLines[0][2]);
    EXPECT_EQ("7", vecLines[0][4]);
    EXPECT_EQ("a\"b\\\\c\\td\\x01\xC3\xA9", vecLines[0][5]);
}

// The resolver of the failure rows.
int g_nResolverError = 0;
std::vector<uint16_t> g_vecResolvedPorts;

// Ignores host, service and hints: the answer depends only on the two globals above. An error code
// gives a null list; without one, an empty port vector gives success with an empty list.
int FakeResolver(const char*, const char*, const struct addrinfo*, struct addrinfo** ppRes) {
    if (g_nResolverError != 0) {
        *ppRes = nullptr;
        return g_nResolverError;
    }
    struct addrinfo* pFirst = nullptr;
    // Points at the link to fill next, first the head and then the last entry's ai_next, so the
    // entries keep the order of the ports.
    struct addrinfo** ppNext = &pFirst;
    for (uint16_t nPort : g_vecResolvedPorts) {
        // calloc leaves ai_next null, so the list ends here until another entry is linked. Entry
        // and address are separate blocks, which is why the list must go back through
        // FreeFakeResolved.
        auto* pEntry = static_cast<struct addrinfo*>(calloc(1, sizeof(struct addrinfo)));
        auto* pAddr = static_cast<sockaddr_in*>(calloc(1, sizeof(sockaddr_in)));
        pAddr->sin_family = AF_INET;
        pAddr->sin_port = htons(nPort);
        pAddr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        pEntry->ai_family = AF_INET;
        pEntry->ai_socktype = SOCK_STREAM;
        pEntry->ai_protocol = IPPROTO_TCP;
        pEntry->ai_addrlen = sizeof(sockaddr_in);
        pEntry->ai_addr = reinterpret_cast<sockaddr*>(pAddr);
        *ppNext = pEntry;
        ppNext = &pEntry->ai_next;
    }
    *ppRes = pFirst;
    return 0;
}

void FreeFakeResolved(struct addrinfo* pList) {
    while (pList != nullptr) {
        struct addrinfo* pNext = pList->ai_next;
        free(pList->ai_addr);
        free(pList);
        pList = pNext;
    }
}

// What a send to a peer that has reset gives once the reset has arrived.
ssize_t SendToResetPeer(int, const void*, size_t, int) {
    errno = EPIPE;
    return -1;
}

// Widens char by char, which is right for ASCII only; the callers pass decimal port numbers.
std::wstring Wide(const std::string& str) { return std::wstring(str.begin(), str.end()); }

// Takes one byte per call, so a line arrives whole only if the caller goes on from the returned
// count. A zero length stays zero, so nothing is read past the buffer.
ssize_t SendOneByte(int fd, const void* pBuf, size_t n, int nFlags) {
    return QZPLAT::RealSysCalls().send(fd, pBuf, n > 0 ? 1 : 0, nFlags);
}

TEST_F(SocketReporterTest, FailuresLoseTheEventForTheCollectorOnly) {
    using Mode = QZTEST::LoopbackListener::Mode;
    QZTEST::LoopbackListener listening;
    QZTEST::LoopbackListener resetting(Mode::kResetAtOnce);
    const std::string strRefused = std::to_string(QZTEST::RefusedLoopbackPort());
    const struct Row {
        const char* szName;
        std::string strAddress;
        std::string strPort;
        std::function<void()> fnSetUp;  // inside the scope of the injected calls
        std::wstring wstrTrace;         // a level-1 trace the row gives
        size_t nDelivered;              // lines the listening collector receives
    } aRows[] = {
        {"no address", "", "", nullptr,
         L"[QZGSR] SocketReporter::Report::Address is: \"\", Port is: ", 0},
        {"refused", "127.0.0.1", strRefused, nullptr,
         L"[QZGSR] SocketReporter::Report::Connect() failed", 0},
        {"unresolvable", "collector.invalid", "80", [] { g_nResolverError = EAI_NONAME; },
         L"[QZGSR] SocketReporter::Connect::getaddrinfo() failed with code: 11001", 0},
        {"reset at once", "127.0.0.1", resetting.PortText(), nullptr,
         L"[QZGSR] SocketReporter::Report::Address is: \"127.0.0.1\", Port is: " +
             Wide(resetting.PortText()),
         0},
        {"refusing address first", "collector", "80",
         [&] {
             // The refusing port comes first, so the one line delivered shows that the reporter
             // went on to the next resolved address.
             g_vecResolvedPorts = {static_cast<uint16_t>(std::stoi(strRefused)), listening.Port()};
         },
         L"[QZGSR] SocketReporter::Report::Address is: \"collector\", Port is: 80", 1},
        {"send meets a reset", "127.0.0.1", listening.PortText(), nullptr,
         L"[QZGSR] SocketReporter::Report::send() failed with code: 10054", 0},
        {"one byte a send", "127.0.0.1", listening.PortText(), nullptr,
         L"[QZGSR] SocketReporter::Report::Address is: \"127.0.0.1\", Port is: " +
             Wide(listening.PortText()),
         1},
    };
    // The log grows by one line per row, whether or not the collector got the event, so it holds 7
    // lines after the last row.
    size_t nLogged = 0;
    for (const Row& row : aRows) {
        SCOPED_TRACE(row.szName);
        // Cleared before fnSetUp runs, or the error code of the unresolvable row would still fail
        // the later row that resolves collector.
        g_nResolverError = 0;
        g_vecResolvedPorts.clear();
        // Only the rows with a host name, collector.invalid and collector, get the fake resolver.
        // Resolver and freer switch on the same flag, because a list must be freed by the partner
        // of the function that built it.
        const bool bFakeResolver = row.strAddress != "127.0.0.1" && !row.strAddress.empty();
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.getaddrinfo)> resolver(
            &QZPLAT::g_sys.getaddrinfo,
            bFakeResolver ? FakeResolver : QZPLAT::RealSysCalls().getaddrinfo);
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.freeaddrinfo)> freer(
            &QZPLAT::g_sys.freeaddrinfo,
            bFakeResolver ? FreeFakeResolved : QZPLAT::RealSysCalls().freeaddrinfo);
        const std::string strName = row.szName;
        // The send is chosen by row name, so renaming one of these two rows without changing the
        // strings here would quietly bring back the real send.
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.send)> send(
            &QZPLAT::g_sys.send, strName == "one byte a send"      ? SendOneByte
                                 : strName == "send meets a reset" ? SendToResetPeer
                                                                   : QZPLAT::RealSysCalls().send);
        if (row.fnSetUp) row.fnSetUp();
        auto pReporter = Install(row.strAddress, row.strPort);
        QZTEST::TraceCapture capture({{L"QZGSR", 1}});
        // The result stays true also where the collector gets nothing, since the event still
        // reaches the log.
        EXPECT_TRUE(QZSTD_Report(L"row event", 5, L"QZSTD", "a.cpp", 7, 3));
        EXPECT_THAT(capture.Texts(), Contains(row.wstrTrace));
        pReporter.reset();
        ++nLogged;
        EXPECT_EQ(nLogged, QZTEST::EventLogLines().size());
        // Lines that arrived (a connection that sent nothing brings none).
        std::vector<std::string> vecReceived;
        // The refusing-address row delivers a line and the row after it expects none from the same
        // listener, so Received must hand over only what came since the last call.
        for (std::string& str : listening.Received()) {
            if (!str.empty()) vecReceived.push_back(std::move(str));
        }
        ASSERT_EQ(row.nDelivered, vecReceived.size());
        if (row.nDelivered == 1) {
            EXPECT_THAT(vecReceived[0], HasSubstr("{\"descr\":\"row event\",\"id\":5,"));
            EXPECT_EQ('\n', vecReceived[0].back());
        }
    }
}

TEST_F(SocketReporterTest, ACollectorThatNeverAnswersCostsTheBound) {
    QZTEST::LoopbackListener unanswering(QZTEST::LoopbackListener::Mode::kNeverAnswer);
    auto pReporter = Install("127.0.0.1", unanswering.PortText());
    QZTEST::TraceCapture capture({{L"QZGSR", 1}});
    // Only the lower limit is tested: the connect must wait the full c_nSocketTimeoutMs before it
    // gives up. A steady clock keeps changes of the system time out of the measurement.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(QZSTD_Report(L"late", 5, L"QZSTD", nullptr, 0, 3));
    EXPECT_GE(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(QZGSR::c_nSocketTimeoutMs));
    EXPECT_THAT(capture.Texts(), Contains(L"[QZGSR] SocketReporter::Report::Connect() failed"));
    EXPECT_EQ(1u, QZTEST::EventLogLines().size());
}

// A send that never gets buffer space ends at the bound with WSAETIMEDOUT.
bool g_bSendTried = false;

TEST_F(SocketReporterTest, ASendThatCannotProceedEndsAtTheBound) {
    QZTEST::LoopbackListener listener;
    g_bSendTried = false;
    QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.send)> send(
        &QZPLAT::g_sys.send, [](int, const void*, size_t, int) -> ssize_t {
            g_bSendTried = true;
            errno = EAGAIN;
            return -1;
        });
    // Once sending has begun, the wait reports its time-out at once
    // instead of sleeping.
    QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.poll)> poll(
        &QZPLAT::g_sys.poll, [](struct pollfd* pFds, nfds_t n, int nTimeout) {
            // Before the first send, poll goes to the system so that the connection can be made;
            // afterwards 0 means that no descriptor became ready in time.
            return g_bSendTried ? 0 : QZPLAT::RealSysCalls().poll(pFds, n, nTimeout);
        });
    auto pReporter = Install("127.0.0.1", listener.PortText());
    QZTEST::TraceCapture capture({{L"QZGSR", 1}});
    EXPECT_TRUE(QZSTD_Report(L"stuck", 5, L"QZSTD", nullptr, 0, 3));
    // Shows that the connection stood and the failure came from sending, as a failed connect would
    // leave the flag false.
    EXPECT_TRUE(g_bSendTried);
    EXPECT_THAT(capture.Texts(),
                Contains(L"[QZGSR] SocketReporter::Report::send() failed with code: 10060"));
    EXPECT_EQ(1u, QZTEST::EventLogLines().size());
}

TEST_F(SocketReporterTest, DeletionReinstallsThePreviousReporter) {
    QZSTD::Reporter* pDefault = QZSTD_GetGlobalReporter();
    ASSERT_NE(nullptr, pDefault);
    // The first round leaves the default reporter in the slot, the second leaves the slot empty.
    for (QZSTD::Reporter* pPrevious : {pDefault, static_cast<QZSTD::Reporter*>(nullptr)}) {
        auto pReporter =
            std::make_unique<QZGSR::SocketReporter>(L"ternavo", pPrevious, QZGSR::SocketTarget{});
        QZSTD_SetGlobalReporter(pReporter.get());
        pReporter.reset();
        // Never the deleted one, also when it wrapped none.
        EXPECT_EQ(pPrevious, QZSTD_GetGlobalReporter());
    }
    // The constructor raises an error for an empty source name. Its message quotes the failed
    // condition, which refuses a null name as well as an empty one.
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors(
        [] { QZGSR::SocketReporter reporter(L"", nullptr, QZGSR::SocketTarget{}); });
    ASSERT_TRUE(pError);
    EXPECT_EQ(1198, pError->GetCode());
    EXPECT_THAT(std::wstring(pError->GetMessageText()),
                HasSubstr(L"szwEventSource && *szwEventSource"));
}

}  // namespace
