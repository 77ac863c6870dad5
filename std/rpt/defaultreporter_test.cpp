/*
 * Runs the default reporter end to end: a test sets it up, reports through the global entry point
 * and reads back what reached the event log, or a syslog socket when no platform root is set. The
 * fixture brings the framework up and down around its tests, because reports are refused without
 * it. The tests share process-wide state, namely the reporter slot, the suffix and the
 * environment, and put back what they change. The replacement helper is tested on its own, without
 * the framework.
 */
#include "std/rpt/defaultreporter.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "std/base/init.h"
#include "std/startup/startup.h"
#include "std/stress/suffix.h"
#include "tests/support/eventlog_lines.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string c_strSeparator = "<5xppaALmx6aaJAgipsaZj0>";

class DefaultReporterTest : public ::testing::Test {
protected:
    void SetUp() override { QZSTD_Initialize(); }
    // The slot is emptied while the framework is still up, since the setter does nothing without
    // its gate.
    void TearDown() override {
        QZSTD_SetGlobalReporter(nullptr);
        QZSTD_Deinitialize();
    }
};

TEST_F(DefaultReporterTest, EventsAreWrittenWithTheirTextLayout) {
    QZSTD::SetupGlobalReporter(L"ternavo");
    ASSERT_TRUE(QZSTD_Report(L"disk full", 5, L"QZSTD", "a.cpp", 7, 3));
    auto vecLines = QZTEST::EventLogLines();
    ASSERT_EQ(1u, vecLines.size());
    // The first field is left out of the comparison; the other six are source, type, category, ID,
    // message and data.
    const std::vector<std::string> vecFirst(vecLines[0].begin() + 1, vecLines[0].end());
    // The data is "[QZSTD][ID=5] a.cpp@7" as UTF-16LE in hex: 21 characters of two bytes each, low
    // byte first, so "[" is 5b00.
    EXPECT_EQ((std::vector<std::string>{"ternavo", "error", "1", "5", "disk full",
                                        "5b0051005a005300540044005d005b00490044003d0035005d0020"
                                        "0061002e0063007000700040003700"}),
              vecFirst);

    const std::wstring wstrSeparated =
        L"head<5xppaALmx6aaJAgipsaZj0>tail<5xppaALmx6aaJAgipsaZj0>more";
    // The rows cover the edges of each rule: ID -1 is logged as 3, while 0 and 1 are logged
    // unchanged, all three without an ID tag; a null text gives an empty message; a null or an
    // empty file name drops the place; the unlisted severity 7 is logged as success.
    const struct {
        const wchar_t* szwText;
        int32_t nId;
        const char* szFile;
        int32_t nSeverity;
        const char* szType;
        const char* szCategory;
        const char* szId;
        const char* szMessage;
        const char* szData;  // as text; the log holds it in UTF-16LE
    } aRows[] = {
        // Everything after the text's first separator goes to the data,
        // further separators removed, then "; " and the module part.
        {wstrSeparated.c_str(), 2, "f.cpp", 1, "information", "1", "2", "head",
         "tailmore; [M][ID=2] f.cpp@1"},
        {L"x", -1, "f.cpp", 2, "warning", "1", "3", "x", "[M] f.cpp@1"},
        {L"x", 0, "f.cpp", 3, "error", "1", "0", "x", "[M] f.cpp@1"},
        {L"x", 1, "f.cpp", 3, "error", "1", "1", "x", "[M] f.cpp@1"},
        {nullptr, 9, nullptr, 4, "error", "2", "9", "", "[M][ID=9]"},
        {L"x", 9, "", 7, "success", "1", "9", "x", "[M][ID=9]"},
        // The text is never a format.
        {L"%s%n", 1, nullptr, 1, "information", "1", "1", "%s%n", "[M]"},
    };
    for (const auto& row : aRows) {
        // The line number is 1 in each row, which is where "f.cpp@1" in the expected data comes
        // from.
        ASSERT_TRUE(QZSTD_Report(row.szwText, row.nId, L"M", row.szFile, 1, row.nSeverity));
    }
    vecLines = QZTEST::EventLogLines();
    // The log still holds the "disk full" event, so row i is found at line i + 1.
    ASSERT_EQ(1 + std::size(aRows), vecLines.size());
    for (size_t i = 0; i < std::size(aRows); ++i) {
        const auto& row = aRows[i];
        const auto& vecFields = vecLines[i + 1];
        // Stops the test before the fields are indexed if the line has another shape.
        ASSERT_EQ(7u, vecFields.size()) << i;
        EXPECT_EQ("ternavo", vecFields[1]) << i;
        EXPECT_EQ(row.szType, vecFields[2]) << i;
        EXPECT_EQ(row.szCategory, vecFields[3]) << i;
        EXPECT_EQ(row.szId, vecFields[4]) << i;
        EXPECT_EQ(row.szMessage, vecFields[5]) << i;
        EXPECT_EQ(QZTEST::Utf16LeHex(row.szData), vecFields[6]) << i;
    }
}

