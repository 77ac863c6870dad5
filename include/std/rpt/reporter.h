// Reporters publish operational events (an overloaded server, a file that
// failed to reach cloud storage) outside the process, and the process-wide
// global reporter that every module reports through.
//
// The global reporter sits behind the reporter gate of the object lock: a
// report holds a use of the gate for its whole call, and installing a
// reporter waits until the reports in flight have ended, so a reporter is
// never replaced while it runs.  The slot does not own the reporter: whoever
// installs one removes it (installs null) before deleting it.
#pragma once

#include <cstdint>

namespace QZSTD {

// The reporter interface; not reference counted.  Severities: 1
// information, 2 warning, 3 error, 4 error of the second category; any
// other value is accepted.
class Reporter {
public:
    // Report with an empty module, this header as the source and the given
    // severity.
    virtual void ReportWithSeverity4(const wchar_t* szwText, int32_t nEventId) {
        Report(szwText, nEventId, L"", __FILE__, __LINE__, 4);
    }
    virtual void ReportWithSeverity3(const wchar_t* szwText, int32_t nEventId) {
        Report(szwText, nEventId, L"", __FILE__, __LINE__, 3);
    }
    virtual void ReportWithSeverity1(const wchar_t* szwText, int32_t nEventId) {
        Report(szwText, nEventId, L"", __FILE__, __LINE__, 1);
    }
    virtual void ReportWithSeverity2(const wchar_t* szwText, int32_t nEventId) {
        Report(szwText, nEventId, L"", __FILE__, __LINE__, 2);
    }
    // Publishes one event.  szwText and szFile may be null; szwModule is
    // not null.
    virtual void Report(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwModule,
                        const char* szFile, int32_t nLine, int32_t nSeverity) = 0;
    virtual ~Reporter() = default;
};

}  // namespace QZSTD

// Installs pReporter as the global reporter, or empties the slot with null:
// closes the gate, waits until no report is in flight, swaps, opens the gate
// again.  Takes no ownership and deletes nothing.  Without a gate (the
// framework is not initialised) nothing happens.  Never throws: failures are
// traced.
void QZSTD_SetGlobalReporter(QZSTD::Reporter* pReporter) noexcept;

// Reports through the global reporter with the arguments unchanged.  True
// when a reporter was called; false when none is installed, when the gate
// refused entry (a reporter is being swapped, or shutdown has begun), or
// when the reporter failed (the failure is traced).  Never throws; any
// thread.
bool QZSTD_Report(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwModule,
                  const char* szFile, int32_t nLine, int32_t nSeverity) noexcept;

// The installed global reporter (null when none).  For the code that
// installs reporters (a reporter that wraps the current one, the removal at
// the end), which makes sure no other thread swaps meanwhile.
QZSTD::Reporter* QZSTD_GetGlobalReporter() noexcept;

// Empties the slot directly, without the gate: for the framework's counted
// start-up and shut-down only, while no report can be in flight.
void QZSTD_ResetGlobalReporterSlot() noexcept;
