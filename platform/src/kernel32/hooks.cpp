// The process hook slots of kernel32 (see win/crt.h and platform/hooks.h).
//
// The fault dispatcher reads both slots in signal context, so neither uses
// the heap or a lock on the reading side: the filter is one atomic pointer,
// and the vectored chain is a fixed table of places, each with its handler
// and its position in the chain (front additions take ever smaller
// positions, back additions ever larger ones).  Writers serialise among
// themselves; a reader sees each place either before or after a change.
// Setting or clearing a slot installs or removes the fault handlers
// (fault.cpp).
#include "platform/hooks.h"

#include <atomic>
#include <cstdint>
#include <mutex>

#include "fault_internal.h"

namespace QZPLAT {
namespace {

constexpr size_t c_nVectoredPlaces = 64;

struct VectoredPlace {
    std::atomic<PVECTORED_EXCEPTION_HANDLER> pfn{nullptr};
    std::atomic<int64_t> nPosition{0};
};

constinit std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
constinit std::atomic<UINT> g_errorMode{0};
constinit std::atomic<bool> g_fileApisAnsi{false};
constinit VectoredPlace g_vectored[c_nVectoredPlaces];
constinit std::mutex g_vectoredWriteLock;
constinit int64_t g_nFrontPosition = 0;
constinit int64_t g_nBackPosition = 0;

}  // namespace

LPTOP_LEVEL_EXCEPTION_FILTER CurrentUnhandledExceptionFilter() { return g_filter.load(); }

size_t CurrentVectoredExceptionHandlers(PVECTORED_EXCEPTION_HANDLER* pHandlers, size_t nMax) {
    // Insertion sort by position into a local copy: at most 64 places, no
    // allocation, so the fault dispatcher can call this.
    PVECTORED_EXCEPTION_HANDLER apfn[c_nVectoredPlaces];
    int64_t anPosition[c_nVectoredPlaces];
    size_t n = 0;
    for (VectoredPlace& place : g_vectored) {
        PVECTORED_EXCEPTION_HANDLER pfn = place.pfn.load(std::memory_order_acquire);
        if (pfn == nullptr) continue;
        int64_t nPosition = place.nPosition.load(std::memory_order_relaxed);
        size_t i = n++;
        while (i > 0 && anPosition[i - 1] > nPosition) {
            apfn[i] = apfn[i - 1];
            anPosition[i] = anPosition[i - 1];
            --i;
        }
        apfn[i] = pfn;
        anPosition[i] = nPosition;
    }
    for (size_t i = 0; i < n && i < nMax; ++i) pHandlers[i] = apfn[i];
    return n;
}

bool AnyExceptionHookSet() {
    return g_filter.load() != nullptr || CurrentVectoredExceptionHandlers(nullptr, 0) != 0;
}

}  // namespace QZPLAT

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(
    LPTOP_LEVEL_EXCEPTION_FILTER pNew) {
    LPTOP_LEVEL_EXCEPTION_FILTER pOld = QZPLAT::g_filter.exchange(pNew);
    QZPLAT::UpdateFaultHandlers();
    return pOld;
}

extern "C" PVOID AddVectoredExceptionHandler(ULONG First, PVECTORED_EXCEPTION_HANDLER Handler) {
    PVOID hResult = nullptr;
    {
        std::lock_guard<std::mutex> guard(QZPLAT::g_vectoredWriteLock);
        for (QZPLAT::VectoredPlace& place : QZPLAT::g_vectored) {
            if (place.pfn.load() != nullptr) continue;
            place.nPosition.store(First != 0 ? --QZPLAT::g_nFrontPosition
                                             : ++QZPLAT::g_nBackPosition);
            place.pfn.store(Handler, std::memory_order_release);
            hResult = &place;
            break;
        }
    }
    if (hResult == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    QZPLAT::UpdateFaultHandlers();
    return hResult;
}

extern "C" ULONG RemoveVectoredExceptionHandler(PVOID Handle) {
    ULONG nResult = 0;
    {
        std::lock_guard<std::mutex> guard(QZPLAT::g_vectoredWriteLock);
        for (QZPLAT::VectoredPlace& place : QZPLAT::g_vectored) {
            if (&place == Handle && place.pfn.load() != nullptr) {
                place.pfn.store(nullptr);
                nResult = 1;
                break;
            }
        }
    }
    if (nResult != 0) QZPLAT::UpdateFaultHandlers();
    return nResult;
}

extern "C" UINT SetErrorMode(UINT uMode) { return QZPLAT::g_errorMode.exchange(uMode); }

extern "C" void SetFileApisToANSI(void) { QZPLAT::g_fileApisAnsi.store(true); }
