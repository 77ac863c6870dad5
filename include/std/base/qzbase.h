// The root object model of the framework: reference-counted interfaces, the
// query for another interface by its class name, and the implementation
// templates that supply the counter.
//
// Every object that crosses a module boundary derives, through its
// interfaces, from QZSTD::QZBase.  Objects made with new for handing out are
// RcClassImpl instances and start with one reference, owned by whoever made
// them; the Release that brings the count to 0 destroys the object on the
// releasing thread.  Counts change only atomically, so any thread may add or
// drop references; nothing else about an object is made thread-safe here.
#pragma once

#include <atomic>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "std/err/throw.h"

namespace QZSTD {

// The root interface: AddRef, then Release.  Both return the new count.
class QZBase {
public:
    virtual int32_t AddRef() = 0;
    virtual int32_t Release() = 0;

protected:
    ~QZBase() = default;
};

// The root interface with a query for another interface by the text of its
// class name ("QZSTD::MemoryChunk2").  ppObject must point to a null pointer
// on entry (else QZSTD 1187 "ppObject"); on a match it receives the
// interface with a new reference and the result is true, otherwise it
// receives null and the result is false.  Every such object answers
// "QZSTD::QZBaseQI".
class QZBaseQI : public QZBase {
public:
    static constexpr const char* c_szInterfaceName = "QZSTD::QZBaseQI";

    virtual bool QueryInterface(const char* szClassName, void** ppObject) = 0;

protected:
    ~QZBaseQI() = default;
};

// Finds the interface named szClassName among the interfaces I... of
// pSelf (each names itself with a static c_szInterfaceName).  The answer to
// "QZSTD::QZBaseQI" is the first interface of the list that has
// QueryInterface.  Returns the interface's address, or null; takes no
// reference.  Implementation classes that answer queries call it from their
// FindInterface:
//
//     void* FindInterface(const char* szName) noexcept {
//         return QZSTD::FindInterfaceOf<MemoryChunk, MemoryChunk2>(this, szName);
//     }
template <class... I, class Self>
void* FindInterfaceOf(Self* pSelf, const char* szClassName) noexcept {
    if (szClassName == nullptr) {
        return nullptr;
    }
    void* pFound = nullptr;
    const bool bBaseQI = std::strcmp(szClassName, QZBaseQI::c_szInterfaceName) == 0;
    auto fnTry = [&](auto* pInterface) {
        using Interface = std::remove_pointer_t<decltype(pInterface)>;
        if (pFound != nullptr) {
            return;
        }
        if constexpr (std::is_base_of_v<QZBaseQI, Interface>) {
            if (bBaseQI) {
                pFound = static_cast<QZBaseQI*>(pInterface);
                return;
            }
        }
        if (std::strcmp(szClassName, Interface::c_szInterfaceName) == 0) {
            pFound = pInterface;
        }
    };
    (fnTry(static_cast<I*>(pSelf)), ...);
    return pFound;
}

namespace detail {

// The QueryInterface that every implementation template gives a class with
// a FindInterface member.
template <class Self>
bool QueryByName(Self* pSelf, const char* szClassName, void** ppObject) {
    QZSTD_CheckOutParam(ppObject, "ppObject");
    void* pFound = pSelf->FindInterface(szClassName);
    if (pFound == nullptr) {
        return false;
    }
    pSelf->AddRef();
    *ppObject = pFound;
    return true;
}

template <class T>
concept AnswersQueries = std::is_base_of_v<QZBaseQI, T> && requires(T* p, const char* sz) {
    { p->FindInterface(sz) } -> std::same_as<void*>;
};

// T with QueryInterface answered by T::FindInterface when T has one; Final
// is the implementation template that derives from it and counts.
template <class T, class Final, bool = AnswersQueries<T>>
class WithQuery : public T {
protected:
    template <class... A>
    explicit WithQuery(A&&... args) : T(static_cast<A&&>(args)...) {}
};

template <class T, class Final>
class WithQuery<T, Final, true> : public T {
public:
    bool QueryInterface(const char* szClassName, void** ppObject) override {
        return QueryByName(static_cast<Final*>(this), szClassName, ppObject);
    }

protected:
    template <class... A>
    explicit WithQuery(A&&... args) : T(static_cast<A&&>(args)...) {}
};

}  // namespace detail

// Supplies the atomic reference count of an interface.  The class that
// derives from it is destroyed through its virtual destructor by the
// Release that reaches 0.  The count starts at 1.  The second argument is
// always 1.
template <class Interface, int N>
class QZBaseImpl : public Interface {
    static_assert(N == 1);

public:
    int32_t AddRef() override { return m_nRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t Release() override {
        const int32_t nCount = m_nRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (nCount == 0) {
            delete this;
        }
        return nCount;
    }

protected:
    template <class... A>
    explicit QZBaseImpl(A&&... args) : Interface(static_cast<A&&>(args)...) {}
    virtual ~QZBaseImpl() = default;

private:
    std::atomic<int32_t> m_nRefCount{1};
};

// Makes an implementation class reference counted with the counter of
// QZBaseImpl: the count (1 at construction) follows all of T's fields, and
// the Release that reaches 0 deletes the object.  When T has FindInterface,
// the object answers QueryInterface by it.  The second argument is always 1.
template <class T, int N>
class RcClassImpl final : public QZBaseImpl<detail::WithQuery<T, RcClassImpl<T, N>>, 1> {
    static_assert(N == 1);
    using Base = QZBaseImpl<detail::WithQuery<T, RcClassImpl<T, N>>, 1>;

public:
    template <class... A>
    explicit RcClassImpl(A&&... args) : Base(static_cast<A&&>(args)...) {}
};

// For objects on the stack or in static storage: AddRef and Release do
// nothing and return 0; the owner's scope ends the object.
template <class T, int N>
class StackRcClassImpl final : public detail::WithQuery<T, StackRcClassImpl<T, N>> {
    static_assert(N == 1);
    using Base = detail::WithQuery<T, StackRcClassImpl<T, N>>;

public:
    template <class... A>
    explicit StackRcClassImpl(A&&... args) : Base(static_cast<A&&>(args)...) {}

    int32_t AddRef() override { return 0; }
    int32_t Release() override { return 0; }
};

// The reference-counted form of the busy handler's events holders; it
// behaves as RcClassImpl.
template <class T>
using RC = RcClassImpl<T, 1>;

}  // namespace QZSTD
