// System message texts (FormatMessageW) and LocalFree (see win/errmsg.h).
//
// The table holds every Win32 code the layer produces (its own calls and
// the errno table), the codes the framework's error mapping names, and the
// Windows-sockets codes.  The texts are the layer's own English wording.
#include "win/errmsg.h"

#include <stdlib.h>

#include <cwchar>

#include "win/file.h"
#include "win/rpc.h"
#include "win/security.h"
#include "win/winsock.h"

namespace {

// One row of the lookup table: a code and the text FormatMessageW returns for it.
struct Message {
    // The search key. It is a full 32-bit value, so an HRESULT such as 0x80004005 fits beside the
    // small Win32 and socket codes.
    DWORD dwCode;
    // Points to a string literal, so it lives as long as the program and is never freed. It holds
    // no line end, because FormatMessageW adds "\r\n" to each text.
    const wchar_t* pszText;
};

// The rows need no order, as FindMessage walks them from the top; if a code stood here twice, the
// first row would win. A new code that the errno table can yield needs a row here, or the message
// test fails. The texts hold no "%" signs, so there are no inserts to fill in and FormatMessageW
// can copy them as they are.
constexpr Message c_aMessages[] = {
    {ERROR_SUCCESS, L"The operation completed successfully."},
    {ERROR_INVALID_FUNCTION, L"The function is not valid for this object."},
    {ERROR_FILE_NOT_FOUND, L"The file cannot be found."},
    {ERROR_PATH_NOT_FOUND, L"The path cannot be found."},
    {ERROR_TOO_MANY_OPEN_FILES, L"Too many files are open."},
    {ERROR_ACCESS_DENIED, L"Access is denied."},
    {ERROR_INVALID_HANDLE, L"The handle is not valid."},
    {ERROR_NOT_ENOUGH_MEMORY, L"There is not enough memory to complete the operation."},
    {ERROR_INVALID_DATA, L"The data is not valid."},
    {ERROR_OUTOFMEMORY, L"There is not enough storage to complete the operation."},
    {ERROR_INVALID_DRIVE, L"The drive cannot be found."},
    {ERROR_NOT_SAME_DEVICE, L"The file cannot be moved to another file system."},
    {ERROR_NO_MORE_FILES, L"There are no more files."},
    {ERROR_WRITE_PROTECT, L"The file system is read-only."},
    {ERROR_BAD_UNIT, L"The device cannot be found."},
    {ERROR_NOT_READY, L"The device is not ready."},
    {ERROR_GEN_FAILURE, L"A device attached to the system is not working."},
    {ERROR_SHARING_VIOLATION, L"The file is being used by another process."},
    {ERROR_LOCK_VIOLATION, L"A part of the file is locked by another process."},
    {ERROR_HANDLE_EOF, L"The end of the file has been reached."},
    {ERROR_HANDLE_DISK_FULL, L"The disk is full."},
    {ERROR_NOT_SUPPORTED, L"The request is not supported."},
    {ERROR_BAD_NETPATH, L"The network path cannot be found."},
    {ERROR_NETWORK_BUSY, L"The network is busy."},
    {ERROR_DEV_NOT_EXIST, L"The network resource is no longer available."},
    {ERROR_UNEXP_NET_ERR, L"An unexpected network error occurred."},
    {ERROR_NETNAME_DELETED, L"The network name is no longer available."},
    {ERROR_NETWORK_ACCESS_DENIED, L"Network access is denied."},
    {ERROR_BAD_NET_NAME, L"The network name cannot be found."},
    {ERROR_FILE_EXISTS, L"The file exists."},
    {ERROR_CANNOT_MAKE, L"The file or folder cannot be created."},
    {ERROR_INVALID_PARAMETER, L"The parameter is not valid."},
    {ERROR_BROKEN_PIPE, L"The pipe has been ended."},
    {ERROR_OPEN_FAILED, L"The file or device cannot be opened."},
    {ERROR_BUFFER_OVERFLOW, L"The file name is too long."},
    {ERROR_DISK_FULL, L"There is not enough space on the disk."},
    {ERROR_CALL_NOT_IMPLEMENTED, L"This function is not supported on this system."},
    {ERROR_SEM_TIMEOUT, L"The semaphore time-out period has expired."},
    {ERROR_INSUFFICIENT_BUFFER, L"The data area passed to a system call is too small."},
    {ERROR_INVALID_NAME, L"The file name, folder name or volume label syntax is not valid."},
    {ERROR_MOD_NOT_FOUND, L"The module cannot be found."},
    {ERROR_PROC_NOT_FOUND, L"The procedure cannot be found."},
    {ERROR_NEGATIVE_SEEK, L"The file pointer cannot be set before the start of the file."},
    {ERROR_SEEK_ON_DEVICE, L"The file pointer cannot be set on this device or file."},
    {ERROR_DIR_NOT_EMPTY, L"The folder is not empty."},
    {ERROR_PATH_BUSY, L"The path is in use."},
    {ERROR_BAD_ARGUMENTS, L"One or more arguments are not valid."},
    {ERROR_BAD_PATHNAME, L"The path is not valid."},
    {ERROR_BUSY, L"The resource is in use."},
    {ERROR_ALREADY_EXISTS, L"The file or object already exists."},
    {ERROR_ENVVAR_NOT_FOUND, L"The environment variable cannot be found."},
    {ERROR_FILENAME_EXCED_RANGE, L"The file name or extension is too long."},
    {ERROR_BAD_PIPE, L"The pipe state is not valid."},
    {ERROR_PIPE_BUSY, L"All pipe instances are busy."},
    {ERROR_MORE_DATA, L"More data is available."},
    {WAIT_TIMEOUT, L"The wait operation timed out."},
    {ERROR_NO_MORE_ITEMS, L"There are no more items."},
    {ERROR_DIRECTORY, L"The folder name is not valid."},
    {ERROR_NOT_OWNER, L"The caller does not own the mutex it tried to release."},
    {ERROR_PARTIAL_COPY, L"Only part of the memory could be read or written."},
    {ERROR_MR_MID_NOT_FOUND, L"The message for this code cannot be found."},
    {ERROR_INVALID_ADDRESS, L"The address is not valid."},
    {ERROR_ARITHMETIC_OVERFLOW, L"The arithmetic result exceeded 32 bits."},
    {ERROR_OPERATION_ABORTED, L"The I/O operation has been aborted."},
    {ERROR_IO_INCOMPLETE, L"The I/O operation is not complete."},
    {ERROR_IO_PENDING, L"The I/O operation is in progress."},
    {ERROR_NOACCESS, L"Invalid access to a memory location."},
    {ERROR_INVALID_FLAGS, L"The flags are not valid."},
    {ERROR_FILE_INVALID, L"The volume of the file has been changed or removed."},
    {ERROR_NO_TOKEN, L"There is no access token."},
    {ERROR_CANTOPEN, L"The registry key cannot be opened."},
    {ERROR_CANTREAD, L"The registry key cannot be read."},
    {ERROR_CANTWRITE, L"The registry key cannot be written."},
    {ERROR_REGISTRY_CORRUPT, L"The registry database is damaged."},
    {ERROR_REGISTRY_IO_FAILED, L"An I/O operation of the registry failed."},
    {ERROR_KEY_DELETED, L"The registry key has been marked for deletion."},
    {ERROR_NO_UNICODE_TRANSLATION, L"The text has no mapping in the target code page."},
    {ERROR_DLL_INIT_FAILED, L"The initialisation of a library failed."},
    {ERROR_IO_DEVICE, L"The request failed because of an I/O device error."},
    {ERROR_DISK_OPERATION_FAILED, L"The disk operation failed."},
    {ERROR_MAPPED_ALIGNMENT, L"The base address or the file offset is not aligned."},
    {ERROR_NOT_FOUND, L"The element cannot be found."},
    {ERROR_USER_MAPPED_FILE, L"The operation is not possible on a file with a mapped section."},
    {ERROR_CONNECTION_REFUSED, L"The remote computer refused the connection."},
    {ERROR_NETWORK_UNREACHABLE, L"The network cannot be reached."},
    {ERROR_CONNECTION_ABORTED, L"The local system aborted the connection."},
    {ERROR_NOT_ALL_ASSIGNED, L"Not all of the privileges or groups asked for are assigned."},
    {ERROR_UNKNOWN_REVISION, L"The revision level is unknown."},
    {ERROR_PRIVILEGE_NOT_HELD, L"A required privilege is not held by the client."},
    {ERROR_INVALID_SID, L"The security identifier is not valid."},
    {ERROR_INVALID_SECURITY_DESCR, L"The security descriptor is not valid."},
    {ERROR_COMMITMENT_LIMIT, L"The paging file is too small for the operation."},
    {ERROR_TIMEOUT, L"The operation returned because the time-out period expired."},
    {ERROR_INVALID_USER_BUFFER, L"The buffer passed is not valid for the operation."},
    {ERROR_RESOURCE_DATA_NOT_FOUND, L"The image file holds no resource section."},
    {ERROR_RESOURCE_TYPE_NOT_FOUND, L"The resource type cannot be found in the file."},
    {RPC_S_UUID_LOCAL_ONLY, L"The UUID is unique on this computer only."},
    {ERROR_CANT_RESOLVE_FILENAME, L"The name of the file cannot be resolved by the system."},
    {WSAEFAULT, L"The system found a bad pointer address in an argument of a call."},
    {10004, L"A blocking operation was interrupted."},
    {10009, L"The socket handle is not valid."},
    {10013, L"Access to the socket is forbidden by its access permissions."},
    {10022, L"An argument is not valid."},
    {10024, L"Too many sockets are open."},
    {10035, L"A non-blocking socket operation could not be completed at once."},
    {10036, L"A blocking operation is in progress."},
    {10038, L"The operation was attempted on something that is not a socket."},
    {10040, L"The message is larger than the receive buffer."},
    {10047, L"The address family is not supported by the protocol family."},
    {10048, L"The socket address is already in use."},
    {10049, L"The requested address is not valid in its context."},
    {10050, L"The network is down."},
    {10051, L"The network cannot be reached."},
    {10052, L"The connection was broken by a keep-alive failure."},
    {10053, L"The software of this computer aborted the connection."},
    {10054, L"The remote host closed the connection."},
    {10055, L"No buffer space is available for the socket operation."},
    {10056, L"The socket is already connected."},
    {10057, L"The socket is not connected."},
    {10058, L"The socket has been shut down."},
    {10060, L"The connection attempt timed out."},
    {10061, L"The target computer refused the connection."},
    {10064, L"The remote host is down."},
    {10065, L"The remote host cannot be reached."},
    {WSASYSNOTREADY, L"The network subsystem is not ready."},
    {WSAVERNOTSUPPORTED, L"The Windows sockets version asked for is not supported."},
    {WSANOTINITIALISED, L"Windows sockets have not been started."},
    {11001, L"The host is not known."},
    {11002, L"The name server did not answer; try again later."},
    {11003, L"A name server error that cannot be recovered occurred."},
    {11004, L"The name is valid but has no data of the type asked for."},
    {0x80004005u, L"Unspecified error"},
};

// A linear search, which is enough for a short table that is read when an error is reported. The
// result points into static data and must not be freed; null means that the code has no row.
const wchar_t* FindMessage(DWORD dwCode) {
    for (const Message& m : c_aMessages) {
        if (m.dwCode == dwCode) return m.pszText;
    }
    return nullptr;
}

}  // namespace

