// The crypto module's random method, in a test program of its own:
// OpenSSL's method is process-wide state.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "platform/security.h"
#include "platform/syscalls.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/qznupwd/keytables.h"
#include "std/qznupwd/qznupwd.h"
#include "std/startup/startup.h"
#include "std/win32/uuid.h"
#include "tests/support/trace_capture.h"

namespace {

using ::testing::HasSubstr;

// The provider, counted: every CryptGenRandom reaches getrandom once (the
// kernel fills the small requests whole).
std::atomic<int> g_nRandomCalls{0};
// Number of coming calls to fail. Each failed call takes one off, so setting 1 fails the next call
// and lets the one after it through.
std::atomic<int> g_nFailFirst{0};

// Counts before deciding whether to fail, so refused calls show up in the total too. Calls that
// are not refused go to the real system call.
ssize_t CountingRandom(void* pBuffer, size_t n, unsigned flags) {
    g_nRandomCalls.fetch_add(1);
    if (g_nFailFirst.load() > 0) {
        g_nFailFirst.fetch_sub(1);
        errno = EIO;
        return -1;
    }
    return QZPLAT::RealSysCalls().getrandom(pBuffer, n, flags);
}

// Replaces the getrandom entry for the length of each test. The counter is not reset between
// tests, so they compare against a reading taken just before the step they measure.
class CryptoMethodTest : public ::testing::Test {
protected:
    QZPLAT::ScopedSysCall<ssize_t (*)(void*, size_t, unsigned)> m_random{&QZPLAT::g_sys.getrandom,
                                                                         &CountingRandom};
};

TEST_F(CryptoMethodTest, OpenSslDrawsFromTheProviderWhileTheModuleRuns) {
    // Kept as the reference point: the module must put back this very pointer, not merely some
    // working method.
    const RAND_METHOD* pBefore = RAND_get_rand_method();
    QZNUPWD_Initialize();
    EXPECT_NE(RAND_get_rand_method(), pBefore);
    unsigned char buffer[32];
    int nCalls = g_nRandomCalls.load();
    EXPECT_EQ(RAND_bytes(buffer, sizeof buffer), 1);
    EXPECT_EQ(g_nRandomCalls.load(), nCalls + 1);
    EXPECT_EQ(RAND_priv_bytes(buffer, sizeof buffer), 1);
    EXPECT_EQ(g_nRandomCalls.load(), nCalls + 2);
    // The UUID fall-back: the system call fails once, OpenSSL's method then
    // asks the provider.
    g_nFailFirst = 1;
    nCalls = g_nRandomCalls.load();
    UUID uuid;
    QZSTD::QZSTD_UuidCreate(&uuid);
    // One for the refused system call and one for the provider's draw.
    EXPECT_EQ(g_nRandomCalls.load(), nCalls + 2);
    // A single nonzero field is enough, since any one of them may be zero by chance.
    EXPECT_NE(uuid.Data1 | uuid.Data2 | uuid.Data3, 0u);

    // Counted: a second start and one stop keep the method; the last stop
    // restores the one in force before.
    QZNUPWD_Initialize();
    QZNUPWD_Deinitialize();
    EXPECT_NE(RAND_get_rand_method(), pBefore);
    QZNUPWD_Deinitialize();
    EXPECT_EQ(RAND_get_rand_method(), pBefore);
    nCalls = g_nRandomCalls.load();
    EXPECT_EQ(RAND_bytes(buffer, sizeof buffer), 1);
    // With the old method back in force, a draw succeeds without moving the counter, so nothing
    // reaches the provider any more.
    EXPECT_EQ(g_nRandomCalls.load(), nCalls);
    QZNUPWD_Deinitialize();  // unmatched: nothing happens
    EXPECT_EQ(RAND_get_rand_method(), pBefore);
}

TEST_F(CryptoMethodTest, WithoutAProviderEveryCallbackForwards) {
    // Makes acquiring the provider fail with code 5 during start-up. The module must start all the
    // same and pass requests on to the method that was in force before.
    QZPLAT::ScopedSecurityCallFailure fail(QZPLAT::SecurityCall::kCryptAcquireContext, 5);
    // Has to exist before the module starts, because the failure is traced during start-up.
    QZTEST::TraceCapture capture({{L"QZNUPWD", 4}});
    QZNUPWD_Initialize();
    EXPECT_THAT(capture.Texts().at(0), HasSubstr(L"WinAPI error, file:"));
    EXPECT_THAT(capture.Texts().at(0), HasSubstr(L"error code: 5, message: "));
    const RAND_METHOD* pMethod = RAND_get_rand_method();
    // Read after start-up, so that only the draws below are measured.
    const int nCalls = g_nRandomCalls.load();
    unsigned char buffer[16];
    EXPECT_EQ(RAND_bytes(buffer, sizeof buffer), 1);
    EXPECT_EQ(RAND_priv_bytes(buffer, sizeof buffer), 1);
    EXPECT_EQ(pMethod->seed(buffer, sizeof buffer), 1);
    EXPECT_EQ(pMethod->add(buffer, sizeof buffer, 8.0), 1);
    EXPECT_EQ(pMethod->status(), 1);
    EXPECT_EQ(g_nRandomCalls.load(), nCalls);  // not through the provider
    QZNUPWD_Deinitialize();
}

TEST_F(CryptoMethodTest, FailingProviderGivesZeroAndATrace) {
    QZNUPWD_Initialize();
    QZTEST::TraceCapture capture({{L"QZNUPWD", 4}});
    {
        // Limited to the inner scope so that the provider works again before the module stops.
        // Unlike a provider missing from the start, one that fails later is not replaced by the
        // saved method: the draw reports 0.
        QZPLAT::ScopedSecurityCallFailure fail(QZPLAT::SecurityCall::kCryptGenRandom, 1450);
        unsigned char buffer[8];
        EXPECT_EQ(RAND_bytes(buffer, sizeof buffer), 0);
    }
    ASSERT_FALSE(capture.Texts().empty());
    EXPECT_THAT(capture.Texts()[0], HasSubstr(L"WinAPI error, file:"));
    EXPECT_THAT(capture.Texts()[0], HasSubstr(L"error code: 1450, message: "));
    QZNUPWD_Deinitialize();
}

TEST_F(CryptoMethodTest, SavedMethodWithoutCallbacksCrashesNothing) {
    // All callbacks are null. Static because OpenSSL keeps the pointer and not a copy.
    static const RAND_METHOD s_empty = {};
    const RAND_METHOD* pBefore = RAND_get_rand_method();
    ASSERT_EQ(RAND_set_rand_method(&s_empty), 1);
    // Without a provider the module has to forward, and here it finds nothing to forward to.
    QZPLAT::ScopedSecurityCallFailure fail(QZPLAT::SecurityCall::kCryptAcquireContext, 5);
    QZNUPWD_Initialize();
    const RAND_METHOD* pMethod = RAND_get_rand_method();
    unsigned char buffer[4];
    // Callbacks that must deliver something report failure with 0, so a caller does not take an
    // unfilled buffer for random bytes. Seeding and adding report 1 even though there is nobody to
    // take the data.
    EXPECT_EQ(pMethod->bytes(buffer, sizeof buffer), 0);
    EXPECT_EQ(pMethod->pseudorand(buffer, sizeof buffer), 0);
    EXPECT_EQ(pMethod->status(), 0);
    EXPECT_EQ(pMethod->seed(buffer, sizeof buffer), 1);
    EXPECT_EQ(pMethod->add(buffer, sizeof buffer, 1.0), 1);
    pMethod->cleanup();
    QZNUPWD_Deinitialize();
    EXPECT_EQ(RAND_get_rand_method(), &s_empty);
    // The method is process-wide, so leaving the empty one in place would break later tests.
    RAND_set_rand_method(pBefore);
}

// Eight threads draw without pause while the module starts and stops. A request may have fetched
// the method just before a stop, so the module's callbacks must stay callable across restarts, and
// the original method must be back at the end.
TEST_F(CryptoMethodTest, RequestsInFlightWhileTheModuleRestarts) {
    const RAND_METHOD* pBefore = RAND_get_rand_method();
    std::atomic<bool> bStop{false};
    std::atomic<int> nDrawn{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            unsigned char buffer[32];
            while (!bStop.load()) {
                if (RAND_bytes(buffer, sizeof buffer) == 1) nDrawn.fetch_add(1);
            }
        });
    }
    // Restart until the threads have drawn a good number of times across
    // the restarts.
    for (int i = 0; i < 200 || (nDrawn.load() < 2000 && i < 200000); ++i) {
        QZNUPWD_Initialize();
        std::this_thread::yield();
        QZNUPWD_Deinitialize();
    }
    bStop = true;
    // The threads use this function's locals by reference, so they must be finished before it
    // returns.
    for (std::thread& t : threads) t.join();
    // Asks for just one draw, because the loop may end at its limit on a slow machine.
    EXPECT_GT(nDrawn.load(), 0);
    EXPECT_EQ(RAND_get_rand_method(), pBefore);
}

