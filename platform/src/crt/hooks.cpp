// The run-time hook slots (see win/crt.h).  Each set call swaps its value
// atomically and returns the previous one.
#include <atomic>

#include "platform/signals.h"
#include "win/crt.h"

namespace {

// constinit makes the compiler reject a slot that would need code to run at start-up, so a static
// constructor in another source file can already use these.
constinit std::atomic<_PNH> g_newHandler{nullptr};
constinit std::atomic<int> g_newMode{0};
constinit std::atomic<_invalid_parameter_handler> g_invalidParameterHandler{nullptr};
constinit std::atomic<_purecall_handler> g_purecallHandler{nullptr};
constinit std::atomic<int> g_errorMode{_OUT_TO_DEFAULT};
constinit std::atomic<unsigned int> g_abortBehavior{_WRITE_ABORT_MSG | _CALL_REPORTFAULT};
constinit std::atomic<qzcrt_unexpected_handler> g_unexpectedHandler{nullptr};

}  // namespace

extern "C" _PNH _set_new_handler(_PNH pNewHandler) { return g_newHandler.exchange(pNewHandler); }

extern "C" _PNH _query_new_handler(void) { return g_newHandler.load(); }

extern "C" int _set_new_mode(int newhandlermode) { return g_newMode.exchange(newhandlermode); }

extern "C" _invalid_parameter_handler _set_invalid_parameter_handler(
    _invalid_parameter_handler pNew) {
    return g_invalidParameterHandler.exchange(pNew);
}

extern "C" _purecall_handler _set_purecall_handler(_purecall_handler pNew) {
    return g_purecallHandler.exchange(pNew);
}

namespace QZPLAT {
// The slot __cxa_pure_virtual reads.
_purecall_handler CurrentPurecallHandler() { return g_purecallHandler.load(); }
}  // namespace QZPLAT

// _REPORT_ERRMODE only reads the slot. Any other value outside the three modes is turned away
// before the exchange, so the stored mode stays one of those three.
extern "C" int _set_error_mode(int mode) {
    if (mode == _REPORT_ERRMODE) return g_errorMode.load();
    if (mode != _OUT_TO_DEFAULT && mode != _OUT_TO_STDERR && mode != _OUT_TO_MSGBOX) return -1;
    return g_errorMode.exchange(mode);
}

extern "C" unsigned int _set_abort_behavior(unsigned int flags, unsigned int mask) {
    unsigned int old = g_abortBehavior.load();
    // Only bits in mask are taken from flags: old 6, flags 1, mask 3 gives 4 | 1 = 5. A failed
    // exchange reloads old, so the next round starts from what another thread stored, and the
    // value returned is the one actually replaced.
    while (!g_abortBehavior.compare_exchange_weak(old, (old & ~mask) | (flags & mask))) {
    }
    return old;
}

extern "C" qzcrt_unexpected_handler qzcrt_set_unexpected(qzcrt_unexpected_handler pNew) {
    return g_unexpectedHandler.exchange(pNew);
}

// No slot is held here; the previous handler comes from SetRunTimeSignalHandler.
extern "C" qzcrt_signal_handler qzcrt_signal(int sig, qzcrt_signal_handler func) {
    return QZPLAT::SetRunTimeSignalHandler(sig, func);
}
