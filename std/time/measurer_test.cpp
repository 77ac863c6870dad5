/*
 * Runs the step measurer on scripted clocks and thread times and compares the trace lines it
 * writes with the expected text. The fixture replaces the process-wide clock_gettime and getrusage
 * entries with functions that take their values from g_script, and captures the trace of one
 * module up to level 3. A test must fill the script before it creates a measurer, because
 * construction reads the start values and writes the start line. Leaving the scope reads the end
 * values and writes the end line, unless EndWithError has already done so.
 */
#include "std/time/measurer.h"

#include <errno.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/startup/startup.h"
#include "std/thrstore/threadstore.h"
#include "tests/support/trace_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// Scripted clocks: each read of the tick clock (CLOCK_BOOTTIME), the
// performance counter (CLOCK_MONOTONIC) and the thread times takes the next
// value of its script; every other clock is the real one.  Calls are
// counted.
struct Usage {
    // Running totals, as getrusage reports them; the time of a step is the difference between two
    // entries.
    int64_t nUserMs;
    int64_t nKernelMs;
};
struct Script {
    std::deque<int64_t> ticksMs;
    std::deque<int64_t> counterNs;
    std::deque<Usage> usage;  // an entry with nUserMs -1 fails the call
    int nClockCalls = 0;
    int nUsageCalls = 0;
} g_script;

// Counts every call, including those passed on to the real clock, so a count of zero proves that
// no clock was read through this entry.
int ScriptedClock(clockid_t clk, struct timespec* ts) {
    ++g_script.nClockCalls;
    std::deque<int64_t>* pValues = clk == CLOCK_BOOTTIME    ? &g_script.ticksMs
                                   : clk == CLOCK_MONOTONIC ? &g_script.counterNs
                                                            : nullptr;
    // An empty script falls through to the real clock. A row can therefore leave ticksMs empty
    // although the measurer reads the tick count at each start.
    if (pValues == nullptr || pValues->empty()) {
        return QZPLAT::RealSysCalls().clock_gettime(clk, ts);
    }
    int64_t nValue = pValues->front();
    pValues->pop_front();
    // Tick values are scripted in milliseconds, counter values in nanoseconds. 4294967290 ms
    // becomes 4294967 s and 290000000 ns.
    if (clk == CLOCK_BOOTTIME) nValue *= 1000000;
    ts->tv_sec = nValue / 1000000000;
    ts->tv_nsec = nValue % 1000000000;
    return 0;
}

int ScriptedUsage(int who, struct rusage* usage) {
    ++g_script.nUsageCalls;
    // With no script left the thread times are zero and the call succeeds; failure has to be asked
    // for with -1.
    Usage next = {0, 0};
    if (!g_script.usage.empty()) {
        next = g_script.usage.front();
        g_script.usage.pop_front();
    }
    if (next.nUserMs == -1) {
        errno = EINVAL;
        return -1;
    }
    *usage = {};
    // Milliseconds are split into seconds and microseconds: 1234 ms gives 1 s and 234000 us.
    usage->ru_utime = {static_cast<time_t>(next.nUserMs / 1000),
                       static_cast<suseconds_t>(next.nUserMs % 1000 * 1000)};
    usage->ru_stime = {static_cast<time_t>(next.nKernelMs / 1000),
                       static_cast<suseconds_t>(next.nKernelMs % 1000 * 1000)};
    return 0;
}

class TestReqInfo : public QZTHRREQID::TlsReqInfo {
public:
    std::string GetText() override { return "req-42"; }
};

class MeasurerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QZSTD_Initialize();
        // Cleared after QZSTD_Initialize, so clock reads made while the framework starts are not
        // counted in the test.
        g_script = Script();
    }
    void TearDown() override {
        // The switch is process-wide, so a test that turned the counter off would otherwise change
        // the tests after it.
        QZDBG::DisablePerformanceCounterForTesting(false);
        QZSTD_Deinitialize();
    }

    QZTEST::TraceCapture m_capture{{L"QZTEST", 3}};
    // As fixture members the replacements are in place before SetUp runs and stay until after
    // TearDown.
    QZPLAT::ScopedSysCall<decltype(&ScriptedClock)> m_clock{&QZPLAT::g_sys.clock_gettime,
                                                            &ScriptedClock};
    QZPLAT::ScopedSysCall<decltype(&ScriptedUsage)> m_usage{&QZPLAT::g_sys.getrusage,
                                                            &ScriptedUsage};
};

