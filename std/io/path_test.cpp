#include "std/io/path.h"

#include <gtest/gtest.h>

namespace {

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
        {L"name.txt", L"", L"name", L".txt"},
        {L"/a/b/", L"/a/b/", L"", L""},
        {L"a\\b.x", L"", L"a\\b", L".x"},  // a backslash is an ordinary character
        {L"", L"", L"", L""},
    };
    for (const Case& c : aCases) {
        std::wstring wstrFolder = L"old", wstrName = L"old", wstrExt = L"old";
        QZSTD_SplitPath(c.szwPath, wstrFolder, wstrName, wstrExt);
        EXPECT_EQ(c.szwFolder, wstrFolder) << c.szwPath;
        EXPECT_EQ(c.szwName, wstrName) << c.szwPath;
        EXPECT_EQ(c.szwExt, wstrExt) << c.szwPath;
    }
}

TEST(SplitPathTest, LongPartsAreKeptWhole) {
    const std::wstring wstrFolder = L"/" + std::wstring(300, L'd') + L"/";
    const std::wstring wstrName(300, L'n');
    std::wstring wstrOutFolder, wstrOutName, wstrOutExt;
    QZSTD_SplitPath(wstrFolder + wstrName + L".ext", wstrOutFolder, wstrOutName, wstrOutExt);
    EXPECT_EQ(wstrFolder, wstrOutFolder);
    EXPECT_EQ(wstrName, wstrOutName);
    EXPECT_EQ(L".ext", wstrOutExt);
}

}  // namespace
