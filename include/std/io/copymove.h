// Copying a file or a folder tree, and renaming with a retry loop or, where
// a move is impossible, by copying and deleting.
//
// Failures are thrown as framework errors: copies carry template 5, renames
// template 4, with both paths.  No function holds a lock; callers that need
// exclusion hold a file semaphore.  In cloud-storage path mode copies and
// moves that involve a cloud path go through the cloud-storage component
// (QZSTD 1194 when none is installed).
#pragma once

// Copies the file szwExistingFileName over szwNewFileName (an existing target
// is replaced; on failure it stays as it was).  Neither null nor empty
// (QZSTD 1187 with the argument's name).
void QZSTD_CopyFile2(const wchar_t* szwExistingFileName, const wchar_t* szwNewFileName);

// Copies the files and sub-folders of szwFromFolderPath into
// szwToFolderPath, which is created with its parents when missing.  Links
// are neither copied nor entered, and names the object-name check refuses
// are skipped (both traced).  A target that is the source or lies inside it
// is QZSTD 1187 "szwToFolderPath".  What was copied before a failure stays.
void QZSTD_CopyPath2(const wchar_t* szwFromFolderPath, const wchar_t* szwToFolderPath);

// Renames szwOldFileName to szwNewFileName through the retry loop; an
// existing target file is replaced (a folder never is).  Also in
// cloud-storage path mode, where a move that involves a cloud path is a copy
// over the target followed by the deletion of the source.
void QZSTD_Rename2(const wchar_t* szwOldFileName, const wchar_t* szwNewFileName);

// Moves szwOldFileName to szwNewFileName without replacing anything: an
// existing target is QZSTD 1208 "File exists" and stays as it was.  Where a
// move is impossible (access denied, a folder across file systems) or a
// cloud path is involved, the source is copied and then deleted.  Such a
// move fails before anything of the source is deleted when the copy did
// not take every entry (a link, a refused name), and a failed copy deletes
// only the target this call created.  A completed copy whose source could
// not be deleted stays in place.
void QZSTD_RenamePath2(const wchar_t* szwOldFileName, const wchar_t* szwNewFileName);
