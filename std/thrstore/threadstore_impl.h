// The classes behind the thread store: one map from thread id to that
// thread's objects, guarded by the store lock, and per thread one map from
// name to object, touched only by its own thread and so without a lock.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"
#include "std/par/strpool.h"
#include "std/thr/critsec.h"
#include "std/thrstore/threadstore.h"

namespace THRST {

// The prefix of the names the framework keeps for itself; the clean-up
// trace leaves them out.
inline constexpr std::wstring_view c_wsvFrameworkPrefix = L".QZSTD_TS_";

// h = h * 5 + unit over the name's UTF-16 units, in 32-bit arithmetic.
uint32_t HashName(std::wstring_view wsvName) noexcept;

// Stored names are pooled strings; lookups compare the caller's text with
// them directly.
struct NameHash {
    using is_transparent = void;
    size_t operator()(std::wstring_view wsvName) const noexcept { return HashName(wsvName); }
    size_t operator()(const QZPAR_STRPOOL::PooledStringHolder& name) const noexcept {
        return HashName(name.View());
    }
};

struct NameEqual {
    using is_transparent = void;
    static std::wstring_view View(std::wstring_view wsv) noexcept { return wsv; }
    static std::wstring_view View(const QZPAR_STRPOOL::PooledStringHolder& name) noexcept {
        return name.View();
    }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
        return View(a) == View(b);
    }
};

// One thread's objects.
class ThreadObjects : public QZSTD::QZBase {
public:
    // True when present; ppObj, when non-null, receives the object with a
    // new reference.
    virtual bool Find(std::wstring_view wsvName, QZSTD::QZBase** ppObj) = 0;
    // False when the name exists; otherwise stores the object with a new
    // reference.
    virtual bool Add(const wchar_t* szwName, QZSTD::QZBase* pObj) = 0;
    // Erases the name; ppObj, when non-null, receives the removed object with
    // a new reference.
    virtual void Remove(std::wstring_view wsvName, QZSTD::QZBase** ppObj) = 0;
    // Traces, at level 1 under "THRST", each object whose name does not
    // belong to the framework, then their number.  Removes nothing.
    virtual void TraceCleanup() = 0;

protected:
    virtual ~ThreadObjects() = default;
};

// Made as QZSTD::RcClassImpl<ThreadObjectsImpl, 1>.
class ThreadObjectsImpl : public ThreadObjects {
public:
    ThreadObjectsImpl();

    bool Find(std::wstring_view wsvName, QZSTD::QZBase** ppObj) override;
    bool Add(const wchar_t* szwName, QZSTD::QZBase* pObj) override;
    void Remove(std::wstring_view wsvName, QZSTD::QZBase** ppObj) override;
    void TraceCleanup() override;

private:
    std::unordered_map<QZPAR_STRPOOL::PooledStringHolder, QZSTD::CAutoPtr<QZSTD::QZBase>, NameHash,
                       NameEqual>
        m_mapObjects;
};

// Made as QZSTD::RcClassImpl<ThreadStoreImpl, 1>.
class ThreadStoreImpl : public QZSTD::ThreadStore {
public:
    ThreadStoreImpl();

    void AddObject(const wchar_t* szwObjName, QZSTD::QZBase* pObj) override;
    void GetObject(const wchar_t* szwObjName, QZSTD::QZBase** ppObj) override;
    void RemoveObject(const wchar_t* szwObjName, QZSTD::QZBase** ppObj) override;
    bool IsObjectPresent(const wchar_t* szwObjName) override;
    void ClearThread(bool bTraceCleanup) override;
    bool FindObject(const wchar_t* szwObjName, QZSTD::QZBase** ppObj) override;

    // The calling thread's objects, made and entered when it has none.
    QZSTD::CAutoPtr<ThreadObjects> GetOrCreateThreadObjects();

private:
    std::unordered_map<uint32_t, QZSTD::CAutoPtr<ThreadObjects>> m_mapThreads;
    QZSTD::CAutoPtr<QZSTD::CriticalSection> m_pCS;
};

}  // namespace THRST
