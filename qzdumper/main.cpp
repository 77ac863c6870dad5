// qzdumper: writes a core file of the crashed process that started it.
//
//   qzdumper <tid>*<pointers> <dump path> [--messagebox] -proj <project>
//            [--stp <prefix>]
//
// <tid> is the crashed thread, <pointers> the address (decimal) of the
// crash's exception pointers in the crashed process, 0 for none; with them
// the core shows the crashed thread with its registers at the fault.  Only
// the process that started the dumper is dumped.  The core goes to a
// temporary name in the dump folder (created 0700), file mode 0600, and is
// renamed to the dump path when complete.  "--messagebox" is accepted and
// ignored; the project and the prefix are not used.
//
// Exit codes: 0 written; 2 bad arguments, or a process that cannot be
// dumped (no file is written); 1 the file could not be written.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "coredump.h"
#include "win/crt.h"

namespace {

constexpr int c_nExitWritten = 0;
constexpr int c_nExitWriteFailed = 1;
constexpr int c_nExitBadInput = 2;

const char c_szUsage[] =
    "usage: qzdumper <tid>*<pointers> <dump path> [--messagebox] -proj <project> "
    "[--stp <prefix>]";

int Fail(int nExitCode, const char* szFormat, ...) {
    va_list args;
    va_start(args, szFormat);
    std::fputs("qzdumper: ", stderr);
    std::vfprintf(stderr, szFormat, args);
    std::fputc('\n', stderr);
    va_end(args);
    return nExitCode;
}

// A decimal number of the whole text, at most nMax.
bool ParseDecimal(const std::string& str, unsigned long long nMax, unsigned long long* pn) {
    if (str.empty() || str.size() > 20) return false;
    unsigned long long n = 0;
    for (char c : str) {
        if (c < '0' || c > '9') return false;
        const unsigned long long nDigit = static_cast<unsigned long long>(c - '0');
        if (n > (nMax - nDigit) / 10) return false;
        n = n * 10 + nDigit;
    }
    *pn = n;
    return true;
}

struct Arguments {
    pid_t tid = 0;
    uint64_t nPointers = 0;
    std::string strDumpPath;
};

bool ParseArguments(int argc, char** argv, Arguments* pArgs) {
    if (argc < 5) return false;
    const std::string strCrash = argv[1];
    const size_t nStar = strCrash.find('*');
    unsigned long long nTid = 0;
    unsigned long long nPointers = 0;
    if (nStar == std::string::npos ||
        !ParseDecimal(strCrash.substr(0, nStar), 0x7FFFFFFF, &nTid) || nTid == 0 ||
        !ParseDecimal(strCrash.substr(nStar + 1), ~0ull, &nPointers)) {
        return false;
    }
    pArgs->tid = static_cast<pid_t>(nTid);
    pArgs->nPointers = nPointers;
    pArgs->strDumpPath = argv[2];
    if (pArgs->strDumpPath.empty() || pArgs->strDumpPath.back() == '/') return false;
    bool bProject = false;
    for (int i = 3; i < argc; ++i) {
        const std::string strArg = argv[i];
        if (strArg == "--messagebox") continue;
        if ((strArg == "-proj" || strArg == "--stp") && i + 1 < argc) {
            bProject = bProject || strArg == "-proj";
            ++i;
            continue;
        }
        return false;
    }
    return bProject;
}

// The process a thread belongs to; 0 when the thread does not exist.
pid_t ProcessOfThread(pid_t tid) {
    std::ifstream in("/proc/" + std::to_string(tid) + "/status");
    std::string strLine;
    while (std::getline(in, strLine)) {
        if (strLine.rfind("Tgid:", 0) == 0) return static_cast<pid_t>(std::atol(strLine.c_str() + 5));
    }
    return 0;
}

int SignalOfException(DWORD dwCode) {
    switch (dwCode) {
        case 0xC0000005:
        case 0xC00000FD:
            return SIGSEGV;
        case 0xC0000006:
        case 0x80000002:
            return SIGBUS;
        case 0xC000001D:
        case 0xC0000096:
            return SIGILL;
        case 0x80000003:
        case 0x80000004:
            return SIGTRAP;
        default:
            return (dwCode >= 0xC000008C && dwCode <= 0xC0000095) ? SIGFPE : SIGABRT;
    }
}

// The fault from the crashed process's exception pointers; the crashed
// thread's registers at the fault replace those it has now (inside the
// crash handler), all but the segment bases, which the context lacks.
void ApplyExceptionPointers(const QZDUMP::TracedProcess& process, uint64_t nPointers,
                            QZDUMP::ThreadState* pThread, QZDUMP::FaultInfo* pFault) {
    EXCEPTION_POINTERS pointers = {};
    if (nPointers == 0 || !process.ReadMemory(nPointers, &pointers, sizeof pointers)) return;
    EXCEPTION_RECORD record = {};
    if (pointers.ExceptionRecord != nullptr &&
        process.ReadMemory(reinterpret_cast<uint64_t>(pointers.ExceptionRecord), &record,
                           sizeof record)) {
        pFault->nSignal = SignalOfException(record.ExceptionCode);
        pFault->nCode = SI_KERNEL;
        if (record.NumberParameters >= 2) pFault->nAddress = record.ExceptionInformation[1];
    }
    CONTEXT context = {};
    if (pThread == nullptr || pointers.ContextRecord == nullptr ||
        !process.ReadMemory(reinterpret_cast<uint64_t>(pointers.ContextRecord), &context,
                            sizeof context) ||
        (context.ContextFlags & CONTEXT_INTEGER) != CONTEXT_INTEGER) {
        return;
    }
    user_regs_struct& r = pThread->regs;
    r.r15 = context.R15;
    r.r14 = context.R14;
    r.r13 = context.R13;
    r.r12 = context.R12;
    r.rbp = context.Rbp;
    r.rbx = context.Rbx;
    r.r11 = context.R11;
    r.r10 = context.R10;
    r.r9 = context.R9;
    r.r8 = context.R8;
    r.rax = context.Rax;
    r.rcx = context.Rcx;
    r.rdx = context.Rdx;
    r.rsi = context.Rsi;
    r.rdi = context.Rdi;
    r.orig_rax = ~0ull;
    r.rip = context.Rip;
    r.eflags = context.EFlags;
    r.rsp = context.Rsp;
}

// The dump folder (made 0700 when missing) as a descriptor; -1 with errno.
int OpenDumpFolder(const std::string& strFolder) {
    if (mkdir(strFolder.c_str(), 0700) != 0 && errno != EEXIST) return -1;
    const int fd = open(strFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st = {};
    if (fstat(fd, &st) != 0 || st.st_uid != geteuid()) {
        close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments args;
    if (!ParseArguments(argc, argv, &args)) return Fail(c_nExitBadInput, "%s", c_szUsage);
    const pid_t pid = ProcessOfThread(args.tid);
    if (pid == 0) return Fail(c_nExitBadInput, "thread %d does not exist", args.tid);
    if (pid != getppid()) {
        return Fail(c_nExitBadInput,
                    "thread %d is not a thread of the process that started the dumper", args.tid);
    }
    QZDUMP::TracedProcess process(pid);
    std::string strError;
    if (!process.Attach(&strError)) {
        return Fail(c_nExitBadInput, "cannot attach to process %d: %s", pid, strError.c_str());
    }
    std::vector<QZDUMP::ThreadState> threads = process.ReadThreads(args.tid);
    QZDUMP::FaultInfo fault;
    const bool bCrashedFirst = !threads.empty() && threads[0].tid == args.tid;
    ApplyExceptionPointers(process, args.nPointers, bCrashedFirst ? &threads[0] : nullptr, &fault);
    const std::vector<QZDUMP::Mapping> mappings = QZDUMP::ReadMappings(pid);

    const size_t nSlash = args.strDumpPath.rfind('/');
    const std::string strFolder =
        nSlash == std::string::npos ? "." : args.strDumpPath.substr(0, nSlash == 0 ? 1 : nSlash);
    const std::string strName =
        nSlash == std::string::npos ? args.strDumpPath : args.strDumpPath.substr(nSlash + 1);
    const int fdFolder = OpenDumpFolder(strFolder);
    if (fdFolder < 0) {
        return Fail(c_nExitWriteFailed, "cannot use the dump folder %s: %s", strFolder.c_str(),
                    std::strerror(errno));
    }
    const std::string strTemp = "." + strName + "." + std::to_string(getpid()) + ".tmp";
    const int fd = openat(fdFolder, strTemp.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        close(fdFolder);
        return Fail(c_nExitWriteFailed, "cannot create %s: %s", strTemp.c_str(),
                    std::strerror(errno));
    }
    bool bOk = QZDUMP::WriteCore(fd, process, threads, fault, mappings, &strError);
    if (bOk && fsync(fd) != 0) {
        strError = std::string("cannot write the core: ") + std::strerror(errno);
        bOk = false;
    }
    close(fd);
    if (bOk && renameat(fdFolder, strTemp.c_str(), fdFolder, strName.c_str()) != 0) {
        strError = std::string("cannot rename the core: ") + std::strerror(errno);
        bOk = false;
    }
    if (!bOk) {
        unlinkat(fdFolder, strTemp.c_str(), 0);
        close(fdFolder);
        return Fail(c_nExitWriteFailed, "%s", strError.c_str());
    }
    fsync(fdFolder);
    close(fdFolder);
    return c_nExitWritten;
}
