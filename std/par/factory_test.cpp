/*
 * Checks when the params module hands out its factory and what becomes of objects that outlive the
 * module. FactoryAvailable probes the module's state from outside, while the live-object count,
 * taken before and after a step, shows what was created, destroyed or left alone. The plain TEST
 * cases initialise and deinitialise the module themselves and must balance these calls, because
 * the first one expects to find the module down. The last case runs in child processes.
 */
#include <gtest/gtest.h>

#include "par_test_util.h"
#include "pool.h"
#include "std/base/init.h"
#include "std/par/params.h"
#include "std/startup/startup.h"
#include "tests/support/child_process.h"

namespace {

using namespace QZPARTEST;
using QZSTD::CAutoPtr;

// Whether the module hands its factory out; outside its initialisation the
// answer is QZSTD 1185.
bool FactoryAvailable() {
    // The smart pointer gives the reference back on return, so probing does not keep the factory
    // alive.
    CAutoPtr<QZPAR::ValuesFactory> p;
    try {
        QZPAR_GetValuesFactory(p.Out());
        return true;
    } catch (QZERR::Error* pError) {
        EXPECT_EQ(std::wstring(pError->GetModuleName()), L"QZSTD");
        EXPECT_EQ(pError->GetCode(), 1185);
        // The caught error is a counted object held by a raw pointer, so it has to be released by
        // hand.
        pError->Release();
        return false;
    }
}

TEST(ParamsModuleTest, InitialisationIsCounted) {
    EXPECT_FALSE(FactoryAvailable());
    EXPECT_ERROR([] { NewParams(); }, L"QZSTD", 1185);
    EXPECT_ERROR([] { IntValue(1); }, L"QZSTD", 1185);

    QZPAR_Initialize();
    QZPAR_Initialize();
    // The second call only raised the module's own count, so the framework below was taken into
    // use once, not twice.
    EXPECT_EQ(QZSTD_GetFrameworkUseCount(), 1);
    // Lowers the count from 2 to 1, so the factory must still be available.
    QZPAR_Deinitialize();
    EXPECT_TRUE(FactoryAvailable());
    // The module's error table is registered while it is up.
    CAutoPtr<QZPAR::Params> p = NewParams();
    p->AddValue(L"x", IntValue(1));
    const QZTEST::CaughtError exists = QZTEST::CatchError([&] { p->AddValue(L"x", IntValue(2)); });
    EXPECT_EQ(exists.wstrMessage, L"Parameter with name \"x\" already exists");
    // The container goes back before the final deinitialisation, while its pool still exists.
    p.Reset();
    QZPAR_Deinitialize();
    EXPECT_FALSE(FactoryAvailable());
    EXPECT_EQ(QZSTD_GetFrameworkUseCount(), 0);
    QZPAR_Deinitialize();  // surplus: nothing happens
    EXPECT_EQ(QZSTD_GetFrameworkUseCount(), 0);
}

TEST_F(ParamsTest, FactoryCreatesEmptyValuesFromItsPools) {
    CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    QZPAR::ValuesFactory* pOccupied = pFactory.Get();
    // An out pointer that is not null is refused, so a reference held there cannot be overwritten
    // and lost.
    EXPECT_BAD_PARAM([&] { QZPAR_GetValuesFactory(&pOccupied); }, L"ppFact");

    CAutoPtr<QZPAR::IntValue> pInt;
    pFactory->CreateIntValue(pInt.Out());
    QZPAR::IntValue* pIntOccupied = pInt.Get();
    const int64_t nLive = QZSTD_POOL2::GetLiveObjectCount();
    EXPECT_BAD_PARAM([&] { pFactory->CreateIntValue(&pIntOccupied); }, L"ppVal");
    EXPECT_BAD_PARAM([&] { QZPAR::CreateIntValue(1, &pIntOccupied); }, L"ppValue");
    EXPECT_EQ(QZSTD_POOL2::GetLiveObjectCount(), nLive);  // nothing created
    EXPECT_EQ(pInt->GetValue(), 0);

    CAutoPtr<QZPAR::ParamsValue> pParamsValue;
    pFactory->CreateParamsValue(pParamsValue.Out());
    ASSERT_NE(pParamsValue->GetValue(), nullptr);
    EXPECT_EQ(pParamsValue->GetValue()->GetSize(), 0u);
    // Null given explicitly stays null, in contrast to the empty container the factory method
    // provides.
    EXPECT_EQ(ParamsValueOf(nullptr)->GetValue(), nullptr);

    CAutoPtr<QZPAR::StringValue> pString;
    QZPAR::CreateStringValue(L"", pString.Out());
    EXPECT_STREQ(pString->GetValue(), L"");
    CAutoPtr<QZPAR::DateValue> pDate;
    pFactory->CreateDateValue(pDate.Out());
    EXPECT_STREQ(pDate->GetValue(), "");

    // Each taking makes a new object; each last release destroys one.
    const int64_t nBefore = QZSTD_POOL2::GetLiveObjectCount();
    CAutoPtr<QZPAR::BoolValue> pFirst, pSecond, pThird;
    pFactory->CreateBoolValue(pFirst.Out());
    pFactory->CreateBoolValue(pSecond.Out());
    EXPECT_NE(pFirst.Get(), pSecond.Get());
    pFirst.Reset();
    // Two were created and one released, leaving one more than before: the released object was
    // destroyed and not kept as a spare.
    EXPECT_EQ(QZSTD_POOL2::GetLiveObjectCount(), nBefore + 1);
    pFactory->CreateBoolValue(pThird.Out());
    // Compared with the second object and not with the first, whose memory may have been reused
    // after its destruction.
    EXPECT_NE(pThird.Get(), pSecond.Get());
    EXPECT_EQ(QZSTD_POOL2::GetLiveObjectCount(), nBefore + 2);
}

TEST(ParamsModuleTest, FactoryHeldPastDeinitialisationStaysUsable) {
    QZPAR_Initialize();
    CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    QZPAR_Deinitialize();
    EXPECT_FALSE(FactoryAvailable());

    const int64_t nLive = QZSTD_POOL2::GetLiveObjectCount();
    {
        CAutoPtr<QZPAR::ParamsValue> pValue;
        pFactory->CreateParamsValue(pValue.Out());
        // Two objects: the params value and the container inside it. Both come from the pools of
        // the factory held here, although the module is down.
        EXPECT_EQ(QZSTD_POOL2::GetLiveObjectCount(), nLive + 2);
    }
    EXPECT_EQ(QZSTD_POOL2::GetLiveObjectCount(), nLive);
}

TEST(ParamsModuleTest, OldFactoryReleasedAfterReinitialisationLeaksNothing) {
    QZPAR_Initialize();
    CAutoPtr<QZPAR::ValuesFactory> pOld;
    QZPAR_GetValuesFactory(pOld.Out());
    QZPAR_Deinitialize();
    QZPAR_Initialize();
    // Runs the old factory's destructor while the new one is in use. The counts that follow show
    // that the new pools still create and destroy their objects.
    pOld.Reset();  // the first factory goes; its pools no longer name their classes

    const int64_t nLive = QZSTD_POOL2::GetLiveObjectCount();
    {
        CAutoPtr<QZPAR::Params> p = NewParams();
        p->AddValue(L"s", StringValue(L"text"));
        p->AddValue(L"n", ParamsValueOf(NewParams()));
        // Four objects: the outer container, the string value, the params value and the container
        // inside that.
        EXPECT_EQ(QZSTD_POOL2::GetLiveObjectCount(), nLive + 4);
    }
    EXPECT_EQ(QZSTD_POOL2::GetLiveObjectCount(), nLive);
    QZPAR_Deinitialize();
}

// A string value and a container released after the last deinitialisation:
// left alone when their pools are gone, destroyed (their pooled text left
// untouched) when a held factory keeps the pools.  In a child, so that the
// objects left alone stay allocated only until its end.
TEST(ParamsModuleTest, ObjectsReleasedAfterTheLastDeinitialisation) {
    // Each case gets its own process, so the objects left over in the first cannot disturb the
    // counts of the second.
    for (bool bHoldFactory : {false, true}) {
        QZTEST::Child child = QZTEST::ForkChild([bHoldFactory] {
            QZPAR_Initialize();
            CAutoPtr<QZPAR::ValuesFactory> pFactory;
            if (bHoldFactory) {
                QZPAR_GetValuesFactory(pFactory.Out());
            }
            CAutoPtr<QZPAR::Params> pParams = NewParams();
            CAutoPtr<QZPAR::Value> pString = StringValue(L"outlives the module");
            pParams->AddValue(L"name", pString);
            const int64_t nLive = QZSTD_POOL2::GetLiveObjectCount();
            QZPAR_Deinitialize();
            if (QZSTD_GetFrameworkUseCount() != 0) {
                // Separate exit codes tell the failures apart: 2 for a framework still in use, 3
                // for a wrong object count.
                return 2;
            }
            // This drops one of two references, as the container holds the other. The string's
            // last release therefore happens inside the container's, on the next line.
            pString.Reset();
            pParams.Reset();
            // With the factory held, the string value and the container are both destroyed, so the
            // count falls by 2; without it the count must not move.
            const int64_t nExpected = bHoldFactory ? nLive - 2 : nLive;
            return QZSTD_POOL2::GetLiveObjectCount() == nExpected ? 0 : 3;
        });
        EXPECT_EQ(child.Wait(), 0) << bHoldFactory;
    }
}

}  // namespace
