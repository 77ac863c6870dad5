#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <random>
#include <thread>

#include "file_test_util.h"
#include "platform/syscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace QZFILETEST;
using QZPLAT::g_sys;
using QZPLAT::ScopedSysCall;

constexpr DWORD R = FILE_SHARE_READ, Wr = FILE_SHARE_WRITE, D = FILE_SHARE_DELETE;
constexpr DWORD GR = GENERIC_READ, GW = GENERIC_WRITE;

// The opens the framework makes.
struct Opener {
    const char* name;
    DWORD access;
    DWORD share;
    DWORD disposition;
    DWORD flags;
};
constexpr Opener c_shared = {"semaphore shared", GR, R, OPEN_ALWAYS, FILE_ATTRIBUTE_TEMPORARY};
constexpr Opener c_exclusive = {"semaphore exclusive", GR | GW, 0, OPEN_ALWAYS,
                                FILE_ATTRIBUTE_TEMPORARY};
constexpr Opener c_fileRead = {"file read", GR, R | Wr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL};
constexpr Opener c_fileWrite = {"file write", GW, R | Wr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL};
constexpr Opener c_fileRW = {"file read/write", GR | GW, R | Wr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_NORMAL};
constexpr Opener c_probe = {"write probe", GR | GW, R | Wr | D, CREATE_ALWAYS,
                            FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_TEMPORARY};
constexpr Opener c_readProbe = {"read probe", GR, R | Wr | D, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL};
// Opens that only ask for attributes take no part in sharing; DELETE and
// GENERIC_ALL are delete access.
constexpr Opener c_noAccess = {"no access, share none", 0, 0, OPEN_EXISTING, 0};
constexpr Opener c_deleteAccess = {"delete, share all", DELETE, R | Wr | D, OPEN_EXISTING, 0};
constexpr Opener c_allAccess = {"all, share all", GENERIC_ALL, R | Wr | D, OPEN_EXISTING, 0};

HANDLE OpenAs(const std::string& path, const Opener& o) {
    return Open(path, o.access, o.share, o.disposition, o.flags);
}

// The result of the second open while the first is held: 0 or 32.
struct PairRow {
    Opener first;
    Opener second;
    DWORD dwSecond;
};
const PairRow c_aPairs[] = {
    {c_shared, c_shared, 0},
    {c_shared, c_exclusive, 32},
    {c_exclusive, c_shared, 32},
    {c_exclusive, c_exclusive, 32},
    {c_fileRW, c_fileRW, 0},
    {c_fileRead, c_fileWrite, 0},
    {c_fileRW, c_shared, 32},  // the semaphore denies the write the file holds
    {c_fileRead, c_shared, 0},
    {c_shared, c_fileRead, 0},
    {c_shared, c_fileWrite, 32},
    {c_exclusive, c_readProbe, 32},
    {c_readProbe, c_exclusive, 32},
    {c_readProbe, c_shared, 0},
    {c_probe, c_shared, 32},
    {c_shared, c_probe, 32},
    {c_fileRW, c_probe, 32},  // delete-on-close needs delete sharing
    {c_probe, c_fileRW, 32},
    {c_readProbe, c_probe, 0},
    {c_exclusive, c_noAccess, 0},
    {c_noAccess, c_exclusive, 0},
    {c_deleteAccess, c_fileRW, 32},
    {c_fileRW, c_allAccess, 32},
    {c_allAccess, c_readProbe, 0},
    {c_deleteAccess, c_deleteAccess, 0},
    // Asymmetric pairs: each shares exactly what the other takes, or not.
    {{"write, share read", GW, R, OPEN_ALWAYS, 0},
     {"read, share write", GR, Wr, OPEN_ALWAYS, 0},
     0},
    {{"read, share write", GR, Wr, OPEN_ALWAYS, 0},
     {"read, share write", GR, Wr, OPEN_ALWAYS, 0},
     32},
    {{"read, share all", GR, R | Wr | D, OPEN_ALWAYS, 0},
     {"write, share read", GW, R, OPEN_ALWAYS, 0},
     0},
    {{"write, share all", GW, R | Wr | D, OPEN_ALWAYS, 0},
     {"write, share read", GW, R, OPEN_ALWAYS, 0},
     32},
};

