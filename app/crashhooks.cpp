// The crash hooks' targets until the crash handling with dumps exists.
#include "app/crashhooks.h"

#include "std/base/fatal.h"
#include "std/trc/trace.h"

namespace {

const DWORD c_dwHeapCorruption = 0xC0000374;

}  // namespace

void CrashTerminateHandler() { QZSTD_TerminateSelf(); }

void InvalidParameterHook(const wchar_t* szwExpression, const wchar_t* szwFunction,
                          const wchar_t* szwFile, unsigned int nLine, uintptr_t nReserved) {
    // Traced first, because nothing after QZSTD_TerminateSelf runs.
    QZSTDTRC::Trace(
        1, L"STDRPTHOOK",
        L"Invalid_parameter_hook, expression: %ls, function:%ls, file: %ls, line: %u\n\n",
        szwExpression, szwFunction, szwFile, nLine);
    QZSTD_TerminateSelf();
}

void PurecallHook() {
    QZSTDTRC::Trace(1, L"STDRPTHOOK", L"purecall_hook\n\n");
    QZSTD_TerminateSelf();
}

// There is no return statement because QZSTD_TerminateSelf does not come back.
LONG WINAPI CrashUnhandledExceptionFilter(PEXCEPTION_POINTERS pExceptionInfo) {
    QZSTD_TerminateSelf();
}

LONG WINAPI CrashVectoredHandler(PEXCEPTION_POINTERS pExceptionInfo) {
    // A vectored handler runs before the frame-based ones and also sees exceptions that other code
    // would go on to catch, so it acts on this one code alone. Both pointers are tested before the
    // record is read through them.
    if (pExceptionInfo != nullptr && pExceptionInfo->ExceptionRecord != nullptr &&
        pExceptionInfo->ExceptionRecord->ExceptionCode == c_dwHeapCorruption) {
        QZSTD_TerminateSelf();
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

int CrashNewHandler(size_t nSize) { QZSTD_TerminateSelf(); }
