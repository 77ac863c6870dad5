/*
 * Checks what the error module writes to the trace when errors are caught or thrown. Errors are
 * built by hand through MakeError, or thrown and collected with QZERR_CatchErrors, while a
 * TraceCapture holds the module levels and records the output. Captured lines accumulate, so the
 * tests call Clear between steps to keep earlier output out of the next comparison.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "std/err/error.h"
#include "tests/support/error_fixture.h"
#include "tests/support/trace_capture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ErrorPtr = QZSTD::CAutoPtr<QZERR::Error>;

class ErrorTraceTest : public QZTEST::ErrorModuleTest {};

// Fixes the localisation argument to null, so an error starts without localised text and a test
// has to add it explicitly.
ErrorPtr MakeError(const wchar_t* szwModule, int32_t nCode, const char* szFile, int32_t nLine,
                   const wchar_t* szwMessage) {
    return QZERR_CreateError(nullptr, szwModule, nCode, szFile, nLine, szwMessage);
}

TEST_F(ErrorTraceTest, CaughtChainIsNumberedWithLocationsAndLocalisedText) {
    ErrorPtr pTop = MakeError(L"QZPAR", 5, "a.cpp", 1, L"top");
    ErrorPtr pMiddle = MakeError(L"QZSTD", 1186, "b.cpp", 2, L"middle");
    ErrorPtr pBottom = MakeError(L"QZDB", 1965, "c.cpp", 3, L"bottom");
    // The subcode is traced in hexadecimal after the code, so this one shows as 5/0x7 while the
    // nested errors keep 0x0.
    pTop->SetSubcode(7);
    pTop->GetError2()->SetNestedError(pMiddle);
    pMiddle->GetError2()->SetNestedError(pBottom);
    // Only the middle error gets a localised string, so its line alone has text in "Error loc" and
    // the other two show empty quotes.
    QZERR_SetErrorLocalization(pMiddle, 18, L"QZSTD");

    QZTEST::TraceCapture capture({{L"QZPAR", 5}});
    QZERR_TraceCaughtError(3, pTop, L"QZPAR", "QZPAR::Load", "site.cpp", 40);
    const std::wstring wstrSite = L"Error was caught in QZPAR::Load, site.cpp@40. Error params: ";
    EXPECT_THAT(capture.Texts(),
                ElementsAre(L"#1, " + wstrSite + L"(5/0x7 (\"top\"), \"QZPAR\", a.cpp@1) " +
                                L"Error loc: ''. ",
                            L"#2, " + wstrSite + L"(1186/0x0 (\"middle\"), \"QZSTD\", b.cpp@2) " +
                                L"Error loc: 'Error 'Access is denied' occured'. ",
                            L"#3, " + wstrSite + L"(1965/0x0 (\"bottom\"), \"QZDB\", c.cpp@3) " +
                                L"Error loc: ''. "));
}

TEST_F(ErrorTraceTest, LevelsInternalFaultsNullErrorsAndLongChains) {
    // Calls that pass an empty or null module name are traced under QZERR, so this single level of
    // 2 governs the whole test.
    QZTEST::TraceCapture capture({{L"QZERR", 2}});
    // Above the module's level: nothing.
    QZERR_TraceCaughtError(3, MakeError(L"QZPAR", 5, "a.cpp", 1, L"x"), L"", "Fn", "s.cpp", 9);
    EXPECT_THAT(capture.Lines(), IsEmpty());
    // An internal fault is traced at level 1 whatever the site asks.
    QZERR_TraceCaughtError(3, MakeError(L"QZSTD", 1225, "a.cpp", 1, L"x"), nullptr, "Fn", "s.cpp",
                           9);
    // ASSERT rather than EXPECT: the test must stop here if nothing was captured, because the next
    // line indexes the first element.
    ASSERT_EQ(1u, capture.Lines().size());
    EXPECT_THAT(capture.Lines()[0], HasSubstr(L" L1  QZERR: #1, Error was caught in Fn"));
    capture.Clear();

    // Level 2 equals the module's level and is still written. With no error there is no chain to
    // walk, so the line has neither a number nor error params.
    QZERR_TraceCaughtError(2, nullptr, L"", "Fn", "s.cpp", 9);
    EXPECT_THAT(capture.Texts(), ElementsAre(L"Unknown error was caught in Fn, s.cpp@9 "));
    capture.Clear();

    // A chain longer than 64 is cut at 64 lines.
    ErrorPtr pHead = MakeError(L"QZPAR", 0, "a.cpp", 1, L"x");
    QZERR::Error* pTail = pHead;
    // Each error's code is its position from zero, giving codes 0 to 69. Line #64 therefore has to
    // show code 63, which proves that the head is kept and the tail is cut.
    for (int i = 1; i < 70; ++i) {
        ErrorPtr pNew = MakeError(L"QZPAR", i, "a.cpp", 1, L"x");
        pTail->GetError2()->SetNestedError(pNew);
        // pTail is a raw pointer that outlives pNew, so it relies on the link from the parent to
        // keep the new error alive.
        pTail = pNew;
    }
    QZERR_TraceCaughtError(2, pHead, L"", "Fn", "s.cpp", 9);
    const std::vector<std::wstring> texts = capture.Texts();
    ASSERT_EQ(64u, texts.size());
    EXPECT_THAT(texts.back(), HasSubstr(L"#64, Error was caught in Fn"));
    EXPECT_THAT(texts.back(), HasSubstr(L"(63/0x0 (\"x\")"));
}

TEST_F(ErrorTraceTest, ThrowTracesCreationAndInternalFaults) {
    QZTEST::TraceCapture capture({{L"QZSTD", 5}, {L"QZPAR", 5}});
    // The null format leaves the message to the code's own text, which takes "ppObject" as its
    // argument. Two lines are expected: the creation, then the internal fault.
    ErrorPtr pFault = QZERR_CatchErrors(
        [] { QZERR_throwError(L"QZSTD", 1187, {nullptr, "x.cpp", 10}, "ppObject"); });
    EXPECT_THAT(capture.Texts(),
                ElementsAre(L"Error 1187/0x0 occured in x.cpp@10 ",
                            HasSubstr(L"#1, Error was caught in QZERR_throwError, x.cpp@10. Error "
                                      L"params: (1187/0x0 (\"Bad parameter \"ppObject\"\"), "
                                      L"\"QZSTD\", x.cpp@10)")));
    EXPECT_THAT(capture.Lines()[1], HasSubstr(L" L1  QZSTD: "));
    capture.Clear();
    // The same code thrown for QZPAR is not an internal fault: the module name matters as well as
    // the number, so only the creation line appears.
    ErrorPtr pPlain = QZERR_CatchErrors(
        [] { QZERR_throwError(L"QZPAR", 1187, {nullptr, "y.cpp", 11}, "ppObject"); });
    EXPECT_THAT(capture.Texts(), ElementsAre(L"Error 1187/0x0 occured in y.cpp@11 "));

    // With the module at level 1 the level-5 creation line is not written;
    // the internal fault's line is.
    QZSTD::GetTraceInfo()->SetModuleLevel(L"QZSTD", 1);
    capture.Clear();
    ErrorPtr pQuiet =
        QZERR_CatchErrors([] { QZERR_throwError(L"QZSTD", 1187, {nullptr, "z.cpp", 12}, "ppCS"); });
    ASSERT_EQ(1u, capture.Lines().size());
    EXPECT_THAT(capture.Lines()[0],
                HasSubstr(L" L1  QZSTD: #1, Error was caught in QZERR_throwError, z.cpp@12."));
}

}  // namespace
