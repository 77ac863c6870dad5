/*
 * Checks the text that the params logger sends to the trace, line by line. Each test builds a
 * container, logs it while a TraceCapture is active and compares the captured lines with the
 * expected tree. The cases cover the printed form of the value types, the level threshold, masking
 * by name, indentation below last and inner entries, the cut of long binaries, and containers that
 * refer to each other. Most go through the Log helper, which sets up the capture before it calls
 * the logger.
 */
#include "std/par/parlog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin_test_docs.h"
#include "tests/support/trace_capture.h"

namespace {

using QZPARTEST::NewParams;
using QZSTD::CAutoPtr;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class ParamsLoggerTest : public QZPARTEST::ParamsTest {};

// Bytes 01 02 AB 04 05 ...
CAutoPtr<QZPAR::Value> BinaryOf(size_t nBytes) {
    std::string strBytes;
    for (size_t i = 0; i < nBytes; ++i) {
        // The third byte is 0xAB so that the expected text contains hexadecimal letters: three
        // bytes must print as 0102AB.
        strBytes.push_back(static_cast<char>(i == 2 ? 0xAB : i + 1));
    }
    return QZPARTEST::BinaryOf(strBytes);
}

// The default of 3 is the lowest level at which the logger writes. The capture has to exist before
// the call, since it sets the module's level and collects the lines.
std::vector<std::wstring> Log(QZPAR::Params* pParams, int32_t nLevel = 3) {
    QZTEST::TraceCapture capture({{L"QZPAR", nLevel}});
    QZPARLOG_LogParams(pParams);
    return capture.Texts();
}

TEST_F(ParamsLoggerTest, TreeOfEveryType) {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(L"a", QZPARTEST::IntValue(1));
    pParams->AddValue(L"b", QZPARTEST::ParamsValueOf(NewParams()));
    CAutoPtr<QZPAR::Value> pB;
    pParams->GetValue(L"b", pB.Out());
    // The entry is added through the value read back from pParams. The expected line for "c" shows
    // that this value shares its container with the stored one.
    static_cast<QZPAR::ParamsValue*>(pB.Get())->GetValue()->AddValue(L"c",
                                                                     QZPARTEST::StringValue(L"x"));
    pParams->AddValue(L"p", BinaryOf(3));
    // "b" is followed by "p", so the line of its child carries a bar; "p" is last and has no
    // children to indent.
    EXPECT_THAT(Log(pParams),
                ElementsAre(L"+--- (PARAMS_T)", L"    +---a = (INT_T)1", L"    +---b (PARAMS_T)",
                            L"    |   +---c = (STRING_T)\"x\"",
                            L"    +---p = BINARY_T (size = 3): 0102AB"));

    CAutoPtr<QZPAR::Params> pOthers = NewParams();
    pOthers->AddValue(L"b", QZPARTEST::Make(QZPAR::CreateBoolValue, true));
    pOthers->AddValue(L"d", QZPARTEST::Make(QZPAR::CreateDateValue, "2024-06-01"));
    pOthers->AddValue(L"e", QZPARTEST::Make(QZPAR::CreateDoubleValue, 2.5));
    pOthers->AddValue(L"f", QZPARTEST::Make(QZPAR::CreateFloatValue, 1.0f / 3));
    // One third shows the stream's default precision of six significant digits, and the long value
    // below lies outside the 32-bit range.
    pOthers->AddValue(L"l", QZPARTEST::Make(QZPAR::CreateLongValue, int64_t{-5000000000}));
    pOthers->AddValue(L"n", QZPARTEST::ParamsValueOf(nullptr));
    pOthers->AddValue(L"t0", QZPARTEST::Make(QZPAR::CreateDateTimeValue, int64_t{0}));
    pOthers->AddValue(L"t1", QZPARTEST::Make(QZPAR::CreateDateTimeValue, int64_t{-1}));
    // 1717243200 is noon of 1 June 2024 in UTC; the two times before it cover zero, a real date,
    // and -1, the null marker.
    pOthers->AddValue(L"t2", QZPARTEST::Make(QZPAR::CreateDateTimeValue, int64_t{1717243200}));
    EXPECT_THAT(Log(pOthers),
                ElementsAre(L"+--- (PARAMS_T)", L"    +---b = (BOOL_T)true",
                            L"    +---d = (DATE_T)2024-06-01", L"    +---e = (DOUBLE_T)2.5",
                            L"    +---f = (FLOAT_T)0.333333", L"    +---l = (LONG_T)-5000000000",
                            L"    +---n (PARAMS_T) <null> ",
                            L"    +---t0 = (DATE_TIME_T)01-01-1970 00:00:00",
                            L"    +---t1 = (DATE_TIME_T)<null> (-1)",
                            L"    +---t2 = (DATE_TIME_T)01-06-2024 12:00:00"));
}

TEST_F(ParamsLoggerTest, LevelNullRootAndLines) {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(L"s", QZPARTEST::StringValue(L"one\ntwo"));
    EXPECT_THAT(Log(pParams, 2), IsEmpty());
    // A line break inside a value splits the output, and the second piece arrives without prefix
    // or name.
    EXPECT_THAT(Log(pParams),
                ElementsAre(L"+--- (PARAMS_T)", L"    +---s = (STRING_T)\"one", L"two\""));
    EXPECT_THAT(Log(nullptr), ElementsAre(L"+--- (PARAMS_T) <null> "));
}

TEST_F(ParamsLoggerTest, SensitiveNamesAreMaskedWhateverTheirCase) {
    CAutoPtr<QZPAR::Params> pInner = NewParams();
    pInner->AddValue(L"child", QZPARTEST::IntValue(1));
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    // The masked entry is itself a container. No line for "child" may appear, which shows that the
    // name is tested before the logger descends.
    pParams->AddValue(L"Password", QZPARTEST::ParamsValueOf(pInner));
    pParams->AddValue(L"password", QZPARTEST::StringValue(L"secret"));
    pParams->AddValue(L"user", QZPARTEST::StringValue(L"me"));
    EXPECT_THAT(
        Log(pParams),
        ElementsAre(L"+--- (PARAMS_T)", L"    +---Password = <sensitive data>",
                    L"    +---password = <sensitive data>", L"    +---user = (STRING_T)\"me\""));
}

TEST_F(ParamsLoggerTest, ArraySlotsAndLongBinaries) {
    CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    CAutoPtr<QZPAR::ArrayValue> pArray;
    pFactory->CreateArrayValue(pArray.Out());
    // Slot 1 is left unset on purpose and must be logged as <null> between its neighbours.
    pArray->SetSize(3);
    pArray->SetAt(0, QZPARTEST::IntValue(7));
    pArray->SetAt(2, BinaryOf(129));
    // Names are listed in sorted order, not in the order they were added. With "w" the array comes
    // first and its slots carry a bar; with "a" it comes last and they are indented by spaces
    // alone.
    for (const wchar_t* szwLast : {L"w", L"a"}) {
        // "v" is the last entry when the other is "a", not when it is "w".
        CAutoPtr<QZPAR::Params> pParams = NewParams();
        pParams->AddValue(L"v", pArray.Get());
        pParams->AddValue(szwLast, QZPARTEST::IntValue(0));
        const std::vector<std::wstring> lines = Log(pParams);
        const bool bVLast = szwLast[0] == L'a';
        const std::wstring wstrStep = bVLast ? L"        " : L"    |   ";
        // Six lines: the root, the array, its three slots and the other entry.
        ASSERT_EQ(lines.size(), 6u);
        EXPECT_EQ(lines[bVLast ? 2 : 1], L"    +---v (ARRAY_T)");
        EXPECT_EQ(lines[bVLast ? 3 : 2], wstrStep + L"+---0 = (INT_T)7");
        EXPECT_EQ(lines[bVLast ? 4 : 3], wstrStep + L"+---1 = <null>");
        const std::wstring& wstrBinary = lines[bVLast ? 5 : 4];
        const std::wstring wstrHead = wstrStep + L"+---2 = BINARY_T (size = 129): ";
        ASSERT_EQ(wstrBinary.substr(0, wstrHead.size()), wstrHead);
        // 128 shown bytes make 256 digits, and the three dots stand for the byte left out.
        EXPECT_EQ(wstrBinary.size(), wstrHead.size() + 256 + 3);
        EXPECT_EQ(wstrBinary.substr(wstrBinary.size() - 3), L"...");
    }
    CAutoPtr<QZPAR::Params> pExact = NewParams();
    pExact->AddValue(L"b", BinaryOf(128));
    const std::vector<std::wstring> lines = Log(pExact);
    ASSERT_EQ(lines.size(), 2u);
    // Exactly 128 bytes is still within the bound, so no dots follow the digits.
    EXPECT_EQ(lines[1].size(), std::wstring(L"    +---b = BINARY_T (size = 128): ").size() + 256);
}

TEST_F(ParamsLoggerTest, ErrorsAreTracedNotThrown) {
    // A container that holds itself through another one ends at the nesting
    // bound; the error is traced and swallowed.
    CAutoPtr<QZPAR::Params> pA = NewParams();
    CAutoPtr<QZPAR::Params> pB = NewParams();
    pA->AddValue(L"b", QZPARTEST::ParamsValueOf(pB));
    pB->AddValue(L"a", QZPARTEST::ParamsValueOf(pA));
    QZTEST::TraceCapture capture({{L"QZPAR", 5}});
    QZPARLOG_LogParams(pA);
    bool bTraced = false;
    for (const std::wstring& wstrText : capture.Texts()) {
        // The function's name is not part of any dumped entry, so finding it means that the error
        // itself was traced.
        bTraced = bTraced || wstrText.find(L"QZPARLOG_LogParams3") != std::wstring::npos;
    }
    EXPECT_TRUE(bTraced);
    // Removing the entry breaks the cycle; otherwise each container would go on holding a
    // reference to the other.
    pB->DeleteValue(L"a", true);
}

}  // namespace
