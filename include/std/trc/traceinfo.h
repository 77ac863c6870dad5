// The process-wide trace state and the level test every trace statement makes
// first.  A statement of level n for module m is written when n is at or below
// GetModuleTraceLevel(m); with the default state every level is 0, no output
// exists and every statement is dropped.
//
// The state lives for the whole process.  At exit it is closed (closing
// banners written, files flushed and closed) but never freed, nor are its
// locks, so a thread that still traces finds them and writes nothing.
//
// Locks: the trace line lock (the time and the dispatch of every line, so
// lines go out whole, one at a time and in the order of their times; the
// sink; the module-level cache), then the state's lock (outputs, main file,
// module-level map).  Never the other way round.  A statement's text is
// written in its thread's own buffers before the line lock is taken.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "std/base/qzbase.h"
#include "win/base.h"
#include "win/crt.h"
#include "win/sync.h"

namespace QZSTD {

// Where finished trace lines go instead of the trace files when a sink is
// set.  Reference counted: the state holds one reference.
class TraceSink : public QZBaseQI {
public:
    // One finished line, without line break.  Called under the trace line
    // lock, so lines arrive whole and one at a time.
    virtual void WriteLine(int32_t nLevel, const wchar_t* szwLine) = 0;
    virtual void Flush() = 0;

protected:
    ~TraceSink() = default;
};

// Key of the module-level map: a module name compared code unit by code unit.
// A key either points at a name that outlives it or shares a heap copy.
class TheString {
public:
    // Points at szw without copying (null: the empty name).
    explicit TheString(const wchar_t* szw = nullptr) noexcept;
    // A key that owns a copy of szw.
    static TheString Copy(const wchar_t* szw);
    virtual ~TheString() = default;
    TheString(const TheString&) = default;
    TheString& operator=(const TheString&) = default;

    const wchar_t* c_str() const noexcept { return m_szw; }
    bool operator==(const TheString& other) const noexcept;

private:
    const wchar_t* m_szw;
    std::shared_ptr<const std::wstring> m_pCopy;
};

// h = 5h + c over the UTF-16 code units of the name.
struct TheStringHash {
    size_t operator()(const TheString& key) const noexcept;
};

using ModuleLevelMap = std::unordered_map<TheString, int32_t, TheStringHash>;

// One extra trace file with a level of its own.
struct TraceOutput {
    int32_t m_nLevel = 0;
    uint32_t m_dwFlags = 0;       // TraceInfo::NoFlush, TraceInfo::NoEnvironment
    std::wstring m_wstrBaseName;  // no folder, no part extension
    std::wstring m_wstrPath;      // the open file's path
    int32_t m_nSizeLimit = 0;
    QZCRT_FILE* m_pFile = nullptr;
    uint8_t m_bSecondPart = 0;  // the open file is the ".part2" one
};

struct TraceArgList;

class TraceInfo {
public:
    // Flags of the main file and of extra outputs.
    static constexpr uint32_t NoFlush = 0x100;        // no flush after each line
    static constexpr uint32_t NoEnvironment = 0x200;  // no environment in the banner

    TraceInfo();
    TraceInfo(const TraceInfo&) = delete;
    TraceInfo& operator=(const TraceInfo&) = delete;

    // The level that applies to statements of szwModule.  bFound becomes 1
    // when the module has its own entry in the module-level map, 0 when it
    // gets the maximum level; on the fast exit (no module levels in use and
    // maximum level 0) it is left untouched.  The fast exit takes no lock and
    // allocates nothing.
    int32_t GetModuleTraceLevel(const wchar_t* szwModule, BYTE& bFound) noexcept {
        if (m_nMaxLevel.load(std::memory_order_relaxed) == 0 &&
            (m_bModuleLevelsInUse.load(std::memory_order_relaxed) == 0 || szwModule == nullptr ||
             *szwModule == L'\0')) {
            return 0;
        }
        return GetModuleTraceLevelSlow(szwModule, bFound);
    }

    // Formats and writes one statement.  Throws nothing; a format that does
    // not fit its arguments is reported inside the line.
    void FormatTraceLine(int32_t nLevel, const wchar_t* szwModule, const wchar_t* szwFormat,
                         TraceArgList& args) noexcept;

