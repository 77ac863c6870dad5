// Trace files: writing finished lines to the main file and the extra
// outputs, flushing, switching a file that has grown past its limit to its
// other part (".part1" and ".part2" alternate, each switch truncates), and the
// opening and closing banners.
//
// Everything here runs under the trace state's lock.  File failures never
// stop the process: a file that cannot be opened takes no lines, a failing
// close is reported on standard error, a position that cannot be read skips
// the part switch.
#include <windows.h>

#include <cstdarg>
#include <cwchar>
#include <mutex>
#include <string_view>

#include "platform/utf.h"
#include "platform/wformat.h"
#include "std/err/throw.h"
#include "std/io/path.h"
#include "std/io/pathappend.h"
#include "std/trc/sensitivenames.h"
#include "std/win32/osversion.h"
#include "trace_internal.h"
#include "tracers.h"

namespace QZSTDTRC {
namespace {

constexpr wchar_t c_szwPartFirst[] = L".part1";
constexpr wchar_t c_szwPartSecond[] = L".part2";
// Counted in UTF-16 units, not characters; FormatBannerLine applies it.
constexpr size_t c_nBannerUnits = 511;

// The folder of extra outputs, made once per process.
const std::wstring& ExtraOutputFolder() {
    // The string is allocated once and not deleted, so the reference stays valid even for lines
    // written while the process exits. If the folder cannot be found, the empty string is kept for
    // the rest of the process.
    static const std::wstring* const s_pFolder = [] {
        try {
            return new std::wstring(QZPLAT::GetWindowsTempFolder());
        } catch (...) {
            return new std::wstring();
        }
    }();
    return *s_pFolder;
}

// Exactly "1" turns the mode on; an unset variable, "10" or "true" leaves it off.
bool IsUnitTestMode() noexcept {
    const char* szValue = std::getenv("QZNU_UNIT_TEST");
    return szValue != nullptr && szValue[0] == '1' && szValue[1] == '\0';
}

// Zero-padded to a fixed width: 5 March 2024, 9:07:02 and 45 ms gives "05.03.2024 09:07:02.045".
std::wstring TimeText(const LocalNow& now) {
    return FormatBannerLine(L"%02u.%02u.%04u %02u:%02u:%02u.%03u", now.nDay, now.nMonth, now.nYear,
                            now.nHour, now.nMinute, now.nSecond, now.nMilliseconds);
}

std::wstring CurrentDirectory() {
    std::wstring wstrDir(261, L'\0');
    DWORD dwLength = GetCurrentDirectoryW(static_cast<DWORD>(wstrDir.size()), wstrDir.data());
    // On success the call returns the length without the terminator, which is below the buffer
    // size. A result at or above it is the size needed, so the buffer grows and the call is
    // repeated.
    if (dwLength >= wstrDir.size()) {
        wstrDir.assign(dwLength + 1, L'\0');
        dwLength = GetCurrentDirectoryW(static_cast<DWORD>(wstrDir.size()), wstrDir.data());
        // Another thread may have moved to a longer folder between the two calls. The result is
        // then empty, as it is when the call fails and returns 0.
        if (dwLength >= wstrDir.size()) {
            dwLength = 0;
        }
    }
    wstrDir.resize(dwLength);
    return wstrDir;
}

// "major.minor", and ", build" when the build number is known.
std::wstring OsVersionText() {
    QZSTD_InitOsVersion();
    std::wstring wstrVersion =
        FormatBannerLine(L"%u.%u", QZSTD_GetOsMajorVersion(), QZSTD_GetOsMinorVersion());
    if (QZSTD_GetOsBuildNumber() != 0) {
        wstrVersion += FormatBannerLine(L", %u", QZSTD_GetOsBuildNumber());
    }
    return wstrVersion;
}

}  // namespace

QZCRT_FILE* OpenTraceFile(const std::wstring& wstrPath) noexcept {
    if (wstrPath.empty()) {
        return nullptr;
    }
    QZCRT_FILE* pFile = _wfopen(wstrPath.c_str(), L"wN, ccs=UTF-8");
    if (pFile != nullptr) {
        // The buffer has to be set before the first write. Since it is a full buffer, a line
        // reaches the file when the buffer fills, on a flush or on close; DispatchTraceLine
        // therefore flushes unless NoFlush is set.
        qzcrt_setvbuf(pFile, nullptr, _IOFBF, IsUnitTestMode() ? 131072 : 8192);
    }
    return pFile;
}

namespace {

// Calls write(bytes, n) with the UTF-8 of the line and its line feed, encoded
// once through a buffer on the stack (a line costs no allocation), in as
// many pieces as the buffer needs.
template <class Write>
void EncodeTraceLine(std::wstring_view line, Write&& write) noexcept {
    char aBytes[1024];
    std::wstring_view rest = line;
    for (;;) {
        size_t nDone = 0;
        // One byte is held back so that the line feed fits behind a full last piece. The loop ends
        // only if each call consumes some of the text. With full pieces, 3000 ASCII characters go
        // out as 1023, 1023 and 954 bytes, the last one plus its line feed.
        size_t nBytes = QZPLAT::WideToUtf8Buffer(rest, aBytes, sizeof(aBytes) - 1, &nDone);
        rest.remove_prefix(nDone);
        if (rest.empty()) {
            aBytes[nBytes++] = '\n';
            write(aBytes, nBytes);
            return;
        }
        write(aBytes, nBytes);
    }
}

}  // namespace

void WriteTraceFileLine(QZCRT_FILE* pFile, const wchar_t* szwLine) noexcept {
    EncodeTraceLine(szwLine, [&](const char* p, size_t n) { qzcrt_fwrite(p, 1, n, pFile); });
}

void CloseTraceFile(QZCRT_FILE* pFile, const wchar_t* szwWhat) noexcept {
    // Closing writes out what is still buffered, so a full disk may show up here for the first
    // time.
    if (qzcrt_fclose(pFile) != 0) {
        // A full disk or a lost volume: report it where someone may see it and
        // go on without the file.
        try {
            // The conversion can throw, and an exception leaving this noexcept function would end
            // the process.
            const std::string strWhat = QZPLAT::WideToUtf8(szwWhat != nullptr ? szwWhat : L"");
            std::fprintf(stderr, "trace: closing the trace file '%s' failed\n", strWhat.c_str());
        } catch (...) {
        }
    }
}

namespace {

// One banner line: the process id twice and the current local time.
void WriteBannerLine(std::wostream& stream, const wchar_t* szwFormat) {
    // The id is passed twice because the formats print it in decimal and in hexadecimal, as in
    // "Pid=4660 (0x1234)". A format given to this function must take %u, %X and %ls in that order.
    const DWORD dwPid = GetCurrentProcessId();
    stream << FormatBannerLine(szwFormat, dwPid, dwPid, TimeText(GetLocalNow()).c_str()) << L'\n';
}

}  // namespace

void WriteOpeningBanner(std::wostream& stream, uint32_t dwFlags) {
    WriteBannerLine(stream,
                    L"================================= Trace Log File. Pid=%u (0x%X). Version - "
                    L"15.0.0.12912. Started %ls. =================================");
    // The environment follows from within this call, unless the flags exclude it.
    WriteSystemLine(stream, dwFlags);
}

void WriteClosingBanner(std::wostream& stream) {
    WriteBannerLine(stream,
                    L"================================= Trace Log File. Pid=%u (0x%X). Closed - "
                    L"%ls. =================================");
}

void WriteSystemLine(std::wostream& stream, uint32_t dwFlags) {
    const LocalNow now = GetLocalNow();
    // A null locale argument queries the current setting without changing it.
    const wchar_t* szwLocale = _wsetlocale(LC_ALL, nullptr);
    // The offset is printed in hours, so 19800 seconds appear as 5.500000. The temporary strings
    // behind the c_str() calls live until the end of this statement, long enough for the
    // formatting.
    stream << FormatBannerLine(
        L"System: '%ls', Version: '%ls', Locale: '%ls', Timezone (%ls): %lf, CurrentDir:'%ls'\n\n",
        L"Microsoft Windows NT", OsVersionText().c_str(), szwLocale != nullptr ? szwLocale : L"",
        now.bDst ? L"DST" : L"standard time", now.nOffsetSeconds / 3600.0,
        CurrentDirectory().c_str());
    if ((dwFlags & QZSTD::TraceInfo::NoEnvironment) == 0) {
        WriteEnvironment(stream);
    }
}

void WriteEnvironment(std::wostream& stream) {
    // Written before the block is fetched, so the heading appears even when there is no block.
    stream << L"Environment:\n";
    LPWCH pBlock = GetEnvironmentStringsW();
    if (pBlock == nullptr) {
        return;
    }
    try {
        // The block is a run of null-terminated entries closed by an empty one, which ends the
        // loop.
        for (const wchar_t* pEntry = pBlock; *pEntry != L'\0';) {
            const std::wstring_view entry(pEntry);
            // The first equals sign ends the name; later ones belong to the value. In
            // HARMLESS_NAME=visible=value the name is HARMLESS_NAME.
            const size_t nEquals = entry.find(L'=');
            const std::wstring_view name = entry.substr(0, nEquals);
            // An entry that starts with an equals sign has no name to test, and one without the
            // sign has no value to mask; both are written unchanged.
            if (nEquals != 0 && nEquals != std::wstring_view::npos &&
                QZSTD::IsSensitiveName(name)) {
                stream << name << L"=*\n";
            } else {
                stream << entry << L'\n';
            }
            pEntry += entry.size() + 1;
        }
    } catch (...) {
        // The block belongs to this function and has to be freed on the error path as well, before
        // the exception goes on to the caller.
        FreeEnvironmentStringsW(pBlock);
        throw;
    }
    FreeEnvironmentStringsW(pBlock);
}

void WriteOpeningBannerToFile(QZCRT_FILE* pFile, uint32_t dwFlags) noexcept {
    try {
        // The stream is declared after its buffer and so is destroyed before it. The file itself
        // stays open for the caller. If writing throws, the part of the banner already written
        // remains.
        FileTraceBuff buff(pFile);
        FileTraceStream stream(&buff);
        WriteOpeningBanner(stream, dwFlags);
    } catch (...) {
    }
}

void WriteClosingBannerToFile(QZCRT_FILE* pFile) noexcept {
    try {
        FileTraceBuff buff(pFile);
        FileTraceStream stream(&buff);
        WriteClosingBanner(stream);
    } catch (...) {
    }
}

std::wstring NextPartFileName(const std::wstring& wstrStem) {
    std::wstring wstrFolder, wstrName, wstrPartExt;
    // The stem comes without the outer extension: for "rot.part1.log" the caller passes
    // "rot.part1", which splits into "rot" and ".part1" and yields "rot.part2".
    QZSTD_SplitPath(wstrStem, wstrFolder, wstrName, wstrPartExt);
    QZSTD_CheckOrThrow(wstrPartExt == c_szwPartFirst || wstrPartExt == c_szwPartSecond,
                       "wstrPartExt == c_szwPartFirst || wstrPartExt == c_szwPartSecond");
    return wstrFolder + wstrName +
           (wstrPartExt == c_szwPartFirst ? c_szwPartSecond : c_szwPartFirst);
}

std::wstring FormatBannerLine(const wchar_t* szwFormat, ...) {
    va_list args;
    va_start(args, szwFormat);
    std::wstring wstrText;
    // va_end has to run on both paths, hence the catch and rethrow.
    try {
        QZPLAT::WFormatV(wstrText, szwFormat, args);
    } catch (...) {
        va_end(args);
        throw;
    }
    va_end(args);
    size_t nUnits = 0;
    size_t nChars = 0;
    for (wchar_t c : wstrText) {
        // A character above 0xFFFF takes two UTF-16 units. With 510 units used, such a character
        // would make 512, so the text ends at 510 and the character is not split.
        const size_t n = static_cast<uint32_t>(c) > 0xFFFF ? 2 : 1;
        if (nUnits + n > c_nBannerUnits) {
            break;
        }
        nUnits += n;
        ++nChars;
    }
    wstrText.resize(nChars);
    return wstrText;
}

}  // namespace QZSTDTRC

