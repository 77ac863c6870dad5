// The time measurer's start and end steps and the thread times.
//
// A step is timed with the performance counter when the system has one, and
// otherwise with the 32-bit tick count; the end always reads the clock the
// start used, and a tick count that wrapped during the step still gives the
// right difference.
#include "std/time/measurer.h"

#include <windows.h>

#include <atomic>
#include <string>
#include <string_view>

#include "std/err/error.h"
#include "std/time/time.h"

namespace QZDBG {

namespace {

// Null until SetRequestIdLookup stores a lookup. constinit sets the pointer before any code runs,
// so a step timed during static construction already finds a valid null here.
constinit std::atomic<QZDBG::PfnRequestIdText> g_pfnRequestIdText{nullptr};

// Loads the pointer once into a local, so a lookup removed by another thread between the test and
// the call cannot turn the call into one through null. The function is noexcept, so a lookup that
// throws ends the process.
std::string RequestIdText() noexcept {
    const QZDBG::PfnRequestIdText pfnLookup = g_pfnRequestIdText.load(std::memory_order_acquire);
    return pfnLookup != nullptr ? pfnLookup() : std::string();
}

// Relaxed order is enough for this flag, because no other data is published through it.
constinit std::atomic<bool> g_bPerfCounterOff{false};

// Longer step names are cut to their first c_nShortNameKeep characters and
// "...".
constexpr size_t c_nShortNameMax = 3840;
// 3837 characters plus three dots make 3840, so a cut name is exactly as long as the longest name
// that is kept whole.
constexpr size_t c_nShortNameKeep = 3837;

// Zero means that the counter must not be used, whether it was switched off or the system has
// none; ReadPerformanceCounter tests for that zero.
int64_t PerformanceFrequency() noexcept {
    return g_bPerfCounterOff.load(std::memory_order_relaxed) ? 0 : QZSTD_GetPerformanceFrequency();
}

// The performance counter into qwCount; false when it is not to be used.
bool ReadPerformanceCounter(uint64_t& qwCount) noexcept {
    LARGE_INTEGER li;
    // On failure qwCount keeps its old value, which StartMeasureI relies on.
    if (PerformanceFrequency() == 0 || !QueryPerformanceCounter(&li)) {
        return false;
    }
    qwCount = static_cast<uint64_t>(li.QuadPart);
    return true;
}

// The step name as printed (a null name as the empty one).
template <class Char>
class ShortName {
public:
    // m_szName points at the caller's text, at the static empty string or into m_strCut. A name
    // that fits is not copied, so the caller's text must outlive this object.
    explicit ShortName(const Char* szName) : m_szName(szName) {
        static constexpr Char c_szEmpty[1] = {};
        if (m_szName == nullptr) {
            m_szName = c_szEmpty;
        }
        std::basic_string_view<Char> sv(m_szName);
        // A name of 3840 characters passes unchanged; one of 3841 becomes its first 3837 and the
        // dots.
        if (sv.size() > c_nShortNameMax) {
            m_strCut.assign(sv.substr(0, c_nShortNameKeep));
            for (int i = 0; i < 3; ++i) {
                m_strCut.push_back(static_cast<Char>('.'));
            }
            // Taken only after the last push_back, since a growing string may move its buffer and
            // leave an earlier pointer dangling.
            m_szName = m_strCut.c_str();
        }
    }
    // The pointer is good only while this object lives. A temporary ShortName inside a trace call
    // lasts until that call has returned.
    const Char* Get() const noexcept { return m_szName; }

private:
    const Char* m_szName;
    std::basic_string<Char> m_strCut;
};

// The end line: elapsed time, the thread times and load when they are
// known, the error when there is one.  szwTimes..szwTimesError are the
// formats with the step name's conversion.
struct EndFormats {
    const wchar_t* szwPlain;
    const wchar_t* szwPlainError;
    const wchar_t* szwTimes;
    const wchar_t* szwTimesError;
};

// For a char step name, hence %hs in first place. The request id is narrow in both tables, so the
// second conversion is %hs in each of them.
constexpr EndFormats c_narrowEndFormats = {
    L"...%hs %hs took %lf ms\n",
    L"...%hs %hs took %lf ms WITH ERROR %d/0x%X '%ls' from %hs@%d\n",
    L"...%hs %hs took %lf ms (User: %ld ms, Kernel: %ld ms, FullLoad: %ld %%)\n",
    L"...%hs %hs took %lf ms (User: %ld ms, Kernel: %ld ms, FullLoad: %ld %%) WITH ERROR "
    L"%d/0x%X '%ls' from %hs@%d\n\n",
};

constexpr EndFormats c_wideEndFormats = {
    L"...%ls %hs took %lf ms\n",
    L"...%ls %hs took %lf ms WITH ERROR %d/0x%X '%ls' from %hs@%d\n",
    L"...%ls %hs took %lf ms (User: %ld ms, Kernel: %ld ms, FullLoad: %ld %%)\n",
    L"...%ls %hs took %lf ms (User: %ld ms, Kernel: %ld ms, FullLoad: %ld %%) WITH ERROR "
    L"%d/0x%X '%ls' from %hs@%d\n\n",
};

// The formats must be the table that belongs to Char, or the first conversion would read the name
// with the wrong character width. pError may be null and is not released here.
template <class Char>
void TraceEndLine(int32_t nLevel, const wchar_t* szwModule, const EndFormats& formats,
                  const Char* szName, const char* szReqId, double dElapsedMs, bool bTimes,
                  int32_t nUserMs, int32_t nKernelMs, int32_t nLoad, QZERR::Error* pError) {
    // Thread times and error are independent of each other, which gives four cases. The arguments
    // of each call must keep the order of the conversions in its format.
    if (bTimes && pError != nullptr) {
        QZSTDTRC::Trace(nLevel, szwModule, formats.szwTimesError, szName, szReqId, dElapsedMs,
                        nUserMs, nKernelMs, nLoad, pError->GetCode(), pError->GetSubcode(),
                        pError->GetMessageText(), pError->GetFileName(), pError->GetLine());
    } else if (bTimes) {
        QZSTDTRC::Trace(nLevel, szwModule, formats.szwTimes, szName, szReqId, dElapsedMs, nUserMs,
                        nKernelMs, nLoad);
    } else if (pError != nullptr) {
        QZSTDTRC::Trace(nLevel, szwModule, formats.szwPlainError, szName, szReqId, dElapsedMs,
                        pError->GetCode(), pError->GetSubcode(), pError->GetMessageText(),
                        pError->GetFileName(), pError->GetLine());
    } else {
        QZSTDTRC::Trace(nLevel, szwModule, formats.szwPlain, szName, szReqId, dElapsedMs);
    }
}

void TraceCaught(QZERR::Error* pError, const char* szFunction) {
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", szFunction);
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"", szFunction);
}

}  // namespace

