// The three tracers of trace streams.
#include "std/trc/tracestream.h"

#include "std/trc/trace.h"
#include "trace_internal.h"
#include "tracers.h"

namespace QZSTDTRC {

// Turns the characters written to a trace stream into whole lines for a trace statement, a sink or
// a trace file. CollectLines keeps an unfinished line in the tracer's m_wstrLine until a later
// call completes it.
void DefTracer::Write(const wchar_t* p, size_t n) {
    detail::CollectLines(m_wstrLine, p, n, [this](const std::wstring& line) {
        // Passed as an argument, so percent signs in the text are not read as a format.
        Trace(m_nLevel, m_szwModule, L"%ls", line.c_str());
    });
}

void QueueTracer::Write(const wchar_t* p, size_t n) {
    QZSTDTRC::detail::CollectLines(m_wstrLine, p, n, [this](const std::wstring& line) {
        m_pSink->WriteLine(0, line.c_str());
    });
}

void FileTracer::Write(const wchar_t* p, size_t n) {
    QZSTDTRC::detail::CollectLines(m_wstrLine, p, n, [this](const std::wstring& line) {
        WriteTraceFileLine(m_pFile, line.c_str());
    });
}

}  // namespace QZSTDTRC
