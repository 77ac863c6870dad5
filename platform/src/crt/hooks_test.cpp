/*
 * Checks the hook setters by storing values and comparing what later calls return, and checks
 * signal delivery by letting signals end a process. The slots belong to the whole process, so what
 * one test leaves in them is seen by the next, and CheckSlot expects to find each at its start
 * value. Tests that raise a signal do so in a forked child, whose handlers and limits do not reach
 * the test process, and read the outcome from its exit status.
 */
#include "platform/hooks.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "win/console.h"
#include "win/crt.h"

namespace {

// The tests only store the handlers from here to SignalB and compare their addresses.
int NewHandlerA(size_t) { return 0; }
int NewHandlerB(size_t) { return 1; }
void InvalidParameterA(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}
void InvalidParameterB(const wchar_t*, const wchar_t*, const wchar_t*, unsigned, uintptr_t) {}
void VoidA() {}
void VoidB() {}
LONG WINAPI FilterA(PEXCEPTION_POINTERS) { return EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI FilterB(PEXCEPTION_POINTERS) { return EXCEPTION_EXECUTE_HANDLER; }
void SignalA(int) {}
void SignalB(int) {}

// Each slot: set a, then b, then put the start value back; every call must
// return what was stored before it.
template <class T>
void CheckSlot(const char* name, const std::function<T(T)>& set, T start, T a, T b) {
    // A set call reveals only what was stored before it, so each store is confirmed by the call
    // after it. The fourth call is there to prove that the start value was really put back.
    EXPECT_EQ(set(a), start) << name;
    EXPECT_EQ(set(b), a) << name;
    EXPECT_EQ(set(start), b) << name;
    EXPECT_EQ(set(start), start) << name;
}

TEST(HookSlotTest, EachSetReturnsWhatWasStoredBefore) {
    CheckSlot<_PNH>("_set_new_handler", _set_new_handler, nullptr, NewHandlerA, NewHandlerB);
    CheckSlot<int>("_set_new_mode", _set_new_mode, 0, 1, 0);
    CheckSlot<_invalid_parameter_handler>("_set_invalid_parameter_handler",
                                          _set_invalid_parameter_handler, nullptr,
                                          InvalidParameterA, InvalidParameterB);
    CheckSlot<_purecall_handler>("_set_purecall_handler", _set_purecall_handler, nullptr, VoidA,
                                 VoidB);
    CheckSlot<qzcrt_unexpected_handler>("qzcrt_set_unexpected", qzcrt_set_unexpected, nullptr,
                                        VoidA, VoidB);
    CheckSlot<int>("_set_error_mode", _set_error_mode, _OUT_TO_DEFAULT, _OUT_TO_STDERR,
                   _OUT_TO_MSGBOX);
    CheckSlot<LPTOP_LEVEL_EXCEPTION_FILTER>("SetUnhandledExceptionFilter",
                                            SetUnhandledExceptionFilter, nullptr, FilterA, FilterB);
    CheckSlot<UINT>("SetErrorMode", SetErrorMode, 0, 0x8003, SEM_FAILCRITICALERRORS);
    // CheckSlot wants a setter with one argument, so the lambda fixes the signal number.
    CheckSlot<qzcrt_signal_handler>(
        "qzcrt_signal(SIGUSR1)", [](qzcrt_signal_handler h) { return qzcrt_signal(SIGUSR1, h); },
        SIG_DFL, SignalA, SignalB);
    CheckSlot<qzcrt_signal_handler>(
        "qzcrt_signal(SIGTERM)", [](qzcrt_signal_handler h) { return qzcrt_signal(SIGTERM, h); },
        SIG_DFL, SIG_IGN, SignalB);
}

TEST(HookSlotTest, QueriesAndInvalidValues) {
    _set_new_handler(NewHandlerA);
    EXPECT_EQ(_query_new_handler(), NewHandlerA);
    _set_new_handler(nullptr);

    _set_error_mode(_OUT_TO_STDERR);
    EXPECT_EQ(_set_error_mode(_REPORT_ERRMODE), _OUT_TO_STDERR);  // reports, changes nothing
    EXPECT_EQ(_set_error_mode(7), -1);
    EXPECT_EQ(_set_error_mode(_REPORT_ERRMODE), _OUT_TO_STDERR);

    // Only the bits of the mask change.
    EXPECT_EQ(_set_abort_behavior(0, _WRITE_ABORT_MSG), _WRITE_ABORT_MSG | _CALL_REPORTFAULT);
    // A mask of 0 selects no bits, which makes this call a plain read. It shows the effect of the
    // call before, whose own result was still the old value.
    EXPECT_EQ(_set_abort_behavior(0, 0), static_cast<unsigned>(_CALL_REPORTFAULT));

    errno = 0;
    // Valid signal numbers run from 1 to NSIG - 1, so 0 and NSIG are the nearest values outside on
    // either side.
    EXPECT_EQ(qzcrt_signal(0, SignalA), SIG_ERR);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(qzcrt_signal(NSIG, SignalA), SIG_ERR);

    // A set filter or vectored handler installs the fault handlers; with
    // both slots empty again the previous actions come back.
    struct sigaction before = {}, during = {}, after = {};
    sigaction(SIGSEGV, nullptr, &before);
    SetUnhandledExceptionFilter(FilterA);
    // The vectored handler is added before the filter is cleared, so the two slots are never both
    // empty here. What is read into during therefore shows that the vectored handler alone keeps
    // the fault handlers installed.
    PVOID h = AddVectoredExceptionHandler(1, FilterB);
    SetUnhandledExceptionFilter(nullptr);
    sigaction(SIGSEGV, nullptr, &during);
    // SA_SIGINFO passes the fault details to the handler. SA_ONSTACK runs it on the alternate
    // stack, without which a stack overflow would leave it no room to run.
    EXPECT_EQ(during.sa_flags & (SA_SIGINFO | SA_ONSTACK), SA_SIGINFO | SA_ONSTACK);
    RemoveVectoredExceptionHandler(h);
    sigaction(SIGSEGV, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler);
}

TEST(HookSlotTest, VectoredChainOrder) {
    PVOID hA = AddVectoredExceptionHandler(0, FilterA);
    PVOID hB = AddVectoredExceptionHandler(1, FilterB);  // to the front
    // A first argument of 0 appends and 1 goes to the front, so the order is now B, A, A. The same
    // function registered twice has two handles, and removing one leaves the other in place.
    PVOID hA2 = AddVectoredExceptionHandler(0, FilterA);
    ASSERT_NE(hA, nullptr);
    ASSERT_NE(hB, nullptr);
    ASSERT_NE(hA2, nullptr);
    EXPECT_NE(hA, hA2);
    PVECTORED_EXCEPTION_HANDLER chain[4] = {};
    ASSERT_EQ(QZPLAT::CurrentVectoredExceptionHandlers(chain, 4), 3u);
    EXPECT_EQ(chain[0], FilterB);
    EXPECT_EQ(chain[1], FilterA);
    EXPECT_EQ(chain[2], FilterA);

    EXPECT_NE(RemoveVectoredExceptionHandler(hA), 0u);
    EXPECT_EQ(RemoveVectoredExceptionHandler(hA), 0u);  // already removed
    int unknown = 0;
    EXPECT_EQ(RemoveVectoredExceptionHandler(&unknown), 0u);
    // Two handlers remain but only one may be copied. The result is the full count, so a caller
    // can tell that its array was too small.
    ASSERT_EQ(QZPLAT::CurrentVectoredExceptionHandlers(chain, 1), 2u);  // counts beyond nMax
    EXPECT_EQ(chain[0], FilterB);
    EXPECT_NE(RemoveVectoredExceptionHandler(hB), 0u);
    EXPECT_NE(RemoveVectoredExceptionHandler(hA2), 0u);
    EXPECT_EQ(QZPLAT::CurrentVectoredExceptionHandlers(chain, 4), 0u);
}

// Reports through the exit status: 40 + sig when the slot was already reset, which on Linux is 46
// for SIGABRT and 55 for SIGTERM, and 1 when it was not. It leaves with _exit, which may be called
// in a signal handler, whereas exit would run the atexit handlers and flush stdio.
void ReportAndExit(int sig) {
    // The slot is back at SIG_DFL while the handler runs.
    qzcrt_signal_handler now = qzcrt_signal(sig, SIG_DFL);
    _exit(now == SIG_DFL ? 40 + sig : 1);
}

BOOL WINAPI TakeEverything(DWORD) { return TRUE; }

// Keeps the children that call abort from leaving core files.
void NoCoreFiles() {
    struct rlimit rl = {0, 0};
    setrlimit(RLIMIT_CORE, &rl);
}

TEST(HookSlotTest, RaisedSignalsRunTheRunTimeHandler) {
    struct Row {
        const char* name;
        std::function<void()> raiseIt;
        int expected;
    } rows[] = {
        {"abort", [] { abort(); }, 40 + SIGABRT},
        {"raise(SIGTERM)", [] { raise(SIGTERM); }, 40 + SIGTERM},
        {"kill(self, SIGTERM)", [] { kill(getpid(), SIGTERM); }, 40 + SIGTERM},
    };
    for (const Row& r : rows) {
        // Each row needs its own child, because the handler ends the process.
        QZTEST::Child child = QZTEST::ForkChild([&] {
            NoCoreFiles();
            // Even with a console handler that takes every event.
            SetConsoleCtrlHandler(TakeEverything, TRUE);
            qzcrt_signal(SIGABRT, ReportAndExit);
            qzcrt_signal(SIGTERM, ReportAndExit);
            r.raiseIt();
            // Reached only when the signal did not end the child; 2 matches none of the expected
            // codes.
            return 2;
        });
        EXPECT_EQ(child.Wait(), r.expected) << r.name;
    }
}

TEST(HookSlotTest, IgnoredAndRestoredRunTimeSignals) {
    QZTEST::Child ignored = QZTEST::ForkChild([] {
        // With the signal ignored, raise simply returns and the child goes on to its normal end
        // with 0.
        qzcrt_signal(SIGTERM, SIG_IGN);
        raise(SIGTERM);
        return 0;
    });
    EXPECT_EQ(ignored.Wait(), 0);
    QZTEST::Child restored = QZTEST::ForkChild([] {
        qzcrt_signal(SIGTERM, ReportAndExit);
        qzcrt_signal(SIGTERM, SIG_DFL);
        raise(SIGTERM);
        return 0;
    });
    // 128 + 15 is 143. ReportAndExit would have given 55 and a child that survived the signal 0,
    // so the result shows that the default action was really back.
    EXPECT_EQ(restored.Wait(), 128 + SIGTERM);
}

}  // namespace
