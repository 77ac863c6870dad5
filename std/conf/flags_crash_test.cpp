// Both stores under killed and concurrent writers: a load sees a complete
// value that was saved, or none, never a mixture.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <cstring>
#include <random>
#include <string>

#include "std/base/autoptr.h"
#include "std/base/chunk.h"
#include "std/conf/configflags.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

QZSTD::MemoryChunk* const c_pNoChunk = nullptr;

constexpr size_t c_cbValue = 64 * 1024;

// Value n of writer w: a header naming both, then a fill that depends on
// them, so a torn value does not check out.
QZSTD::CAutoPtr<QZSTD::MemoryChunk> MakeValue(uint32_t nWriter, uint32_t n) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk;
    QZSTD_AllocMemoryChunk(c_cbValue, pChunk.Out());
    unsigned char* p = static_cast<unsigned char*>(pChunk->GetDataPtr());
    std::memcpy(p, &nWriter, 4);
    std::memcpy(p + 4, &n, 4);
    std::memset(p + 8, static_cast<int>((nWriter * 131 + n * 31) % 251), c_cbValue - 8);
    return pChunk;
}

// 0 for no value, -1 for a torn one, else 1 + the value's number.
int64_t CheckValue(QZSTD::MemoryChunk* pLoaded) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk(pLoaded);
    if (!pChunk) return 0;
    if (pChunk->GetDataSize() != c_cbValue) return -1;
    const unsigned char* p = static_cast<const unsigned char*>(pChunk->GetDataPtr());
    uint32_t nWriter = 0, n = 0;
    std::memcpy(&nWriter, p, 4);
    std::memcpy(&n, p + 4, 4);
    const unsigned char b = static_cast<unsigned char>((nWriter * 131 + n * 31) % 251);
    for (size_t i = 8; i < c_cbValue; ++i) {
        if (p[i] != b) return -1;
    }
    return 1 + static_cast<int64_t>(n);
}

class FlagsCrashTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { setenv("QZNUVY_ROOT_PATH", m_dir.path().c_str(), 1); }
    void TearDown() override { unsetenv("QZNUVY_ROOT_PATH"); }
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> Store() const {
        QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
        CreateConfigFlags(pFlags, GetParam(), L"prod", L"ver", L"sec", 0);
        return pFlags;
    }
    QZTEST::TempDir m_dir;
};

TEST_P(FlagsCrashTest, AKilledWriterLeavesACompleteEarlierValue) {
    std::mt19937 random(20261227);
    int64_t nLast = 0;
    for (int nRound = 0; nRound < 300; ++nRound) {
        // Each writer says when its first value is saved, and is killed at a
        // random moment of the saves after it.
        QZTEST::Pipe saved;
        QZTEST::Child writer = QZTEST::ForkChild([&] {
            const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
            for (uint32_t n = static_cast<uint32_t>(nRound) * 100000;; ++n) {
                pFlags->SaveFlag(L"big", MakeValue(0, n).Get());
                if (n == static_cast<uint32_t>(nRound) * 100000) saved.Send('s');
            }
            return 0;
        });
        ASSERT_EQ('s', saved.Receive());
        const struct timespec ts = {0, static_cast<long>(random() % 20000000)};
        nanosleep(&ts, nullptr);
        writer.Kill(SIGKILL);
        ASSERT_EQ(128 + SIGKILL, writer.Wait());
        const int64_t nValue = CheckValue(Store()->LoadFlag(L"big", c_pNoChunk));
        ASSERT_GT(nValue, nLast) << "round " << nRound;  // complete, and of this round
        nLast = nValue;
    }
}

TEST_P(FlagsCrashTest, ConcurrentWritersAndAReader) {
    QZTEST::Pipe done;
    QZTEST::Child writers[2];
    for (uint32_t w = 0; w < 2; ++w) {
        writers[w] = QZTEST::ForkChild([&, w] {
            const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
            for (uint32_t n = 0; n < 1000; ++n) pFlags->SaveFlag(L"big", MakeValue(w + 1, n).Get());
            done.Send('d');
            return 0;
        });
    }
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    int nLoads = 0;
    int nTorn = 0;
    for (int nDone = 0; nDone < 2;) {
        nTorn += CheckValue(pFlags->LoadFlag(L"big", c_pNoChunk)) == -1 ? 1 : 0;
        ++nLoads;
        struct pollfd pfd = {done.readFd, POLLIN, 0};
        if (poll(&pfd, 1, 0) > 0 && done.Receive() == 'd') ++nDone;
    }
    for (QZTEST::Child& writer : writers) EXPECT_EQ(0, writer.Wait());
    EXPECT_EQ(0, nTorn) << "of " << nLoads << " loads";
    EXPECT_GT(CheckValue(pFlags->LoadFlag(L"big", c_pNoChunk)), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, FlagsCrashTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "File" : "Registry";
                         });

}  // namespace
