/*
 * Tests the critical-section object, its scoped guard and the set-up of the registries of locks by
 * name. Ownership is probed from a second thread, since the owning thread could enter again at any
 * time. Lifetimes are checked through the counts that AddRef and Release return, where 0 means
 * that the last reference is gone.
 */
#include "std/thr/critsec.h"

#include <gtest/gtest.h>

#include <thread>

#include "std/err/error.h"
#include "std/thr/lockbyname.h"
#include "tests/support/caught_error.h"

namespace {

// A lock that can be probed from another thread without blocking.
class ProbedLock : public QZSTD::CriticalSectionImpl {
public:
    // The fresh thread makes the attempt a foreign one. It leaves again if it got in, and the join
    // ends it before bEntered is read.
    bool TryEnterElsewhere() {
        bool bEntered = false;
        std::thread([&] {
            bEntered = TryEnterCriticalSection(&m_cs) != FALSE;
            if (bEntered) {
                LeaveCriticalSection(&m_cs);
            }
        }).join();
        return bEntered;
    }
};

TEST(CriticalSectionTest, CreateRefusesABadOutPointer) {
    QZSTD::CriticalSection* pHeld = nullptr;
    ASSERT_TRUE(QZSTD_CreateCriticalSection(&pHeld));
    ASSERT_NE(nullptr, pHeld);
    // pOut already holds an object, so the loop covers both refused cases: a pointer whose target
    // is not null, and a null pointer.
    QZSTD::CriticalSection* pOut = pHeld;
    for (QZSTD::CriticalSection** ppOut : {&pOut, static_cast<QZSTD::CriticalSection**>(nullptr)}) {
        const QZTEST::CaughtError caught =
            QZTEST::CatchError([&] { QZSTD_CreateCriticalSection(ppOut); });
        EXPECT_EQ(1187, caught.nCode);
        EXPECT_EQ(L"Bad parameter \"ppCritSec\"", caught.wstrMessage);
    }
    EXPECT_EQ(pHeld, pOut);
    // A count of 2 shows that creation handed out exactly one reference; the two releases below
    // then bring it to 0.
    EXPECT_EQ(2, pHeld->AddRef());
    pHeld->Release();
    EXPECT_EQ(0, pHeld->Release());
}

TEST(CriticalSectionTest, ReentrantForItsOwner) {
    QZSTD::StackRcClassImpl<ProbedLock, 1> lock;
    lock.Enter();
    lock.Enter();
    // Two entries need two leaves: after the first one the lock is still held.
    EXPECT_FALSE(lock.TryEnterElsewhere());
    lock.Leave();
    EXPECT_FALSE(lock.TryEnterElsewhere());
    lock.Leave();
    EXPECT_TRUE(lock.TryEnterElsewhere());
}

TEST(CriticalSectionTest, GuardKeepsItsLockAlive) {
    QZSTD::StackRcClassImpl<ProbedLock, 1> probe;
    {
        QZSTD::AutoCriticalSection guard(&probe);
        EXPECT_FALSE(probe.TryEnterElsewhere());
    }
    EXPECT_TRUE(probe.TryEnterElsewhere());

    QZSTD::CriticalSection* pCS = nullptr;
    QZSTD_CreateCriticalSection(&pCS);
    {
        QZSTD::AutoCriticalSection guard(pCS);
        // The remaining reference is the guard's. Its destructor leaves the lock and then drops
        // that reference, so pCS must not be used after this block.
        EXPECT_EQ(1, pCS->Release());  // the owner lets go; the guard keeps its reference
    }
}

TEST(CriticalSectionDeathTest, GuardOfANullLockIsAFatalStop) {
    EXPECT_EXIT(QZSTD::AutoCriticalSection guard(nullptr), ::testing::ExitedWithCode(1), "");
}

TEST(LocksByNameTest, InitialisationReplacesTheFourRegistries) {
    EXPECT_EQ(nullptr, QZSTD::GetSemaphoresByName());
    QZSTD_InitializeLocksByName();
    QZSTD::SemaphoresByName* pFirst = QZSTD::GetSemaphoresByName();
    ASSERT_NE(nullptr, pFirst);
    // The extra reference keeps the first registry alive, so its address cannot be reused by the
    // new one and the comparison below is meaningful. The later Release gives 0 only if the second
    // initialisation dropped the holder's reference.
    pFirst->AddRef();
    QZSTD_InitializeLocksByName();
    EXPECT_NE(pFirst, QZSTD::GetSemaphoresByName());
    EXPECT_EQ(0, pFirst->Release()) << "the first set is released";
    ASSERT_NE(nullptr, QZSTD::GetSemaphoresByName());
    ASSERT_NE(nullptr, QZSTD::GetCritSecsByName());
    ASSERT_NE(nullptr, QZSTD::GetReadWriteLocksByName());
    ASSERT_NE(nullptr, QZSTD::GetReentProtectsByName());
    // The registries must not share a lock.
    EXPECT_NE(QZSTD::GetCritSecsByName()->GetLock(), QZSTD::GetSemaphoresByName()->GetLock());

    QZSTD::CritSecsByName* pRegistry = QZSTD::GetCritSecsByName();
    // Removing a name that was not added must leave the registry usable and empty.
    pRegistry->RemoveName(L"absent");
    EXPECT_EQ(0u, pRegistry->GetNameCount());

    // After the shut-down the getters give null again, as before the first initialisation.
    QZSTD_DeinitializeLocksByName();
    EXPECT_EQ(nullptr, QZSTD::GetSemaphoresByName());
    EXPECT_EQ(nullptr, QZSTD::GetCritSecsByName());
    EXPECT_EQ(nullptr, QZSTD::GetReadWriteLocksByName());
    EXPECT_EQ(nullptr, QZSTD::GetReentProtectsByName());
}

}  // namespace
