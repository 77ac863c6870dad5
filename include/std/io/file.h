// File objects and file mappings.
//
// QZSTD::File wraps one open file handle behind a reference-counted
// interface with 64-bit positions and sizes; failures are thrown as
// framework errors that carry a localisable file-error message.  Opening
// runs through the retry loop of the io module, so a file another process
// holds for a moment is waited for.  In cloud-storage path mode a file on a
// cloud path is opened as a local copy that Flush hands back to the cloud
// storage; the next data operation opens the copy again where it left off.
//
// A file object has no lock: one holder uses it at a time.  Several file
// objects may be open on one path (the share mode admits other readers and
// writers).
#pragma once

#include <cstdint>
#include <string>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"
#include "std/err/throw.h"

namespace QZERR {
class Error;
}

namespace QZSTD {

// A view of a file.  The view stays valid while the mapping lives, whether
// or not its file object does.
class FileMapping : public QZBase {
public:
    virtual void* GetPointer() = 0;
    // The length of the view in bytes.
    virtual uint64_t GetSize() = 0;

protected:
    virtual ~FileMapping() = default;
};

// The file object.  Every operation but GetFileName and Flush first reopens
// a file that Flush has handed back to the cloud storage.
class File : public QZBase {
public:
    // One read of up to dwBuffer bytes (below UINT_MAX); returns the count
    // read, 0 at the end of the file.  pBuffer may be null only for 0 bytes.
    virtual uint32_t Read(void* pBuffer, uint32_t dwBuffer) = 0;
    // Writes dwBuffer bytes (below UINT_MAX); returns the count written.
    virtual uint32_t Write(const void* pBuffer, uint32_t dwBuffer) = 0;
    // Moves the file pointer by nDistance from the start (0), the current
    // position (1) or the end (2); returns the new position.
    virtual uint64_t Seek(int64_t nDistance, uint32_t dwMoveMethod) = 0;
    virtual uint64_t GetSize() = 0;
    // The path given at creation.
    virtual std::wstring GetFileName() = 0;
    // A view of dwSize bytes at qwOffset (a multiple of the page size; size
    // 0 with offset 0: the whole file, which must not be empty).  dwAccess
    // 1 read, 3 read and write, 8 copy on write.  ppMapping must be
    // non-null and point to null ("ppMapping").
    virtual void Map(uint32_t dwAccess, uint64_t qwOffset, uint32_t dwSize,
                     FileMapping** ppMapping) = 0;
    // Cuts or extends the file at qwPosition and leaves the pointer there.
    virtual void SetEOF(uint64_t qwPosition) = 0;
    // Flushes the file to disk (not in unit-test mode), or hands a cloud
    // file's local copy back to the cloud storage.  A failure is thrown
    // with bThrow, else the result is false.
    virtual bool Flush(bool bThrow) = 0;

protected:
    virtual ~File() = default;
};

// The creation codes, access bits and flag bits of FileCreate2.
constexpr uint32_t c_dwFileOpenExisting = 1;
constexpr uint32_t c_dwFileCreateNew = 2;
constexpr uint32_t c_dwFileOpenAlways = 3;
constexpr uint32_t c_dwFileCreateAlways = 4;
constexpr uint32_t c_dwFileTruncateExisting = 5;
constexpr uint32_t c_dwFileAccessRead = 0x1;
constexpr uint32_t c_dwFileAccessWrite = 0x2;
constexpr uint32_t c_dwFileAccessIgnored = 0xC;
constexpr uint32_t c_dwFileRandomAccess = 0x01;
constexpr uint32_t c_dwFileSequentialScan = 0x02;
constexpr uint32_t c_dwFileTemporary = 0x04;
constexpr uint32_t c_dwFileWriteThrough = 0x20;
constexpr uint32_t c_dwFileSingleOpen = 0x80;

// Opens szwPath as a file object.  dwCreation: 1 open existing, 2 create
// new, 3 open always, 4 and 7 create always, 5 truncate existing.  dwAccess
// (bits 0x4 and 0x8 ignored): 1 read, 2 write, 3 both.  dwFlags bits: 0x01
// random access, 0x02 sequential scan, 0x04 temporary, 0x20 write-through
// (not in unit-test mode), 0x80 a single open without the retry loop.
// bCloudCheck: a cloud path opens the cloud storage's local copy.  Other
// codes and a null or empty path are QZSTD 1187; an open that fails throws
// the system error with the path in its localised message.
CAutoPtr<File> FileCreate2(const wchar_t* szwPath, uint32_t dwCreation, uint32_t dwAccess,
                           uint32_t dwFlags, bool bCloudCheck);

// Opens an existing file for sequential reading into *ppFile, which must be
// non-null and point to null ("ppFile").
inline void OpenFileForRead(const std::wstring& wstrPath, File** ppFile) {
    QZSTD_CheckOutParam(ppFile, "ppFile");
    *ppFile = FileCreate2(wstrPath.c_str(), c_dwFileOpenExisting, c_dwFileAccessRead,
                          c_dwFileSequentialScan, true)
                  .Detach();
}

}  // namespace QZSTD
