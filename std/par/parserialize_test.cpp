/*
 * Checks that parameter containers survive being written to a stream and read back from a stream,
 * a memory block or a file. The usual path is to build a container, turn it into bytes with
 * Serialize, read those bytes through the entry point under test and compare the result with the
 * original, often along with the stored flags and the checksum. Refused calls are checked for
 * their error and, in several tests, for leaving the output empty or the result pointer null.
 * TrickleFile supplies very short reads to the file stream, and the last test covers the in-memory
 * write stream on its own before sending a document through it.
 */
#include "std/par/parserialize.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "bin_test_docs.h"
#include "platform/utf.h"
#include "std/io/file.h"
#include "tests/support/temp_dir.h"

namespace {

using QZPARTEST::Deserialize;
using QZPARTEST::Doc;
using QZPARTEST::LeBytes;
using QZPARTEST::NewParams;
using QZPARTEST::Serialize;
using QZSTD::CAutoPtr;

class SerializeTest : public QZPARTEST::ParamsTest {};

// Passes one unusable argument per call and expects the error to name that parameter. The two
// checks at the end show that no refused call wrote to out or set pResult.
TEST_F(SerializeTest, BadParameters) {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    QZPARTEST::StringWriteStream out;
    QZPARTEST::ChunkedReadStream in(Doc(LeBytes<uint32_t>(0)));
    // The members are the descriptor's own size, the version and the flags. Flag 0x1 selects the
    // binary form; without it the document is XML.
    const QZPAR::SerializeFormat format{12, 1, 1};
    QZPAR::SerializeFormat readFormat{12, 1, 0};
    QZPAR::Params* pResult = nullptr;
    uint32_t dwFlags = 0;
    // A null stream is refused here because no checksum is asked for either. With a checksum
    // pointer it is a valid checksum-only run, as ReaderHandsBackTheStoredHeader shows.
    EXPECT_BAD_PARAM([&] { SerializeParamsToStream(nullptr, &format, pParams, nullptr); }, L"pFs");
    EXPECT_BAD_PARAM([&] { SerializeParamsToStream(&out, nullptr, pParams, nullptr); }, L"pFormat");
    EXPECT_BAD_PARAM(
        [&] { DeserializeParamsFromStream(nullptr, 0, &readFormat, &pResult, nullptr, 0); },
        L"pFs");
    EXPECT_BAD_PARAM([&] { DeserializeParamsFromStream(&in, 0, nullptr, &pResult, nullptr, 0); },
                     L"pFormat");
    EXPECT_BAD_PARAM([&] { DeserializeParamsFromStream(&in, 0, &readFormat, nullptr, nullptr, 0); },
                     L"ppParams");
    // ppParams must point to a null pointer on entry. pHeld already names a container, so the call
    // is refused instead of overwriting a pointer that is still in use.
    QZPAR::Params* pHeld = pParams;
    EXPECT_BAD_PARAM([&] { DeserializeParamsFromStream(&in, 0, &readFormat, &pHeld, nullptr, 0); },
                     L"ppParams");
    const std::string strDoc = Doc(LeBytes<uint32_t>(0));
    EXPECT_BAD_PARAM(
        [&] { DeserializeParamsFromMemory(strDoc.data(), 10, &dwFlags, nullptr, nullptr); },
        L"ppParams");
    // pdwFlags is required once there are bytes to read, here 10. FromMemory passes null for it
    // when the length is 0 or the data is null, and that is accepted.
    EXPECT_BAD_PARAM(
        [&] { DeserializeParamsFromMemory(strDoc.data(), 10, nullptr, &pResult, nullptr); },
        L"pdwFlags");
    EXPECT_EQ(out.m_strData, "");
    EXPECT_EQ(pResult, nullptr);
}

TEST_F(SerializeTest, DescriptorAndFormChecks) {
    // Refused with 1194 before anything is written: a descriptor of another
    // size or a later version, in either form.
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    // Each row breaks one rule, size 11 instead of 12 or version 2 instead of 1, first for the
    // binary form (flags 1) and then for XML (flags 0).
    const QZPAR::SerializeFormat aFormats[] = {{11, 1, 1}, {12, 2, 1}, {11, 1, 0}, {12, 2, 0}};
    for (const QZPAR::SerializeFormat& format : aFormats) {
        QZPARTEST::StringWriteStream out;
        EXPECT_ERROR([&] { SerializeParamsToStream(&out, &format, pParams, nullptr); }, L"QZSTD",
                     1194);
        EXPECT_EQ(out.m_strData, "");
    }
    // Reading: a descriptor of another size.
    QZPAR::SerializeFormat badSize{13, 1, 0};
    QZPARTEST::ChunkedReadStream in(Doc(LeBytes<uint32_t>(0)));
    QZPAR::Params* pResult = nullptr;
    EXPECT_ERROR([&] { DeserializeParamsFromStream(&in, 0, &badSize, &pResult, nullptr, 0); },
                 L"QZSTD", 1194);
    // Version 0 writes the same layout as version 1.
    QZPARTEST::StringWriteStream out0;
    const QZPAR::SerializeFormat version0{12, 0, 1};
    SerializeParamsToStream(&out0, &version0, pParams, nullptr);
    // The comparison starts at byte 28, so a difference within the first 28 bytes does not fail
    // this test.
    EXPECT_EQ(out0.m_strData.substr(28), Serialize(pParams).substr(28));
}

TEST_F(SerializeTest, ReaderHandsBackTheStoredHeader) {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(L"k", QZPARTEST::StringValue(L"text"));
    const uint32_t dwFlags = 0x1 | 0x20000 | 0x400;  // an unknown bit travels unchanged
    // Version and flags go in as 0 and must come back as 1 and dwFlags (0x20401), which shows that
    // the reader fills them from the document and does not echo the caller's values.
    QZPAR::SerializeFormat format{12, 0, 0};
    uint32_t dwWritten = 0, dwRead = 0;
    CAutoPtr<QZPAR::Params> pRead =
        Deserialize(Serialize(pParams, dwFlags, &dwWritten), 0, 0, 0, &dwRead, &format);
    EXPECT_EQ(pRead->Compare(pParams), 0);
    EXPECT_EQ(format.dwVersion, 1u);
    EXPECT_EQ(format.dwFlags, dwFlags);
    EXPECT_EQ(dwRead, dwWritten);

    // A checksum-only run (no stream) gives the same checksum.
    uint32_t dwOnly = 0;
    const QZPAR::SerializeFormat descriptor{12, 1, dwFlags};
    SerializeParamsToStream(nullptr, &descriptor, pParams, &dwOnly);
    EXPECT_EQ(dwOnly, dwWritten);
}

TEST_F(SerializeTest, FromMemory) {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(L"k", QZPARTEST::IntValue(3));
    uint32_t dwChecksum = 0;
    const std::string strDoc = Serialize(pParams, 0x1 | 0x20000, &dwChecksum);
    uint32_t dwFlags = 0;
    // Starts at a value other than the expected one, so that a call which leaves it alone is
    // noticed. The same is done before the empty read below, where 1 has to become 0.
    uint32_t dwRead = 1;
    CAutoPtr<QZPAR::Params> pRead;
    DeserializeParamsFromMemory(strDoc.data(), static_cast<uint32_t>(strDoc.size()), &dwFlags,
                                pRead.Out(), &dwRead);
    EXPECT_EQ(pRead->Compare(pParams), 0);
    EXPECT_EQ(dwFlags, 0x1u | 0x20000u);
    EXPECT_EQ(dwRead, dwChecksum);

    // Nothing to read: no result, no error, the checksum 0.
    CAutoPtr<QZPAR::Params> pNone;
    dwRead = 1;
    DeserializeParamsFromMemory(strDoc.data(), 0, nullptr, pNone.Out(), &dwRead);
    // A null block counts as nothing to read even though the length says 10, so it is not a
    // parameter error.
    DeserializeParamsFromMemory(nullptr, 10, nullptr, pNone.Out(), nullptr);
    EXPECT_FALSE(pNone);
    EXPECT_EQ(dwRead, 0u);
}

// An uncompressed document in memory is read in place: what comes out, the
// flags and the checksum are those of the same bytes read through a stream,
// for the binary form, the compressed form and XML (given back its first
// bytes once they turn out not to be the binary marker); a document cut
// short is corrupted either way.
TEST_F(SerializeTest, FromMemoryAsFromAStream) {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(L"k", QZPARTEST::IntValue(3));
    // One character takes two bytes in UTF-8 and the other four. The second lies outside the basic
    // plane and needs a surrogate pair wherever text is kept in 16-bit units.
    pParams->AddValue(L"s", QZPARTEST::StringValue(L"text \u00E9\U0001F600"));
    // The values stand for binary, compressed binary and XML, in that order.
    for (const uint32_t dwFormat : {0x1u, 0x1u | 0x20000u, 0x0u}) {
        SCOPED_TRACE(testing::Message() << "format " << std::hex << dwFormat);
        const std::string strDoc = Serialize(pParams, dwFormat);
        uint32_t dwFlags = 0;
        uint32_t dwFromMemory = 0;
        CAutoPtr<QZPAR::Params> pFromMemory;
        DeserializeParamsFromMemory(strDoc.data(), static_cast<uint32_t>(strDoc.size()), &dwFlags,
                                    pFromMemory.Out(), &dwFromMemory);
        uint32_t dwFromStream = 0;
        QZPAR::SerializeFormat format{12, 1, 0};
        CAutoPtr<QZPAR::Params> pFromStream = Deserialize(strDoc, 0, 0, 0, &dwFromStream, &format);
        ASSERT_TRUE(pFromMemory && pFromStream);
        EXPECT_EQ(pFromMemory->Compare(pParams), 0);
        EXPECT_EQ(pFromStream->Compare(pParams), 0);
        EXPECT_EQ(dwFromMemory, dwFromStream);
        EXPECT_EQ(dwFlags, format.dwFlags);

        // nCode stays 0 if the cut document is read without an error, so the check for 1192 fails
        // in that case too. Errors are thrown as pointers, and the handler has to release the one
        // it catches.
        int32_t nCode = 0;
        try {
            CAutoPtr<QZPAR::Params> pCut;
            // Dropping a single byte is the hardest cut to notice: everything but the very end of
            // the document is still there.
            DeserializeParamsFromMemory(strDoc.data(), static_cast<uint32_t>(strDoc.size() - 1),
                                        &dwFlags, pCut.Out(), nullptr);
        } catch (QZERR::Error* pError) {
            nCode = pError->GetCode();
            pError->Release();
        }
        EXPECT_EQ(nCode, 1192);
    }
}

// A file that hands out one byte per read.
class TrickleFile : public QZSTD::File {
public:
    explicit TrickleFile(std::string strData) : m_strData(std::move(strData)) {}
    // The count is only kept, and reaching zero deletes nothing, because the test creates this
    // object on the stack. It starts at 1 for the test's own reference.
    int32_t AddRef() override { return ++m_nRefs; }
    int32_t Release() override { return --m_nRefs; }
    // Gives one byte however large the buffer is, and 0 at the end or for an empty buffer. A
    // caller that took a short read for the end of the file would stop after the first byte.
    uint32_t Read(void* pBuffer, uint32_t dwBuffer) override {
        if (dwBuffer == 0 || m_nPosition == m_strData.size()) {
            return 0;
        }
        std::memcpy(pBuffer, m_strData.data() + m_nPosition++, 1);
        return 1;
    }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    uint64_t Seek(int64_t, uint32_t) override { return 0; }
    uint64_t GetSize() override { return m_strData.size(); }
    std::wstring GetFileName() override { return L"trickle"; }
    // Leaves the output pointer untouched, so no mapping is offered and the content can be had
    // only through Read.
    void Map(uint32_t, uint64_t, uint32_t, QZSTD::FileMapping**) override {}
    void SetEOF(uint64_t) override {}
    bool Flush(bool) override { return true; }
    int32_t m_nRefs = 1;

private:
    std::string m_strData;
    size_t m_nPosition = 0;
};

TEST_F(SerializeTest, FromFile) {
    QZTEST::TempDir dir;
    CAutoPtr<QZPAR::Params> pParams = QZPARTEST::RandomTrees(3).Container(4);
    // Both rounds write to the same path, so the second document replaces the first, and dwStored
    // has to follow what is now in the file.
    for (uint32_t dwFlags : {0x1u, 0x1u | 0x20000u}) {
        QZTEST::WriteFile(dir / "doc.cvloc", Serialize(pParams, dwFlags));
        uint32_t dwStored = 0;
        CAutoPtr<QZPAR::Params> pRead;
        DeserializeParamsFromFile(QZPLAT::Utf8ToWide(dir / "doc.cvloc"), &dwStored, pRead.Out());
        EXPECT_EQ(pRead->Compare(pParams), 0);
        EXPECT_EQ(dwStored, dwFlags);
    }
    QZPAR::Params* pResult = nullptr;
    EXPECT_BAD_PARAM(
        [&] {
            DeserializeParamsFromFile(QZPLAT::Utf8ToWide(dir / "doc.cvloc"), nullptr, &pResult);
        },
        L"pdwFlags");
    uint32_t dwStored = 0;
    // Only the fact of an error is checked, not its code. pResult is shared with the refused call
    // above and must still be null after both.
    EXPECT_NE(QZTEST::CatchError([&] {
                  DeserializeParamsFromFile(QZPLAT::Utf8ToWide(dir / "missing.cvloc"), &dwStored,
                                            &pResult);
              }).nCode,
              0);
    EXPECT_EQ(pResult, nullptr);
}

TEST_F(SerializeTest, FileOfFourGibibytesKeepsItsLimit) {
    // A sparse file of 2^32 + 1 bytes: the low bits of its size (1) would
    // refuse the document's two entries.
    QZTEST::TempDir dir;
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(L"a", QZPARTEST::IntValue(1));
    pParams->AddValue(L"b", QZPARTEST::IntValue(2));
    QZTEST::WriteFile(dir / "big.cvloc", Serialize(pParams));
    // Opened without O_TRUNC, so the document written above stays at the start of the file.
    const int fd = open((dir / "big.cvloc").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    // Growing a file this way fills the new part with zeros, so the reader must also stop at the
    // document's own end and ignore what follows. The shift needs an off_t wider than 32 bits.
    ASSERT_EQ(ftruncate(fd, (off_t{1} << 32) + 1), 0);
    close(fd);
    uint32_t dwStored = 0;
    CAutoPtr<QZPAR::Params> pRead;
    DeserializeParamsFromFile(QZPLAT::Utf8ToWide(dir / "big.cvloc"), &dwStored, pRead.Out());
    EXPECT_EQ(pRead->Compare(pParams), 0);
}

TEST_F(SerializeTest, FileStreamAsksUntilTheEnd) {
    // A file that gives one byte per read is read whole, plain or compressed.
    CAutoPtr<QZPAR::Params> pParams = QZPARTEST::RandomTrees(4).Container(3);
    for (uint32_t dwFlags : {0x1u, 0x1u | 0x20000u}) {
        TrickleFile file(Serialize(pParams, dwFlags));
        {
            QZPAR::CFileReadStream stream(&file);
            // The stream holds a reference of its own while it lives, so the count is 2 here and
            // back to 1 once the inner scope has destroyed it.
            EXPECT_EQ(file.m_nRefs, 2);
            QZPAR::SerializeFormat format{12, 1, 0};
            CAutoPtr<QZPAR::Params> pRead;
            DeserializeParamsFromStream(&stream, 0, &format, pRead.Out(), nullptr, 0);
            EXPECT_EQ(pRead->Compare(pParams), 0);
        }
        EXPECT_EQ(file.m_nRefs, 1);
    }
}

TEST_F(SerializeTest, MemoryWriteStreamKeepsEverythingInOrder) {
    for (bool bWipe : {false, true}) {
        QZPAR::CMemoryWriteStream stream(bWipe);
        std::string strAll;
        // Pieces that fill chunks exactly, straddle them and exceed them.
        for (size_t nPiece : {size_t{10}, size_t{16374}, size_t{40000}, size_t{5}, size_t{16384}}) {
            // The letter depends on the length so far. At lengths 0, 10, 16384, 56384 and 56389
            // that gives a, k, e, q and v, so two pieces in the wrong order would show up in the
            // comparison. The first two pieces add up to exactly 16384 bytes.
            const std::string strPiece(nPiece, static_cast<char>('a' + strAll.size() % 26));
            stream.Write(strPiece.data(), static_cast<uint32_t>(nPiece));
            strAll += strPiece;
        }
        ASSERT_EQ(stream.GetLength(), strAll.size());
        std::string strCopy(strAll.size(), '\0');
        EXPECT_EQ(stream.CopyTo(strCopy.data(), static_cast<uint32_t>(strCopy.size())),
                  strAll.size());
        EXPECT_EQ(strCopy, strAll);
        // A buffer of 5 bytes cannot hold the 72773 written, and the call must fail with 1198
        // instead of copying a part.
        EXPECT_EQ(QZTEST::CatchError([&] { stream.CopyTo(strCopy.data(), 5); }).nCode, 1198);
    }
    // A document written into it reads back.
    QZPAR::CMemoryWriteStream stream(false);
    CAutoPtr<QZPAR::Params> pParams = QZPARTEST::RandomTrees(5).Container(3);
    const QZPAR::SerializeFormat format{12, 1, 1};
    SerializeParamsToStream(&stream, &format, pParams, nullptr);
    // CopyTo needs a buffer for the whole content, so the length is asked for first and the string
    // sized to it.
    std::string strDoc(stream.GetLength(), '\0');
    stream.CopyTo(strDoc.data(), stream.GetLength());
    EXPECT_EQ(Deserialize(strDoc)->Compare(pParams), 0);
}

}  // namespace
