// Windows file interfaces of the platform layer: files, folders, listings,
// renames and copies, and file mappings (file-backed and page-file backed).
//
// Paths are native POSIX paths in wide text (converted to UTF-8 underneath).
// Share modes are enforced between the handles of our own processes (any
// process that uses this layer), not against programs that open the files
// with plain POSIX calls.  Named page-file mappings are objects of the
// calling process only.
#pragma once

#include "win/base.h"

// Access rights.
#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#ifndef DELETE
#define DELETE 0x00010000u
#endif

// Share modes.
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u

// Creation dispositions.
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

// File attributes.
#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_DEVICE 0x00000040u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

// File flags.
#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000u

// File pointer moves and sizes.
#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

// MoveFileExW flags.
#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_WRITE_THROUGH 0x00000008u

// Page protections of a mapping and access of a view.
#define PAGE_READONLY 0x02u
#define PAGE_READWRITE 0x04u
#define PAGE_WRITECOPY 0x08u
#define SEC_COMMIT 0x08000000u
#define FILE_MAP_COPY 0x0001u
#define FILE_MAP_WRITE 0x0002u
#define FILE_MAP_READ 0x0004u
#define FILE_MAP_ALL_ACCESS 0x000F001Fu

#define ERROR_MAPPED_ALIGNMENT 1132L

typedef struct _OVERLAPPED {
    ULONG_PTR Internal;
    ULONG_PTR InternalHigh;
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent;
} OVERLAPPED, *LPOVERLAPPED;

typedef struct _WIN32_FIND_DATAW {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

extern "C" {

// Files ------------------------------------------------------------------

// Opens or creates a regular file.  Share modes are checked against every
// other handle of our processes (32 on a conflict).  Directories are refused
// with 5 and other non-regular files with 20, without blocking.  On success
// the last error is 183 after OPEN_ALWAYS or CREATE_ALWAYS found the file,
// else 0.  Fails with INVALID_HANDLE_VALUE and the last error set.
// lpSecurityAttributes and hTemplateFile are ignored.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

// Read and write the whole count unless the end of the file (read) or an
// error ends the transfer; the count done so far is stored either way.
// Overlapped I/O is not supported (a non-null lpOverlapped fails with 87).
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// Returns the low half of the new position (the high half through
// lpDistanceToMoveHigh); last error 0 on success.  A negative result fails
// with 131 and leaves the pointer where it was.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);
BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod);
// Cuts or extends the file at the current position.  Shrinking a file of
// which this process has a view fails with 1224.
BOOL SetEndOfFile(HANDLE hFile);
// Low half of the size (high half through lpFileSizeHigh); last error 0 on
// success, INVALID_FILE_SIZE with the error on failure.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
BOOL FlushFileBuffers(HANDLE hFile);

// Deletes a file; 32 while a handle that does not share delete is open,
// 5 for a directory, 2 or 3 when it is missing.  A link is deleted itself.
BOOL DeleteFileW(LPCWSTR lpFileName);

// Attributes and folders ---------------------------------------------------

DWORD GetFileAttributesW(LPCWSTR lpFileName);
// Only FILE_ATTRIBUTE_READONLY has an effect, on regular files: set, it
// removes every write bit; cleared, it adds the owner's write bit.
BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);
BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
// Removes an empty folder (145 when not empty, 267 on a file); a link is
// removed as a link, whatever it points to.
BOOL RemoveDirectoryW(LPCWSTR lpPathName);

// Listings: the folder is read and sorted when the search starts ('.' and
// '..' first, then by the upper-cased name in UTF-16 order); the search
// handle holds no descriptor.  No match: 2; missing folder: 3; the end: 18.
HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

// Renames and copies --------------------------------------------------------

// Without MOVEFILE_REPLACE_EXISTING an existing target fails with 183.
// Across file systems a file is copied and the source deleted when
// MOVEFILE_COPY_ALLOWED is given (17 otherwise; 5 for a folder).
BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// Copies through a temporary file in the target's folder renamed over the
// target; on failure the target is left as it was.  With bFailIfExists an
// existing target fails with 80; copying a file onto itself fails with 32.
BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);

// Mappings -----------------------------------------------------------------

// hFile INVALID_HANDLE_VALUE: memory of the given size, shared by every view
// of the mapping in this process.  A name makes it a named object of this
// process: creating an existing name returns the existing mapping with last
// error 183 (else 0).  On a file: a size of 0 is the file's size (an empty
// file fails with 1006); a read-write mapping larger than the file grows it,
// a read-only or copy mapping larger than the file fails with 8.
// Returns NULL on failure.
HANDLE CreateFileMappingW(HANDLE hFile, LPSECURITY_ATTRIBUTES lpFileMappingAttributes,
                          DWORD flProtect, DWORD dwMaximumSizeHigh, DWORD dwMaximumSizeLow,
                          LPCWSTR lpName);
// The offset must be a multiple of the page size (1132 otherwise); a size
// of 0 maps to the end of the mapping.  A view stays valid after its
// mapping and file handles are closed.  Returns NULL on failure.
LPVOID MapViewOfFile(HANDLE hFileMappingObject, DWORD dwDesiredAccess, DWORD dwFileOffsetHigh,
                     DWORD dwFileOffsetLow, SIZE_T dwNumberOfBytesToMap);
// 487 for an address that is not the start of one of our views.
BOOL UnmapViewOfFile(LPCVOID lpBaseAddress);

}  // extern "C"
