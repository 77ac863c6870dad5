/*
 * Checks the reporter slot and the gate that guards it: which reports get through, what the caller
 * is told, and that a swap waits for a report in flight. Most tests install a recording reporter
 * that keeps the last event, then compare it with what was passed in. The last test uses a
 * blocking reporter and two threads to hold a report open while another thread swaps and deletes
 * it. The fixture starts the framework, which supplies the gate; tests outside it run without one
 * or call the reporter directly.
 */
#include "std/rpt/reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>

#include "std/base/init.h"
#include "std/base/objlock.h"
#include "std/startup/startup.h"

namespace {

struct Event {
    std::wstring wstrText;
    int32_t nEventId = 0;
    std::wstring wstrModule;
    std::string strFile;
    int32_t nLine = 0;
    int32_t nSeverity = 0;
};

class RecordingReporter : public QZSTD::Reporter {
public:
    void Report(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwModule,
                const char* szFile, int32_t nLine, int32_t nSeverity) override {
        ++m_nCalls;
        // Nulls are stored as "<null>", so a test can tell them from empty texts.
        m_last = {szwText != nullptr ? szwText : L"<null>", nEventId, szwModule,
                  szFile != nullptr ? szFile : "<null>",    nLine,    nSeverity};
        // Throws after the event is recorded, so a failing call still counts in m_nCalls.
        if (m_bThrow) {
            throw std::runtime_error("reporter failed");
        }
    }

