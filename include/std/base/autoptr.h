// Smart pointers and owning holders of the framework.
//
// CAutoPtr holds one counted reference to a QZBase-derived object and drops
// it on destruction or reset.  CPointer and CArrayPointer own a module
// global (an object or an array) and delete it at process exit, unless the
// owning module has emptied them first; they are constant-initialised, so a
// holder is usable from any static initialiser.  None of them is
// thread-safe: a holder that several threads read is filled and emptied only
// while no other thread uses it.
#pragma once

#include <cstddef>
#include <utility>

namespace QZSTD {

// The reference-counting smart pointer.
template <class T>
class CAutoPtr {
public:
    constexpr CAutoPtr() noexcept = default;
    constexpr CAutoPtr(std::nullptr_t) noexcept {}
    // Takes over the reference the caller owns (no AddRef).
    explicit CAutoPtr(T* p) noexcept : m_p(p) {}
    CAutoPtr(const CAutoPtr& other) noexcept : m_p(other.m_p) {
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }
    CAutoPtr(CAutoPtr&& other) noexcept : m_p(other.m_p) { other.m_p = nullptr; }
    ~CAutoPtr() { Reset(); }

    CAutoPtr& operator=(const CAutoPtr& other) noexcept {
        if (other.m_p != nullptr) {
            other.m_p->AddRef();
        }
        T* pOld = m_p;
        m_p = other.m_p;
        if (pOld != nullptr) {
            pOld->Release();
        }
        return *this;
    }
    // Unless both are the same smart pointer: releases the held object,
    // takes the other's pointer and empties the other.  Returns the pointer
    // now held.
    T* operator=(CAutoPtr&& other) noexcept {
        if (this != &other) {
            Reset();
            m_p = other.m_p;
            other.m_p = nullptr;
        }
        return m_p;
    }

    // Releases the held object (if any) and takes over p's reference.
    void Attach(T* p) noexcept {
        T* pOld = m_p;
        m_p = p;
        if (pOld != nullptr) {
            pOld->Release();
        }
    }
    // Gives up the held reference to the caller.
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }
    // Releases the held object.
    void Reset() noexcept { Attach(nullptr); }

    // Hands the pointer out with a reference added; *pp receives null when
    // nothing is held.
    void CopyTo(T** pp) const noexcept {
        *pp = m_p;
        if (m_p != nullptr) {
            m_p->AddRef();
        }
    }

    // The address of the raw pointer, for functions that fill an out
    // pointer.  The held reference is not released first: functions that
    // hand an object out refuse a non-empty out pointer.
    T** Out() noexcept { return &m_p; }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    operator T*() const noexcept { return m_p; }

private:
    T* m_p = nullptr;
};

// Owning holder of a module global object; deletes it at exit.
template <class T>
class CPointer {
public:
    constexpr CPointer() noexcept = default;
    explicit CPointer(T* p) noexcept : m_p(p) {}
    CPointer(const CPointer&) = delete;
    CPointer& operator=(const CPointer&) = delete;
    virtual ~CPointer() { Reset(); }

    // Deletes the held object and holds p.
    void Reset(T* p = nullptr) {
        T* pOld = std::exchange(m_p, p);
        delete pOld;
    }
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }

    T* Get() const noexcept { return m_p; }
    T* operator->() const noexcept { return m_p; }
    T& operator*() const noexcept { return *m_p; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

// Owning holder of an array made with new[]; frees it at exit.
template <class T>
class CArrayPointer {
public:
    constexpr CArrayPointer() noexcept = default;
    explicit CArrayPointer(T* p) noexcept : m_p(p) {}
    CArrayPointer(const CArrayPointer&) = delete;
    CArrayPointer& operator=(const CArrayPointer&) = delete;
    virtual ~CArrayPointer() { Reset(); }

    // Frees the held array and holds p.
    void Reset(T* p = nullptr) noexcept {
        T* pOld = std::exchange(m_p, p);
        delete[] pOld;
    }
    T* Detach() noexcept { return std::exchange(m_p, nullptr); }

    T* Get() const noexcept { return m_p; }
    T& operator[](size_t i) const noexcept { return m_p[i]; }
    explicit operator bool() const noexcept { return m_p != nullptr; }

private:
    T* m_p = nullptr;
};

}  // namespace QZSTD
