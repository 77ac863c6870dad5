/*
 * Checks the process hooks by reading the runtime and platform slots back after Install and after
 * Restore, and the stress-test suffix by reading the process-wide value that ChooseLlSuffix
 * leaves. The first hook test fills the slots with known functions beforehand, so a restored value
 * can be told from a default one. Cases that end the process run inside EXPECT_EXIT, where a child
 * process takes the exit and the test program goes on. Slots, suffix and environment variables
 * belong to the whole process, so the order of steps within a test matters.
 */
#include "winmain.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <exception>

#include "platform/hooks.h"
#include "std/base/fatal.h"
#include "std/dumper/crashdump.h"
#include "std/stress/suffix.h"
#include "std/win32/environment.h"

namespace {

// Stand-ins for whatever the slots held before the entry point's hooks.
void PrevInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t) {
}
void PrevPurecall() {}
LONG WINAPI PrevFilter(PEXCEPTION_POINTERS) { return EXCEPTION_CONTINUE_SEARCH; }
LONG WINAPI OtherVectored(PEXCEPTION_POINTERS) { return EXCEPTION_CONTINUE_SEARCH; }
int PrevNewHandler(size_t) { return 0; }

// The slot values, read without changing them.
struct Slots {
    _invalid_parameter_handler pfnInvalidParameter;
    _purecall_handler pfnPurecall;
    LPTOP_LEVEL_EXCEPTION_FILTER pfnFilter;
    _PNH pfnNewHandler;
    int nNewMode;
    PVECTORED_EXCEPTION_HANDLER apVectored[4];
    size_t nVectored;

    // The runtime's setters return the value they replace, so the slot is emptied for a moment and
    // filled again at once. Call it only while no other thread can run into one of these handlers.
    static Slots Read() {
        Slots s{};
        s.pfnInvalidParameter = _set_invalid_parameter_handler(nullptr);
        _set_invalid_parameter_handler(s.pfnInvalidParameter);
        s.pfnPurecall = _set_purecall_handler(nullptr);
        _set_purecall_handler(s.pfnPurecall);
        s.pfnFilter = QZPLAT::CurrentUnhandledExceptionFilter();
        s.pfnNewHandler = _query_new_handler();
        s.nNewMode = _set_new_mode(0);
        _set_new_mode(s.nNewMode);
        // 4 is the capacity of apVectored. Entries beyond the returned count stay null from the
        // value initialisation above.
        s.nVectored = QZPLAT::CurrentVectoredExceptionHandlers(s.apVectored, 4);
        return s;
    }
};

TEST(ProcessHooksTest, InstallsInOrderAndRestoresExactlyTheSavedValues) {
    _set_invalid_parameter_handler(PrevInvalidParameter);
    _set_purecall_handler(PrevPurecall);
    SetUnhandledExceptionFilter(PrevFilter);
    // The 0 appends this handler at the end of the chain. It is there before Install runs, so
    // finding the crash handler at index 0 later shows that Install put its own in front.
    PVOID hOther = AddVectoredExceptionHandler(0, OtherVectored);
    _set_new_handler(PrevNewHandler);
    // Mode 0 differs from the 1 that Install sets, so both the change and its undoing are visible.
    _set_new_mode(0);

    ProcessHooks hooks;
    hooks.Install();
    const Slots installed = Slots::Read();
    EXPECT_EQ(installed.pfnInvalidParameter, QZDUMPER::InvalidParameterHook);
    EXPECT_EQ(installed.pfnPurecall, QZDUMPER::PurecallHook);
    EXPECT_EQ(installed.pfnFilter, QZDUMPER::CrashUnhandledExceptionFilter);
    EXPECT_EQ(installed.pfnNewHandler, QZDUMPER::CrashNewHandler);
    EXPECT_EQ(installed.nNewMode, 1);
    // ASSERT rather than EXPECT: with another count the indexed check below would say nothing, so
    // the test stops here.
    ASSERT_EQ(installed.nVectored, 2u);
    EXPECT_EQ(installed.apVectored[0], QZDUMPER::CrashVectoredHandler);  // first in the chain
    EXPECT_EQ(std::get_terminate(), QZDUMPER::CrashTerminateHandler);
    // _REPORT_ERRMODE only asks for the current mode and changes nothing, which lets the same
    // check run again after Restore.
    EXPECT_EQ(_set_error_mode(_REPORT_ERRMODE), _OUT_TO_STDERR);
    // A mask of 0 changes no bit and returns the current flags. Equality with _CALL_REPORTFAULT
    // alone means the bit for the abort message is off.
    EXPECT_EQ(_set_abort_behavior(0, 0), static_cast<unsigned int>(_CALL_REPORTFAULT));

    hooks.Restore();
    const Slots restored = Slots::Read();
    EXPECT_EQ(restored.pfnInvalidParameter, PrevInvalidParameter);
    EXPECT_EQ(restored.pfnPurecall, PrevPurecall);
    EXPECT_EQ(restored.pfnFilter, PrevFilter);
    EXPECT_EQ(restored.pfnNewHandler, PrevNewHandler);
    EXPECT_EQ(restored.nNewMode, 0);
    ASSERT_EQ(restored.nVectored, 1u);
    EXPECT_EQ(restored.apVectored[0], OtherVectored);
    // What stays: the terminate and signal handlers, the error mode and the
    // abort behaviour.
    EXPECT_EQ(std::get_terminate(), QZDUMPER::CrashTerminateHandler);
    // qzcrt_signal returns the handler it replaces, so these two checks also put the default
    // actions back, which Restore does not do.
    EXPECT_EQ(qzcrt_signal(SIGABRT, SIG_DFL), AbortSignalHandler);
    EXPECT_EQ(qzcrt_signal(SIGTERM, SIG_DFL), AbortSignalHandler);
    EXPECT_EQ(_set_error_mode(_REPORT_ERRMODE), _OUT_TO_STDERR);
    // The next test expects an empty vectored chain when it runs in the same process, so this
    // handler must not stay behind.
    RemoveVectoredExceptionHandler(hOther);
}

