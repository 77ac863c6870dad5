// The text file line reader against std::getline on std::ifstream, over
// one 10 MB UTF-8 file of 80-byte lines.
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>

#include "platform/utf.h"
#include "std/io/textreader.h"
#include "tests/support/temp_dir.h"

namespace {

// A multiple of the line length: 10,000,000 / 80 = 125,000 whole lines. The file is therefore
// exactly this long, and the byte rates can use the constant.
constexpr size_t c_cbFile = 10 * 1000 * 1000;
constexpr size_t c_cbLine = 80;

struct Fixture {
    // Must stay above strPath, because members are initialised in the order of declaration and the
    // path is built from the directory.
    QZTEST::TempDir dir{"qzbench"};
    std::string strPath = dir / "lines.txt";
    Fixture() {
        std::string strLine(c_cbLine - 1, 'x');
        // The replacement is 10 bytes long, as the accented letter takes two, so the line stays at
        // 79 bytes and reaches 80 with the newline.
        strLine.replace(0, 10, "caf\xC3\xA9 line");
        strLine.push_back('\n');
        std::string strContent;
        strContent.reserve(c_cbFile);
        while (strContent.size() + c_cbLine <= c_cbFile) strContent += strLine;
        QZTEST::WriteFile(strPath, strContent);
    }
};

Fixture& TheFixture() {
    static Fixture* s_pFixture = new Fixture;
    return *s_pFixture;
}

void BM_ReaderWideLines(benchmark::State& state) {
    const std::wstring wstrPath = QZPLAT::Utf8ToWide(TheFixture().strPath);
    for (auto _ : state) {
        // Opening the file is part of each iteration here, as it is in the ifstream benchmark.
        QZSTD::CAutoPtr<QZSTD::TextFileLineReader> pReader =
            QZSTD_CreateTextFileLineReader(wstrPath.c_str(), true);
        std::wstring wstrLine;
        size_t nLines = 0;
        while (!pReader->IsEof()) {
            pReader->ReadLine(wstrLine);
            ++nLines;
        }
        benchmark::DoNotOptimize(nLines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c_cbFile);
}
BENCHMARK(BM_ReaderWideLines)->Unit(benchmark::kMillisecond);

void BM_ReaderNarrowLines(benchmark::State& state) {
    const std::wstring wstrPath = QZPLAT::Utf8ToWide(TheFixture().strPath);
    for (auto _ : state) {
        QZSTD::CAutoPtr<QZSTD::TextFileLineReader> pReader =
            QZSTD_CreateTextFileLineReader(wstrPath.c_str(), true);
        // The string type picks the ReadLine overload; this is the only difference from the wide
        // benchmark.
        std::string strLine;
        size_t nLines = 0;
        while (!pReader->IsEof()) {
            pReader->ReadLine(strLine);
            ++nLines;
        }
        benchmark::DoNotOptimize(nLines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c_cbFile);
}
BENCHMARK(BM_ReaderNarrowLines)->Unit(benchmark::kMillisecond);

void BM_IfstreamGetline(benchmark::State& state) {
    for (auto _ : state) {
        // Binary mode keeps the stream from translating line ends on Windows, so getline sees the
        // bytes as written.
        std::ifstream in(TheFixture().strPath, std::ios::binary);
        std::string strLine;
        size_t nLines = 0;
        while (std::getline(in, strLine)) ++nLines;
        benchmark::DoNotOptimize(nLines);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * c_cbFile);
}
BENCHMARK(BM_IfstreamGetline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
