// The C run-time stand-ins of the platform layer: the run-time and process
// hook slots, the locale and local-time calls, and the small UTF-8 file
// writer that trace files are written with.
//
// Names: a call whose Windows name glibc does not declare keeps that name
// (_wfopen, _ftelli64, _wsetlocale, _set_new_handler ...).  A call whose name
// glibc already uses for its own FILE or signal machinery carries the prefix
// qzcrt_ (qzcrt_fclose, qzcrt_fflush, qzcrt_signal ...), and the file type is
// QZCRT_FILE, never glibc's FILE, so the two sets never meet.
//
// Constants are glibc's own: locale categories (LC_ALL ...), buffering modes
// (_IOFBF, _IOLBF, _IONBF) and signal numbers (SIGABRT is 6 here, SIGTERM 15)
// come from <clocale>, <cstdio> and <csignal>.
#pragma once

#include <clocale>
#include <csignal>
#include <cstdio>
#include <ctime>

#include "win/base.h"

typedef int errno_t;

extern "C" {

// --- Run-time hook slots -------------------------------------------------
// Each set call stores its value and returns the previous one; all are
// thread-safe.  Only some of them act on Linux:
//   - the new handler is called by the layer's global operator new (every
//     form) when an allocation fails, with the requested size; a result of 0
//     makes the allocation fail (std::bad_alloc, or null for nothrow forms),
//     any other result retries it;
//   - the pure-call handler is called by the layer's __cxa_pure_virtual,
//     which aborts the process when the handler returns;
//   - the new mode, the invalid-parameter handler, the error mode, the abort
//     behaviour and the unexpected handler are stored only (glibc never calls
//     back through them).

typedef int (*_PNH)(size_t);
_PNH _set_new_handler(_PNH pNewHandler);
_PNH _query_new_handler(void);
int _set_new_mode(int newhandlermode);

typedef void (*_invalid_parameter_handler)(const wchar_t* expression, const wchar_t* function,
                                           const wchar_t* file, unsigned int line,
                                           uintptr_t reserved);
_invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler pNew);

typedef void (*_purecall_handler)(void);
_purecall_handler _set_purecall_handler(_purecall_handler pNew);

#define _OUT_TO_DEFAULT 0
#define _OUT_TO_STDERR 1
#define _OUT_TO_MSGBOX 2
#define _REPORT_ERRMODE 3
// Returns the previous mode; _REPORT_ERRMODE only reports it.  Another value
// returns -1 and changes nothing.
int _set_error_mode(int mode);

#define _WRITE_ABORT_MSG 0x1
#define _CALL_REPORTFAULT 0x2
// Sets the bits of mask to those of flags; returns the previous flags (both
// bits are set at start).
unsigned int _set_abort_behavior(unsigned int flags, unsigned int mask);

// Stands in for std::set_unexpected, which C++17 removed.
typedef void (*qzcrt_unexpected_handler)(void);
qzcrt_unexpected_handler qzcrt_set_unexpected(qzcrt_unexpected_handler pNew);

// The run-time `signal`.  Stores func (a function, SIG_DFL or SIG_IGN) for a
// Linux signal number and returns the previous one; SIG_ERR with errno EINVAL
// for a number outside 1..NSIG-1.  For SIGABRT and SIGTERM the stored
// function is what runs when the process raises the signal itself (abort(),
// raise()), in signal context, reset to SIG_DFL before the call as the
// Windows run-time does; SIG_IGN ignores such a signal.  A SIGTERM sent by
// another process never runs it: it is a console shutdown event
// (SetConsoleCtrlHandler), or ends the process when no console handler was
// ever registered.  For other signals the value is stored only.
typedef void (*qzcrt_signal_handler)(int);
qzcrt_signal_handler qzcrt_signal(int sig, qzcrt_signal_handler func);

// --- Exceptions and the process hook slots of kernel32 -----------------------
// Faults reach the slots once a filter or a vectored handler is set: the
// layer then handles SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGTRAP (SA_SIGINFO
// | SA_ONSTACK, on the thread's alternate signal stack) and turns each into
// an exception record.  Dispatch: the vectored chain from its front, then
// the filter.  A handler's EXCEPTION_CONTINUE_EXECUTION resumes the thread at
// the faulting point (or returns from RaiseException).  When no handler
// continues, the signal's previous action is put back and the fault is
// re-executed, or, for SIGTRAP and signals sent rather than caused by an
// instruction, the signal is raised again; an exception of RaiseException
// that nothing continues ends the process as abort() does.  A fault or a
// raise while the thread is already dispatching ends the process with exit
// code 3.  See platform/fault.h.

