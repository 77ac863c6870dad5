// The four process-wide registries of locks by name: semaphores, critical
// sections, read-write locks and re-entrance protections.  A registry maps a
// lock name (compared exactly) to a handle object it does not own, under its
// own critical section.  They live from QZSTD_Initialize to
// QZSTD_Deinitialize.
#pragma once

#include <string>
#include <unordered_map>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"
#include "std/thr/critsec.h"

namespace QZSTD {

class LockedByName : public QZBase {
public:
    // Erases szwName from the registry's map; an absent name is ignored.
    // Takes no lock: the caller holds the registry's lock.
    virtual void RemoveName(const wchar_t* szwName) = 0;

protected:
    virtual ~LockedByName() = default;
};

// The handle types of the four registries.  Acquiring and releasing locks by
// name (which creates such handles) is not part of this framework, so the
// registries stay empty; the types only key the four instances.
class SemaphoreByNameHandleImpl;
class CritSecByNameHandleImpl;
class ReadWriteLockByNameHandleImpl;
class ReentProtectByNameHandleImpl;

template <class Handle>
class LockByNameImpl : public QZBaseImpl<LockedByName, 1> {
public:
    LockByNameImpl() {
        m_mapHandles.max_load_factor(1.0f);
        QZSTD_CreateCriticalSection(m_pCS.Out());
    }

    void RemoveName(const wchar_t* szwName) override { m_mapHandles.erase(szwName); }

    CriticalSection* GetLock() const noexcept { return m_pCS.Get(); }
    size_t GetNameCount() const noexcept { return m_mapHandles.size(); }

private:
    std::unordered_map<std::wstring, Handle*> m_mapHandles;
    CAutoPtr<CriticalSection> m_pCS;
};

using SemaphoresByName = LockByNameImpl<SemaphoreByNameHandleImpl>;
using CritSecsByName = LockByNameImpl<CritSecByNameHandleImpl>;
using ReadWriteLocksByName = LockByNameImpl<ReadWriteLockByNameHandleImpl>;
using ReentProtectsByName = LockByNameImpl<ReentProtectByNameHandleImpl>;

// The registries, null outside the initialisation window.
SemaphoresByName* GetSemaphoresByName() noexcept;
CritSecsByName* GetCritSecsByName() noexcept;
ReadWriteLocksByName* GetReadWriteLocksByName() noexcept;
ReentProtectsByName* GetReentProtectsByName() noexcept;

}  // namespace QZSTD

// Releases any registries that exist, then creates the four, each empty with
// its own new critical section.
void QZSTD_InitializeLocksByName();
// Releases the four registries and empties their holders.
void QZSTD_DeinitializeLocksByName();
