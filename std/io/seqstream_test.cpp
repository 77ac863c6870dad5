/*
 * Exercises the sequential write stream, the buffer in front of it and the mirrored path record
 * built on both. Output goes either to an in-memory stream that keeps each write as its own
 * string, so that the split into writes can be checked, or to a real file whose write call is
 * swapped for CountingWrite. That hook works through two globals, a counter and a size cap, which
 * outlive a test, so a test sets what it needs first and puts the cap back to 0 afterwards.
 */
#include "std/io/seqstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/syscalls.h"
#include "platform/utf.h"
#include "tests/support/caught_error.h"
#include "tests/support/temp_dir.h"

namespace {

// A stream that keeps every write apart.
class RecordingStreamImpl : public QZSTDSTM::SeqWriteStream {
public:
    void Write(uint32_t dwCount, const void* pData) override {
        const char* p = static_cast<const char*>(pData);
        // Copies the bytes, so the entry still holds after the caller reuses its buffer.
        m_vecWrites.emplace_back(p, p + dwCount);
    }
    void* FindInterface(const char* szClassName) noexcept {
        return QZSTD::FindInterfaceOf<QZSTDSTM::SeqWriteStream>(this, szClassName);
    }
    std::vector<std::string> m_vecWrites;
};
using RecordingStream = QZSTD::StackRcClassImpl<RecordingStreamImpl, 1>;
using FileStream = QZSTD::StackRcClassImpl<QZSTD::Win32_SeqWriteSimplestFileStreamImpl, 1>;

std::string U32(uint32_t dw) {
    // Low byte first: 0x6E08C587 becomes the bytes 87 C5 08 6E.
    return std::string{static_cast<char>(dw), static_cast<char>(dw >> 8),
                       static_cast<char>(dw >> 16), static_cast<char>(dw >> 24)};
}

std::string Record(const std::string& strPath, uint32_t dwCrc) {
    // Twelve fixed bytes plus the path: "/a" gives 4 + 4 + 2 + 4 = 14 bytes.
    return U32(0x6E08C587) + U32(static_cast<uint32_t>(strPath.size())) + strPath + U32(dwCrc);
}

// Empties a file that already exists. The caller closes the handle.
HANDLE CreateForWriting(const std::string& strPath) {
    return CreateFileW(QZPLAT::Utf8ToWide(strPath).c_str(), GENERIC_WRITE, 0, nullptr,
                       CREATE_ALWAYS, 0, nullptr);
}

int g_nFileWrites = 0;
size_t g_cbMaxWrite = 0;  // 0: no limit; otherwise the most a write takes
ssize_t CountingWrite(int fd, const void* buf, size_t n) {
    ++g_nFileWrites;
    // Makes a short write that still succeeds, which the caller must notice from the returned
    // count.
    if (g_cbMaxWrite != 0 && n > g_cbMaxWrite) n = g_cbMaxWrite;
    // Goes to the real table, because g_sys.write points back to this function while the hook is
    // in place.
    return QZPLAT::RealSysCalls().write(fd, buf, n);
}

TEST(MirroredPathRecordTest, OneWritePerFullBuffer) {
    QZTEST::TempDir dir("qzrecord");
    struct Case {
        size_t nLength;
        int nWrites;
    };
    // The 500 case is the edge: with the 12 fixed bytes the record is exactly 512 long and must
    // not cause a second, empty write. 600 makes 612 bytes and needs two.
    for (const Case& c : {Case{0, 1}, Case{5, 1}, Case{500, 1}, Case{600, 2}}) {
        SCOPED_TRACE(c.nLength);
        const std::string strPath(c.nLength, 'p');
        const std::string strFile = dir / ("record" + std::to_string(c.nLength));
        const HANDLE hFile = CreateForWriting(strFile);
        ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
        {
            FileStream stream(hFile);
            // The counter is global and would otherwise carry over from the previous case.
            g_nFileWrites = 0;
            QZPLAT::ScopedSysCall write(&QZPLAT::g_sys.write, &CountingWrite);
            QZSTD_IO::WriteMirroredPathRecord(&stream, 0xA1B2C3D4, strPath);
            EXPECT_EQ(c.nWrites, g_nFileWrites);
        }
        CloseHandle(hFile);
        EXPECT_EQ(Record(strPath, 0xA1B2C3D4), QZTEST::ReadFile(strFile));
    }
}

TEST(MirroredPathRecordTest, LengthEndsAtTheFirstZeroByte) {
    RecordingStream stream;
    // The explicit length 4 keeps the zero byte in the string. The record must then count 2 and
    // drop the "b".
    QZSTD_IO::WriteMirroredPathRecord(&stream, 7, std::string("/a\0b", 4));
    ASSERT_EQ(1u, stream.m_vecWrites.size());
    EXPECT_EQ(Record("/a", 7), stream.m_vecWrites[0]);
}

TEST(FileStreamTest, ShortWritesAreCompletedAndNoProgressIsDiskFull) {
    QZTEST::TempDir dir("qzstream");
    const HANDLE hFile = CreateForWriting(dir / "short");
    ASSERT_NE(INVALID_HANDLE_VALUE, hFile);
    FileStream stream(hFile);
    QZPLAT::ScopedSysCall write(&QZPLAT::g_sys.write, &CountingWrite);
    // Ten bytes now take four calls, of 3, 3, 3 and 1, so the stream has to go on from where each
    // one stopped.
    g_cbMaxWrite = 3;
    stream.Write(10, "0123456789");
    EXPECT_EQ("0123456789", QZTEST::ReadFile(dir / "short"));

    // A write that takes nothing and reports no error must end in a throw, not in an endless
    // retry.
    QZPLAT::ScopedSysCall full(
        &QZPLAT::g_sys.write, +[](int, const void*, size_t) -> ssize_t { return 0; });
    const QZTEST::CaughtError caught = QZTEST::CatchError([&] { stream.Write(4, "more"); });
    EXPECT_EQ(1181, caught.nCode);
    EXPECT_EQ(ERROR_DISK_FULL, caught.nSubcode);
    g_cbMaxWrite = 0;
    CloseHandle(hFile);
}

TEST(FileStreamTest, AnswersItsTwoInterfaces) {
    // The queries need no open file, and the same invalid handle makes the write at the end fail.
    FileStream stream(INVALID_HANDLE_VALUE);
    for (const char* szName : {"QZSTD::QZBaseQI", "QZSTDSTM::SeqWriteStream"}) {
        void* p = nullptr;
        EXPECT_TRUE(stream.QueryInterface(szName, &p)) << szName;
        EXPECT_EQ(static_cast<QZSTDSTM::SeqWriteStream*>(&stream), p);
    }
    void* p = nullptr;
    EXPECT_FALSE(stream.QueryInterface("QZSTD::File", &p));
    EXPECT_EQ(nullptr, p);
    // The out pointer must be null on entry; one that already holds something is refused.
    void* pTaken = &stream;
    EXPECT_EQ(1187, QZTEST::CatchError([&] {
                        stream.QueryInterface("QZSTDSTM::SeqWriteStream", &pTaken);
                    }).nCode);
    // A failed write throws the last error without mapping.
    const QZTEST::CaughtError caught = QZTEST::CatchError([&] { stream.Write(1, "x"); });
    EXPECT_EQ(1181, caught.nCode);
    EXPECT_EQ(ERROR_INVALID_HANDLE, caught.nSubcode);
}

TEST(WriteBufferTest, GathersPiecesAndWritesOnlyWhatWasPut) {
    RecordingStream stream;
    {
        QZSTD_IO::WriteBuffer buffer(&stream, 4);
        buffer.Put(3, "abc");
        // Counts of zero and below add nothing, even with a valid pointer.
        buffer.Put(0, "ignored");
        buffer.Put(-1, "ignored");
        EXPECT_TRUE(stream.m_vecWrites.empty());
        buffer.Put(6, "defghi");  // fills "abcd", writes it, keeps "efgh", then "i"
        // The second full block goes out at once, while "i" waits for the flush.
        EXPECT_EQ((std::vector<std::string>{"abcd", "efgh"}), stream.m_vecWrites);
        buffer.Flush();
        buffer.Flush();  // nothing waits
        buffer.Put(2, "jk");
    }  // no flush at destruction: "jk" is dropped
    EXPECT_EQ((std::vector<std::string>{"abcd", "efgh", "i"}), stream.m_vecWrites);
}

TEST(WriteBufferTest, RefusesAMissingStreamOrAnEmptyBuffer) {
    RecordingStream stream;
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_IO::WriteBuffer buffer(nullptr, 512); }).nCode);
    for (int nBuffer : {0, -1}) {
        EXPECT_EQ(1187, QZTEST::CatchError([&] {
                            QZSTD_IO::WriteBuffer buffer(&stream, nBuffer);
                        }).nCode);
    }
}

}  // namespace
