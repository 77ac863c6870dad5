// The tracers of the trace module's own streams: one delivers lines to the
// trace state's sink, one to a trace file.
#pragma once

#include <string>

#include "std/trc/traceinfo.h"
#include "std/trc/tracestream.h"

namespace QZSTDTRC {

// Delivers each line to a sink at level 0; holds a reference to the sink.
class QueueTracer {
public:
    explicit QueueTracer(QZSTD::TraceSink* pSink) : m_pSink(pSink) { m_pSink->AddRef(); }
    ~QueueTracer() { m_pSink->Release(); }
    QueueTracer(const QueueTracer&) = delete;
    QueueTracer& operator=(const QueueTracer&) = delete;
    void Write(const wchar_t* p, size_t n);

private:
    QZSTD::TraceSink* m_pSink;
    std::wstring m_wstrLine;
};

// Writes each line to a trace file (not owned).
class FileTracer {
public:
    explicit FileTracer(QZCRT_FILE* pFile) : m_pFile(pFile) {}
    void Write(const wchar_t* p, size_t n);

private:
    QZCRT_FILE* m_pFile;
    std::wstring m_wstrLine;
};

using QueueTraceBuff = QZSTDTRC::basic_tracebuff<wchar_t, std::char_traits<wchar_t>, QueueTracer>;
using QueueTraceStream =
    QZSTDTRC::basic_tracestream<wchar_t, std::char_traits<wchar_t>, QueueTracer>;
using FileTraceBuff = QZSTDTRC::basic_tracebuff<wchar_t, std::char_traits<wchar_t>, FileTracer>;
using FileTraceStream = QZSTDTRC::basic_tracestream<wchar_t, std::char_traits<wchar_t>, FileTracer>;

}  // namespace QZSTDTRC
