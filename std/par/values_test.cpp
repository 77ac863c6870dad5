/*
 * Checks the value classes through their public interfaces: comparison order, limits on stored
 * content, reference counts and cloning. Small helpers build each kind of value through the create
 * functions or the values factory and hand it back as a plain Value, so that mixed types fit into
 * one table. Reference counts are read from what AddRef returns, and a Release follows each such
 * probe to restore the balance. Expected failures are matched by parameter name or by error source
 * and number, and some tests then look at what the failed call left behind.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "par_test_util.h"
#include "std/par/params.h"

namespace {

using namespace QZPARTEST;
using QZSTD::CAutoPtr;

class ValuesTest : public ParamsTest {
protected:
    CAutoPtr<QZPAR::ValuesFactory> Factory() {
        CAutoPtr<QZPAR::ValuesFactory> p;
        QZPAR_GetValuesFactory(p.Out());
        return p;
    }
};

// Detach gives up the pointer without releasing it and the new holder takes over that same
// reference, so the count does not change on the way.
template <class T>
CAutoPtr<QZPAR::Value> AsValue(CAutoPtr<T> p) {
    return CAutoPtr<QZPAR::Value>(p.Detach());
}

CAutoPtr<QZPAR::Value> Bool(bool b) { return Make(QZPAR::CreateBoolValue, b); }
CAutoPtr<QZPAR::Value> Long(int64_t n) { return Make(QZPAR::CreateLongValue, n); }
CAutoPtr<QZPAR::Value> Double(double d) { return Make(QZPAR::CreateDoubleValue, d); }
CAutoPtr<QZPAR::Value> Float(float f) { return Make(QZPAR::CreateFloatValue, f); }
CAutoPtr<QZPAR::Value> Date(const char* sz) { return Make(QZPAR::CreateDateValue, sz); }
// A null text becomes a null pointer with size 0, which SetValue accepts as empty content. The
// size test comes first because strlen must not see null.
CAutoPtr<QZPAR::Value> Binary(const char* sz) {
    CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    CAutoPtr<QZPAR::BinaryValue> p;
    pFactory->CreateBinaryValue(p.Out());
    p->SetValue(sz, static_cast<uint32_t>(sz != nullptr ? std::strlen(sz) : 0));
    return AsValue(std::move(p));
}
// Takes borrowed pointers, null included. SetAt adds the array's own reference, so the caller's
// holders stay responsible for theirs.
CAutoPtr<QZPAR::Value> Array(std::vector<QZPAR::Value*> items) {
    CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    CAutoPtr<QZPAR::ArrayValue> p;
    pFactory->CreateArrayValue(p.Out());
    p->SetSize(static_cast<uint32_t>(items.size()));
    for (uint32_t i = 0; i < items.size(); ++i) {
        p->SetAt(i, items[i]);
    }
    return AsValue(std::move(p));
}
CAutoPtr<QZPAR::Value> ParamsWith(const wchar_t* szwName, QZPAR::Value* pValue) {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(szwName, pValue);
    return AsValue(ParamsValueOf(pParams));
}

int Sign(int32_t n) { return n < 0 ? -1 : (n > 0 ? 1 : 0); }

// Values of different types differ by 2 in magnitude, with strings before ints: -2 one way and 2
// the other. Within one type the result is -1, 0 or 1 where the table asks for an exact match. A
// NaN gives -1 even against itself, so equality with itself cannot be assumed for floating values.
TEST_F(ValuesTest, CompareOrdersByTypeThenContent) {
    const double dNaN = std::numeric_limits<double>::quiet_NaN();
    CAutoPtr<QZPAR::Value> pNaN = Double(dNaN);
    CAutoPtr<QZPAR::Value> pOne = IntValue(1);
    // Each side is a function, not a value, so objects are built afresh for their row and dropped
    // after it. The NaN rows return the same object twice on purpose, to compare a value with
    // itself.
    const struct {
        const char* szCase;
        std::function<CAutoPtr<QZPAR::Value>()> a, b;
        int32_t nExpected;
        bool bExact;  // the magnitude matters, not only the sign
    } cases[] = {
        {"string vs int", [] { return StringValue(L"x"); }, [] { return IntValue(0); }, -2, true},
        {"int vs string", [] { return IntValue(0); }, [] { return StringValue(L"x"); }, 2, true},
        {"unset string vs empty", [] { return StringValue(nullptr); },
         [] { return StringValue(L""); }, 0, true},
        {"string order by UTF-16 units", [] { return StringValue(L"\U0001F600"); },
         [] { return StringValue(L"\uFF5E"); }, -1, false},
        {"bool true vs false", [] { return Bool(true); }, [] { return Bool(false); }, 1, true},
        {"bool false vs true", [] { return Bool(false); }, [] { return Bool(true); }, -1, true},
        {"int", [] { return IntValue(-7); }, [] { return IntValue(3); }, -1, true},
        {"long", [] { return Long(INT64_MAX); }, [] { return Long(INT64_MIN); }, 1, true},
        {"float", [] { return Float(1.5f); }, [] { return Float(1.5f); }, 0, true},
        {"NaN vs itself", [&] { return pNaN; }, [&] { return pNaN; }, -1, true},
        {"number vs NaN", [] { return Double(1.0); }, [&] { return pNaN; }, -1, true},
        {"date null vs empty", [] { return Date(nullptr); }, [] { return Date(""); }, 0, true},
        {"date text", [] { return Date("2024-01-02"); }, [] { return Date("2024-01-01"); }, 1,
         false},
        {"binary size first", [] { return Binary("zz"); }, [] { return Binary("aaa"); }, -1, true},
        {"binary both empty", [] { return Binary(nullptr); }, [] { return Binary(""); }, 0, true},
        {"binary bytes", [] { return Binary("abd"); }, [] { return Binary("abc"); }, 1, false},
        {"params null vs container", [] { return AsValue(ParamsValueOf(nullptr)); },
         [] { return ParamsWith(L"a", IntValue(1)); }, -1, true},
        {"params by content", [] { return ParamsWith(L"a", IntValue(1)); },
         [] { return ParamsWith(L"a", IntValue(2)); }, -1, false},
        {"array count first",
         [&] {
             // Two elements against one gives 1 although the shared first element is equal: the
             // count decides before any element is looked at.
             return Array({pOne, pOne});
         },
         [&] { return Array({pOne}); }, 1, true},
        {"array null element first",
         [&] {
             // The first differing slot decides, and null sorts before a value. Slot 0 is null
             // against 1, giving -1, although slot 1 alone would say the opposite.
             return Array({nullptr, pOne});
         },
         [&] {
             return Array({pOne, nullptr});
         },
         -1, true},
        {"array elements",
         [&] {
             // Null against null counts as equal, so the comparison gets to the end and gives 0.
             return Array({pOne, nullptr});
         },
         [&] {
             return Array({pOne, nullptr});
         },
         0, true},
    };
    for (const auto& c : cases) {
        CAutoPtr<QZPAR::Value> pA = c.a();
        CAutoPtr<QZPAR::Value> pB = c.b();
        const int32_t nResult = pA->Compare(pB);
        if (c.bExact) {
            EXPECT_EQ(nResult, c.nExpected) << c.szCase;
        } else {
            // Only the sign is promised for these rows. In the UTF-16 row U+1F600 is the pair D83D
            // DE00, and D83D is below FF5E, so it sorts first although its code point is the
            // larger one.
            EXPECT_EQ(Sign(nResult), c.nExpected) << c.szCase;
        }
    }
    EXPECT_BAD_PARAM([&] { pOne->Compare(nullptr); }, L"pValue");
}

// The create function takes 64 bits and stores 32, so the range must be checked before narrowing.
// 2^31 is one above INT32_MAX and becomes -1. 2^32 + 5 would turn into a plausible 5 if it were
// simply cut to its low 32 bits, and it must give -1 as well.
TEST_F(ValuesTest, DateTimeIsNeverBelowMinusOne) {
    const struct {
        int64_t nTime;
        int32_t nStored;
    } cases[] = {{-5, -1},
                 {-1, -1},
                 {0, 0},
                 {INT32_MAX, INT32_MAX},
                 {int64_t{1} << 31, -1},
                 {(int64_t{1} << 32) + 5, -1},
                 {INT64_MIN, -1}};
    for (const auto& c : cases) {
        CAutoPtr<QZPAR::DateTimeValue> p;
        QZPAR::CreateDateTimeValue(c.nTime, p.Out());
        EXPECT_EQ(p->GetValue(), c.nStored) << c.nTime;
    }
    CAutoPtr<QZPAR::DateTimeValue> p;
    QZPAR::CreateDateTimeValue(7, p.Out());
    // Goes in through the setter, which has to apply the same lower bound as creation does.
    p->SetValue(-5);
    EXPECT_EQ(p->GetValue(), -1);
}

TEST_F(ValuesTest, TextValuesMaySetTheirOwnText) {
    CAutoPtr<QZPAR::StringValue> pString;
    QZPAR::CreateStringValue(L"same", pString.Out());
    // The argument points into the value's own storage. A setter that let go of the old text
    // before taking the new one would read released memory, and the date and binary cases below
    // carry the same risk.
    pString->SetValue(pString->GetValue());
    EXPECT_STREQ(pString->GetValue(), L"same");
    pString->AssignValue(L"");
    EXPECT_STREQ(pString->GetValue(), L"");

    CAutoPtr<QZPAR::DateValue> pDate;
    QZPAR::CreateDateValue("2024-05-06", pDate.Out());
    pDate->SetValue(pDate->GetValue());
    EXPECT_STREQ(pDate->GetValue(), "2024-05-06");

    CAutoPtr<QZPAR::ValuesFactory> pFactory = Factory();
    CAutoPtr<QZPAR::BinaryValue> pBinary;
    pFactory->CreateBinaryValue(pBinary.Out());
    pBinary->SetValue("bytes", 5);
    pBinary->SetValue(pBinary->GetValue(), pBinary->GetSize());
    // Stops the test on a wrong size, since the comparison below reads five bytes.
    ASSERT_EQ(pBinary->GetSize(), 5u);
    EXPECT_EQ(std::memcmp(pBinary->GetValue(), "bytes", 5), 0);
}

TEST_F(ValuesTest, BinaryArgumentChecks) {
    CAutoPtr<QZPAR::BinaryValue> p;
    Factory()->CreateBinaryValue(p.Out());
    p->SetValue(nullptr, 0);
    EXPECT_EQ(p->GetSize(), 0u);
    // Empty content is reported as a null pointer, not as a pointer to zero bytes.
    EXPECT_EQ(p->GetValue(), nullptr);

    p->SetValue("abc", 3);
    EXPECT_ERROR([&] { p->SetValue(static_cast<const void*>(nullptr), 5); }, L"QZSTD", 1198);
    EXPECT_EQ(p->GetSize(), 0u);  // cleared before the check

    char buffer[4] = {};
    p->SetValue("abc", 3);
    // A buffer handed over without a callback could not be given back, so it is refused. The old
    // content is gone by then, as the size of 0 shows.
    EXPECT_BAD_PARAM([&] { p->SetValue(buffer, 4, nullptr, nullptr); }, L"callback");
    EXPECT_EQ(p->GetSize(), 0u);
    EXPECT_ERROR(
        [&] {
            p->SetValue(
                nullptr, 4, [](void*, void*) {}, nullptr);
        },
        L"QZSTD", 1198);
}

// The counter is atomic because the callback runs on whichever thread drops the last share.
struct FreeRecord {
    std::atomic<int> nCalls{0};
    void* pData = nullptr;
};

// Stores the pointer before raising the count, so that a count of 1 means the pointer has been
// recorded.
void RecordFree(void* pData, void* pContext) {
    auto* pRecord = static_cast<FreeRecord*>(pContext);
    pRecord->pData = pData;
    ++pRecord->nCalls;
}

// Three values share one buffer. The first pass drops them one by one to see that nothing is freed
// early; the second drops them from three threads at once, where a faulty count would free twice
// or not at all.
TEST_F(ValuesTest, OutsideBufferIsFreedOnceAfterTheLastSharer) {
    char buffer[8] = "outside";
    for (bool bThreads : {false, true}) {
        // Declared before the values so that it is destroyed after them: the callback writes into
        // it when the last one goes.
        FreeRecord record;
        CAutoPtr<QZPAR::BinaryValue> pOriginal;
        Factory()->CreateBinaryValue(pOriginal.Out());
        pOriginal->SetValue(buffer, 8, RecordFree, &record);
        std::vector<CAutoPtr<QZPAR::Value>> values;
        values.emplace_back(pOriginal.Detach());
        for (int i = 0; i < 2; ++i) {
            CAutoPtr<QZPAR::Value> pClone;
            values[0]->Clone(pClone.Out());
            EXPECT_EQ(static_cast<QZPAR::BinaryValue*>(pClone.Get())->GetValue(), buffer);
            values.push_back(std::move(pClone));
        }
        if (bThreads) {
            std::vector<std::thread> threads;
            for (auto& pValue : values) {
                // Each thread resets its own element and the vector is not resized meanwhile, so
                // the threads contend only for the shared count.
                threads.emplace_back([&pValue] { pValue.Reset(); });
            }
            for (auto& thread : threads) {
                thread.join();
            }
        } else {
            values[1].Reset();
            // Setting a sharer to other content lets its share go too.
            static_cast<QZPAR::BinaryValue*>(values[2].Get())->SetValue("x", 1);
            // Two of the three shares are gone here, so the callback must still be waiting for
            // values[0].
            EXPECT_EQ(record.nCalls.load(), 0);
            values[0].Reset();
        }
        EXPECT_EQ(record.nCalls.load(), 1) << bThreads;
        EXPECT_EQ(record.pData, buffer);
    }
}

TEST_F(ValuesTest, ArrayBoundsAndElements) {
    CAutoPtr<QZPAR::ArrayValue> p;
    Factory()->CreateArrayValue(p.Out());
    EXPECT_BAD_PARAM([&] { p->SetSize(0x7FFFFFFF); }, L"size");
    EXPECT_BAD_PARAM([&] { p->SetSize(static_cast<uint32_t>(-1)); }, L"size");
    p->SetSize(2);
    EXPECT_EQ(p->GetAt(0), nullptr);
    // One past the end and the largest index. The second would pass a check that treated the index
    // as signed.
    for (uint32_t nIndex : {2u, static_cast<uint32_t>(-1)}) {
        CAutoPtr<QZPAR::Value> pOne = IntValue(1);
        EXPECT_ERROR([&] { p->SetAt(nIndex, pOne); }, L"QZSTD", 1188);
        EXPECT_ERROR([&] { p->GetAt(nIndex); }, L"QZSTD", 1188);
    }
    CAutoPtr<QZPAR::Value> pItem = IntValue(5);
    p->SetAt(1, pItem);
    // AddRef returns the new count, so the probe itself is part of the 3. The Release that follows
    // takes it off again.
    EXPECT_EQ(pItem->AddRef(), 3);  // the test's, the array's, this one
    pItem->Release();
    CAutoPtr<QZPAR::Value> pOut = IntValue(0);
    QZPAR::Value* pOccupied = pOut.Get();
    // An out pointer must come in as null. Overwriting an occupied one would lose the reference it
    // holds.
    EXPECT_BAD_PARAM([&] { p->GetAt(1, &pOccupied); }, L"value");
    CAutoPtr<QZPAR::Value> pGot;
    p->GetAt(1, pGot.Out());
    EXPECT_EQ(pGot.Get(), pItem.Get());
    // This overload returned a reference of its own. It is dropped here so that the count of 2
    // below means the test's reference and the probe's.
    pGot.Reset();
    p->SetSize(1);  // cuts the element off and releases it
    EXPECT_EQ(pItem->AddRef(), 2);
    pItem->Release();
}

TEST_F(ValuesTest, CloneCopiesContentAndKeepsSourcesIndependent) {
    CAutoPtr<QZPAR::Value> pString = StringValue(L"text");
    CAutoPtr<QZPAR::Value> pStringCopy;
    pString->Clone(pStringCopy.Out());
    auto* pS = static_cast<QZPAR::StringValue*>(pString.Get());
    auto* pSC = static_cast<QZPAR::StringValue*>(pStringCopy.Get());
    EXPECT_EQ(pSC->GetValue(), pS->GetValue());  // the pooled text is shared
    pSC->SetValue(L"other");
    EXPECT_STREQ(pS->GetValue(), L"text");

    // A params value holding a container that holds another params value:
    // two new containers, and the copy changes alone.
    CAutoPtr<QZPAR::Value> pInner = ParamsWith(L"n", IntValue(1));
    CAutoPtr<QZPAR::Value> pOuter = ParamsWith(L"inner", pInner);
    CAutoPtr<QZPAR::Value> pCopy;
    pOuter->Clone(pCopy.Out());
    // A borrowed pointer, usable only while pCopy keeps its container alive.
    QZPAR::Params* pCopyParams = static_cast<QZPAR::ParamsValue*>(pCopy.Get())->GetValue();
    QZPAR::Params* pOuterParams = static_cast<QZPAR::ParamsValue*>(pOuter.Get())->GetValue();
    EXPECT_NE(pCopyParams, pOuterParams);
    CAutoPtr<QZPAR::Value> pInnerCopy;
    pCopyParams->GetValue(L"inner", pInnerCopy.Out());
    EXPECT_NE(pInnerCopy.Get(), pInner.Get());
    QZPAR::Params* pInnerCopyParams =
        static_cast<QZPAR::ParamsValue*>(pInnerCopy.Get())->GetValue();
    EXPECT_NE(pInnerCopyParams, static_cast<QZPAR::ParamsValue*>(pInner.Get())->GetValue());
    // Equal by content although both containers are different objects.
    EXPECT_EQ(pCopy->Compare(pOuter), 0);
    // Reaches the innermost container of the copy. The source still has 1 under the same name, so
    // the comparison goes down two levels, finds 1 against 2 and puts the source first.
    pInnerCopyParams->ReplaceValue(L"n", IntValue(2));
    EXPECT_LT(pOuter->Compare(pCopy), 0);

    // Clone's out pointer.
    QZPAR::Value* pOccupied = pString.Get();
    EXPECT_BAD_PARAM([&] { pOuter->Clone(&pOccupied); }, L"ppValue");
    EXPECT_BAD_PARAM([&] { pOuter->Clone(nullptr); }, L"ppValue");
}

}  // namespace
