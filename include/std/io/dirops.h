// Single file-system objects: existence and directory queries, folder
// creation with all parents, removal of one folder or one file.
//
// The calls that another process can block for a moment run through the io
// module's retry loop.  Failures are thrown as framework errors carrying a
// localisable file-error message (template 3 for queries and folder
// creation, 6 for file deletion, 7 for folder removal).  In cloud-storage
// path mode the queries and removals of cloud paths go to the cloud-storage
// component (QZSTD 1194 when none is installed).  No function holds a lock;
// any thread.
#pragma once

// Whether szwFileName exists (a link counts as existing, whatever it points
// to).  With bCloudCheck a cloud path is asked of the cloud storage.
// szwFileName null or empty: QZSTD 1187 "szwFileName".
bool QZSTD_IfExists3(const wchar_t* szwFileName, bool bCloudCheck);
// QZSTD_IfExists3 with the cloud check.
bool QZSTD_IfExists(const wchar_t* szwFileName);

// Whether szwFileName is a folder (a link to a folder is one).  A missing
// object is an error.
bool QZSTD_IsDirectory(const wchar_t* szwFileName);

// Whether the folder szwDirName holds no entry other than "." and "..".  A
// missing folder, or a file, is an error.
bool QZSTD_IsEmptyDirectory(const wchar_t* szwDirName);

// Creates the folder szwFullPath and every missing parent.  An existing
// folder, or a link that resolves to one, is accepted at every level; any
// other existing object is QZSTD 1210 "Not a directory".  A concurrent
// creator of the same folders is tolerated.  With bCloudCheck a cloud path
// is not created on disk.  What was created before a failure stays.
void QZSTD_CreatePath3(const wchar_t* szwFullPath, bool bCloudCheck);

// Removes the empty folder szwDir (a link is removed as a link).  True when
// removed, false when it did not exist.  A folder that is still not empty
// after the retry loop, a wait of about a second and a second retry loop is
// an error.
bool QZSTD_RemoveDirectory(const wchar_t* szwDir);

// Deletes the file szwFileName (a link is deleted itself).  True when
// deleted.  A missing file gives false; other failures are thrown with
// bThrow and give false without it.  With bCloudCheck a cloud path is
// deleted by the cloud storage.
bool QZSTD_Unlink3(const wchar_t* szwFileName, bool bThrow, bool bCloudCheck);
