// The trace state: the level test, the switches, the sink, flushing and
// closing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

#include "platform/utf.h"
#include "std/trc/trace.h"
#include "std/trc/tracestream.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

using QZTEST::TraceCapture;
using testing::Contains;
using testing::HasSubstr;

// Tests the process-wide trace state through its own calls and through trace statements, and
// checks how trace streams split text into lines. Most state tests capture output with a
// TraceCapture, which acts as the sink and gives the named modules their levels; one opens a real
// file instead. The state is a single object that outlives each test, and Close keeps the module
// levels, so the test of the default state has to run before those that set levels.
QZSTD::TraceInfo& State() { return *QZSTD::GetTraceInfo(); }

TEST(TraceInfoTest, DefaultStateGivesEveryModuleLevelZero) {
    const wchar_t* aszwModules[] = {L"QZSTD", L"", nullptr};
    for (const wchar_t* szwModule : aszwModules) {
        // 7 is neither of the values the lookup stores, so an untouched flag can be told from a
        // cleared one.
        BYTE bFound = 7;
        EXPECT_EQ(0, State().GetModuleTraceLevel(szwModule, bFound));
        EXPECT_EQ(7, bFound) << "the fast exit leaves found alone";
    }
    EXPECT_FALSE(State().IsEnabled());
    QZSTD_FlushTrace();  // no output: nothing to do
}

TEST(TraceInfoTest, ModuleLevelsAndMaximumLevel) {
    QZTEST::TempDir dir;
    // The main level 5 becomes the maximum, the answer for modules without an entry.
    ASSERT_TRUE(State().OpenMainFile(QZPLAT::Utf8ToWide(dir / "t.part1.log").c_str(), 5, 0, false,
                                     QZSTD::TraceInfo::NoEnvironment));
    State().SetModuleLevel(L"LOW", 1);
    State().SetModuleLevel(L"HIGH", 9);
    struct Case {
        const wchar_t* szwModule;
        int32_t nLevel;
        BYTE bFound;
    };
    // An entry wins whether it lies below or above the maximum of 5. "low" differs in case and
    // falls back to 5, as do the empty and the null name.
    const Case aCases[] = {
        {L"LOW", 1, 1},   {L"HIGH", 9, 1}, {L"low", 5, 0},
        {L"OTHER", 5, 0}, {L"", 5, 0},     {nullptr, 5, 0},
    };
    for (const Case& c : aCases) {
        BYTE bFound = 7;
        EXPECT_EQ(c.nLevel, State().GetModuleTraceLevel(c.szwModule, bFound))
            << (c.szwModule ? c.szwModule : L"(null)");
        EXPECT_EQ(c.bFound, bFound);
    }
    // A change of the map is seen by the next test of any thread.
    State().SetModuleLevel(L"LOW", 3);
    BYTE bFound = 0;
    // The lookups above cached LOW at 1, so 3 shows that the cache was copied again.
    EXPECT_EQ(3, State().GetModuleTraceLevel(L"LOW", bFound));
    State().Close();
    // Asks for OTHER because LOW and HIGH keep their entries after Close.
    EXPECT_EQ(0, State().GetModuleTraceLevel(L"OTHER", bFound)) << "closing resets the main level";
}

TEST(TraceInfoTest, SinkTakesLinesAtLineLevelZeroForOwnModules) {
    TraceCapture capture({{L"OWN", 4}});
    EXPECT_TRUE(State().IsEnabled());
    // A statement at exactly the module's level is kept; one level higher is dropped.
    QZSTDTRC::Trace(4, L"OWN", L"kept");
    QZSTDTRC::Trace(5, L"OWN", L"above the level");
    QZSTDTRC::Trace(1, L"NOTOWN", L"no level");
    EXPECT_EQ(std::vector<std::wstring>{L"kept"}, capture.Texts());
    // The sink is given level 0 although the statement had level 4; the statement's own level
    // appears only in the line's text.
    EXPECT_EQ(std::vector<int32_t>{0}, capture.Levels());
    EXPECT_THAT(capture.Lines()[0], HasSubstr(L" L4    OWN: kept"));

    QZSTD_FlushTrace();
    EXPECT_EQ(1u, capture.FlushCount());
}

