/*
 * Checks which version a start-up grants, how clean-ups are counted and how the one-time refusal
 * works. The count and the refusal flag outlive a single test, so each test must undo its
 * successful start-ups and use up a refusal it asks for.
 */
#include "win/winsock.h"

#include <gtest/gtest.h>

namespace {

TEST(WinsockTest, StartupVersions) {
    struct Row {
        WORD requested;
        int result;
        WORD version;
    } rows[] = {
        {MAKEWORD(2, 2), 0, MAKEWORD(2, 2)},     {MAKEWORD(3, 0), 0, MAKEWORD(2, 2)},
        {MAKEWORD(2, 0), 0, MAKEWORD(2, 0)},     {MAKEWORD(1, 1), 0, MAKEWORD(1, 1)},
        {MAKEWORD(0, 9), WSAVERNOTSUPPORTED, 0},
    };
    int started = 0;
    for (const Row& r : rows) {
        WSADATA data = {};
        EXPECT_EQ(WSAStartup(r.requested, &data), r.result) << r.requested;
        EXPECT_EQ(data.wVersion, r.version) << r.requested;
        EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
        if (r.result == 0) ++started;
    }
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
    // Four of the five rows succeed, so four clean-ups bring the count to zero and the next one
    // must fail.
    for (int i = 0; i < started; ++i) EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);  // more clean-ups than start-ups
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(WSANOTINITIALISED));
}

TEST(WinsockTest, SwitchRefusesTheNextNewerRequestOnce) {
    QZPLAT::RefuseNextWsaStartup();
    WSADATA data = {};
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 0), &data), 0);  // the caller's fall-back
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 0));
    // The first call used up the refusal, so the same 2.2 request now passes.
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(WSACleanup(), 0);
    EXPECT_EQ(WSACleanup(), 0);
}

}  // namespace
