/*
 * Checks critical sections, the interlocked operations and events through the public calls.
 * Threads that compete for a section or a counter show exclusion by an exact final count. Event
 * tests run partly on the real clock and partly with entries of g_sys replaced, so that sleeping
 * waiters can be counted and deadlines compared without delay. The replacement functions pass
 * their findings to the tests through the file's global variables, which a test must reset itself
 * when it uses them more than once. The last test watches an event's descriptor with poll.
 */
#include "win/sync.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <time.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/syscalls.h"
#include "platform/waitable.h"

namespace {

// constinit rejects an initialiser that would need run-time code, so the section is ready before
// any constructor runs.
constinit CRITICAL_SECTION g_csStatic = QZPLAT_CRITICAL_SECTION_INIT;

// A static initialiser of another file may use a constant-initialised
// section before any dynamic initialisation of this one has run.
struct EnterAtStartup {
    EnterAtStartup() {
        EnterCriticalSection(&g_csStatic);
        // The second enter would hang the program before main if the static initialiser did not
        // make the section recursive.
        EnterCriticalSection(&g_csStatic);
        LeaveCriticalSection(&g_csStatic);
        LeaveCriticalSection(&g_csStatic);
    }
} g_enterAtStartup;

// Both kinds of section are recursive for their owner and exclude other
// threads until the owner has left as often as it entered.
TEST(CriticalSectionTest, RecursiveAndExclusiveAcrossThreads) {
    CRITICAL_SECTION csDynamic;
    InitializeCriticalSection(&csDynamic);
    for (CRITICAL_SECTION* pCs : {&g_csStatic, &csDynamic}) {
        EnterCriticalSection(pCs);
        // This raises the depth to 2, so the first leave below must not yet let another thread in.
        EXPECT_TRUE(TryEnterCriticalSection(pCs));
        BOOL bOtherGotIt = TRUE;
        // The attempt needs another thread, as the owner itself would succeed. The join comes
        // before the result is read, so the plain BOOL is not raced on.
        std::thread([&] { bOtherGotIt = TryEnterCriticalSection(pCs); }).join();
        EXPECT_FALSE(bOtherGotIt);
        LeaveCriticalSection(pCs);
        std::thread([&] { bOtherGotIt = TryEnterCriticalSection(pCs); }).join();
        EXPECT_FALSE(bOtherGotIt) << "still held once";
        LeaveCriticalSection(pCs);
        std::thread([&] {
            bOtherGotIt = TryEnterCriticalSection(pCs);
            // A thread that gets the section must leave it again, or the counting threads below
            // would block for ever.
            if (bOtherGotIt) LeaveCriticalSection(pCs);
        }).join();
        EXPECT_TRUE(bOtherGotIt);

        // A plain counter changed only under the (re-entered) section ends
        // exact.
        int counter = 0;
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20000; ++i) {
                    EnterCriticalSection(pCs);
                    EnterCriticalSection(pCs);
                    // Reading and writing in separate steps makes a lost update likely if
                    // exclusion fails. Four threads of 20000 rounds must give 80000.
                    int value = counter;
                    counter = value + 1;
                    LeaveCriticalSection(pCs);
                    LeaveCriticalSection(pCs);
                }
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(counter, 80000);
    }
    DeleteCriticalSection(&csDynamic);
}

TEST(InterlockedTest, ResultsAsOnWindows) {
    LONG v = 5;
    EXPECT_EQ(InterlockedIncrement(&v), 6);
    EXPECT_EQ(InterlockedDecrement(&v), 5);
    EXPECT_EQ(InterlockedExchange(&v, 9), 5);
    // Exchange and ExchangeAdd return the value from before the change: 9 comes back and 9 - 4 = 5
    // is stored. Increment and Decrement return the new value.
    EXPECT_EQ(InterlockedExchangeAdd(&v, -4), 9);
    EXPECT_EQ(v, 5);
    // The new value comes before the comparand: 7 is stored only if v equals 4. The old value
    // comes back either way, so a caller detects success by comparing it with the comparand.
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, 4), 5) << "no match: unchanged";
    EXPECT_EQ(v, 5);
    EXPECT_EQ(InterlockedCompareExchange(&v, 7, 5), 5);
    EXPECT_EQ(v, 7);

    // The values need more than 32 bits, so an operation that cut them to a LONG would show.
    LONG64 w = 0x100000000LL;
    EXPECT_EQ(InterlockedIncrement64(&w), 0x100000001LL);
    EXPECT_EQ(InterlockedDecrement64(&w), 0x100000000LL);
    EXPECT_EQ(InterlockedExchangeAdd64(&w, 0x100000000LL), 0x100000000LL);
    EXPECT_EQ(InterlockedExchange64(&w, 3), 0x200000000LL);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 8, 2), 3);
    EXPECT_EQ(InterlockedCompareExchange64(&w, 8, 3), 3);
    EXPECT_EQ(w, 8);

    int a = 0, b = 0;
    PVOID p = &a;
    EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
    // The comparand is null while p holds &b, so nothing is stored; the later call with &b as
    // comparand does store &a.
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, nullptr), &b);
    EXPECT_EQ(p, &b);
    EXPECT_EQ(InterlockedCompareExchangePointer(&p, &a, &b), &b);
    EXPECT_EQ(p, &a);

    LONG shared = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i) InterlockedIncrement(&shared);
        });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(shared, 40000);
}

