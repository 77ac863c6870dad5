#include "std/io/retry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/utf.h"
#include "std/base/init.h"
#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"
#include "tests/support/io_test_util.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

std::wstring Wide(const std::string& str) { return QZPLAT::Utf8ToWide(str); }

// Errors an attempt returns: each run repeats its error nCount times; the
// last run repeats for ever.
struct ErrorRun {
    uint32_t nCount;
    DWORD dwError;
};

class ScriptedCall {
public:
    explicit ScriptedCall(std::vector<ErrorRun> vecRuns) : m_vecRuns(std::move(vecRuns)) {}
    DWORD operator()() {
        ++m_nCalls;
        uint32_t nSeen = 0;
        for (const ErrorRun& run : m_vecRuns) {
            nSeen += run.nCount;
            if (m_nCalls <= nSeen) {
                return run.dwError;
            }
        }
        return m_vecRuns.back().dwError;
    }
    uint32_t Calls() const { return m_nCalls; }

private:
    std::vector<ErrorRun> m_vecRuns;
    uint32_t m_nCalls = 0;
};

class RetryTest : public ::testing::Test {
protected:
    // Every wait is Sleep(10) and the rest of a delay drawn from the row
    // of its attempt.
    void ExpectDelaysFromTable(size_t nWaits) {
        ASSERT_EQ(nWaits, m_delays.Sleeps().size());
        ASSERT_EQ(nWaits, m_delays.TimedWaits().size());
        for (size_t i = 0; i < nWaits; ++i) {
            const QZSTD_IO::RetryDelayRange& range =
                QZSTD_IO::c_aRetryDelays[std::min<size_t>(i, 9)];
            EXPECT_EQ(10, m_delays.Sleeps()[i]);
            const int64_t nDelay = 10 + m_delays.TimedWaits()[i];
            EXPECT_GE(nDelay, range.dwLower) << "wait " << i;
            EXPECT_LE(nDelay, range.dwUpper) << "wait " << i;
        }
    }

    QZTEST::TempDir m_dir{"qzretry"};
    QZTEST::VirtualDelays m_delays;
};

TEST_F(RetryTest, RepeatsTransientErrorsUpToTheirLimits) {
    QZTEST::WriteFile(m_dir / "held", "x");
    const std::wstring wstrFile = Wide(m_dir / "held");
    struct Case {
        const char* szName;
        std::vector<ErrorRun> vecRuns;
        DWORD dwResult;
        uint32_t nCalls;
    };
    const Case aCases[] = {
        {"success at once", {{1, 0}}, 0, 1},
        {"file not found at once", {{1, ERROR_FILE_NOT_FOUND}}, ERROR_FILE_NOT_FOUND, 1},
        {"sharing violations, then success", {{3, ERROR_SHARING_VIOLATION}, {1, 0}}, 0, 4},
        {"mapped file, then success", {{1, ERROR_USER_MAPPED_FILE}, {1, 0}}, 0, 2},
        {"persistent sharing violation",
         {{1, ERROR_SHARING_VIOLATION}},
         ERROR_SHARING_VIOLATION,
         101},
        {"persistent access denied", {{1, ERROR_ACCESS_DENIED}}, ERROR_ACCESS_DENIED, 301},
        {"50 sharing violations count on towards 300",
         {{50, ERROR_SHARING_VIOLATION}, {1, ERROR_ACCESS_DENIED}},
         ERROR_ACCESS_DENIED,
         301},
        {"a sharing violation after 150 denials ends the loop",
         {{150, ERROR_ACCESS_DENIED}, {1, ERROR_SHARING_VIOLATION}},
         ERROR_SHARING_VIOLATION,
         151},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        m_delays.Clear();
        ScriptedCall call(c.vecRuns);
        EXPECT_EQ(c.dwResult,
                  QZSTD_IO::RetryWin32FileCall([&] { return call(); }, wstrFile, std::wstring()));
        EXPECT_EQ(c.nCalls, call.Calls());
        ExpectDelaysFromTable(c.nCalls - 1);
    }
}

