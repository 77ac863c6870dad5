// The fault handlers and the exception dispatcher (see win/crt.h and
// platform/fault.h).
//
// A fault signal becomes an exception record and a context, which go
// through the vectored chain, then the filter, all on the faulting thread
// (on its alternate signal stack, so a stack overflow can still be
// handled).  Nothing here allocates or locks: the slots are read lock-free
// and the record and context live on the signal stack.  A thread that
// faults or raises again while it dispatches ends the process with exit
// code 3, since the fault path itself is broken then.
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "fault_internal.h"
#include "platform/fault.h"
#include "platform/hooks.h"
#include "platform/syscalls.h"
#include "platform/thread.h"
#include "signal_internal.h"

namespace QZPLAT {
namespace {

// The position of a signal here is also its slot in g_aPrevious, so both are walked with the same
// index.
constexpr int c_anFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP};
constexpr size_t c_nFaultSignals = sizeof c_anFaultSignals / sizeof c_anFaultSignals[0];
constexpr int c_nReentryExitCode = 3;
// A fault this close to the stack pointer is the stack failing to grow.
constexpr uintptr_t c_cbStackOverflowReach = 64 * 1024;

// The exception codes as Windows numbers them, so that handlers written for Windows can compare
// ExceptionCode with the values they know.
constexpr DWORD c_dwAccessViolation = 0xC0000005;
constexpr DWORD c_dwInPageError = 0xC0000006;
constexpr DWORD c_dwMisalignment = 0x80000002;
constexpr DWORD c_dwBreakpoint = 0x80000003;
constexpr DWORD c_dwSingleStep = 0x80000004;
constexpr DWORD c_dwIllegalInstruction = 0xC000001D;
constexpr DWORD c_dwPrivInstruction = 0xC0000096;
constexpr DWORD c_dwStackOverflow = 0xC00000FD;
constexpr DWORD c_dwIntDivideByZero = 0xC0000094;
constexpr DWORD c_dwIntOverflow = 0xC0000095;
constexpr DWORD c_dwFltDivideByZero = 0xC000008E;
constexpr DWORD c_dwFltOverflow = 0xC0000091;
constexpr DWORD c_dwFltUnderflow = 0xC0000093;
constexpr DWORD c_dwFltInexact = 0xC000008F;
constexpr DWORD c_dwFltInvalid = 0xC0000090;
constexpr DWORD c_dwArrayBounds = 0xC000008C;

// Page-fault error code bits of x86-64.
constexpr greg_t c_nPageFaultWrite = 0x2;
constexpr greg_t c_nPageFaultFetch = 0x10;

// Makes installing and removing the handlers one step for other threads. The signal path never
// takes it, as the interrupted thread might be holding it.
constinit std::mutex g_installLock;
// Written only under g_installLock; atomic so that FaultHandlersInstalled can read it without the
// lock.
constinit std::atomic<bool> g_bInstalled{false};
// The actions that were in force before OnFault was installed. They are put back on removal, and
// by OnFault itself when nobody handles a fault.
struct sigaction g_aPrevious[c_nFaultSignals];

// An unlisted signal would give slot 0, but OnFault is installed only for the listed ones.
size_t IndexOf(int sig) {
    for (size_t i = 0; i < c_nFaultSignals; ++i) {
        if (c_anFaultSignals[i] == sig) return i;
    }
    return 0;
}

// Marks the thread as dispatching and ends the process if it already was. _exit may be called in a
// signal handler and runs no exit handlers, which might fault again. Each caller must clear the
// mark after Dispatch, or the thread's next exception would count as a re-entry.
void EnterDispatcher() {
    if (SetThreadInFaultDispatcher(true)) _exit(c_nReentryExitCode);
}

// Serves both a signal's context and one taken with getcontext. The copy goes one way: changes
// that a handler makes to the CONTEXT do not reach the registers of the thread.
void FillContext(const ucontext_t& uc, CONTEXT* pContext) {
    const greg_t* g = uc.uc_mcontext.gregs;
    pContext->R15 = static_cast<DWORD64>(g[REG_R15]);
    pContext->R14 = static_cast<DWORD64>(g[REG_R14]);
    pContext->R13 = static_cast<DWORD64>(g[REG_R13]);
    pContext->R12 = static_cast<DWORD64>(g[REG_R12]);
    pContext->Rbp = static_cast<DWORD64>(g[REG_RBP]);
    pContext->Rbx = static_cast<DWORD64>(g[REG_RBX]);
    pContext->R11 = static_cast<DWORD64>(g[REG_R11]);
    pContext->R10 = static_cast<DWORD64>(g[REG_R10]);
    pContext->R9 = static_cast<DWORD64>(g[REG_R9]);
    pContext->R8 = static_cast<DWORD64>(g[REG_R8]);
    pContext->Rax = static_cast<DWORD64>(g[REG_RAX]);
    pContext->Rcx = static_cast<DWORD64>(g[REG_RCX]);
    pContext->Rdx = static_cast<DWORD64>(g[REG_RDX]);
    pContext->Rsi = static_cast<DWORD64>(g[REG_RSI]);
    pContext->Rdi = static_cast<DWORD64>(g[REG_RDI]);
    pContext->Rip = static_cast<DWORD64>(g[REG_RIP]);
    pContext->EFlags = static_cast<DWORD64>(g[REG_EFL]);
    pContext->Rsp = static_cast<DWORD64>(g[REG_RSP]);
    // Linux packs several segment registers into this one slot, with CS in the lowest 16 bits.
    pContext->SegCs = static_cast<DWORD64>(g[REG_CSGSFS]) & 0xFFFF;
    pContext->ContextFlags = CONTEXT_INTEGER;
}

// The Windows layout for access faults: first the kind of access (0 read, 1 write, 8 execute),
// then the data address.
void SetAccessParameters(EXCEPTION_RECORD* pRecord, ULONG_PTR nKind, const void* pAddress) {
    pRecord->NumberParameters = 2;
    pRecord->ExceptionInformation[0] = nKind;
    pRecord->ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(pAddress);
}

// The exception code of a fault signal and its parameters.
void FillRecord(int sig, const siginfo_t& info, const ucontext_t& uc, EXCEPTION_RECORD* pRecord) {
    const greg_t* g = uc.uc_mcontext.gregs;
    // The instruction that was running, not the address it tried to reach; that one goes into the
    // parameters.
    pRecord->ExceptionAddress = reinterpret_cast<PVOID>(g[REG_RIP]);
    switch (sig) {
        case SIGSEGV: {
            const uintptr_t nAddress = reinterpret_cast<uintptr_t>(info.si_addr);
            const uintptr_t nSp = static_cast<uintptr_t>(g[REG_RSP]);
            // Subtracts the smaller from the larger, since the unsigned difference would wrap
            // around when the address lies below the stack pointer.
            const uintptr_t nDistance = nAddress > nSp ? nAddress - nSp : nSp - nAddress;
            // A positive si_code means that the kernel raised the signal, not another process or
            // raise. A fault 8 bytes below the stack pointer counts as stack overflow, one exactly
            // 65536 bytes away as an access violation. Address 0 is left out, so a null pointer is
            // always an access violation.
            const bool bStack = info.si_code > 0 && nAddress != 0 && nDistance < c_cbStackOverflowReach;
            pRecord->ExceptionCode = bStack ? c_dwStackOverflow : c_dwAccessViolation;
            // The fetch bit is tested first, so a failed jump is reported as 8. An error code of
            // 0x6 has the write bit but not the fetch bit and gives 1.
            const ULONG_PTR nKind = (g[REG_ERR] & c_nPageFaultFetch) != 0   ? 8
                                    : (g[REG_ERR] & c_nPageFaultWrite) != 0 ? 1
                                                                            : 0;
            SetAccessParameters(pRecord, nKind, info.si_addr);
            break;
        }
        case SIGBUS:
            if (info.si_code == BUS_ADRALN) {
                // No parameters here: NumberParameters keeps the 0 that the caller's zeroed record
                // started with.
                pRecord->ExceptionCode = c_dwMisalignment;
            } else {
                pRecord->ExceptionCode = c_dwInPageError;
                SetAccessParameters(pRecord, (g[REG_ERR] & c_nPageFaultWrite) != 0 ? 1 : 0,
                                    info.si_addr);
            }
            break;
        case SIGILL:
            pRecord->ExceptionCode = info.si_code == ILL_PRVOPC || info.si_code == ILL_PRVREG
                                         ? c_dwPrivInstruction
                                         : c_dwIllegalInstruction;
            break;
        case SIGFPE:
            switch (info.si_code) {
                case FPE_INTOVF:
                    pRecord->ExceptionCode = c_dwIntOverflow;
                    break;
                case FPE_FLTDIV:
                    pRecord->ExceptionCode = c_dwFltDivideByZero;
                    break;
                case FPE_FLTOVF:
                    pRecord->ExceptionCode = c_dwFltOverflow;
                    break;
                case FPE_FLTUND:
                    pRecord->ExceptionCode = c_dwFltUnderflow;
                    break;
                case FPE_FLTRES:
                    pRecord->ExceptionCode = c_dwFltInexact;
                    break;
                case FPE_FLTINV:
                    pRecord->ExceptionCode = c_dwFltInvalid;
                    break;
                case FPE_FLTSUB:
                    pRecord->ExceptionCode = c_dwArrayBounds;
                    break;
                // Takes integer division by zero and also a SIGFPE that was sent, whose si_code
                // names no arithmetic cause.
                default:
                    pRecord->ExceptionCode = c_dwIntDivideByZero;
                    break;
            }
            break;
        default:  // SIGTRAP
            pRecord->ExceptionCode = info.si_code == TRAP_TRACE ? c_dwSingleStep : c_dwBreakpoint;
            break;
    }
}

// The vectored chain, then the guard's filter, then the unhandled-exception
// filter.  The filter's "execute handler" counts as "continue search": no
// handler stands behind it.
LONG Dispatch(EXCEPTION_POINTERS* pPointers, PTOP_LEVEL_EXCEPTION_FILTER pfnGuard) {
    PVECTORED_EXCEPTION_HANDLER apfnChain[64];
    // Works on a copy of the chain in a fixed array, as nothing may be allocated here. The loop
    // checks 64 as well as nChain, so it stays inside the array even if the count is larger.
    const size_t nChain = CurrentVectoredExceptionHandlers(apfnChain, 64);
    for (size_t i = 0; i < nChain && i < 64; ++i) {
        // The first handler that wants to continue ends the search; any other answer passes the
        // exception on.
        if (apfnChain[i](pPointers) == EXCEPTION_CONTINUE_EXECUTION) {
            return EXCEPTION_CONTINUE_EXECUTION;
        }
    }
    if (pfnGuard != nullptr) {
        const LONG nResult = pfnGuard(pPointers);
        // "Execute handler" is passed on as well, because RaiseExceptionGuarded hands it to its
        // caller. OnFault gives no guard and so never sees that answer.
        if (nResult != EXCEPTION_CONTINUE_SEARCH) return nResult;
    }
    LPTOP_LEVEL_EXCEPTION_FILTER pfnFilter = CurrentUnhandledExceptionFilter();
    if (pfnFilter != nullptr && pfnFilter(pPointers) == EXCEPTION_CONTINUE_EXECUTION) {
        return EXCEPTION_CONTINUE_EXECUTION;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void OnFault(int sig, siginfo_t* pInfo, void* pvContext) {
    // The interrupted code may be about to read errno, so a fault that gets handled must not
    // change it.
    const int nSavedErrno = errno;
    EnterDispatcher();
    const ucontext_t& uc = *static_cast<const ucontext_t*>(pvContext);
    EXCEPTION_RECORD record = {};
    CONTEXT context = {};
    FillRecord(sig, *pInfo, uc, &record);
    FillContext(uc, &context);
    EXCEPTION_POINTERS pointers = {&record, &context};
    const LONG nResult = Dispatch(&pointers, nullptr);
    SetThreadInFaultDispatcher(false);
    errno = nSavedErrno;
    if (nResult == EXCEPTION_CONTINUE_EXECUTION) return;
    // Nobody handles it: the previous action takes over.  A fault that an
    // instruction caused happens again on return; a trap or a signal that
    // was sent does not, so it is raised again.
    g_sys.sigaction(sig, &g_aPrevious[IndexOf(sig)], nullptr);
    // On return the faulting instruction runs again and meets the previous action, with the
    // original registers in place for a debugger or core dump.
    if (sig != SIGTRAP && pInfo->si_code > 0) return;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // If the signal were blocked, raise would only leave it pending and the thread would run on.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);
}

}  // namespace

// Compares the wanted state with the present one, so it can be called after any change to the
// hooks: the first hook installs the handlers, the loss of the last one removes them.
void UpdateFaultHandlers() {
    std::lock_guard<std::mutex> guard(g_installLock);
    const bool bWanted = AnyExceptionHookSet();
    // Installing twice would store OnFault itself in g_aPrevious. An unhandled fault would then
    // restore OnFault and come back without end.
    if (bWanted == g_bInstalled.load()) return;
    if (bWanted) {
        EnsureAltSignalStack();
        struct sigaction sa = {};
        sa.sa_sigaction = OnFault;
        // SA_NODEFER: a fault inside a handler comes back here, to the
        // re-entry guard, instead of killing the process unseen.
        sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
        // Blocks no other signal either, so a different fault inside a handler also reaches the
        // re-entry guard.
        sigemptyset(&sa.sa_mask);
        for (size_t i = 0; i < c_nFaultSignals; ++i) {
            g_sys.sigaction(c_anFaultSignals[i], &sa, &g_aPrevious[i]);
        }
    } else {
        for (size_t i = 0; i < c_nFaultSignals; ++i) {
            g_sys.sigaction(c_anFaultSignals[i], &g_aPrevious[i], nullptr);
        }
    }
    g_bInstalled.store(bWanted);
    SetCrashHooksActive(bWanted);
}

bool FaultHandlersInstalled() { return g_bInstalled.load(); }

// Raises an exception in software, through the same dispatcher as a fault. It returns only if a
// handler continues a continuable exception or the guard answers "execute handler"; otherwise the
// process ends. It must not be inlined, or __builtin_return_address(0) would give the return
// address of an outer function.
__attribute__((noinline)) LONG RaiseExceptionGuarded(DWORD dwCode, DWORD dwFlags, DWORD nArgs,
                                                     const ULONG_PTR* pArgs,
                                                     PTOP_LEVEL_EXCEPTION_FILTER pfnGuard) {
    EnterDispatcher();
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = dwCode;
    // The other flag bits are dropped, so handlers see either 0 or EXCEPTION_NONCONTINUABLE.
    record.ExceptionFlags = dwFlags & EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = __builtin_return_address(0);
    record.NumberParameters = nArgs < EXCEPTION_MAXIMUM_PARAMETERS ? nArgs : EXCEPTION_MAXIMUM_PARAMETERS;
    // With a null pArgs the count stays as given and the parameters read as 0.
    for (DWORD i = 0; i < record.NumberParameters && pArgs != nullptr; ++i) {
        record.ExceptionInformation[i] = pArgs[i];
    }
    CONTEXT context = {};
    ucontext_t uc;
    // These are the registers inside this function, not those at the raise. If getcontext fails,
    // the context stays zeroed.
    if (getcontext(&uc) == 0) FillContext(uc, &context);
    EXCEPTION_POINTERS pointers = {&record, &context};
    const LONG nResult = Dispatch(&pointers, pfnGuard);
    SetThreadInFaultDispatcher(false);
    const bool bContinued = nResult == EXCEPTION_CONTINUE_EXECUTION;
    // "Continue" is not accepted for a noncontinuable exception, which goes on to the abort below.
    if (bContinued && (record.ExceptionFlags & EXCEPTION_NONCONTINUABLE) == 0) return nResult;
    if (nResult == EXCEPTION_EXECUTE_HANDLER) return nResult;
    RaiseWithDefaultAction(SIGABRT);
    // Reached only if the signal did not end the process. 128 plus the signal number, here 134, is
    // what a shell reports for a death by SIGABRT.
    _exit(128 + SIGABRT);
}

}  // namespace QZPLAT

// Passes no guard, so it returns only when a handler or the filter continued a continuable
// exception.
extern "C" void RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags,
                               DWORD nNumberOfArguments, const ULONG_PTR* lpArguments) {
    QZPLAT::RaiseExceptionGuarded(dwExceptionCode, dwExceptionFlags, nNumberOfArguments,
                                  lpArguments, nullptr);
}
