// Handle table, last error and the errno mapping of the layer.
#include "platform/handle.h"

#include <errno.h>

#include <mutex>
#include <unordered_map>

namespace {

// Per thread, so a failure in one thread can't overwrite the code another is about to read; a new
// thread starts at 0.
thread_local DWORD t_dwLastError = 0;

// Maps each handle value to the object it stands for; the key is the object's own address, and
// m_lock guards every access to the map.
struct HandleTable {
    std::mutex m_lock;
    std::unordered_map<void*, std::shared_ptr<QZPLAT::HandleObject>> m_objects;
};

// Constructed on first use and never destroyed, so handles can be closed from
// static destructors and exiting threads.
HandleTable& Table() {
    static HandleTable* s_pTable = new HandleTable;
    return *s_pTable;
}

}  // namespace

extern "C" DWORD GetLastError(void) { return t_dwLastError; }
extern "C" void SetLastError(DWORD dwErrCode) { t_dwLastError = dwErrCode; }

namespace QZPLAT {

// The table's reference keeps the object alive, so its address can't be reused by another object
// while the handle is open.
HANDLE RegisterHandle(std::shared_ptr<HandleObject> pObject) {
    HandleTable& table = Table();
    // Taken before the move below, which may leave pObject empty.
    void* key = pObject.get();
    std::lock_guard<std::mutex> guard(table.m_lock);
    table.m_objects.emplace(key, std::move(pObject));
    return static_cast<HANDLE>(key);
}

// Returns a reference of the caller's own, so the object outlives a CloseHandle that runs
// meanwhile in another thread.
std::shared_ptr<HandleObject> LookupHandleObject(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.m_lock);
    auto it = table.m_objects.find(h);
    return it == table.m_objects.end() ? nullptr : it->second;
}

// Lookup and removal happen under one lock, so of two threads closing the same handle just one
// gets the object and the other gets null.
std::shared_ptr<HandleObject> UnregisterHandle(HANDLE h) {
    if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
    HandleTable& table = Table();
    std::lock_guard<std::mutex> guard(table.m_lock);
    auto it = table.m_objects.find(h);
    if (it == table.m_objects.end()) return nullptr;
    // Moved out first, so the erase can't drop the last reference and run a destructor under the
    // table lock.
    std::shared_ptr<HandleObject> pObject = std::move(it->second);
    table.m_objects.erase(it);
    return pObject;
}

namespace {
// Only the addresses matter: they are distinct, and no registered object can share them.
constinit char s_processPseudo = 0;
constinit char s_threadPseudo = 0;
}  // namespace

HANDLE CurrentProcessPseudoHandle() { return &s_processPseudo; }
HANDLE CurrentThreadPseudoHandle() { return &s_threadPseudo; }
bool IsPseudoHandle(HANDLE h) { return h == &s_processPseudo || h == &s_threadPseudo; }

// The context changes just two codes: ENOTDIR and EEXIST. EEXIST gives ERROR_FILE_EXISTS for
// kCreateNew and ERROR_ALREADY_EXISTS otherwise. Codes not listed become ERROR_GEN_FAILURE.
DWORD Win32FromErrno(int err, ErrnoContext ctx) {
    switch (err) {
        case 0: return ERROR_SUCCESS;
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case ENOTDIR: return ctx == ErrnoContext::kDirectory ? ERROR_DIRECTORY : ERROR_PATH_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR: return ERROR_ACCESS_DENIED;
        case EBUSY:
        case ETXTBSY: return ERROR_SHARING_VIOLATION;
        case EEXIST: return ctx == ErrnoContext::kCreateNew ? ERROR_FILE_EXISTS : ERROR_ALREADY_EXISTS;
        case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
        case ENOSPC:
        case EDQUOT: return ERROR_DISK_FULL;
        case EMFILE:
        case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
        case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
        case EBADF: return ERROR_INVALID_HANDLE;
        case EINVAL: return ERROR_INVALID_PARAMETER;
        case EROFS: return ERROR_WRITE_PROTECT;
        case EXDEV: return ERROR_NOT_SAME_DEVICE;
        case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
        case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
        case ENXIO:
        case ENODEV: return ERROR_BAD_UNIT;
        case EIO: return ERROR_IO_DEVICE;
        default: return ERROR_GEN_FAILURE;
    }
}

DWORD SetLastErrorFromErrno(int err, ErrnoContext ctx) {
    DWORD dw = Win32FromErrno(err, ctx);
    SetLastError(dw);
    return dw;
}

}  // namespace QZPLAT

// Pseudo handles succeed without touching the table. Null, INVALID_HANDLE_VALUE, unknown and
// already closed handles all end in ERROR_INVALID_HANDLE.
extern "C" BOOL CloseHandle(HANDLE hObject) {
    if (QZPLAT::IsPseudoHandle(hObject)) return TRUE;
    std::shared_ptr<QZPLAT::HandleObject> pObject = QZPLAT::UnregisterHandle(hObject);
    if (!pObject) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Runs after the table lock is released, so OnClose may use other handles.
    return pObject->OnClose();
}
