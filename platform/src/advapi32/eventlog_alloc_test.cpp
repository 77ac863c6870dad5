// Allocations of the event log: a crash handler opens a source, reports
// and closes it with a heap it cannot trust.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/root.h"
#include "platform/syscalls.h"
#include "tests/support/malloc_count.h"
#include "tests/support/temp_dir.h"
#include "win/eventlog.h"

namespace {

// One crash report: open, report a long text with data, close.
bool ReportOnce(const std::wstring& strText) {
    LPCWSTR apsz[] = {strText.c_str()};
    const char achData[] = "data";
    HANDLE h = OpenEventLogW(nullptr, L"ternavo");
    const bool bReported =
        h != nullptr && ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 3, nullptr, 1, sizeof achData, apsz,
                                     const_cast<char*>(achData));
    return CloseEventLog(h) && bReported;
}

TEST(EventLogAllocationTest, ReportingAllocatesNothing) {
    if (!QZTEST::MallocCountingWorks()) GTEST_SKIP() << "operator new bypasses malloc here";
    const std::wstring strText(5000, L'\u00E9');  // longer than a datagram takes
    bool bReported = false;
    // Under a platform root: the log file.
    EXPECT_EQ(QZTEST::CountMallocs([&] { bReported = ReportOnce(strText); }), 0u);
    EXPECT_TRUE(bReported);
    EXPECT_FALSE(QZTEST::ReadFile(QZPLAT::PlatformRootPath("eventlog.log")).empty());

    // Without one: syslog (the datagram is caught before it leaves).
    const std::string strRoot = QZPLAT::PlatformRoot();
    unsetenv("TERNAVO_PLATFORM_ROOT");
    static size_t s_cbSent = 0;
    {
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.sendto)> send(
            &QZPLAT::g_sys.sendto,
            [](int, const void*, size_t n, int, const struct sockaddr*, socklen_t) -> ssize_t {
                s_cbSent = n;
                return static_cast<ssize_t>(n);
            });
        EXPECT_EQ(QZTEST::CountMallocs([&] { bReported = ReportOnce(strText); }), 0u);
    }
    setenv("TERNAVO_PLATFORM_ROOT", strRoot.c_str(), 1);
    EXPECT_TRUE(bReported);
    EXPECT_GE(s_cbSent, 8191u);  // cut at a whole character
    EXPECT_LE(s_cbSent, 8192u);
}

}  // namespace
