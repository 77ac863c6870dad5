// The one table of calls through which the platform layer reaches the
// system.  Every entry starts out pointing at the real call; a test may
// replace an entry to inject a failure ("fail the n-th write with ENOSPC"),
// to pause a call and force an interleaving, or to count requested delays
// instead of sleeping.  Replacing entries is not thread-safe: do it while
// no other thread uses the layer, and restore it afterwards (ScopedSysCall).
//
// Entries return what the system call returns and report failure through
// errno, exactly like the call they stand for.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace QZPLAT {

struct SysCalls {
    // Files and folders.
    int (*open)(const char* path, int flags, mode_t mode);
    int (*openat)(int dirfd, const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, size_t n);
    ssize_t (*write)(int fd, const void* buf, size_t n);
    ssize_t (*pread)(int fd, void* buf, size_t n, off_t off);
    ssize_t (*pwrite)(int fd, const void* buf, size_t n, off_t off);
    off_t (*lseek)(int fd, off_t off, int whence);
    int (*ftruncate)(int fd, off_t len);
    int (*fsync)(int fd);
    int (*fdatasync)(int fd);
    int (*fstat)(int fd, struct stat* st);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*fstatat)(int dirfd, const char* path, struct stat* st, int flags);
    int (*rename)(const char* from, const char* to);
    int (*renameat2)(int olddirfd, const char* from, int newdirfd, const char* to,
                     unsigned flags);
    int (*unlink)(const char* path);
    int (*unlinkat)(int dirfd, const char* path, int flags);
    int (*mkdir)(const char* path, mode_t mode);
    int (*mkdirat)(int dirfd, const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    int (*fchmod)(int fd, mode_t mode);
    int (*fchmodat)(int dirfd, const char* path, mode_t mode, int flags);
    int (*futimens)(int fd, const struct timespec times[2]);
    int (*fchown)(int fd, uid_t uid, gid_t gid);
    ssize_t (*readlink)(const char* path, char* buf, size_t n);
    int (*faccessat)(int dirfd, const char* path, int mode, int flags);
    int (*fcntl_lock)(int fd, int cmd, struct flock* lock);  // F_OFD_SETLK & co.
    int (*fcntl_int)(int fd, int cmd, int arg);              // F_GETFL, F_SETFD ...
    DIR* (*fdopendir)(int fd);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*posix_fadvise)(int fd, off_t off, off_t len, int advice);
    int (*posix_fallocate)(int fd, off_t off, off_t len);
    int (*pipe2)(int fds[2], int flags);
    int (*dup)(int fd);

    // Memory.
    void* (*mmap)(void* addr, size_t len, int prot, int flags, int fd, off_t off);
    int (*munmap)(void* addr, size_t len);

    // Processes.
    int (*posix_spawn)(pid_t* pid, const char* path, const posix_spawn_file_actions_t* fa,
                       const posix_spawnattr_t* attr, char* const argv[], char* const envp[]);
    pid_t (*waitpid)(pid_t pid, int* status, int options);
    int (*kill)(pid_t pid, int sig);

    // Clocks, sleeps and waits.  Every timed wait of the layer goes through
    // cond_timedwait (absolute CLOCK_MONOTONIC deadline) or nanosleep, so a
    // test can count the requested delays instead of sleeping.
    int (*clock_gettime)(clockid_t clk, struct timespec* ts);
    int (*nanosleep)(const struct timespec* req, struct timespec* rem);
    int (*cond_timedwait)(pthread_cond_t* cond, pthread_mutex_t* mutex,
                          const struct timespec* abstime);
    int (*poll)(struct pollfd* fds, nfds_t n, int timeout_ms);
    int (*getrusage)(int who, struct rusage* usage);

    // --- Synchronisation, memory, processes, threads, time (more entries).
    int (*eventfd)(unsigned initval, int flags);
    int (*pthread_create)(pthread_t* thread, const pthread_attr_t* attr,
                          void* (*start)(void*), void* arg);
    // The auxiliary vector (AT_SECURE: started with raised privileges).
    unsigned long (*getauxval)(unsigned long type);


    // --- Environment, command line, run-time hooks, console (more entries).
    char* (*getcwd)(char* buf, size_t size);
    ssize_t (*getrandom)(void* buf, size_t n, unsigned flags);
    uid_t (*geteuid)(void);
    int (*sigaction)(int sig, const struct sigaction* act, struct sigaction* old);


    // --- Files, folders, listings, mappings (more entries).
    int (*memfd_create)(const char* name, unsigned flags);


    // --- Registry, event log (more entries).
    int (*socket)(int domain, int type, int protocol);
    ssize_t (*sendto)(int fd, const void* buf, size_t n, int flags, const struct sockaddr* addr,
                      socklen_t len);

    // --- Sockets and the resolver (more entries).
    int (*connect)(int fd, const struct sockaddr* addr, socklen_t len);
    ssize_t (*send)(int fd, const void* buf, size_t n, int flags);
    int (*getsockopt)(int fd, int level, int name, void* value, socklen_t* len);
    int (*getaddrinfo)(const char* node, const char* service, const struct addrinfo* hints,
                       struct addrinfo** res);
    void (*freeaddrinfo)(struct addrinfo* res);

    // --- Host information.
    int (*gethostname)(char* name, size_t len);
    int (*getdomainname)(char* name, size_t len);


};

// The live table.  Constant-initialised, so it is usable from any static
// initialiser.
extern SysCalls g_sys;

// The table as the process started (every entry the real call).
const SysCalls& RealSysCalls();

// Replaces one entry for the lifetime of the guard and restores the previous
// value afterwards.
template <class Fn>
class ScopedSysCall {
public:
    ScopedSysCall(Fn* slot, Fn replacement) : m_pSlot(slot), m_old(*slot) { *slot = replacement; }
    ~ScopedSysCall() { *m_pSlot = m_old; }
    ScopedSysCall(const ScopedSysCall&) = delete;
    ScopedSysCall& operator=(const ScopedSysCall&) = delete;

private:
    Fn* m_pSlot;
    Fn m_old;
};

}  // namespace QZPLAT
