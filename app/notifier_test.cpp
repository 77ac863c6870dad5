/*
 * Drives the notifier's routines one at a time and checks their traces: the shutdown flag and
 * event, the framework use count, the order of started services, event-log lines, and the text
 * logged in place of a message box. Framework state, environment variables and the last error
 * outlive a single call, so a test sets what it depends on before the call it checks. The reporter
 * tests write the command line, then start the framework, then call InitMain_Init, and undo the
 * last two in reverse. The notification tests skip the framework start and work from an
 * environment snapshot.
 */
#include "notifier.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/root.h"
#include "std/base/init.h"
#include "std/conf/configflags.h"
#include "std/err/error.h"
#include "std/par/params.h"
#include "std/rpt/busyhandler.h"
#include "std/rpt/reporter.h"
#include "std/startup/startup.h"
#include "std/win32/environment.h"
#include "tests/support/eventlog_lines.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

TEST(MyHandlerRoutineTest, ShutdownTypesRaiseTheFlagAndSignalTheEvent) {
    struct Case {
        DWORD dwType;
        BOOL bHandled;
    };
    // Handled values form two runs, 0 to 2 and 5 to 6. The neighbours 3, 4 and 7 and one far-off
    // value must return FALSE and change nothing.
    const Case aCases[] = {{0, TRUE}, {1, TRUE}, {2, TRUE},  {3, FALSE},         {4, FALSE},
                           {5, TRUE}, {6, TRUE}, {7, FALSE}, {0x7FFFFFFF, FALSE}};
    for (const Case& c : aCases) {
        QZSTD_Initialize();  // a first-time start-up lowers the flag and resets the event
        ASSERT_FALSE(QZSTD_GetShutdownFlag());
        EXPECT_EQ(QZINITMAIN::MyHandlerRoutine(c.dwType), c.bHandled) << c.dwType;
        EXPECT_EQ(QZSTD_GetShutdownFlag(), c.bHandled == TRUE) << c.dwType;
        // A zero timeout only polls: type 5 gives WAIT_OBJECT_0 at once, type 3 gives WAIT_TIMEOUT
        // without blocking the test.
        EXPECT_EQ(WaitForSingleObject(QZSTD_GetShutdownEvent(), 0),
                  c.bHandled ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_TIMEOUT))
            << c.dwType;
        // Undone on each pass so that the next QZSTD_Initialize is again a first start-up;
        // otherwise the flag raised by type 0 would still be up when type 1 begins.
        QZSTD_Deinitialize();
    }
}

// Whether the params module hands out containers.
bool ParamsModuleUp() {
    QZSTD::CAutoPtr<QZPAR::Params> pParams;
    try {
        CreateParamsContainer(pParams.Out());
        return true;
    } catch (QZERR::Error* pError) {
        // The error is thrown as a pointer, so leaving the catch block frees nothing; the catcher
        // has to drop the reference.
        pError->Release();
        return false;
    }
}

TEST(FrameworkInitGuardTest, DeinitialisesOnlyWhileAnExceptionUnwinds) {
    QZSTD_Initialize();
    QZPAR_Initialize();
    { FrameworkInitGuard guard; }
    // Both start-up calls are still counted: a guard that leaves its scope normally must not take
    // the count below 2.
    EXPECT_EQ(QZSTD_GetFrameworkUseCount(), 2);
    EXPECT_TRUE(ParamsModuleUp());
    try {
        FrameworkInitGuard guard;
        // Unwinding destroys the guard before the handler runs, which takes the count from 2 to 0
        // and the params module down with it.
        throw 1;
    } catch (int) {
    }
    EXPECT_EQ(QZSTD_GetFrameworkUseCount(), 0);
    EXPECT_FALSE(ParamsModuleUp());
}

TEST(RunNotifierTest, RunsTheServicesInOrderAndShutsTheFrameworkDown) {
    // Keeps a value inherited from the calling shell out of this run.
    unsetenv("MORVENTA_SHOW");
    wchar_t szwProgram[] = L"ternavo-notifier";
    wchar_t* apArgs[] = {szwProgram, nullptr};
    QZSTD_SetCommandLine(1, apArgs);
    // Has to exist before RunNotifier, because the service names are read back from the traces
    // written during that call.
    QZTEST::TraceCapture capture({{L"QZINITMAIN", 1}});

    EXPECT_EQ(RunNotifier(), 0);
    EXPECT_EQ(QZSTD_GetFrameworkUseCount(), 0);
    std::vector<std::wstring> vecStarted;
    for (const std::wstring& text : capture.Texts()) {
        if (text.rfind(L"Starting ", 0) == 0) {
            // "Starting " is 9 characters long, so "Starting X_Init now" yields "X_Init". With no
            // later space the count is still huge and substr takes the rest of the text.
            vecStarted.push_back(text.substr(9, text.find(L' ', 9) - 9));
        }
    }
    const std::vector<std::wstring> expected = {L"CInitMainUt_Init", L"InitMain_Init",
                                                L"CInitMainUt_Deinit", L"InitMain_Deinit"};
    ASSERT_EQ(vecStarted.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // A substring match lets the traced name carry extra text around the expected part.
        EXPECT_NE(vecStarted[i].find(expected[i]), std::wstring::npos) << vecStarted[i];
    }
}

