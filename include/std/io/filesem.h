// File semaphores: cross-process reader-writer locks whose token is an open
// handle on a lock file.
//
// A shared holder opens the lock file for reading and lets other readers
// in; an exclusive holder opens it for reading and writing and lets nobody
// in.  The layer's share modes do the exclusion, so the lock works between
// processes and ends with the holder's handle: a lock file left behind by a
// killed holder blocks nobody.  The last holder's Leave removes the lock
// file.  Waiting uses the random delays of the io retry loop, sleeps on the
// shutdown event, and can give up on a time-out or when the framework shuts
// down.  A lock file under the mirrored source folder is locked through its
// mirror (std/io/filesemmirror.h).
//
// One semaphore object serves one holder at a time; threads that need the
// lock at once create their own objects on the same path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"

namespace QZSTD {

// lTimeout: milliseconds; -1 waits without limit, 0 tries once.
class FileSemaphoreNoReadLock : public QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "FileSemaphoreNoReadLock";

    // Takes the lock, shared when bReadOnly, else exclusive.  Busy beyond
    // the time-out: QZSTD 1197; other system errors as mapped; every error
    // carries the file-error template 2 with the lock file's path.  Entering
    // a held object is QZSTD 1198.  The object stays not held after a
    // failure.
    virtual void Enter(bool bReadOnly, int32_t lTimeout) = 0;
    // Lets the lock go (when held) and deletes the lock file, which succeeds
    // only when no other holder has it open.
    virtual void Leave() = 0;
    // Enter exclusive.
    virtual void EnterForDelete(int32_t lTimeout) = 0;
    // The path actually locked (the mirror when mirrored), owned by the
    // object.
    virtual const wchar_t* GetFileName() = 0;
    // -1 not held, 0 held exclusive, 1 held shared.
    virtual int GetLockMode() = 0;

protected:
    virtual ~FileSemaphoreNoReadLock() = default;
};

class FileSemaphoreNoReadLock2 : public QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "FileSemaphoreNoReadLock2";

    // Enter; with bStopOnShutdown a busy attempt while the framework's
    // shutdown flag is up ends in QZSTD 1195 (subcode 1).
    virtual void Enter(bool bReadOnly, int32_t lTimeout, bool bStopOnShutdown) = 0;

protected:
    ~FileSemaphoreNoReadLock2() = default;
};

class CFileSemaphoreNoReadLock : public FileSemaphoreNoReadLock, public FileSemaphoreNoReadLock2 {
public:
    explicit CFileSemaphoreNoReadLock(const std::wstring& wstrName);
    ~CFileSemaphoreNoReadLock() override;
    CFileSemaphoreNoReadLock(const CFileSemaphoreNoReadLock&) = delete;
    CFileSemaphoreNoReadLock& operator=(const CFileSemaphoreNoReadLock&) = delete;

    void Enter(bool bReadOnly, int32_t lTimeout) override;
    void Enter(bool bReadOnly, int32_t lTimeout, bool bStopOnShutdown) override;
    void Leave() override;
    void EnterForDelete(int32_t lTimeout) override;
    const wchar_t* GetFileName() override { return m_wstrLockFile.c_str(); }
    int GetLockMode() override;

    void* FindInterface(const char* szClassName) noexcept {
        return FindInterfaceOf<FileSemaphoreNoReadLock, FileSemaphoreNoReadLock2>(this,
                                                                                  szClassName);
    }

private:
    void EnterI(bool bReadOnly, int32_t lTimeout, bool bStopOnShutdown);
    // The record of the lock-file path an exclusive holder of a mirror
    // writes into it.
    void SaveMirroredPathToFile(HANDLE hFile);

    HANDLE m_hFile = nullptr;
    std::wstring m_wstrName;
    std::wstring m_wstrLockFile;
    bool m_bMirrored = false;
    int m_nReadOnly = -1;
};

// Holds a file semaphore entered for a scope: the constructor adds a
// reference and enters (shared when bReadOnly); the destructor leaves and
// releases.  With bStopOnShutdown the entry gives up when the framework
// shuts down (QZSTD 1195).  A failed entry throws and holds nothing.
class AutoFileSemaphore {
public:
    AutoFileSemaphore(FileSemaphoreNoReadLock* pSem, bool bReadOnly, int32_t lTimeout,
                      bool bStopOnShutdown = false);
    ~AutoFileSemaphore();
    AutoFileSemaphore(const AutoFileSemaphore&) = delete;
    AutoFileSemaphore& operator=(const AutoFileSemaphore&) = delete;

private:
    CAutoPtr<FileSemaphoreNoReadLock> m_pSem;
};

}  // namespace QZSTD

// A new semaphore on the lock file wsName (not empty: QZSTD 1187 "wsName")
// into *ppSem (non-null and null on entry: "ppSem") with one reference.
// Nothing is opened yet; the mirror's folder may be created.
void QZSTD_CreateFileSemaphoreNoReadLock(const std::wstring& wsName,
                                         QZSTD::FileSemaphoreNoReadLock** ppSem);
