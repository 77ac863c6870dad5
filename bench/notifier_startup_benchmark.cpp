// Whole-process start-up: the notifier with MORVENTA_SHOW unset (start,
// framework up and down, exit) against a minimal C program that reads one
// environment variable, started alternately so both see the same machine
// load.  Reported: the median of each and their ratio.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

extern char** environ;

namespace {

// Start to exit of one run, in microseconds; negative when it failed.
double RunOnce(const char* szPath, char* const* ppEnv) {
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    char* argv[] = {const_cast<char*>(szPath), nullptr};
    pid_t pid;
    if (posix_spawn(&pid, szPath, nullptr, nullptr, argv, ppEnv) != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    return (end.tv_sec - start.tv_sec) * 1e6 + (end.tv_nsec - start.tv_nsec) / 1e3;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void BM_StartUpSideBySide(benchmark::State& state) {
    QZTEST::TempDir root("qzbench-root");
    std::vector<std::string> env = {"TERNAVO_PLATFORM_ROOT=" + root.path()};
    if (const char* szPath = getenv("PATH")) env.push_back(std::string("PATH=") + szPath);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    std::vector<double> notifier, minimal;
    for (auto _ : state) {
        const double nMinimal = RunOnce(QZ_MINIMAL_EXE, envp.data());
        const double nNotifier = RunOnce(QZ_NOTIFIER_EXE, envp.data());
        if (nMinimal < 0 || nNotifier < 0) {
            state.SkipWithError("a program failed");
            break;
        }
        minimal.push_back(nMinimal);
        notifier.push_back(nNotifier);
        state.SetIterationTime(nNotifier / 1e6);
    }
    if (notifier.empty()) return;
    const double nNotifierMedian = Median(notifier);
    const double nMinimalMedian = Median(minimal);
    state.counters["notifier_us"] = nNotifierMedian;
    state.counters["minimal_c_us"] = nMinimalMedian;
    state.counters["ratio"] = nNotifierMedian / nMinimalMedian;
}
BENCHMARK(BM_StartUpSideBySide)->UseManualTime()->Iterations(400)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