// The application services: the event-log reporter for "ternavo" and the
// busy handler between InitMain_Init and InitMain_Deinit.
TEST(InitMainTest, InstallsAndRemovesTheReportersAndTheBusyHandler) {
    wchar_t szwProgram[] = L"ternavo-notifier";
    wchar_t* apArgs[] = {szwProgram, nullptr};
    QZSTD_SetCommandLine(1, apArgs);
    QZSTD_Initialize();
    QZINITMAIN::InitMain_Init();
    EXPECT_NE(nullptr, QZSTD::g_pfnServerBusyCallback.load());
    EXPECT_TRUE(QZSTD_Report(L"during", 5, L"QZSTD", "a.cpp", 7, 3));
    QZINITMAIN::InitMain_Deinit();
    EXPECT_EQ(nullptr, QZSTD::g_pfnServerBusyCallback.load());
    EXPECT_FALSE(QZSTD_Report(L"after", 5, L"QZSTD", "a.cpp", 7, 3));
    QZSTD_Deinitialize();
    // One line in the log proves both halves: "during" was written, and "after", sent once the
    // reporters were gone, was not.
    const auto vecLines = QZTEST::EventLogLines();
    ASSERT_EQ(1u, vecLines.size());
    EXPECT_EQ("ternavo", vecLines[0][1]);
    EXPECT_EQ("during", vecLines[0][5]);
}

// With a collector in the flags of section "VUD", every report reaches it
// and the event log until InitMain_Deinit.
TEST(InitMainTest, TheSocketReporterSendsToTheConfiguredCollector) {
    QZTEST::LoopbackListener listener;
    wchar_t szwProgram[] = L"ternavo-notifier";
    wchar_t* apArgs[] = {szwProgram, nullptr};
    QZSTD_SetCommandLine(1, apArgs);
    QZSTD_Initialize();
    {
        const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = QZSTD_GetCoreConfigFlags(L"VUD");
        // The port is plain digits, so widening it character by character is enough.
        const std::string strPort = listener.PortText();
        pFlags->SaveFlag(L"target_address", L"127.0.0.1");
        pFlags->SaveFlag(L"target_port", std::wstring(strPort.begin(), strPort.end()).c_str());
    }
    QZINITMAIN::InitMain_Init();
    // The text covers the escaping rules: quote and backslash gain a backslash, the tab becomes
    // \t, U+0001 is dropped, and U+00E9 goes out as the UTF-8 bytes C3 A9. A newline ends the
    // record.
    EXPECT_TRUE(QZSTD_Report(L"a\"b\\c\td\x01\u00E9", 7, L"QZSTD", "a.cpp", 7, 2));
    EXPECT_EQ((std::vector<std::string>{
                  "{\"descr\":\"a\\\"b\\\\c\\td\xC3\xA9\",\"id\":7,\"name\":\"trv_event\","
                  "\"type\":\"gauge\",\"value\":1,\"qzinst\":\"ternavo\",\"severity\":2}\n"}),
              listener.Received());
    QZINITMAIN::InitMain_Deinit();
    EXPECT_FALSE(QZSTD_Report(L"after", 7, L"QZSTD", "a.cpp", 7, 2));
    // The earlier Received call already took the first record, so anything found here would have
    // come from the report after InitMain_Deinit.
    EXPECT_TRUE(listener.Received().empty());
    QZSTD_Deinitialize();
    const auto vecLines = QZTEST::EventLogLines();
    ASSERT_EQ(1u, vecLines.size());
    EXPECT_EQ("ternavo", vecLines[0][1]);
    EXPECT_EQ("warning", vecLines[0][2]);
    EXPECT_EQ("7", vecLines[0][4]);
}

// The notification's decision, shown without a display: the box's texts go
// to <root>/messagebox.log.
class NotificationTest : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("DISPLAY"); }

    // A missing file reads as an empty string, so a test can expect "" when no box was shown.
    static std::string Log() {
        const std::string strPath = QZPLAT::PlatformRootPath("messagebox.log");
        return std::filesystem::exists(strPath) ? QZTEST::ReadFile(strPath) : std::string();
    }
    // The variable must be set before the snapshot is taken, since the notification decides from
    // the snapshot.
    static void Snapshot(const char* szValue) {
        setenv("MORVENTA_SHOW", szValue, 1);
        QZSTD_SnapshotEnvironment();
    }
};

TEST_F(NotificationTest, AStaleLastErrorDoesNotSuppressTheBox) {
    Snapshot("WDS_STOP");
    // An existing mutex is also reported through this code, so a leftover value must not be
    // mistaken for a second instance.
    SetLastError(ERROR_ALREADY_EXISTS);
    ShowSessionStopNotification();
    EXPECT_EQ(Log(), "caption: Ternavo\ntext: Current session is not shared anymore.\n");
}

TEST_F(NotificationTest, NoBoxWhileAnotherHandleHoldsTheMutex) {
    Snapshot("WDS_STOP");
    // A named mutex exists as long as some handle to it is open, so holding this one is enough to
    // keep the box away.
    const HANDLE hHeld = CreateMutexW(
        nullptr, TRUE, L"Local\\MORVENTA_SHOW_STOP_WDS_d7214996-4c72-4355-93f5-ab8a25cd53b4");
    ASSERT_NE(hHeld, nullptr);
    ShowSessionStopNotification();
    EXPECT_EQ(Log(), "");
    CloseHandle(hHeld);
    // Once the holder has closed its handle the box shows again.
    ShowSessionStopNotification();
    EXPECT_EQ(Log(), "caption: Ternavo\ntext: Current session is not shared anymore.\n");
}

TEST_F(NotificationTest, OnlyTheSnapshotCounts) {
    // The snapshot differs from the live value only in case, so the test fails if the code reads
    // the live variable or ignores case.
    Snapshot("wds_stop");
    setenv("MORVENTA_SHOW", "WDS_STOP", 1);
    ShowSessionStopNotification();
    EXPECT_EQ(Log(), "");
}

}  // namespace
