/*
 * Counts the process's malloc calls while a given function runs. The linker's wrap option routes
 * malloc to __wrap_malloc, which adds to global atomics while g_bCounting is set and then forwards
 * to the real one; TallyMallocs zeroes, switches and reads them.
 */
#include "tests/support/malloc_count.h"

#include <atomic>
#include <string>

namespace {
std::atomic<bool> g_bCounting{false};
std::atomic<size_t> g_nMallocs{0};
std::atomic<size_t> g_nBytes{0};
}  // namespace

extern "C" void* __real_malloc(size_t n);
extern "C" void* __wrap_malloc(size_t n) {
    if (g_bCounting.load(std::memory_order_relaxed)) {
        g_nMallocs.fetch_add(1, std::memory_order_relaxed);
        g_nBytes.fetch_add(n, std::memory_order_relaxed);
    }
    return __real_malloc(n);
}

namespace QZTEST {

MallocTally TallyMallocs(const std::function<void()>& fn) {
    g_nMallocs = 0;
    g_nBytes = 0;
    g_bCounting = true;
    fn();
    g_bCounting = false;
    return MallocTally{g_nMallocs.load(), g_nBytes.load()};
}

size_t CountMallocs(const std::function<void()>& fn) { return TallyMallocs(fn).nCalls; }

bool MallocCountingWorks() {
    // 100 characters don't fit inside the string object, so its buffer is allocated as well.
    return CountMallocs([] { delete new std::string(100, 'x'); }) >= 1;
}

}  // namespace QZTEST
