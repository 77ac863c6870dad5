/*
 * Drives the binary writer and reader over in-memory streams and checks the bytes, checksums and
 * error codes they produce. WriteAll turns sample bytes into writer output and ReadAll pulls bytes
 * back through a reader in uneven steps; both can hand out the running checksum, which Crc
 * recomputes with one zlib call. Compressed output is the four characters ZLIB followed by a raw
 * deflate stream, so RawInflate can check it without the reader. Later tests call the zlib helpers
 * directly, and the last one exchanges files with a Python child process.
 */
#include "std/par/binstream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

#include "bin_test_streams.h"
#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

using QZPARTEST::ChunkedReadStream;
using QZPARTEST::StringWriteStream;
using ::testing::Contains;

// Compressible bytes with some noise, larger than the default buffers.
std::string SampleBytes(size_t nBytes) {
    // The fixed seed makes calls with the same size return the same bytes, so separate outputs can
    // be compared and a failure repeats.
    std::mt19937 rng(7);
    std::string s;
    while (s.size() < nBytes) {
        s += "entry-" + std::to_string(rng() % 1000) + ";";
        // The low eight bits of the next random number. This can be a zero byte, so the sample
        // must be handled by length and not as a C string.
        s.push_back(static_cast<char>(rng()));
    }
    // A pass adds 9 to 11 bytes, so the loop can overshoot the wanted size by up to 10; the cut
    // makes it exact.
    s.resize(nBytes);
    return s;
}

