// The global operator new and delete (every form) and __cxa_pure_virtual.
//
// operator new knows the size it was asked for, so on failure it calls the
// new-handler slot (_set_new_handler) with that size: a non-zero result
// retries, 0 makes the allocation fail.  Without that slot the standard
// std::new_handler is honoured as usual.  A size no allocation can satisfy
// (above PTRDIFF_MAX) goes to the handler without asking malloc.
//
// The delete forms are replaced with the new forms so that both always
// agree on malloc/free.  The library names QZPLAT_OperatorNewAnchor as
// undefined on every link, so that this file is always taken from it, also
// where another library linked earlier (a sanitizer's run-time) already
// offers operator new: a definition in the program wins over a shared
// library's.  __cxa_pure_virtual rides along.
#include <stdint.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <new>

#include "platform/syscalls.h"
#include "win/crt.h"

namespace QZPLAT {
_purecall_handler CurrentPurecallHandler();
}

namespace {

void* AllocateOrNull(size_t n, size_t alignment) {
    if (n > static_cast<size_t>(PTRDIFF_MAX)) return nullptr;
    if (alignment <= alignof(std::max_align_t)) return malloc(n);
    void* p = nullptr;
    if (alignment < sizeof(void*)) alignment = sizeof(void*);
    return posix_memalign(&p, alignment, n) == 0 ? p : nullptr;
}

void* Allocate(size_t n, size_t alignment) {
    if (n == 0) n = 1;
    for (;;) {
        void* p = AllocateOrNull(n, alignment);
        if (p != nullptr) return p;
        if (_PNH pnh = _query_new_handler()) {
            if (pnh(n) == 0) throw std::bad_alloc();
            continue;
        }
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

void* AllocateNoThrow(size_t n, size_t alignment) noexcept {
    try {
        return Allocate(n, alignment);
    } catch (...) {
        return nullptr;
    }
}

size_t Align(std::align_val_t a) { return static_cast<size_t>(a); }

}  // namespace

extern "C" {
int QZPLAT_OperatorNewAnchor = 0;
}

void* operator new(size_t n) { return Allocate(n, 0); }
void* operator new[](size_t n) { return Allocate(n, 0); }
void* operator new(size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n, 0); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return AllocateNoThrow(n, 0); }
void* operator new(size_t n, std::align_val_t a) { return Allocate(n, Align(a)); }
void* operator new[](size_t n, std::align_val_t a) { return Allocate(n, Align(a)); }
void* operator new(size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n, Align(a));
}
void* operator new[](size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(n, Align(a));
}

void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { free(p); }
void operator delete(void* p, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { free(p); }

// A pure virtual function was called (an object used during its own
// construction or destruction): the pure-call handler, then abort, as the
// Windows run-time does when the handler returns.
extern "C" void __cxa_pure_virtual() {
    if (_purecall_handler handler = QZPLAT::CurrentPurecallHandler()) handler();
    static const char c_szMessage[] = "pure virtual function call\n";
    QZPLAT::g_sys.write(STDERR_FILENO, c_szMessage, sizeof c_szMessage - 1);
    abort();
}