TEST(TraceInfoTest, CloseWritesTheClosingBannerToTheSinkAndFlushes) {
    TraceCapture capture({{L"OWN", 4}});
    State().Close();
    ASSERT_EQ(1u, capture.Lines().size());
    EXPECT_TRUE(std::regex_match(
        capture.Lines()[0], std::wregex(L"=+ Trace Log File\\. Pid=[0-9]+ \\(0x[0-9A-F]+\\)\\. "
                                        L"Closed - [0-9.: ]+\\. =+")))
        << capture.Lines()[0];
    EXPECT_EQ(0, capture.Levels()[0]);
    EXPECT_EQ(1u, capture.FlushCount());
}

// A sink that traces while it takes a line: the inner statement is dropped,
// the outer line arrives whole.
class ReentrantSink : public TraceCapture {
public:
    ReentrantSink() : TraceCapture({{L"OWN", 4}}) {}
    void WriteLine(int32_t nLevel, const wchar_t* szwLine) override {
        // Runs while the outer statement is still delivering. If it were not dropped, its text
        // would be recorded before the outer one.
        QZSTDTRC::Trace(1, L"OWN", L"inner %d", 1);
        TraceCapture::WriteLine(nLevel, szwLine);
    }
};

TEST(TraceInfoTest, StatementInsideAStatementIsDropped) {
    ReentrantSink sink;
    QZSTDTRC::Trace(1, L"OWN", L"outer %ls", L"text");
    // Shows that the guard against nesting is lifted once the outer statement ends.
    QZSTDTRC::Trace(1, L"OWN", L"again");
    EXPECT_EQ((std::vector<std::wstring>{L"outer text", L"again"}), sink.Texts());
}

// Callers may trace between a failing Windows call and GetLastError, so a statement must leave the
// thread's error code unchanged.
TEST(TraceInfoTest, StatementsKeepTheLastError) {
    TraceCapture capture({{L"OWN", 4}});
    SetLastError(1234);
    QZSTDTRC::Trace(1, L"OWN", L"%d", 1);
    EXPECT_EQ(1234u, GetLastError());
}

TEST(TraceStreamTest, DefTracerMakesOneStatementPerLine) {
    TraceCapture capture({{L"QZPAR", 3}});
    {
        QZSTDTRC::DefTraceBuff buff(3, L"QZPAR");
        {
            QZSTDTRC::DefTraceStream stream(&buff);
            // The first line feed completes "a", the second "42"; the third ends an empty line,
            // which gives no statement. "tail" has no line feed and waits until the stream and
            // buffer are destroyed.
            stream << L"a\n" << 42 << L"\n\n" << L"tail";
            EXPECT_EQ((std::vector<std::wstring>{L"a", L"42"}), capture.Texts());
        }
    }
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"42", L"tail"}), capture.Texts());
    QZSTDTRC::DefTraceBuff buffHigh(4, L"QZPAR");
    QZSTDTRC::DefTraceStream(&buffHigh) << L"above the level\n";
    EXPECT_EQ(3u, capture.Texts().size());
}

// A minimal tracer: the buffer hands its constructor argument on to it and calls Write with runs
// of characters. wstrPending carries an unfinished line from one Write to the next.
struct RecordingTracer {
    std::vector<std::wstring>* pLines;
    std::wstring wstrPending;
    explicit RecordingTracer(std::vector<std::wstring>* p) : pLines(p) {}
    void Write(const wchar_t* p, size_t n) {
        QZSTDTRC::detail::CollectLines(
            wstrPending, p, n, [this](const std::wstring& line) { pLines->push_back(line); });
    }
};

TEST(TraceStreamTest, LinesSplitOnLineFeedsOnly) {
    std::vector<std::wstring> lines;
    {
        QZSTDTRC::basic_tracebuff<wchar_t, std::char_traits<wchar_t>, RecordingTracer> buff(&lines);
        QZSTDTRC::basic_tracestream<wchar_t, std::char_traits<wchar_t>, RecordingTracer> stream(
            &buff);
        stream << L"a\nb\n";
        stream.put(L'c');
        // The carriage return is ordinary text and joins the pending "c" to form "c\r". The empty
        // line is skipped, and "d" is delivered when the buffer goes.
        stream << L"\r\n\n" << L'd';
        EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c\r"}), lines);
    }
    EXPECT_EQ((std::vector<std::wstring>{L"a", L"b", L"c\r", L"d"}), lines);
}

}  // namespace
