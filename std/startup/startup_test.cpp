/*
 * Exercises the counted start-up and shut-down of the framework and the CountedInit behind it. The
 * framework tests compare snapshots of process-wide service pointers around the calls: an equal
 * snapshot shows that nothing was rebuilt, an empty one that the services are gone. They share one
 * framework count, so a test that calls QZSTD_Initialize must pair it and leave the count at zero
 * for the next. The CountedInit tests use counters of their own and pass in work that records how
 * often it ran.
 */
#include "std/startup/startup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <stdexcept>
#include <thread>
#include <vector>

#include "std/base/fatal.h"
#include "std/base/heap.h"
#include "std/base/init.h"
#include "std/base/objlock.h"
#include "std/err/error.h"
#include "std/thr/lockbyname.h"
#include "tests/support/caught_error.h"

namespace {

// What the first QZSTD_Initialize creates, to see whether a call created or
// destroyed anything.
struct Services {
    const void* pHeap;
    const void* pLocksByName;
    const void* pDataRootLock;
    const void* pReporterLock;
    const void* pBusyLock;

    // Takes bare addresses without owning the objects, so a snapshot may outlive them and is only
    // good for comparing.
    static Services Now() {
        return {QZSTD_GetFrameworkHeap(), QZSTD::GetSemaphoresByName(),
                QZSTD::g_pDataRootObjectLock.Get(), QZSTD::g_pReporterObjectLock,
                QZSTD::g_pBusyHandlerObjectLock.Get()};
    }
    bool AllSet() const {
        return pHeap && pLocksByName && pDataRootLock && pReporterLock && pBusyLock;
    }
    // Not the opposite of AllSet: a half-built framework satisfies neither.
    bool NoneSet() const {
        return !pHeap && !pLocksByName && !pDataRootLock && !pReporterLock && !pBusyLock;
    }
    bool operator==(const Services&) const = default;
};

TEST(InitTest, CountedCallsCreateAndDestroyOnce) {
    ASSERT_TRUE(Services::Now().NoneSet());
    QZSTD_Initialize();
    const Services first = Services::Now();
    ASSERT_TRUE(first.AllSet());
    QZSTD_Initialize();
    EXPECT_EQ(2, QZSTD_GetFrameworkUseCount());
    EXPECT_EQ(first, Services::Now());
    QZSTD_Deinitialize();
    EXPECT_EQ(1, QZSTD_GetFrameworkUseCount());
    EXPECT_EQ(first, Services::Now());
    QZSTD_Deinitialize();
    EXPECT_EQ(0, QZSTD_GetFrameworkUseCount());
    EXPECT_TRUE(Services::Now().NoneSet());
    QZSTD_Deinitialize();  // unmatched: nothing happens
    EXPECT_EQ(0, QZSTD_GetFrameworkUseCount());

    // A full cycle builds everything again, the heap on a new view.
    QZSTD_Initialize();
    EXPECT_TRUE(Services::Now().AllSet());
    // A second module attaches to the same heap, so the view counts 2: the framework's own
    // attachment and this one. It detaches before the framework does.
    QZSTD::FrameworkHeapModule other;
    other.Attach();
    EXPECT_EQ(2, other.GetView()->nModules);
    EXPECT_EQ(QZSTD_GetFrameworkHeap(), other.GetHeap());
    other.Detach();
    QZSTD_Deinitialize();
    EXPECT_TRUE(Services::Now().NoneSet());
}

TEST(InitTest, GatesAreAllowedOnTheSecondGlobalLock) {
    QZSTD_Initialize();
    for (QZSTD::ObjectLock* pGate :
         {QZSTD::g_pDataRootObjectLock.Get(), QZSTD::g_pReporterObjectLock,
          QZSTD::g_pBusyHandlerObjectLock.Get()}) {
        // Enters only while the gate allows use. The guard leaves at the end of each round, before
        // the shut-down, which waits until the reporter lock is unused.
        QZSTD::ObjectLock::UsageGuard guard(pGate);
        EXPECT_TRUE(guard.IsEntered());
    }
    QZSTD_Deinitialize();
}

TEST(InitTest, GettersRefuseABadOutPointer) {
    for (auto pfnGet : {QZSTD_GetInitCS, QZSTD_GetGlobalCS, QZSTD_GetGlobalCS2}) {
        QZSTD::CAutoPtr<QZSTD::CriticalSection> pCS;
        pfnGet(pCS.Out());
        ASSERT_NE(nullptr, pCS.Get());
        QZSTD::CriticalSection* pHeld = pCS;
        // Two bad arguments: the address of a pointer that already holds a lock, and null. Both
        // give 1187, and the held lock stays as it was.
        for (QZSTD::CriticalSection** ppOut :
             {pCS.Out(), static_cast<QZSTD::CriticalSection**>(nullptr)}) {
            const QZTEST::CaughtError caught = QZTEST::CatchError([&] { pfnGet(ppOut); });
            EXPECT_EQ(1187, caught.nCode);
            EXPECT_EQ(L"Bad parameter \"ppCS\"", caught.wstrMessage);
        }
        EXPECT_EQ(pHeld, pCS.Get());
    }
}

TEST(InitTest, GettersHandOutTheSameLocks) {
    // The pointers stay held to the end, so no address can be freed and reused between two getters
    // and blur the comparison.
    QZSTD::CAutoPtr<QZSTD::CriticalSection> pInit1, pInit2, pGlobal, pGlobal2;
    QZSTD_GetInitCS(pInit1.Out());
    QZSTD_GetInitCS(pInit2.Out());
    QZSTD_GetGlobalCS(pGlobal.Out());
    QZSTD_GetGlobalCS2(pGlobal2.Out());
    EXPECT_EQ(pInit1.Get(), pInit2.Get());
    EXPECT_NE(pInit1.Get(), pGlobal.Get());
    EXPECT_NE(pGlobal.Get(), pGlobal2.Get());
    QZSTD::CAutoPtr<QZSTD::CriticalSection> pPrivate;
    MakeCriticalSectionPtr(pPrivate);
    EXPECT_NE(nullptr, pPrivate.Get());
    EXPECT_NE(pGlobal.Get(), pPrivate.Get());
}

bool EventSignalled() { return WaitForSingleObject(QZSTD_GetShutdownEvent(), 0) == WAIT_OBJECT_0; }

TEST(InitTest, FirstInitialisationClearsTheShutdownFlagAndEvent) {
    EXPECT_FALSE(QZSTD_GetShutdownFlag());
    EXPECT_FALSE(EventSignalled());
    QZSTD_SetShutdownFlag();
    EXPECT_TRUE(QZSTD_GetShutdownFlag());
    EXPECT_TRUE(EventSignalled());

    QZSTD_Initialize();
    EXPECT_FALSE(QZSTD_GetShutdownFlag());
    EXPECT_FALSE(EventSignalled());

    QZSTD_SetShutdownFlag();
    QZSTD_Initialize();  // not the first: the flag stays
    QZSTD_Deinitialize();
    QZSTD_Deinitialize();
    // The flag outlives the last shut-down, since its stage has no undo step; the next first
    // start-up clears it.
    EXPECT_TRUE(QZSTD_GetShutdownFlag());
    EXPECT_TRUE(EventSignalled());
}

TEST(InitTest, ConcurrentPairsKeepTheCountConsistent) {
    std::atomic<int> nMissing{0};
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < 8; ++t) {
        vecThreads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                QZSTD_Initialize();
                // Between its own two calls a thread holds one use, so the count is at least 1 and
                // the services stand, whichever thread built them.
                if (!Services::Now().AllSet() || QZSTD_GetFrameworkUseCount() < 1) {
                    ++nMissing;
                }
                QZSTD_Deinitialize();
            }
        });
    }
    for (std::thread& t : vecThreads) {
        t.join();
    }
    EXPECT_EQ(0, nMissing);
    EXPECT_EQ(0, QZSTD_GetFrameworkUseCount());
    EXPECT_TRUE(Services::Now().NoneSet());
}

