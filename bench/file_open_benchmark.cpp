// Opening and closing a file with the layer's share-mode protocol, against
// plain open + close; and one lock-file cycle of the file semaphores (open
// always, close, delete) against plain create + close + unlink.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/utf.h"
#include "tests/support/temp_dir.h"
#include "windows.h"

namespace {

// The members are initialised in the order declared, and each path is built from the member above
// it, so the order must stay. The constructor body then creates the file, which the OPEN_EXISTING
// and plain open calls rely on.
struct Fixture {
    QZTEST::TempDir dir{"qzbench"};
    std::string path = dir / "file";
    std::wstring wpath = QZPLAT::Utf8ToWide(path);
    Fixture() { QZTEST::WriteFile(path, "data"); }
};

void BM_CreateFileOpenClose(benchmark::State& state) {
    Fixture f;
    // Argument 1 asks for read and write and shares nothing; argument 0 reads and lets others read
    // and write.
    DWORD access = state.range(0) ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ;
    DWORD share = state.range(0) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    for (auto _ : state) {
        HANDLE h = CreateFileW(f.wpath.c_str(), access, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) state.SkipWithError("open failed");
        CloseHandle(h);
    }
}
BENCHMARK(BM_CreateFileOpenClose)->ArgName("exclusive")->Arg(0)->Arg(1);

void BM_PlainOpenClose(benchmark::State& state) {
    Fixture f;
    int flags = (state.range(0) ? O_RDWR : O_RDONLY) | O_CLOEXEC;
    for (auto _ : state) {
        int fd = open(f.path.c_str(), flags);
        if (fd < 0) state.SkipWithError("open failed");
        close(fd);
    }
}
BENCHMARK(BM_PlainOpenClose)->ArgName("rdwr")->Arg(0)->Arg(1);

void BM_LockFileCycle(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        // The fixture's file exists on the first pass only; later passes create it anew, because
        // each one ends with a deletion. OPEN_ALWAYS covers both cases.
        HANDLE h = CreateFileW(f.wpath.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
        if (h == INVALID_HANDLE_VALUE) state.SkipWithError("open failed");
        CloseHandle(h);
        // Deletion has to follow the close: the handle was opened with share mode 0, which does
        // not permit deleting the file while it is open.
        DeleteFileW(f.wpath.c_str());
    }
}
BENCHMARK(BM_LockFileCycle);

void BM_PlainLockFileCycle(benchmark::State& state) {
    Fixture f;
    for (auto _ : state) {
        // O_CREAT without O_EXCL likewise opens or creates.
        int fd = open(f.path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) state.SkipWithError("open failed");
        close(fd);
        unlink(f.path.c_str());
    }
}
BENCHMARK(BM_PlainLockFileCycle);

}  // namespace

BENCHMARK_MAIN();