TEST_F(MeasurerTest, BelowTheModuleLevelNothingIsReadOrWritten) {
    {
        // Level 4 lies above the captured level 3, and the second measurer belongs to a module
        // that is not captured at all.
        QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZTEST", "QZTEST::Step", 4);
        QZDBG::CDbgTimeMeasurer3<char> other(L"QZOTHER", "QZTEST::Step", 1);
    }
    // No calls at all shows that the level is checked before any clock is read, so a silent step
    // costs no system call.
    EXPECT_EQ(g_script.nClockCalls, 0);
    EXPECT_EQ(g_script.nUsageCalls, 0);
    EXPECT_THAT(m_capture.Texts(), IsEmpty());

    {
        QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZTEST", "QZTEST::Step", 3);
        // The empty request id leaves the blank before the dots, and the line break of the format
        // appears as the closing blank.
        EXPECT_THAT(m_capture.Texts(), ElementsAre(L"Starting QZTEST::Step ... "));
    }
    EXPECT_EQ(m_capture.Texts().size(), 2u);
    EXPECT_GT(g_script.nUsageCalls, 0);
}

TEST_F(MeasurerTest, EndLines) {
    QZSTD::CAutoPtr<QZERR::Error> pTimeout;
    // The error is raised and caught because it is thrown as a pointer, which pTimeout then takes
    // over.
    try {
        QZERR_throwError(L"QZSTD", 1197, {nullptr, "step.cpp", 12});
    } catch (QZERR::Error* pError) {
        pTimeout.Attach(pError);
    }
    pTimeout->SetSubcode(7);
    // The code prints in decimal and the subcode in hexadecimal. The format with thread times ends
    // in two line breaks and the one without in one, yet both appear as a single blank here.
    const std::wstring wstrError =
        L" WITH ERROR 1197/0x7 'Operation failed because the timeout period expired' from "
        L"step.cpp@12 ";

    // In each script the first value is read at the start of the step and the second at its end.
    // In the capped row 25 + 5 ms of thread time in 10 ms would be 300 %, which prints as 100.
    struct Row {
        const char* szWhat;
        bool bPerfCounter;
        std::deque<int64_t> ticksMs;
        std::deque<int64_t> counterNs;
        std::deque<Usage> usage;
        bool bError;
        std::wstring wstrEnd;
    } rows[] = {
        {"fractional",
         true,
         {},
         {1000000000, 1001500000},
         {{5, 5}, {5, 5}},
         false,
         L"...QZTEST::Step  took 1.500000 ms (User: 0 ms, Kernel: 0 ms, FullLoad: 0 %) "},
        {"half load",
         true,
         {},
         {0, 60000000},
         {{100, 40}, {120, 50}},
         false,
         L"...QZTEST::Step  took 60.000000 ms (User: 20 ms, Kernel: 10 ms, FullLoad: 50 %) "},
        {"load capped",
         true,
         {},
         {0, 10000000},
         {{0, 0}, {25, 5}},
         false,
         L"...QZTEST::Step  took 10.000000 ms (User: 25 ms, Kernel: 5 ms, FullLoad: 100 %) "},
        {"no thread times",
         true,
         {},
         {0, 2000000},
         {{-1, 0}, {-1, 0}},
         false,
         L"...QZTEST::Step  took 2.000000 ms "},
        {"times lost at the end",
         true,
         {},
         {0, 2000000},
         {{1, 1}, {-1, 0}},
         false,
         L"...QZTEST::Step  took 2.000000 ms "},
        {"error",
         true,
         {},
         {0, 4000000},
         {{0, 0}, {1, 1}},
         true,
         L"...QZTEST::Step  took 4.000000 ms (User: 1 ms, Kernel: 1 ms, FullLoad: 50 %)" +
             wstrError},
        {"error, no thread times",
         true,
         {},
         {0, 4000000},
         {{-1, 0}, {-1, 0}},
         true,
         L"...QZTEST::Step  took 4.000000 ms" + wstrError},
        // Without a performance counter the 32-bit tick count times the
        // step, also across its wrap: 4294967290 ms to 2^32 + 5 ms.
        {"ticks across the wrap",
         false,
         {4294967290, 4294967301},
         {},
         {{0, 0}, {0, 0}},
         false,
         L"...QZTEST::Step  took 11.000000 ms (User: 0 ms, Kernel: 0 ms, FullLoad: 0 %) "},
    };
    for (Row& row : rows) {
        SCOPED_TRACE(row.szWhat);
        // Set before the measurer exists, since its constructor already chooses the clock.
        QZDBG::DisablePerformanceCounterForTesting(!row.bPerfCounter);
        m_capture.Clear();
        g_script = Script();
        g_script.ticksMs = row.ticksMs;
        g_script.counterNs = row.counterNs;
        g_script.usage = row.usage;
        {
            QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZTEST", "QZTEST::Step", 3);
            if (row.bError) {
                // Writes the end line at once. The same error object serves both error rows.
                measurer.EndWithError(pTimeout);
            }
        }
        // Exactly two lines are expected, so this also proves that the destructor adds no second
        // end line after EndWithError.
        EXPECT_THAT(m_capture.Texts(), ElementsAre(L"Starting QZTEST::Step ... ", row.wstrEnd));
    }
}