namespace detail {

// Returns true once the clocks are stored in state and the start line is traced. The state must
// come in armed; with any other kind it is left untouched.
bool StartMeasureI(const wchar_t* szwModule, const char* szFunction, int32_t nLevel,
                   MeasureState& state) noexcept {
    if (state.nKind != c_nMeasureArmed) {
        return false;
    }
    if (!LevelAllows(szwModule, nLevel)) {
        // Disarming makes EndMeasureI return at once, even if the module's level is raised before
        // the step ends, so no end line appears without its start.
        state.nKind = 0;
        return false;
    }
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        // The tick count is stored even when the performance counter works, so that EndMeasureI
        // can still time the step if its own counter read fails.
        state.dwStartTicks = QZSTD::GetTickCounter()->GetTicks32();
        state.qwStart = state.dwStartTicks;
        state.bPerfCounter = false;
        GetCurrentThreadTimesMs(state.nUserMs, state.nKernelMs);
        // Read after the thread times, so that the cost of fetching them is not counted in the
        // step. If the read fails, qwStart keeps the tick count and bPerfCounter becomes false.
        state.bPerfCounter = ReadPerformanceCounter(state.qwStart);
        const std::string strReqId = RequestIdText();
        QZSTDTRC::Trace(nLevel, szwModule, L"Starting %hs %hs...\n",
                        ShortName<char>(szFunction).Get(), strReqId.c_str());
    });
    if (pError != nullptr) {
        TraceCaught(pError, "`anonymous-namespace'::StartMeasureI");
        return false;
    }
    return true;
}