TEST(ShareModeTest, PairsInOneProcess) {
    QZTEST::TempDir dir;
    int i = 0;
    for (const PairRow& row : c_aPairs) {
        std::string path = dir / ("lock" + std::to_string(i++));
        QZTEST::WriteFile(path, "");
        HANDLE h1 = OpenAs(path, row.first);
        ASSERT_NE(h1, INVALID_HANDLE_VALUE) << row.first.name;
        SetLastError(0);
        HANDLE h2 = OpenAs(path, row.second);
        std::string what = std::string(row.first.name) + " then " + row.second.name;
        EXPECT_EQ(h2 == INVALID_HANDLE_VALUE ? GetLastError() : 0u, row.dwSecond) << what;
        if (h2 != INVALID_HANDLE_VALUE) CloseHandle(h2);
        EXPECT_TRUE(CloseHandle(h1));
        // With the first handle gone the second always opens.
        h2 = OpenAs(path, row.second);
        EXPECT_NE(h2, INVALID_HANDLE_VALUE) << what;
        EXPECT_TRUE(CloseHandle(h2));
    }
}

TEST(ShareModeTest, DeleteAgainstEachOpen) {
    QZTEST::TempDir dir;
    struct Row {
        Opener held;
        bool bDeleted;
    } rows[] = {
        {c_shared, false}, {c_exclusive, false}, {c_fileRead, false}, {c_fileWrite, false},
        {c_fileRW, false}, {c_probe, true},      {c_readProbe, true}, {c_noAccess, true},
    };
    int i = 0;
    for (const Row& row : rows) {
        std::string path = dir / ("f" + std::to_string(i++));
        QZTEST::WriteFile(path, "data");
        HANDLE h = OpenAs(path, row.held);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << row.held.name;
        SetLastError(0);
        EXPECT_EQ(DeleteFileW(W(path).c_str()) != FALSE, row.bDeleted) << row.held.name;
        EXPECT_EQ(row.bDeleted ? 0u : GetLastError(), row.bDeleted ? 0u : 32u) << row.held.name;
        EXPECT_EQ(access(path.c_str(), F_OK) == 0, !row.bDeleted) << row.held.name;
        SetLastError(99);
        GetFileSize(h, nullptr);
        EXPECT_EQ(GetLastError(), 0u);  // the handle still works
        EXPECT_TRUE(CloseHandle(h));
        EXPECT_TRUE(DeleteFileW(W(path).c_str()) || row.bDeleted) << row.held.name;
    }
}

// A rename of a file, a rename over it and a copy over it remove its name
// as a deleter does: refused while a handle that does not share delete is
// open (32, 5 and 32), and then the name still leads to the holder's file.
TEST(ShareModeTest, RenamesAndCopiesAgainstEachOpen) {
    QZTEST::TempDir dir;
    QZTEST::WriteFile(dir / "other", "other");
    struct Row {
        Opener held;
        bool bShared;
    } rows[] = {
        {c_shared, false},   {c_exclusive, false},
        {c_fileRW, false},   {c_probe, true},
        {c_readProbe, true}, {c_noAccess, true},
        {c_allAccess, true}, {{"read, share read and write", GR, R | Wr, OPEN_EXISTING, 0}, false},
    };
    struct Op {
        const char* name;
        DWORD dwRefused;
        std::function<BOOL(const std::string&)> fn;
    } ops[] = {
        {"move it", 32,
         [&](const std::string& path) {
             return MoveFileExW(W(path).c_str(), W(dir / "moved").c_str(), 0);
         }},
        {"move over it", 5,
         [&](const std::string& path) {
             return MoveFileExW(W(dir / "other").c_str(), W(path).c_str(),
                                MOVEFILE_REPLACE_EXISTING);
         }},
        {"copy over it", 32,
         [&](const std::string& path) {
             return CopyFileW(W(dir / "other").c_str(), W(path).c_str(), FALSE);
         }},
    };
    int i = 0;
    for (const Row& row : rows) {
        for (const Op& op : ops) {
            std::string what = std::string(op.name) + " held by " + row.held.name;
            std::string path = dir / ("f" + std::to_string(i++));
            QZTEST::WriteFile(path, "held");
            HANDLE h = OpenAs(path, row.held);
            ASSERT_NE(h, INVALID_HANDLE_VALUE) << what;
            SetLastError(0);
            BOOL bDone = op.fn(path);
            EXPECT_EQ(bDone ? 0u : GetLastError(), row.bShared ? 0u : op.dwRefused) << what;
            if (!bDone) {
                EXPECT_EQ(QZTEST::ReadFile(path), "held") << what;
            }
            EXPECT_TRUE(CloseHandle(h));
            // Put back what a move took.
            if (bDone && std::string(op.name) == "move it") {
                ASSERT_TRUE(MoveFileExW(W(dir / "moved").c_str(), W(path).c_str(), 0));
            }
            if (bDone && std::string(op.name) == "move over it") {
                QZTEST::WriteFile(dir / "other", "other");
            }
        }
    }
}