TEST(PasswordRuleTest, TemplatesLiveWithTheFramework) {
    const wchar_t* const szwRule2 =
        L"The password must contain characters at least from any 3 of following 4 groups:\n"
        L" - A-Z\n - a-z\n - 0-1\n - @#$%^&*-_!+=[]{}|\\:',.?/`~\"();";
    QZSTD_Initialize();
    EXPECT_EQ(QZERR::BuildLocalizedText(L"QZNUPWD", 1, L"none"),
              L"The password cannot have less than 8 and more than 16 characters");
    EXPECT_EQ(QZERR::BuildLocalizedText(L"QZNUPWD", 2, L"none"), szwRule2);
    // A second start raises the count to two, so the stop that follows must leave the templates in
    // place. Only the last stop removes them, and the lookup then gives the fall-back text.
    QZSTD_Initialize();
    QZSTD_Deinitialize();
    EXPECT_EQ(QZERR::BuildLocalizedText(L"QZNUPWD", 2, L"none"), szwRule2);
    QZSTD_Deinitialize();
    EXPECT_EQ(QZERR::BuildLocalizedText(L"QZNUPWD", 2, L"none"), L"none");
}

TEST(PasswordRuleTest, CharacterGroupsAreSortedByCharacter) {
    uint32_t nCount = 0;
    const QZNUPWD::PasswordCharGroup* pTable = QZNUPWD::GetPasswordCharGroups(&nCount);
    ASSERT_EQ(nCount, 94u);
    int anPerGroup[4] = {};
    for (uint32_t i = 0; i < nCount; ++i) {
        if (i > 0) {
            // Strictly ascending, which also rules out a character listed twice.
            EXPECT_LT(pTable[i - 1].cChar, pTable[i].cChar);
        }
        ++anPerGroup[pTable[i].nGroup];
    }
    // The four groups add up to the whole table: 26 + 26 + 10 + 32 = 94, the printable ASCII
    // characters without the space. The exclamation mark has the lowest code of them and therefore
    // comes first.
    EXPECT_EQ(anPerGroup[0], 26);
    EXPECT_EQ(anPerGroup[1], 26);
    EXPECT_EQ(anPerGroup[2], 10);
    EXPECT_EQ(anPerGroup[3], 32);
    EXPECT_EQ(pTable[0].cChar, L'!');
    EXPECT_EQ(pTable[0].nGroup, 3);
}