TEST(EventTest, TimeOutResetAndAutoReset) {
    HANDLE hManual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(hManual, nullptr);
    EXPECT_EQ(WaitForSingleObject(hManual, 0), WAIT_TIMEOUT);
    struct timespec before, after;
    clock_gettime(CLOCK_MONOTONIC, &before);
    EXPECT_EQ(WaitForSingleObject(hManual, 30), WAIT_TIMEOUT);
    clock_gettime(CLOCK_MONOTONIC, &after);
    // The nanosecond part may be negative and still adds up: from 1.9 s to 2.0 s is 1000 - 900 =
    // 100 ms. The division drops fractions, and the check below leaves one millisecond of slack.
    int64_t elapsedMs =
        (after.tv_sec - before.tv_sec) * 1000 + (after.tv_nsec - before.tv_nsec) / 1000000;
    EXPECT_GE(elapsedMs, 29);

    EXPECT_TRUE(SetEvent(hManual));
    EXPECT_EQ(WaitForSingleObject(hManual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hManual, INFINITE), WAIT_OBJECT_0) << "manual reset stays set";
    EXPECT_TRUE(ResetEvent(hManual));
    EXPECT_EQ(WaitForSingleObject(hManual, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(hManual));

    HANDLE hAuto = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(hAuto, 0), WAIT_OBJECT_0) << "initially set";
    EXPECT_EQ(WaitForSingleObject(hAuto, 0), WAIT_TIMEOUT) << "a wait resets it";
    EXPECT_TRUE(SetEvent(hAuto));
    // The event holds a flag and not a count, so this second set adds nothing.
    EXPECT_TRUE(SetEvent(hAuto));
    EXPECT_EQ(WaitForSingleObject(hAuto, 10), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(hAuto, 0), WAIT_TIMEOUT) << "two sets release one wait";
    EXPECT_TRUE(CloseHandle(hAuto));
}

// Counts the waiters that have gone to sleep in a timed wait, and the
// sleeps that ended at the deadline instead of being woken.  The count
// rises under the event's mutex, which the wait gives up only as it
// sleeps, so a SetEvent made once the count is full finds them all asleep.
std::atomic<int> g_sleepingWaiters{0};
std::atomic<int> g_timedOutWaits{0};
int CountingTimedWait(pthread_cond_t* cond, pthread_mutex_t* mutex,
                      const struct timespec* abstime) {
    ++g_sleepingWaiters;
    // The real table is used because the entry in g_sys now points to this function, and calling
    // through it would recurse without end.
    int rc = QZPLAT::RealSysCalls().cond_timedwait(cond, mutex, abstime);
    if (rc == ETIMEDOUT) ++g_timedOutWaits;
    return rc;
}

TEST(EventTest, OneSetReleasesEveryWaiter) {
    constexpr int c_nWaiters = 8;
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The replacement is in place before the threads start, so no waiter's sleep goes uncounted
    // and the loop below can end.
    QZPLAT::ScopedSysCall wait(&QZPLAT::g_sys.cond_timedwait, &CountingTimedWait);
    std::atomic<int> released{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < c_nWaiters; ++i) {
        threads.emplace_back([&] {
            // Long enough never to pass on a loaded machine: a waiter that
            // the one SetEvent does not wake sleeps to its deadline.
            if (WaitForSingleObject(hEvent, 60000) == WAIT_OBJECT_0) ++released;
        });
    }
    while (g_sleepingWaiters.load() < c_nWaiters) std::this_thread::yield();
    EXPECT_TRUE(SetEvent(hEvent));
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(released.load(), c_nWaiters);
    EXPECT_EQ(g_timedOutWaits.load(), 0) << "every waiter woken by the one SetEvent";
    CloseHandle(hEvent);
}

// Timed waits measure their deadline on CLOCK_MONOTONIC through the table
// and wait through g_sys.cond_timedwait, so the requested delay can be
// checked without waiting.
struct timespec g_fixedNow;
struct timespec g_requestedDeadline;
int g_timedWaits = 0;

