// File semaphores within one process and across processes.
#include "std/io/filesem.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include "platform/syscalls.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"
#include "tests/support/io_test_util.h"
#include "tests/support/temp_dir.h"

namespace {

using QZSTD::CAutoPtr;
using QZSTD::FileSemaphoreNoReadLock;

// Widens byte by byte, which is right for ASCII paths such as the ones built here.
std::wstring Wide(const std::string& str) { return std::wstring(str.begin(), str.end()); }

// Each call makes a separate object, so two results for one path compete through the lock file as
// two processes would.
CAutoPtr<FileSemaphoreNoReadLock> NewSem(const std::string& strPath) {
    CAutoPtr<FileSemaphoreNoReadLock> pSem;
    QZSTD_CreateFileSemaphoreNoReadLock(Wide(strPath), pSem.Out());
    return pSem;
}

bool Exists(const std::string& strPath) { return access(strPath.c_str(), F_OK) == 0; }

// True when an exclusive entry with time-out 0 succeeds now (it is left
// again at once).
bool ExclusiveFreeNow(const std::string& strPath) {
    CAutoPtr<FileSemaphoreNoReadLock> pSem = NewSem(strPath);
    const CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] { pSem->Enter(false, 0); });
    // A refused entry holds nothing, so there is nothing to leave.
    if (pError) {
        return false;
    }
    // Leave also deletes the file, so a successful probe removes a lock file that a dead holder
    // left behind.
    pSem->Leave();
    return true;
}

// Returns 0 when the entry succeeds, and the semaphore then stays entered; the caller must leave
// it.
int32_t EnterCode(FileSemaphoreNoReadLock* pSem, bool bReadOnly, int32_t lTimeout) {
    const CAutoPtr<QZERR::Error> pError =
        QZERR_CatchErrors([&] { pSem->Enter(bReadOnly, lTimeout); });
    return pError ? pError->GetCode() : 0;
}

// A holder in a child process: enters as told, reports 'h' once held, then
// ends as its way says when the parent sends a character.
enum class Way { kLeave, kRelease, kExit, kKill };

// The child sends 'h' once it holds the lock and waits for a first character. With kLeave or
// kRelease it then frees the lock, sends 'd' and waits for a second one. With kExit it ends
// without a 'd', and with kKill the parent kills it during the first wait.
QZTEST::Child Holder(const std::string& strPath, bool bReadOnly, Way way, QZTEST::Pipe& toChild,
                     QZTEST::Pipe& toParent) {
    return QZTEST::ForkChild([&, bReadOnly, way] {
        CAutoPtr<FileSemaphoreNoReadLock> pSem = NewSem(strPath);
        // Time-out 0 makes a holder fail at once if the lock is unexpectedly busy, instead of
        // hanging the test.
        pSem->Enter(bReadOnly, 0);
        toParent.Send('h');
        toChild.Receive();
        if (way == Way::kLeave) {
            pSem->Leave();
        } else if (way == Way::kRelease) {
            pSem.Reset();  // the last reference: the handle closes, the file stays
        } else if (way == Way::kExit) {
            // Skips the destructors, so it is the system that closes the handle when the process
            // ends.
            _exit(0);
        }
        toParent.Send('d');
        // Keeps the process alive after the release, so the parent can tell that the call freed
        // the lock and not the end of the process.
        toChild.Receive();
        return 0;
    });
}

TEST(FileSemaphoreTest, ModesAndTheLockFileInOneProcess) {
    QZTEST::TempDir dir;
    const std::string strLock = dir / ".lock";
    CAutoPtr<FileSemaphoreNoReadLock> pSem = NewSem(strLock);
    EXPECT_EQ(-1, pSem->GetLockMode());
    EXPECT_EQ(Wide(strLock), pSem->GetFileName());
    EXPECT_FALSE(Exists(strLock));  // nothing is opened at creation

    pSem->Enter(true, 0);
    EXPECT_EQ(1, pSem->GetLockMode());
    EXPECT_TRUE(Exists(strLock));
    // The object's own state refuses this, not the file: a second shared open would have
    // succeeded. The code differs from the 1197 of a time-out.
    EXPECT_EQ(1198, EnterCode(pSem, true, 0));  // already held
    EXPECT_EQ(1, pSem->GetLockMode());

    CAutoPtr<FileSemaphoreNoReadLock> pOther = NewSem(strLock);
    pOther->Enter(true, 0);  // shared holders coexist
    // The exclusive request wants write access, which neither shared holder allows.
    EXPECT_EQ(1197, EnterCode(NewSem(strLock), false, 0));
    pSem->Leave();
    EXPECT_EQ(-1, pSem->GetLockMode());
    EXPECT_TRUE(Exists(strLock));  // another holder has it open
    pOther->Leave();
    EXPECT_FALSE(Exists(strLock));  // the last Leave removes it

    // The file was just deleted, so this entry creates it anew.
    pSem->EnterForDelete(0);
    EXPECT_EQ(0, pSem->GetLockMode());
    EXPECT_EQ(1197, EnterCode(pOther, true, 0));
    // A timed-out entry leaves the object unheld and ready for another try.
    EXPECT_EQ(-1, pOther->GetLockMode());
    pSem->Leave();

    // Leave without Enter deletes an unheld lock file.
    QZTEST::WriteFile(strLock, "");
    // pOther holds no handle at this point, so Leave goes straight to the deletion.
    pOther->Leave();
    EXPECT_FALSE(Exists(strLock));

    // A missing folder is no busy lock: mapped at once, with the path.
    const QZTEST::CaughtError caught =
        QZTEST::CatchError([&] { NewSem(dir / "missing/.lock")->Enter(false, -1); });
    EXPECT_EQ(1205, caught.nCode);
}

