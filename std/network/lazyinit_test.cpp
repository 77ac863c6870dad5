/*
 * Checks that Windows sockets start on first use only, once for all users, and stop with the last
 * one. The state is read from outside by counting the starts that WSACleanup can still undo.
 * Module and socket counts belong to the process, so a test pairs its initialise and deinitialise
 * calls to leave both at zero for the next.
 */
#include "std/network/lazyinit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/trace_capture.h"

namespace {

// The layer's WSACleanup fails once every WSAStartup is balanced: it shows
// how many starts are outstanding without a counter of its own.
int OutstandingWsaStarts() {
    int n = 0;
    while (WSACleanup() == 0) {
        ++n;
    }
    // Puts back what the loop above took away, so that measuring leaves the count as it was.
    for (int i = 0; i < n; ++i) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    return n;
}

TEST(LazySocketsTest, NeverStartedWithoutUse) {
    QZSOCK_Initialize();
    QZSOCK_Deinitialize();
    EXPECT_EQ(OutstandingWsaStarts(), 0);
}

TEST(LazySocketsTest, StartedOnceOnFirstUseAndCleanedUpByTheLastUser) {
    QZSOCK_Initialize();
    QZSOCK_Initialize();
    QZSOCK_EnsureLazyInit();
    QZSOCK_EnsureLazyInit();
    EXPECT_EQ(OutstandingWsaStarts(), 1);
    QZSOCK_Deinitialize();
    // One of the two users is still there, so the sockets must stay up.
    EXPECT_EQ(OutstandingWsaStarts(), 1);
    QZSOCK_Deinitialize();
    EXPECT_EQ(OutstandingWsaStarts(), 0);
    QZSOCK_Deinitialize();  // unmatched: nothing happens
    EXPECT_EQ(OutstandingWsaStarts(), 0);
}

TEST(LazySocketsTest, FallsBackToVersion20) {
    // Only the next start is refused, so the retry with 2.0 goes through. The count of 1 shows
    // that the refused try left nothing to clean up.
    QZPLAT::RefuseNextWsaStartup();
    QZSOCK_Initialize();
    QZSOCK_EnsureLazyInit();
    EXPECT_EQ(OutstandingWsaStarts(), 1);
    QZSOCK_Deinitialize();
    EXPECT_EQ(OutstandingWsaStarts(), 0);
}

TEST(LazySocketsTest, UseOutsideTheInitialisedWindowIsAFatalStop) {
    // The statement runs in a child process, so the stop does not end the test program or change
    // its module state.
    EXPECT_EXIT(QZSOCK_EnsureLazyInit(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(
        {
            QZSOCK_Initialize();
            QZSOCK_Deinitialize();
            QZSOCK_EnsureLazyInit();
        },
        ::testing::ExitedWithCode(1), "");
}

TEST(LazySocketsTest, TracesTheFirstUserOnly) {
    QZTEST::TraceCapture capture({{L"QZSOCK", 1}});
    QZSOCK_Initialize();
    QZSOCK_Initialize();
    QZSOCK_Deinitialize();
    QZSOCK_Deinitialize();
    const std::vector<std::wstring> texts = capture.Texts();
    // Two users came and went, yet one text is expected in all, and it must name lazyinit.cpp as
    // its source.
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(
        std::regex_match(texts[0], std::wregex(L"LAZY_INIT QZSOCK, .*lazyinit\\.cpp@[0-9]+")))
        << texts[0];
}

TEST(LazySocketsTest, TracesTheVersionItGot) {
    QZTEST::TraceCapture capture({{L"QZSOCK", 3}});
    QZPLAT::RefuseNextWsaStartup();
    QZSOCK_Initialize();
    QZSOCK_EnsureLazyInit();
    QZSOCK_Deinitialize();
    // Looks for one text among those captured, as a start also traces its version details.
    EXPECT_THAT(capture.Texts(),
                ::testing::Contains(
                    L"QZTRV_LazyInit_QZSOCK::QZTRV_LazyInit_QZSOCK: Winsock 2.2 not supported"));
}

}  // namespace
