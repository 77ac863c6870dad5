/*
 * Exercises the Win32-style mutex calls and the naming rules beneath them, first between threads
 * of one process and then between processes. Names pass through three decisions: the prefix is
 * stripped, a process id at the end may make the name process-local, and otherwise the name is
 * turned into a lock file name in a folder private to the user. The cross-process tests drive a
 * helper program by commands and compare its replies with what this process sees through its own
 * handles. Many checks depend on the last error being preset to a value the call must overwrite.
 * Tests that change the platform root in the environment put it back, because later calls in the
 * same process read it again.
 */
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "named_objects.h"
#include "platform/root.h"
#include "platform/syscalls.h"
#include "platform/utf.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "win/process.h"
#include "win/sync.h"

namespace {

// The count is in copies of psz, not in UTF-16 units: 130 copies of an emoji are 260 units. A
// count of zero or less gives an empty string.
std::wstring Repeat(const wchar_t* psz, int n) {
    std::wstring s;
    while (n-- > 0) s += psz;
    return s;
}

// Runs fn on another thread and returns its result.
template <class Fn>
auto OnOtherThread(Fn fn) {
    // The value exists before the thread starts, so fn must return a type that can be
    // default-constructed. The join in the next statement makes the captured reference safe to
    // write and the result complete before it is read.
    decltype(fn()) result{};
    std::thread([&] { result = fn(); }).join();
    return result;
}

// Takes the encoded file name, without the "Local\" prefix, and looks in the current platform
// root. A failure of stat for another reason also counts as absent.
bool LockFileExists(const std::string& fileName) {
    struct stat st;
    return stat((QZPLAT::PlatformRootPath("run") + "/" + fileName).c_str(), &st) == 0;
}

// Unnamed, named and process-local mutexes are owned by a thread,
// recursively, and refuse a release by any other thread.
TEST(MutexTest, OwnershipIsRecursiveAndPerThread) {
    // Ends in a dash and this process's id, which makes the name process-local. It therefore goes
    // through the same ownership checks as the other two, but must leave no lock file.
    std::wstring localName = L"heap-mut-" + std::to_wstring(GetCurrentProcessId());
    for (const wchar_t* name :
         {static_cast<const wchar_t*>(nullptr), L"Local\\owned", localName.c_str()}) {
        // A stale value, so the 0 expected below proves that a successful creation resets the last
        // error.
        SetLastError(123);
        HANDLE h = CreateMutexW(nullptr, TRUE, name);
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(GetLastError(), 0u);
        // The second hold, after the initial ownership asked for at creation. Two releases are
        // needed before another thread can get in.
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0) << "recursive";
        EXPECT_EQ(OnOtherThread([h] { return WaitForSingleObject(h, 0); }), WAIT_TIMEOUT);
        // The last error is kept per thread, so it has to be read inside the lambda, on the thread
        // whose release failed. 288 is ERROR_NOT_OWNER.
        EXPECT_EQ(OnOtherThread([h] { return ReleaseMutex(h) ? 0u : GetLastError(); }), 288u);
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_EQ(OnOtherThread([h] { return WaitForSingleObject(h, 0); }), WAIT_TIMEOUT)
            << "still held once";
        EXPECT_TRUE(ReleaseMutex(h));
        // Both holds are gone by now, so a third release fails even on the thread that used to own
        // the mutex.
        SetLastError(0);
        EXPECT_FALSE(ReleaseMutex(h));
        EXPECT_EQ(GetLastError(), 288u);

        // Another thread takes it, making this one wait; its release lets
        // this one in.
        HANDLE hGo = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE hTaken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        // Two events fix the order: hTaken tells this thread that the other one owns the mutex,
        // and hGo keeps it owned until the time-out has been seen. Without them the zero wait
        // below could run before the other thread has taken it.
        std::thread other([&] {
            EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
            SetEvent(hTaken);
            WaitForSingleObject(hGo, INFINITE);
            EXPECT_TRUE(ReleaseMutex(h));
        });
        WaitForSingleObject(hTaken, INFINITE);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
        SetEvent(hGo);
        EXPECT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
        other.join();
        EXPECT_TRUE(ReleaseMutex(h));
        EXPECT_TRUE(CloseHandle(h));
        CloseHandle(hGo);
        CloseHandle(hTaken);
    }
    EXPECT_FALSE(LockFileExists(QZPLAT::NamedObjectFileName(localName))) << "process-local";
    // The handle was closed in the loop, so this also shows that the lock file stays behind after
    // the last close. The existence of the file alone does not mean that the mutex exists.
    EXPECT_TRUE(LockFileExists("owned"));
}

