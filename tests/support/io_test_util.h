// Test helpers of the io module: a virtual clock for the retry delays, and
// counters of the system calls a file operation makes.
#pragma once

#include <errno.h>
#include <string.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/syscalls.h"

namespace QZTEST {

// Replaces the monotonic and boot-time clocks (the tick count), nanosleep
// and the timed condition wait of
// the platform layer with a virtual clock for its lifetime: sleeps and
// timed waits record the delay they were asked for, advance the clock and
// return at once.  One instance at a time; the calls of every thread go
// through it.
class VirtualDelays {
public:
    VirtualDelays()
        : m_clock(&QZPLAT::g_sys.clock_gettime, &FakeClock),
          m_sleep(&QZPLAT::g_sys.nanosleep, &FakeSleep),
          m_wait(&QZPLAT::g_sys.cond_timedwait, &FakeTimedWait) {
        State() = {};
    }
    VirtualDelays(const VirtualDelays&) = delete;
    VirtualDelays& operator=(const VirtualDelays&) = delete;

    // Requested lengths in milliseconds, in order.
    const std::vector<int64_t>& Sleeps() const { return State().vecSleeps; }
    const std::vector<int64_t>& TimedWaits() const { return State().vecWaits; }
    void Clear() {
        State().vecSleeps.clear();
        State().vecWaits.clear();
    }
    // Runs before each sleep returns (the loop is between two attempts).
    void OnSleep(std::function<void()> fn) { State().fnOnSleep = std::move(fn); }

private:
    struct Data {
        int64_t nNowNs = 1000000000;
        std::vector<int64_t> vecSleeps;
        std::vector<int64_t> vecWaits;
        std::function<void()> fnOnSleep;
    };
    static Data& State() {
        static Data s_data;
        return s_data;
    }
    static int64_t Ns(const struct timespec& ts) {
        return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }
    static int FakeClock(clockid_t clk, struct timespec* ts) {
        if (clk != CLOCK_MONOTONIC && clk != CLOCK_BOOTTIME) {
            return QZPLAT::RealSysCalls().clock_gettime(clk, ts);
        }
        ts->tv_sec = static_cast<time_t>(State().nNowNs / 1000000000);
        ts->tv_nsec = static_cast<long>(State().nNowNs % 1000000000);
        return 0;
    }
    static int FakeSleep(const struct timespec* req, struct timespec* rem) {
        const int64_t nNs = Ns(*req);
        State().vecSleeps.push_back(nNs / 1000000);
        State().nNowNs += nNs;
        if (rem != nullptr) {
            *rem = {0, 0};
        }
        if (State().fnOnSleep) {
            State().fnOnSleep();
        }
        return 0;
    }
    static int FakeTimedWait(pthread_cond_t*, pthread_mutex_t*, const struct timespec* abstime) {
        const int64_t nNs = Ns(*abstime) - State().nNowNs;
        State().vecWaits.push_back(nNs / 1000000);
        State().nNowNs = Ns(*abstime);
        return ETIMEDOUT;
    }

    QZPLAT::ScopedSysCall<decltype(QZPLAT::SysCalls::clock_gettime)> m_clock;
    QZPLAT::ScopedSysCall<decltype(QZPLAT::SysCalls::nanosleep)> m_sleep;
    QZPLAT::ScopedSysCall<decltype(QZPLAT::SysCalls::cond_timedwait)> m_wait;
};

// Counts the opens of one path for its lifetime; with nErrno set, every open
// of that path fails with it instead.
class OpenCounter {
public:
    explicit OpenCounter(std::string strPath, int nErrno = 0)
        : m_open(&QZPLAT::g_sys.open, &CountingOpen) {
        State() = {std::move(strPath), nErrno, 0, 0};
    }
    OpenCounter(const OpenCounter&) = delete;
    OpenCounter& operator=(const OpenCounter&) = delete;

    int Count() const { return State().nCount; }
    // The flags of the last open of the path.
    int LastFlags() const { return State().nLastFlags; }

private:
    struct Data {
        std::string strPath;
        int nErrno;
        int nCount;
        int nLastFlags;
    };
    static Data& State() {
        static Data s_data;
        return s_data;
    }
    static int CountingOpen(const char* path, int flags, mode_t mode) {
        if (State().strPath == path) {
            ++State().nCount;
            State().nLastFlags = flags;
            if (State().nErrno != 0) {
                errno = State().nErrno;
                return -1;
            }
        }
        return QZPLAT::RealSysCalls().open(path, flags, mode);
    }

    QZPLAT::ScopedSysCall<decltype(QZPLAT::SysCalls::open)> m_open;
};

}  // namespace QZTEST
