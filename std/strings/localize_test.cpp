/*
 * Pins the localisation keys and the lookups built on them. A key is "L_" and the 22-character
 * name made from the MD5 of the text's UTF-16 bytes, with "/" and "+" turned into underscores. The
 * tests store translations under such keys and read them back by text, by key with a default, and
 * by format id. They share one process-wide table, which the fixture clears after each test so
 * that no entry reaches the next one.
 */
#include "std/strings/localize.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "std/base/init.h"
#include "std/startup/startup.h"
#include "tests/support/trace_capture.h"

namespace {

class LocalizeTest : public ::testing::Test {
protected:
    void TearDown() override { QZSTD::ClearTranslations(); }
};

TEST_F(LocalizeTest, KeysOfKnownTexts) {
    // The empty text's name holds both a "/" (one underscore) and a "+" (two).
    struct Case {
        const wchar_t* szwText;
        const char* szKey;
    } const aCases[] = {
        {L"", "L_Kt1ZP_80oIGw0c0ciZlG__1"},
        {L"Ternavo", "L_08mq0ePugZVUVvlkKt__ih0"},
        {L"Current session is not shared anymore.", "L_5dN54SOfEYSEypVFVDUJ72"},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(QZSTD::MakeLocalizationKey(c.szwText), c.szKey);
    }
    // The name itself: 22 characters of the MD5 of no bytes, before the
    // replacements.
    EXPECT_EQ(QZSTD_Md5Base64Name("", 0), "Kt1ZP/80oIGw0c0ciZlG+1");
    // Non-BMP text hashes its UTF-16 units (a pair), not the code point.
    const std::string strPair("\x3D\xD8\x00\xDE", 4);
    // The four bytes are the units D83D and DE00, low byte first. The comparison skips "L_" and
    // takes five characters of the raw name, which works because none of these is a "/" or "+"
    // that the key would replace.
    EXPECT_EQ(QZSTD::MakeLocalizationKey(L"\U0001F600").substr(2, 5),
              QZSTD_Md5Base64Name(strPair.data(), 4).substr(0, 5));
}

TEST_F(LocalizeTest, LookupsFindStoredTranslations) {
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"Ternavo");
    EXPECT_EQ(QZSTD::LocalizeString(nullptr), L"");
    // On a miss the two-argument lookup gives the default, not the key text.
    EXPECT_EQ(QZSTD::LocalizeString2(L"Ternavo", L"default"), L"default");

    QZSTD::StoreTranslation(QZSTD::MakeLocalizationKey(L"Ternavo"), L"Ternavo-DE");
    QZSTD::StoreTranslation(QZSTD::MakeLocalizationKey(L"Empty"), L"");
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"Ternavo-DE");
    EXPECT_EQ(QZSTD::LocalizeString2(L"Ternavo", L"default"), L"Ternavo-DE");
    EXPECT_EQ(QZSTD::LocalizeString(L"Empty"), L"");  // a stored empty text is a hit
    // Storing under a key already present replaces the text.
    QZSTD::StoreTranslation(QZSTD::MakeLocalizationKey(L"Ternavo"), L"later");
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"later");

    QZSTD::ClearTranslations();
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"Ternavo");
}

TEST_F(LocalizeTest, TemplatesByFormatId) {
    QZSTD::StoreTranslation(QZSTD::MakeLocalizationKey(L"Template %1"), L"direct %1");
    // Id 0 ignores the id; id 9 without a translation of "9#" falls back.
    EXPECT_EQ(QZSTD::LocalizeTemplate(0, L"Template %1"), L"direct %1");
    // The key of "9#" is missing, so the lookup goes on with the template text and finds "direct
    // %1".
    EXPECT_EQ(QZSTD::LocalizeTemplate(9, L"Template %1"), L"direct %1");
    QZSTD::StoreTranslation(QZSTD::MakeLocalizationKey(L"9#"), L"by id %1");
    EXPECT_EQ(QZSTD::LocalizeTemplate(9, L"Template %1"), L"by id %1");
    EXPECT_EQ(QZSTD::LocalizeTemplate(0, L"Template %1"), L"direct %1");
    // An empty translation by id counts as missing, unlike in LocalizeString, where a stored empty
    // text is returned.
    QZSTD::StoreTranslation(QZSTD::MakeLocalizationKey(L"9#"), L"");
    EXPECT_EQ(QZSTD::LocalizeTemplate(9, L"Template %1"), L"direct %1");
}

// Start-ups are counted: after two of them the first shut-down leaves the table alone and the
// second empties it.
TEST_F(LocalizeTest, LastShutDownEmptiesTheTable) {
    QZSTD_Initialize();
    QZSTD_Initialize();
    QZSTD::StoreTranslation(QZSTD::MakeLocalizationKey(L"Ternavo"), L"T");
    QZSTD_Deinitialize();
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"T");
    QZSTD_Deinitialize();
    EXPECT_EQ(QZSTD::LocalizeString(L"Ternavo"), L"Ternavo");
}

TEST_F(LocalizeTest, LookupsAreTraced) {
    const std::string strKey = QZSTD::MakeLocalizationKey(L"k");
    QZTEST::TraceCapture capture({{L"QZSTD", 4}});
    QZSTD::StoreTranslation(QZSTD::MakeLocalizationKey(L"Ternavo"), L"T");
    QZSTD::LocalizeString(L"Ternavo");
    QZSTD::LocalizeString2(L"k", L"d");
    // Storing writes no trace, so exactly the two lookups must appear, in call order. The second
    // one misses, and its text ends with the default.
    EXPECT_THAT(capture.Texts(),
                ::testing::ElementsAre(
                    L"QZSTD::LocalizeString: 'Ternavo'->'L_08mq0ePugZVUVvlkKt__ih0'->'T'",
                    L"QZSTD::LocalizeString2: {'k','d'}->'" +
                        std::wstring(strKey.begin(), strKey.end()) + L"'->'d'"));
}

}  // namespace
