// The text file line reader over the run-time library's buffered stream.
#include "std/io/textreader.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/handle.h"
#include "platform/utf.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/io/cloud.h"
#include "std/io/copymove.h"
#include "std/io/dirops.h"
#include "std/io/qztmppath.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace QZIO {

// The path as passed, and the local copy read in its place (empty when
// none was made).
class CloudFileReadWrapper {
protected:
    std::wstring m_wstrFileName;
    // Not empty means that a temporary file exists, which Close has to delete.
    std::wstring m_wstrLocalCopy;
};

}  // namespace QZIO

namespace QZSTDCONF {
namespace {

constexpr wchar_t c_szwTraceModule[] = L"QZSTDCONF";
constexpr size_t c_cbStreamBuffer = 32768;
constexpr size_t c_cbLineReserve = 256;

// Zero is left out on purpose of these values: it is what m_nEncoding holds before detection.
enum Encoding : int {
    c_nAnsi = 1,
    c_nUtf16Le = 2,
    c_nUtf16Be = 3,
    c_nUtf8 = 4,
};

// A run-time failure: its errno through the layer's one table, then the
// framework's mapping.
[[noreturn]] void ThrowRuntimeError(int nErrno, const char* szFile = __builtin_FILE(),
                                    int32_t nLine = __builtin_LINE()) {
    // The builtins in the default arguments are evaluated at the call, so the error carries the
    // caller's file and line.
    QZSTD_ThrowWin32ErrorCode(QZPLAT::Win32FromErrno(nErrno), true, szFile, nLine);
}

[[noreturn]] void ThrowCorrupted(const char* szFile = __builtin_FILE(),
                                 int32_t nLine = __builtin_LINE()) {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdCorrupted, {nullptr, szFile, nLine});
}

// The constructor opens the file and settles the encoding, the ReadLine overloads then take one
// line a call, and Close releases the file and the local copy. Reading uses unlocked access to the
// run-time stream and shared members, so a reader must be used by one thread at a time.
class CTextFileReader : public QZSTD::TextFileLineReader, public QZIO::CloudFileReadWrapper {
public:
    CTextFileReader(const wchar_t* szwFileName, bool bDefaultUtf8)
        : m_bDefaultUtf8(bDefaultUtf8 ? 1 : 0) {
        static constexpr char c_szFunction[] = "QZSTDCONF::CTextFileReader::CTextFileReader";
        QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, c_szFunction,
                                                QZSTDTRC::c_nLevelCalls);
        QZSTDTRC::Trace(QZSTDTRC::c_nLevelCalls, c_szwTraceModule,
                        L"CTextFileReader::CTextFileReader('%ls')\n", szwFileName);
        m_wstrFileName = szwFileName;
        // A constructor that throws gets no destructor call, so errors are held here until Close
        // has released the file and the local copy, and are then thrown again.
        QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
            bool bInCloudFolder = false;
            if (QZSTD_IO::IsCloudStorageMode() &&
                QZSTD_IO::IsCloudPath(m_wstrFileName.c_str(), bInCloudFolder)) {
                const std::wstring wstrCopy = QZSTD::QZSTDTMP::TmpMakeCloudTempPath();
                QZSTD_CopyFile2(m_wstrFileName.c_str(), wstrCopy.c_str());
                // Stored only after the copy has succeeded, so the name never stands for a copy
                // that was not completed.
                m_wstrLocalCopy = wstrCopy;
            }
            const std::wstring& wstrRead =
                m_wstrLocalCopy.empty() ? m_wstrFileName : m_wstrLocalCopy;
            // Binary mode keeps the run-time from translating line ends, which would break UTF-16
            // units. The N keeps child processes from inheriting the handle.
            m_pFile = _wfopen(wstrRead.c_str(), L"rbN");
            if (m_pFile == nullptr) {
                ThrowRuntimeError(errno);
            }
            // Has to come before the first read. With a null buffer the run-time allocates its own
            // and frees it at the close.
            if (qzcrt_setvbuf(m_pFile, nullptr, _IOFBF, c_cbStreamBuffer) != 0) {
                ThrowRuntimeError(errno);
            }
            DetectEncoding();
        });
        if (pError) {
            QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", c_szFunction);
            QZERR_TraceCaughtError(QZSTDTRC::c_nLevelCalls, pError, L"", c_szFunction);
            Close();
            QZERR_RethrowError(pError);
        }
    }

    ~CTextFileReader() override {
        QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule,
                                                "QZSTDCONF::CTextFileReader::~CTextFileReader",
                                                QZSTDTRC::c_nLevelCalls);
        Close();
    }

    CTextFileReader(const CTextFileReader&) = delete;
    CTextFileReader& operator=(const CTextFileReader&) = delete;

    void ReadLine(std::wstring& wstrLine) override {
        wstrLine.clear();
        if (m_bEof != 0) {
            return;
        }
        switch (m_nEncoding) {
            case c_nAnsi:
            case c_nUtf8:
                // Clearing keeps the capacity, so later lines seldom allocate.
                m_strBytes.clear();
                ReadByteLine(m_strBytes);
                DecodeBytes(m_strBytes, m_nEncoding == c_nAnsi ? CP_ACP : CP_UTF8, wstrLine);
                break;
            case c_nUtf16Le:
            case c_nUtf16Be:
                ReadUnitLine(m_nEncoding == c_nUtf16Be, wstrLine);
                break;
            default:
                // DetectEncoding sets one of the four values or throws, so a constructed reader
                // does not get here.
                ThrowCorrupted();
        }
    }

    void ReadLine(std::string& strLine) override {
        strLine.clear();
        if (m_bEof != 0) {
            return;
        }
        // The narrow form hands out the file's bytes undecoded. UTF-16 is refused, since dropping
        // zero bytes and splitting at byte 10 would tear its units apart.
        if (m_nEncoding != c_nAnsi && m_nEncoding != c_nUtf8) {
            ThrowCorrupted();
        }
        ReadByteLine(strLine);
    }

    // Turns true only when a read has run into the end. For "a\n" the first read gives "a" and
    // leaves it false; the second gives an empty line and sets it.
    bool IsEof() override { return m_bEof != 0; }

    // The bytes in the code page.  Runs of ASCII bytes are the same in both
    // code pages and are copied; only the runs between them are decoded
    // (an ASCII byte always starts a character, so the result is the
    // decoding of the whole).
    void DecodeBytes(const std::string& strBytes, UINT nCodePage, std::wstring& wstrLine) {
        // Sized for the worst case of one character a byte and cut at the end. "caf\xC3\xA9"
        // starts with room for 5: three are copied, the two-byte run decodes to one, and 4 remain.
        wstrLine.resize(strBytes.size());
        wchar_t* pOut = wstrLine.data();
        const char* p = strBytes.data();
        const char* const pEnd = p + strBytes.size();
        // Each pass moves forward: where the ASCII prefix is empty, the byte at p is 0x80 or above
        // and the run takes it.
        while (p != pEnd) {
            const size_t cbAscii =
                QZPLAT::WidenAsciiPrefix(std::string_view(p, static_cast<size_t>(pEnd - p)), pOut);
            p += cbAscii;
            pOut += cbAscii;
            const char* const pRun = p;
            for (; p != pEnd && static_cast<unsigned char>(*p) >= 0x80; ++p) {
            }
            // The int is wide enough, because AddBytes holds a line to c_cbMaxTextLine.
            const int cb = static_cast<int>(p - pRun);
            if (cb > 0) {
                // At most one character a byte.
                const int cch = MultiByteToWideChar(nCodePage, 0, pRun, cb, pOut, cb);
                // A run for which the conversion returns 0 adds nothing, and decoding goes on
                // after it.
                pOut += cch > 0 ? cch : 0;
            }
        }
        wstrLine.resize(static_cast<size_t>(pOut - wstrLine.data()));
    }

    void* FindInterface(const char* szClassName) noexcept {
        return QZSTD::FindInterfaceOf<QZSTD::TextFileLineReader>(this, szClassName);
    }