typedef struct _EXCEPTION_RECORD {
    DWORD ExceptionCode;
    DWORD ExceptionFlags;
    struct _EXCEPTION_RECORD* ExceptionRecord;
    PVOID ExceptionAddress;
    DWORD NumberParameters;
    ULONG_PTR ExceptionInformation[15];
} EXCEPTION_RECORD, *PEXCEPTION_RECORD;

// The processor state of an exception: the general registers of x86-64 in
// the order of the kernel's user_regs_struct (so the dumper reads them
// straight into a core file's thread status), then the context flags.
typedef struct _CONTEXT {
    DWORD64 R15, R14, R13, R12, Rbp, Rbx, R11, R10, R9, R8;
    DWORD64 Rax, Rcx, Rdx, Rsi, Rdi, OrigRax, Rip, SegCs, EFlags, Rsp, SegSs;
    DWORD64 FsBase, GsBase, SegDs, SegEs, SegFs, SegGs;
    DWORD ContextFlags;
} CONTEXT, *PCONTEXT;

// CONTEXT::ContextFlags: the general registers are filled in.
#define CONTEXT_INTEGER 0x00100002u

typedef struct _EXCEPTION_POINTERS {
    PEXCEPTION_RECORD ExceptionRecord;
    PCONTEXT ContextRecord;
} EXCEPTION_POINTERS, *PEXCEPTION_POINTERS;

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_NONCONTINUABLE 0x1u
#define EXCEPTION_MAXIMUM_PARAMETERS 15

typedef LONG(WINAPI* PTOP_LEVEL_EXCEPTION_FILTER)(PEXCEPTION_POINTERS ExceptionInfo);
typedef PTOP_LEVEL_EXCEPTION_FILTER LPTOP_LEVEL_EXCEPTION_FILTER;
typedef LONG(WINAPI* PVECTORED_EXCEPTION_HANDLER)(PEXCEPTION_POINTERS ExceptionInfo);

// Both slots are safe to change from any thread and are read in signal
// context without a lock.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER pNew);
// Adds a handler at the front of the chain when First is non-zero, else at
// its end; returns the handle for RemoveVectoredExceptionHandler (null with
// last error 8 when the chain's 64 places are taken).
PVOID AddVectoredExceptionHandler(ULONG First, PVECTORED_EXCEPTION_HANDLER Handler);
// Non-zero when the handle was registered; 0 otherwise.
ULONG RemoveVectoredExceptionHandler(PVOID Handle);

// Dispatches an exception with the caller's state as its context (up to 15
// arguments; more are cut).  Returns when a handler continues execution,
// unless the flags hold EXCEPTION_NONCONTINUABLE, which ends the process as
// an unhandled exception does.  Usable in signal context.
void RaiseException(DWORD dwExceptionCode, DWORD dwExceptionFlags, DWORD nNumberOfArguments,
                    const ULONG_PTR* lpArguments);

#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004u
#define SEM_NOOPENFILEERRORBOX 0x8000u
UINT SetErrorMode(UINT uMode);
// File names are always UTF-8 here; the call is recorded only.
void SetFileApisToANSI(void);

// --- Locale ---------------------------------------------------------------
// The layer never changes the C library's locale: number formatting and
// upper-casing stay locale-independent.  _wsetlocale records the name of the
// locale asked for (the user's default for "", resolved as setlocale would
// from LC_ALL, LC_CTYPE and LANG) and reports it; a locale the system does not
// have gives null and changes nothing.  The category is not kept apart: any
// valid category sets the one recorded name.

#define _ENABLE_PER_THREAD_LOCALE 0x1
#define _DISABLE_PER_THREAD_LOCALE 0x2
// Null locale: returns the recorded name.  The text stays valid until the
// next _wsetlocale on the same thread.
wchar_t* _wsetlocale(int category, const wchar_t* locale);
// Switches the calling thread between its own recorded locale and the
// process-wide one; 0 only reports.  Returns the previous setting
// (_ENABLE_PER_THREAD_LOCALE or _DISABLE_PER_THREAD_LOCALE), -1 for another
// value.
int _configthreadlocale(int per_thread_locale_type);

typedef struct qzcrt_locale* _locale_t;
// A locale object for text-to-number conversion; null (errno EINVAL) when
// the system has no such locale.
_locale_t _create_locale(int category, const char* locale);
void _free_locale(_locale_t locale);
// wcstod in the given locale ("C" when locale is null).
double _wcstod_l(const wchar_t* str, wchar_t** endptr, _locale_t locale);

