/*
 * Exercises the wiping holder on both chunk types and on a binary value. Each test keeps its own
 * reference beside the holder's, so the bytes can still be inspected after the holder has let go.
 * Wiping is expected both on an explicit Release and at the end of the holder's scope.
 */
#include "std/qznupwd/autoclear.h"

#include <gtest/gtest.h>

#include <cstring>

#include "std/base/autoptr.h"
#include "std/base/chunk.h"
#include "std/par/params.h"

namespace {

// Reads the count by raising it and taking the result of the matching Release, which leaves the
// object as it was. The caller must hold a reference, or that Release would destroy the object.
template <class T>
int32_t RefCount(T* p) {
    p->AddRef();
    return p->Release();
}

bool AllZero(const void* p, size_t n) {
    const auto* pb = static_cast<const unsigned char*>(p);
    for (size_t i = 0; i < n; ++i) {
        if (pb[i] != 0) {
            return false;
        }
    }
    return true;
}

TEST(AutoClearTest, WipesAndReleasesEachKindOfChunk) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk;
    QZSTD_AllocMemoryChunk(64, pChunk.Out());
    QZSTD::CAutoPtr<QZSTD::MemoryChunk2> pChunk2;
    QZSTD_AllocMemoryChunk2(48, pChunk2.Out());
    // Nonzero fill, so that zeros found later can only come from the wipe.
    std::memset(pChunk->GetDataPtr(), 0xAB, 64);
    std::memset(pChunk2->GetDataPtr(), 0xCD, 48);
    {
        QZNUPWD::AutoClear clear1(pChunk.Get());
        QZNUPWD::AutoClear clear2(pChunk2.Get());
        EXPECT_EQ(RefCount(pChunk.Get()), 2);
        EXPECT_EQ(RefCount(pChunk2.Get()), 2);
        EXPECT_FALSE(AllZero(pChunk->GetDataPtr(), 64));
        // Lets go early while clear1 keeps waiting for the end of the scope, which covers both
        // ways of wiping.
        clear2.Release();
        EXPECT_TRUE(AllZero(pChunk2->GetDataPtr(), 48));
        EXPECT_EQ(RefCount(pChunk2.Get()), 1);
        clear2.Release();  // holds nothing any more
        EXPECT_EQ(RefCount(pChunk2.Get()), 1);
    }
    EXPECT_TRUE(AllZero(pChunk->GetDataPtr(), 64));
    EXPECT_EQ(RefCount(pChunk.Get()), 1);
}

TEST(AutoClearTest, WipesABinaryValue) {
    // The inner scope makes the factory and the value go before the matching deinitialise call.
    QZPAR_Initialize();
    {
        QZSTD::CAutoPtr<QZPAR::ValuesFactory> pFactory;
        QZPAR_GetValuesFactory(pFactory.Out());
        QZSTD::CAutoPtr<QZPAR::BinaryValue> pValue;
        pFactory->CreateBinaryValue(pValue.Out());
        const unsigned char abData[5] = {1, 2, 3, 4, 5};
        pValue->SetValue(abData, 5);
        {
            QZNUPWD::AutoClear clear(pValue.Get());
            EXPECT_EQ(RefCount(pValue.Get()), 2);
        }
        EXPECT_EQ(RefCount(pValue.Get()), 1);
        // The wipe changes the bytes but not the size.
        ASSERT_EQ(pValue->GetSize(), 5u);
        EXPECT_TRUE(AllZero(pValue->GetValue(), 5));
    }
    QZPAR_Deinitialize();
}

TEST(AutoClearTest, EmptyChunkAndNothingHeld) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk2> pChunk;
    // A chunk of size 0 has nothing to wipe, but its reference must still be given back.
    QZSTD_AllocMemoryChunk2(0, pChunk.Out());
    { QZNUPWD::AutoClear clear(pChunk.Get()); }
    EXPECT_EQ(RefCount(pChunk.Get()), 1);
    QZNUPWD::AutoClear none;
    none.Release();
    // The cast picks one of the pointer constructors. A holder of null must go out of scope
    // without touching anything.
    QZNUPWD::AutoClear nullChunk(static_cast<QZSTD::MemoryChunk*>(nullptr));
}

}  // namespace
