// The cloud-storage path mode of the io functions and the cloud-storage
// component they call in it.
//
// In this mode, paths that a registered pattern classifies as cloud paths
// are served by the cloud-storage component instead of the local disk: a
// cloud file is opened as a local copy that the component hands out and
// takes back on flush.  This program registers no pattern and installs no
// component, so every path is a disk path; tests install a fake component
// with SetCloudStorageForTest.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"

namespace QZSTD_IO {

// The cloud-storage component, as the io functions call it.  Every call
// site holds a reference for the duration of its call.
class CloudStorage : public QZSTD::QZBase {
public:
    // bExists is preset by the caller (true); the component sets what it
    // knows.
    virtual void GetPathInfo(const wchar_t* szwPath, bool& bExists, bool& bDirectory) = 0;
    // The names in szwFolder that match szwPattern: files, or with bFiles
    // false sub-directories.
    virtual void List(const wchar_t* szwFolder, const wchar_t* szwPattern, bool bFiles,
                      std::vector<std::wstring>& vecNames) = 0;
    virtual bool DeleteCloudFile(const wchar_t* szwPath, bool bThrow) = 0;
    virtual bool DeleteCloudPath(const wchar_t* szwPath, uint32_t dwFlags) = 0;
    virtual void CopyWithinCloud(const wchar_t* szwSource, const wchar_t* szwTarget, int32_t n1,
                                 int32_t n2) = 0;
    virtual void Download(const wchar_t* szwCloudSource, const wchar_t* szwDiskTarget, int32_t n1,
                          int32_t n2) = 0;
    virtual void Upload(const wchar_t* szwDiskSource, const wchar_t* szwCloudTarget, int32_t n1,
                        int32_t n2) = 0;
    // A local copy of the cloud file szwCloudName for a file object opened
    // with the creation and access codes of the file object; returns the
    // copy's path.
    virtual std::wstring OpenLocalCopy(const wchar_t* szwCloudName, uint32_t dwCreation,
                                       uint32_t dwAccess) = 0;
    // Takes the local copy back (writes it to the cloud); returns the path
    // of the copy to use from now on.
    virtual std::wstring FlushLocalCopy(const wchar_t* szwLocalPath,
                                        const wchar_t* szwCloudName) = 0;

protected:
    ~CloudStorage() = default;
};

// The installed component (none in this program); released at process
// exit.
extern QZSTD::CAutoPtr<CloudStorage> g_pCloudStorage;

// Whether cloud-storage path mode is on.  Off in this program.
bool IsCloudStorageMode() noexcept;

// Whether szwPath is served by the cloud storage.  bInCloudFolder becomes
// true when the path lies inside a cloud folder (a disk path there too).
// False whenever the mode is off.
bool IsCloudPath(const wchar_t* szwPath, bool& bInCloudFolder);

// In cloud-storage path mode, a disk path inside a cloud folder gets its
// parent folder created; otherwise nothing happens.  szwFullPath null or
// empty is QZSTD 1187 "szwFullPath".
void CreateParentInCloudDir(const wchar_t* szwFullPath);

// The installed component with a reference for the caller; QZSTD 1198 when
// none is installed (a cloud path without a component cannot be served).
QZSTD::CAutoPtr<CloudStorage> GetCloudStorage();

// Test hook: turns the mode on with pStorage installed and fnIsCloudPath
// classifying paths (true: a cloud path); null storage turns the mode off
// again and removes the component.
void SetCloudStorageForTest(CloudStorage* pStorage,
                            std::function<bool(const std::wstring&)> fnIsCloudPath);

}  // namespace QZSTD_IO
