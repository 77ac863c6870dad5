// Windows memory interfaces of the platform layer: private heaps and
// anonymous pages.
//
// Every heap keeps a registry of the blocks it handed out, so HeapFree of a
// block that is unknown to the heap (freed already, never allocated, or from
// another heap) returns FALSE without reading the block.  Heap handles are
// not kernel handles: CloseHandle refuses them, HeapDestroy ends them.
#pragma once

#include "win/base.h"

// HeapCreate / HeapAlloc flags.
#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u

// PROCESS_HEAP_ENTRY::wFlags.
#define PROCESS_HEAP_REGION 0x0001
#define PROCESS_HEAP_UNCOMMITTED_RANGE 0x0002
#define PROCESS_HEAP_ENTRY_BUSY 0x0004

// VirtualAlloc / VirtualFree.
#define MEM_COMMIT 0x00001000u
#define MEM_RESERVE 0x00002000u
#define MEM_DECOMMIT 0x00004000u
#define MEM_RELEASE 0x00008000u
#define PAGE_NOACCESS 0x01u
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u

typedef struct _PROCESS_HEAP_ENTRY {
    PVOID lpData;
    DWORD cbData;
    BYTE cbOverhead;
    BYTE iRegionIndex;
    WORD wFlags;
    union {
        struct {
            HANDLE hMem;
            DWORD dwReserved[3];
        } Block;
        struct {
            DWORD dwCommittedSize;
            DWORD dwUnCommittedSize;
            LPVOID lpFirstBlock;
            LPVOID lpLastBlock;
        } Region;
    };
} PROCESS_HEAP_ENTRY, *LPPROCESS_HEAP_ENTRY, *PPROCESS_HEAP_ENTRY;

typedef struct _MEMORYSTATUSEX {
    DWORD dwLength;
    DWORD dwMemoryLoad;
    DWORDLONG ullTotalPhys;
    DWORDLONG ullAvailPhys;
    DWORDLONG ullTotalPageFile;
    DWORDLONG ullAvailPageFile;
    DWORDLONG ullTotalVirtual;
    DWORDLONG ullAvailVirtual;
    DWORDLONG ullAvailExtendedVirtual;
} MEMORYSTATUSEX, *LPMEMORYSTATUSEX;

extern "C" {

// A growable heap (dwMaximumSize 0), or one whose live blocks may not exceed
// dwMaximumSize bytes.  Null with last error 8 when it cannot be made.
HANDLE HeapCreate(DWORD flOptions, SIZE_T dwInitialSize, SIZE_T dwMaximumSize);
// Frees every block of the heap.  FALSE with last error 6 for an unknown
// heap or the process heap.
BOOL HeapDestroy(HANDLE hHeap);
// The process heap; never destroyed.
HANDLE GetProcessHeap(void);
// A block of at least dwBytes (HEAP_ZERO_MEMORY: zero-filled), 16-byte
// aligned.  Null when memory is short, the heap's maximum would be exceeded
// or the heap is unknown; like Windows, it leaves the last error alone.
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, SIZE_T dwBytes);
// TRUE when lpMem was a live block of the heap, now freed.  A null lpMem is
// a successful no-op; an unknown block gives FALSE with last error 87 and
// an unknown heap FALSE with last error 6.  The block is never read.
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);
// With a null lpMem: TRUE when hHeap is a live heap.  Otherwise TRUE when
// lpMem is a live block of that heap.
BOOL HeapValidate(HANDLE hHeap, DWORD dwFlags, LPCVOID lpMem);
// Enumerates the live blocks: start with lpEntry->lpData null; each call
// fills the next block (wFlags PROCESS_HEAP_ENTRY_BUSY).  FALSE with last
// error 259 after the last block, 87 when lpData is not a live block.  The
// heap must not change during a walk.
BOOL HeapWalk(HANDLE hHeap, LPPROCESS_HEAP_ENTRY lpEntry);

// Anonymous private pages, zero-filled.  lpAddress must be null;
// flAllocationType MEM_COMMIT and/or MEM_RESERVE (reserved-only pages are
// inaccessible); flProtect PAGE_READWRITE, PAGE_READONLY or PAGE_NOACCESS.
// Null with the last error set on failure (8 when memory is short, 87 for
// unsupported arguments).
LPVOID VirtualAlloc(LPVOID lpAddress, SIZE_T dwSize, DWORD flAllocationType, DWORD flProtect);
// dwFreeType MEM_RELEASE with dwSize 0 and the address VirtualAlloc
// returned.  FALSE with last error 487 for any other address, 87 for other
// arguments.
BOOL VirtualFree(LPVOID lpAddress, SIZE_T dwSize, DWORD dwFreeType);

// Physical memory from /proc/meminfo (MemTotal, MemAvailable); the "page
// file" is the kernel's commit limit (CommitLimit, less Committed_AS
// available); the virtual address space is RLIMIT_AS when set, else the
// 47-bit user space, less the process's VmSize.  Allocates nothing, so the
// new handler may call it.  dwLength must be sizeof(MEMORYSTATUSEX) (else
// FALSE, 87).
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX lpBuffer);

}  // extern "C"
