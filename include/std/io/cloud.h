// The cloud-storage path mode of the io functions and the cloud-storage
// component they call in it.
//
// The mode is on when QZSTD_CLOUD_STORAGE_TEST is set to a non-empty text;
// it is asked once per process and then kept.  While it is on, a path is
// classified against two sets of patterns, disk patterns and cloud
// patterns: a cloud path is served by the cloud-storage component instead of
// the local disk (a cloud file is opened as a local copy that the component
// hands out and takes back on flush), and a disk path that lies inside a
// cloud folder gets its parent folder created on disk when it is opened.
// This program registers no pattern and installs no component, so every
// path is a disk path.  A call site that meets a cloud path while no
// component is installed fails with QZSTD 1194 and touches nothing on disk.
//
// Patterns are ECMAScript regular expressions matched against the whole
// canonical form of a path (NormalizePath: upper case, runs of "/"
// collapsed), so their letters are written in upper case.
#pragma once

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"

namespace QZSTD_IO {

// The cloud-storage component, as the io functions call it.  Every call
// site holds a reference for the duration of its call.  Failures are thrown
// as framework errors.
class CloudStorage : public QZSTD::QZBase {
public:
    // bExists is preset by the caller (true); the component sets what it
    // knows.
    virtual void GetPathInfo(const wchar_t* szwPath, bool& bExists, bool& bDirectory) = 0;
    // The names in szwFolder that match szwPattern: files, or with bFiles
    // false sub-directories.
    virtual void List(const wchar_t* szwFolder, const wchar_t* szwPattern, bool bFiles,
                      std::vector<std::wstring>& vecNames) = 0;
    // Deletes a file; false when it did not exist, or (without bThrow) was
    // not deleted.
    virtual bool DeleteCloudFile(const wchar_t* szwPath, bool bThrow) = 0;
    // Deletes a file or a folder tree, skipping failures of single items
    // when bTolerant; false when the path did not exist.
    virtual bool DeleteCloudPath(const wchar_t* szwPath, bool bTolerant) = 0;
    // Copies within the cloud, from the cloud to the disk, from the disk to
    // the cloud.  The io functions pass n1 = 1 and n2 = 0.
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
    virtual ~CloudStorage() = default;
};

// The installed component (none in this program); released at process
// exit.  Set only while no other thread uses the io functions.
extern QZSTD::CAutoPtr<CloudStorage> g_pCloudStorage;

// The pattern storage: cloud patterns and disk patterns, each an ordered
// map from the pattern's text to its compiled form.  Read without a lock;
// patterns are added only while no other thread uses the io functions.
class FctMaskStorage {
public:
    // Classifies szwPath (neither null nor empty: QZSTD 1187 "szwPath"):
    // 1 for a cloud path, 0 otherwise.  bInCloudFolder becomes true when a
    // cloud pattern matches, also for a disk path inside a cloud folder (a
    // disk pattern matches too).
    int Match(const wchar_t* szwPath, bool& bInCloudFolder) const;

    // Compiles and adds a pattern; one of the same text is replaced.  A
    // text that is empty or no regular expression is QZSTD 1187
    // "szwPattern".
    void AddPattern(const wchar_t* szwPattern, bool bCloud);

private:
    std::map<std::wstring, std::wregex> m_mapCloud;
    std::map<std::wstring, std::wregex> m_mapDisk;
};

// Whether QZSTD_CLOUD_STORAGE_TEST is set to a non-empty text (asked anew
// on every call).
bool IsCloudStorageTestMode();

// Whether cloud-storage path mode is on: IsCloudStorageTestMode, asked once
// per process and then kept.
bool IsCloudStorageMode() noexcept;

// The start-up flags, fixed when the process starts: QZNU_UNIT_TEST is "1";
// that, or the cloud-storage test mode.
bool IsUnitTestStartFlag() noexcept;
bool IsUnitOrCloudStartFlag() noexcept;

// Whether szwPath is served by the cloud storage.  bInCloudFolder becomes
// true when the path lies inside a cloud folder (a disk path there too).
// False, without a lookup, while the mode is off or no pattern storage
// exists.
bool IsCloudPath(const wchar_t* szwPath, bool& bInCloudFolder);

// For a disk path inside a cloud folder, creates the path's parent folder
// with all its parents (QZSTD_CreatePath3 without the cloud check).
// Otherwise nothing happens: a cloud path gets nothing on disk.
// szwFullPath null or empty is QZSTD 1187 "szwFullPath".
void CreateParentInCloudDir(const wchar_t* szwFullPath);

// The installed component with a reference for the caller; QZSTD 1194
// "Function is not implemented" when none is installed (a cloud path
// without a component cannot be served).
QZSTD::CAutoPtr<CloudStorage> GetCloudStorage();

// Test hooks, for use while no other thread uses the io functions.
// Installs pStorage (null removes the component) and returns the previous
// one.
QZSTD::CAutoPtr<CloudStorage> SetCloudStorageForTest(CloudStorage* pStorage);
// Adds a pattern to the pattern storage of the initialised io module
// (QZSTD 1185 when it is not initialised).
void AddCloudPatternForTest(const wchar_t* szwPattern, bool bCloud);

}  // namespace QZSTD_IO

// The io module's counted initialisation: the first creates an empty
// pattern storage (replacing one left from before), the last
// deinitialisation deletes it.  Run by the framework's start-up and
// shut-down under the initialisation lock.
void QZSTD_InitializeIo();
void QZSTD_DeinitializeIo();