TEST(FileSemaphoreTest, InterfacesAndParameters) {
    QZTEST::TempDir dir;
    CAutoPtr<FileSemaphoreNoReadLock> pSem = NewSem(dir / ".lock");
    // Both names lead to the same pointer as pSem itself.
    for (const char* szName : {"QZSTD::QZBaseQI", "FileSemaphoreNoReadLock"}) {
        void* p = nullptr;
        EXPECT_TRUE(pSem->QueryInterface(szName, &p));
        EXPECT_EQ(static_cast<void*>(pSem.Get()), p);
        // Gives back the reference that the successful query added.
        pSem->Release();
    }
    CAutoPtr<QZSTD::FileSemaphoreNoReadLock2> pSem2;
    EXPECT_TRUE(
        pSem->QueryInterface("FileSemaphoreNoReadLock2", reinterpret_cast<void**>(pSem2.Out())));
    // Entered through the second interface, then read and left through the first: both work on one
    // held state.
    pSem2->Enter(false, 0, true);
    EXPECT_EQ(0, pSem->GetLockMode());
    pSem->Leave();
    void* p = nullptr;
    // The name must match exactly; with the namespace prefix it is refused and the pointer stays
    // null.
    EXPECT_FALSE(pSem->QueryInterface("QZSTD::FileSemaphoreNoReadLock", &p));
    EXPECT_EQ(nullptr, p);

    std::wstring wstrMessage;
    EXPECT_EQ(1187, QZTEST::CatchErrorCode(
                        [] {
                            CAutoPtr<FileSemaphoreNoReadLock> pNew;
                            QZSTD_CreateFileSemaphoreNoReadLock(L"", pNew.Out());
                        },
                        &wstrMessage));
    // The code 1187 is shared by the bad parameters, so the message has to show which one was
    // meant.
    EXPECT_NE(std::wstring::npos, wstrMessage.find(L"wsName"));
    EXPECT_EQ(1187,
              QZTEST::CatchErrorCode(
                  [] { QZSTD_CreateFileSemaphoreNoReadLock(L"/tmp/x", nullptr); }, &wstrMessage));
    EXPECT_NE(std::wstring::npos, wstrMessage.find(L"ppSem"));
}

// Runs the eight combinations of two modes and four endings, each with its own folder and child.
TEST(FileSemaphoreTest, EveryWayAHolderEndsFreesTheLockForOthers) {
    for (const bool bReadOnly : {true, false}) {
        for (const Way way : {Way::kLeave, Way::kRelease, Way::kExit, Way::kKill}) {
            SCOPED_TRACE(testing::Message()
                         << "shared " << bReadOnly << " way " << static_cast<int>(way));
            QZTEST::TempDir dir;
            const std::string strLock = dir / ".lock";
            QZTEST::Pipe toChild, toParent;
            QZTEST::Child child = Holder(strLock, bReadOnly, way, toChild, toParent);
            ASSERT_EQ('h', toParent.Receive());
            // Probes with an exclusive entry because a shared one would succeed beside a shared
            // holder.
            EXPECT_FALSE(ExclusiveFreeNow(strLock));
            if (way == Way::kKill) {
                child.Kill(SIGKILL);
                // A child ended by a signal is reported as 128 plus the signal number, here 128 +
                // 9 = 137.
                EXPECT_EQ(128 + SIGKILL, child.Wait());
                EXPECT_TRUE(Exists(strLock));  // left behind, blocking nobody
            } else {
                toChild.Send('g');
                if (way == Way::kExit) {
                    // This child sends no 'd', so its end is awaited instead; by then the system
                    // has closed its handle.
                    EXPECT_EQ(0, child.Wait());
                } else {
                    ASSERT_EQ('d', toParent.Receive());
                }
            }
            EXPECT_TRUE(ExclusiveFreeNow(strLock));
            // Lets a kLeave or kRelease child finish; the other two kinds have already ended.
            toChild.Send('e');
        }
    }
}

