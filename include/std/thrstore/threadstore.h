// The thread store: thread-local storage of named, reference-counted
// objects.  Code running on a thread parks an object under a name and finds
// it again later from anywhere on the same thread, without passing it
// through every call.  Each thread sees only its own objects.
//
// There is one store per process, made by the framework's start-up and
// released by its shut-down.  A thread's objects are released when the
// thread calls ClearThread, when the thread ends, or when the store goes;
// an object is never released on a thread other than these.
#pragma once

#include <cstdint>
#include <string>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"

namespace QZSTD {

// Every operation acts on the calling thread's objects; every operation
// except ClearThread first gives the thread an (empty) entry in the store
// when it has none.  Names are compared exactly and case-sensitively; a null
// or empty name is the bad-parameter error QZSTD 1187 "szwObjName".  Names
// beginning with ".QZSTD_TS_" belong to the framework itself.
class ThreadStore : public QZBase {
public:
    // Stores pObj (a new reference) under the name.  A name the thread has
    // already used throws QZSTD 1222 with the name and the thread id; a null
    // object is QZSTD 1187 "pObj".
    virtual void AddObject(const wchar_t* szwObjName, QZBase* pObj) = 0;
    // Hands the object out with a new reference into *ppObj, which must be
    // non-null and null on entry (else QZSTD 1187 "ppObj").  A missing name
    // throws QZSTD 1223 with the name and the thread id.
    virtual void GetObject(const wchar_t* szwObjName, QZBase** ppObj) = 0;
    // Removes the name; a missing name changes nothing.  When the name was
    // there and ppObj is non-null, the removed object is handed out into it
    // with a new reference (*ppObj must be null on entry, else QZSTD 1187
    // "ppObj").
    virtual void RemoveObject(const wchar_t* szwObjName, QZBase** ppObj) = 0;
    virtual bool IsObjectPresent(const wchar_t* szwObjName) = 0;
    // Removes the thread's entry (nothing when it has none) and releases its
    // objects.  With bTraceCleanup the objects not owned by the framework are
    // traced at level 1 first.
    virtual void ClearThread(bool bTraceCleanup) = 0;
    // As GetObject, but a missing name gives false instead of an error.
    virtual bool FindObject(const wchar_t* szwObjName, QZBase** ppObj) = 0;

protected:
    virtual ~ThreadStore() = default;
};

}  // namespace QZSTD

// The process's store with a reference for the caller into *ppStore (which
// must be non-null and null on entry, else QZSTD 1187 "ppStore"); false, and
// *ppStore left null, outside the framework's start-up window.  Any thread.
bool QZSTD_GetThreadStore(QZSTD::ThreadStore** ppStore);

// Start-up stage: makes a new store the process's store and releases the
// previous one, if any.
void QZSTD_CreateThreadStore();
// Shut-down stage: empties the process's store holder and releases the
// store, and with it the objects of every thread.
void QZSTD_ReleaseThreadStore();

namespace QZTHRREQID {

// The request id of the current thread, stored in the thread store under
// "tr-reqinfo".
class TlsReqInfo : public QZSTD::QZBase {
public:
    virtual std::string GetText() = 0;

protected:
    ~TlsReqInfo() = default;
};

// The thread's request-id object, or an empty pointer when it has none (an
// object of another type under "tr-reqinfo" does not count).  Without a
// thread store this is a fatal stop.
QZSTD::CAutoPtr<TlsReqInfo> GetTlsReqInfoNullable();

// The text of the thread's request id; "" when it has none, and "" outside
// the framework's start-up window (no store).  Never throws.
std::string GetTlsReqInfoText() noexcept;

}  // namespace QZTHRREQID
