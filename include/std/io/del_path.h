// Recursive deletion of a file or a folder tree.
//
// The walk holds every folder it works in by descriptor and lists, opens and
// removes entries relative to it, so it never follows a link: a link is
// removed as a link, wherever it points, and a folder that is replaced by a
// link while the walk runs is not entered.  Its depth is bounded by the
// number of descriptors the process may hold (one per level), not by the
// length of a path.  Files are deleted under the delete-share check, so a
// file that is open without delete sharing is not deleted.  The mode of a
// file is never changed; a folder's mode only when the process owns the
// folder and lacks the write or search permission that removing its
// entries needs.  Entries are handled in the order of the listing, and a
// folder is removed right after its last entry.  What was deleted before a
// failure stays deleted.
#pragma once

#include <string>

namespace QZPLAT {
class FsDir;
}

// Deletes szPath: a file, a link or a folder tree.  Strict (bTolerant
// false): the first failure ends the deletion.  Tolerant: failures to
// delete single entries are traced and skipped (their folders then stay
// too); failures to look at or list a folder still end it.  True when the
// path existed, false when it did not.  Errors carry template 7 with the
// path.  szPath null, empty or a root folder is QZSTD 1187 "szPath".  In
// cloud-storage path mode a cloud path is deleted by the cloud storage
// (QZSTD 1194 when none is installed, and nothing on disk is touched).
bool QZSTD_DeletePath2(const wchar_t* szPath, bool bTolerant);

namespace QZSTD {

// One removal of the walk: the entry strName of the open folder pDir, or,
// when pDir is null, wstrPath itself (the top of the walk).  wstrPath names
// the object in traces and errors.  A removal that fails either throws
// (the walk ends) or returns (the walk goes on).
using DeletePathRemoval = void (*)(const QZPLAT::FsDir* pDir, const std::string& strName,
                                   const std::wstring& wstrPath);

// The walk: removes folders with pfnRemoveDir and files and links with
// pfnRemoveFile.  A top-level link is removed strictly whatever the
// callbacks do.  True when the path existed, false when it did not.
bool DeletePath(const std::wstring& wstrPath, DeletePathRemoval pfnRemoveDir,
                DeletePathRemoval pfnRemoveFile);

// The removals of the two modes.  Strict: through the retry loop, a folder
// that is not empty with a second of grace, failures thrown (template 6 for
// files, 7 for folders).  Tolerant: one attempt, failures traced and
// skipped.
void DeletePathStrictRemoveDir(const QZPLAT::FsDir* pDir, const std::string& strName,
                               const std::wstring& wstrPath);
void DeletePathStrictRemoveFile(const QZPLAT::FsDir* pDir, const std::string& strName,
                                const std::wstring& wstrPath);
void DeletePathTolerantRemoveDir(const QZPLAT::FsDir* pDir, const std::string& strName,
                                 const std::wstring& wstrPath);
void DeletePathTolerantRemoveFile(const QZPLAT::FsDir* pDir, const std::string& strName,
                                  const std::wstring& wstrPath);

}  // namespace QZSTD
