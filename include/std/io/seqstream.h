// The sequential write stream, its simplest implementation over a file
// handle, and a small buffered writer over any such stream.
//
// WriteBuffer gathers small pieces into whole-buffer writes; its owner calls
// Flush before it goes, since destruction drops the bytes still waiting.
// None of these objects is thread-safe.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "std/base/autoptr.h"
#include "std/base/guardbuf.h"
#include "std/base/qzbase.h"

namespace QZSTDSTM {

// A stream that takes bytes in order.  Failures are thrown as framework
// errors; bytes of a failed call may be partly written.
class SeqWriteStream : public QZSTD::QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZSTDSTM::SeqWriteStream";

    virtual void Write(uint32_t dwCount, const void* pData) = 0;

protected:
    ~SeqWriteStream() = default;
};

}  // namespace QZSTDSTM

namespace QZSTD {

// The stream over a file handle it does not own (and never closes); used on
// the stack as StackRcClassImpl<Win32_SeqWriteSimplestFileStreamImpl, 1>.
// Answers queries for "QZSTD::QZBaseQI" and "QZSTDSTM::SeqWriteStream".
class Win32_SeqWriteSimplestFileStreamImpl : public QZSTDSTM::SeqWriteStream {
public:
    explicit Win32_SeqWriteSimplestFileStreamImpl(HANDLE hFile) noexcept : m_hFile(hFile) {}

    // Writes all dwCount bytes at the file's position.  A failed write
    // throws the last error (QZSTD 1181, without mapping); a write that
    // makes no progress throws ERROR_DISK_FULL (112) the same way.  Either
    // may leave a part of the bytes written.
    void Write(uint32_t dwCount, const void* pData) override;

    void* FindInterface(const char* szClassName) noexcept {
        return FindInterfaceOf<QZSTDSTM::SeqWriteStream>(this, szClassName);
    }

protected:
    ~Win32_SeqWriteSimplestFileStreamImpl() = default;

private:
    HANDLE m_hFile;
};

}  // namespace QZSTD

namespace QZSTD_IO {

// A buffered writer of nBuffer bytes over a stream it holds a reference on.
class WriteBuffer {
public:
    // pWriteStream null is QZSTD 1187 "pWriteStream", nBuffer below 1 QZSTD
    // 1187 "nBuffer"; no memory for the buffer is QZSTD 1183.
    WriteBuffer(QZSTDSTM::SeqWriteStream* pWriteStream, int nBuffer);
    // Frees the buffer and releases the stream without writing.
    ~WriteBuffer() = default;
    WriteBuffer(const WriteBuffer&) = delete;
    WriteBuffer& operator=(const WriteBuffer&) = delete;

    // Adds nData bytes, writing whole buffers to the stream as it fills; a
    // count below 1 does nothing.  Stream failures are thrown on.
    void Put(int nData, const void* pData);
    // Writes the bytes waiting in the buffer.
    void Flush();

private:
    QZSTD::CAutoPtr<QZSTDSTM::SeqWriteStream> m_pWriteStream;
    GuardedMemBuffer<unsigned char> m_buffer;
    int m_nBuffer;
    int m_nBufferPtr = 0;
};

// The record that names the lock file a mirrored lock file stands for,
// written from the stream's position: the magic 0x6E08C587, the length L of
// strPath up to its first zero byte, the L path bytes and dwCrc, integers as
// 4-byte little-endian values.  The pieces travel through one 512-byte
// WriteBuffer, so a path of up to 500 bytes reaches the stream in one write.
void WriteMirroredPathRecord(QZSTDSTM::SeqWriteStream* pStream, uint32_t dwCrc,
                             const std::string& strPath);

}  // namespace QZSTD_IO
