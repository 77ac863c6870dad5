/*
 * Checks the handle table and the errno mapping directly, then drives Win32 file and environment
 * calls while entries of g_sys are replaced, to see how a failed open or a privileged start shows
 * to the caller. The replacements hand whatever they don't fake to RealSysCalls, because going
 * through g_sys would call them again. The last test compares the process's descriptors before and
 * after creating one object of several kinds.
 */
#include "platform/handle.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/auxv.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/fsext.h"
#include "platform/root.h"
#include "platform/syscalls.h"
#include "platform/utf.h"
#include "platform/waitable.h"
#include "tests/support/temp_dir.h"
#include "win/console.h"
#include "win/env.h"
#include "win/file.h"
#include "win/sync.h"

namespace {

// Counts closes in an int owned by the test, which can still be read after the table has dropped
// the object; that int must outlive it.
class CountingObject : public QZPLAT::HandleObject {
public:
    explicit CountingObject(int* pCloses) : m_pCloses(pCloses) {}
    BOOL OnClose() override {
        ++*m_pCloses;
        return TRUE;
    }

private:
    int* m_pCloses;
};

TEST(HandleTest, CloseOnceThenInvalid) {
    int closes = 0;
    // The table gets the sole reference, so the object's life depends on the handle from here on.
    HANDLE h = QZPLAT::RegisterHandle(std::make_shared<CountingObject>(&closes));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(QZPLAT::LookupHandle<CountingObject>(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closes, 1);
    // Cleared so that the 6 checked next must come from the second close.
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_EQ(closes, 1);
    // A plausible address that was never registered: the handle is only compared as a key, so it
    // fails like a closed one.
    int dummy = 0;
    EXPECT_FALSE(CloseHandle(&dummy));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_TRUE(CloseHandle(QZPLAT::CurrentProcessPseudoHandle()));
}

// Each row pairs an errno and a context with the literal Win32 number. ENOTDIR gives 3 by default
// but 267 for kDirectory, while ENOENT stays 2 in both. EPROTO has no case of its own and checks
// the fallback, 31.
TEST(HandleTest, ErrnoTable) {
    using QZPLAT::ErrnoContext;
    struct Row {
        int err;
        ErrnoContext ctx;
        DWORD expected;
    } rows[] = {
        {ENOENT, ErrnoContext::kDefault, 2},      {ENOTDIR, ErrnoContext::kDefault, 3},
        {ENOTDIR, ErrnoContext::kDirectory, 267}, {EACCES, ErrnoContext::kDefault, 5},
        {EPERM, ErrnoContext::kDefault, 5},       {EISDIR, ErrnoContext::kDefault, 5},
        {EBUSY, ErrnoContext::kDefault, 32},      {ETXTBSY, ErrnoContext::kDefault, 32},
        {EEXIST, ErrnoContext::kCreateNew, 80},   {EEXIST, ErrnoContext::kDirectory, 183},
        {ENOTEMPTY, ErrnoContext::kDefault, 145}, {ENOSPC, ErrnoContext::kDefault, 112},
        {EDQUOT, ErrnoContext::kDefault, 112},    {EMFILE, ErrnoContext::kDefault, 4},
        {ENOMEM, ErrnoContext::kDefault, 8},      {EBADF, ErrnoContext::kDefault, 6},
        {EINVAL, ErrnoContext::kDefault, 87},     {EROFS, ErrnoContext::kDefault, 19},
        {EXDEV, ErrnoContext::kDefault, 17},      {ENAMETOOLONG, ErrnoContext::kDefault, 206},
        {ELOOP, ErrnoContext::kDefault, 1921},    {ENXIO, ErrnoContext::kDefault, 20},
        {EIO, ErrnoContext::kDefault, 1117},      {EPROTO, ErrnoContext::kDefault, 31},
        {ENFILE, ErrnoContext::kDefault, 4},      {ENODEV, ErrnoContext::kDefault, 20},
        {EEXIST, ErrnoContext::kDefault, 183},    {ENOENT, ErrnoContext::kDirectory, 2},
        {0, ErrnoContext::kDefault, 0},
    };
    for (const Row& row : rows) {
        // The errno is printed because all rows share this one check.
        EXPECT_EQ(QZPLAT::Win32FromErrno(row.err, row.ctx), row.expected) << "errno " << row.err;
    }
}

// A failure injected through the system-call table surfaces as a Win32
// code: the second open fails with EACCES, so the second CreateFileW of a
// file fails with last error 5 while the first and third succeed.
int g_opens = 0;
// Counts the failed call too, and sets errno before returning -1 as the real open does, since that
// is what the caller maps to a last error.
int FailSecondOpen(const char* path, int flags, mode_t mode) {
    if (++g_opens == 2) {
        errno = EACCES;
        return -1;
    }
    return QZPLAT::RealSysCalls().open(path, flags, mode);
}

TEST(SysCallTableTest, InjectedFailureBecomesLastError) {
    QZTEST::TempDir dir;
    std::wstring path = QZPLAT::Utf8ToWide(dir / "f");
    QZTEST::WriteFile(dir / "f", "x");
    auto open = [&] {
        return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    };
    // Installed after the file is written, so no open made by the setup can use up the count.
    QZPLAT::ScopedSysCall guard(&QZPLAT::g_sys.open, &FailSecondOpen);
    HANDLE h = open();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    // Cleared so that the 5 below can only come from the failed open.
    SetLastError(0);
    EXPECT_EQ(open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), 5u);
    h = open();
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));
    // Three calls of CreateFileW made exactly three opens: the failed one was not retried.
    EXPECT_EQ(g_opens, 3);
}