void RecordTerminate() {}

TEST(InitTest, TerminateHandlerFollowsTheCrashHandlerSlot) {
    // Stored before the start-up, whose stage reads the slot to set the terminate handler. The
    // shut-down empties the slot, so each cycle needs it stored again.
    g_pfnCrashHandler = RecordTerminate;
    QZSTD_Initialize();
    EXPECT_EQ(&RecordTerminate, std::get_terminate());
    QZSTD_Deinitialize();
    EXPECT_EQ(nullptr, g_pfnCrashHandler);
    EXPECT_NE(&RecordTerminate, std::get_terminate());
}

TEST(CountedInitTest, OnlyTheOuterPairWorks) {
    static QZSTD::CountedInit s_module;
    static QZSTD::CountedInit s_outer;
    int nWork = 0;
    int nUndo = 0;
    auto fnWork = [&] { ++nWork; };
    auto fnUndo = [&] { ++nUndo; };
    EXPECT_FALSE(s_module.Deinitialize(fnUndo));
    // The lock is re-entrant: one initialiser's work runs another's.
    EXPECT_TRUE(s_outer.Initialize([&] { EXPECT_TRUE(s_module.Initialize(fnWork)); }));
    EXPECT_FALSE(s_module.Initialize(fnWork));
    // Both calls count, though only the one inside the outer work ran fnWork. The first
    // Deinitialize then takes 2 to 1 without undoing, the second takes 1 to 0 and undoes.
    EXPECT_EQ(2, s_module.GetCount());
    EXPECT_FALSE(s_module.Deinitialize(fnUndo));
    EXPECT_TRUE(s_module.Deinitialize(fnUndo));
    EXPECT_FALSE(s_module.Deinitialize(fnUndo));
    EXPECT_EQ(1, nWork);
    EXPECT_EQ(1, nUndo);
    EXPECT_EQ(0, s_module.GetCount());
    EXPECT_TRUE(s_outer.Deinitialize([] {}));
}

TEST(CountedInitTest, FailedFirstWorkRollsTheCountBack) {
    static QZSTD::CountedInit s_module;
    EXPECT_THROW(s_module.Initialize([] { throw std::runtime_error("no"); }), std::runtime_error);
    // Back at 0, so the next call counts as the first and does the work; a count left at 1 would
    // make it skip the work.
    EXPECT_EQ(0, s_module.GetCount());
    int nWork = 0;
    EXPECT_TRUE(s_module.Initialize([&] { ++nWork; }));
    EXPECT_EQ(1, nWork);
    EXPECT_TRUE(s_module.Deinitialize([] {}));
}

}  // namespace
