// The framework heap: one Win32 heap per process, shared by every module of
// the process that carries the framework.  Its handle and a count of the
// attached modules sit in a small named page-file mapping whose name holds
// the process id, guarded by a named mutex of the same kind; the first module
// to attach creates the heap, the last to detach destroys it.  Framework
// strings and string arrays that cross modules live on it.  A forked child
// has its own copy of the view, the heap and its blocks: either process
// shutting the framework down leaves the other's as it was.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <string>

// baseName + "-" + the current process id in decimal.
std::wstring QZSTD_MakeProcessObjectName(const wchar_t* szwBaseName);

// Attaches this module to the framework heap (a stage of the first
// QZSTD_Initialize) and detaches it (the last QZSTD_Deinitialize).  A failure
// to create the mutex or the mapping, to map the view or to close a handle is
// a fatal stop.  Detaching a module that is not attached does nothing.
void QZSTD_AttachFrameworkHeap();
void QZSTD_DetachFrameworkHeap();

// The heap this module is attached to; null when it is not attached or the
// heap could not be created.
HANDLE QZSTD_GetFrameworkHeap() noexcept;

// A block of cb bytes from the framework heap.  While the heap refuses, the
// run-time library's new handler is asked to make room and the allocation is
// tried again; null when there is no handler, the handler gives up, or there
// is no heap at all.  Any thread.
void* QZSTD_HeapAlloc(size_t cb) noexcept;
// Frees a block of the framework heap; null is ignored.  A block the heap
// does not know (or no heap) is a fatal stop.
void QZSTD_HeapFree(void* p) noexcept;

namespace QZSTD {

// Holds a Win32 handle and closes it: unless it is 0 or
// INVALID_HANDLE_VALUE; a failing close is a fatal stop; the value becomes
// 0.  The destructor closes.
class CHandle {
public:
    constexpr CHandle() noexcept = default;
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    void Close() noexcept;
    // Closes the handle held, then holds h.
    void Reset(HANDLE h) noexcept {
        Close();
        m_h = h;
    }
    HANDLE Get() const noexcept { return m_h; }

private:
    HANDLE m_h = nullptr;
};

// The mapped view every attached module shares.  The heap handle is pointer
// sized (the Windows layout had 4 bytes for it).
struct FrameworkHeapView {
    HANDLE hHeap;
    LONG nModules;
    LONG nReserved;
};

// One module's attachment to the framework heap: its mutex and mapping
// handles and its view.  The process's own attachment is behind
// QZSTD_AttachFrameworkHeap; further instances stand for further modules of
// the same process.
class FrameworkHeapModule {
public:
    constexpr FrameworkHeapModule() noexcept = default;
    FrameworkHeapModule(const FrameworkHeapModule&) = delete;
    FrameworkHeapModule& operator=(const FrameworkHeapModule&) = delete;

    void Attach();
    void Detach();
    HANDLE GetHeap() const noexcept;
    const FrameworkHeapView* GetView() const noexcept {
        return m_pView.load(std::memory_order_acquire);
    }

private:
    CHandle m_hMutex;
    CHandle m_hMapping;
    std::atomic<FrameworkHeapView*> m_pView{nullptr};
};

}  // namespace QZSTD