TEST_F(MeasurerTest, LongStepNamesAreCutAndTheRequestIdIsPrinted) {
    QZSTD::CAutoPtr<QZSTD::ThreadStore> pStore;
    ASSERT_TRUE(QZSTD_GetThreadStore(pStore.Out()));
    QZSTD::CAutoPtr<QZSTD::QZBase> pReqInfo(new QZSTD::RcClassImpl<TestReqInfo, 1>());
    // The request id printed below comes from this object, which is stored for the current thread.
    pStore->AddObject(L"tr-reqinfo", pReqInfo);

    const std::string strLong(4000, 'x');
    // Exactly the longest length that is kept whole, while 4000 characters are well past it.
    const std::string strLimit(3840, 'y');
    {
        // Locals are destroyed in reverse order, so kept writes its end line before cut; texts[2]
        // and texts[3] depend on that.
        QZDBG::CDbgTimeMeasurer3<char> cut(L"QZTEST", strLong.c_str(), 3);
        QZDBG::CDbgTimeMeasurer3<char> kept(L"QZTEST", strLimit.c_str(), 3);
    }
    const std::vector<std::wstring> texts = m_capture.Texts();
    ASSERT_EQ(texts.size(), 4u);
    const std::wstring wstrCut = std::wstring(3837, L'x') + L"...";
    const std::wstring wstrLimit(3840, L'y');
    EXPECT_EQ(texts[0], L"Starting " + wstrCut + L" req-42... ");
    EXPECT_EQ(texts[1], L"Starting " + wstrLimit + L" req-42... ");
    // Only the beginning is compared, because the clocks are not scripted here and the elapsed
    // time varies.
    EXPECT_THAT(texts[2], StartsWith(L"..." + wstrLimit + L" req-42 took "));
    EXPECT_THAT(texts[3], StartsWith(L"..." + wstrCut + L" req-42 took "));
    // Other tests of this fixture run on the same thread and expect an empty request id.
    pStore->ClearThread(false);
}

TEST(ThreadTimesTest, MillisecondsOfTheThreadOrMinusOne) {
    QZPLAT::ScopedSysCall usage(&QZPLAT::g_sys.getrusage, &ScriptedUsage);
    g_script = Script();
    // The second entry makes the second call fail.
    g_script.usage = {{1234, 56}, {-1, 0}};
    int64_t nUserMs = 0;
    int64_t nKernelMs = 0;
    QZDBG::GetCurrentThreadTimesMs(nUserMs, nKernelMs);
    EXPECT_EQ(nUserMs, 1234);
    EXPECT_EQ(nKernelMs, 56);
    // The variables still hold 1234 and 56 at this point, so the -1 values prove that a failed
    // call overwrites them.
    QZDBG::GetCurrentThreadTimesMs(nUserMs, nKernelMs);
    EXPECT_EQ(nUserMs, -1);
    EXPECT_EQ(nKernelMs, -1);
}

}  // namespace