TEST(ProcessHooksTest, NoPreviousFilterLeavesTheCrashFilter) {
    // A null saved filter is the case in which Restore has nothing to put back, so the filter set
    // by Install remains.
    SetUnhandledExceptionFilter(nullptr);
    ProcessHooks hooks;
    hooks.Install();
    hooks.Restore();
    EXPECT_EQ(QZPLAT::CurrentUnhandledExceptionFilter(), QZDUMPER::CrashUnhandledExceptionFilter);
    EXPECT_EQ(QZPLAT::CurrentVectoredExceptionHandlers(nullptr, 0), 0u);
}

// Runs fnStop with the entry point's crash handling and hooks in place
// (no dumper sits beside the test program).
template <class F>
void WithHooks(F&& fnStop) {
    // A writable array, since the argument vector holds non-const pointers. Both arrays live until
    // fnStop returns, which keeps the stored command line valid during the stop.
    wchar_t szwProgram[] = L"prog";
    wchar_t* apszwArgs[] = {szwProgram, nullptr};
    QZSTD_SetCommandLine(1, apszwArgs);
    PrepareCrashHandling();
    ProcessHooks hooks;
    hooks.Install();
    fnStop();
}

// Five ways to die, two library stops, abort, a raised SIGTERM and terminate, must all give exit
// code 3. The hooks are installed in the child alone, so the parent's slots stay as they were. The
// empty pattern accepts any error output.
TEST(ProcessHooksTest, EveryFatalStopEndsWithTheCrashExitCode) {
    EXPECT_EXIT(WithHooks([] { QZSTD_FatalTrap(); }), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(WithHooks([] { QZSTD_FatalCrash(); }), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(WithHooks([] { std::abort(); }), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(WithHooks([] { raise(SIGTERM); }), ::testing::ExitedWithCode(3), "");
    EXPECT_EXIT(WithHooks([] { std::terminate(); }), ::testing::ExitedWithCode(3), "");
}

// Runs the entry point's suffix selection on an argument vector.
void Select(std::initializer_list<const wchar_t*> args) {
    std::vector<wchar_t*> vecArgs;
    for (const wchar_t* szw : args) {
        vecArgs.push_back(const_cast<wchar_t*>(szw));
    }
    // ChooseLlSuffix gets no count, so the null entry is what ends the vector.
    vecArgs.push_back(nullptr);
    ChooseLlSuffix(vecArgs.data());
}

TEST(SuffixSelectionTest, Cases) {
    // Without this a variable inherited from the caller's environment could supply a suffix where
    // the arguments give none.
    unsetenv("QZNUVY_ENV_SUFFIX");
    Select({L"prog", L"--stp", L"s1"});
    EXPECT_EQ(QZSTD::GetLlSuffix(), L"s1");
    // The option name is matched with its case: "--STP" is no option, s2 is not taken, and the s1
    // of the previous call is replaced by an empty suffix.
    Select({L"prog", L"--STP", L"s2"});
    EXPECT_EQ(QZSTD::GetLlSuffix(), L"");
    // Only lower-case "nostp" is special; in capitals it is an ordinary suffix.
    Select({L"prog", L"--stp", L"NOSTP"});
    EXPECT_EQ(QZSTD::GetLlSuffix(), L"NOSTP");
    // The first "--stp" wins, so b is ignored.
    Select({L"prog", L"--stp", L"a", L"--stp", L"b"});
    EXPECT_EQ(QZSTD::GetLlSuffix(), L"a");
    EXPECT_FALSE(QZSTD::IsNoMarkerLlSuffix());

    // "--stp" last: the environment decides, read live at the time of the
    // call, not from the snapshot taken before it was set.
    QZSTD_SnapshotEnvironment();
    setenv("QZNUVY_ENV_SUFFIX", "fromenv", 1);
    Select({L"prog", L"--stp"});
    EXPECT_EQ(QZSTD::GetLlSuffix(), L"fromenv");

    // The variable still holds "fromenv" here, so the empty result shows that "nostp" on the
    // command line also keeps the environment out. The flag tells this chosen "none" from a suffix
    // that was merely not given.
    Select({L"prog", L"--stp", L"nostp"});
    EXPECT_EQ(QZSTD::GetLlSuffix(), L"");
    EXPECT_TRUE(QZSTD::IsNoMarkerLlSuffix());
}

TEST(SuffixSelectionTest, RefusedSuffixEndsStartUpWithAMessage) {
    unsetenv("QZNUVY_ENV_SUFFIX");
    EXPECT_EXIT(Select({L"prog", L"--stp", L"a/b"}), ::testing::ExitedWithCode(1),
                "ternavo-notifier: Bad parameter \"--stp\": a stress-test suffix");
    // With no "--stp" in the vector the value comes from the environment, and the message names
    // the variable instead of the option. The tab is what gets this value refused.
    setenv("QZNUVY_ENV_SUFFIX", "tab\there", 1);
    EXPECT_EXIT(Select({L"prog"}), ::testing::ExitedWithCode(1),
                "ternavo-notifier: Bad parameter \"QZNUVY_ENV_SUFFIX\"");
}

}  // namespace
