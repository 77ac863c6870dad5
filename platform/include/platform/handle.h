// Handle objects of the platform layer.  A HANDLE is the address of a live
// HandleObject, registered in one process-wide table, so that an unknown,
// closed or wrongly typed handle is refused (last error 6) without touching
// freed memory.  Lookups hand out a shared reference, so an object stays
// valid for a call that is using it while another thread closes the handle.
#pragma once

#include <memory>

#include "win/base.h"

namespace QZPLAT {

class HandleObject {
public:
    virtual ~HandleObject() = default;
    // Called once by CloseHandle after the handle has left the table.
    // Returns FALSE with the last error set when closing failed; the handle
    // is released either way.
    virtual BOOL OnClose() { return TRUE; }
};

// Registers an object and returns its handle (never 0 or -1).
HANDLE RegisterHandle(std::shared_ptr<HandleObject> pObject);

// The object behind a handle when it is live and of type T, else null.
// Does not change the last error.
std::shared_ptr<HandleObject> LookupHandleObject(HANDLE h);
template <class T>
std::shared_ptr<T> LookupHandle(HANDLE h) {
    return std::dynamic_pointer_cast<T>(LookupHandleObject(h));
}

// Removes a handle from the table and returns its object (null when the
// handle is not live).  CloseHandle is built on this.
std::shared_ptr<HandleObject> UnregisterHandle(HANDLE h);

// The pseudo handles of the current process and the current thread: fixed
// addresses, never in the table; closing one is a successful no-op.
HANDLE CurrentProcessPseudoHandle();
HANDLE CurrentThreadPseudoHandle();
bool IsPseudoHandle(HANDLE h);

// errno -> Win32 error code, the one table of the layer.
//   kDefault      the general mapping
//   kCreateNew    EEXIST is 80 (CREATE_NEW)
//   kDirectory    ENOTDIR is 267 and EEXIST 183 (directory calls)
enum class ErrnoContext { kDefault, kCreateNew, kDirectory };
DWORD Win32FromErrno(int err, ErrnoContext ctx = ErrnoContext::kDefault);

// Sets the last error from errno (or the given errno value) and returns it.
DWORD SetLastErrorFromErrno(int err, ErrnoContext ctx = ErrnoContext::kDefault);

}  // namespace QZPLAT
