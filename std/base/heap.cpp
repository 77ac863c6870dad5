// The framework heap.
#include "std/base/heap.h"

#include <string>

#include "std/base/fatal.h"

namespace QZSTD {
namespace {

constexpr const wchar_t* c_szwHeapMutexName = L"7A1DC78F-DC6F-48bf-97CB-EFF6F228592F-mut";
constexpr const wchar_t* c_szwHeapMappingName = L"7A1DC78F-DC6F-48bf-97CB-EFF6F228592F-map";

// Constant initialisation makes the module usable from constructors of other static objects,
// whatever order they run in.
constinit FrameworkHeapModule g_heapModule;

// Win32 calls report failure either as null or as INVALID_HANDLE_VALUE, depending on the call, so
// both are refused.
bool IsValidHandle(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

}  // namespace

void CHandle::Close() noexcept {
    if (IsValidHandle(m_h) && !CloseHandle(m_h)) {
        QZSTD_FatalTrap();
    }
    m_h = nullptr;
}

// Modules of one process meet through the named mutex and mapping: the first to attach creates the
// heap, later ones find its handle in the shared view and only raise the count.
void FrameworkHeapModule::Attach() {
    const HANDLE hMutex =
        CreateMutexW(nullptr, FALSE, QZSTD_MakeProcessObjectName(c_szwHeapMutexName).c_str());
    if (!IsValidHandle(hMutex)) {
        QZSTD_FatalTrap();
    }
    m_hMutex.Reset(hMutex);

    // A new mapping backed by the paging file starts zeroed, so the first module reads nModules as
    // 0.
    const HANDLE hMapping = CreateFileMappingW(
        INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(FrameworkHeapView),
        QZSTD_MakeProcessObjectName(c_szwHeapMappingName).c_str());
    if (!IsValidHandle(hMapping)) {
        QZSTD_FatalTrap();
    }
    m_hMapping.Reset(hMapping);

    auto* pView = static_cast<FrameworkHeapView*>(
        MapViewOfFile(hMapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(FrameworkHeapView)));
    if (pView == nullptr) {
        QZSTD_FatalTrap();
    }

    // The mutex makes the count test and the heap creation one step; otherwise two modules could
    // both see 0 and create two heaps.
    WaitForSingleObject(hMutex, INFINITE);
    if (pView->nModules == 0) {
        pView->hHeap = HeapCreate(0, 0, 0);
    }
    InterlockedIncrement(&pView->nModules);
    ReleaseMutex(hMutex);
    // Published last, so that a thread which sees the view also sees the heap handle in it.
    m_pView.store(pView, std::memory_order_release);
}

// The last module to leave destroys the heap, and with it the blocks still allocated. A call
// without a prior Attach finds no view and touches no count.
void FrameworkHeapModule::Detach() {
    FrameworkHeapView* pView = m_pView.load(std::memory_order_acquire);
    if (pView != nullptr) {
        WaitForSingleObject(m_hMutex.Get(), INFINITE);
        if (InterlockedDecrement(&pView->nModules) == 0 && pView->hHeap != nullptr) {
            PROCESS_HEAP_ENTRY entry = {};
            while (HeapWalk(pView->hHeap, &entry)) {
            }
            HeapDestroy(pView->hHeap);
            pView->hHeap = nullptr;
        }
        ReleaseMutex(m_hMutex.Get());
        m_pView.store(nullptr, std::memory_order_release);
        UnmapViewOfFile(pView);
    }
    m_hMutex.Close();
    m_hMapping.Close();
}

HANDLE FrameworkHeapModule::GetHeap() const noexcept {
    const FrameworkHeapView* pView = GetView();
    return pView != nullptr ? pView->hHeap : nullptr;
}

}  // namespace QZSTD

// The process id keeps processes apart: base name "x" in process 1234 gives "x-1234".
std::wstring QZSTD_MakeProcessObjectName(const wchar_t* szwBaseName) {
    return std::wstring(szwBaseName) + L"-" + std::to_wstring(GetCurrentProcessId());
}

void QZSTD_AttachFrameworkHeap() { QZSTD::g_heapModule.Attach(); }
void QZSTD_DetachFrameworkHeap() { QZSTD::g_heapModule.Detach(); }

HANDLE QZSTD_GetFrameworkHeap() noexcept { return QZSTD::g_heapModule.GetHeap(); }

void* QZSTD_HeapAlloc(size_t cb) noexcept {
    const HANDLE hHeap = QZSTD_GetFrameworkHeap();
    // Without a heap a retry cannot help, so the new handler is not asked.
    if (hHeap == nullptr) {
        return nullptr;
    }
    for (;;) {
        void* p = HeapAlloc(hHeap, 0, cb);
        if (p != nullptr) {
            return p;
        }
        // A nonzero answer from the handler means memory may have been released, so the allocation
        // is tried again; zero, or no handler, ends the loop with null.
        const _PNH pfnNewHandler = _query_new_handler();
        if (pfnNewHandler == nullptr || pfnNewHandler(cb) == 0) {
            return nullptr;
        }
    }
}

void QZSTD_HeapFree(void* p) noexcept {
    if (p == nullptr) {
        return;
    }
    const HANDLE hHeap = QZSTD_GetFrameworkHeap();
    if (hHeap == nullptr || !HeapFree(hHeap, 0, p)) {
        QZSTD_FatalTrap();
    }
}
