// The temporary-path service: the system's temporary folder, the per-user
// folder name that every process of the product under one account and one
// stress-test suffix agrees on, unique names for local copies of cloud
// files, and the removal of the per-user folder at shut-down when no other
// process holds its lock.
//
// The state is built on first use between QZTMP_Initialize and the last
// QZTMP_Deinitialize; use outside that window is a fatal stop.  Its fields
// never change once built, so readers need no lock.
#pragma once

#include <string>

#include "std/base/qzbase.h"

// Counts a user of the module; the first one is traced ("LAZY_INIT QZTMP").
void QZTMP_Initialize();
// Drops a user; the last one discards the state, which removes the per-user
// folder unless another process holds its lock.
void QZTMP_Deinitialize();

namespace QZSTD {
namespace QZSTDTMP {

// The built state: the system temporary root, the user id and the per-user
// folder.  Its destruction runs the clean-up.
class TmpData : public QZBase {
public:
    TmpData();
    virtual ~TmpData();
    TmpData(const TmpData&) = delete;
    TmpData& operator=(const TmpData&) = delete;

    const std::wstring& GetRoot() const { return m_wstrRoot; }
    const std::wstring& GetUserId() const { return m_wstrUserId; }
    const std::wstring& GetUserFolder() const { return m_wstrUserFolder; }

    // GetTempPathW when that folder exists, else the layer's system
    // temporary folder when it exists; else the Win32 error.
    static std::wstring TmpGetSysRootFolder();
    // Removes the per-user folder with everything in it while holding its
    // ".lck" semaphore exclusively, when no other process holds it.
    // Failures are traced and swallowed.
    void TmpPathTry2Clean() noexcept;

private:
    std::wstring m_wstrRoot;
    std::wstring m_wstrUserId;
    std::wstring m_wstrUserFolder;
};

// "qztrv-" and 16 upper-case hexadecimal digits of the MD5 of the UTF-16LE
// texts "qzcorvanet", "/", the suffix postfix, "/" and the hexadecimal text
// of the process user's SID.  No token or SID is the Win32 error.
std::wstring TmpGetUserId();

// A new path for a local copy of a cloud file: the root joined with a new
// UUID text and ".cloud".  Builds the state on first use; a state that
// cannot be built is the error to the caller (the next use tries again).
std::wstring TmpMakeCloudTempPath();

}  // namespace QZSTDTMP
}  // namespace QZSTD
