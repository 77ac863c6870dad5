// The process hook slots of kernel32 (see win/crt.h and platform/hooks.h).
// They only store what they are given; nothing here installs a signal
// handler.
#include "platform/hooks.h"

#include <atomic>
#include <list>
#include <mutex>

namespace QZPLAT {
namespace {

constinit std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
constinit std::atomic<UINT> g_errorMode{0};
constinit std::atomic<bool> g_fileApisAnsi{false};

// The vectored chain.  A handle is the address of a list node, which stays
// put while the node exists.
struct VectoredEntry {
    PVECTORED_EXCEPTION_HANDLER pfn;
};

std::mutex& VectoredLock() {
    static std::mutex* s_p = new std::mutex;
    return *s_p;
}

std::list<VectoredEntry>& VectoredChain() {
    static std::list<VectoredEntry>* s_p = new std::list<VectoredEntry>;
    return *s_p;
}

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER CurrentUnhandledExceptionFilter() { return g_filter.load(); }

size_t CurrentVectoredExceptionHandlers(PVECTORED_EXCEPTION_HANDLER* pHandlers, size_t nMax) {
    std::lock_guard<std::mutex> guard(VectoredLock());
    size_t n = 0;
    for (const VectoredEntry& e : VectoredChain()) {
        if (n < nMax) pHandlers[n] = e.pfn;
        ++n;
    }
    return n;
}

}  // namespace QZPLAT

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(
    LPTOP_LEVEL_EXCEPTION_FILTER pNew) {
    return QZPLAT::g_filter.exchange(pNew);
}

extern "C" PVOID AddVectoredExceptionHandler(ULONG First, PVECTORED_EXCEPTION_HANDLER Handler) {
    std::lock_guard<std::mutex> guard(QZPLAT::VectoredLock());
    std::list<QZPLAT::VectoredEntry>& chain = QZPLAT::VectoredChain();
    try {
        auto it =
            chain.insert(First != 0 ? chain.begin() : chain.end(), QZPLAT::VectoredEntry{Handler});
        return &*it;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

extern "C" ULONG RemoveVectoredExceptionHandler(PVOID Handle) {
    std::lock_guard<std::mutex> guard(QZPLAT::VectoredLock());
    std::list<QZPLAT::VectoredEntry>& chain = QZPLAT::VectoredChain();
    for (auto it = chain.begin(); it != chain.end(); ++it) {
        if (&*it == Handle) {
            chain.erase(it);
            return 1;
        }
    }
    return 0;
}

extern "C" UINT SetErrorMode(UINT uMode) { return QZPLAT::g_errorMode.exchange(uMode); }

extern "C" void SetFileApisToANSI(void) { QZPLAT::g_fileApisAnsi.store(true); }
