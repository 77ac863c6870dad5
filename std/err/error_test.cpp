/*
 * Exercises the error module through its public functions and, where needed, through CError
 * itself: description lookup, formatting limits, throwing and catching, nested chains, cloning and
 * localisation. Tests on the ErrorModuleTest fixture rely on registered core tables, while the
 * plain tests drive the module's life themselves or do not depend on it. Many checks count
 * references, since errors travel as counted pointers and a lost or surplus reference shows up
 * nowhere else. The last tests run the module with its memory used up and with tables changing
 * under running threads.
 */
#include "std/err/error.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cerror.h"
#include "std/base/init.h"
#include "std/err/tables.h"
#include "std/startup/startup.h"
#include "tests/support/child_process.h"
#include "tests/support/error_fixture.h"

namespace {

using QZERR::Error;
using QZERR::Error2;
using QZERR::ErrorLocalization2;
using ErrorPtr = QZSTD::CAutoPtr<Error>;

using QZTEST::ErrorModuleTest;
using QZTEST::LocView;

// The text is stored unformatted. Passing a null szwFormat makes the registered description the
// message, which is how the tests below look into the registry.
ErrorPtr MakeError(const wchar_t* szwModule, int32_t nCode, const wchar_t* szwFormat = L"text") {
    return QZERR_CreateError(nullptr, szwModule, nCode, "site.cpp", 7, szwFormat);
}

// The remaining count after one more AddRef/Release pair: shows how many
// references exist.
int32_t References(QZSTD::QZBase* p) {
    // Release returns the count that is left, so an object with a single owner gives 1.
    p->AddRef();
    return p->Release();
}

TEST(ErrorTablesTest, CoreTablesHaveTheirRowsWithUniqueCodes) {
    struct Case {
        const QZERR::ErrorTable& table;
        uint32_t nRows;
        int32_t nFirst;
        int32_t nLast;
    };
    // The row counts also pin the gaps: 1180 to 1231 spans 52 codes for 51 rows, and 1 to 25 spans
    // 25 codes for 23 rows. The other two tables have no gaps.
    const Case aCases[] = {
        {QZERR::c_QzstdMessageTable, 51, 1180, 1231},
        {QZERR::c_QzstdLocalizationTable, 23, 1, 25},
        {QZERR::c_QzdbMessageTable, 18, 1950, 1967},
        {QZERR::c_QzstdconfMessageTable, 20, 2300, 2319},
    };
    for (const Case& c : aCases) {
        // An assertion and not an expectation, because the last row is indexed with this count
        // below.
        ASSERT_EQ(c.nRows, c.table.nRows);
        EXPECT_EQ(c.nFirst, c.table.pRows[0].nCode);
        EXPECT_EQ(c.nLast, c.table.pRows[c.nRows - 1].nCode);
        std::set<int32_t> codes;
        for (uint32_t i = 0; i < c.table.nRows; ++i) {
            // The second member is false for a repeated code. In the registry a repeated code
            // would silently replace the earlier text.
            EXPECT_TRUE(codes.insert(c.table.pRows[i].nCode).second) << c.table.pRows[i].nCode;
            EXPECT_NE(nullptr, c.table.pRows[i].szwText);
        }
    }
}

TEST_F(ErrorModuleTest, RegisteredDescriptionsBecomeMessages) {
    struct Case {
        const wchar_t* szwModule;
        int32_t nCode;
        const wchar_t* szwMessage;
    };
    const Case aCases[] = {
        {L"QZSTD", 1183, L"Not enough memory"},
        {L"QZSTD", 1225, L"Unexpected fault."},
        {L"QZDB", 1965, L"No access to the database"},
        {L"QZSTDCONF", 2301, L"Unexpected end of file"},
        {L"QZSTD", 1229, L""},  // a gap in the table
        {L"QZPAR", 1183, L""},  // a module without table
        {L"qzstd", 1183, L""},  // module names match exactly
    };
    for (const Case& c : aCases) {
        // The null format matters: with any text of its own the error would not show the
        // description.
        ErrorPtr pError = MakeError(c.szwModule, c.nCode, nullptr);
        EXPECT_STREQ(c.szwMessage, pError->GetMessageText()) << c.szwModule << " " << c.nCode;
    }
}

// Start-ups are counted: after two QZSTD_Initialize calls the first QZSTD_Deinitialize leaves the
// tables in place, and only the second removes them. The test does without the fixture because it
// controls start-up itself.
TEST(ErrorStartUpTest, FrameworkStartUpRegistersTheCoreTablesOnce) {
    QZSTD_Initialize();
    QZSTD_Initialize();
    EXPECT_STREQ(L"Not enough memory", MakeError(L"QZSTD", 1183, nullptr)->GetMessageText());
    QZSTD_Deinitialize();
    // The placeholder is still visible because QZERR_CreateError does not format.
    EXPECT_STREQ(L"Undefined symbol %ls", MakeError(L"QZSTDCONF", 2318, nullptr)->GetMessageText());
    // The given template is empty, so the text can only come from the localisation tables.
    EXPECT_EQ(L"Error 'Access is denied' occured", QZERR::BuildLocalizedText(L"QZSTD", 18, L""));
    QZSTD_Deinitialize();
    EXPECT_STREQ(L"", MakeError(L"QZSTD", 1183, nullptr)->GetMessageText());
    EXPECT_EQ(L"", QZERR::BuildLocalizedText(L"QZSTD", 18, L""));
}

TEST_F(ErrorModuleTest, RegistryMergesReplacesAndUnregistersWholeModules) {
    static const QZERR::ErrorMessageRow aFirst[] = {{1, L"one"}, {2, L"two"}};
    // Shares code 2 with the first table, to show that codes merge and that the later text wins.
    static const QZERR::ErrorMessageRow aSecond[] = {{2, L"zwei"}, {3, L"drei"}};
    QZERR_RegisterMessageTable(L"QZTEST", aFirst, 2);
    QZERR_RegisterMessageTable(L"QZTEST", aSecond, 2);
    QZERR_RegisterMessageTable(L"QZTEST", nullptr, 5);     // ignored
    // A valid pointer with a count of zero covers the other half of the check for empty tables.
    QZERR_RegisterMessageTable(L"QZTEST", aFirst + 1, 0);  // ignored
    QZERR_RegisterMessageTable(nullptr, aFirst, 1);        // module ""
    QZERR_UnregisterMessageTable(L"QZNOWHERE");            // ignored
    EXPECT_STREQ(L"one", MakeError(L"QZTEST", 1, nullptr)->GetMessageText());
    EXPECT_STREQ(L"zwei", MakeError(L"QZTEST", 2, nullptr)->GetMessageText());
    EXPECT_STREQ(L"drei", MakeError(L"QZTEST", 3, nullptr)->GetMessageText());
    // A null module on the error finds the rows registered under a null module, since both sides
    // read null as "".
    EXPECT_STREQ(L"one", MakeError(nullptr, 1, nullptr)->GetMessageText());

    QZERR_UnregisterMessageTable(L"QZTEST");
    for (int32_t nCode : {1, 2, 3}) {
        EXPECT_STREQ(L"", MakeError(L"QZTEST", nCode, nullptr)->GetMessageText());
    }
    // Unregistering QZTEST must leave other modules alone. This lookup uses "" where the
    // registration used null, and reaches the same entry.
    EXPECT_STREQ(L"one", MakeError(L"", 1, nullptr)->GetMessageText());

    // A second QZSTD table replaces 1183; unregistering QZSTD removes both.
    static const QZERR::ErrorMessageRow aQzstd[] = {{1183, L"Memory gone"}};
    QZERR_RegisterMessageTable(L"QZSTD", aQzstd, 1);
    EXPECT_STREQ(L"Memory gone", MakeError(L"QZSTD", 1183, nullptr)->GetMessageText());
    QZERR_UnregisterMessageTable(L"QZSTD");
    EXPECT_STREQ(L"", MakeError(L"QZSTD", 1183, nullptr)->GetMessageText());
    // Code 1180 was not in the replacement table, so this shows that the rows of the original core
    // table went too.
    EXPECT_STREQ(L"", MakeError(L"QZSTD", 1180, nullptr)->GetMessageText());
}

// Throws the bad-parameter error and catches it with a handler for Handler;
// the caught pointer is checked and its reference released.
template <class Handler>
void ThrowAndCatchBadParamAs() {
    try {
        // The null text in the braces selects the registered description of 1187, and the last
        // argument fills its placeholder.
        QZERR_throwError(L"QZSTD", 1187, {nullptr, "site.cpp", 11}, "ppObject");
    } catch (Handler pCaught) {
        // One cast serves all three handler types: it does nothing for Error*, goes down from
        // QZBase*, and restores the pointer from void*.
        Error* pError = static_cast<Error*>(pCaught);
        EXPECT_STREQ(L"Bad parameter \"ppObject\"", pError->GetMessageText());
        EXPECT_STREQ(L"QZSTD", pError->GetModuleName());
        EXPECT_EQ(1187, pError->GetCode());
        EXPECT_EQ(0, pError->GetSubcode());
        EXPECT_STREQ("site.cpp", pError->GetFileName());
        EXPECT_EQ(11, pError->GetLine());
        // The reference that came with the throw must be the only one; 2 would mean that the
        // throwing code kept one and leaks the error.
        EXPECT_EQ(1, References(pError));
        pError->Release();
        return;
    }
    // Reached only if the call above returned normally, because the handler returns on its own.
    ADD_FAILURE() << "nothing thrown";
}

// A handler for a base class pointer or for void* also accepts a thrown Error*, through the
// language's standard pointer conversions.
TEST_F(ErrorModuleTest, ThrownBadParameterIsCaughtAsEachPointerTypeWithOneReference) {
    ThrowAndCatchBadParamAs<Error*>();
    ThrowAndCatchBadParamAs<QZSTD::QZBase*>();
    ThrowAndCatchBadParamAs<void*>();
}

TEST_F(ErrorModuleTest, CatchErrorsConvertsEverythingThatEscapes) {
    int32_t nLine = 0;
    // Nothing escapes from the empty function, so the result must be an empty pointer and not an
    // error with some success code.
    ErrorPtr pNone = QZERR_CatchErrors([] {});
    EXPECT_FALSE(pNone);

    // The percent signs would damage the message, or worse, if the exception's text were ever used
    // as a format.
    ErrorPtr pFromStd = QZERR_CatchErrors([] { throw std::runtime_error("100%s%n done"); });
    ASSERT_TRUE(pFromStd);
    EXPECT_EQ(1182, pFromStd->GetCode());
    EXPECT_STREQ(L"QZSTD", pFromStd->GetModuleName());
    EXPECT_STREQ(L"100%s%n done", pFromStd->GetMessageText());

    // clang-format off
    ErrorPtr pFromNull = QZERR_CatchErrors([] { throw static_cast<Error*>(nullptr); }); nLine = __LINE__;
    // clang-format on
    ASSERT_TRUE(pFromNull);
    EXPECT_EQ(1183, pFromNull->GetCode());
    EXPECT_STREQ(L"Not enough memory", pFromNull->GetMessageText());
    // The error names the place of the QZERR_CatchErrors call. The line is compared with __LINE__
    // taken on the same source line, which is why that statement must not be wrapped.
    EXPECT_STREQ(__FILE__, pFromNull->GetFileName());
    EXPECT_EQ(nLine, pFromNull->GetLine());

    // Memory exhaustion from the standard library is the framework's own
    // out-of-memory error, at the boundary and through QZERR_NoMemoryAsError.
    ErrorPtr pFromBadAlloc = QZERR_CatchErrors([] { throw std::bad_alloc(); });
    ASSERT_TRUE(pFromBadAlloc);
    EXPECT_EQ(1183, pFromBadAlloc->GetCode());
    EXPECT_STREQ(L"Not enough memory", pFromBadAlloc->GetMessageText());
    // clang-format off
    ErrorPtr pFromBoundary = QZERR_CatchErrors([] {
        // The assignment shares this line with the inner call, so the check below proves that the
        // error carries the line of QZERR_NoMemoryAsError and not that of the outer call.
        QZERR_NoMemoryAsError([] { throw std::bad_alloc(); }); }); nLine = __LINE__;
    // clang-format on
    ASSERT_TRUE(pFromBoundary);
    EXPECT_EQ(1183, pFromBoundary->GetCode());
    EXPECT_EQ(nLine, pFromBoundary->GetLine());
    // Without an exception the function's own result is handed through.
    EXPECT_EQ(7, QZERR_NoMemoryAsError([] { return 7; }));

    // An int is neither an error pointer nor a standard exception, so it ends as the unexpected
    // fault 1225, which also counts as internal.
    ErrorPtr pFromInt = QZERR_CatchErrors([] { throw 42; });
    ASSERT_TRUE(pFromInt);
    EXPECT_EQ(1225, pFromInt->GetCode());
    EXPECT_STREQ(L"Unexpected fault.", pFromInt->GetMessageText());
    EXPECT_TRUE(QZERR_IsInternalFault(pFromInt));

    // A caught error is the same object; the thrown reference is consumed.
    ErrorPtr pOriginal = MakeError(L"QZPAR", 5);
    ErrorPtr pSame = QZERR_CatchErrors([&] { QZERR_RethrowError(pOriginal); });
    EXPECT_EQ(pOriginal.Get(), pSame.Get());
    // The two references belong to pOriginal and pSame. A count of 3 would mean that the reference
    // added for the rethrow was never released.
    EXPECT_EQ(2, References(pOriginal));
    QZERR_RethrowError(nullptr);  // nothing to throw
}

// Formats at two capacities from one argument list.
bool FormatAtTwoCapacities(QZERR::CError* pError, uint32_t nFirst, uint32_t nSecond, bool* pFirst,
                           ...) {
    va_list args;
    va_start(args, pFirst);
    *pFirst = pError->FormatMessageV(args, nFirst);
    // The same list is used again without a new va_start. This works only because FormatMessageV
    // leaves the caller's list unread.
    const bool bSecond = pError->FormatMessageV(args, nSecond);
    va_end(args);
    return bSecond;
}

TEST_F(ErrorModuleTest, FormattingFitsCapacityAndCutsAt8191Units) {
    // 200 characters do not fit a capacity of 128 but do fit 256, so the first attempt fails and
    // the second succeeds.
    const std::wstring wstrArg(200, L'x');
    QZSTD::CAutoPtr<QZERR::CError> pError(new QZERR::CError);
    pError->Init(L"QZTEST", 1, "f", 1, L"%ls", true);
    // Starts as true, so that the false expected below must have been written by the failed
    // attempt.
    bool bFirst = true;
    EXPECT_TRUE(FormatAtTwoCapacities(pError, 128, 256, &bFirst, wstrArg.c_str()));
    EXPECT_FALSE(bFirst);
    EXPECT_EQ(wstrArg, pError->GetMessageText());

    struct Case {
        std::wstring wstrArg;
        std::wstring wstrMessage;
    };
    const std::wstring wstrLong(10000, L'a');
    // 8190 units and a pair of two make 8192, one more than the 8191 that are kept. A plain cut
    // would leave half of the pair at the end.
    const std::wstring wstrPairAtEnd = std::wstring(8190, L'b') + L"\U0001F600";
    // The cases lie on both sides of the limit: 300 is well inside, 10000 is cut to 8191, and
    // exactly 8191 passes whole.
    const Case aCases[] = {
        {std::wstring(300, L'q'), std::wstring(300, L'q')},
        {wstrLong, wstrLong.substr(0, 8191)},
        {std::wstring(8191, L'c'), std::wstring(8191, L'c')},
        // A surrogate pair that would straddle the limit is left out whole.
        {wstrPairAtEnd, std::wstring(8190, L'b')},
    };
    for (const Case& c : aCases) {
        Error* pNew = nullptr;
        QZERR_CreateErrorV(&pNew, L"QZTEST", 2, "f", 1, L"%ls", c.wstrArg.c_str());
        ErrorPtr pHeld(pNew);
        EXPECT_EQ(c.wstrMessage, pHeld->GetMessageText());
    }

    // Mixed conversions; a template without placeholders stays as it is.
    Error* pMixed = nullptr;
    // The bytes C3 A9 are the UTF-8 form of é, so this also checks that narrow arguments are
    // decoded as UTF-8.
    QZERR_CreateErrorV(&pMixed, L"QZTEST", 3, "f", 1, L"%hs=%d (%ls) %X", "n\xc3\xa9", -5, L"w",
                       0xABu);
    EXPECT_STREQ(L"n\u00e9=-5 (w) AB", ErrorPtr(pMixed)->GetMessageText());
    Error* pPlain = nullptr;
    // The surplus arguments must be ignored when the template has no placeholders.
    QZERR_CreateErrorV(&pPlain, L"QZTEST", 3, "f", 1, L"plain text", 1, 2);
    EXPECT_STREQ(L"plain text", ErrorPtr(pPlain)->GetMessageText());
}

TEST(ErrorWithoutFrameworkTest, ErrorsWorkBeforeAndAfterTheModuleLives) {
    // The first round meets the module as the test finds it, without starting it; the second runs
    // after a full start and shutdown. Both must behave alike.
    for (int nRound = 0; nRound < 2; ++nRound) {
        if (nRound == 1) {
            QZERR_Initialize();
            QZERR_Deinitialize();
        }
        Error* pError = nullptr;
        // The error brings its own format, so it gets a full message without any registry.
        QZERR_CreateErrorV(&pError, L"QZSTD", 1187, "early.cpp", 3, L"value %d", 12);
        ErrorPtr pHeld(pError);
        EXPECT_STREQ(L"value 12", pHeld->GetMessageText());
        EXPECT_STREQ(L"", MakeError(L"QZSTD", 1183, nullptr)->GetMessageText());
        // Without a registry there is no description for 1198, so only the code is checked here.
        ErrorPtr pCaught = QZERR_CatchErrors(
            [] { QZERR_throwError(L"QZSTD", 1198, {nullptr, "early.cpp", 4}, "x"); });
        ASSERT_TRUE(pCaught);
        EXPECT_EQ(1198, pCaught->GetCode());
        QZERR_SetErrorLocalization(pCaught, 18, L"QZSTD");
        EXPECT_TRUE(QZERR_IsLocalizedError(pCaught));
        // The record counts as localised through its id 18, although no template can be looked up
        // for it.
        EXPECT_STREQ(L"", LocView(pCaught)->GetLocTemplate());
        // Registration outside the module's life is ignored.
        static const QZERR::ErrorMessageRow aRows[] = {{1, L"one"}};
        QZERR_RegisterMessageTable(L"QZTEST", aRows, 1);
        EXPECT_STREQ(L"", MakeError(L"QZTEST", 1, nullptr)->GetMessageText());
    }
}

TEST_F(ErrorModuleTest, QueryInterfaceAnswersTheThreeViews) {
    ErrorPtr pError = MakeError(L"QZTEST", 1);
    Error2* pError2 = pError->GetError2();
    // The two views must lead back to each other, without a reference being added on the way.
    EXPECT_EQ(pError.Get(), pError2->GetError());
    struct Case {
        const char* szName;
        void* pExpected;
    };
    // CError has several base classes, each at its own address within the object. The pointers are
    // compared as void*, so each expected value must be converted to the right base first.
    ErrorLocalization2* pLoc = static_cast<QZERR::CError*>(pError.Get());
    const Case aCases[] = {
        {"QZERR::Error", pError.Get()},      {"QZERR::Error2", pError2},
        {"QZSTD::QZBaseQI", pError2},        {"QZERR::ErrorLocalization", pLoc},
        {"QZERR::ErrorLocalization2", pLoc}, {"QZPAR::Params", nullptr},
        {"qzerr::error", nullptr},
    };
    for (const Case& c : aCases) {
        void* pView = nullptr;
        // The result must agree with the pointer: unknown names, including one that differs only
        // in case, give false and leave null.
        EXPECT_EQ(c.pExpected != nullptr, pError2->QueryInterface(c.szName, &pView)) << c.szName;
        EXPECT_EQ(c.pExpected, pView) << c.szName;
        if (pView != nullptr) {
            // A successful query adds one reference. It can be released through pError because the
            // views share a single count.
            EXPECT_EQ(2, References(pError));
            pError->Release();
        }
    }
    // An out pointer that is already occupied is refused with a bad-parameter error, so that a
    // reference it may hold is not overwritten.
    void* pHeld = pError2;
    ErrorPtr pBad = QZERR_CatchErrors([&] { pError2->QueryInterface("QZERR::Error", &pHeld); });
    ASSERT_TRUE(pBad);
    EXPECT_STREQ(L"Bad parameter \"ppObject\"", pBad->GetMessageText());
    EXPECT_EQ(pError2, pHeld);
    ErrorPtr pNull = QZERR_CatchErrors([&] { pError2->QueryInterface("QZERR::Error", nullptr); });
    ASSERT_TRUE(pNull);
    EXPECT_EQ(1187, pNull->GetCode());
}

TEST_F(ErrorModuleTest, NestedChainsRefuseCyclesAndKeepOccupiedOutPointers) {
    ErrorPtr pA = MakeError(L"QZTEST", 1);
    ErrorPtr pB = MakeError(L"QZTEST", 2);
    ErrorPtr pC = MakeError(L"QZTEST", 3);
    // Together with the next line this builds A -> B -> C, once through each of the two setters.
    pA->GetError2()->SetNestedError(pB);
    pB->GetError2()->SetNestedErrorFrom(pC->GetError2());
    pC->GetError2()->SetNestedError(pA);  // C -> A -> B -> C: refused
    pA->GetError2()->SetNestedError(pA);  // itself: refused, B stays
    Error* pNested = nullptr;
    pC->GetError2()->GetNestedError(&pNested);
    EXPECT_EQ(nullptr, pNested);
    // pNested is still null from the refused link above, which this call needs in order to fill
    // it.
    pA->GetError2()->GetNestedError(&pNested);
    EXPECT_EQ(pB.Get(), pNested);
    pNested->Release();

    // This pointer is only borrowed. If the call overwrote it, the comparison below would fail.
    Error* pOccupied = pC;
    pA->GetError2()->GetNestedError(&pOccupied);
    EXPECT_EQ(pC.Get(), pOccupied);
    Error2* pNested2 = nullptr;
    pB->GetError2()->GetNestedError2(&pNested2);
    EXPECT_EQ(pC->GetError2(), pNested2);
    pNested2->Release();

    // A null argument removes the nested error instead of being ignored.
    pB->GetError2()->SetNestedErrorFrom(nullptr);
    pNested = nullptr;
    pB->GetError2()->GetNestedError(&pNested);
    EXPECT_EQ(nullptr, pNested);
    // Only pC is left as owner: B gave up its reference when its link was cleared, and the refused
    // link left none behind.
    EXPECT_EQ(1, References(pC));
}

TEST_F(ErrorModuleTest, CloneCopiesChainsAndRecordsIndependently) {
    Error2* pClone = nullptr;
    {
        // The originals live only in this block, so the checks after it show that the clone does
        // not depend on them.
        ErrorPtr pTop = MakeError(L"QZTEST", 1, L"top");
        ErrorPtr pMiddle = MakeError(L"QZTEST", 2, L"middle");
        ErrorPtr pBottom = MakeError(L"QZOTHER", 3, L"bottom");
        pTop->SetSubcode(9);
        pTop->GetError2()->SetNestedError(pMiddle);
        pMiddle->GetError2()->SetNestedError(pBottom);
        QZERR_SetErrorLocalization(pTop, 1, L"QZSTD", L"5", L"denied", L"/tmp/x");
        // A second record replaces the first one, so the clone must answer with id 18 and not with
        // id 1.
        QZERR_SetErrorLocalization(pTop, 18, L"QZSTD");
        ASSERT_TRUE(pTop->GetError2()->Clone(&pClone));
        ASSERT_NE(nullptr, pClone);
        EXPECT_NE(pTop->GetError2(), pClone);
        // An occupied out pointer is refused here as well and must keep its value.
        Error2* pOccupied = pClone;
        ErrorPtr pBad = QZERR_CatchErrors([&] { pTop->GetError2()->Clone(&pOccupied); });
        ASSERT_TRUE(pBad);
        EXPECT_EQ(1187, pBad->GetCode());
        EXPECT_EQ(pClone, pOccupied);
        // A null out pointer is allowed; the call still reports success.
        EXPECT_TRUE(pTop->GetError2()->Clone(nullptr));
    }
    // GetError adds no reference, so pCopy takes over the one that Clone handed out. The count of
    // 1 below confirms it.
    ErrorPtr pCopy(pClone->GetError());
    EXPECT_EQ(1, References(pCopy));
    EXPECT_STREQ(L"top", pCopy->GetMessageText());
    EXPECT_EQ(9, pCopy->GetSubcode());
    EXPECT_STREQ("site.cpp", pCopy->GetFileName());
    EXPECT_EQ(18u, LocView(pCopy)->GetLocFormatId());
    std::vector<std::pair<int32_t, std::wstring>> chain;
    // Walks with a second pointer, so that pCopy still holds the top of the chain for the checks
    // after the loop.
    ErrorPtr pWalk = pCopy;
    while (pWalk) {
        chain.emplace_back(pWalk->GetCode(), pWalk->GetModuleName());
        Error* pNext = nullptr;
        pWalk->GetError2()->GetNestedError(&pNext);
        pWalk = ErrorPtr(pNext);
    }
    const std::vector<std::pair<int32_t, std::wstring>> expected = {
        {1, L"QZTEST"}, {2, L"QZTEST"}, {3, L"QZOTHER"}};
    EXPECT_EQ(expected, chain);

    // The copy's record reads as the original's did.
    std::wstring wstrText;
    EXPECT_TRUE(QZERR::GetLocalizedErrorText(pCopy, &wstrText));
    EXPECT_EQ(L"Error 'Access is denied' occured", wstrText);
}

TEST_F(ErrorModuleTest, LongChainsCloneAndFreeWithoutRecursion) {
    // Deep enough that cloning or freeing with one nested call per error would be likely to run
    // out of stack.
    constexpr int c_nLength = 200000;
    ErrorPtr pHead = MakeError(L"QZTEST", 0);
    // A raw pointer is enough, because each error is kept alive by the one before it and the first
    // by pHead.
    Error* pTail = pHead;
    for (int i = 1; i < c_nLength; ++i) {
        ErrorPtr pNew = MakeError(L"QZTEST", i);
        pTail->GetError2()->SetNestedError(pNew);
        pTail = pNew;
        // Gives a record to 199 of the errors, from 1000 to 199000, so that cloning meets errors
        // with and without one.
        if (i % 1000 == 0) {
            QZERR_SetErrorLocalization(pTail, 1, nullptr, L"a");
        }
    }
    // Each new record keeps the one it replaces, so the head ends up with a long chain of records
    // as well, which must also be freed without deep recursion.
    for (int i = 0; i < 1000; ++i) {
        QZERR_SetErrorLocalization(pHead, 2, nullptr, L"b");
    }
    Error2* pClone = nullptr;
    ASSERT_TRUE(pHead->GetError2()->Clone(&pClone));
    ErrorPtr pCopy(pClone->GetError());
    // Frees the whole original chain while the copy stays in use.
    pHead = ErrorPtr();
    EXPECT_EQ(0, pCopy->GetCode());
    // The trace stops after 64 errors, and the empty module name is replaced by QZERR.
    QZERR_TraceCaughtError(1, pCopy, L"");
}

TEST_F(ErrorModuleTest, LocalisationRecordsFollowTheirArguments) {
    ErrorPtr pError = MakeError(L"QZPAR", 1192);
    QZSTD::CAutoPtr<ErrorLocalization2> pLoc = LocView(pError);
    EXPECT_FALSE(pLoc->IsLocalized());
    EXPECT_STREQ(L"QZPAR", pLoc->GetLocModule());
    EXPECT_EQ(0u, pLoc->GetLocParamCount());

    // Format id 0 means no localisation, so the call returns before it touches the error.
    QZERR_SetErrorLocalization(pError, 0, L"QZSTD", L"a");  // id 0: nothing
    EXPECT_FALSE(QZERR_IsLocalizedError(pError));

    // Parameters end at the first null, so the third argument is dropped and the count is 1. The
    // null module makes the record use the error's own module.
    const QZERR::LocArgs args(1, nullptr, L"a", nullptr, L"c");
    pLoc->SetLocInfo(&args, L"given %1");
    EXPECT_STREQ(L"QZPAR", pLoc->GetLocModule());
    EXPECT_EQ(1u, pLoc->GetLocParamCount());
    EXPECT_STREQ(L"given %1", pLoc->GetLocTemplate());
    // Kept to check further down that the text is still readable after its record has been
    // replaced.
    const wchar_t* szwFirstTemplate = pLoc->GetLocTemplate();
    // Parameters are numbered from 1 to match %1. Index 0 and indexes past the count give "" and
    // not null.
    for (uint32_t nIndex : {0u, 2u, 1025u}) {
        EXPECT_STREQ(L"", pLoc->GetLocParam(nIndex)) << nIndex;
    }
    EXPECT_STREQ(L"a", pLoc->GetLocParam(1));

    QZERR_SetErrorLocalization(pError, 18, L"QZSTD");
    EXPECT_EQ(18u, pLoc->GetLocFormatId());
    // This time no template was given, so the registered one for id 18 is used.
    EXPECT_STREQ(L"Error 'Access is denied' occured", pLoc->GetLocTemplate());
    EXPECT_EQ(0u, pLoc->GetLocParamCount());
    EXPECT_STREQ(L"QZSTD", pLoc->GetLocModule());
    EXPECT_TRUE(QZERR_IsLocalizedError(pError));
    // The replaced record lives on as the previous one.
    EXPECT_STREQ(L"given %1", szwFirstTemplate);

    // A null argument record gives a record with id 0 and the module.
    pLoc->SetLocId(nullptr);
    // A record exists now, but with format id 0 it does not count as localised.
    EXPECT_FALSE(pLoc->IsLocalized());
    EXPECT_STREQ(L"QZPAR", pLoc->GetLocModule());
    ErrorPtr pNoModule = MakeError(L"", 1);
    LocView(pNoModule)->SetLocId(nullptr);
    EXPECT_STREQ(L"", LocView(pNoModule)->GetLocModule());
}

TEST_F(ErrorModuleTest, LocalizedTextFallsBackFromRegisteredToGivenTemplate) {
    static const QZERR::ErrorMessageRow aTemplates[] = {{7, L"registered %1/%2"}};
    QZERR_RegisterLocalizationTable(L"QZTEST", aTemplates, 1);
    struct Case {
        uint32_t nFormatId;
        const wchar_t* szwGiven;
        const wchar_t* szwText;  // null: no text
    };
    // Id 7 is registered and wins over the given text, id 8 falls back to the given text, and
    // without either there is no localised text at all.
    const Case aCases[] = {
        {7, L"given %2", L"registered x/y"},
        {7, L"", L"registered x/y"},
        {8, L"given %2", L"given y"},
        {8, L"", nullptr},
        {8, nullptr, nullptr},
    };
    for (const Case& c : aCases) {
        ErrorPtr pError = MakeError(L"QZTEST", 1);
        // The parameters x and y turn the template "registered %1/%2" into "registered x/y".
        const QZERR::LocArgs args(c.nFormatId, nullptr, L"x", L"y");
        LocView(pError)->SetLocInfo(&args, c.szwGiven);
        // A marker value, to show that the output string is left alone when the function returns
        // false.
        std::wstring wstrText = L"unchanged";
        EXPECT_EQ(c.szwText != nullptr, QZERR::GetLocalizedErrorText(pError, &wstrText))
            << c.nFormatId;
        EXPECT_EQ(c.szwText != nullptr ? c.szwText : L"unchanged", wstrText) << c.nFormatId;
    }
    EXPECT_EQ(L"given", QZERR::BuildLocalizedText(L"QZNONE", 3, L"given"));
    // BuildLocalizedText only chooses the template; the placeholders are filled later, by
    // GetLocalizedErrorText.
    EXPECT_EQ(L"registered %1/%2", QZERR::BuildLocalizedText(L"QZTEST", 7, L"given"));
    EXPECT_FALSE(QZERR::GetLocalizedErrorText(nullptr, nullptr));

    Error* pNew = nullptr;
    const QZERR::LocArgs args(1, nullptr, L"2", L"not found", L"/data/f.txt");
    // The message and the record have separate arguments: the message formats the number 2 itself,
    // while the record carries it as the text "2".
    QZERR_CreateLocErrorV(&args, &pNew, L"QZSTD", 1186, "io.cpp", 3, L"open %ls: %d",
                          L"/data/f.txt", 2);
    ErrorPtr pFile(pNew);
    EXPECT_STREQ(L"open /data/f.txt: 2", pFile->GetMessageText());
    std::wstring wstrText;
    EXPECT_TRUE(QZERR::GetLocalizedErrorText(pFile, &wstrText));
    EXPECT_EQ(L"Error 2 ('not found') occured while opening file '/data/f.txt'", wstrText);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// An error made when memory has run out is the pre-built out-of-memory
// error, whether no object could be had at all or the object but not its
// texts; the process goes on.  (Under the sanitizers, whose allocators
// reserve their memory up front, no address-space limit applies.)
TEST_F(ErrorModuleTest, ErrorsMadeWithMemoryUsedUpAreThePreBuiltOne) {
    const struct {
        const char* szWhat;
        std::vector<size_t> vecGiveBack;
    } aCases[] = {
        {"no memory at all", {}},
        {"only the object's", {sizeof(QZERR::CError)}},
    };
    for (const auto& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        // Runs in a child process, so that the used-up memory does not affect the tests that
        // follow.
        QZTEST::Child child = QZTEST::ForkChild([&] {
            QZTEST::LimitAddressSpace(size_t{16} << 20);
            QZTEST::UseUpMemory(c.vecGiveBack);
            Error* pMade = nullptr;
            // The long source name does not fit the small buffer inside a typical std::string, so
            // storing it needs memory of its own even when the object could be allocated.
            QZERR_CreateErrorV(&pMade, L"QZPAR", 1192, "std/par/a_rather_long_source_name.cpp", 5,
                               L"%ls", L"formatted text");
            Error* pThrown = nullptr;
            try {
                QZERR_throwError(L"QZPAR", 1192,
                                 {nullptr, "std/par/a_rather_long_source_name.cpp", 6}, "x");
            } catch (Error* p) {
                pThrown = p;
            }
            // Both ways of making an error are checked, the one that returns it and the one that
            // throws it.
            for (Error* p : {pMade, pThrown}) {
                // The text tells the pre-built error from a newly made one: the latter would carry
                // the registered description, "Not enough memory".
                if (p == nullptr || p->GetCode() != 1183 ||
                    std::wcscmp(p->GetModuleName(), L"QZSTD") != 0 ||
                    std::wcscmp(p->GetMessageText(), L"Out Of memory") != 0) {
                    // Differs from 1, so a wrong error can be told apart from the fatal stop.
                    return 2;
                }
            }
            return 0;
        });
        // 1 was the fatal stop of an allocation failure inside the module.
        EXPECT_EQ(child.Wait(), 0);
    }
}
#endif

TEST(ErrorInternalFaultTest, OnlyQzstdProgrammingFaults) {
    struct Case {
        const wchar_t* szwModule;
        int32_t nCode;
        bool bInternal;
    };
    // Covers both conditions separately: an ordinary QZSTD code, a fault code under another
    // module, and a module name with a trailing space, which must not match.
    const Case aCases[] = {
        {L"QZSTD", 1187, true},   {L"QZSTD", 1188, true},  {L"QZSTD", 1198, true},
        {L"QZSTD", 1225, true},   {L"QZSTD", 1183, false}, {L"QZPAR", 1187, false},
        {L"QZSTD ", 1187, false},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(c.bInternal, QZERR_IsInternalFault(MakeError(c.szwModule, c.nCode))) << c.nCode;
    }
    EXPECT_FALSE(QZERR_IsInternalFault(nullptr));
}

// Four threads create, localise and throw errors while the main thread keeps adding, removing and
// resetting the tables they read.
TEST(ErrorConcurrencyTest, TablesComeAndGoWhileThreadsCreateAndThrow) {
    QZERR_Initialize();
    // Static because the registry keeps pointers to the texts.
    static const QZERR::ErrorMessageRow aRows[] = {{1, L"one %d"}, {2, L"two %ls"}};
    static const QZERR::ErrorMessageRow aTemplates[] = {{1, L"loc %1"}};
    std::atomic<bool> bStop{false};
    std::atomic<int> nCaught{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            while (!bStop.load()) {
                ErrorPtr pError = QZERR_CatchErrors([] {
                    Error* pNew = nullptr;
                    // The null format makes the message depend on the table of the moment: "one 5"
                    // while it is registered, "" while it is not. Both are correct here.
                    QZERR_CreateErrorV(&pNew, L"QZTEST", 1, "t.cpp", 1, nullptr, 5);
                    ErrorPtr pHeld(pNew);
                    const std::wstring wstrMessage = pHeld->GetMessageText();
                    if (wstrMessage != L"one 5" && !wstrMessage.empty()) {
                        // Would come out of QZERR_CatchErrors as code 1182, and so fail the check
                        // for code 2 below.
                        throw std::runtime_error("torn message");
                    }
                    QZERR_SetErrorLocalization(pHeld, 1, nullptr, L"x");
                    std::wstring wstrText;
                    QZERR::GetLocalizedErrorText(pHeld, &wstrText);
                    // The normal way out of each round: code 2 shows that everything before it
                    // went through.
                    QZERR_throwError(L"QZTEST", 2, {nullptr, "t.cpp", 2}, L"w");
                });
                ASSERT_TRUE(pError);
                ASSERT_EQ(2, pError->GetCode());
                nCaught.fetch_add(1);
            }
        });
    }
    // Runs at least 2000 rounds and goes on until 1000 errors have been caught, so the threads get
    // their share of the overlap even on a slow machine.
    for (int i = 0; i < 2000 || nCaught.load() < 1000; ++i) {
        QZERR_RegisterMessageTable(L"QZTEST", aRows, 2);
        QZERR_RegisterLocalizationTable(L"QZTEST", aTemplates, 1);
        QZERR_UnregisterMessageTable(L"QZTEST");
        QZERR_UnregisterLocalizationTable(L"QZTEST");
        if (i % 500 == 0) {
            // Starts the module again under the running threads, which empties the registries and
            // replaces the pre-built error.
            QZERR_Initialize();
        }
    }
    // Must be set before the joins, since the threads loop until they see it.
    bStop.store(true);
    for (std::thread& t : threads) {
        t.join();
    }
    QZERR_Deinitialize();
}

}  // namespace