TEST(PlatformRootTest, TestMainProvidesFreshRoot) {
    std::string root = QZPLAT::PlatformRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(QZPLAT::PlatformRootPath("registry"), root + "/registry");
    {
        // Replaces the root for this block only; the check after it confirms that the outer root
        // is back.
        QZTEST::ScopedPlatformRoot inner;
        EXPECT_EQ(QZPLAT::PlatformRoot(), inner.path());
    }
    EXPECT_EQ(QZPLAT::PlatformRoot(), root);
}

// A process started with raised privileges (AT_SECURE) ignores the
// variable, so every piece of machine state goes to the system's folders.
unsigned long SecureAuxval(unsigned long type) {
    // Only AT_SECURE is faked; other queries get the real answer.
    return type == AT_SECURE ? 1 : QZPLAT::RealSysCalls().getauxval(type);
}

TEST(PlatformRootTest, IgnoredWhenStartedWithRaisedPrivileges) {
    // A root must be in force first, or the empty results below would prove nothing.
    ASSERT_FALSE(QZPLAT::PlatformRoot().empty());
    // Removed so that the expansion checked at the end can't return a value inherited from the
    // environment.
    unsetenv("ALLUSERSPROFILE");
    QZPLAT::ScopedSysCall secure(&QZPLAT::g_sys.getauxval, &SecureAuxval);
    EXPECT_EQ(QZPLAT::PlatformRoot(), "");
    EXPECT_EQ(QZPLAT::PlatformRootPath("registry"), "");
    EXPECT_EQ(QZPLAT::GetWindowsTempFolder(), L"/var/tmp");
    wchar_t buf[64];
    ASSERT_GT(ExpandEnvironmentStringsW(L"%ALLUSERSPROFILE%", buf, 64), 0u);
    EXPECT_STREQ(buf, L"/var/lib");
}

// Every descriptor the layer keeps is close-on-exec, so no program it
// starts inherits a file, a lock or a pipe.
std::set<int> OpenDescriptors() {
    // The entry names are descriptor numbers; the directory being read has one as well, which is
    // closed by the time the filter below asks for its flags.
    std::set<int> fds;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        fds.insert(std::stoi(entry.path().filename().string()));
    }
    // Without the listing's own descriptor, gone again.
    std::erase_if(fds, [](int fd) { return fcntl(fd, F_GETFD) < 0; });
    return fds;
}

BOOL WINAPI IgnoreConsoleEvent(DWORD) { return TRUE; }

// Only descriptors missing from the first listing are checked, so those inherited from the test's
// launcher don't matter. The objects stay open until the second listing is taken, or their
// descriptors would be gone from it.
TEST(DescriptorTest, EveryDescriptorOfTheLayerIsCloseOnExec) {
    QZTEST::TempDir dir;
    std::set<int> before = OpenDescriptors();
    std::wstring file = QZPLAT::Utf8ToWide(dir / "f");
    HANDLE hFile = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               CREATE_ALWAYS, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(hFile, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    // Gives the file a size: the mapping below passes 0 for its own, which is refused with
    // ERROR_FILE_INVALID for an empty file.
    ASSERT_TRUE(WriteFile(hFile, "data", 4, &n, nullptr));
    HANDLE hFileMap = CreateFileMappingW(hFile, nullptr, PAGE_READWRITE, 0, 0, nullptr);
    // With no file behind it, a mapping needs an explicit size.
    HANDLE hPageMap =
        CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, nullptr);
    HANDLE hMutex = CreateMutexW(nullptr, FALSE, L"Local\\cloexec");
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(hFileMap && hPageMap && hMutex && hEvent);
    // Brings the event's descriptor into the count.
    ASSERT_GE(QZPLAT::EventPollFd(hEvent), 0);
    std::unique_ptr<QZPLAT::FsDir> pDir =
        QZPLAT::FsDir::Open(QZPLAT::Utf8ToWide(dir.path()).c_str());
    ASSERT_TRUE(pDir);
    ASSERT_TRUE(SetConsoleCtrlHandler(IgnoreConsoleEvent, TRUE));

    std::set<int> after = OpenDescriptors();
    int nNew = 0;
    for (int fd : after) {
        if (before.count(fd) != 0) continue;
        int flags = fcntl(fd, F_GETFD);
        ++nNew;
        EXPECT_NE(flags & FD_CLOEXEC, 0)
            << "descriptor " << fd << " -> "
            << std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
    }
    // Guards against a loop that passes because it found nothing: 1 file + 2 mappings + 1 lock
    // file + 1 eventfd + 1 folder + 2 pipe ends = 8. It is a lower bound, so further descriptors
    // are allowed but must pass the flag check too.
    EXPECT_GE(nNew, 8) << "file, two mappings, lock file, eventfd, folder, pipe pair";
    for (HANDLE h : {hFileMap, hPageMap, hMutex, hEvent, hFile}) EXPECT_TRUE(CloseHandle(h));
}

}  // namespace