    int m_nCalls = 0;
    Event m_last;
    bool m_bThrow = false;
};

class GlobalReporterTest : public ::testing::Test {
protected:
    void SetUp() override { QZSTD_Initialize(); }
    void TearDown() override {
        // Also covers tests whose reporter is a local variable: by now it is destroyed, and its
        // pointer must leave the slot.
        QZSTD_SetGlobalReporter(nullptr);
        QZSTD_Deinitialize();
    }
};

// Uses no fixture on purpose: the gate must not exist here.
TEST(GlobalReporterSlotTest, WithoutTheFrameworkNothingIsReported) {
    RecordingReporter reporter;
    QZSTD_SetGlobalReporter(&reporter);  // no gate: ignored
    EXPECT_FALSE(QZSTD_Report(L"disk full", 5, L"QZSTD", "a.cpp", 7, 3));
    EXPECT_EQ(0, reporter.m_nCalls);
}

TEST_F(GlobalReporterTest, ReportsThroughTheInstalledReporterOnly) {
    EXPECT_FALSE(QZSTD_Report(L"disk full", 5, L"QZSTD", "a.cpp", 7, 3));

    RecordingReporter reporter;
    QZSTD_SetGlobalReporter(&reporter);
    EXPECT_TRUE(QZSTD_Report(L"disk full", 5, L"QZSTD", "a.cpp", 7, 3));
    ASSERT_EQ(1, reporter.m_nCalls);
    EXPECT_EQ(L"disk full", reporter.m_last.wstrText);
    EXPECT_EQ(5, reporter.m_last.nEventId);
    EXPECT_EQ(L"QZSTD", reporter.m_last.wstrModule);
    EXPECT_EQ("a.cpp", reporter.m_last.strFile);
    EXPECT_EQ(7, reporter.m_last.nLine);
    EXPECT_EQ(3, reporter.m_last.nSeverity);

    // Null texts travel unchanged.
    EXPECT_TRUE(QZSTD_Report(nullptr, -1, L"QZSTD", nullptr, 0, 7));
    EXPECT_EQ(L"<null>", reporter.m_last.wstrText);
    EXPECT_EQ("<null>", reporter.m_last.strFile);

    // After the uninstall the count stays at 2, from the two reports above.
    QZSTD_SetGlobalReporter(nullptr);
    EXPECT_FALSE(QZSTD_Report(L"gone", 1, L"QZSTD", nullptr, 0, 1));
    EXPECT_EQ(2, reporter.m_nCalls);
}

TEST_F(GlobalReporterTest, ClosedGateAndFailingReporterGiveFalse) {
    RecordingReporter reporter;
    QZSTD_SetGlobalReporter(&reporter);

    // Puts the gate in the state a swap creates, without a second thread. The reporter stays
    // installed, so the refusal comes from the gate alone.
    QZSTD::g_pReporterObjectLock->Disallow();
    EXPECT_FALSE(QZSTD_Report(L"during a swap", 1, L"QZSTD", nullptr, 0, 1));
    EXPECT_EQ(0, reporter.m_nCalls);
    QZSTD::g_pReporterObjectLock->Allow();

    reporter.m_bThrow = true;
    EXPECT_FALSE(QZSTD_Report(L"fails", 1, L"QZSTD", nullptr, 0, 1));
    EXPECT_EQ(1, reporter.m_nCalls);
    EXPECT_EQ(0, QZSTD::g_pReporterObjectLock->GetUserCount());  // the use was given back
}

TEST_F(GlobalReporterTest, ShutDownEmptiesTheSlot) {
    RecordingReporter reporter;
    QZSTD_SetGlobalReporter(&reporter);
    // The extra shut-down and start-up are a pair, so the one shut-down in TearDown still matches
    // the one start-up in SetUp.
    QZSTD_Deinitialize();
    QZSTD_Initialize();
    EXPECT_FALSE(QZSTD_Report(L"after restart", 1, L"QZSTD", nullptr, 0, 1));
    EXPECT_EQ(0, reporter.m_nCalls);
}

TEST(ReporterTest, FixedSeverityFormsUseAnEmptyModule) {
    RecordingReporter reporter;
    QZSTD::Reporter& base = reporter;
    // Member pointers let one loop run all four forms. They are called on the object itself, so
    // neither slot nor gate is involved.
    const struct {
        void (QZSTD::Reporter::*pfn)(const wchar_t*, int32_t);
        int32_t nSeverity;
    } aForms[] = {{&QZSTD::Reporter::ReportWithSeverity1, 1},
                  {&QZSTD::Reporter::ReportWithSeverity2, 2},
                  {&QZSTD::Reporter::ReportWithSeverity3, 3},
                  {&QZSTD::Reporter::ReportWithSeverity4, 4}};
    for (const auto& form : aForms) {
        (base.*form.pfn)(L"text", 9);
        EXPECT_EQ(form.nSeverity, reporter.m_last.nSeverity);
        EXPECT_EQ(L"text", reporter.m_last.wstrText);
        EXPECT_EQ(9, reporter.m_last.nEventId);
        EXPECT_EQ(L"", reporter.m_last.wstrModule);
        EXPECT_NE(std::string::npos, reporter.m_last.strFile.find("reporter.h"));
    }
}

// A swap waits for the report in flight: the reporter is not replaced (and
// so not deleted by its owner) while it runs, and reports that start
// meanwhile are refused.
struct BlockingState {
    // These flags live outside the reporter because the test reads them after the reporter is
    // deleted. They are atomic as three threads use them.
    std::atomic<bool> bInside{false};
    std::atomic<bool> bRelease{false};
    std::atomic<bool> bSwapped{false};
    std::atomic<bool> bSwappedWhileInside{false};
    std::atomic<bool> bDestroyed{false};
    std::atomic<int> nCallsAfterDestruction{0};
    std::atomic<int> nCalls{0};
};

class BlockingReporter : public QZSTD::Reporter {
public:
    explicit BlockingReporter(BlockingState& state) : m_state(state) {}
    ~BlockingReporter() override { m_state.bDestroyed = true; }
    void Report(const wchar_t*, int32_t, const wchar_t*, const char*, int32_t, int32_t) override {
        if (m_state.bDestroyed) {
            ++m_state.nCallsAfterDestruction;
        }
        // The old count is tested: the first report sees 0 and goes on to block, later ones see 1
        // or more and return.
        if (m_state.nCalls++ > 0) {
            return;  // only the first report blocks
        }
        m_state.bInside = true;
        while (!m_state.bRelease) {
            std::this_thread::yield();
        }
        // The swap is still waiting for this report.
        m_state.bSwappedWhileInside = m_state.bSwapped.load();
        m_state.bInside = false;
    }

private:
    BlockingState& m_state;
};

TEST_F(GlobalReporterTest, SwapWaitsForTheReportInFlight) {
    BlockingState state;
    auto* pReporter = new BlockingReporter(state);
    QZSTD_SetGlobalReporter(pReporter);
    std::thread reportThread([] { QZSTD_Report(L"slow", 1, L"QZSTD", nullptr, 0, 1); });
    // Without this wait the swap could win the race and the slow report would be refused, leaving
    // nothing in flight to wait for.
    while (!state.bInside) {
        std::this_thread::yield();
    }
    // The setter blocks until the slow report leaves, so bSwapped and the delete come after
    // bRelease is set.
    std::thread swapThread([&] {
        QZSTD_SetGlobalReporter(nullptr);
        state.bSwapped = true;
        delete pReporter;  // the owner deletes it once it is no longer installed
    });
    // Once the swap has closed the gate, new reports are refused.
    while (QZSTD_Report(L"meanwhile", 1, L"QZSTD", nullptr, 0, 1)) {
    }
    // Certain at this point, not a matter of timing: the slow report is held until bRelease is
    // set, and the swap cannot pass it.
    EXPECT_FALSE(state.bSwapped);
    state.bRelease = true;
    swapThread.join();
    reportThread.join();
    EXPECT_TRUE(state.bSwapped);
    // The reporter took this sample itself just before leaving, when the swap still had to wait
    // for it.
    EXPECT_FALSE(state.bSwappedWhileInside);
    EXPECT_TRUE(state.bDestroyed);
    EXPECT_FALSE(QZSTD_Report(L"after", 1, L"QZSTD", nullptr, 0, 1));
    EXPECT_EQ(0, state.nCallsAfterDestruction);
}

}  // namespace