TEST(MutexTest, HandlesOfOneNameInOneProcessShareTheMutex) {
    HANDLE h1 = CreateMutexW(nullptr, TRUE, L"Local\\shared");
    ASSERT_EQ(GetLastError(), 0u);
    // Another thread opens the same mutex: 183, and no initial ownership.
    auto [h2, dwError, dwWait] = OnOtherThread([] {
        // Leaves out the prefix on purpose: "shared" and "Local\shared" must lead to the same
        // object.
        HANDLE h = CreateMutexW(nullptr, TRUE, L"shared");
        // Saved before the wait, which could change the last error; the order in which constructor
        // arguments are evaluated is not fixed either.
        DWORD dwErr = GetLastError();
        return std::tuple<HANDLE, DWORD, DWORD>(h, dwErr, WaitForSingleObject(h, 0));
    });
    ASSERT_NE(h2, nullptr);
    EXPECT_EQ(dwError, 183u);
    EXPECT_EQ(dwWait, WAIT_TIMEOUT);
    // Ownership belongs to the thread, not to the handle.
    EXPECT_TRUE(CloseHandle(h1));
    // The main thread got its ownership through h1, which is closed by now, yet it can give it up
    // through h2.
    EXPECT_TRUE(ReleaseMutex(h2));
    EXPECT_TRUE(CloseHandle(h2));
    HANDLE h3 = CreateMutexW(nullptr, FALSE, L"shared");
    EXPECT_EQ(GetLastError(), 0u) << "all handles closed: a new mutex";
    CloseHandle(h3);
}

TEST(MutexTest, Errors) {
    // Beyond 260 UTF-16 units (an emoji is two), with or without "Local\".
    for (const std::wstring& name : {std::wstring(261, L'a'), L"Local\\" + std::wstring(261, L'a'),
                                     L"x" + Repeat(L"\U0001F600", 130)}) {
        // Each name comes to 261 units once "Local\" is taken off; the last is 1 + 130 * 2. The
        // size printed on failure counts wchar_t, so it shows 131 for that one where wchar_t has
        // 32 bits.
        SetLastError(0);
        EXPECT_EQ(CreateMutexW(nullptr, FALSE, name.c_str()), nullptr) << name.size();
        EXPECT_EQ(GetLastError(), 206u) << name.size();
    }
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // A valid handle of the wrong kind is refused with 6, ERROR_INVALID_HANDLE.
    EXPECT_FALSE(ReleaseMutex(hEvent));
    EXPECT_EQ(GetLastError(), 6u);
    CloseHandle(hEvent);

    // The folder of named objects must not be a link.
    QZTEST::TempDir elsewhere;
    // symlink fails if its path exists, so the folder must not have been made before this point;
    // the refused names above must not create it.
    ASSERT_EQ(symlink(elsewhere.path().c_str(), QZPLAT::PlatformRootPath("run").c_str()), 0);
    SetLastError(0);
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"Local\\X"), nullptr);
    EXPECT_NE(GetLastError(), 0u);
    EXPECT_NE(CreateMutexW(nullptr, FALSE, nullptr), nullptr) << "unnamed needs no folder";
}