TEST_F(RetryTest, ImmediateSuccessTracesNothing) {
    QZTEST::TraceCapture capture({{L"QZSTD", 5}});
    ScriptedCall call({{1, 0}});
    EXPECT_EQ(0u, QZSTD_IO::RetryWin32FileCall([&] { return call(); }, L"/x", L"/y"));
    EXPECT_TRUE(capture.Lines().empty());
}

TEST_F(RetryTest, CreateFileCountsSharingViolationsAsAccessDenied) {
    QZTEST::WriteFile(m_dir / "locked", "x");
    const std::wstring wstrFile = Wide(m_dir / "locked");
    const HANDLE hHolder = CreateFileW(wstrFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                       OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, hHolder);

    QZTEST::OpenCounter opens(m_dir / "locked");
    HANDLE hFile = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED),
              QZSTD_IO::RetryWin32FileCall(hFile, wstrFile.c_str(), GENERIC_READ, OPEN_EXISTING, 0,
                                           wstrFile, std::wstring(), true));
    EXPECT_EQ(INVALID_HANDLE_VALUE, hFile);
    EXPECT_EQ(301, opens.Count());
    ExpectDelaysFromTable(300);
    CloseHandle(hHolder);
}

TEST_F(RetryTest, PermanentDenialsEndAfterOneCall) {
    ASSERT_EQ(0, mkdir((m_dir / "folder").c_str(), 0755));
    QZTEST::WriteFile(m_dir / "readonly", "x");
    ASSERT_EQ(0, chmod((m_dir / "readonly").c_str(), 0444));
    const struct {
        const char* szName;
        std::string strPath;
    } aCases[] = {
        {"an existing directory as the file", m_dir / "folder"},
        {"a file with the read-only attribute", m_dir / "readonly"},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szName);
        m_delays.Clear();
        ScriptedCall call({{1, ERROR_ACCESS_DENIED}});
        const QZTEST::CaughtError caught = QZTEST::CatchError([&] {
            QZSTD_IO::RetryWin32FileCall([&] { return call(); }, Wide(c.strPath), std::wstring());
        });
        EXPECT_EQ(1181, caught.nCode);
        EXPECT_EQ(ERROR_ACCESS_DENIED, caught.nSubcode);
        EXPECT_EQ(1u, call.Calls());
        EXPECT_TRUE(m_delays.Sleeps().empty());
    }
}

TEST_F(RetryTest, OtherErrorsOfTheSystemReturnAtOnce) {
    QZTEST::WriteFile(m_dir / "file", "x");
    const std::wstring wstrFile = Wide(m_dir / "file");
    QZTEST::OpenCounter opens(m_dir / "file", EROFS);
    HANDLE hFile = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_WRITE_PROTECT),
              QZSTD_IO::RetryWin32FileCall(hFile, wstrFile.c_str(), GENERIC_WRITE, OPEN_EXISTING, 0,
                                           wstrFile, std::wstring(), false));
    EXPECT_EQ(1, opens.Count());
    EXPECT_TRUE(m_delays.Sleeps().empty());
}