// Both holders must be gone before the exclusive entry can succeed, so one leaving is not enough.
TEST(FileSemaphoreTest, AnExclusiveRequestWaitsForTwoSharedHolders) {
    QZTEST::TempDir dir;
    const std::string strLock = dir / ".lock";
    QZTEST::Pipe toA, fromA, toB, fromB;
    QZTEST::Child a = Holder(strLock, true, Way::kLeave, toA, fromA);
    ASSERT_EQ('h', fromA.Receive());
    QZTEST::Child b = Holder(strLock, true, Way::kLeave, toB, fromB);
    ASSERT_EQ('h', fromB.Receive());  // two shared holders at once

    CAutoPtr<FileSemaphoreNoReadLock> pSem = NewSem(strLock);
    EXPECT_EQ(1197, EnterCode(pSem, false, 0));
    // Replaces the real delays, so the ten-minute time-out below costs no real waiting.
    QZTEST::VirtualDelays delays;
    // Within its time-out the request keeps waiting; the holders leave
    // after its third delay.
    delays.OnSleep([&] {
        if (delays.Sleeps().size() == 3) {
            toA.Send('g');
            toB.Send('g');
            // Waiting for both 'd' replies makes sure that the lock is free before the request
            // tries again.
            fromA.Receive();
            fromB.Receive();
        }
    });
    pSem->Enter(false, 600000);
    EXPECT_EQ(0, pSem->GetLockMode());
    EXPECT_GE(delays.Sleeps().size(), 3u);
    pSem->Leave();
    // The file existed through the exclusive entry, and this Leave was by its last holder.
    EXPECT_FALSE(Exists(strLock));
    toA.Send('e');
    toB.Send('e');
}

// The holder never leaves during the wait, so the time-out is the one way out. Even a shared
// request has to wait for an exclusive holder.
TEST(FileSemaphoreTest, ATimeOutEndsTheWaitOnTheTickCount) {
    QZTEST::TempDir dir;
    const std::string strLock = dir / ".lock";
    QZTEST::Pipe toChild, toParent;
    QZTEST::Child child = Holder(strLock, false, Way::kLeave, toChild, toParent);
    ASSERT_EQ('h', toParent.Receive());
    QZTEST::VirtualDelays delays;
    CAutoPtr<FileSemaphoreNoReadLock> pSem = NewSem(strLock);
    const QZTEST::CaughtError caught = QZTEST::CatchError([&] { pSem->Enter(true, 2000); });
    EXPECT_EQ(1197, caught.nCode);
    // A delay can be a sleep or a timed wait, so both lists are summed.
    int64_t nWaited = 0;
    for (int64_t n : delays.Sleeps()) nWaited += n;
    for (int64_t n : delays.TimedWaits()) nWaited += n;
    EXPECT_GE(nWaited, 2000);
    // The time is compared only after a failed attempt, so the wait may overrun by part of its
    // last delay; the test allows less than 1000 ms for that.
    EXPECT_LT(nWaited, 2000 + 1000);
    EXPECT_EQ(-1, pSem->GetLockMode());
}

TEST(FileSemaphoreTest, ShutdownEndsOnlyTheWaitThatAsksForIt) {
    QZTEST::TempDir dir;
    const std::string strLock = dir / ".lock";
    QZTEST::Pipe toChild, toParent;
    QZTEST::Child holder = Holder(strLock, false, Way::kLeave, toChild, toParent);
    ASSERT_EQ('h', toParent.Receive());
    QZTEST::Pipe toWaiter, fromWaiter;
    QZTEST::Child waiter = QZTEST::ForkChild([&] {
        // Set in the child, so the flag does not reach the other tests in the parent process.
        QZSTD_SetShutdownFlag();
        QZTEST::VirtualDelays delays;
        CAutoPtr<FileSemaphoreNoReadLock> pSem = NewSem(strLock);
        CAutoPtr<QZSTD::FileSemaphoreNoReadLock2> pSem2;
        pSem->QueryInterface("FileSemaphoreNoReadLock2", reinterpret_cast<void**>(pSem2.Out()));
        const QZTEST::CaughtError caught =
            QZTEST::CatchError([&] { pSem2->Enter(false, -1, true); });
        // The shutdown test comes before the first delay, so the list must still be empty. Each
        // failure has its own exit status, which the parent sees in Wait.
        if (caught.nCode != 1195 || caught.nSubcode != 1 || !delays.Sleeps().empty()) return 1;
        // The first interface keeps waiting, 10 ms a time while the
        // shutdown event is set, until the holder is gone.
        delays.OnSleep([&] {
            // At the third delay the waiter reports 'r' and stops until 'k'. The parent makes the
            // holder leave in between, so the fourth attempt is the one that succeeds.
            if (delays.Sleeps().size() == 3) {
                fromWaiter.Send('r');
                toWaiter.Receive();
            }
        });
        pSem->Enter(false, -1);
        // Three failed attempts give exactly three delays; a fourth would mean that the freed lock
        // was not entered at once.
        if (delays.Sleeps() != std::vector<int64_t>{10, 10, 10}) return 2;
        pSem->Leave();
        return 0;
    });
    ASSERT_EQ('r', fromWaiter.Receive());
    toChild.Send('g');
    // 'k' must not be sent before the holder has left, or the waiter could need further delays.
    ASSERT_EQ('d', toParent.Receive());
    toWaiter.Send('k');
    EXPECT_EQ(0, waiter.Wait());
    toChild.Send('e');
}