// A platform root that does not exist yet is made (0700, with its folder
// of named objects) by the first named mutex; one that cannot be made fails
// that call with 3, as does a root below a file.
TEST(MutexTest, APlatformRootIsMadeOnFirstUse) {
    QZTEST::TempDir base;
    QZTEST::WriteFile(base / "file", "");
    const std::string saved = QZPLAT::PlatformRoot();
    // Only the last component of the root is made. "fresh" has an existing parent and works,
    // "missing/root" lacks its parent, and "file/root" has a plain file in that place.
    struct Row {
        std::string root;
        DWORD dwError;
    } rows[] = {{base / "fresh", 0}, {base / "missing/root", 3}, {base / "file/root", 3}};
    for (const Row& row : rows) {
        setenv("TERNAVO_PLATFORM_ROOT", row.root.c_str(), 1);
        // Neither 0 nor 3, so both outcomes have to set the last error themselves.
        SetLastError(1);
        HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\rooted");
        EXPECT_EQ(h != nullptr, row.dwError == 0) << row.root;
        EXPECT_EQ(GetLastError(), row.dwError) << row.root;
        if (h == nullptr) continue;
        struct stat st;
        EXPECT_EQ(stat(row.root.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_TRUE(LockFileExists("rooted"));
        CloseHandle(h);
    }
    setenv("TERNAVO_PLATFORM_ROOT", saved.c_str(), 1);
}

TEST(NamedObjectsTest, NamesAndFileNames) {
    EXPECT_EQ(QZPLAT::StripLocalPrefix(L"Local\\abc"), L"abc");
    // The prefix counts only at the very start of the name.
    EXPECT_EQ(QZPLAT::StripLocalPrefix(L"x\\Local\\abc"), L"x\\Local\\abc");
    // Letters, digits, '-', '_' and an inner '.' stay as they are, while a leading dot and other
    // bytes of the UTF-8 form become % and two upper-case hex digits. U+00E9 is the bytes C3 A9,
    // hence "%C3%A9". "Global\" is not stripped, so its backslash is encoded.
    struct Row {
        const wchar_t* name;
        const char* fileName;
    } rows[] = {
        {L"7A1D-mut_1.x", "7A1D-mut_1.x"},
        {L".hidden", "%2Ehidden"},
        {L"a/b\\c d%", "a%2Fb%5Cc%20d%25"},
        {L"Global\\g", "Global%5Cg"},
        {L"\x00E9", "%C3%A9"},
    };
    for (const Row& row : rows) EXPECT_EQ(QZPLAT::NamedObjectFileName(row.name), row.fileName);
    EXPECT_EQ(QZPLAT::NamedObjectFileName(std::wstring(255, L'a')), std::string(255, 'a'));
    // The limit applies to the encoded length, not to the name: 85 slashes at three bytes each are
    // exactly 255 and still fit.
    EXPECT_EQ(QZPLAT::NamedObjectFileName(std::wstring(85, L'/')), [] {
        std::string s;
        for (int i = 0; i < 85; ++i) s += "%2F";
        return s;
    }()) << "255 bytes encoded";
    // Longer encodings, and names with a surrogate (no exact UTF-8 form),
    // become '#' and the SHA-256 of their UTF-16LE units, case kept.
    struct DigestRow {
        std::wstring name;
        const char* fileName;
    } digestRows[] = {
        {std::wstring(256, L'a'),
         "#0fe06eea77441e40c4bc065463a363889ca6dee878b6aee9bf758663c3db77a1"},
        {std::wstring(255, L'a') + L"A",
         "#e8767cbb279b3a2cffcc36d822fbc5bb39edea7c613dcd707c9248ec85dbfa64"},
        {std::wstring(1, static_cast<wchar_t>(0xD800)),
         "#205022e3428b7c8276cf247b36e4e512db5651e5cb3472c253d9ee893a8ac750"},
    };
    // The first two names take 256 bytes, one past the limit, and differ only in the case of their
    // last letter, so their digests must differ.
    for (const DigestRow& row : digestRows)
        EXPECT_EQ(QZPLAT::NamedObjectFileName(row.name), row.fileName) << row.name.size();
    // 86 * 3 = 258 is past the limit, which leaves '#' and 64 hex digits, 65 characters in all.
    EXPECT_EQ(QZPLAT::NamedObjectFileName(std::wstring(86, L'/')).size(), 65u)
        << "258 bytes encoded";
    EXPECT_EQ(QZPLAT::NamedObjectFileName(std::wstring(260, L'a')).size(), 65u);
    EXPECT_EQ(QZPLAT::NamedObjectFileName(std::wstring(261, L'a')), "");
}

// The session mutex of the notifier: its digit runs are real process ids
// somewhere, and none of them makes the name process-local.
const wchar_t c_szwSessionName[] =
    L"Local\\MORVENTA_SHOW_STOP_WDS_d7214996-4c72-4355-93f5-ab8a25cd53b4";

TEST(NamedObjectsTest, OnlyADashAndTheProcessIdAtTheEndMakeANameProcessLocal) {
    const std::wstring session = QZPLAT::StripLocalPrefix(c_szwSessionName).data();
    // Each id is a digit run in the name. 4355 follows a dash but is not at the end; 4 is at the
    // end but follows a letter.
    for (DWORD dwPid : {7214996u, 4u, 72u, 4355u, 93u, 5u, 8u, 25u, 53u})
        EXPECT_FALSE(QZPLAT::IsProcessLocalName(session, dwPid)) << dwPid;
    // The id must match as a whole: 42420 merely begins with it, 04242 has a leading zero, and
    // anything after the digits, even a space, makes the name shared.
    struct Row {
        const wchar_t* name;
        bool bLocal;
    } rows[] = {
        {L"X-4242", true},   {L"heap-mut-4242", true}, {L"X-42420", false}, {L"X4242", false},
        {L"X-04242", false}, {L"4242", false},         {L"X-4242-", false}, {L"X-4242 ", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(QZPLAT::IsProcessLocalName(row.name, 4242), row.bLocal) << row.name;
}

TEST(NamedObjectsTest, FolderChoiceAndChecks) {
    QZTEST::TempDir base;
    std::string runUser = base / "run-user";
    std::string tmp = base / "tmp";
    ASSERT_EQ(mkdir(runUser.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(tmp.c_str(), 01777), 0);
    uid_t uid = geteuid();
    EXPECT_EQ(QZPLAT::NamedObjectFolder(uid, runUser.c_str(), tmp.c_str()),
              QZPLAT::PlatformRootPath("run"))
        << "a platform root wins";
    std::string root = getenv("TERNAVO_PLATFORM_ROOT");
    // A platform root takes precedence over both other folders, so it has to be out of the way to
    // reach them. It is set again below.
    unsetenv("TERNAVO_PLATFORM_ROOT");
    std::string uidText = std::to_string(uid);
    std::string tmpFolder = tmp + "/ternavo-" + uidText;
    EXPECT_EQ(QZPLAT::NamedObjectFolder(uid, runUser.c_str(), tmp.c_str()), tmpFolder)
        << "no runtime folder";
    std::string runFolder = runUser + "/" + uidText;
    // The runtime folder is used only if it exists and belongs to the user; its absence was
    // checked just above.
    ASSERT_EQ(mkdir(runFolder.c_str(), 0700), 0);
    EXPECT_EQ(QZPLAT::NamedObjectFolder(uid, runUser.c_str(), tmp.c_str()), runFolder + "/ternavo");
    // Giving a folder to another user needs privileges, so without them the test stops here.
    ASSERT_EQ(chown(runFolder.c_str(), uid + 1, static_cast<gid_t>(-1)), 0);
    EXPECT_EQ(QZPLAT::NamedObjectFolder(uid, runUser.c_str(), tmp.c_str()), tmpFolder)
        << "the runtime folder belongs to someone else";
    setenv("TERNAVO_PLATFORM_ROOT", root.c_str(), 1);

    // The test never makes this folder itself, so the library has to, with access for the owner
    // only.
    int fd = QZPLAT::OpenOwnedFolder(tmpFolder, uid);
    ASSERT_GE(fd, 0);
    close(fd);
    struct stat st;
    ASSERT_EQ(stat(tmpFolder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // chmod is not subject to the umask, so the folder really is open to everyone before it is
    // opened again.
    chmod(tmpFolder.c_str(), 0777);
    fd = QZPLAT::OpenOwnedFolder(tmpFolder, uid);
    close(fd);
    stat(tmpFolder.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << "narrowed";

    ASSERT_EQ(symlink(tmpFolder.c_str(), (tmp + "/link").c_str()), 0);
    QZTEST::WriteFile(tmp + "/file", "");
    std::string foreign = tmp + "/foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    ASSERT_EQ(chown(foreign.c_str(), uid + 1, static_cast<gid_t>(-1)), 0);
    // The link points to a folder that was accepted above, so it is refused for being a link. The
    // foreign folder must stay last, because the check after the loop reads the error it left: 5,
    // ERROR_ACCESS_DENIED.
    for (const std::string& bad : {tmp + "/link", tmp + "/file", foreign}) {
        SetLastError(0);
        EXPECT_EQ(QZPLAT::OpenOwnedFolder(bad, uid), -1) << bad;
        EXPECT_NE(GetLastError(), 0u);
    }
    EXPECT_EQ(GetLastError(), 5u) << "someone else's folder";
}

// A second process of the same user, driven line by line.
class MutexProcess {
public:
    MutexProcess() : m_child(QZTEST::SpawnProgram({QZ_TESTPROG_MUTEX}, true, true)) {}
    // One command gets one reply line, and the call blocks until it arrives. A reply is a number,
    // such as an error or wait result, or a word; a failed release answers "0 288", the result and
    // then the error.
    std::string Do(const std::string& command) {
        m_child.WriteLine(command);
        return m_child.ReadLine();
    }
    QZTEST::Child& child() { return m_child; }

private:
    QZTEST::Child m_child;
};

// Lock files hold the mutex for as long as any handle anywhere is open.
TEST(NamedMutexTest, ExistsWhileAnyProcessHoldsAHandle) {
    // Held by pointer so that A can be destroyed in the middle of the test while B lives on.
    auto a = std::make_unique<MutexProcess>();
    MutexProcess b;
    EXPECT_EQ(a->Do("create Local\\X 1"), "0");
    EXPECT_EQ(b.Do("create Local\\X 0"), "183");
    EXPECT_EQ(b.Do("wait 0"), "258") << "A owns it";
    EXPECT_EQ(a->child().Wait(), 0) << "A ends (its standard input closes)";
    a.reset();
    HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\X");
    EXPECT_EQ(GetLastError(), 183u) << "B still holds a handle";
    CloseHandle(h);
    // This process closed its own handle just before, so B's is the last one and closing it ends
    // the mutex.
    EXPECT_EQ(b.Do("close"), "closed");
    h = CreateMutexW(nullptr, FALSE, L"Local\\X");
    EXPECT_EQ(GetLastError(), 0u) << "every handle closed";
    CloseHandle(h);
}

TEST(NamedMutexTest, KilledHolderTakesItsHandleAndOwnership) {
    MutexProcess a;
    EXPECT_EQ(a.Do("create Local\\K 1"), "0");
    // SIGKILL leaves the holder no chance to clean up, so the handle and the ownership must go
    // with the process itself. Waiting for it first ensures that it has ended before the name is
    // created again.
    a.child().Kill(SIGKILL);
    a.child().Wait();
    HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\K");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
    ReleaseMutex(h);
    CloseHandle(h);
}

TEST(NamedMutexTest, OwnershipPassesBetweenProcesses) {
    MutexProcess a;
    EXPECT_EQ(a.Do("create Local\\O 1"), "0");
    HANDLE h = CreateMutexW(nullptr, TRUE, L"Local\\O");
    EXPECT_EQ(GetLastError(), 183u);
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT)
        << "no initial ownership for an existing one";
    DWORD dwResult = WAIT_FAILED;
    // The release below may come before or after this wait begins; both orders must end in
    // ownership. The waiter has to release on its own thread, or the main thread could never take
    // the mutex afterwards.
    std::thread waiter([&] {
        dwResult = WaitForSingleObject(h, INFINITE);
        if (dwResult == WAIT_OBJECT_0) ReleaseMutex(h);
    });
    EXPECT_EQ(a.Do("release"), "1");
    waiter.join();
    EXPECT_EQ(dwResult, WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(h, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(a.Do("wait 0"), "258");
    EXPECT_EQ(a.Do("release"), "0 288");
    EXPECT_TRUE(ReleaseMutex(h));
    EXPECT_EQ(a.Do("wait 0"), "0");
    CloseHandle(h);
}

// A timed wait for another process's mutex polls the lock, sleeping
// through the table: the requested delays add up to the time-out.
struct timespec g_clock;
// The running total and the longest single request, both in nanoseconds, filled in by FakeSleep
// and checked after the wait.
int64_t g_sleptNs = 0;
int64_t g_longestSleepNs = 0;
int FakeClock(clockid_t, struct timespec* ts) {
    *ts = g_clock;
    return 0;
}
// Moves the fake clock forward by the requested time instead of sleeping, so a deadline measured
// on that clock is reached at once in real time. From 1000 s, a request of 16000000 ns gives
// {1000, 16000000}; the division carries full seconds over.
int FakeSleep(const struct timespec* req, struct timespec*) {
    int64_t ns = req->tv_sec * 1000000000LL + req->tv_nsec;
    g_sleptNs += ns;
    g_longestSleepNs = std::max(g_longestSleepNs, ns);
    int64_t now = g_clock.tv_sec * 1000000000LL + g_clock.tv_nsec + ns;
    g_clock = {static_cast<time_t>(now / 1000000000), static_cast<long>(now % 1000000000)};
    return 0;
}

TEST(NamedMutexTest, TimedWaitPollsThroughTheTable) {
    MutexProcess a;
    EXPECT_EQ(a.Do("create Local\\T 1"), "0");
    HANDLE h = CreateMutexW(nullptr, FALSE, L"Local\\T");
    g_clock = {1000, 0};
    {
        // Both calls are replaced together and only within this block: with a faked sleep but a
        // real clock, the requested delays would no longer match the time that passes.
        QZPLAT::ScopedSysCall clock(&QZPLAT::g_sys.clock_gettime, &FakeClock);
        QZPLAT::ScopedSysCall sleep(&QZPLAT::g_sys.nanosleep, &FakeSleep);
        EXPECT_EQ(WaitForSingleObject(h, 250), WAIT_TIMEOUT);
    }
    // 250 ms are 250000000 ns exactly, so the last sleep must be cut to the time left. With at
    // most 16 ms each, that takes at least 16 sleeps.
    EXPECT_EQ(g_sleptNs, 250000000);
    EXPECT_LE(g_longestSleepNs, 16000000);
    CloseHandle(h);
}

// Eight processes create the same new names at once: for every name
// exactly one of them sees 0.
TEST(NamedMutexTest, ConcurrentCreatorsExactlyOneSeesZero) {
    constexpr int c_nProcesses = 8;
    constexpr int c_nNames = 200;
    std::vector<QZTEST::Child> children;
    for (int i = 0; i < c_nProcesses; ++i)
        children.push_back(QZTEST::SpawnProgram(
            {QZ_TESTPROG_MUTEX, "race", "R", std::to_string(c_nNames)}, true, true));
    // Sent only after all children have been started, so that they race for the same names rather
    // than run one after another.
    for (QZTEST::Child& child : children) child.WriteLine("go");
    std::vector<int> zeros(c_nNames, 0);
    for (QZTEST::Child& child : children) {
        // Each child answers with a single line of results in name order, so position n in each
        // line refers to the same name. As a name starts anew once its handles are closed, one
        // zero per name also depends on children keeping theirs open while others create.
        std::istringstream results(child.ReadLine());
        for (int n = 0; n < c_nNames; ++n) {
            std::string result;
            results >> result;
            ASSERT_TRUE(result == "0" || result == "183") << result;
            if (result == "0") ++zeros[n];
        }
    }
    for (int n = 0; n < c_nNames; ++n) EXPECT_EQ(zeros[n], 1) << "name " << n;
    for (QZTEST::Child& child : children) EXPECT_EQ(child.Wait(), 0);
}

// Names with the process's id are process-local: another process with the
// same name gets its own mutex.
TEST(NamedMutexTest, ProcessIdNamesAreNotShared) {
    std::string name = "heap-mut-" + std::to_string(GetCurrentProcessId());
    // Widening char by char works because the name is plain ASCII.
    HANDLE h = CreateMutexW(nullptr, TRUE, std::wstring(name.begin(), name.end()).c_str());
    EXPECT_EQ(GetLastError(), 0u);
    MutexProcess a;
    // The id at the end is not the child's own, so the name is an ordinary shared one there, while
    // here it is process-local. The two must not meet, even though this process owns its mutex.
    EXPECT_EQ(a.Do("create " + name + " 1"), "0");
    EXPECT_EQ(a.Do("wait 0"), "0");
    CloseHandle(h);
}

// Long and non-ASCII names up to 260 UTF-16 units are shared names too:
// both processes find the same lock file.  Names differing in case only are
// different mutexes, also where the file name is a digest.
TEST(NamedMutexTest, LongAndNonAsciiNamesAreShared) {
    MutexProcess other;
    // Every one of these encodes to more than 255 bytes and so tests the digest: 60 copies of
    // U+4E2D are 180 bytes in UTF-8 and 540 encoded. The last has 260 units because the prefix
    // does not count.
    const std::wstring names[] = {
        std::wstring(259, L'n'),   Repeat(L"\u0436", 100),     Repeat(L"\u4E2D", 60),
        Repeat(L"\U0001F600", 40), Repeat(L"\U0001F600", 130), L"Local\\" + std::wstring(260, L'L'),
    };
    for (const std::wstring& name : names) {
        SetLastError(1);
        HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
        EXPECT_NE(h, nullptr) << name.size();
        EXPECT_EQ(GetLastError(), 0u) << name.size();
        EXPECT_EQ(other.Do("create " + QZPLAT::WideToUtf8(name) + " 0"), "183") << name.size();
        // The helper must let go before the next name is created with it.
        EXPECT_EQ(other.Do("close"), "closed");
        CloseHandle(h);
    }
    // 4 + 256 = 260 units, the longest allowed and long enough for a digest.
    HANDLE h = CreateMutexW(nullptr, FALSE, (L"Case" + std::wstring(256, L'c')).c_str());
    EXPECT_EQ(other.Do("create case" + std::string(256, 'c') + " 0"), "0");
    CloseHandle(h);
}

// A process whose id is one of the digit runs of a shared name still shares
// it: the second holder of the session mutex sees 183 and no ownership.
TEST(NamedMutexTest, ADigitRunEqualToTheProcessIdKeepsTheNameShared) {
    if (!QZTEST::CanMakePidNamespace())
        GTEST_SKIP() << "choosing a process id needs a new pid namespace, which needs root";
    HANDLE h = CreateMutexW(nullptr, TRUE, c_szwSessionName);
    ASSERT_EQ(GetLastError(), 0u);
    // 25 is one of the digit runs in the session name. The "pid" command then confirms that the
    // child really sees itself under that id, without which the rest would prove nothing.
    QZTEST::Child child = QZTEST::SpawnInPidNamespace(25, {QZ_TESTPROG_MUTEX}, true, true);
    child.WriteLine("pid");
    EXPECT_EQ(child.ReadLine(), "25");
    child.WriteLine("create " + QZPLAT::WideToUtf8(c_szwSessionName) + " 1");
    EXPECT_EQ(child.ReadLine(), "183");
    child.WriteLine("wait 0");
    EXPECT_EQ(child.ReadLine(), "258") << "this process owns it";
    EXPECT_EQ(child.Wait(), 0);
    CloseHandle(h);
}

}  // namespace