private:
    // Can be called again without harm, as the pointer and the name are reset. The file is closed
    // before the unlink because Windows does not normally delete a file that is still open.
    void Close() noexcept {
        if (m_pFile != nullptr) {
            qzcrt_fclose(m_pFile);
            m_pFile = nullptr;
        }
        if (!m_wstrLocalCopy.empty()) {
            // A failed delete is only traced: an exception leaving this noexcept function would
            // end the process, and the destructor comes through here too.
            const QZSTD::CAutoPtr<QZERR::Error> pError =
                QZERR_CatchErrors([&] { QZSTD_Unlink3(m_wstrLocalCopy.c_str(), false, false); });
            if (pError) {
                QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"",
                                       "QZSTDCONF::CTextFileReader::Close");
            }
            m_wstrLocalCopy.clear();
        }
    }

    // The next byte; EOF at the end (a read error is thrown).
    int NextByte() {
        const int c = _getc_nolock(m_pFile);
        // EOF stands for both the end and a failure, and only the stream's error flag tells them
        // apart. A byte 0xFF comes back as 255 and is not mistaken for it.
        if (c == EOF && qzcrt_ferror(m_pFile) != 0) {
            ThrowRuntimeError(errno);
        }
        return c;
    }

    void DetectEncoding() {
        unsigned char ab[4] = {};
        const size_t n = qzcrt_fread(ab, 1, sizeof(ab), m_pFile);
        // Fewer than four bytes is normal for a tiny file, so only the error flag counts as a
        // failure. The tests below check n before they trust a byte.
        if (n < sizeof(ab) && qzcrt_ferror(m_pFile) != 0) {
            ThrowRuntimeError(errno);
        }
        size_t cbMark = 0;
        if (n >= 3 && ab[0] == 0xEF && ab[1] == 0xBB && ab[2] == 0xBF) {
            m_nEncoding = c_nUtf8;
            cbMark = 3;
        } else if (n == 4 && ((ab[0] == 0xFF && ab[1] == 0xFE && ab[2] == 0 && ab[3] == 0) ||
                              (ab[0] == 0 && ab[1] == 0 && ab[2] == 0xFE && ab[3] == 0xFF))) {
            // UTF-32 is refused, and is tested before UTF-16: FF FE 00 00 also starts with the
            // little-endian UTF-16 mark and would be read as that.
            ThrowCorrupted();
        } else if (n >= 2 && ab[0] == 0xFF && ab[1] == 0xFE) {
            m_nEncoding = c_nUtf16Le;
            cbMark = 2;
        } else if (n >= 2 && ab[0] == 0xFE && ab[1] == 0xFF) {
            m_nEncoding = c_nUtf16Be;
            cbMark = 2;
        } else {
            // The caller's flag matters only here; a mark in the file overrides it.
            m_nEncoding = m_bDefaultUtf8 != 0 ? c_nUtf8 : c_nAnsi;
        }
        // Up to four bytes were read to look for a mark, so the position goes back to just behind
        // it. For "z" that is 0 and the byte is read again; after a UTF-8 mark it is 3. A stream
        // that cannot seek fails here.
        QZSTD_CheckOrThrow(
            qzcrt_fseek(m_pFile, static_cast<int32_t>(cbMark), SEEK_SET) == 0,
            "0 == fseek(pFile, static_cast<long>(nWasRead - nBytes2Return), SEEK_SET)");
    }

    // Bytes up to a line feed or the end; zero, CR and LF bytes are not kept.
    // The stream's read-ahead is scanned a span at a time.
    void ReadByteLine(std::string& strLine) {
        strLine.reserve(c_cbLineReserve);
        // Works directly on the run-time's stream structure. _ptr and _cnt must move together, or
        // the next read gets wrong bytes.
        QZCRT_IOBUF* pBuf = reinterpret_cast<QZCRT_IOBUF*>(m_pFile);
        size_t cbInput = 0;
        for (;;) {
            // Nothing is buffered. NextByte refills the buffer and uses up one byte, which is
            // handled here; the next pass scans the rest as a span.
            if (pBuf->_cnt <= 0) {
                // Reads ahead and takes the span's first byte.
                const int c = NextByte();
                if (c == EOF) {
                    m_bEof = 1;
                    return;
                }
                if (c == '\n') {
                    return;
                }
                // The value is 0 to 255, so on a little-endian machine the first byte of the int
                // is the character.
                AddBytes(strLine, cbInput, reinterpret_cast<const char*>(&c), 1);
                continue;
            }
            const char* p = pBuf->_ptr;
            const size_t cbSpan = static_cast<size_t>(pBuf->_cnt);
            const char* pLineFeed = static_cast<const char*>(std::memchr(p, '\n', cbSpan));
            const size_t cbTake =
                pLineFeed != nullptr ? static_cast<size_t>(pLineFeed - p) : cbSpan;
            // The line feed is used up but not handed on. With "ab\ncd" buffered, 2 bytes are
            // taken and 3 used, which leaves "cd" for the next line.
            const size_t cbUsed = cbTake + (pLineFeed != nullptr ? 1 : 0);
            pBuf->_ptr += cbUsed;
            pBuf->_cnt -= static_cast<int32_t>(cbUsed);
            // p still points at valid bytes, since nothing refills the buffer before they are
            // copied.
            AddBytes(strLine, cbInput, p, cbTake);
            if (pLineFeed != nullptr) {
                return;
            }
        }
    }

    // Appends the bytes of a line but its zero and CR bytes, counting them
    // against the limit of a line.
    static void AddBytes(std::string& strLine, size_t& cbInput, const char* p, size_t cb) {
        // Counts the bytes before zero and CR are dropped, so a file of nothing but zeros also
        // runs into the limit. The check comes before the append, and a line of exactly the limit
        // passes.
        cbInput += cb;
        if (cbInput > QZSTD::c_cbMaxTextLine) {
            ThrowCorrupted();
        }
        const size_t cbBefore = strLine.size();
        strLine.append(p, cb);
        // Most text has neither byte, so the erase pass runs only when one is found. It starts at
        // cbBefore, as the earlier bytes are already filtered: "a\0b\rc" shrinks to "abc".
        if (std::memchr(p, '\r', cb) != nullptr || std::memchr(p, '\0', cb) != nullptr) {
            strLine.erase(
                std::remove_if(strLine.begin() + static_cast<ptrdiff_t>(cbBefore), strLine.end(),
                               [](char c) { return c == '\r' || c == '\0'; }),
                strLine.end());
        }
    }

    // UTF-16 units up to the unit 10 or the end; units 0, 13 and 10 are not
    // kept.  An odd last byte is dropped.
    void ReadUnitLine(bool bBigEndian, std::wstring& wstrLine) {
        std::string strUnits;  // the kept units, little-endian
        strUnits.reserve(2 * c_cbLineReserve);
        for (size_t cbInput = 0;; cbInput += 2) {
            const int c1 = NextByte();
            // Does not read again once the first byte has met the end. A lone last byte leaves c2
            // at EOF, and the units gathered so far still form the line.
            const int c2 = c1 == EOF ? EOF : NextByte();
            if (c2 == EOF) {
                m_bEof = 1;
                break;
            }
            // The bytes D8 3D give 0xD83D in big-endian order and 0x3DD8 in little-endian order.
            const uint32_t nUnit =
                bBigEndian ? (static_cast<uint32_t>(c1) << 8) | static_cast<uint32_t>(c2)
                           : (static_cast<uint32_t>(c2) << 8) | static_cast<uint32_t>(c1);
            if (nUnit == 10) {
                break;
            }
            // cbInput is the number of bytes before this unit. The test follows the line feed
            // check, so a line of exactly the limit may still be ended by one.
            if (cbInput >= QZSTD::c_cbMaxTextLine) {
                ThrowCorrupted();
            }
            if (nUnit != 0 && nUnit != 13) {
                strUnits.push_back(static_cast<char>(nUnit & 0xFF));
                strUnits.push_back(static_cast<char>(nUnit >> 8));
            }
        }
        // Converted in one go, so that both halves of a surrogate pair are seen together.
        wstrLine = QZPLAT::Utf16LeToWide(strUnits.data(), strUnits.size());
    }

    // Owned by the reader; null before the open and after Close.
    QZCRT_FILE* m_pFile = nullptr;
    std::string m_strBytes;  // the bytes of the line being read, kept for the next
    int m_nEncoding = 0;
    // Set by the line readers at the end of the file and never cleared, which keeps later reads
    // empty.
    uint8_t m_bEof = 0;
    uint8_t m_bDefaultUtf8;
};

}  // namespace
}  // namespace QZSTDCONF

QZSTD::CAutoPtr<QZSTD::TextFileLineReader> QZSTD_CreateTextFileLineReader(
    const wchar_t* szwFileName, bool bDefaultUtf8) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZSTDCONF", "QZSTD_CreateTextFileLineReader",
                                            QZSTDTRC::c_nLevelCalls);
    // Null and empty names are refused before a reader is made. The other failures come out of the
    // constructor, so a returned reader is open and knows its encoding.
    if (szwFileName == nullptr || *szwFileName == L'\0') {
        QZSTD_ThrowBadParam("szwFileName");
    }
    return QZSTD::CAutoPtr<QZSTD::TextFileLineReader>(
        new QZSTD::RcClassImpl<QZSTDCONF::CTextFileReader, 1>(szwFileName, bDefaultUtf8));
}
