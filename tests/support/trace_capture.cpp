/*
 * Collects trace lines in memory by installing itself as the trace state's sink. WriteLine stores
 * each line with its level, and the getters return copies taken under the same mutex, so a test
 * can look while other threads trace.
 */
#include "tests/support/trace_capture.h"

#include <cwctype>

namespace QZTEST {

TraceCapture::TraceCapture(std::initializer_list<std::pair<const wchar_t*, int32_t>> levels) {
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    for (const auto& level : levels) {
        m_vecModules.emplace_back(level.first);
        pInfo->SetModuleLevel(level.first, level.second);
    }
    pInfo->SetSink(this);
}

// The sink is taken out first, before the modules' levels go. They are set to 0, not to what they
// were before the capture.
TraceCapture::~TraceCapture() {
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    pInfo->SetSink(nullptr);
    for (const std::wstring& module : m_vecModules) {
        pInfo->SetModuleLevel(module.c_str(), 0);
    }
}

std::vector<std::wstring> TraceCapture::Lines() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::wstring> lines;
    for (const auto& line : m_vecLines) {
        lines.push_back(line.second);
    }
    return lines;
}

std::vector<std::wstring> TraceCapture::Texts() const {
    // Lines takes the lock and returns a copy. Locking here as well would lock the non-recursive
    // mutex twice.
    std::vector<std::wstring> texts = Lines();
    for (std::wstring& text : texts) {
        text = TextOf(text);
    }
    return texts;
}

std::vector<int32_t> TraceCapture::Levels() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<int32_t> levels;
    for (const auto& line : m_vecLines) {
        levels.push_back(line.first);
    }
    return levels;
}

size_t TraceCapture::FlushCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_nFlushes;
}

// Only the lines go; the flush count runs on.
void TraceCapture::Clear() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecLines.clear();
}

std::wstring TraceCapture::TextOf(const std::wstring& wstrLine) {
    // "dd.mm.yyyy hh:mm:ss.mmm PPPPPPPP.TTTTTTTT L<level> <module>: "
    constexpr size_t c_nIdsEnd = 41;
    if (wstrLine.size() < c_nIdsEnd + 2 || wstrLine.compare(c_nIdsEnd, 2, L" L") != 0) {
        return wstrLine;
    }
    const size_t nModuleEnd = wstrLine.find(L": ", c_nIdsEnd);
    return nModuleEnd == std::wstring::npos ? wstrLine : wstrLine.substr(nModuleEnd + 2);
}

bool TraceCapture::QueryInterface(const char*, void** ppObject) {
    *ppObject = nullptr;
    return false;
}

void TraceCapture::WriteLine(int32_t nLevel, const wchar_t* szwLine) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_vecLines.emplace_back(nLevel, szwLine);
}

void TraceCapture::Flush() {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_nFlushes;
}

}  // namespace QZTEST
