// The server-busy handler: code that meets a server refusing work because
// of high load makes a busy call through the busy callback, and the default
// handler turns such calls into one reported event per kind of refusal and
// minute.
//
// The first call of a kind (subsystem, id, severity) parks an events holder
// for 60 seconds in the framework's timeout store; later calls of that kind
// find it there and are absorbed; when the store lets the holder go, it
// reports one event through QZSTD_Report.  The timeout store and the
// scheduler are framework components that this program does not contain:
// their slots exist and stay empty, so every busy call here ends at the
// store's "not initialized" error, which the handler traces and drops.
//
// The busy callback is read inside the busy-handler gate
// (QZSTD::g_pBusyHandlerObjectLock) and written only while the gate is
// disallowed and unused.
#pragma once

#include <atomic>
#include <cstdint>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"

namespace QZSCH {

// The framework scheduler; not part of this program.
class Scheduler {
public:
    virtual ~Scheduler() = default;
};

}  // namespace QZSCH

namespace QZTMSG {

// An object kept by the timeout store.
class TimeoutObject : public QZSTD::QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZTMSG::TimeoutObject";

    // The object's class name.
    virtual const char* GetTypeName() = 0;
    // The store has dropped the object (its time-out expired).
    virtual void QZTMSG_OnRemoved() = 0;
    // Whether the store keeps the object beyond its time-out; both events
    // holders answer false.
    virtual bool IsPermanent() = 0;

protected:
    ~TimeoutObject() = default;
};

// The operations of the timeout store that the busy handler calls.
class TimeoutStore : public QZSTD::QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZTMSG::TimeoutStore";

    // The object kept under the key, with a reference for the caller, into
    // *ppObject (which must point to null); QZSTD 1186 when there is none.
    virtual void GetObject(const wchar_t* szwKey, TimeoutObject** ppObject) = 0;
    // Keeps the object (adding a reference) under the key for nTimeoutMs
    // milliseconds, then drops it and calls its QZTMSG_OnRemoved.  QZSTD
    // 1208 or 1224 when the key is already present.
    virtual void AddObject(const wchar_t* szwKey, TimeoutObject* pObject, uint32_t nTimeoutMs) = 0;

protected:
    ~TimeoutStore() = default;
};

}  // namespace QZTMSG

// The installed timeout store, with a reference for the caller, into
// *ppStore, which must be non-null and point to null (else QZSTD 1187
// "ppStore").  Without a store: QZSTD 1185 "Object QZTMSG is not
// initialized".
void QZTMSG_GetTimeoutStore(QZTMSG::TimeoutStore** ppStore);

// Test hook: installs a store (null empties the slot), releasing the one
// installed before.  Nothing in the program installs one.
void QZTMSG_SetTimeoutStoreForTesting(QZTMSG::TimeoutStore* pStore);

namespace QZSTD {

// The arguments of a busy call: subsystem (not null), id and subid (may be
// null), source file (not null), line and severity (the reporter's).
using ServerBusyCallback = void (*)(const wchar_t* szwSubsystem, const wchar_t* szwId,
                                    const wchar_t* szwSubId, const char* szFile, int32_t nLine,
                                    int32_t nSeverity);

// The busy-callback slot; null while no handler is registered.  Read it
// inside the busy-handler gate only.
extern std::atomic<ServerBusyCallback> g_pfnServerBusyCallback;

// The framework scheduler's holder; never filled in this program.
extern CPointer<QZSCH::Scheduler> g_pScheduler;

class BusyHandler : public QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZSTD::BusyHandler";

    virtual void OnServerBusyHandler(const wchar_t* szwSubsystem, const wchar_t* szwId,
                                     const wchar_t* szwSubId, const char* szFile, int32_t nLine,
                                     int32_t nSeverity) = 0;

protected:
    ~BusyHandler() = default;
};

// The target of the handler's test variant: its holders call it instead
// of reporting.
class BusyEventsTarget : public QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZSTD::BusyEventsTarget";

    virtual void OnEventsReported() = 0;

protected:
    ~BusyEventsTarget() = default;
};

// The default handler.  Made as RcClassImpl<DefServerBusyHandlerImpl, 1>.
class DefServerBusyHandlerImpl : public BusyHandler {
public:
    // pTarget (a reference is added) selects the test variant.
    explicit DefServerBusyHandlerImpl(BusyEventsTarget* pTarget = nullptr);
    virtual ~DefServerBusyHandlerImpl() = default;

    // Makes a new handler the process-wide one and sets the busy callback
    // to ServerBusyHandler; the handler held before is released once no
    // busy call uses it.  A missing busy-handler gate is a fatal stop.
    static void Register();
    // Clears the busy callback, then releases the registered handler.  A
    // missing gate is a fatal stop.
    static void Unregister();
    // The busy callback: passes the call to the registered handler, or,
    // without one, only traces.
    static void ServerBusyHandler(const wchar_t* szwSubsystem, const wchar_t* szwId,
                                  const wchar_t* szwSubId, const char* szFile, int32_t nLine,
                                  int32_t nSeverity);

    // Traces the call and parks a holder for its kind in the timeout store,
    // unless one is parked already.  Never throws: every failure (no store,
    // a failed lookup or add, a foreign object under the key) is traced.
    void OnServerBusyHandler(const wchar_t* szwSubsystem, const wchar_t* szwId,
                             const wchar_t* szwSubId, const char* szFile, int32_t nLine,
                             int32_t nSeverity) override;

    void* FindInterface(const char* szClassName) noexcept;

private:
    CAutoPtr<BusyEventsTarget> m_pTarget;
};

// A holder parked in the timeout store.  Both kinds answer GetTypeName with
// "QZSTD::EventsHolder".
class EventsHolder : public QZTMSG::TimeoutObject {
public:
    static constexpr const char* c_szInterfaceName = "QZSTD::EventsHolder";

    virtual void ReportEvents() = 0;

protected:
    ~EventsHolder() = default;
};

}  // namespace QZSTD
