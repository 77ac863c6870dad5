/*
 * Checks how the translation files of a folder become entries of the process-wide translation
 * table. The tests write files into a temporary folder, run the loader over it and read the
 * outcome back through LocalizeString. The fixture's file writer fills a parameter container,
 * serialises it to memory and stores the bytes, so the loader meets real serialised data. The
 * table outlives a single test, so the fixture empties it on the way out.
 */
#include "std/strings/loadstrings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/utf.h"
#include "std/par/params.h"
#include "std/par/parserialize.h"
#include "std/strings/localize.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

using QZSTD::CAutoPtr;

// Appends by length, so zero bytes in the serialised data survive.
class StringSink : public QZPAR::WriteStream {
public:
    void Write(const void* pData, uint32_t nBytes) override {
        m_strData.append(static_cast<const char*>(pData), nBytes);
    }
    std::string m_strData;
};

class LoadStringsTest : public ::testing::Test {
protected:
    void SetUp() override { QZPAR_Initialize(); }
    void TearDown() override {
        QZSTD::ClearTranslations();
        QZPAR_Deinitialize();
    }

    // A localisation file: each text under the key of its English text, and
    // the entries of pExtra.
    void WriteFile(const std::string& strName,
                   std::initializer_list<std::pair<const wchar_t*, const wchar_t*>> texts,
                   uint32_t dwFlags = 0x1, QZPAR::Params* pExtra = nullptr) {
        CAutoPtr<QZPAR::Params> pParams;
        CreateParamsContainer(pParams.Out());
        if (pExtra != nullptr) {
            pParams->CopyFrom(pExtra);
        }
        for (const auto& text : texts) {
            CAutoPtr<QZPAR::StringValue> pValue;
            QZPAR::CreateStringValue(text.second, pValue.Out());
            // A key is "L_" followed by letters, digits and underscores, so widening it byte by
            // byte loses nothing.
            const std::string strKey = QZSTD::MakeLocalizationKey(text.first);
            pParams->AddValue(std::wstring(strKey.begin(), strKey.end()).c_str(), pValue);
        }
        StringSink sink;
        const QZPAR::SerializeFormat format{12, 1, dwFlags};
        SerializeParamsToStream(&sink, &format, pParams, nullptr);
        QZTEST::WriteFile(m_dir / strName, sink.m_strData);
    }

    void Load() { QZSTD::LoadStringsFrom(QZPLAT::Utf8ToWide(m_dir.path() + "/")); }

    QZTEST::TempDir m_dir;
};

TEST_F(LoadStringsTest, NoFilesNoTranslations) {
    // The name has another extension than the .cvloc files, so the table stays empty and the
    // lookup gives back its own text.
    QZTEST::WriteFile(m_dir / "other.txt", "not a localisation file");
    Load();
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"Ternavo");
}

// Both files hold the key of "Ternavo". b.cvloc is written first, so loading in order of creation
// would end with "from a" and fail.
TEST_F(LoadStringsTest, LaterFilesWinAndOtherTypesGiveEmptyTexts) {
    // Files are taken in sorted order: b after a, whatever the directory's
    // own order.
    WriteFile("b.cvloc", {{L"Ternavo", L"from b"}}, 0x1 | 0x20000);
    CAutoPtr<QZPAR::Params> pExtra;
    CreateParamsContainer(pExtra.Out());
    CAutoPtr<QZPAR::IntValue> pInt;
    QZPAR::CreateIntValue(7, pInt.Out());
    const std::string strKey = QZSTD::MakeLocalizationKey(L"number");
    pExtra->AddValue(std::wstring(strKey.begin(), strKey.end()).c_str(), pInt);
    WriteFile("a.cvloc", {{L"Ternavo", L"from a"}, {L"only a", L"A"}}, 0x1, pExtra);
    Load();
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"from b");
    EXPECT_EQ(QZSTD::LocalizeString(L"only a"), L"A");
    // The integer entry is stored as an empty text. That is a hit, so the lookup does not fall
    // back to "number".
    EXPECT_EQ(QZSTD::LocalizeString(L"number"), L"");
}

TEST_F(LoadStringsTest, UnreadableFilesAreTracedAndSkipped) {
    QZTEST::WriteFile(m_dir / "a.cvloc", "broken");
    // The length 12 is needed: built from the literal alone, the string would end at the first
    // zero byte, after one character.
    QZTEST::WriteFile(m_dir / "b.cvloc", std::string("<!--QZPARBIN -->") +
                                             std::string("\x1C\0\0\0\x01\0\0\0\x01\0\0\0", 12) +
                                             "\xFF\xFF\xFF\xFF");  // no container
    QZTEST::WriteFile(m_dir / "c.cvloc", "<?xml version=\"1.0\"?><params/>");
    WriteFile("d.cvloc", {{L"Ternavo", L"from d"}});
    // Capturing starts after the files are written, so traces of the serialising cannot enter the
    // count.
    QZTEST::TraceCapture capture({{L"QZSTD", 5}});
    Load();
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"from d");
    size_t nTraced = 0;
    for (const std::wstring& wstrText : capture.Texts()) {
        // The lookup above traces under the same component, so the texts are told apart by the
        // loader's name.
        nTraced += wstrText.find(L"QZSTD::LoadStrings") != std::wstring::npos ? 1 : 0;
    }
    EXPECT_EQ(nTraced, 4u);  // the broken and the misnamed XML file, each at two levels
}

TEST_F(LoadStringsTest, MissingFolderIsTraced) {
    // Level 1 is enough here: the report of a missing folder must show even with little tracing
    // on.
    QZTEST::TraceCapture capture({{L"QZSTD", 1}});
    QZSTD::LoadStringsFrom(QZPLAT::Utf8ToWide(m_dir / "missing/"));
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"Ternavo");
    bool bTraced = false;
    for (const std::wstring& wstrText : capture.Texts()) {
        bTraced = bTraced || wstrText.find(L"QZSTD::LoadStrings") != std::wstring::npos;
    }
    EXPECT_TRUE(bTraced);
}

}  // namespace