// The level is checked again here, so a step whose module was turned down in the meantime writes
// no end line. A wide name, when given, is used instead of the narrow one.
void EndMeasureI(const wchar_t* szwModule, const wchar_t* szwFunction, const char* szFunction,
                 int32_t nLevel, MeasureState& state, QZERR::Error* pError) noexcept {
    if (state.nKind != c_nMeasureArmed || !LevelAllows(szwModule, nLevel)) {
        return;
    }
    QZSTD::CAutoPtr<QZERR::Error> pCaught = QZERR_CatchErrors([&] {
        double dElapsedMs = 0;
        uint64_t qwEnd = 0;
        if (state.bPerfCounter && ReadPerformanceCounter(qwEnd)) {
            // The count difference times 1000 over the frequency gives milliseconds: 1500000
            // counts at 1000000000 per second are 1.5 ms. The signed cast turns a counter that
            // stepped back into a small negative time instead of a huge one.
            dElapsedMs = static_cast<double>(static_cast<int64_t>(qwEnd - state.qwStart)) * 1000.0 /
                         static_cast<double>(PerformanceFrequency());
        } else {
            // Unsigned 32-bit difference: right across a wrap of the count.
            const uint32_t dwEnd = QZSTD::GetTickCounter()->GetTicks32();
            dElapsedMs = static_cast<double>(static_cast<uint32_t>(dwEnd - state.dwStartTicks));
        }
        int64_t nEndUserMs = -1;
        int64_t nEndKernelMs = -1;
        GetCurrentThreadTimesMs(nEndUserMs, nEndKernelMs);
        // -1 marks unknown times. Both readings are needed, since a difference against -1 would be
        // meaningless.
        const bool bTimes =
            state.nUserMs != -1 && state.nKernelMs != -1 && nEndUserMs != -1 && nEndKernelMs != -1;
        int64_t nUserMs = 0;
        int64_t nKernelMs = 0;
        int64_t nLoad = 0;
        if (bTimes) {
            nUserMs = nEndUserMs - state.nUserMs;
            nKernelMs = nEndKernelMs - state.nKernelMs;
            // Keeps a zero or negative elapsed time out of the division; the load then stays 0.
            if (dElapsedMs > 0.00000000001) {
                // Adding 0.5 before the cast rounds to the nearest percent: 30 ms of thread time
                // in 60 ms gives 50.5, cut to 50.
                nLoad = static_cast<int64_t>(
                    static_cast<double>(nUserMs + nKernelMs) * 100.0 / dElapsedMs + 0.5);
                // Thread times may advance in coarser steps than the elapsed time, so the quotient
                // can exceed 100.
                if (nLoad > 100) {
                    nLoad = 100;
                }
            }
        }
        const std::string strReqId = RequestIdText();
        if (szwFunction != nullptr) {
            TraceEndLine(nLevel, szwModule, c_wideEndFormats, ShortName<wchar_t>(szwFunction).Get(),
                         strReqId.c_str(), dElapsedMs, bTimes, static_cast<int32_t>(nUserMs),
                         static_cast<int32_t>(nKernelMs), static_cast<int32_t>(nLoad), pError);
        } else {
            TraceEndLine(nLevel, szwModule, c_narrowEndFormats, ShortName<char>(szFunction).Get(),
                         strReqId.c_str(), dElapsedMs, bTimes, static_cast<int32_t>(nUserMs),
                         static_cast<int32_t>(nKernelMs), static_cast<int32_t>(nLoad), pError);
        }
    });
    if (pCaught != nullptr) {
        TraceCaught(pCaught, "`anonymous-namespace'::EndMeasureI");
    }
}

}  // namespace detail

// Both results are set to -1 first, so a failed call leaves the pair unknown and no caller sees
// one valid value beside an invalid one.
void GetCurrentThreadTimesMs(int64_t& nUserMs, int64_t& nKernelMs) noexcept {
    nUserMs = -1;
    nKernelMs = -1;
    FILETIME creation, exit, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user)) {
        return;
    }
    // A FILETIME counts units of 100 ns, 10000000 to the second. Fractions of a millisecond are
    // dropped: 15625000 units are 1.5625 s and give 1562.
    auto fnMs = [](const FILETIME& ft) {
        const uint64_t qw = static_cast<uint64_t>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
        const double dSeconds = static_cast<double>(qw) / 10000000.0;
        return static_cast<int64_t>(dSeconds * 1000.0);
    };
    nUserMs = fnMs(user);
    nKernelMs = fnMs(kernel);
}

// Takes effect on steps already running too: one that started with the counter then ends on its
// stored tick count.
void DisablePerformanceCounterForTesting(bool bOff) noexcept {
    g_bPerfCounterOff.store(bOff, std::memory_order_relaxed);
}

}  // namespace QZDBG

// Null removes the lookup, and request ids print as empty again. The release store pairs with the
// acquire load in RequestIdText, so whatever the caller prepared for the lookup is visible to the
// thread that calls it.
void QZDBG::SetRequestIdLookup(PfnRequestIdText pfnLookup) noexcept {
    g_pfnRequestIdText.store(pfnLookup, std::memory_order_release);
}
