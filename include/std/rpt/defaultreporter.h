// The default reporter, which writes each event to the event log, and its
// installation as the global reporter.
//
// An event's text is divided by the separator: the part before its first
// occurrence becomes the event's message, the rest (every further separator
// removed) its binary data as UTF-16LE units.  The reporter appends the
// module, the event id and the source location after a separator of its
// own, so they always land in the data.  The default reporter holds no
// lock; the event log takes care of concurrent reports.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "std/rpt/reporter.h"

namespace QZSTD {

// The in-band mark between an event's message and its binary data.
inline constexpr wchar_t c_szwReportSeparator[] = L"<5xppaALmx6aaJAgipsaZj0>";

class DefaultGlobalReporterImpl : public Reporter {
public:
    // Opens the event log of the local machine for the event source: the
    // current stress suffix in a hosted product mode, else szwSourceName
    // (null counts as empty).  A log that cannot be opened leaves the
    // reporter without a handle: it then drops every event.
    explicit DefaultGlobalReporterImpl(const wchar_t* szwSourceName);
    ~DefaultGlobalReporterImpl() override;
    DefaultGlobalReporterImpl(const DefaultGlobalReporterImpl&) = delete;
    DefaultGlobalReporterImpl& operator=(const DefaultGlobalReporterImpl&) = delete;

    // Traces the event and writes it to the event log.  Severity 1 is an
    // information event, 2 a warning, 3 an error (category 1), 4 an error
    // of category 2, anything else a success event; id -1 is written as 3.
    // A failing write is traced and the event dropped; only a memory
    // failure while the text is built reaches the caller.
    void Report(const wchar_t* szwText, int32_t nEventId, const wchar_t* szwModule,
                const char* szFile, int32_t nLine, int32_t nSeverity) override;

    // The event-log handle (null when the log could not be opened).
    HANDLE GetHandle() const noexcept { return m_hEventLog; }

private:
    HANDLE m_hEventLog = nullptr;
    std::wstring m_wstrSourceName;
};

// Creates a default reporter for the event source (chosen as the
// constructor does), installs it as the global reporter and keeps it in the
// module's holder.  A default reporter that the holder kept before is not
// deleted here, since a reporter that wraps it may still pass events on:
// it stays until DeleteRetiredGlobalReporters.  Any thread; the holder is
// changed under the global critical section.
void SetupGlobalReporter(const wchar_t* szwSourceName);

// Deletes the default reporter that SetupGlobalReporter installed last and
// empties the holder.  The caller has removed it from the global slot and
// from any reporter that wraps it.
void DeleteGlobalReporter();

// DeleteGlobalReporter, and deletes the default reporters that later
// set-ups replaced: the framework's last shut-down, when no reporter can
// pass events on any more.
void DeleteRetiredGlobalReporters();

// Replaces every occurrence of wstrWhat in wstrText with wstrWith, searching
// on after each inserted replacement.  True when at least one was replaced;
// an empty wstrWhat replaces nothing and gives false.
bool ReplaceAll(std::wstring& wstrText, const std::wstring& wstrWhat, const std::wstring& wstrWith);

}  // namespace QZSTD
