#include <errno.h>
#include <gtest/gtest.h>

#include "platform/handle.h"
#include "platform/syscalls.h"
#include "platform/root.h"
#include "tests/support/temp_dir.h"

namespace {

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
    HANDLE h = QZPLAT::RegisterHandle(std::make_shared<CountingObject>(&closes));
    ASSERT_NE(h, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(QZPLAT::LookupHandle<CountingObject>(h));
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(closes, 1);
    SetLastError(0);
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_EQ(closes, 1);
    int dummy = 0;
    EXPECT_FALSE(CloseHandle(&dummy));
    EXPECT_EQ(GetLastError(), 6u);
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_TRUE(CloseHandle(QZPLAT::CurrentProcessPseudoHandle()));
}

TEST(HandleTest, ErrnoTable) {
    using QZPLAT::ErrnoContext;
    struct Row {
        int err;
        ErrnoContext ctx;
        DWORD expected;
    } rows[] = {
        {ENOENT, ErrnoContext::kDefault, 2},     {ENOTDIR, ErrnoContext::kDefault, 3},
        {ENOTDIR, ErrnoContext::kDirectory, 267}, {EACCES, ErrnoContext::kDefault, 5},
        {EPERM, ErrnoContext::kDefault, 5},      {EISDIR, ErrnoContext::kDefault, 5},
        {EBUSY, ErrnoContext::kDefault, 32},     {ETXTBSY, ErrnoContext::kDefault, 32},
        {EEXIST, ErrnoContext::kCreateNew, 80},  {EEXIST, ErrnoContext::kDirectory, 183},
        {ENOTEMPTY, ErrnoContext::kDefault, 145}, {ENOSPC, ErrnoContext::kDefault, 112},
        {EDQUOT, ErrnoContext::kDefault, 112},   {EMFILE, ErrnoContext::kDefault, 4},
        {ENOMEM, ErrnoContext::kDefault, 8},     {EBADF, ErrnoContext::kDefault, 6},
        {EINVAL, ErrnoContext::kDefault, 87},    {EROFS, ErrnoContext::kDefault, 19},
        {EXDEV, ErrnoContext::kDefault, 17},     {ENAMETOOLONG, ErrnoContext::kDefault, 206},
        {ELOOP, ErrnoContext::kDefault, 1921},   {ENXIO, ErrnoContext::kDefault, 20},
        {EIO, ErrnoContext::kDefault, 1117},     {EPROTO, ErrnoContext::kDefault, 31},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(QZPLAT::Win32FromErrno(row.err, row.ctx), row.expected) << "errno " << row.err;
    }
}

// A failure injected through the system-call table surfaces as a Win32
// code: the second open fails with EACCES, which is last error 5.
int g_opens = 0;
int FailSecondOpen(const char* path, int flags, mode_t mode) {
    if (++g_opens == 2) {
        errno = EACCES;
        return -1;
    }
    return QZPLAT::RealSysCalls().open(path, flags, mode);
}

TEST(SysCallTableTest, InjectedFailureBecomesLastError) {
    QZTEST::TempDir dir;
    std::string path = dir / "f";
    QZTEST::WriteFile(path, "x");
    QZPLAT::ScopedSysCall guard(&QZPLAT::g_sys.open, &FailSecondOpen);
    int fd = QZPLAT::g_sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    QZPLAT::g_sys.close(fd);
    EXPECT_EQ(QZPLAT::g_sys.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0), -1);
    EXPECT_EQ(QZPLAT::SetLastErrorFromErrno(errno), 5u);
    EXPECT_EQ(GetLastError(), 5u);
}

TEST(PlatformRootTest, TestMainProvidesFreshRoot) {
    std::string root = QZPLAT::PlatformRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(QZPLAT::PlatformRootPath("registry"), root + "/registry");
    {
        QZTEST::ScopedPlatformRoot inner;
        EXPECT_EQ(QZPLAT::PlatformRoot(), inner.path());
    }
    EXPECT_EQ(QZPLAT::PlatformRoot(), root);
}

}  // namespace