int FixedClock(clockid_t clk, struct timespec* ts) {
    EXPECT_EQ(clk, CLOCK_MONOTONIC);
    *ts = g_fixedNow;
    return 0;
}
// Reports a time-out at once, so the wait returns without sleeping and asks just once; the
// deadline it was given is kept for the test.
int RecordTimedWait(pthread_cond_t*, pthread_mutex_t*, const struct timespec* abstime) {
    ++g_timedWaits;
    g_requestedDeadline = *abstime;
    return ETIMEDOUT;
}

TEST(EventTest, TimedWaitGoesThroughTheTable) {
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    QZPLAT::ScopedSysCall clock(&QZPLAT::g_sys.clock_gettime, &FixedClock);
    QZPLAT::ScopedSysCall wait(&QZPLAT::g_sys.cond_timedwait, &RecordTimedWait);
    // Each row gives a start, a delay and the expected absolute deadline. 1500 ms splits into 1 s
    // and 500000000 ns with no carry; 800000000 + 250000000 ns carries to 101 s and 50000000 ns;
    // 999999999 + 1000000 ns carries to 8 s and 999999 ns.
    struct Row {
        struct timespec now;
        DWORD ms;
        struct timespec deadline;
    } rows[] = {
        {{100, 0}, 1500, {101, 500000000}},
        {{100, 800000000}, 250, {101, 50000000}},
        {{7, 999999999}, 1, {8, 999999}},
    };
    for (const Row& row : rows) {
        g_fixedNow = row.now;
        g_timedWaits = 0;
        EXPECT_EQ(WaitForSingleObject(hEvent, row.ms), WAIT_TIMEOUT);
        EXPECT_EQ(g_timedWaits, 1);
        EXPECT_EQ(g_requestedDeadline.tv_sec, row.deadline.tv_sec) << row.ms;
        EXPECT_EQ(g_requestedDeadline.tv_nsec, row.deadline.tv_nsec) << row.ms;
    }
    // Cleared again because the last row left it at 1.
    g_timedWaits = 0;
    EXPECT_EQ(WaitForSingleObject(hEvent, 0), WAIT_TIMEOUT);
    EXPECT_EQ(g_timedWaits, 0) << "a zero time-out only tests";
    CloseHandle(hEvent);
}

TEST(EventTest, BadHandlesAndNames) {
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(hEvent));
    // The address of a local variable stands for a pointer that was never registered as a handle;
    // hEvent is one that has been closed.
    int notAHandle = 0;
    for (HANDLE h : {hEvent, static_cast<HANDLE>(&notAHandle), static_cast<HANDLE>(nullptr),
                     INVALID_HANDLE_VALUE}) {
        // Clearing the error first keeps a 6 (ERROR_INVALID_HANDLE) left by an earlier call from
        // passing the check.
        SetLastError(0);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), 6u);
        SetLastError(0);
        EXPECT_FALSE(SetEvent(h));
        EXPECT_EQ(GetLastError(), 6u);
        EXPECT_FALSE(ResetEvent(h));
    }
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"Named"), nullptr);
    // 50 is ERROR_NOT_SUPPORTED: named events are refused, and no handle is made.
    EXPECT_EQ(GetLastError(), 50u);
}

TEST(EventTest, PollDescriptorFollowsTheEvent) {
    HANDLE hEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    int fd = QZPLAT::EventPollFd(hEvent);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(QZPLAT::EventPollFd(hEvent), fd) << "one descriptor per event";
    auto readable = [fd] {
        // A zero time-out makes poll report the present state without waiting; 1 means the
        // descriptor is readable.
        struct pollfd pfd = {fd, POLLIN, 0};
        return poll(&pfd, 1, 0) == 1;
    };
    EXPECT_TRUE(readable()) << "created while set";
    ResetEvent(hEvent);
    EXPECT_FALSE(readable());
    // Resetting an unset event must leave the count at 0, and the two sets that follow must leave
    // it at 1, so that a single reset empties it.
    ResetEvent(hEvent);
    SetEvent(hEvent);
    SetEvent(hEvent);
    EXPECT_TRUE(readable());
    ResetEvent(hEvent);
    EXPECT_FALSE(readable()) << "two sets, one reset";
    CloseHandle(hEvent);

    HANDLE hAuto = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    int fdAuto = QZPLAT::EventPollFd(hAuto);
    struct pollfd pfd = {fdAuto, POLLIN, 0};
    EXPECT_EQ(poll(&pfd, 1, 0), 1);
    // A successful wait on an auto-reset event clears the flag, and the descriptor must follow
    // without any ResetEvent.
    EXPECT_EQ(WaitForSingleObject(hAuto, 0), WAIT_OBJECT_0);
    EXPECT_EQ(poll(&pfd, 1, 0), 0) << "the wait took the event";
    CloseHandle(hAuto);

    SetLastError(0);
    EXPECT_EQ(QZPLAT::EventPollFd(hAuto), -1);
    EXPECT_EQ(GetLastError(), 6u);
}

}  // namespace
