/*
 * Pins down how Windows error numbers become framework errors, from the plain code translations up
 * to the thrown objects. The mapping and text tests call the functions directly, while the
 * throwing tests run under the error-module fixture, since they check module messages and
 * localisation templates. Those tests hand a throwing lambda to QZERR_CatchErrors and inspect the
 * error it returns. Expected system texts are fetched through the formatter at run time, because
 * their wording varies with the Windows language.
 */
#include "std/err/syserr.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "std/err/error.h"
#include "std/trc/trace.h"
#include "tests/support/error_fixture.h"
#include "tests/support/trace_capture.h"

namespace {

using ErrorPtr = QZSTD::CAutoPtr<QZERR::Error>;

class SystemErrorTest : public QZTEST::ErrorModuleTest {};

using QZTEST::LocView;

// Drops the success flag, so a number without a system text yields the numeric fallback rather
// than a failure here.
std::wstring SystemText(int32_t nCode) {
    std::wstring wstrText;
    QZSTD_FormatSystemError(nCode, wstrText);
    return wstrText;
}

TEST(SystemErrorMappingTest, Win32AndNtStatusCodesMapToFrameworkCodes) {
    struct Case {
        uint32_t nCode;
        int32_t nStdCode;
    };
    // Win32 codes and NTSTATUS values are mixed on purpose. 0xC0000022 is first translated to 5,
    // which gives 1184; 0xC0000001 is translated to 31, for which the switch has no case, so it
    // ends at 1181.
    const Case aCases[] = {
        {0, 1182},           {0x80004005u, 1182}, {2, 1186},           {3, 1205},
        {5, 1184},           {0xC0000022u, 1184}, {8, 1183},           {14, 1215},
        {39, 1215},          {112, 1215},         {80, 1208},          {183, 1208},
        {87, 1187},          {111, 1218},         {145, 1219},         {234, 1190},
        {258, 1197},         {267, 1210},         {998, 1196},         {1117, 1206},
        {12345, 1181},       {0xC0000001u, 1181}, {0xC0000034u, 1186}, {0xC0000005u, 1196},
        {0xC0001234u, 1181},  // unknown status stays itself
        {0x80000005u, 1181},  // only 0xC0 statuses are translated
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(c.nStdCode, QZSTD_Win32ErrorToStdError(static_cast<int32_t>(c.nCode)))
            << std::hex << c.nCode;
    }

    // Here nStdCode holds the expected Win32 code instead of a framework code. Asked directly,
    // 0x80000005 has a row and gives 234, although the mapping above leaves it at 1181 because of
    // its top byte. Status 0 has no row, so even success gives the unknown value.
    const Case aStatuses[] = {
        {0xC0000005u, 998},
        {0xC0000022u, 5},
        {0xC0000034u, 2},
        {0xC0000043u, 32},
        {0xC0000120u, 995},
        {0x80000005u, 234},
        {0xC0020001u, 1700},
        {0xC0000001u, 31},
        {0xC00000FDu, 1001},
        {0xC0001234u, static_cast<int32_t>(QZSTD_E_NTSTATUS_UNKNOWN)},
        {0u, static_cast<int32_t>(QZSTD_E_NTSTATUS_UNKNOWN)},
    };
    for (const Case& c : aStatuses) {
        EXPECT_EQ(static_cast<uint32_t>(c.nStdCode), QZSTD_NtStatusToWin32Error(c.nCode))
            << std::hex << c.nCode;
    }
}

TEST(SystemErrorTextTest, SystemTextsAndTheNumericFallback) {
    std::wstring wstrText;
    EXPECT_TRUE(QZSTD_FormatSystemError(5, wstrText));
    EXPECT_FALSE(wstrText.empty());
    // Windows ends its message texts with a line break, which would otherwise land inside the
    // parentheses of the 1181 message.
    EXPECT_FALSE(wstrText.ends_with(L"\r\n"));
    // The HRESULT and the NTSTATUS of a Win32 code give its text.
    EXPECT_EQ(wstrText, SystemText(static_cast<int32_t>(0x80070005u)));
    EXPECT_EQ(wstrText, SystemText(static_cast<int32_t>(0xC0000022u)));

    // The return value tells a system text from the fallback, and the string is filled in both
    // cases. The fallback prints the number as signed decimal, hence -2 below.
    EXPECT_FALSE(QZSTD_FormatSystemError(12345, wstrText));
    EXPECT_EQ(L"System error 12345 occured", wstrText);
    EXPECT_FALSE(QZSTD_FormatSystemError(-2, wstrText));
    EXPECT_EQ(L"System error -2 occured", wstrText);
}

TEST_F(SystemErrorTest, ThrownWin32ErrorWithAndWithoutMapping) {
    const std::wstring wstrText = SystemText(2);
    ErrorPtr pMapped = QZERR_CatchErrors([] { QZSTD_ThrowWin32ErrorCode(2, true, "io.cpp", 40); });
    ASSERT_TRUE(pMapped);
    EXPECT_EQ(1186, pMapped->GetCode());
    EXPECT_STREQ(L"QZSTD", pMapped->GetModuleName());
    EXPECT_EQ(wstrText, pMapped->GetMessageText());
    EXPECT_STREQ("io.cpp", pMapped->GetFileName());
    EXPECT_EQ(40, pMapped->GetLine());
    EXPECT_FALSE(QZERR_IsLocalizedError(pMapped));

    // Without the map flag the code is 1181, the Win32 number moves to the subcode, and the system
    // text becomes the second argument of the 1181 format.
    ErrorPtr pUnmapped =
        QZERR_CatchErrors([] { QZSTD_ThrowWin32ErrorCode(2, false, "io.cpp", 41); });
    ASSERT_TRUE(pUnmapped);
    EXPECT_EQ(1181, pUnmapped->GetCode());
    EXPECT_EQ(2, pUnmapped->GetSubcode());
    EXPECT_EQ(L"System error 0x2 (" + wstrText + L")", pUnmapped->GetMessageText());

    // A code that maps to nothing is 1181 even with the map flag.
    ErrorPtr pUnknown =
        QZERR_CatchErrors([] { QZSTD_ThrowWin32ErrorCode(12345, true, "io.cpp", 42); });
    ASSERT_TRUE(pUnknown);
    EXPECT_EQ(1181, pUnknown->GetCode());
    EXPECT_EQ(12345, pUnknown->GetSubcode());
    // 12345 is 0x3039. The part in parentheses is the formatter's own fallback, so the number
    // appears twice.
    EXPECT_STREQ(L"System error 0x3039 (System error 12345 occured)", pUnknown->GetMessageText());
}

TEST_F(SystemErrorTest, AccessDeniedAlwaysCarriesTemplate18) {
    struct Case {
        uint32_t nCode;
        bool bMap;
        int32_t nStdCode;
    };
    // The map flag changes only the code; the template has to be there for both the Win32 and the
    // NTSTATUS form of access denied.
    const Case aCases[] = {
        {5, true, 1184},
        {5, false, 1181},
        {0xC0000022u, true, 1184},
        {0xC0000022u, false, 1181},
    };
    for (const Case& c : aCases) {
        ErrorPtr pError =
            QZERR_CatchErrors([&] { QZSTD_ThrowAlwaysLastErrorCode(c.nCode, c.bMap, "f", 1); });
        ASSERT_TRUE(pError);
        EXPECT_EQ(c.nStdCode, pError->GetCode());
        EXPECT_EQ(18u, LocView(pError)->GetLocFormatId()) << c.nCode << c.bMap;
        EXPECT_STREQ(L"Error 'Access is denied' occured", LocView(pError)->GetLocTemplate());
    }
}

TEST_F(SystemErrorTest, LastErrorSurvivesATraceBeforeTheThrow) {
    QZTEST::TraceCapture capture({{L"QZSTD", 1}});
    SetLastError(183);
    QZSTDTRC::Trace(1, L"QZSTD", L"between %d\n", 1);
    // Proves that the trace really wrote a line; a skipped trace would say nothing about the last
    // error.
    ASSERT_EQ(1u, capture.Lines().size());
    ErrorPtr pError = QZERR_CatchErrors([] { QZSTD_ThrowLastError(true, "f", 1); });
    ASSERT_TRUE(pError);
    EXPECT_EQ(1208, pError->GetCode());
    // Set again, since the throw and catch above need not leave the thread's last error alone.
    SetLastError(183);
    ErrorPtr pNoMap = QZERR_CatchErrors([] { QZSTD_ThrowLastErrorNoMap("f", 1); });
    ASSERT_TRUE(pNoMap);
    EXPECT_EQ(1181, pNoMap->GetCode());
    EXPECT_EQ(183, pNoMap->GetSubcode());
}

TEST_F(SystemErrorTest, AppInitializingIsLocalisedWithTemplate9) {
    ErrorPtr pError = QZERR_CatchErrors([] { QZSTD_ThrowAppInitializing("app.cpp", 9); });
    ASSERT_TRUE(pError);
    EXPECT_EQ(1195, pError->GetCode());
    EXPECT_EQ(1, pError->GetSubcode());
    EXPECT_STREQ(L"Resource is unavailable", pError->GetMessageText());
    std::wstring wstrText;
    // The message is the table text of 1195, while the localised text comes from template 9, which
    // has no placeholders and so comes out word for word.
    EXPECT_TRUE(QZERR::GetLocalizedErrorText(pError, &wstrText));
    EXPECT_EQ(
        L"Operation cannot be performed as the application is initializing or deinitializing "
        L"just now. Please, try later.",
        wstrText);
}

}  // namespace