// Looks the text up, works out its length, settles on a buffer and only then writes, so a failed
// call leaves the caller's memory as it was. A result of 0 means failure, with the reason in the
// last error; otherwise it is the length without the terminator. lpSource, dwLanguageId and
// Arguments are not read: there is one table in one language, and its texts take no arguments.
extern "C" DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
                                DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                                va_list* Arguments) {
    // The flags that choose where the text comes from. Other flags, such as
    // FORMAT_MESSAGE_IGNORE_INSERTS, are outside this mask and do not make the call fail.
    constexpr DWORD c_dwSources =
        FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_FROM_SYSTEM;
    // Compared for equality, not tested for one bit, so the system table must be the only source
    // asked for: FROM_SYSTEM together with FROM_HMODULE is refused, and so is no source at all.
    // lpBuffer is needed in both modes, since with ALLOCATE_BUFFER it carries the address of the
    // caller's pointer.
    if ((dwFlags & c_dwSources) != FORMAT_MESSAGE_FROM_SYSTEM || lpBuffer == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const wchar_t* pszText = FindMessage(dwMessageId);
    // Must come before wcslen, which cannot take a null pointer. In allocate mode the caller's
    // pointer is not written here, so callers have to check the result before they use it.
    if (pszText == nullptr) {
        SetLastError(ERROR_MR_MID_NOT_FOUND);
        return 0;
    }
    // Counts characters, not bytes, and leaves the terminator out; the size checks below add 1 for
    // it. "Access is denied." has 17 characters, so cch is 19 and the buffer needs 20.
    size_t cch = wcslen(pszText) + 2;  // with "\r\n"
    // In this mode lpBuffer is not a text buffer but the address of an LPWSTR, cast to fit the
    // parameter. The new block is stored there and belongs to the caller, who releases it with
    // LocalFree.
    if (dwFlags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Here nSize is the least number of characters to allocate, not a limit. With cch at 19,
        // an nSize of 0 gives 20 characters and an nSize of 64 gives 64.
        size_t cchAlloc = cch + 1 > nSize ? cch + 1 : nSize;
        // Has to stay malloc as long as LocalFree calls free; the two must change together.
        auto* p = static_cast<WCHAR*>(malloc(cchAlloc * sizeof(WCHAR)));
        if (p == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return 0;
        }
        *reinterpret_cast<LPWSTR*>(lpBuffer) = p;
        // From here on lpBuffer means the new block, so the copy below serves both modes.
        lpBuffer = p;
    } else if (nSize < cch + 1) {
        // A text that does not fit is refused, not cut: with cch at 19, an nSize of 19 fails
        // because the terminator has no room. Unlike the environment calls, this one does not
        // report the size needed.
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // These two copies have no bound of their own. They rely on both branches above having made
    // sure of room for cch + 1 characters.
    wcscpy(lpBuffer, pszText);
    wcscat(lpBuffer, L"\r\n");
    // The cast loses nothing, since cch comes from the short literals of the table.
    return static_cast<DWORD>(cch);
}

// Releases what FormatMessageW allocated. The handle must be the start of a malloc block or null;
// free ignores null, so a caller may pass a pointer that was never filled.
extern "C" HLOCAL LocalFree(HLOCAL hMem) {
    free(hMem);
    // Null is the success value of this call on Windows, where a failure hands the handle back.
    return nullptr;
}
