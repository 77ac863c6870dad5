// Windows process and thread interfaces of the platform layer: ids,
// pseudo handles, threads, sleeping, ending the process and the debugger
// calls.
#pragma once

#include "win/base.h"

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000u

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

// How a process was started.  Here there is nothing to report: every field
// is 0 but cb.
typedef struct _STARTUPINFOW {
    DWORD cb;
    LPWSTR lpReserved;
    LPWSTR lpDesktop;
    LPWSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE* lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

extern "C" {

// Cached per process and per thread (the thread id is the kernel's tid);
// both stay right in the child of a fork.
DWORD GetCurrentProcessId(void);
DWORD GetCurrentThreadId(void);
// Pseudo handles: fixed values, valid only in the calling process/thread;
// CloseHandle on them is a successful no-op.
HANDLE GetCurrentProcess(void);
HANDLE GetCurrentThread(void);

// Starts a thread that runs lpStartAddress(lpParameter) on an alternate
// signal stack of its own; the handle is waitable (signalled when the
// routine has returned) and gives the routine's result to
// GetExitCodeThread.  dwStackSize 0 takes the default size.  dwCreationFlags
// may hold only STACK_SIZE_PARAM_IS_A_RESERVATION (else last error 87);
// security attributes are ignored.  Null with the last error set on failure.
// lpThreadId, when not null, receives the new thread's id.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                    LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter,
                    DWORD dwCreationFlags, LPDWORD lpThreadId);
// STILL_ACTIVE (259) while the thread runs, then the routine's result.
// FALSE with last error 6 for a handle that is not a thread of the layer.
BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// Fills the structure with zeros and its size.
void GetStartupInfoW(LPSTARTUPINFOW lpStartupInfo);

// Sleeps at least dwMilliseconds (INFINITE: for ever); a signal does not
// cut the sleep short.
void Sleep(DWORD dwMilliseconds);

// Only the current process can be terminated: it ends at once (_exit, no
// exit handlers run) with the low 8 bits of uExitCode as its status.  Any
// other handle gives FALSE with last error 6.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);

// TRUE while a tracer (a debugger) is attached to the process.
BOOL IsDebuggerPresent(void);
// Raises SIGTRAP when a debugger is attached, or when the crash hooks are
// active and the thread is not already inside the fault dispatcher
// (QZPLAT::SetCrashHooksActive, platform/thread.h); otherwise returns at
// once.
void DebugBreak(void);

}  // extern "C"