TEST_F(DefaultReporterTest, TheSourceIsTheSuffixInAHostedMode) {
    // The suffix "s1" is not a hosted mode, so the full name remains the source; "hostedinst1" is
    // one, and the source becomes the suffix alone.
    const struct {
        const wchar_t* szwSuffix;
        const wchar_t* szwName;
        const char* szSource;
    } aRows[] = {
        {L"", L"ternavo", "ternavo"},
        {L"s1", L"ternavo_s1", "ternavo_s1"},
        {L"hostedinst1", L"ternavo_hostedinst1", "hostedinst1"},
    };
    for (const auto& row : aRows) {
        // The suffix has to be set before the set-up, which chooses the source at that moment.
        QZSTD::SetLlSuffix(row.szwSuffix);
        QZSTD::SetupGlobalReporter(row.szwName);
        EXPECT_TRUE(QZSTD_Report(L"e", 1, L"M", nullptr, 0, 1));
    }
    // The suffix is global, so it is cleared before the assertions: a failing ASSERT leaves the
    // function at once and would pass the hosted suffix on to later tests.
    QZSTD::SetLlSuffix(L"");
    const auto vecLines = QZTEST::EventLogLines();
    ASSERT_EQ(std::size(aRows), vecLines.size());
    for (size_t i = 0; i < std::size(aRows); ++i) {
        EXPECT_EQ(aRows[i].szSource, vecLines[i][1]);
    }
}

// A reporter that wraps the default one, as the socket reporter does.
class Wrapper : public QZSTD::Reporter {
public:
    explicit Wrapper(QZSTD::Reporter* pNext) : m_pNext(pNext) {}
    void Report(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwModule,
                const char* szFile, int32_t nLine, int32_t nSeverity) override {
        m_pNext->Report(szwText, nEventId, szwModule, szFile, nLine, nSeverity);
    }
    // Not owned; the wrapped reporter must outlive the wrapper's last report.
    QZSTD::Reporter* m_pNext;
};

TEST_F(DefaultReporterTest, AReplacedReporterStaysUntilTheLastShutDown) {
    QZSTD::SetupGlobalReporter(L"first");
    // Takes the pointer before the second set-up replaces it in the slot. From then on the wrapper
    // is the one route to the first reporter.
    Wrapper wrapper(QZSTD_GetGlobalReporter());
    QZSTD::SetupGlobalReporter(L"second");
    // The first reporter is no longer installed but still reachable.
    wrapper.Report(L"through the wrapper", 1, L"M", nullptr, 0, 1);
    EXPECT_TRUE(QZSTD_Report(L"direct", 1, L"M", nullptr, 0, 1));
    const auto vecLines = QZTEST::EventLogLines();
    ASSERT_EQ(2u, vecLines.size());
    // The source names show which reporter wrote each event: the wrapper's went through the
    // replaced one, the direct one through the new one.
    EXPECT_EQ("first", vecLines[0][1]);
    EXPECT_EQ("second", vecLines[1][1]);
    // The framework's last shut-down deletes both.
}

