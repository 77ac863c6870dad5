// The system-call table: every entry starts at the real call.  Variadic
// calls (open, fcntl) get fixed-signature wrappers so they can be replaced.
#include "platform/syscalls.h"

#include <stdio.h>
#include <sys/auxv.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/syscall.h>

namespace QZPLAT {
namespace {

// The mode is passed every time; open ignores it unless the flags can create a file.
int SysOpen(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int SysOpenAt(int dirfd, const char* path, int flags, mode_t mode) {
    return ::openat(dirfd, path, flags, mode);
}
int SysRenameAt2(int olddirfd, const char* from, int newdirfd, const char* to, unsigned flags) {
    // Goes by system-call number, so no C library wrapper is needed. syscall returns a long, -1
    // with errno set on failure, and the cast to int keeps that.
    return static_cast<int>(::syscall(SYS_renameat2, olddirfd, from, newdirfd, to, flags));
}
// The third argument of fcntl depends on the command, so there are two entries: this one for
// commands that take a struct flock pointer, and SysFcntlInt for those that take an int. Mixing
// them up would pass the kernel the wrong kind of argument.
int SysFcntlLock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
int SysFcntlInt(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int SysFstatAt(int dirfd, const char* path, struct stat* st, int flags) {
    return ::fstatat(dirfd, path, st, flags);
}
int SysStat(const char* path, struct stat* st) { return ::stat(path, st); }
int SysLstat(const char* path, struct stat* st) { return ::lstat(path, st); }
int SysFstat(int fd, struct stat* st) { return ::fstat(fd, st); }
int SysGetRusage(int who, struct rusage* usage) {
    // In C++ the GNU header may declare the first parameter as an enumeration, which an int does
    // not convert to by itself; the cast lets the table keep a plain int.
    return ::getrusage(static_cast<__rusage_who_t>(who), usage);
}

// Designated initialisers must follow the order in which SysCalls declares its members, so a new
// entry goes at the matching place here. The table is constant, which keeps the real calls
// reachable whatever happens to g_sys.
constexpr SysCalls c_real = {
    .open = SysOpen,
    .openat = SysOpenAt,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .lseek = ::lseek,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .fdatasync = ::fdatasync,
    .fstat = SysFstat,
    .stat = SysStat,
    .lstat = SysLstat,
    .fstatat = SysFstatAt,
    .rename = ::rename,
    .renameat2 = SysRenameAt2,
    .unlink = ::unlink,
    .unlinkat = ::unlinkat,
    .mkdir = ::mkdir,
    .mkdirat = ::mkdirat,
    .rmdir = ::rmdir,
    .fchmod = ::fchmod,
    .fchmodat = ::fchmodat,
    .futimens = ::futimens,
    .fchown = ::fchown,
    .readlink = ::readlink,
    .faccessat = ::faccessat,
    .fcntl_lock = SysFcntlLock,
    .fcntl_int = SysFcntlInt,
    .fdopendir = ::fdopendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .posix_fadvise = ::posix_fadvise,
    .posix_fallocate = ::posix_fallocate,
    .pipe2 = ::pipe2,
    .dup = ::dup,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .posix_spawn = ::posix_spawn,
    .waitpid = ::waitpid,
    .kill = ::kill,
    .clock_gettime = ::clock_gettime,
    .nanosleep = ::nanosleep,
    .cond_timedwait = ::pthread_cond_timedwait,
    .poll = ::poll,
    .getrusage = SysGetRusage,

    // --- Synchronisation, memory, processes, threads, time (more entries).
    .eventfd = ::eventfd,
    .pthread_create = ::pthread_create,
    .getauxval = ::getauxval,

    // --- Environment, command line, run-time hooks, console (more entries).
    .getcwd = ::getcwd,
    .getrandom = ::getrandom,
    .geteuid = ::geteuid,
    .sigaction = ::sigaction,

    // --- Files, folders, listings, mappings (more entries).
    .memfd_create = ::memfd_create,

    // --- Registry, event log (more entries).
    .socket = ::socket,
    .sendto = ::sendto,

    // --- Sockets and the resolver (more entries).
    .connect = ::connect,
    .send = ::send,
    .getsockopt = ::getsockopt,
    .getaddrinfo = ::getaddrinfo,
    .freeaddrinfo = ::freeaddrinfo,

    // --- Host information.
    .gethostname = ::gethostname,
    .getdomainname = ::getdomainname,

};

}  // namespace

// A writable copy of the real table, through which the layer makes its calls and in which a test
// can replace single entries. constinit has it filled before any dynamic initialisation, so
// start-up code in other files can use it. The entries have no lock: replace one only while no
// other thread may be calling through it.
constinit SysCalls g_sys = c_real;

// Gives the constant table and not g_sys, so a replacement function can forward to the real call
// without reaching itself.
const SysCalls& RealSysCalls() { return c_real; }

}  // namespace QZPLAT
