/*
 * Checks the path-text functions by running each over a table of inputs and expected results. The
 * tables fix the rules that callers build on: only "/" separates, a backslash is an ordinary name
 * character, and empty text is a valid input. Null is tested apart from the tables, as error 1187
 * or, for the name check, as a plain false. Each comparison prints the input, so a failing row can
 * be told from the others.
 */
#include "std/io/path.h"

#include <gtest/gtest.h>

#include "tests/support/caught_error.h"

namespace {

// Covers the cases where a part is missing. In "/a/.stpsuffix" the only dot opens the name, so the
// name is empty and the whole rest is the extension; in "/a/c.tar.gz" only the last dot counts.
TEST(SplitPathTest, FolderNameAndExtension) {
    struct Case {
        const wchar_t* szwPath;
        const wchar_t* szwFolder;
        const wchar_t* szwName;
        const wchar_t* szwExt;
    };
    const Case aCases[] = {
        {L"/opt/ternavo/qznotify", L"/opt/ternavo/", L"qznotify", L""},
        {L"/opt/ternavo/loc.cvloc", L"/opt/ternavo/", L"loc", L".cvloc"},
        {L"/a.b/c", L"/a.b/", L"c", L""},  // a dot in the folder is no extension
        {L"/a/c.tar.gz", L"/a/", L"c.tar", L".gz"},
        {L"/a/.stpsuffix", L"/a/", L"", L".stpsuffix"},
        {L".lock", L"", L"", L".lock"},
        {L"/a/f.cfg.lock", L"/a/", L"f.cfg", L".lock"},
        {L"name.txt", L"", L"name", L".txt"},
        {L"/a/b/", L"/a/b/", L"", L""},
        {L"a\\b.x", L"", L"a\\b", L".x"},  // a backslash is an ordinary character
        {L"", L"", L"", L""},
    };
    for (const Case& c : aCases) {
        // The outputs start with old text, so a part that should be empty fails the test if the
        // function leaves it untouched.
        std::wstring wstrFolder = L"old", wstrName = L"old", wstrExt = L"old";
        QZSTD_SplitPath(c.szwPath, wstrFolder, wstrName, wstrExt);
        EXPECT_EQ(c.szwFolder, wstrFolder) << c.szwPath;
        EXPECT_EQ(c.szwName, wstrName) << c.szwPath;
        EXPECT_EQ(c.szwExt, wstrExt) << c.szwPath;
    }
}

// Parts of 300 characters are longer than the classic Windows MAX_PATH of 260, so a fixed buffer
// of that size would cut them.
TEST(SplitPathTest, LongPartsAreKeptWhole) {
    const std::wstring wstrFolder = L"/" + std::wstring(300, L'd') + L"/";
    const std::wstring wstrName(300, L'n');
    std::wstring wstrOutFolder, wstrOutName, wstrOutExt;
    QZSTD_SplitPath(wstrFolder + wstrName + L".ext", wstrOutFolder, wstrOutName, wstrOutExt);
    EXPECT_EQ(wstrFolder, wstrOutFolder);
    EXPECT_EQ(wstrName, wstrOutName);
    EXPECT_EQ(L".ext", wstrOutExt);
}

// Letters outside ASCII are upper-cased too, but the sharp s keeps its form because the conversion
// works character by character and cannot lengthen the text.
TEST(NormalizePathTest, UpperCasesAndCollapsesSeparators) {
    struct Case {
        const wchar_t* szwPath;
        const wchar_t* szwExpected;
    };
    const Case aCases[] = {
        {L"/var/Data//x///y", L"/VAR/DATA/X/Y"},
        {L"//server/share", L"/SERVER/SHARE"},  // a leading pair becomes one
        {L"a\\b//c/", L"A\\B/C/"},              // "\" is a name character
        {L"/stra\u00dfe/\u00e9t\u00e9", L"/STRA\u00dfE/\u00c9T\u00c9"},
        {L"///", L"/"},
        {L"", L""},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(c.szwExpected, QZSTD_IO::NormalizePath(c.szwPath)) << c.szwPath;
    }
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_IO::NormalizePath(nullptr); }).nCode);
}

// Holds the two opposite operations to the same inputs. They are not exact inverses: "/" loses its
// only character when stripped, and "/a/b//" keeps both slashes when one is asked for.
TEST(PathTextTest, TrailingSeparators) {
    struct Case {
        const wchar_t* szwPath;
        const wchar_t* szwWithout;
        const wchar_t* szwWith;
    };
    const Case aCases[] = {
        {L"/a/b", L"/a/b", L"/a/b/"},
        {L"/a/b//", L"/a/b", L"/a/b//"},
        {L"/", L"", L"/"},
        {L"a\\", L"a\\", L"a\\/"},
        {L"", L"", L""},
    };
    for (const Case& c : aCases) {
        // A fresh copy, because RemoveTrailingSlashes changes its argument while
        // AddTrailingSeparator below needs the original text.
        std::wstring wstrPath = c.szwPath;
        QZSTD_IO::RemoveTrailingSlashes(wstrPath);
        EXPECT_EQ(c.szwWithout, wstrPath) << c.szwPath;
        EXPECT_EQ(c.szwWith, QZSTD_IO::AddTrailingSeparator(c.szwPath)) << c.szwPath;
    }
    EXPECT_EQ(1187, QZTEST::CatchError([] { QZSTD_IO::AddTrailingSeparator(nullptr); }).nCode);
}

// The valid rows matter as much as the refused ones: ":" and "|" are allowed, and so is "/" in a
// full path.
TEST(CheckFsObjectNameTest, RefusesWildcardsQuotesBackslashAndBadBytes) {
    struct Case {
        const wchar_t* szwName;
        bool bValid;
    };
    const Case aCases[] = {
        {L"/var/lib/QuellmarkLab/corvanet/flag.cfg", true},
        {L"a:b|c", true},
        {L"", true},
        {L"/tmp/*.cvloc", false},
        {L"what?", false},
        {L"say \"x\"", false},
        {L"<in>", false},
        {L"a\\b", false},
        {L"\\\\?\\/tmp/x", false},  // no long-path prefix on this system
        {L"tab\there", false},
        {L"del\x7f", false},
        {L"bad\uFFFDbyte", false},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(c.bValid, QZSTD::CheckFsObjectName(c.szwName)) << c.szwName;
    }
    // Null stays out of the table because the loop streams each name into its failure message.
    EXPECT_FALSE(QZSTD::CheckFsObjectName(nullptr));
}

}  // namespace