TEST(KeyTablesTest, ContainersAndKeyTypes) {
    const QZNUPWD::KeyTables& tables = QZNUPWD::GetKeyTables();
    ASSERT_EQ(tables.mapKeyContainers.size(), 4u);
    EXPECT_EQ(tables.mapKeyContainers.at("HOST").first, "LOC-PUB-6EEB50F8D2EB46029DB4CCB77E0DA651");
    EXPECT_EQ(tables.mapKeyContainers.at("KSSV").second, "KS-PRV-6EEB50F8D2EB46029DB4CCB77E0DA651");
    EXPECT_EQ(tables.mapKeyContainers.at("SRVR").first,
              "SRVR-PUB-6EEB50F8D2EB46029DB4CCB77E0DA651");
    EXPECT_EQ(tables.mapKeyContainers.at("GLOB").second,
              "GLB-PRV-6EEB50F8D2EB46029DB4CCB77E0DA651");
    EXPECT_EQ(tables.mapKeyTypes.size(), 4u);
    EXPECT_EQ(tables.mapKeyTypes.at("ec"), 408);
    EXPECT_EQ(tables.mapKeyTypes.at("dsa"), 116);
    EXPECT_FLOAT_EQ(tables.mapKeyTypes.max_load_factor(), 1.0f);
    // Four entries would fit in fewer buckets at a load factor of 1, so this checks that the table
    // was given its size explicitly.
    EXPECT_GE(tables.mapKeyTypes.bucket_count(), 16u);
    EXPECT_TRUE(tables.pLock);
}

}  // namespace