// As any user but root: a file the user may not read (or write), or one in
// a folder the user may not search, is refused for good after one attempt,
// not after 300.
TEST_F(RetryTest, DeniedOpenFailsAfterOneCall) {
    ASSERT_EQ(0, chmod(m_dir.path().c_str(), 0777));
    QZTEST::WriteFile(m_dir / "private", "x");
    ASSERT_EQ(0, chmod((m_dir / "private").c_str(), 0600));
    QZTEST::WriteFile(m_dir / "public", "x");
    ASSERT_EQ(0, chmod((m_dir / "public").c_str(), 0644));
    ASSERT_EQ(0, mkdir((m_dir / "closed").c_str(), 0700));
    QZTEST::WriteFile(m_dir / "closed/file", "x");
    const std::string strPrivate = m_dir / "private";
    const std::string strClosed = m_dir / "closed/file";
    const std::string strPublic = m_dir / "public";
    if (geteuid() != 0) {
        GTEST_SKIP() << "the files belong to the user running the test";
    }
    const int nStatus = QZTEST::RunAsNobody([&] {
        const struct {
            std::string strPath;
            DWORD dwAccess;
        } aOpens[] = {{strPrivate, GENERIC_READ},
                      {strPublic, GENERIC_READ | GENERIC_WRITE},
                      {strClosed, GENERIC_READ}};
        int nFailures = 0;
        for (const auto& open : aOpens) {
            QZTEST::VirtualDelays delays;
            QZTEST::OpenCounter opens(open.strPath);
            const std::wstring wstrPath = Wide(open.strPath);
            HANDLE hFile = nullptr;
            try {
                QZSTD_IO::RetryWin32FileCall(hFile, wstrPath.c_str(), open.dwAccess, OPEN_EXISTING,
                                             0, wstrPath, std::wstring(),
                                             (open.dwAccess & GENERIC_WRITE) == 0);
                ++nFailures;  // no throw
            } catch (QZERR::Error* pError) {
                if (pError->GetSubcode() != ERROR_ACCESS_DENIED) ++nFailures;
                pError->Release();
            }
            if (opens.Count() != 1 || !delays.Sleeps().empty()) ++nFailures;
        }
        return nFailures;
    });
    EXPECT_EQ(0, nStatus);
}

TEST_F(RetryTest, ShutdownCutsEveryWaitToTenMilliseconds) {
    QZTEST::WriteFile(m_dir / "held", "x");
    QZSTD_SetShutdownFlag();
    ScriptedCall call({{1, ERROR_ACCESS_DENIED}});
    EXPECT_EQ(
        static_cast<DWORD>(ERROR_ACCESS_DENIED),
        QZSTD_IO::RetryWin32FileCall([&] { return call(); }, Wide(m_dir / "held"), std::wstring()));
    EXPECT_EQ(301u, call.Calls());
    EXPECT_EQ(std::vector<int64_t>(300, 10), m_delays.Sleeps());
    EXPECT_TRUE(m_delays.TimedWaits().empty());
}

TEST_F(RetryTest, RunningOutInUnitTestModeEndsTheProcess) {
    EXPECT_EXIT(
        {
            setenv("QZNU_UNIT_TEST", "1", 1);
            ScriptedCall call({{1, ERROR_SHARING_VIOLATION}});
            QZSTD_IO::RetryWin32FileCall([&] { return call(); }, L"/leaked", std::wstring());
            _exit(0);
        },
        ::testing::ExitedWithCode(1), "");
}

// Another process holds the file without sharing until this one has met
// the sharing violation; the next attempt then opens it.
TEST_F(RetryTest, WaitsForAnotherProcessToLetGo) {
    QZTEST::WriteFile(m_dir / "shared", "x");
    const std::wstring wstrFile = Wide(m_dir / "shared");
    QZTEST::Pipe held;
    QZTEST::Pipe seen;
    QZTEST::Child child = QZTEST::ForkChild([&] {
        const HANDLE hFile = CreateFileW(wstrFile.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                         OPEN_EXISTING, 0, nullptr);
        held.Send(hFile != INVALID_HANDLE_VALUE ? 'h' : 'x');
        seen.Receive();
        CloseHandle(hFile);
        return 0;
    });
    ASSERT_EQ('h', held.Receive());
    m_delays.OnSleep([&] {
        if (m_delays.Sleeps().size() == 1) {
            seen.Send('s');
            EXPECT_EQ(0, child.Wait());
        }
    });
    HANDLE hFile = nullptr;
    EXPECT_EQ(0u,
              QZSTD_IO::RetryWin32FileCall(hFile, wstrFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                                           OPEN_EXISTING, 0, wstrFile, std::wstring(), false));
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    EXPECT_EQ(1u, m_delays.Sleeps().size());
    CloseHandle(hFile);
}

}  // namespace
