// Captures trace lines in a test: gives the named trace modules their levels
// and takes every finished line through the trace state's sink for the
// capture's lifetime.
//
//   QZTEST::TraceCapture capture({{L"QZSTD", 5}});
//   ... code that traces ...
//   EXPECT_THAT(capture.Texts(), Contains(L"Error 1187/0x0 occured in x.cpp@10 "));
//
// Lines of modules with their own level reach the sink at line level 0.  One
// capture at a time per process.  NullSink (below) keeps nothing and only
// counts, for allocation tests and benchmarks.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "std/trc/traceinfo.h"

namespace QZTEST {

class TraceCapture : public QZSTD::TraceSink {
public:
    explicit TraceCapture(std::initializer_list<std::pair<const wchar_t*, int32_t>> levels);
    ~TraceCapture();
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    // Whole lines, prefix included, in the order written.
    std::vector<std::wstring> Lines() const;
    // The text of each line after its prefix ("... L5  QZSTD: ").
    std::vector<std::wstring> Texts() const;
    // The line levels the lines were written with.
    std::vector<int32_t> Levels() const;
    size_t FlushCount() const;
    void Clear();

    // The text after the prefix of one line (the whole line when it has no
    // prefix).
    static std::wstring TextOf(const std::wstring& wstrLine);

    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool QueryInterface(const char*, void** ppObject) override;
    void WriteLine(int32_t nLevel, const wchar_t* szwLine) override;
    void Flush() override;

private:
    std::vector<std::wstring> m_vecModules;
    mutable std::mutex m_mutex;
    std::vector<std::pair<int32_t, std::wstring>> m_vecLines;
    size_t m_nFlushes = 0;
};

// A sink that keeps nothing and counts the lines it is given; not counted
// (AddRef and Release do nothing), so it may live on the stack or as a
// global.
class NullSink : public QZSTD::TraceSink {
public:
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool QueryInterface(const char*, void** ppObject) override {
        *ppObject = nullptr;
        return false;
    }
    void WriteLine(int32_t, const wchar_t*) override { ++m_nLines; }
    void Flush() override {}

    int m_nLines = 0;
};

}  // namespace QZTEST