TEST(ReplaceAllTest, ReplacesEveryOccurrenceOnce) {
    const struct {
        const wchar_t* szwText;
        const wchar_t* szwWhat;
        const wchar_t* szwWith;
        const wchar_t* szwResult;
        bool bReplaced;
    } aRows[] = {
        {L"aXbXc", L"X", L"YY", L"aYYbYYc", true},
        {L"aaa", L"a", L"aa", L"aaaaaa", true},  // the replacement is not searched again
        {L"XX", L"X", L"", L"", true},
        {L"abc", L"x", L"y", L"abc", false},
        {L"abc", L"", L"z", L"abc", false},  // an empty search text replaces nothing
        {L"", L"", L"z", L"", false},
    };
    for (const auto& row : aRows) {
        // ReplaceAll edits its argument in place, so each row works on a copy.
        std::wstring wstrText = row.szwText;
        EXPECT_EQ(row.bReplaced, QZSTD::ReplaceAll(wstrText, row.szwWhat, row.szwWith))
            << row.szwText;
        EXPECT_EQ(row.szwResult, wstrText) << row.szwText;
    }
}

// Without a platform root the event goes to syslog: here a datagram
// receiver in the test's folder, to which the layer's send to /dev/log is
// redirected.
std::string g_strReceiverPath;

ssize_t RedirectToReceiver(int fd, const void* pBuf, size_t n, int nFlags,
                           const struct sockaddr* pAddr, socklen_t cbAddr) {
    const auto* pUnix = reinterpret_cast<const sockaddr_un*>(pAddr);
    if (pUnix->sun_family != AF_UNIX || std::strcmp(pUnix->sun_path, "/dev/log") != 0) {
        // Goes to the real call: while the redirect stands, the table's sendto is this function
        // and would call itself.
        return QZPLAT::RealSysCalls().sendto(fd, pBuf, n, nFlags, pAddr, cbAddr);
    }
    sockaddr_un to = {};
    to.sun_family = AF_UNIX;
    std::strcpy(to.sun_path, g_strReceiverPath.c_str());
    return QZPLAT::RealSysCalls().sendto(fd, pBuf, n, nFlags, reinterpret_cast<sockaddr*>(&to),
                                         sizeof to);
}

TEST_F(DefaultReporterTest, WithoutAPlatformRootTheEventGoesToSyslog) {
    QZTEST::TempDir dir;
    g_strReceiverPath = dir / "log";
    // The receiver is bound before anything is reported, as a datagram to a path without a bound
    // socket fails.
    const int fdReceiver = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    std::strcpy(addr.sun_path, g_strReceiverPath.c_str());
    ASSERT_EQ(0, bind(fdReceiver, reinterpret_cast<sockaddr*>(&addr), sizeof addr));

    // Copied into a string because the pointer from getenv may not be used after unsetenv.
    const std::string strRoot = std::getenv("TERNAVO_PLATFORM_ROOT");
    unsetenv("TERNAVO_PLATFORM_ROOT");
    {
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.sendto)> redirect(&QZPLAT::g_sys.sendto,
                                                                       RedirectToReceiver);
        QZSTD::SetupGlobalReporter(L"ternavo");
        EXPECT_TRUE(QZSTD_Report(L"disk full", 5, L"QZSTD", "a.cpp", 7, 3));
    }
    // Restored ahead of the assertions, so that a failing one does not leave later tests without a
    // platform root.
    setenv("TERNAVO_PLATFORM_ROOT", strRoot.c_str(), 1);

    char ach[2048];
    // Does not block: if no event was sent, recv returns -1 and the test fails instead of hanging.
    const ssize_t n = recv(fdReceiver, ach, sizeof ach, MSG_DONTWAIT);
    close(fdReceiver);
    ASSERT_GT(n, 0);
    // The syslog priority is facility times 8 plus severity: user (1) and error (3) give 11.
    EXPECT_EQ("<11>ternavo[" + std::to_string(getpid()) +
                  "]: event 5, error, category 1: disk full data: " +
                  QZTEST::Utf16LeHex("[QZSTD][ID=5] a.cpp@7"),
              std::string(ach, static_cast<size_t>(n)));
    // Syslog takes the place of the event log here; the event is not written to both.
    EXPECT_TRUE(QZTEST::EventLogLines().empty());
}

}  // namespace