// Delays that only yield: the stress cycles wait for each other often.
int YieldSleep(const struct timespec*, struct timespec* rem) {
    // A remainder of zero reports the sleep as complete.
    if (rem != nullptr) *rem = {0, 0};
    sched_yield();
    return 0;
}
int YieldWait(pthread_cond_t*, pthread_mutex_t*, const struct timespec*) {
    sched_yield();
    // The result of a timed wait whose deadline has passed, so the caller takes the delay as over
    // and not as a signal.
    return ETIMEDOUT;
}

// Eight processes with 2000 cycles each make 16000 entries on one lock file, which is created and
// deleted over and over while others try to open it.
TEST(FileSemaphoreTest, StressOfMixedHoldersKeepsExclusion) {
    constexpr int c_nProcesses = 8;
    constexpr int c_nCycles = 2000;
    struct Shared {
        std::atomic<int> nReaders;
        std::atomic<int> nWriters;
        std::atomic<int> nViolations;
        std::atomic<int> nExclusive;
    };
    // A shared mapping keeps one set of counters across the forks; with a private one each child
    // would count in its own copy and see no conflicts.
    void* pMap =
        mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(MAP_FAILED, pMap);
    Shared* pShared = new (pMap) Shared{};
    QZTEST::TempDir dir;
    const std::string strLock = dir / ".lock";
    std::vector<QZTEST::Child> children;
    for (int n = 0; n < c_nProcesses; ++n) {
        children.push_back(QZTEST::ForkChild([&, n] {
            QZPLAT::ScopedSysCall<decltype(QZPLAT::SysCalls::nanosleep)> sleep(
                &QZPLAT::g_sys.nanosleep, &YieldSleep);
            QZPLAT::ScopedSysCall<decltype(QZPLAT::SysCalls::cond_timedwait)> wait(
                &QZPLAT::g_sys.cond_timedwait, &YieldWait);
            // A fixed seed per process, for example 2 * 7919 + 1 = 15839 for the third, gives each
            // its own sequence of modes, the same in every run.
            std::mt19937 random(static_cast<uint32_t>(n) * 7919u + 1);
            CAutoPtr<FileSemaphoreNoReadLock> pSem = NewSem(strLock);
            for (int i = 0; i < c_nCycles; ++i) {
                // About three entries in four are shared, so groups of readers form and writers
                // must wait for them to empty.
                const bool bShared = random() % 4 != 0;
                pSem->Enter(bShared, -1);
                if (bShared) {
                    // Each side adds itself before it looks at the other's counter. If a reader
                    // and a writer overlap, at least one of them therefore sees the other.
                    pShared->nReaders.fetch_add(1);
                    if (pShared->nWriters.load() != 0) pShared->nViolations.fetch_add(1);
                    // Gives other processes a chance to run while the lock is held, which makes a
                    // broken exclusion more likely to show.
                    sched_yield();
                    pShared->nReaders.fetch_sub(1);
                } else {
                    pShared->nExclusive.fetch_add(1);
                    // fetch_add returns the earlier value, so a result other than 0 means that a
                    // second writer is inside.
                    if (pShared->nWriters.fetch_add(1) != 0 || pShared->nReaders.load() != 0)
                        pShared->nViolations.fetch_add(1);
                    sched_yield();
                    pShared->nWriters.fetch_sub(1);
                }
                pSem->Leave();
            }
            return 0;
        }));
    }
    for (QZTEST::Child& child : children) EXPECT_EQ(0, child.Wait());
    EXPECT_EQ(0, pShared->nViolations.load());
    // Without exclusive entries the zero violations above would prove nothing.
    EXPECT_GT(pShared->nExclusive.load(), 0);
    // The last process to leave has no other holder beside it, so its deletion must succeed.
    EXPECT_FALSE(Exists(strLock));
    munmap(pMap, sizeof(Shared));
}

}  // namespace