// --- Local time -------------------------------------------------------------
// 64-bit seconds since 1970 into local broken-down time (localtime_r).  0,
// or EINVAL for a null argument or a negative time (the broken-down time is
// then filled with -1).
errno_t _localtime64_s(struct tm* ptm, const int64_t* ptime);
// Seconds west of UTC of the standard time of the local time zone (the
// daylight shift is not included).  EINVAL for a null argument.
errno_t _get_timezone(int32_t* pseconds);

// --- Trace-file writer and text-file reader ----------------------------------
// Streams over one file descriptor with their own buffer: write-only ("w",
// "a") or read-only ("r").  Text is written as UTF-8, without a byte-order
// mark and without line-end translation; lone surrogates become U+FFFD.
// Calls on one stream are serialised, except _getc_nolock and _filbuf, which
// the one thread reading a stream uses.  Failures set errno (they never
// change the last error).

// The read cursor of a stream: the bytes read ahead and not yet taken.
typedef struct QZCRT_IOBUF {
    char* _ptr;
    int32_t _cnt;
} QZCRT_IOBUF;
typedef struct QZCRT_FILE QZCRT_FILE;

// Opens a file.  mode: "w" (create or truncate), "a" (create or append) or
// "r" (read an existing regular file), optionally followed by "t", "b", "N"
// (not inherited: every file is close-on-exec here) and, for writing,
// ", ccs=UTF-8"; anything else is EINVAL.  Reading opens without blocking
// and refuses a folder (EISDIR) and a FIFO, socket or device (ENXIO); text
// is read as bytes.  For writing:
// The file is created with O_CREAT | O_EXCL | O_NOFOLLOW and mode 0600; a
// file that already exists is used only when it is a regular file owned by
// the effective user with one link (else EACCES; a symbolic link gives
// ELOOP).  Null on failure.
QZCRT_FILE* _wfopen(const wchar_t* filename, const wchar_t* mode);
// Sets the buffering.  Read streams: the size of the next reads ahead
// (_IONBF: one byte).  Write streams, after writing what is buffered: _IOFBF
// or _IOLBF
// (both full buffering, as on Windows) with size bytes (2 .. INT_MAX; the
// layer keeps its own buffer and ignores buffer), or _IONBF.  0, or
// non-zero (errno EINVAL) for a bad mode or size.
int qzcrt_setvbuf(QZCRT_FILE* stream, char* buffer, int mode, size_t size);
// Writes the buffered bytes.  0, or EOF when a write failed (the stream's
// buffer is emptied either way, so a later write does not repeat it).
int qzcrt_fflush(QZCRT_FILE* stream);
// The position, buffered bytes included: 32 bits (-1 with errno EINVAL
// beyond 2^31 - 1), and 64 bits.
int32_t qzcrt_ftell(QZCRT_FILE* stream);
int64_t _ftelli64(QZCRT_FILE* stream);
// Flushes and closes; the stream is freed whatever the result.  0, or EOF.
int qzcrt_fclose(QZCRT_FILE* stream);
// Raw bytes; returns the number of whole items taken.
size_t qzcrt_fwrite(const void* buffer, size_t size, size_t count, QZCRT_FILE* stream);
// Wide text, encoded as UTF-8.  0, or EOF on failure.
int qzcrt_fputws(const wchar_t* str, QZCRT_FILE* stream);
// Reads up to count items of size bytes; the number of whole items read.
// Fewer at the end of the file or on an error (qzcrt_ferror tells which).
size_t qzcrt_fread(void* buffer, size_t size, size_t count, QZCRT_FILE* stream);
// Moves the position (SEEK_SET, SEEK_CUR, SEEK_END) by a 32-bit offset; what
// was read ahead or is waiting to be written is dropped or written first.
// 0, or -1 with errno.
int qzcrt_fseek(QZCRT_FILE* stream, int32_t offset, int origin);
// Non-zero once a read of the stream failed.
int qzcrt_ferror(QZCRT_FILE* stream);
// Reads ahead and takes the first byte: the byte, or EOF at the end or on an
// error.  The slow path of _getc_nolock.
int _filbuf(QZCRT_FILE* stream);

}  // extern "C"

// The next byte of a read stream, or EOF; no lock is taken.
inline int _getc_nolock(QZCRT_FILE* stream) {
    QZCRT_IOBUF* pBuf = reinterpret_cast<QZCRT_IOBUF*>(stream);
    if (pBuf->_cnt > 0) {
        --pBuf->_cnt;
        return static_cast<unsigned char>(*pBuf->_ptr++);
    }
    return _filbuf(stream);
}
