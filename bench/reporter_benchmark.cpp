// Reporting an event: through the socket reporter to a loopback collector
// against the raw resolve + connect + send + close of the same line, and
// through the event-log reporter against ReportEventW of the same event on
// the same handle.  Under a fresh platform root, so events go to its log
// file.
#include <benchmark/benchmark.h>

#include <string>

#include "platform/utf.h"
#include "std/base/init.h"
#include "std/rpt/defaultreporter.h"
#include "std/rpt/socketreporter.h"
#include "std/startup/startup.h"
#include "tests/support/loopback.h"
#include "tests/support/temp_dir.h"

namespace {

// Connections per run: each leaves a port in TIME_WAIT behind.
constexpr int c_nConnections = 1000;

// Both sides of each pair report this same text, so their times differ by the path taken and not
// by the message.
const wchar_t c_szwText[] = L"disk full";

void BM_ReportThroughSocketReporter(benchmark::State& state) {
    QZTEST::LoopbackListener listener;
    // The listener is declared first because the reporter needs its port; it is also destroyed
    // last, after the reporter.
    QZGSR::SocketReporter reporter(L"ternavo", nullptr, {"127.0.0.1", listener.PortText()});
    QZSTD_SetGlobalReporter(&reporter);
    for (auto _ : state) {
        benchmark::DoNotOptimize(QZSTD_Report(c_szwText, 5, L"QZSTD", "a.cpp", 7, 3));
    }
    // The reporter is a local, so it is unregistered before it goes out of scope; otherwise the
    // global pointer would dangle.
    QZSTD_SetGlobalReporter(nullptr);
    state.counters["received"] = static_cast<double>(listener.Received().size());
}
BENCHMARK(BM_ReportThroughSocketReporter)->Iterations(c_nConnections);

void BM_RawSocketSend(benchmark::State& state) {
    QZTEST::LoopbackListener listener;
    const std::string strPort = listener.PortText();
    // The line is built once outside the loop, so the raw side pays for the network calls but not
    // for formatting or conversion.
    const std::string strLine =
        QZPLAT::WideToUtf8(QZGSR::MakeEventLine(c_szwText, 5, L"ternavo", 3));
    ADDRINFOA hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    for (auto _ : state) {
        PADDRINFOA pList = nullptr;
        // On failure there is no address list to free, so the loop can be left at once.
        if (qzws_getaddrinfo("127.0.0.1", strPort.c_str(), &hints, &pList) != 0) {
            state.SkipWithError("getaddrinfo");
            break;
        }
        const SOCKET s = qzws_socket(pList->ai_family, pList->ai_socktype, pList->ai_protocol);
        if (qzws_connect(s, pList->ai_addr, static_cast<int>(pList->ai_addrlen)) == 0) {
            qzws_send(s, strLine.data(), static_cast<int>(strLine.size()), 0);
        }
        closesocket(s);
        qzws_freeaddrinfo(pList);
    }
    state.counters["received"] = static_cast<double>(listener.Received().size());
}
BENCHMARK(BM_RawSocketSend)->Iterations(c_nConnections);

void BM_ReportThroughDefaultReporter(benchmark::State& state) {
    QZSTD::SetupGlobalReporter(L"ternavo");
    for (auto _ : state) {
        benchmark::DoNotOptimize(QZSTD_Report(c_szwText, 5, L"QZSTD", "a.cpp", 7, 3));
    }
    // The global pointer is cleared before the reporter behind it is deleted, so no report can
    // reach a deleted object.
    QZSTD_SetGlobalReporter(nullptr);
    QZSTD::DeleteGlobalReporter();
}
BENCHMARK(BM_ReportThroughDefaultReporter);

void BM_RawReportEventW(benchmark::State& state) {
    // Only the handle of this reporter is used; the timed calls go straight to ReportEventW.
    QZSTD::DefaultGlobalReporterImpl reporter(L"ternavo");
    const std::string strData = QZPLAT::WideToUtf16Le(L"[QZSTD][ID=5] a.cpp@7");
    LPCWSTR aszwStrings[] = {c_szwText};
    for (auto _ : state) {
        // The data length is given in bytes, not characters. The const_cast is needed because the
        // parameter is a non-const pointer, though the call only reads the data.
        benchmark::DoNotOptimize(ReportEventW(reporter.GetHandle(), EVENTLOG_ERROR_TYPE, 1, 5,
                                              nullptr, 1, static_cast<DWORD>(strData.size()),
                                              aszwStrings, const_cast<char*>(strData.data())));
    }
}
BENCHMARK(BM_RawReportEventW);

}  // namespace

int main(int argc, char** argv) {
    // The root is declared before QZSTD_Initialize so that initialisation already sees it, and it
    // is destroyed only after QZSTD_Deinitialize has run.
    QZTEST::ScopedPlatformRoot root;
    QZSTD_Initialize();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QZSTD_Deinitialize();
    return 0;
}
