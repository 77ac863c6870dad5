#include "cmdline.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/utf.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "win/env.h"

namespace {

using Args = std::vector<std::wstring>;

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// The Windows splitting rules, written independently of the builder: the
// program name first (quoted: up to the next quote, no backslash rules;
// else up to a blank, which is consumed), then arguments with an in-quotes
// state that carries over between them.
Args Split(const std::wstring& line) {
    Args args;
    size_t i = 0;
    const size_t n = line.size();
    std::wstring name;
    if (n > 0 && line[0] == L'"') {
        size_t close = line.find(L'"', 1);
        name = line.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
        i = close == std::wstring::npos ? n : close + 1;
    } else {
        while (i < n && !IsBlank(line[i])) name += line[i++];
        if (i < n) ++i;
    }
    args.push_back(name);
    bool bInQuotes = false;
    for (;;) {
        while (i < n && IsBlank(line[i])) ++i;
        if (i >= n) break;
        std::wstring arg;
        for (;;) {
            size_t nBackslashes = 0;
            while (i < n && line[i] == L'\\') {
                ++nBackslashes;
                ++i;
            }
            bool bCopy = true;
            if (i < n && line[i] == L'"') {
                if (nBackslashes % 2 == 0) {
                    if (bInQuotes && i + 1 < n && line[i + 1] == L'"') {
                        ++i;  // the second quote of a pair is copied
                    } else {
                        bCopy = false;
                    }
                    bInQuotes = !bInQuotes;
                }
                nBackslashes /= 2;
            }
            arg.append(nBackslashes, L'\\');
            if (i >= n || (!bInQuotes && IsBlank(line[i]))) break;
            if (bCopy) arg += line[i];
            ++i;
        }
        args.push_back(arg);
    }
    return args;
}

TEST(CommandLineTest, SplitterFollowsTheWindowsRules) {
    // The splitter itself, on lines whose meaning the rules fix.
    struct Row {
        std::wstring line;
        Args args;
    } rows[] = {
        {L"", {L""}},
        {L"\"C:/a b\\c\"next x", {L"C:/a b\\c", L"next", L"x"}},
        {L"p a\\\\\\\"b", {L"p", L"a\\\"b"}},
        {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},
        {L"p a\\\\b", {L"p", L"a\\\\b"}},
        {L"p \"a\"\"b c", {L"p", L"a\"b", L"c"}},  // a pair gives a quote and closes
        {L"p \"a\"\"b\" c", {L"p", L"a\"b c"}},    // so the next quote opens again
        {L"p \"open x", {L"p", L"open x"}},
    };
    for (const Row& r : rows) EXPECT_EQ(Split(r.line), r.args) << QZPLAT::WideToUtf8(r.line);
}

TEST(CommandLineTest, AwkwardArgumentsRoundTrip) {
    const Args cases[] = {
        {L"prog"},
        {L"prog", L""},
        {L"prog", L"", L"", L"x"},
        {L"/opt/my app/prog", L"a b", L"\t", L" ", L"tab\there"},
        {L"prog", L"a\"b", L"\"", L"\"\"", L"\"quoted\""},
        {L"prog", L"\\", L"a\\", L"a\\\\", L"\\\"", L"a\\\\\"b", L"x \\\" y", L"end\\ "},
        {L"prog", L"\\\\server\\share", L"C:\\path with blanks\\"},
        {L"", L"after an empty program name"},
        {L"a\"b", L"c"},  // a quote inside a program name without blanks
        {L"prog", L"caf\u00E9", L"\U0001F600 x"},
    };
    for (const Args& args : cases) {
        std::wstring line = QZPLAT::BuildCommandLine(args);
        EXPECT_EQ(Split(line), args) << QZPLAT::WideToUtf8(line);
    }
}

TEST(CommandLineTest, QuoteInQuotedProgramNameIsLeftOut) {
    std::wstring line = QZPLAT::BuildCommandLine({L"my \"app\"", L"x"});
    EXPECT_EQ(Split(line), (Args{L"my app", L"x"}));
    line = QZPLAT::BuildCommandLine({L"\"lead", L"x"});
    EXPECT_EQ(Split(line), (Args{L"lead", L"x"}));
}

// Run as a child by the next test: writes its own command line to the file
// named by QZTEST_COMMAND_LINE_OUT.
const QZTEST::ChildRole c_writeCommandLine("write-command-line", [] {
    QZTEST::WriteFile(getenv("QZTEST_COMMAND_LINE_OUT"), QZPLAT::WideToUtf8(GetCommandLineW()));
    return 0;
});

TEST(CommandLineTest, GetCommandLineRoundTrip) {
    QZTEST::TempDir dir;
    std::string out = dir / "line.txt";
    std::vector<std::string> argv = {
        QZTEST::SelfExe(), "--an-option",       "",   "two words",
        "q\"uote",         "back\\\\\"slash\\", "\t", "bad\xFFutf8",
    };
    QZTEST::Child child = QZTEST::SpawnProgram(
        argv, false, false,
        {"QZTEST_COMMAND_LINE_OUT=" + out, "QZTEST_CHILD_ROLE=write-command-line"});
    ASSERT_EQ(child.Wait(), 0);
    Args expected;
    for (const std::string& a : argv) expected.push_back(QZPLAT::Utf8ToWide(a));
    EXPECT_EQ(expected.back(), L"bad\uFFFDutf8");
    EXPECT_EQ(Split(QZPLAT::Utf8ToWide(QZTEST::ReadFile(out))), expected);
}

TEST(CommandLineTest, StableAndFromTheProcess) {
    LPWSTR psz = GetCommandLineW();
    EXPECT_EQ(psz, GetCommandLineW());
    EXPECT_EQ(Split(psz), QZPLAT::ReadProcessArguments());
}

}  // namespace
