// Writing an ELF core file of another process, which gdb opens with the
// program beside it: "gdb <program> <core>".
//
// The process is stopped through ptrace for the whole dump (every thread,
// also those started meanwhile) and resumes when the writer detaches.  The
// core holds every thread's registers (the chosen thread first, the one gdb
// shows), the process's auxiliary vector and mapped files (so gdb finds the
// executable and its libraries), and the contents of the mappings that hold
// the process's own data: readable anonymous memory and written pages of
// files; of a file mapping that was only read, just its first page when it
// starts the file (the ELF header).  Inaccessible reservations and
// reserve-only regions (a sanitizer's shadow) are left out.  Pages that
// cannot be read are written as zeros.
#pragma once

#include <sys/types.h>
#include <sys/user.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QZDUMP {

struct ThreadState {
    pid_t tid = 0;
    user_regs_struct regs = {};
    user_fpregs_struct fpregs = {};
    bool bHaveFpregs = false;
};

// The fault the core records for the chosen thread.
struct FaultInfo {
    int nSignal = 0;
    int nCode = 0;
    uint64_t nAddress = 0;
};

struct Mapping {
    uint64_t nStart = 0;
    uint64_t nEnd = 0;
    uint64_t nOffset = 0;
    bool bRead = false;
    bool bWrite = false;
    bool bExec = false;
    uint64_t nInode = 0;
    uint64_t cbAnonymous = 0;
    bool bNoReserve = false;
    std::string strPath;
    // Bytes of contents the core carries, from nStart.
    uint64_t cbContents = 0;
};

// Attaches to every thread of pid; false with a message when the process
// cannot be traced.  Threads that end meanwhile are dropped.
class TracedProcess {
public:
    explicit TracedProcess(pid_t pid) : m_pid(pid) {}
    ~TracedProcess();  // detaches
    TracedProcess(const TracedProcess&) = delete;
    TracedProcess& operator=(const TracedProcess&) = delete;

    bool Attach(std::string* pstrError);
    // Registers of every attached thread; tid first when it is one of them.
    std::vector<ThreadState> ReadThreads(pid_t tid) const;
    // Reads memory of the process; false when it cannot be read whole.
    bool ReadMemory(uint64_t nAddress, void* pBuffer, size_t cb) const;
    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid;
    std::vector<pid_t> m_aTids;
    int m_fdMem = -1;
};

// The mappings of pid with what the core carries of each.
std::vector<Mapping> ReadMappings(pid_t pid);

// Writes the core into fd; false with a message on failure.
bool WriteCore(int fd, const TracedProcess& process, const std::vector<ThreadState>& threads,
               const FaultInfo& fault, const std::vector<Mapping>& mappings,
               std::string* pstrError);

}  // namespace QZDUMP
