// Trace statements against spdlog, the same line on the same machine in one
// run: a statement dropped by the level test, an enabled statement to a file
// with and without a flush per line, and eight threads writing at once.
//
// Line of both: "request <n> took <ms> ms for <name>".
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstdio>
#include <memory>
#include <string>

#include "platform/utf.h"
#include "std/trc/trace.h"

namespace {

// The trace files and the spdlog files both go below this directory, so the two sides write to the
// same file system.
constexpr const char* c_szDir = "/tmp";
// PathOf("noflush") gives "/tmp/qz_trace_bench_noflush.part1.log".
std::string PathOf(const char* szName) {
    return std::string(c_szDir) + "/qz_trace_bench_" + szName + ".part1.log";
}

QZSTD::TraceInfo& State() { return *QZSTD::GetTraceInfo(); }

// The trace state with its main file open at level 5 while the benchmark
// runs; removed afterwards.
class MainFile {
public:
    // NoEnvironment is OR-ed into whatever the caller passes, so the two BM_QzFile runs differ in
    // NoFlush alone. The path is kept because the destructor has to remove the same file.
    MainFile(const char* szName, uint32_t dwFlags) : m_strPath(PathOf(szName)) {
        State().OpenMainFile(QZPLAT::Utf8ToWide(m_strPath).c_str(), 5, 0, false,
                             dwFlags | QZSTD::TraceInfo::NoEnvironment);
    }
    // Closes before removing, so the name goes away once nothing is written to it. The destructor
    // closes whatever State() has open, so two MainFile objects must not overlap.
    ~MainFile() {
        State().Close();
        std::remove(m_strPath.c_str());
    }

private:
    std::string m_strPath;
};

// The factories register the logger under szName and throw if that name is taken. The library may
// call a benchmark function several times to settle the iteration count, so every call needs a
// matching DropSpdlog with the same name. The mt variant locks a mutex in its sink, the st variant
// does not.
std::shared_ptr<spdlog::logger> SpdlogFile(const char* szName, bool bMultiThreaded) {
    const std::string strPath = std::string(c_szDir) + "/spdlog_bench_" + szName + ".log";
    std::remove(strPath.c_str());
    std::shared_ptr<spdlog::logger> pLogger = bMultiThreaded
                                                  ? spdlog::basic_logger_mt(szName, strPath, true)
                                                  : spdlog::basic_logger_st(szName, strPath, true);
    // With info as the threshold, debug() in BM_SpdlogDisabled is dropped and info() in the other
    // benchmarks is written.
    pLogger->set_level(spdlog::level::info);
    return pLogger;
}

// The spdlog registry holds a reference of its own. Callers reset their pointer first, so that
// drop releases the last one and closes the file before it is removed.
void DropSpdlog(const char* szName) {
    spdlog::drop(szName);
    std::remove((std::string(c_szDir) + "/spdlog_bench_" + szName + ".log").c_str());
}

// Opens no MainFile, unlike the benchmarks below, so the loop times a level 5 statement that is
// meant to be dropped.
void BM_QzDropped(benchmark::State& state) {
    int n = 0;
    for (auto _ : state) {
        QZSTDTRC::Trace(5, L"QZSTD", L"request %d took %u ms for %ls", ++n, 42u, L"name");
    }
}
BENCHMARK(BM_QzDropped);

void BM_SpdlogDisabled(benchmark::State& state) {
    std::shared_ptr<spdlog::logger> pLogger = SpdlogFile("disabled", false);
    int n = 0;
    for (auto _ : state) {
        pLogger->debug("request {} took {} ms for {}", ++n, 42u, "name");
    }
    pLogger.reset();
    DropSpdlog("disabled");
}
BENCHMARK(BM_SpdlogDisabled);

void BM_QzFile(benchmark::State& state) {
    // Argument 1 passes no flag and flushes per line; argument 0 passes NoFlush.
    MainFile file(state.range(0) != 0 ? "flush" : "noflush",
                  state.range(0) != 0 ? 0 : QZSTD::TraceInfo::NoFlush);
    int n = 0;
    for (auto _ : state) {
        QZSTDTRC::Trace(5, L"QZSTD", L"request %d took %u ms for %ls", ++n, 42u, L"name");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QzFile)->ArgName("flush")->Arg(0)->Arg(1);

void BM_SpdlogBasicSt(benchmark::State& state) {
    const char* szName = state.range(0) != 0 ? "st_flush" : "st_noflush";
    std::shared_ptr<spdlog::logger> pLogger = SpdlogFile(szName, false);
    if (state.range(0) != 0) {
        // Flushes after each message of level info or above, the counterpart of a trace file
        // opened without NoFlush.
        pLogger->flush_on(spdlog::level::info);
    }
    int n = 0;
    for (auto _ : state) {
        pLogger->info("request {} took {} ms for {}", ++n, 42u, "name");
    }
    state.SetItemsProcessed(state.iterations());
    pLogger.reset();
    DropSpdlog(szName);
}
BENCHMARK(BM_SpdlogBasicSt)->ArgName("flush")->Arg(0)->Arg(1);

// Eight threads, one file, no flush per line.
std::unique_ptr<MainFile> g_pThreadsFile;
// Global because each of the eight threads runs the benchmark function itself; thread 0 creates
// the logger and the others use it.
std::shared_ptr<spdlog::logger> g_pThreadsLogger;

void BM_QzFileThreads(benchmark::State& state) {
    // The library holds all threads at the start and at the end of the timed loop. Set-up before
    // it and tear-down after it by thread 0 therefore never overlap with a statement of another
    // thread.
    if (state.thread_index() == 0) {
        g_pThreadsFile = std::make_unique<MainFile>("threads", QZSTD::TraceInfo::NoFlush);
    }
    int n = 0;
    for (auto _ : state) {
        QZSTDTRC::Trace(5, L"QZSTD", L"request %d took %u ms for %ls", ++n, 42u, L"name");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        g_pThreadsFile.reset();
    }
}
// Real time makes the rate count elapsed time, including waits for a lock, which CPU time would
// leave out.
BENCHMARK(BM_QzFileThreads)->Threads(8)->UseRealTime();

void BM_SpdlogBasicMtThreads(benchmark::State& state) {
    if (state.thread_index() == 0) {
        g_pThreadsLogger = SpdlogFile("mt_threads", true);
    }
    int n = 0;
    for (auto _ : state) {
        g_pThreadsLogger->info("request {} took {} ms for {}", ++n, 42u, "name");
    }
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        g_pThreadsLogger.reset();
        DropSpdlog("mt_threads");
    }
}
BENCHMARK(BM_SpdlogBasicMtThreads)->Threads(8)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
