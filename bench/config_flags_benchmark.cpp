// Configuration flags against their raw peers, side by side:
//   - the registry store's 32-bit load against a prepared SQLite point
//     query on the same hive;
//   - the file store's 32-bit load against open + read + close of the flag
//     file;
//   - an uncontended exclusive file-semaphore Enter + Leave against
//     open(O_CREAT) + flock + unlink + close in the same folder.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>

#include "platform/utf.h"
#include "std/base/autoptr.h"
#include "std/conf/configflags.h"
#include "std/io/filesem.h"
#include "tests/support/temp_dir.h"

namespace {

const wchar_t c_szwFlag[] = L"target_port";

// A platform root of its own, and a data root for the file store.
struct Environment {
    QZTEST::ScopedPlatformRoot root;
    QZTEST::TempDir data{"qzbench"};
    Environment() { setenv("QZNUVY_ROOT_PATH", data.path().c_str(), 1); }
    ~Environment() { unsetenv("QZNUVY_ROOT_PATH"); }
};

Environment& Env() {
    static Environment* s_pEnv = new Environment;
    return *s_pEnv;
}

QZSTD::CAutoPtr<QZSTD::ConfigFlags> Store(bool bFiles) {
    Env();
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
    CreateConfigFlags(pFlags, bFiles, L".core", L".independent", L"VUD", 0);
    pFlags->SaveFlag(c_szwFlag, uint32_t{8080});
    return pFlags;
}

void BM_RegistryStoreLoad32(benchmark::State& state) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store(false);
    for (auto _ : state) {
        if (pFlags->LoadFlag(c_szwFlag, uint32_t{0}) != 8080) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_RegistryStoreLoad32);

// The same value read from the same hive by a prepared statement on an
// open connection.
void BM_SqlitePreparedPointQuery(benchmark::State& state) {
    Store(false);
    const std::string strHive = Env().root.path() + "/registry/HKLM.db";
    sqlite3* pDb = nullptr;
    if (sqlite3_open_v2(strHive.c_str(), &pDb, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        state.SkipWithError("open failed");
        return;
    }
    sqlite3_stmt* pFind = nullptr;
    sqlite3_prepare_v2(pDb, "select key, fold from vals limit 1", -1, &pFind, nullptr);
    sqlite3_step(pFind);
    const int64_t nKey = sqlite3_column_int64(pFind, 0);
    const std::string strFold(static_cast<const char*>(sqlite3_column_blob(pFind, 1)),
                              static_cast<size_t>(sqlite3_column_bytes(pFind, 1)));
    sqlite3_finalize(pFind);
    sqlite3_stmt* pQuery = nullptr;
    sqlite3_prepare_v2(pDb, "select data from vals where key=? and fold=?", -1, &pQuery, nullptr);
    for (auto _ : state) {
        sqlite3_bind_int64(pQuery, 1, nKey);
        sqlite3_bind_blob(pQuery, 2, strFold.data(), static_cast<int>(strFold.size()),
                          SQLITE_STATIC);
        if (sqlite3_step(pQuery) != SQLITE_ROW || sqlite3_column_bytes(pQuery, 0) != 4) {
            state.SkipWithError("query failed");
        }
        sqlite3_reset(pQuery);
    }
    sqlite3_finalize(pQuery);
    sqlite3_close(pDb);
}
BENCHMARK(BM_SqlitePreparedPointQuery);

void BM_FileStoreLoad32(benchmark::State& state) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store(true);
    for (auto _ : state) {
        if (pFlags->LoadFlag(c_szwFlag, uint32_t{0}) != 8080) state.SkipWithError("load failed");
    }
}
BENCHMARK(BM_FileStoreLoad32);

void BM_OpenReadClose(benchmark::State& state) {
    Store(true);
    const std::string strFile = Env().data / ".core/.independent/VUD/target_port";
    for (auto _ : state) {
        char ach[64];
        const int fd = open(strFile.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || read(fd, ach, sizeof(ach)) != 4) state.SkipWithError("read failed");
        close(fd);
    }
}
BENCHMARK(BM_OpenReadClose);

void BM_SemaphoreEnterLeave(benchmark::State& state) {
    const std::string strLock = Env().data / "bench.lock";
    QZSTD::CAutoPtr<QZSTD::FileSemaphoreNoReadLock> pSem;
    QZSTD_CreateFileSemaphoreNoReadLock(QZPLAT::Utf8ToWide(strLock), pSem.Out());
    for (auto _ : state) {
        pSem->Enter(false, 0);
        pSem->Leave();
    }
}
BENCHMARK(BM_SemaphoreEnterLeave);

void BM_OpenFlockUnlinkClose(benchmark::State& state) {
    const std::string strLock = Env().data / "plain.lock";
    for (auto _ : state) {
        const int fd = open(strLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) state.SkipWithError("lock failed");
        unlink(strLock.c_str());
        close(fd);
    }
}
BENCHMARK(BM_OpenFlockUnlinkClose);

}  // namespace

BENCHMARK_MAIN();
