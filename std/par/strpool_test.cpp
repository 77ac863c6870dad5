/*
 * Checks the strings pool through its reference counts, entry count, size and trace texts. A
 * fixture starts and stops the framework around each test; the process-wide pool covers private
 * entries and holders, while local pools with small limits bring on interning, garbage and
 * collection. The expected counts rest on one rule: an interned entry carries a reference of the
 * pool's own besides those of its holders. The last tests cover a release too many and many
 * threads working on the same few texts.
 */
#include "std/par/strpool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "std/base/init.h"
#include "std/startup/startup.h"
#include "tests/support/trace_capture.h"

namespace {

using QZPAR_STRPOOL::PooledString;
using QZPAR_STRPOOL::PooledStringHolder;
using QZPAR_STRPOOL::StringsPool;

// The framework (and with it the heap and the process-wide pool) for each
// test; pools with interning on are made by the tests themselves.
class StringsPoolTest : public ::testing::Test {
protected:
    void SetUp() override { QZSTD_Initialize(); }
    void TearDown() override { QZSTD_Deinitialize(); }
};

// A plain read, fit only for moments when no other thread is changing the count.
int32_t RefOf(const PooledString* pEntry) { return pEntry->m_nRef; }

TEST_F(StringsPoolTest, InterningOffMakesPrivateCountedEntries) {
    StringsPool* pPool = QZPAR_STRPOOL::GetStringsPool();
    ASSERT_NE(pPool, nullptr);
    EXPECT_FALSE(pPool->IsInterning());
    EXPECT_EQ(pPool->GetMaxSize(), 0xA00000u);
    EXPECT_EQ(pPool->GetThreshold(), 262144u);

    PooledString* pFirst = pPool->AcquireString(L"name");
    PooledString* pSecond = pPool->AcquireString(L"name");
    EXPECT_NE(pFirst, pSecond);
    EXPECT_EQ(RefOf(pFirst), 1);
    EXPECT_EQ(RefOf(pSecond), 1);
    pPool->ReleaseString(pFirst);
    // The second entry has a block of its own, so freeing the first leaves its text intact.
    EXPECT_EQ(std::wstring(pSecond->m_szwText), L"name");
    pPool->ReleaseString(pSecond);
    EXPECT_EQ(pPool->GetEntryCount(), 0u);
    EXPECT_EQ(pPool->GetSize(), 0u);

    // Null and "" are the empty text; lengths count UTF-16 units.
    for (const wchar_t* szw : {static_cast<const wchar_t*>(nullptr), L""}) {
        PooledString* pEmpty = pPool->AcquireString(szw);
        EXPECT_EQ(pEmpty->m_nLength, 0);
        EXPECT_EQ(std::wstring(pEmpty->m_szwText), L"");
        pPool->ReleaseString(pEmpty);
    }
    // The second character lies outside the basic plane and takes a surrogate pair, so the length
    // is 1 + 2 = 3 units, against 2 characters where wchar_t has 32 bits.
    PooledString* pWide = pPool->AcquireString(L"a\U0001F600");
    EXPECT_EQ(pWide->m_nLength, 3);
    EXPECT_EQ(pWide->m_nChars, 2);
    pPool->ReleaseString(pWide);
}

TEST_F(StringsPoolTest, HolderCopiesShareTheEntry) {
    PooledStringHolder holder;
    holder.Acquire(L"shared");
    {
        PooledStringHolder copy(holder);
        EXPECT_EQ(copy.GetEntry(), holder.GetEntry());
        EXPECT_EQ(RefOf(holder.GetEntry()), 2);
        PooledStringHolder moved(std::move(copy));
        EXPECT_EQ(copy.GetEntry(), nullptr);
        // A move hands the reference over, so the count stays at 2; it falls to 1 only when the
        // moved-to holder leaves the block.
        EXPECT_EQ(RefOf(holder.GetEntry()), 2);
    }
    EXPECT_EQ(RefOf(holder.GetEntry()), 1);

    // A copy of a lookup key over an outside text acquires that text.
    const std::wstring text = L"outside";
    PooledStringHolder key{std::wstring_view(text)};
    EXPECT_EQ(key.GetEntry(), nullptr);
    PooledStringHolder stored(key);
    ASSERT_NE(stored.GetEntry(), nullptr);
    EXPECT_EQ(stored.View(), L"outside");
    EXPECT_EQ(PooledStringHolder().View(), L"");
}

TEST_F(StringsPoolTest, ThresholdFollowsMaxSize) {
    // The 10000 given here plays no part in the results, as each resize sets the threshold anew.
    StringsPool pool(0xA00000, 10000, false);
    const struct {
        uint32_t nMaxSize;
        uint32_t nThreshold;
    } cases[] = {{399999, 10000}, {400000, 10000}, {400040, 10001}, {10485760, 262144}};
    // The cases stand on both sides of the switch at 400000: 399999 gets the fixed 10000, 400000 /
    // 40 is also 10000, 400040 / 40 is 10001 and 10485760 / 40 is 262144.
    for (const auto& c : cases) {
        pool.ResizeHashIfNeededNoCS(c.nMaxSize);
        EXPECT_EQ(pool.GetMaxSize(), c.nMaxSize);
        EXPECT_EQ(pool.GetThreshold(), c.nThreshold) << c.nMaxSize;
    }
}

TEST_F(StringsPoolTest, InterningSharesTextsUpTo200Units) {
    StringsPool pool(0xA00000, 10000, true);
    const std::wstring t200(200, L'x');
    const std::wstring t201(201, L'x');
    PooledString* pA = pool.AcquireString(t200.c_str());
    PooledString* pB = pool.AcquireString(t200.c_str());
    EXPECT_EQ(pA, pB);
    // Two acquires and the pool's own reference make 3.
    EXPECT_EQ(RefOf(pA), 3);
    PooledString* pC = pool.AcquireString(t201.c_str());
    PooledString* pD = pool.AcquireString(t201.c_str());
    EXPECT_NE(pC, pD);
    EXPECT_EQ(RefOf(pC), 1);
    EXPECT_EQ(pool.GetEntryCount(), 1u);
    // Releasing pA and pB takes the shared entry from 3 to 1, where it leaves the set; pC and pD
    // go from 1 to 0 and are freed as private entries.
    for (PooledString* p : {pA, pB, pC, pD}) {
        pool.ReleaseString(p);
    }
    // The 200-unit entry counts nothing in the size and is removed at once.
    EXPECT_EQ(pool.GetEntryCount(), 0u);
}

TEST_F(StringsPoolTest, ShortEntriesStayAsGarbageWhileThePoolIsSmall) {
    const std::wstring t50(50, L'g');
    const std::wstring t51(51, L'g');
    {
        StringsPool pool(0xA00000, 10000, true);
        pool.ReleaseString(pool.AcquireString(t50.c_str()));
        EXPECT_EQ(pool.GetEntryCount(), 1u);
        EXPECT_EQ(pool.GetSize(), 22u + 2 * 50);
        EXPECT_TRUE(pool.HasGarbage());
        // At 51 units the text is one too long to stay as garbage, so the one entry counted next
        // is still the 50-unit text.
        pool.ReleaseString(pool.AcquireString(t51.c_str()));
        EXPECT_EQ(pool.GetEntryCount(), 1u);
        // Taken again, the garbage entry is the same one.
        PooledString* p = pool.AcquireString(t50.c_str());
        EXPECT_EQ(RefOf(p), 2);
        pool.ReleaseString(p);
    }
    {
        // At MaxSize every entry goes at once.
        StringsPool pool(100, 10000, true);
        // The entry counts 22 + 2 * 50 = 122 bytes, which is not below the maximum of 100, so the
        // release takes it out of the set.
        pool.ReleaseString(pool.AcquireString(t50.c_str()));
        EXPECT_EQ(pool.GetEntryCount(), 0u);
        EXPECT_EQ(pool.GetSize(), 0u);
    }
}

TEST_F(StringsPoolTest, CollectionRemovesAfterTwoPassesUnlessRescued) {
    QZTEST::TraceCapture capture({{L"QZPARSTR", 6}});
    // Four 1-unit entries count 96 bytes: below MaxSize 100, above 3/4 of it.
    StringsPool pool(100, 10000, true);
    // After the fourth acquire the size is 96, still below 100, so each release leaves its entry
    // as garbage. So few releases cannot start an automatic collection, which leaves the passes to
    // the explicit calls below.
    for (const wchar_t* szw : {L"a", L"b", L"c", L"d"}) {
        pool.ReleaseString(pool.AcquireString(szw));
    }
    ASSERT_EQ(pool.GetEntryCount(), 4u);
    EXPECT_TRUE(pool.CollectGarbage());  // marks all four
    EXPECT_EQ(pool.GetEntryCount(), 4u);
    // The acquire clears the mark and the release brings the count back to 1. The next pass
    // therefore only marks "a" again while it removes the other three.
    pool.ReleaseString(pool.AcquireString(L"a"));  // rescues "a"
    EXPECT_TRUE(pool.CollectGarbage());
    EXPECT_EQ(pool.GetEntryCount(), 1u);
    // One entry of 24 bytes is left, which is not over the limit of 75, and a single entry is far
    // below the threshold of 10000.
    EXPECT_EQ(pool.GetSize(), 24u);
    // The pool is small again: the condition no longer holds.
    EXPECT_FALSE(pool.CollectGarbage());
    using ::testing::Contains;
    using ::testing::HasSubstr;
    const std::vector<std::wstring> texts = capture.Texts();
    EXPECT_THAT(texts, Contains(HasSubstr(L"QZPAR_STRPOOL::StringsPool::CollectGarbage: "
                                          L"Threshold=10000, MaxSize=100 bytes")));
    EXPECT_THAT(texts, Contains(HasSubstr(L"(1 strings); nRemoved=3, nNotUsed=1")));
    EXPECT_THAT(texts, Contains(HasSubstr(L"Removed string 'b' from the pool")));
    EXPECT_THAT(texts, Contains(HasSubstr(L"Starting QZPAR_STRPOOL::StringsPool::CollectGarbage")));
    PooledString* pA = pool.AcquireString(L"a");
    EXPECT_EQ(RefOf(pA), 2);
    pool.ReleaseString(pA);
}

TEST_F(StringsPoolTest, ReleaseTooManyIsFatal) {
    // The first release takes the count from 2 to 1 and the entry stays in the set. The second
    // would take the pool's own reference, which ends the process, so the statement runs in a
    // child process of the death test.
    EXPECT_EXIT(
        {
            StringsPool pool(0xA00000, 10000, true);
            PooledString* p = pool.AcquireString(L"once");
            pool.ReleaseString(p);
            pool.ReleaseString(p);
        },
        ::testing::ExitedWithCode(1), "");
}

// Acquire/release from many threads with collections running automatically
// and explicitly; afterwards every counted entry holds exactly the pool's
// reference.
TEST_F(StringsPoolTest, ThreadsAcquireAndReleaseWithCollections) {
    // A maximum of 200 puts the limit at 150. Seven 1-unit texts count 168 and allow a collection,
    // and nine count 216, where a release removes its entry at once. With 16 texts the threads can
    // go through both ways.
    StringsPool pool(200, 10000, true);
    const std::wstring longText(300, L'L');
    const wchar_t* const texts[] = {L"a", L"b", L"c", L"d", L"e", L"f", L"g", L"h",
                                    L"i", L"j", L"k", L"l", L"m", L"n", L"o", L"p"};
    constexpr int c_nThreads = 8;
#if defined(__SANITIZE_THREAD__)
    constexpr int c_nIterations = 100000;  // enough for the race detector, which runs 20x slower
#else
    constexpr int c_nIterations = 1000000;
#endif
    std::vector<std::thread> threads;
    std::atomic<int> nBad{0};
    for (int t = 0; t < c_nThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < c_nIterations; ++i) {
                // Each 97th round takes the 300-unit text, which is never interned. Adding t makes
                // the threads start at different texts and still meet on the same ones.
                const wchar_t* szw = (i % 97 == 0) ? longText.c_str() : texts[(i + t) % 16];
                PooledString* p = pool.AcquireString(szw);
                // An entry freed while still held would be likely to show up here as a changed
                // text.
                if (p->View() != szw) {
                    ++nBad;
                }
                // Takes and returns a second reference, so sharing also runs against the other
                // threads' releases.
                if (i % 3 == 0) {
                    pool.ShareString(p);
                    pool.ReleaseString(p);
                }
                pool.ReleaseString(p);
                // Explicit collections also start at round 0 in each thread, so several may run at
                // once beside the automatic ones.
                if (i % 50000 == 0) {
                    pool.CollectGarbage();
                }
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(nBad.load(), 0);
    // Only the 16 short texts can be in the set; the long one never is.
    EXPECT_LE(pool.GetEntryCount(), 16u);
    for (const wchar_t* szw : texts) {
        PooledString* p = pool.AcquireString(szw);
        // The pool's reference and the one just taken make 2, whether the entry survived or is
        // made anew. A higher count would mean that a release was lost.
        EXPECT_EQ(RefOf(p), 2) << static_cast<char>(szw[0]);
        pool.ReleaseString(p);
    }
}

}  // namespace