    // Writes one finished line to the trace files that take nLineLevel, then
    // flushes and switches parts as their settings say.  Takes the state's
    // lock.
    void DispatchTraceLine(int32_t nLineLevel, const wchar_t* szwLine);

    // Writes the closing banners, flushes the sink, closes the main file and
    // resets its settings.  Extra outputs stay.
    void Close() noexcept;

    // Recomputes the enabled and module-levels-in-use bytes and the maximum
    // level.  Call under the state's lock after every change of outputs.
    void UpdateSwitches() noexcept;

    bool IsEnabled() const noexcept { return m_bEnabled.load(std::memory_order_relaxed) != 0; }

    // The sink's Flush (without a lock), else the main file's flush under the
    // state's lock.
    void Flush() noexcept;

    // Configuration.  Nothing in the program configures tracing; these are
    // for tests and for a configuration facility.  Each takes the state's
    // lock and keeps the switches current.
    //
    // Opens the main trace file (truncated) with its opening banner.  For
    // rotation the name must carry ".part1" or ".part2" before its
    // extension.  False when the file cannot be opened.
    bool OpenMainFile(const wchar_t* szwPath, int32_t nLevel, uint64_t nSizeLimit, bool bRotation,
                      uint32_t dwFlags);
    // Adds an extra output in the folder of extra outputs and opens its first
    // part (szwBaseName + ".part2").  False when it could not be opened (the
    // output is kept without a file).
    bool AddOutput(const wchar_t* szwBaseName, int32_t nLevel, int32_t nSizeLimit,
                   uint32_t dwFlags);
    // Gives a module its own level (an entry of the module-level map).
    void SetModuleLevel(const wchar_t* szwModule, int32_t nLevel);
    // Sends every line to pSink (null: back to the files).
    void SetSink(TraceSink* pSink);

    // Closes everything at process exit without freeing anything.
    void CloseAtExit() noexcept;

private:
    int32_t GetModuleTraceLevelSlow(const wchar_t* szwModule, BYTE& bFound) noexcept;
    // DispatchTraceLine of a line of nChars characters; pBytes, when not
    // null, holds its UTF-8 and line feed (nBytes), encoded beforehand.
    void DispatchTraceLine(int32_t nLineLevel, const wchar_t* szwLine, size_t nChars,
                           const char* pBytes, size_t nBytes);
    void CloseMainFile() noexcept;
    bool SwitchMainFilePart();
    bool ReopenOutput(TraceOutput& output);
    void Lock() noexcept { EnterCriticalSection(m_pLock); }
    void Unlock() noexcept { LeaveCriticalSection(m_pLock); }

    std::string m_strMainFileNameA;
    std::atomic<uint8_t> m_bEnabled{0};
    std::atomic<uint8_t> m_bModuleLevelsInUse{0};
    int32_t m_nMainLevel = 0;
    std::atomic<int32_t> m_nMaxLevel{0};
    uint64_t m_nMainSizeLimit = 0;
    uint8_t m_bRotation = 0;
    uint32_t m_dwFlags = 0;
    QZCRT_FILE* m_pMainFile = nullptr;
    uint8_t m_bOwnsStream = 0;
    std::wstring m_wstrMainFileName;
    ModuleLevelMap m_mapModuleLevels;
    CRITICAL_SECTION* m_pLock;
    std::atomic<uint32_t> m_nGeneration{0};
    std::vector<TraceOutput> m_vecOutputs;
    TraceSink* m_pSink = nullptr;
};

namespace detail {
extern std::atomic<TraceInfo*> g_pTraceInfo;
// The highest statement level that can be written: the maximum level while
// no module has a level of its own, else INT32_MAX (the module decides).
// Kept by UpdateSwitches; a statement above it is dropped by one load.
extern std::atomic<int32_t> g_nTraceLevelGate;
}  // namespace detail

// The trace state, or null when tracing is not set up.
inline TraceInfo* GetTraceInfo() noexcept {
    return detail::g_pTraceInfo.load(std::memory_order_acquire);
}

}  // namespace QZSTD

// Flushes the trace outputs (the sink, or the main file); safe on the crash
// path and without a trace state.  Extra outputs are not flushed.
void QZSTD_FlushTrace() noexcept;