namespace QZSTD {

void TraceInfo::DispatchTraceLine(int32_t nLineLevel, const wchar_t* szwLine) {
    DispatchTraceLine(nLineLevel, szwLine, std::wcslen(szwLine), nullptr, 0);
}

// When pBytes is given, it is written as it stands and must already end with its line feed;
// otherwise the line is encoded here. The lock is held from the level tests to the part switches,
// so no other thread can close a file in between.
void TraceInfo::DispatchTraceLine(int32_t nLineLevel, const wchar_t* szwLine, size_t nChars,
                                  const char* pBytes, size_t nBytes) {
    QZSTDTRC::StateLock lock(m_pLock);
    // A lower number is more important: a file at level 3 takes lines of levels 0 to 3.
    const bool bMain = m_pMainFile != nullptr && m_nMainLevel >= nLineLevel;
    bool bAny = bMain;
    for (const TraceOutput& output : m_vecOutputs) {
        bAny = bAny || (output.m_pFile != nullptr && output.m_nLevel >= nLineLevel);
    }
    // With no taker the encoding is skipped, but the size checks below still run.
    if (bAny) {
        // Encoded once for every file that takes the line.
        const auto write = [&](const char* p, size_t n) {
            if (bMain) {
                qzcrt_fwrite(p, 1, n, m_pMainFile);
            }
            for (TraceOutput& output : m_vecOutputs) {
                if (output.m_pFile != nullptr && output.m_nLevel >= nLineLevel) {
                    qzcrt_fwrite(p, 1, n, output.m_pFile);
                }
            }
        };
        if (pBytes != nullptr) {
            write(pBytes, nBytes);
        } else {
            QZSTDTRC::EncodeTraceLine(std::wstring_view(szwLine, nChars), write);
        }
    }
    // The main file follows the flags of the trace state, each extra output its own.
    if (bMain && (m_dwFlags & NoFlush) == 0) {
        qzcrt_fflush(m_pMainFile);
    }
    for (TraceOutput& output : m_vecOutputs) {
        if (output.m_pFile != nullptr && output.m_nLevel >= nLineLevel &&
            (output.m_dwFlags & NoFlush) == 0) {
            qzcrt_fflush(output.m_pFile);
        }
    }
    bool bChanged = false;
    try {
        for (TraceOutput& output : m_vecOutputs) {
            if (output.m_pFile == nullptr) {
                continue;
            }
            // A position that cannot be read (-1) is no reason to switch.
            const int32_t nPosition = qzcrt_ftell(output.m_pFile);
            // Checked after the write, so a file ends past its limit by up to the last line and
            // the closing banner. At a limit of 1200, position 1200 stays and 1201 switches.
            if (nPosition >= 0 && nPosition > output.m_nSizeLimit) {
                ReopenOutput(output);
                bChanged = true;
            }
        }
        if (m_bRotation && m_pMainFile != nullptr) {
            const int64_t nPosition = _ftelli64(m_pMainFile);
            // The sign is tested before the cast, because -1 as an unsigned value would exceed any
            // other limit.
            if (nPosition >= 0 && static_cast<uint64_t>(nPosition) > m_nMainSizeLimit) {
                bChanged = true;
                SwitchMainFilePart();
            }
        }
    } catch (...) {
        // A failed switch may already have closed a file, so the switches are brought up to date
        // before the exception leaves.
        UpdateSwitches();
        throw;
    }
    if (bChanged) {
        UpdateSwitches();
    }
}

bool TraceInfo::ReopenOutput(TraceOutput& output) {
    if (output.m_pFile != nullptr) {
        QZSTDTRC::WriteClosingBannerToFile(output.m_pFile);
        QZSTDTRC::CloseTraceFile(output.m_pFile, output.m_wstrPath.c_str());
        // Cleared at once, so that an early return below leaves an output that takes no lines and
        // not a pointer to a closed file.
        output.m_pFile = nullptr;
    }
    // The flag tells which part was opened last: 0 opens ".part2" and sets it to 1, the next call
    // opens ".part1" and sets it back.
    const std::wstring wstrName =
        output.m_wstrBaseName +
        (output.m_bSecondPart ? QZSTDTRC::c_szwPartFirst : QZSTDTRC::c_szwPartSecond);
    std::wstring wstrPath = QZSTD::CombinePath(QZSTDTRC::ExtraOutputFolder(), wstrName);
    if (output.m_wstrBaseName.empty()) {
        return false;
    }
    QZCRT_FILE* pFile = QZSTDTRC::OpenTraceFile(wstrPath);
    if (pFile == nullptr) {
        return false;
    }
    QZSTDTRC::WriteOpeningBannerToFile(pFile, output.m_dwFlags);
    // Toggled only once the file is open, so after a failure another call would try the same part
    // again.
    output.m_bSecondPart = output.m_bSecondPart ? 0 : 1;
    output.m_pFile = pFile;
    output.m_wstrPath = std::move(wstrPath);
    return true;
}

bool TraceInfo::SwitchMainFilePart() {
    if (m_pMainFile != nullptr) {
        QZSTDTRC::WriteClosingBannerToFile(m_pMainFile);
        QZSTDTRC::CloseTraceFile(m_pMainFile, m_wstrMainFileName.c_str());
        m_pMainFile = nullptr;
    }
    std::wstring wstrFolder, wstrName, wstrExt;
    // Splitting "dir/rot.part1.log" gives the stem "rot.part1" and ".log"; the part is switched in
    // the stem and the extension put back. A stem without a part extension throws here, with the
    // old file already closed.
    QZSTD_SplitPath(m_wstrMainFileName, wstrFolder, wstrName, wstrExt);
    const std::wstring wstrNewName =
        QZSTD::CombinePath(wstrFolder, QZSTDTRC::NextPartFileName(wstrName) + wstrExt);
    // Both forms of the name change before the open, so they name the new part even if it cannot
    // be opened.
    m_wstrMainFileName = wstrNewName;
    m_strMainFileNameA = QZPLAT::WideToUtf8(m_wstrMainFileName);
    QZCRT_FILE* pFile = QZSTDTRC::OpenTraceFile(m_wstrMainFileName);
    if (pFile == nullptr) {
        return false;
    }
    QZSTDTRC::WriteOpeningBannerToFile(pFile, m_dwFlags);
    m_pMainFile = pFile;
    return true;
}

void TraceInfo::Flush() noexcept {
    // A sink takes the place of the files: it is flushed without the line lock, and the main file
    // is left alone.
    if (m_pSink != nullptr) {
        m_pSink->Flush();
        return;
    }
    // Keeps a part switch on another thread from closing the file during the flush.
    QZSTDTRC::StateLock lock(m_pLock);
    if (m_pMainFile != nullptr) {
        qzcrt_fflush(m_pMainFile);
    }
}

}  // namespace QZSTD
