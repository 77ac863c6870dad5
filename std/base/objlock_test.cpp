/*
 * Tests the gate that lets readers in while it is allowed and lets a writer shut them out and wait
 * until the last one has left. Readers enter through a UsageGuard, and a writer calls Disallow,
 * WaitUnused and then Allow. The threaded test steers its readers with atomic counters instead of
 * delays, so its checks do not depend on timing.
 */
#include "std/base/objlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/syscalls.h"
#include "std/base/init.h"

namespace {

std::atomic<int> g_nDelays{0};

// Replaces nanosleep during a test: it counts the call and returns at once.
int CountSleep(const struct timespec*, struct timespec*) {
    ++g_nDelays;
    return 0;
}

int CountTimedWait(pthread_cond_t*, pthread_mutex_t*, const struct timespec*) {
    ++g_nDelays;
    // Reports an elapsed timeout, so the caller sees an ordinary end of its wait and not a
    // failure.
    return ETIMEDOUT;
}

TEST(ObjectLockTest, GateAdmitsReadersOnlyWhileAllowed) {
    QZSTD::ObjectLock gate;
    {
        QZSTD::ObjectLock::UsageGuard guard(&gate);
        EXPECT_FALSE(guard.IsEntered());  // a new gate is disallowed
        QZSTD::ObjectLock::Leave(guard);  // nothing to undo
        EXPECT_EQ(0, gate.GetUserCount());
    }
    EXPECT_FALSE(gate.Disallow());
    gate.Allow();
    {
        QZSTD::ObjectLock::UsageGuard guard1(&gate);
        QZSTD::ObjectLock::UsageGuard guard2(&gate);
        EXPECT_TRUE(guard1.IsEntered());
        EXPECT_EQ(2, gate.GetUserCount());
        EXPECT_TRUE(gate.Disallow());
        QZSTD::ObjectLock::UsageGuard refused(&gate);
        EXPECT_FALSE(refused.IsEntered());
        // Disallow does not put out the two readers already inside, and the refused guard is not
        // counted.
        EXPECT_EQ(2, gate.GetUserCount());
    }
    EXPECT_EQ(0, gate.GetUserCount());
    QZSTD::ObjectLock::UsageGuard none(nullptr);
    EXPECT_FALSE(none.IsEntered());
}

TEST(ObjectLockTest, WaitWithoutReadersDoesNotSleep) {
    QZPLAT::ScopedSysCall sleep(&QZPLAT::g_sys.nanosleep, &CountSleep);
    QZPLAT::ScopedSysCall wait(&QZPLAT::g_sys.cond_timedwait, &CountTimedWait);
    QZSTD::ObjectLock gate;
    gate.Allow();
    g_nDelays = 0;
    gate.WaitUnused();
    EXPECT_EQ(0, g_nDelays);
}

TEST(ObjectLockTest, WriterWaitsForTheLastReader) {
    QZSTD::CAutoPtr<QZSTD::CriticalSection> pCS;
    MakeCriticalSectionPtr(pCS);
    QZSTD::ObjectLock gate(pCS);
    gate.Allow();

    constexpr int c_nReaders = 3;
    std::atomic<int> nInside{0};
    std::atomic<int> nReleased{0};
    std::atomic<int> nLeft{0};
    std::vector<std::thread> vecReaders;
    for (int i = 0; i < c_nReaders; ++i) {
        vecReaders.emplace_back([&, i] {
            QZSTD::ObjectLock::UsageGuard guard(&gate);
            ASSERT_TRUE(guard.IsEntered());
            ++nInside;
            // Reader i stays inside until nReleased exceeds i, so readers 0, 1 and 2 are let go
            // one after another.
            while (nReleased.load() <= i) {
                std::this_thread::yield();
            }
            // Runs before the guard's destructor leaves the gate, so a user count of 0 means that
            // all three increments are done.
            ++nLeft;
        });
    }
    // All readers must be inside before the writer starts, or one could be refused and fail its
    // assertion.
    while (nInside.load() < c_nReaders) {
        std::this_thread::yield();
    }

    std::atomic<bool> bWriterDone{false};
    int nLeftWhenDone = -1;
    std::thread writer([&] {
        EXPECT_TRUE(gate.Disallow());
        gate.WaitUnused();
        nLeftWhenDone = nLeft.load();
        bWriterDone = true;
        gate.Allow();
    });
    // Once the writer has disallowed, new readers are refused.
    for (;;) {
        // A guard admitted before the writer's Disallow leaves at the end of its round, so it does
        // not hold the writer up.
        QZSTD::ObjectLock::UsageGuard late(&gate);
        if (!late.IsEntered()) {
            break;
        }
        std::this_thread::yield();
    }
    for (int i = 0; i < c_nReaders; ++i) {
        // Reader i has not been released yet at this point, so the writer must still be waiting.
        EXPECT_FALSE(bWriterDone.load());
        nReleased = i + 1;
    }
    for (std::thread& t : vecReaders) {
        t.join();
    }
    // nLeftWhenDone is a plain int, so it is read only after the join.
    writer.join();
    EXPECT_EQ(c_nReaders, nLeftWhenDone);
    QZSTD::ObjectLock::UsageGuard after(&gate);
    EXPECT_TRUE(after.IsEntered());
}

}  // namespace