// One call over the whole string, starting from 0, is the reference for sums built up piece by
// piece. The length has to fit zlib's uInt.
uint32_t Crc(const std::string& s) {
    return static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Writes the bytes through a writer with the flags, in pieces of nPiece.
std::string WriteAll(const std::string& strData, uint32_t dwFlags, uint32_t* pdwCrc = nullptr,
                     size_t nPiece = 1000) {
    StringWriteStream out;
    QZPAR::CrcAccumulator crc;
    {
        // The inner scope ends the writer while the stream and the accumulator it points to are
        // still alive, and before their results are read.
        QZPAR::CBinWriter writer(&out, dwFlags, &crc, 0xFFFFFFFF);
        // The last piece may be shorter: 2500 bytes in pieces of 1000 go out as 1000, 1000 and
        // 500. Empty data makes no Write call and goes straight to the flush.
        for (size_t i = 0; i < strData.size(); i += nPiece) {
            writer.Write(strData.data() + i, std::min(nPiece, strData.size() - i));
        }
        // Without this the tail that has not filled a buffer would be missing from the output;
        // BufferFlushesWhenFull shows such a tail waiting.
        writer.Flush(true);
    }
    if (pdwCrc != nullptr) {
        *pdwCrc = crc.checksum();
    }
    return out.m_strData;
}

// Reads n bytes through a reader over the stream; the checksum of what was
// consumed into *pdwCrc.
std::string ReadAll(QZPAR::ReadStream* pStream, size_t nBytes, uint32_t nLimit = 0,
                    uint32_t* pdwCrc = nullptr) {
    QZPAR::CrcAccumulator crc;
    QZPAR::CBinReader reader(pStream, &crc, nLimit);
    std::string s(nBytes, '\0');
    // Uneven field sizes, so that fields straddle the refills.
    const size_t aSteps[] = {1, 2, 4, 8, 3, 700};
    for (size_t i = 0, k = 0; i < nBytes; ++k) {
        // One round of the six steps takes 718 bytes, and the last step is clipped to what is
        // left. For 720 bytes the steps after the first round are 1 and 1, not 1 and 2.
        const size_t n = std::min(aSteps[k % 6], nBytes - i);
        reader.Read(s.data() + i, n);
        i += n;
    }
    // Must come after the last Read and before checksum(), so that the sum covers the bytes just
    // consumed.
    reader.FinishChecksum();
    if (pdwCrc != nullptr) {
        *pdwCrc = crc.checksum();
    }
    return s;
}

std::string RawInflate(const std::string& strDeflate) {
    z_stream z{};
    // Negative window bits tell zlib to expect raw deflate data with a 32 KB window, without the
    // zlib header and trailer. The ZLIB signature must already be cut off.
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    std::string out;
    char buf[4096];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strDeflate.data()));
    z.avail_in = static_cast<uInt>(strDeflate.size());
    int nResult = Z_OK;
    // The whole input is supplied up front, so each pass only renews the output space. Input that
    // stops early ends the loop too: inflate then makes no progress and returns Z_BUF_ERROR, which
    // the check after the loop reports.
    while (nResult == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof(buf);
        nResult = inflate(&z, Z_NO_FLUSH);
        // avail_out is the space left over, so the difference is what this pass produced: with 96
        // bytes left, 4000 are appended.
        out.append(buf, sizeof(buf) - z.avail_out);
    }
    EXPECT_EQ(nResult, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

// The flag 0x20000 is what switches compression on; 0x80000 without it leaves the output equal to
// the input. The checksum is compared with that of the uncompressed sample in both kinds of case,
// so compression must not change it.
TEST(CBinWriterTest, PlainAndCompressedCarryTheSameBytesAndChecksum) {
    const std::string strData = SampleBytes(300000);
    struct Case {
        uint32_t dwFlags;
        bool bCompressed;
    } const aCases[] = {
        {0x1, false},
        {0x1 | 0x80000, false},
        {0x1 | 0x20000, true},
        {0x1 | 0x20000 | 0x40000, true},
        {0x1 | 0x20000 | 0x80000, true},
        {0x1 | 0x20000 | 0x40000 | 0x80000, true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.dwFlags);
        uint32_t dwCrc = 0;
        const std::string strOut = WriteAll(strData, c.dwFlags, &dwCrc);
        EXPECT_EQ(dwCrc, Crc(strData));
        if (!c.bCompressed) {
            EXPECT_EQ(strOut, strData);
            continue;
        }
        // An assertion rather than an expectation, because substr(4) further down would throw on
        // output shorter than four bytes.
        ASSERT_EQ(strOut.substr(0, 4), "ZLIB");
        EXPECT_LT(strOut.size(), strData.size());
        EXPECT_EQ(RawInflate(strOut.substr(4)), strData);
    }
    // Best compression is a different setting, not the default one.
    EXPECT_NE(WriteAll(strData, 0x20000), WriteAll(strData, 0x20000 | 0x40000));
}

// With a null stream there is nowhere to send full buffers, yet the sum must still cover them:
// 5000 bytes pass through a buffer of 1024, so it fills four times before the final flush.
TEST(CBinWriterTest, WithoutStreamOnlyComputesTheChecksum) {
    const std::string strData = SampleBytes(5000);
    for (uint32_t dwFlags : {0x1u, 0x1u | 0x20000u}) {
        QZPAR::CrcAccumulator crc;
        {
            QZPAR::CBinWriter writer(nullptr, dwFlags, &crc, 0);  // hint 0: 0x400 bytes
            writer.Write(strData.data(), strData.size());
            writer.Flush(true);
        }
        EXPECT_EQ(crc.checksum(), Crc(strData));
    }
    // An accumulator that was given nothing reports 0, which is also the CRC-32 of empty input.
    QZPAR::CrcAccumulator empty;
    EXPECT_EQ(empty.checksum(), 0u);
}

TEST(CBinWriterTest, BufferFlushesWhenFull) {
    StringWriteStream out;
    QZPAR::CBinWriter writer(&out, 0x1, nullptr, 0x400);
    // 3082 bytes against a buffer of 1024: three full buffers, 3072 bytes, reach the stream during
    // Write, and the last 10 wait for Flush.
    const std::string strData = SampleBytes(0x400 * 3 + 10);
    writer.Write(strData.data(), strData.size());
    EXPECT_EQ(out.m_strData, strData.substr(0, 0x400 * 3));
    writer.Flush(true);
    EXPECT_EQ(out.m_strData, strData);
}

TEST(CBinReaderTest, ShortCountsAreNotTheEnd) {
    // Whole reads, one byte per call and exactly the buffer per call give
    // the same bytes and checksum, plain and compressed.
    const std::string strData = SampleBytes(200000);
    const std::string strCompressed = WriteAll(strData, 0x20000);
    for (const std::string* pInput : {&strData, &strCompressed}) {
        // 0 puts no cap on a call. 4093 does not divide 0x10000, so the ends of the calls drift
        // against the end of the buffer.
        for (uint32_t nPerCall : {0u, 1u, 0x10000u, 0x2000u, 4093u}) {
            SCOPED_TRACE(nPerCall);
            // A new stream for each count, since reading uses up its input.
            ChunkedReadStream in(*pInput, nPerCall);
            uint32_t dwCrc = 0;
            EXPECT_EQ(ReadAll(&in, strData.size(), 0, &dwCrc), strData);
            EXPECT_EQ(dwCrc, Crc(strData));
        }
    }
}

TEST(CBinReaderTest, ReadPastTheEndIsCorrupted) {
    // Three bytes: the first refill takes them and marks the end.
    ChunkedReadStream in("abc");
    QZPAR::CBinReader reader(&in, nullptr, 0);
    char ab[3];
    reader.Read(ab, 3);
    EXPECT_EQ(std::string(ab, 3), "abc");
    // With no byte left the read has to throw 1192 instead of returning a short count, which the
    // caller could not notice.
    EXPECT_EQ(QZTEST::CatchError([&] { reader.Read(ab, 1); }).nCode, 1192);

    // Compressed input that ends inside the deflate stream.
    const std::string strData = SampleBytes(50000);
    const std::string strCompressed = WriteAll(strData, 0x20000);
    // The first half still begins with the ZLIB signature, so the reader takes the compressed path
    // and runs out of input before the deflate stream reaches its end.
    ChunkedReadStream cut(strCompressed.substr(0, strCompressed.size() / 2));
    EXPECT_EQ(QZTEST::CatchError([&] { ReadAll(&cut, strData.size()); }).nCode, 1192);
}

TEST(CBinReaderTest, DamagedDeflateStreamIsTracedAndCorrupted) {
    QZTEST::TraceCapture capture({{L"QZPAR", 5}});
    // The low three bits of 0xFF announce a final block of type 3, which deflate reserves, so
    // inflate fails at once with Z_DATA_ERROR, that is -3.
    ChunkedReadStream in(std::string("ZLIB") + std::string(64, '\xFF'));
    QZPAR::CBinReader reader(&in, nullptr, 0);
    char b;
    EXPECT_EQ(QZTEST::CatchError([&] { reader.Read(&b, 1); }).nCode, 1192);
    EXPECT_THAT(capture.Texts(), Contains(L"zlib error -3 "));
}

// For plain input a caller limit of 0 selects 0x2000000 and another value is used as given. For
// compressed input the answer is 0x0FFFFFFF whatever the caller passed.
TEST(CBinReaderTest, CountLimitFollowsTheCallerAndTheCompression) {
    const std::string strCompressed = WriteAll("x", 0x20000);
    struct Case {
        uint32_t nCallerLimit;
        bool bCompressed;
        uint32_t nExpected;
    } const aCases[] = {
        {0, false, 0x2000000}, {100, false, 100}, {100, true, 0x0FFFFFFF}, {0, true, 0x0FFFFFFF}};
    for (const Case& c : aCases) {
        ChunkedReadStream in(c.bCompressed ? strCompressed : std::string("x"));
        QZPAR::CBinReader reader(&in, nullptr, c.nCallerLimit);
        // The limit depends on whether the input is compressed, so one value is read first to make
        // the reader look at the input's opening bytes.
        reader.ReadValue<char>();
        EXPECT_EQ(reader.GetCountLimit(), c.nExpected);
    }
}

TEST(CBinReaderTest, UnReadGivesBackOnlyWhatTheBufferStillHolds) {
    const std::string strData = SampleBytes(100);
    {
        ChunkedReadStream in(strData);
        QZPAR::CBinReader reader(&in, nullptr, 0);
        char ab[16];
        reader.Read(ab, 16);
        // All 16 bytes came from one refill of the 100-byte input and are still buffered, so the
        // position can move back and the next read repeats them.
        reader.UnRead(ab, 16);
        char abAgain[16];
        reader.Read(abAgain, 16);
        EXPECT_EQ(std::string(abAgain, 16), strData.substr(0, 16));
    }
    {
        // A caller limit of 10: the buffer holds 10 bytes, the probe of 16
        // spans a refill and cannot be given back.
        ChunkedReadStream in(strData);
        QZPAR::CBinReader reader(&in, nullptr, 10);
        char ab[16];
        reader.Read(ab, 16);
        // The first refill supplies 10 of the 16 bytes and the second the other 6, so the start of
        // the probe is gone. The code is 1198, distinct from the 1192 used for corrupt input.
        const QZTEST::CaughtError caught = QZTEST::CatchError([&] { reader.UnRead(ab, 16); });
        EXPECT_EQ(caught.nCode, 1198);
    }
}

// Both accepted lengths come to 0x2000000 bytes of text: 0x1000000 units of two bytes or 0x2000000
// of one. A single unit more is refused.
TEST(CBinReaderTest, TextsAreBoundedBeforeTheirBytesAreRead) {
    struct Case {
        bool bWide;
        uint32_t nLength;
        bool bAccepted;
    } const aCases[] = {
        {true, 0x1000000, true},
        {true, 0x1000001, false},
        {false, 0x2000000, true},
        {false, 0x2000001, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nLength);
        const size_t nBytes = c.bWide ? size_t{c.nLength} * 2 : c.nLength;
        std::string strInput = QZPARTEST::LeBytes(c.nLength);
        // The input holds the full text even in the refused cases, so the refusal can only come
        // from the length and not from missing bytes.
        strInput.append(nBytes, 'A');
        ChunkedReadStream in(std::move(strInput));
        QZPAR::CBinReader reader(&in, nullptr, 0);
        GuardedMemBuffer<wchar_t> wbuf;
        GuardedMemBuffer<char> abuf;
        auto fnRead = [&] { return c.bWide ? reader.ReadWString(wbuf) : reader.ReadAString(abuf); };
        if (c.bAccepted) {
            EXPECT_EQ(fnRead(), c.nLength);
            // The returned length leaves out the terminating zero, which sits at index nLength, so
            // the buffer holds one element more than the text.
            EXPECT_EQ(c.bWide ? wbuf.GetData()[c.nLength] : abuf.GetData()[c.nLength], 0);
            // Two bytes of 0x41 form one wide unit, 0x4141.
            EXPECT_EQ(c.bWide ? wbuf.GetData()[c.nLength - 1] : abuf.GetData()[c.nLength - 1],
                      c.bWide ? L'\x4141' : 'A');
        } else {
            EXPECT_EQ(QZTEST::CatchError([&] { fnRead(); }).nCode, 1192);
            EXPECT_LE(in.Position(), 0x10000u);  // only the first buffer was taken
        }
    }
}

TEST(CBinReaderTest, WideTextKeepsPairsAndLoneSurrogates) {
    // "a", a pair for U+1F600, a lone high surrogate, "b".
    const std::string strUnits(
        "a\0\x3D\xD8\x00\xDE\x00\xD8"
        "b\0",
        10);
    // The prefix counts 16-bit units, not characters: 5 units, 10 bytes. In little-endian order
    // they read 0061, D83D, DE00, D800, 0062.
    ChunkedReadStream in(QZPARTEST::LeBytes<uint32_t>(5) + strUnits);
    QZPAR::CBinReader reader(&in, nullptr, 0);
    GuardedMemBuffer<wchar_t> buf;
    // The pair is joined into one wchar_t, so 5 units give a length of 4: 0x10000 + (0x3D << 10) +
    // 0x200 = 0x1F600.
    ASSERT_EQ(reader.ReadWString(buf), 4u);
    // A universal character name cannot denote a surrogate, so the lone one is appended as a
    // number.
    EXPECT_EQ(std::wstring(buf.GetData()), std::wstring(L"a\U0001F600") + wchar_t(0xD800) + L"b");
}

TEST(ZlibTest, ResultCheck) {
    QZTEST::TraceCapture capture({{L"QZPAR", 5}});
    QZPAR::zlib_chk(Z_OK, __LINE__);
    QZPAR::zlib_chk(Z_STREAM_END, __LINE__);
    EXPECT_TRUE(capture.Texts().empty());
    // Z_BUF_ERROR is traced but not thrown, so execution goes on here. The 77 passed as the line
    // number comes back as the ending of the trace text.
    QZPAR::zlib_chk(Z_BUF_ERROR, 77);
    ASSERT_EQ(capture.Texts().size(), 1u);
    EXPECT_THAT(capture.Texts()[0], ::testing::HasSubstr(L"QZPAR::zlib_chk: Z_BUF_ERROR, "));
    EXPECT_THAT(capture.Texts()[0], ::testing::EndsWith(L"@77"));
    // zlib's own out-of-memory answer is the framework's, every other
    // failure is corrupt data.
    EXPECT_EQ(QZTEST::CatchError([] { QZPAR::zlib_chk(Z_MEM_ERROR, __LINE__); }).nCode, 1183);
    // Z_MEM_ERROR is -4; its trace is written even though the call leaves by an exception.
    EXPECT_THAT(capture.Texts(), Contains(L"zlib error -4 "));
    EXPECT_EQ(QZTEST::CatchError([] { QZPAR::zlib_chk(Z_DATA_ERROR, __LINE__); }).nCode, 1192);
    EXPECT_THAT(capture.Texts(), Contains(L"zlib error -3 "));
}

TEST(ZlibTest, WipingBlocksCarryTheirGuardedSize) {
    void* p = QZPAR::ZlibAllocWiping(nullptr, 10, 3);
    ASSERT_NE(p, nullptr);
    // Two 32-bit words lie in front of the pointer zlib gets: the size in bytes, then before it
    // the same size combined with a constant by XOR. For 10 items of 3 bytes they are 30 and
    // 0x6898323F.
    const uint32_t* pHeader = static_cast<const uint32_t*>(p) - 2;
    EXPECT_EQ(pHeader[1], 30u);
    EXPECT_EQ(pHeader[0], 30u ^ 0x68983221u);
    QZPAR::ZlibFreeWiping(nullptr, p);
    // Freeing null has to be accepted without looking for a header.
    QZPAR::ZlibFreeWiping(nullptr, nullptr);
    EXPECT_EQ(QZPAR::ZlibAllocWiping(nullptr, 0x10000, 0x10000), nullptr);  // overflows 32 bits
}

// Flipping one bit of the guard word breaks its match with the stored size of 16: 0x68983231
// becomes 0x68983230. The free must then end the process with code 1, so the statement runs in a
// child process.
TEST(ZlibDeathTest, DamagedGuardIsAFatalStop) {
    EXPECT_EXIT(
        {
            void* p = QZPAR::ZlibAllocWiping(nullptr, 4, 4);
            static_cast<uint32_t*>(p)[-2] ^= 1;
            QZPAR::ZlibFreeWiping(nullptr, p);
        },
        ::testing::ExitedWithCode(1), "");
}

// The envelope as another zlib user sees it: Python's zlib inflates what the
// writer compressed, and the reader takes what Python compressed.
TEST(ZlibInteropTest, PythonReadsAndWritesTheEnvelope) {
    QZTEST::TempDir dir;
    const std::string strData = SampleBytes(150000);
    QZTEST::WriteFile(dir / "ours.bin", WriteAll(strData, 0x20000 | 0x80000));
    QZTEST::WriteFile(dir / "plain.bin", strData);
    const char* szScript =
        "import sys, zlib\n"
        "d = sys.argv[1]\n"
        "ours = open(d + '/ours.bin', 'rb').read()\n"
        "plain = open(d + '/plain.bin', 'rb').read()\n"
        "assert ours[:4] == b'ZLIB'\n"
        "assert zlib.decompress(ours[4:], -15) == plain\n"
        "c = zlib.compressobj(6, zlib.DEFLATED, -15)\n"
        "open(d + '/theirs.bin', 'wb').write(b'ZLIB' + c.compress(plain) + c.flush())\n";
    // With -c, Python puts "-c" in sys.argv[0], so the directory arrives as sys.argv[1].
    QZTEST::Child child = QZTEST::SpawnProgram({"/usr/bin/python3", "-c", szScript, dir.path()});
    // A failed assert in the script gives a non-zero exit code. Stopping here avoids reading
    // theirs.bin when it was not written.
    ASSERT_EQ(child.Wait(), 0);
    ChunkedReadStream in(QZTEST::ReadFile(dir / "theirs.bin"));
    EXPECT_EQ(ReadAll(&in, strData.size()), strData);
}

}  // namespace
