// The ELF core writer of the dumper (see coredump.h).
//
// File layout: the ELF header, the program headers (one PT_NOTE, then one
// PT_LOAD per mapping kept), the notes, then each mapping's contents at a
// page-aligned offset.  Notes, in the order the kernel writes them: the
// chosen thread's status, the process information, the fault's signal
// information, the auxiliary vector, the mapped files, the chosen thread's
// floating-point state; then status and floating-point state of every other
// thread.
#include "coredump.h"

#include <dirent.h>
#include <elf.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/procfs.h>
#include <sys/ptrace.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace QZDUMP {
namespace {

constexpr uint64_t c_cbPage = 4096;
// A no-reserve mapping this large is address space, not memory (the shadow
// of a sanitizer): it is left out.
constexpr uint64_t c_cbLargestNoReserve = uint64_t{1} << 30;
// A whole number of pages, so the page steps in CopyMemory fit a full chunk exactly; WriteCore
// allocates its buffer with this size.
constexpr size_t c_cbChunk = 1 << 20;
constexpr int c_nAttachRetryMs = 2000;
constexpr size_t c_nMaxLoads = 0xFFFE;

// Rounds up to a multiple of nAlign: with 4096, 4097 gives 8192 while 4096 and 0 stay as they are.
uint64_t AlignUp(uint64_t n, uint64_t nAlign) { return (n + nAlign - 1) / nAlign * nAlign; }

// Reads to the end of the stream without asking for a size, because files under /proc report a
// size of zero. A file that cannot be opened gives an empty string.
std::string ReadWhole(const std::string& strPath) {
    std::ifstream in(strPath, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The thread ids in ascending order. The digit test skips "." and "..". An unreadable folder gives
// an empty list, which Attach reports as a process without threads.
std::vector<pid_t> ListThreads(pid_t pid) {
    std::vector<pid_t> aTids;
    const std::string strFolder = "/proc/" + std::to_string(pid) + "/task";
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr) return aTids;
    while (dirent* pEntry = readdir(pDir)) {
        if (pEntry->d_name[0] >= '1' && pEntry->d_name[0] <= '9') {
            aTids.push_back(static_cast<pid_t>(std::strtol(pEntry->d_name, nullptr, 10)));
        }
    }
    closedir(pDir);
    std::sort(aTids.begin(), aTids.end());
    return aTids;
}

void SleepMs(int nMs) {
    struct timespec ts = {nMs / 1000, (nMs % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// Continues after short writes and interrupted calls; on false, part of the data may already be in
// the file.
bool WriteAll(int fd, const void* p, size_t cb) {
    const char* pc = static_cast<const char*>(p);
    while (cb > 0) {
        const ssize_t n = write(fd, pc, cb);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pc += n;
        cb -= static_cast<size_t>(n);
    }
    return true;
}

// Appends header, name and contents, with name and contents each padded to 4 bytes. The header
// keeps the unpadded lengths. Padding is computed from the size of the whole vector, which works
// because each note ends on a multiple of 4. For a first note with 5 bytes of contents: 12 + 5 =
// 17, padded to 20, then 25, padded to 28.
void AddNote(std::vector<char>& notes, uint32_t nType, const void* pDesc, size_t cbDesc) {
    static const char c_szName[] = "CORE";
    Elf64_Nhdr header = {};
    header.n_namesz = sizeof c_szName;
    header.n_descsz = static_cast<Elf64_Word>(cbDesc);
    header.n_type = nType;
    const char* p = reinterpret_cast<const char*>(&header);
    notes.insert(notes.end(), p, p + sizeof header);
    notes.insert(notes.end(), c_szName, c_szName + sizeof c_szName);
    notes.resize(AlignUp(notes.size(), 4), 0);
    const char* pd = static_cast<const char*>(pDesc);
    notes.insert(notes.end(), pd, pd + cbDesc);
    notes.resize(AlignUp(notes.size(), 4), 0);
}

// pFault is null for all threads but the chosen one, whose status alone then carries a signal.
void AddThreadStatus(std::vector<char>& notes, const ThreadState& thread, pid_t pid,
                     const FaultInfo* pFault) {
    elf_prstatus status = {};
    if (pFault != nullptr) {
        status.pr_info.si_signo = pFault->nSignal;
        status.pr_info.si_code = pFault->nCode;
        status.pr_cursig = static_cast<short>(pFault->nSignal);
    }
    status.pr_pid = thread.tid;
    status.pr_ppid = getppid();
    status.pr_pgrp = getpgid(pid);
    status.pr_sid = getsid(pid);
    // The registers are copied as raw bytes between two different types, so a difference in size
    // must stop the build.
    static_assert(sizeof status.pr_reg == sizeof thread.regs, "register layout");
    std::memcpy(&status.pr_reg, &thread.regs, sizeof thread.regs);
    status.pr_fpvalid = thread.bHaveFpregs ? 1 : 0;
    AddNote(notes, NT_PRSTATUS, &status, sizeof status);
}

void AddThreadFpregs(std::vector<char>& notes, const ThreadState& thread) {
    if (thread.bHaveFpregs) AddNote(notes, NT_FPREGSET, &thread.fpregs, sizeof thread.fpregs);
}

void AddProcessInfo(std::vector<char>& notes, pid_t pid) {
    elf_prpsinfo info = {};
    info.pr_sname = 'R';
    info.pr_pid = pid;
    info.pr_ppid = getppid();
    info.pr_pgrp = getpgid(pid);
    info.pr_sid = getsid(pid);
    const std::string strProc = "/proc/" + std::to_string(pid);
    std::string strComm = ReadWhole(strProc + "/comm");
    if (!strComm.empty() && strComm.back() == '\n') strComm.pop_back();
    std::strncpy(info.pr_fname, strComm.c_str(), sizeof info.pr_fname - 1);
    std::string strArgs = ReadWhole(strProc + "/cmdline");
    // The arguments are separated by zero bytes; without the replacement strncpy would stop after
    // the first one.
    std::replace(strArgs.begin(), strArgs.end(), '\0', ' ');
    while (!strArgs.empty() && strArgs.back() == ' ') strArgs.pop_back();
    // Copying one byte less than the field holds keeps the final zero of the cleared structure, so
    // long command lines are cut but stay terminated.
    std::strncpy(info.pr_psargs, strArgs.c_str(), sizeof info.pr_psargs - 1);
    struct stat st = {};
    if (stat(strProc.c_str(), &st) == 0) {
        info.pr_uid = st.st_uid;
        info.pr_gid = st.st_gid;
    }
    AddNote(notes, NT_PRPSINFO, &info, sizeof info);
}

void AddSignalInfo(std::vector<char>& notes, const FaultInfo& fault) {
    siginfo_t info = {};
    info.si_signo = fault.nSignal;
    info.si_code = fault.nCode;
    info.si_addr = reinterpret_cast<void*>(fault.nAddress);
    AddNote(notes, NT_SIGINFO, &info, sizeof info);
}

void AddMappedFiles(std::vector<char>& notes, const std::vector<Mapping>& mappings) {
    // The note starts with the number of files and the page size, then has three words per file
    // (start, end, offset in pages), then all names in the same order, each ended by a zero byte.
    // The first word is counted up in the loop; an offset of 8192 is stored as 2.
    std::vector<uint64_t> aWords = {0, c_cbPage};
    std::string strNames;
    for (const Mapping& m : mappings) {
        // Leaves out anonymous memory and bracketed names such as "[heap]", which have no file to
        // open.
        if (m.nInode == 0 || m.strPath.empty() || m.strPath[0] != '/') continue;
        aWords.push_back(m.nStart);
        aWords.push_back(m.nEnd);
        aWords.push_back(m.nOffset / c_cbPage);
        strNames += m.strPath;
        strNames += '\0';
        ++aWords[0];
    }
    std::vector<char> desc(aWords.size() * sizeof(uint64_t) + strNames.size());
    std::memcpy(desc.data(), aWords.data(), aWords.size() * sizeof(uint64_t));
    std::memcpy(desc.data() + aWords.size() * sizeof(uint64_t), strNames.data(), strNames.size());
    AddNote(notes, NT_FILE, desc.data(), desc.size());
}

bool IsZero(const char* p, size_t cb) {
    for (size_t i = 0; i < cb; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Copies [nStart, nStart + cb) of the process into fd; unreadable pages
// become zeros.
bool CopyMemory(int fd, const TracedProcess& process, uint64_t nStart, uint64_t cb,
                std::vector<char>& buffer) {
    for (uint64_t nDone = 0; nDone < cb;) {
        const size_t cbPart = static_cast<size_t>(std::min<uint64_t>(c_cbChunk, cb - nDone));
        // One unreadable page makes the read of the whole chunk fail, so the chunk is then read
        // again page by page and only the pages that fail become zeros.
        if (!process.ReadMemory(nStart + nDone, buffer.data(), cbPart)) {
            for (size_t nPage = 0; nPage < cbPart; nPage += c_cbPage) {
                const size_t cbPage = std::min<size_t>(c_cbPage, cbPart - nPage);
                if (!process.ReadMemory(nStart + nDone + nPage, buffer.data() + nPage, cbPage)) {
                    std::memset(buffer.data() + nPage, 0, cbPage);
                }
            }
        }
        // Pages of zeros become holes of a sparse file, as in the kernel's
        // cores: untouched stacks and heaps take no disk space.
        size_t nRun = 0;
        // The loop runs once more at nPage == cbPart to write the last run, so cb must be a whole
        // number of pages; otherwise the steps miss cbPart and the tail is not written. For three
        // pages of data, zeros, data: at 4096 the first page is written and the second skipped,
        // nRun becomes 8192, and the pass at 12288 writes the third.
        for (size_t nPage = 0; nPage <= cbPart; nPage += c_cbPage) {
            const size_t cbPage = std::min<size_t>(c_cbPage, cbPart - std::min(nPage, cbPart));
            const bool bZero = nPage < cbPart && IsZero(buffer.data() + nPage, cbPage);
            if (nPage < cbPart && !bZero) continue;
            if (nPage > nRun && !WriteAll(fd, buffer.data() + nRun, nPage - nRun)) return false;
            // Seeking alone does not lengthen the file; WriteCore sets the final size for a hole
            // at the end.
            if (bZero && lseek(fd, static_cast<off_t>(cbPage), SEEK_CUR) < 0) return false;
            nRun = nPage + cbPage;
        }
        nDone += cbPart;
    }
    return true;
}

}  // namespace

// Also releases the threads already seized when Attach fails halfway, since each is in m_aTids by
// then.
TracedProcess::~TracedProcess() {
    for (pid_t tid : m_aTids) ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
    if (m_fdMem >= 0) close(m_fdMem);
}

// Repeats the listing until a pass finds no new thread: threads not yet stopped can start others,
// and only a pass without news shows that all are held.
bool TracedProcess::Attach(std::string* pstrError) {
    struct timespec start = {};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        bool bNew = false;
        for (pid_t tid : ListThreads(m_pid)) {
            if (std::find(m_aTids.begin(), m_aTids.end(), tid) != m_aTids.end()) continue;
            if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                if (errno == ESRCH) continue;  // the thread ended meanwhile
                struct timespec now = {};
                clock_gettime(CLOCK_MONOTONIC, &now);
                const long nWaited =
                    (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
                // The crashed process allows the trace right after the
                // start: an early attempt may come before that.
                if (errno == EPERM && m_aTids.empty() && nWaited < c_nAttachRetryMs) {
                    SleepMs(10);
                    bNew = true;
                    break;
                }
                *pstrError = std::strerror(errno);
                return false;
            }
            // PTRACE_SEIZE does not stop the thread, so the interrupt asks for the stop and the
            // loop below waits for it; registers can be read only from a stopped thread.
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
            for (;;) {
                int nStatus = 0;
                // Without __WALL, waitpid would pass over threads made by clone that do not signal
                // their end with SIGCHLD.
                const pid_t r = waitpid(tid, &nStatus, __WALL);
                if (r < 0 && errno == EINTR) continue;
                if (r < 0 || WIFSTOPPED(nStatus)) break;
                if (WIFEXITED(nStatus) || WIFSIGNALED(nStatus)) break;
            }
            // A thread that ended during the wait is listed too; ReadThreads drops it when its
            // registers cannot be read.
            m_aTids.push_back(tid);
            bNew = true;
        }
        if (!bNew) break;
    }
    if (m_aTids.empty()) {
        *pstrError = "the process has no threads";
        return false;
    }
    const std::string strMem = "/proc/" + std::to_string(m_pid) + "/mem";
    m_fdMem = open(strMem.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_fdMem < 0) {
        *pstrError = std::string("cannot read its memory: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::vector<ThreadState> TracedProcess::ReadThreads(pid_t tid) const {
    std::vector<ThreadState> threads;
    for (pid_t t : m_aTids) {
        ThreadState state;
        state.tid = t;
        // A thread that has ended fails here and is left out, so the result can be shorter than
        // m_aTids or empty.
        if (ptrace(PTRACE_GETREGS, t, nullptr, &state.regs) != 0) continue;
        state.bHaveFpregs = ptrace(PTRACE_GETFPREGS, t, nullptr, &state.fpregs) == 0;
        // WriteCore gives the fault to threads[0], so the chosen thread must come first. When tid
        // is not among the threads, another one stands there, and the caller has to compare the
        // ids.
        if (t == tid) {
            threads.insert(threads.begin(), state);
        } else {
            threads.push_back(state);
        }
    }
    return threads;
}

// The address serves as the offset into the memory file. On false the buffer may be partly filled;
// CopyMemory overwrites it page by page in that case.
bool TracedProcess::ReadMemory(uint64_t nAddress, void* pBuffer, size_t cb) const {
    char* p = static_cast<char*>(pBuffer);
    while (cb > 0) {
        const ssize_t n = pread(m_fdMem, p, cb, static_cast<off_t>(nAddress));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        nAddress += static_cast<uint64_t>(n);
        cb -= static_cast<size_t>(n);
    }
    return true;
}

std::vector<Mapping> ReadMappings(pid_t pid) {
    std::vector<Mapping> mappings;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string strLine;
    while (std::getline(in, strLine)) {
        unsigned long long nStart = 0, nEnd = 0, nOffset = 0, nInode = 0;
        char szPerms[8] = {};
        unsigned nMajor = 0, nMinor = 0;
        int nPathAt = 0;
        // Tells the header line of a mapping from the field lines below it. "Anonymous:" even
        // starts with a hexadecimal digit, but the match ends at the missing dash, far below seven
        // values. %n is not counted and gives the column where the path starts.
        if (std::sscanf(strLine.c_str(), "%llx-%llx %7s %llx %x:%x %llu %n", &nStart, &nEnd,
                        szPerms, &nOffset, &nMajor, &nMinor, &nInode, &nPathAt) >= 7 &&
            std::strlen(szPerms) == 4) {
            Mapping m;
            m.nStart = nStart;
            m.nEnd = nEnd;
            m.nOffset = nOffset;
            m.nInode = nInode;
            m.bRead = szPerms[0] == 'r';
            m.bWrite = szPerms[1] == 'w';
            m.bExec = szPerms[2] == 'x';
            if (nPathAt > 0 && static_cast<size_t>(nPathAt) <= strLine.size()) {
                // Taking the rest of the line keeps paths with spaces whole; when the column
                // equals the line length the path is empty.
                m.strPath = strLine.substr(static_cast<size_t>(nPathAt));
            }
            mappings.push_back(m);
            continue;
        }
        // Field lines belong to the header last read; any before the first header are skipped.
        if (mappings.empty()) continue;
        Mapping& m = mappings.back();
        unsigned long long nKb = 0;
        if (std::sscanf(strLine.c_str(), "Anonymous: %llu kB", &nKb) == 1) {
            m.cbAnonymous = nKb * 1024;
        } else if (strLine.rfind("VmFlags:", 0) == 0) {
            // The added spaces let "nr" match as a whole word, also at the end of the line.
            m.bNoReserve = (" " + strLine + " ").find(" nr ") != std::string::npos;
        }
    }
    // Needs a second pass, because the anonymous size and the flags come on lines after the header
    // that creates the entry.
    for (Mapping& m : mappings) {
        const uint64_t cb = m.nEnd - m.nStart;
        if (!m.bRead || m.strPath == "[vvar]" || m.strPath == "[vsyscall]" ||
            (m.bNoReserve && cb > c_cbLargestNoReserve)) {
            m.cbContents = 0;
        } else if (m.nInode != 0 && m.cbAnonymous == 0) {
            m.cbContents = m.nOffset == 0 ? std::min(cb, c_cbPage) : 0;
        } else {
            m.cbContents = cb;
        }
    }
    return mappings;
}

// Builds the notes first and fixes every offset before writing, since the headers at the front
// hold the size of the notes and the place of each mapping. The process must stay attached
// throughout, because its memory is copied here.
bool WriteCore(int fd, const TracedProcess& process, const std::vector<ThreadState>& threads,
               const FaultInfo& fault, const std::vector<Mapping>& mappings,
               std::string* pstrError) {
    std::vector<char> notes;
    if (!threads.empty()) AddThreadStatus(notes, threads[0], process.pid(), &fault);
    AddProcessInfo(notes, process.pid());
    AddSignalInfo(notes, fault);
    const std::string strAuxv = ReadWhole("/proc/" + std::to_string(process.pid()) + "/auxv");
    AddNote(notes, NT_AUXV, strAuxv.data(), strAuxv.size());
    AddMappedFiles(notes, mappings);
    if (!threads.empty()) AddThreadFpregs(notes, threads[0]);
    for (size_t i = 1; i < threads.size(); ++i) {
        AddThreadStatus(notes, threads[i], process.pid(), nullptr);
        AddThreadFpregs(notes, threads[i]);
    }

    // Only readable mappings get a segment; an inaccessible reservation
    // holds nothing to show.
    std::vector<const Mapping*> loads;
    for (const Mapping& m : mappings) {
        // Repeats the size test of ReadMappings. A readable mapping with no contents, such as
        // "[vvar]", still gets a segment, so its address range shows in the core.
        const bool bReserveOnly = m.bNoReserve && m.nEnd - m.nStart > c_cbLargestNoReserve;
        if (m.bRead && !bReserveOnly && loads.size() < c_nMaxLoads) loads.push_back(&m);
    }
    const size_t nHeaders = 1 + loads.size();
    Elf64_Ehdr ehdr = {};
    std::memcpy(ehdr.e_ident, ELFMAG, SELFMAG);
    ehdr.e_ident[EI_CLASS] = ELFCLASS64;
    ehdr.e_ident[EI_DATA] = ELFDATA2LSB;
    ehdr.e_ident[EI_VERSION] = EV_CURRENT;
    ehdr.e_ident[EI_OSABI] = ELFOSABI_NONE;
    ehdr.e_type = ET_CORE;
    ehdr.e_machine = EM_X86_64;
    ehdr.e_version = EV_CURRENT;
    ehdr.e_phoff = sizeof ehdr;
    ehdr.e_ehsize = sizeof ehdr;
    ehdr.e_phentsize = sizeof(Elf64_Phdr);
    ehdr.e_phnum = static_cast<Elf64_Half>(nHeaders);

    std::vector<Elf64_Phdr> phdrs(nHeaders);
    const uint64_t nNotesAt = sizeof ehdr + nHeaders * sizeof(Elf64_Phdr);
    phdrs[0].p_type = PT_NOTE;
    phdrs[0].p_offset = nNotesAt;
    phdrs[0].p_filesz = notes.size();
    phdrs[0].p_align = 4;
    // With two mappings the notes start at 64 + 3 * 56 = 232; 5000 bytes of notes end at 5232, so
    // the first mapping goes to 8192. If it carries 4096 bytes, the second goes to 12288.
    uint64_t nAt = AlignUp(nNotesAt + notes.size(), c_cbPage);
    for (size_t i = 0; i < loads.size(); ++i) {
        const Mapping& m = *loads[i];
        Elf64_Phdr& ph = phdrs[i + 1];
        ph.p_type = PT_LOAD;
        ph.p_offset = nAt;
        ph.p_vaddr = m.nStart;
        // A file size below the memory size means that the core lacks the rest of the range, as
        // for code that was only read.
        ph.p_filesz = m.cbContents;
        ph.p_memsz = m.nEnd - m.nStart;
        ph.p_flags = (m.bRead ? PF_R : 0) | (m.bWrite ? PF_W : 0) | (m.bExec ? PF_X : 0);
        ph.p_align = c_cbPage;
        // A mapping without contents takes no space, so the next one gets the same offset.
        nAt += AlignUp(m.cbContents, c_cbPage);
    }

    std::vector<char> buffer(c_cbChunk);
    bool bOk = WriteAll(fd, &ehdr, sizeof ehdr) &&
               WriteAll(fd, phdrs.data(), phdrs.size() * sizeof(Elf64_Phdr)) &&
               WriteAll(fd, notes.data(), notes.size());
    // Follows the logical end of the file, which the real size can fall short of when the last
    // pages were skipped as zeros.
    uint64_t nWritten = nNotesAt + notes.size();
    for (size_t i = 0; bOk && i < loads.size(); ++i) {
        // Seeking to the planned offset leaves the gap after the notes as a hole and keeps the
        // data in step with the headers.
        bOk = lseek(fd, static_cast<off_t>(phdrs[i + 1].p_offset), SEEK_SET) >= 0 &&
              CopyMemory(fd, process, loads[i]->nStart, loads[i]->cbContents, buffer);
        nWritten = phdrs[i + 1].p_offset + loads[i]->cbContents;
    }
    // Holes at the end are part of the file too.
    bOk = bOk && ftruncate(fd, static_cast<off_t>(nWritten)) == 0;
    if (!bOk) *pstrError = std::string("cannot write the core: ") + std::strerror(errno);
    return bOk;
}

}  // namespace QZDUMP
