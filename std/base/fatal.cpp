// The fatal stops.
#include "std/base/fatal.h"

#include <windows.h>

#include <cstdlib>

#include "std/trc/traceinfo.h"

void (*g_pfnCrashHandler)() = nullptr;

void QZSTD_DebugBreak() noexcept { DebugBreak(); }

void QZSTD_TerminateSelf() noexcept {
    TerminateProcess(GetCurrentProcess(), 1);
    // TerminateProcess of the current process does not return.
    std::_Exit(1);
}

void QZSTD_FatalTrap() noexcept {
    QZSTD_DebugBreak();
    QZSTD_TerminateSelf();
}

// The handler is read once, so the test and the call use the same pointer. If it returns, the trap
// still ends the process.
void QZSTD_FatalCrash() noexcept {
    void (*pfnHandler)() = g_pfnCrashHandler;
    if (pfnHandler != nullptr) {
        pfnHandler();
    }
    QZSTD_FatalTrap();
}

// The flush has to come first, because QZSTD_FatalCrash does not return.
void QZSTD_FlushTraceAndCrash() noexcept {
    QZSTD_FlushTrace();
    QZSTD_FatalCrash();
}