// The first open is held by a child process; the parent makes the second.
TEST(ShareModeTest, PairsAcrossProcesses) {
    QZTEST::TempDir dir;
    struct Row {
        Opener first;
        Opener second;  // name "delete" = DeleteFileW
        DWORD dwSecond;
    } rows[] = {
        {c_shared, c_shared, 0},
        {c_shared, c_exclusive, 32},
        {c_exclusive, c_shared, 32},
        {c_fileRW, c_probe, 32},
        {c_shared, {"delete", 0, 0, 0, 0}, 32},
        {c_readProbe, {"delete", 0, 0, 0, 0}, 0},
        {c_deleteAccess, c_fileRW, 32},
        {c_noAccess, c_exclusive, 0},
    };
    int i = 0;
    for (const Row& row : rows) {
        std::string path = dir / ("lock" + std::to_string(i++));
        QZTEST::WriteFile(path, "");
        QZTEST::Pipe opened, done;
        QZTEST::Child child = QZTEST::ForkChild([&] {
            HANDLE h = OpenAs(path, row.first);
            opened.Send(h == INVALID_HANDLE_VALUE ? 'F' : 'O');
            done.Receive();
            return 0;
        });
        ASSERT_EQ(opened.Receive(), 'O') << row.first.name;
        SetLastError(0);
        DWORD dw = 0;
        if (std::string(row.second.name) == "delete") {
            dw = DeleteFileW(W(path).c_str()) ? 0 : GetLastError();
        } else {
            HANDLE h = OpenAs(path, row.second);
            dw = h == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
        }
        EXPECT_EQ(dw, row.dwSecond) << row.first.name << " then " << row.second.name;
        done.Send('x');
        EXPECT_EQ(child.Wait(), 0);
    }

    // A killed holder's markers go with it.
    std::string path = dir / "killed";
    QZTEST::Pipe opened;
    QZTEST::Child child = QZTEST::ForkChild([&] {
        HANDLE h = OpenAs(path, c_exclusive);
        opened.Send(h == INVALID_HANDLE_VALUE ? 'F' : 'O');
        pause();
        return 0;
    });
    ASSERT_EQ(opened.Receive(), 'O');
    EXPECT_EQ(OpenAs(path, c_shared), INVALID_HANDLE_VALUE);
    child.Kill(SIGKILL);
    child.Wait();
    HANDLE h = OpenAs(path, c_shared);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

// A point where one thread stops inside a system call until released.
class Gate {
public:
    void Arrive() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_bArrived = true;
        m_cond.notify_all();
        m_cond.wait(lock, [&] { return m_bOpen; });
    }
    void WaitArrived() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_cond.wait(lock, [&] { return m_bArrived; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_lock);
        m_bOpen = true;
        m_cond.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_bArrived = false;
    bool m_bOpen = false;
};

// The thread that is to stop, the gate, and what the stopped thread skips.
thread_local bool t_bPaused = false;
Gate* s_pGate = nullptr;
bool s_bNoOwnMarkers = false;

int PausingUnlink(const char* path) {
    if (t_bPaused) {
        t_bPaused = false;
        s_pGate->Arrive();
    }
    return QZPLAT::RealSysCalls().unlink(path);
}
int PausingFstat(int fd, struct stat* st) {
    if (t_bPaused) {
        t_bPaused = false;
        s_pGate->Arrive();
    }
    return QZPLAT::RealSysCalls().fstat(fd, st);
}
// Plain-unlink semantics for the deleting thread: its markers are never
// taken, so its check and its unlink are two unrelated steps.
thread_local bool t_bDeleter = false;
int MaybeNoLock(int fd, int cmd, struct flock* lock) {
    if (t_bDeleter && s_bNoOwnMarkers && cmd == F_OFD_SETLK) return 0;
    return QZPLAT::RealSysCalls().fcntl_lock(fd, cmd, lock);
}

// A deletes the lock file and stops between its check and its unlink; B
// opens it shared and C creates it exclusive meanwhile, then A goes on and
// B and C try again.  Both may never hold the lock at once.
TEST(DeleteRaceTest, CheckThenUnlinkAgainstOpenAndCreate) {
    struct Mode {
        bool bNoOwnMarkers;
        bool bViolation;
    } modes[] = {{false, false}, {true, true}};
    for (const Mode& mode : modes) {
        QZTEST::TempDir dir;
        std::string path = dir / "lock";
        QZTEST::WriteFile(path, "");
        Gate gate;
        s_pGate = &gate;
        s_bNoOwnMarkers = mode.bNoOwnMarkers;
        ScopedSysCall u(&g_sys.unlink, PausingUnlink);
        ScopedSysCall l(&g_sys.fcntl_lock, MaybeNoLock);

        BOOL bDeleted = FALSE;
        std::thread a([&] {
            t_bPaused = true;
            t_bDeleter = true;
            bDeleted = DeleteFileW(W(path).c_str());
        });
        gate.WaitArrived();
        HANDLE hB = OpenAs(path, c_shared);
        DWORD dwB = GetLastError();
        HANDLE hC = OpenAs(path, c_exclusive);
        DWORD dwC = GetLastError();
        gate.Release();
        a.join();
        EXPECT_TRUE(bDeleted);
        if (hB == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(dwB, 32u);
            hB = OpenAs(path, c_shared);
        }
        if (hC == INVALID_HANDLE_VALUE) {
            EXPECT_EQ(dwC, 32u);
            hC = OpenAs(path, c_exclusive);
        }
        bool bBoth = hB != INVALID_HANDLE_VALUE && hC != INVALID_HANDLE_VALUE;
        EXPECT_EQ(bBoth, mode.bViolation) << "without own markers: " << mode.bNoOwnMarkers;
        if (hB != INVALID_HANDLE_VALUE) CloseHandle(hB);
        if (hC != INVALID_HANDLE_VALUE) CloseHandle(hC);
    }
}

// Two holders leave at once and both delete.  A name is unlinked, not an
// inode: a second deleter that passed its check while the first was at work
// would remove the name of a lock file created after the first deleter.
TEST(DeleteRaceTest, ASecondDeleterIsRefusedWhileTheFirstIsAtWork) {
    QZTEST::TempDir dir;
    std::string path = dir / "lock";
    QZTEST::WriteFile(path, "");
    Gate gate;
    s_pGate = &gate;
    s_bNoOwnMarkers = false;
    ScopedSysCall u(&g_sys.unlink, PausingUnlink);
    BOOL bFirst = FALSE;
    std::thread first([&] {
        t_bPaused = true;
        bFirst = DeleteFileW(W(path).c_str());
    });
    gate.WaitArrived();
    EXPECT_FALSE(DeleteFileW(W(path).c_str()));
    EXPECT_EQ(GetLastError(), 32u);
    gate.Release();
    first.join();
    EXPECT_TRUE(bFirst);
    HANDLE h = OpenAs(path, c_exclusive);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(DeleteFileW(W(path).c_str()));
    EXPECT_EQ(access(path.c_str(), F_OK), 0);
    CloseHandle(h);
}

// B opens the lock file and stops before taking its markers; A deletes it
// and C creates and holds it exclusive; then B goes on.  B must find that
// its inode is no longer the lock file and start again (and fail).
TEST(DeleteRaceTest, OpenThatLosesItsInodeStartsAgain) {
    QZTEST::TempDir dir;
    std::string path = dir / "lock";
    QZTEST::WriteFile(path, "");
    Gate gate;
    s_pGate = &gate;
    ScopedSysCall f(&g_sys.fstat, PausingFstat);
    HANDLE hB = INVALID_HANDLE_VALUE;
    DWORD dwB = 0;
    std::thread b([&] {
        t_bPaused = true;
        hB = OpenAs(path, c_shared);
        dwB = GetLastError();
    });
    gate.WaitArrived();
    EXPECT_TRUE(DeleteFileW(W(path).c_str()));
    HANDLE hC = OpenAs(path, c_exclusive);
    ASSERT_NE(hC, INVALID_HANDLE_VALUE);
    gate.Release();
    b.join();
    EXPECT_EQ(hB, INVALID_HANDLE_VALUE);
    EXPECT_EQ(dwB, 32u);
    CloseHandle(hC);
}

// The lock-file protocol of the file semaphores: shared = read access with
// read sharing, exclusive = read/write without sharing, leave = close then
// delete.  Processes count the holders in shared memory.
struct Counters {
    std::atomic<int> nReaders;
    std::atomic<int> nWriters;
    std::atomic<int> nViolations;
    std::atomic<int> nExclusive;
    std::atomic<int> nErrors;
};

int RunCycles(const std::string& path, Counters* pCounters, int nCycles, unsigned seed) {
    std::mt19937 rng(seed);
    for (int i = 0; i < nCycles; ++i) {
        bool bExclusive = rng() % 4 == 0;
        const Opener& o = bExclusive ? c_exclusive : c_shared;
        HANDLE h;
        while ((h = OpenAs(path, o)) == INVALID_HANDLE_VALUE) {
            if (GetLastError() != 32) {
                ++pCounters->nErrors;
                return 1;
            }
            sched_yield();
        }
        if (bExclusive) {
            ++pCounters->nExclusive;
            if (++pCounters->nWriters != 1 || pCounters->nReaders.load() != 0) {
                ++pCounters->nViolations;
            }
            sched_yield();
            --pCounters->nWriters;
        } else {
            ++pCounters->nReaders;
            if (pCounters->nWriters.load() != 0) ++pCounters->nViolations;
            sched_yield();
            --pCounters->nReaders;
        }
        CloseHandle(h);
        DeleteFileW(W(path).c_str());
    }
    return 0;
}

TEST(DeleteRaceTest, LockFileStressAcrossProcesses) {
    constexpr int c_nProcesses = 8;
    constexpr int c_nCycles = 2000;
    QZTEST::TempDir dir;
    std::string path = dir / "stress.lock";
    void* pShared =
        mmap(nullptr, sizeof(Counters), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pShared, MAP_FAILED);
    auto* pCounters = new (pShared) Counters{};
    std::vector<QZTEST::Child> children;
    for (int p = 0; p < c_nProcesses; ++p) {
        children.push_back(QZTEST::ForkChild([&, p] {
            return RunCycles(path, pCounters, c_nCycles, 1000u + static_cast<unsigned>(p));
        }));
    }
    for (QZTEST::Child& c : children) EXPECT_EQ(c.Wait(), 0);
    EXPECT_EQ(pCounters->nErrors.load(), 0);
    EXPECT_EQ(pCounters->nViolations.load(), 0);
    EXPECT_GT(pCounters->nExclusive.load(), c_nProcesses * c_nCycles / 8);
    munmap(pShared, sizeof(Counters));
}

}  // namespace
