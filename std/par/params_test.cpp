/*
 * Exercises the params container through its public interfaces: argument checks, entry operations,
 * ordering, cloning, copying and moving, nesting limits and the usage guard. Each test runs with
 * the module initialised and builds its containers from the shared makers. Framework errors are
 * caught and checked by code, module or parameter name, while fatal stops run inside EXPECT_EXIT,
 * in a child process, so that they do not end the test run. Tests that tie a container into a
 * cycle have to undo it by hand before they return, because reference counts alone would never
 * free it.
 */
#include "std/par/params.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "par_test_util.h"
#include "pool.h"
#include "std/base/heapstr.h"
#include "std/par/strpool.h"

namespace {

using namespace QZPARTEST;
using QZSTD::CAutoPtr;

class ContainerTest : public ParamsTest {};

// The pointers GetParamsNames gives are lent by the container; the copies made here stay good
// after it changes or goes away. The order is the container's own.
std::vector<std::wstring> Names(QZPAR::Params* pParams) {
    std::vector<const wchar_t*> names;
    QZPAR::GetParamsNames(pParams, names);
    return std::vector<std::wstring>(names.begin(), names.end());
}

// The cast is unchecked, so szwName must name an int value. An absent name throws 1044 out of
// GetValue.
int32_t IntOf(QZPAR::Params* pParams, const wchar_t* szwName) {
    CAutoPtr<QZPAR::Value> p;
    pParams->GetValue(szwName, p.Out());
    return static_cast<QZPAR::IntValue*>(p.Get())->GetValue();
}

// The count an object has beside the references the caller knows of.
int32_t RefCount(QZSTD::QZBase* p) {
    // Release returns what is left once the extra reference is gone, so the result counts every
    // reference held: 2 for a value held by a local pointer and one container.
    p->AddRef();
    return p->Release();
}

// Rows with two bad arguments also fix the order of the checks: the value is looked at before the
// name, and the out pointer before the name.
TEST_F(ContainerTest, ArgumentChecksNameTheParameterAndChangeNothing) {
    CAutoPtr<QZPAR::Params> p = NewParams();
    CAutoPtr<QZPAR::Value> pValue = IntValue(1);
    // An out pointer has to be null on entry; this one is not, and must be refused rather than
    // overwritten.
    QZPAR::Value* pOccupied = pValue.Get();
    QZPAR::Value* pEmpty = nullptr;
    const struct {
        const char* szCase;
        std::function<void()> fn;
        const wchar_t* szwParam;
    } cases[] = {
        {"add null value and name", [&] { p->AddValue(nullptr, nullptr); }, L"value"},
        {"add empty name", [&] { p->AddValue(L"", pValue); }, L"name"},
        {"replace null name", [&] { p->ReplaceValue(nullptr, pValue); }, L"name"},
        {"set null value", [&] { p->SetValue(L"a", nullptr); }, L"value"},
        {"get null out and name", [&] { p->GetValue(nullptr, nullptr); }, L"ppValue"},
        {"get occupied out", [&] { p->GetValue(L"a", &pOccupied); }, L"ppValue"},
        {"get empty name", [&] { p->GetValueNoThrow(L"", &pEmpty); }, L"name"},
        {"delete null name", [&] { p->DeleteValue(nullptr, false); }, L"name"},
        {"exists empty name", [&] { p->DoesExist(L""); }, L"name"},
        {"clone null out", [&] { p->Clone(nullptr); }, L"ppParams"},
        {"compare null", [&] { p->Compare(nullptr); }, L"pParams"},
        {"copy null", [&] { p->CopyFrom(nullptr); }, L"pSrc"},
        {"move from itself", [&] { p->MoveFrom(p); }, L"pSrc"},
        {"names null", [&] { p->GetNames(nullptr); }, L"pNames"},
        {"container null out", [&] { CreateParamsContainer(nullptr); }, L"ppParams"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.szCase);
        EXPECT_BAD_PARAM(c.fn, c.szwParam);
    }
    // None of the refused calls may have stored an entry on its way to the error.
    EXPECT_EQ(p->GetSize(), 0u);

    CAutoPtr<QZPAR::EnumValues> pEnum;
    // EnumerateValues is not part of Params, so its null check is reached through the second
    // interface.
    ASSERT_TRUE(p->QueryInterface("QZPAR::EnumValues", reinterpret_cast<void**>(pEnum.Out())));
    EXPECT_BAD_PARAM([&] { pEnum->EnumerateValues(nullptr); }, L"pCallback");
}

// Follows one value, pOne, through the entry operations and reads its reference count to see when
// the container takes and drops its share.
TEST_F(ContainerTest, EntriesAddReplaceSetDeleteAndGet) {
    CAutoPtr<QZPAR::Params> p = NewParams();
    CAutoPtr<QZPAR::Value> pOne = IntValue(1);
    p->AddValue(L"a", pOne);
    EXPECT_EQ(RefCount(pOne), 2);  // shared with the container, not copied
    // The failed add must leave the first value bound, which the next line reads back.
    EXPECT_ERROR([&] { p->AddValue(L"a", IntValue(2)); }, L"QZPAR", 1043);
    EXPECT_EQ(IntOf(p, L"a"), 1);

    p->ReplaceValue(L"b", IntValue(3));  // absent: added
    p->ReplaceValue(L"a", IntValue(4));  // present: the old value released
    // Replacing "a" dropped the container's reference, so only the local pointer is left.
    EXPECT_EQ(RefCount(pOne), 1);
    EXPECT_EQ(IntOf(p, L"a"), 4);
    EXPECT_EQ(IntOf(p, L"b"), 3);

    p->SetValue(L"b", pOne);
    EXPECT_EQ(IntOf(p, L"b"), 1);
    const QZTEST::CaughtError absent = QZTEST::CatchError([&] { p->SetValue(L"zz", pOne); });
    EXPECT_EQ(absent.nCode, 1044);
    EXPECT_EQ(absent.wstrMessage, L"Parameter with name \"zz\" does not exist");

    CAutoPtr<QZPAR::Value> pGot;
    // A miss leaves pGot null, which is why the same pointer can be handed in again below.
    EXPECT_FALSE(p->GetValueNoThrow(L"zz", pGot.Out()));
    EXPECT_EQ(pGot.Get(), nullptr);
    EXPECT_ERROR([&] { p->GetValue(L"zz", pGot.Out()); }, L"QZPAR", 1044);
    EXPECT_TRUE(p->DoesExist(L"a"));
    // Names are compared with case: "a" exists, "A" does not.
    EXPECT_FALSE(p->DoesExist(L"A"));

    EXPECT_FALSE(p->DeleteValue(L"zz", false));
    EXPECT_ERROR([&] { p->DeleteValue(L"zz", true); }, L"QZPAR", 1044);
    EXPECT_TRUE(p->DeleteValue(L"b", true));
    // SetValue had bound pOne to "b" and raised its count to 2; the delete brings it back to 1.
    // The failed SetValue on "zz" must have kept no reference either.
    EXPECT_EQ(RefCount(pOne), 1);
    EXPECT_EQ(p->GetSize(), 1u);
    p->Clear();
    EXPECT_EQ(p->GetSize(), 0u);
}

// Sorting by UTF-16 units differs from sorting by code points above U+FFFF. U+1F600 is the pair
// D83D DE00, so it falls between D7FF and FF5E, although its code point is the largest of the
// three.
TEST_F(ContainerTest, EntriesRunInUtf16Order) {
    CAutoPtr<QZPAR::Params> p = NewParams();
    for (const wchar_t* szw : {L"b", L"B", L"a", L"\uFF5E", L"\U0001F600", L"\uD7FF"}) {
        p->AddValue(szw, IntValue(0));
    }
    const std::vector<std::wstring> expected = {L"B",      L"a",          L"b",
                                                L"\uD7FF", L"\U0001F600", L"\uFF5E"};
    EXPECT_EQ(Names(p), expected);

    QZSTD::WStringArray names;
    p->GetNames(&names);
    ASSERT_EQ(names.m_nwstr, 6);
    for (int i = 0; i < names.m_nwstr; ++i) {
        EXPECT_EQ(std::wstring(names.m_pwstr[i]), expected[i]);
    }
    // The array still holds the six names from the first call, and GetNames refuses to overwrite
    // them. The caller has to free them, as the next line does.
    EXPECT_ERROR([&] { p->GetNames(&names); }, L"QZSTD", 1187);  // not empty
    QZSTD_FreeWStringArray(names);

    // A null container counts as one without names: the stale element must be gone, not kept.
    std::vector<const wchar_t*> lent = {L"stale"};
    QZPAR::GetParamsNames(nullptr, lent);
    EXPECT_TRUE(lent.empty());
}

TEST_F(ContainerTest, QueryInterfaceAnswersItsThreeNames) {
    CAutoPtr<QZPAR::Params> p = NewParams();
    for (const char* szName : {"QZPAR::Params", "QZPAR::EnumValues", "QZSTD::QZBaseQI"}) {
        void* pObject = nullptr;
        EXPECT_TRUE(p->QueryInterface(szName, &pObject)) << szName;
        ASSERT_NE(pObject, nullptr);
        // Every successful query added a reference, which is given back here.
        static_cast<QZSTD::QZBaseQI*>(pObject)->Release();
    }
    void* pObject = nullptr;
    // A name that is not answered returns false and sets the out pointer to null; it is not an
    // error.
    EXPECT_FALSE(p->QueryInterface("QZPAR::ParamsInternal", &pObject));
    EXPECT_EQ(pObject, nullptr);
    void* pOccupied = p.Get();
    EXPECT_BAD_PARAM([&] { p->QueryInterface("QZPAR::Params", &pOccupied); }, L"ppObject");
    // The last release through the second interface ends the object once.
    CAutoPtr<QZPAR::EnumValues> pEnum;
    p->QueryInterface("QZPAR::EnumValues", reinterpret_cast<void**>(pEnum.Out()));
    // Drops the first reference while pEnum still holds one, so the object must live on until the
    // next line.
    p.Reset();
    // Released by hand to see the count reach 0. Detach then makes pEnum forget the pointer, or
    // its destructor would release a dead object.
    EXPECT_EQ(pEnum->Release(), 0);
    pEnum.Detach();
}

TEST_F(ContainerTest, CompareBySizeThenNameThenValue) {
    auto make = [](std::vector<std::pair<const wchar_t*, int32_t>> entries) {
        CAutoPtr<QZPAR::Params> p = NewParams();
        for (const auto& [szw, n] : entries) {
            p->AddValue(szw, IntValue(n));
        }
        return p;
    };
    // The rows set the criteria against each other: in the first, the side with the larger name
    // and value is still less because it has one entry against two; in the second, "a" precedes
    // "b" although its value is larger.
    const struct {
        const char* szCase;
        std::vector<std::pair<const wchar_t*, int32_t>> a, b;
        int32_t nSign;
    } cases[] = {
        {"size decides", {{L"z", 9}}, {{L"a", 0}, {L"b", 0}}, -1},
        {"name before value", {{L"a", 1}}, {{L"b", 0}}, -1},
        {"value", {{L"a", 1}}, {{L"a", 0}}, 1},
        {"equal", {{L"a", 1}, {L"b", 2}}, {{L"a", 1}, {L"b", 2}}, 0},
        {"empty", {}, {}, 0},
    };
    for (const auto& c : cases) {
        // Only the sign counts, so the result is reduced to -1, 0 or 1 before it is checked. Both
        // temporary containers live until the end of the statement.
        const int32_t n = make(c.a)->Compare(make(c.b));
        EXPECT_EQ(n < 0 ? -1 : (n > 0 ? 1 : 0), c.nSign) << c.szCase;
    }
}

// The two copies differ in the leaves: Clone makes new ones, CloneDeep puts the source's own
// objects into the new container. Nested containers are new in both.
TEST_F(ContainerTest, CloneSharesNothingCloneDeepSharesLeaves) {
    CAutoPtr<QZPAR::Params> pInner = NewParams();
    pInner->AddValue(L"n", IntValue(1));
    CAutoPtr<QZPAR::Params> pSource = NewParams();
    CAutoPtr<QZPAR::Value> pLeaf = IntValue(7);
    pSource->AddValue(L"leaf", pLeaf);
    pSource->AddValue(L"inner", ParamsValueOf(pInner));

    CAutoPtr<QZPAR::Params> pClone;
    pSource->Clone(pClone.Out());
    CAutoPtr<QZPAR::Params> pDeep;
    pSource->CloneDeep(pDeep.Out());
    EXPECT_EQ(pClone->Compare(pSource), 0);
    EXPECT_EQ(pDeep->Compare(pSource), 0);

    CAutoPtr<QZPAR::Value> pCloneLeaf;
    pClone->GetValue(L"leaf", pCloneLeaf.Out());
    // Different objects after Clone, the same object after CloneDeep; equal contents alone would
    // not tell the two apart.
    EXPECT_NE(pCloneLeaf.Get(), pLeaf.Get());
    CAutoPtr<QZPAR::Value> pDeepLeaf;
    pDeep->GetValue(L"leaf", pDeepLeaf.Out());
    EXPECT_EQ(pDeepLeaf.Get(), pLeaf.Get());
    // A shared value changes in both containers.
    static_cast<QZPAR::IntValue*>(pLeaf.Get())->SetValue(8);
    // The source leaf went from 7 to 8 after the copies were made: the deep copy sees 8 through
    // the shared object, the clone keeps its own 7.
    EXPECT_EQ(IntOf(pDeep, L"leaf"), 8);
    EXPECT_EQ(IntOf(pClone, L"leaf"), 7);

    // Both rebuild the params value around a new container.
    for (QZPAR::Params* pCopy : {pClone.Get(), pDeep.Get()}) {
        CAutoPtr<QZPAR::Value> pWrapper;
        pCopy->GetValue(L"inner", pWrapper.Out());
        QZPAR::Params* pNested = static_cast<QZPAR::ParamsValue*>(pWrapper.Get())->GetValue();
        EXPECT_NE(pNested, pInner.Get());
        // Writes 5 into the nested container of each copy; the source's inner container must still
        // read 1 afterwards.
        pNested->ReplaceValue(L"n", IntValue(5));
    }
    EXPECT_EQ(IntOf(pInner, L"n"), 1);
}

// The tree has a nested container, one inside an array, a plain leaf and a params value without a
// container, so the walk meets each kind once.
TEST_F(ContainerTest, MakeReadOnlyReachesParamsValuesNotArrays) {
    CAutoPtr<QZPAR::Params> pNested = NewParams();
    CAutoPtr<QZPAR::Params> pInArray = NewParams();
    CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    CAutoPtr<QZPAR::ArrayValue> pArray;
    pFactory->CreateArrayValue(pArray.Out());
    pArray->SetSize(1);
    pArray->SetAt(0, ParamsValueOf(pInArray));
    CAutoPtr<QZPAR::Params> p = NewParams();
    CAutoPtr<QZPAR::Value> pLeaf = IntValue(1);
    p->AddValue(L"leaf", pLeaf);
    p->AddValue(L"nested", ParamsValueOf(pNested));
    p->AddValue(L"array", pArray);
    // The walk has to step over a params value that holds null.
    p->AddValue(L"none", ParamsValueOf(nullptr));
    p->MakeReadOnly();

    // Values are still lent out and their setters work.
    CAutoPtr<QZPAR::Value> pGot;
    p->GetValue(L"leaf", pGot.Out());
    static_cast<QZPAR::IntValue*>(pGot.Get())->SetValue(2);
    EXPECT_EQ(IntOf(p, L"leaf"), 2);
    // Still writable, since the walk does not enter arrays; a read-only container would make this
    // call a fatal stop.
    pInArray->AddValue(L"x", IntValue(0));
    // The statement runs in a child process, which has to end with exit code 1; the parent goes on
    // with its containers unchanged.
    EXPECT_EXIT(p->AddValue(L"new", IntValue(0)), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(pNested->Clear(), ::testing::ExitedWithCode(1), "");
}

// "both" exists on the two sides, "keep" only in the target and "new" only in the source, so one
// copy covers an overwritten, an untouched and an added entry.
TEST_F(ContainerTest, CopyFromClonesMoveFromTakesOver) {
    CAutoPtr<QZPAR::Params> pTarget = NewParams();
    pTarget->AddValue(L"keep", IntValue(1));
    pTarget->AddValue(L"both", IntValue(2));
    CAutoPtr<QZPAR::Params> pSource = NewParams();
    CAutoPtr<QZPAR::Value> pBoth = IntValue(20);
    pSource->AddValue(L"both", pBoth);
    pSource->AddValue(L"new", IntValue(30));

    pTarget->CopyFrom(pSource);
    EXPECT_EQ(Names(pTarget), (std::vector<std::wstring>{L"both", L"keep", L"new"}));
    EXPECT_EQ(IntOf(pTarget, L"both"), 20);
    CAutoPtr<QZPAR::Value> pCopied;
    pTarget->GetValue(L"both", pCopied.Out());
    // CopyFrom binds a clone, so the target's value is equal to pBoth but is another object, and
    // the source keeps its two entries.
    EXPECT_NE(pCopied.Get(), pBoth.Get());
    EXPECT_EQ(pSource->GetSize(), 2u);

    CAutoPtr<QZPAR::Params> pMoved = NewParams();
    pMoved->AddValue(L"both", IntValue(0));
    pMoved->MoveFrom(pSource);
    EXPECT_EQ(pSource->GetSize(), 0u);
    CAutoPtr<QZPAR::Value> pShared;
    pMoved->GetValue(L"both", pShared.Out());
    // MoveFrom hands over the very object and leaves the source empty. The value 0 that pMoved had
    // under "both" is let go.
    EXPECT_EQ(pShared.Get(), pBoth.Get());
    EXPECT_EQ(Names(pMoved), (std::vector<std::wstring>{L"both", L"new"}));

    // A source whose tree holds the target copies like any other.
    CAutoPtr<QZPAR::Params> pHolder = NewParams();
    pHolder->AddValue(L"target", ParamsValueOf(pTarget));
    // Cloning the holder's entry reads the target itself, so the target must not be marked for
    // writing yet. It gains "target" beside "both", "keep" and "new", which makes four.
    pTarget->CopyFrom(pHolder);
    EXPECT_EQ(pTarget->GetSize(), 4u);
    // Copying onto itself finds every name present, so each value is replaced by its own clone and
    // the size stays at four.
    pTarget->CopyFrom(pTarget);
    EXPECT_EQ(pTarget->GetSize(), 4u);
}

// The failing entry is named "c" so that it comes last in map order: "a" and "b" are already
// cloned when the error is thrown, and those clones have to go again.
TEST_F(ContainerTest, CopyFromAndCloneCompleteOrChangeNothing) {
    CAutoPtr<QZPAR::Params> pTarget = NewParams();
    pTarget->AddValue(L"a", IntValue(1));
    CAutoPtr<QZPAR::Params> pSource = NewParams();
    pSource->AddValue(L"a", IntValue(2));
    pSource->AddValue(L"b", IntValue(3));
    // The last entry holds a container that holds itself: its Clone fails.
    CAutoPtr<QZPAR::Params> pLoop = NewParams();
    CAutoPtr<QZPAR::ParamsValue> pLoopValue = ParamsValueOf(nullptr);
    // The value is added while it holds nothing and pointed at its container afterwards. Adding it
    // with the container already inside would be refused.
    pLoop->AddValue(L"loop", pLoopValue);
    pLoopValue->SetValue(pLoop);
    pSource->AddValue(L"c", ParamsValueOf(pLoop));

    // Taken after all setup, so that any object the two failed calls leave behind shows up as a
    // difference.
    const int64_t nLive = QZSTD_POOL2::GetLiveObjectCount();
    EXPECT_ERROR([&] { pTarget->CopyFrom(pSource); }, L"QZSTD", 1192);
    EXPECT_EQ(Names(pTarget), std::vector<std::wstring>{L"a"});
    EXPECT_EQ(IntOf(pTarget, L"a"), 1);
    CAutoPtr<QZPAR::Params> pCopy;
    EXPECT_ERROR([&] { pSource->Clone(pCopy.Out()); }, L"QZSTD", 1192);
    EXPECT_EQ(pCopy.Get(), nullptr);
    EXPECT_EQ(QZSTD_POOL2::GetLiveObjectCount(), nLive);  // the clones made are gone
    // Both marks were left.
    pTarget->AddValue(L"z", IntValue(0));
    pSource->DeleteValue(L"c", true);
    pLoopValue->SetValue(nullptr);  // breaks the cycle
}

// Moving empties the source, so it counts as a write to it, and a read-only source is a fatal stop
// even though the target is writable.
TEST_F(ContainerTest, MoveFromReadOnlySourceStopsBeforeAnyChange) {
    CAutoPtr<QZPAR::Params> pSource = NewParams();
    pSource->AddValue(L"a", IntValue(1));
    pSource->MakeReadOnly();
    CAutoPtr<QZPAR::Params> pTarget = NewParams();
    EXPECT_EXIT(pTarget->MoveFrom(pSource), ::testing::ExitedWithCode(1), "");
}

// A Params that is not this module's container.
class ForeignParams : public QZPAR::Params {
public:
    // The object lives on the test's stack, so the counts are constants and Release never deletes.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool QueryInterface(const char*, void**) override { return false; }
    void Clone(QZPAR::Params**) override {}
    void CloneDeep(QZPAR::Params**) override {}
    int32_t Compare(QZPAR::Params*) override { return 0; }
    void AddValue(const wchar_t*, QZPAR::Value*) override {}
    void ReplaceValue(const wchar_t*, QZPAR::Value*) override {}
    bool DeleteValue(const wchar_t*, bool) override { return false; }
    void SetValue(const wchar_t*, QZPAR::Value*) override {}
    void GetValue(const wchar_t*, QZPAR::Value**) override {}
    bool GetValueNoThrow(const wchar_t*, QZPAR::Value**) override { return false; }
    void GetNames(QZSTD::WStringArray*) override {}
    void Clear() override {}
    bool DoesExist(const wchar_t*) override { return false; }
    void CopyFrom(QZPAR::Params*) override {}
    void MoveFrom(QZPAR::Params*) override {}
    uint32_t GetSize() override { return 0; }
    void MakeReadOnly() override {}
};

// Covers the containers the module cannot look into, then the direct self-reference in each way a
// value can get in: add, replace, set and move.
TEST_F(ContainerTest, ForeignContainersAndSelfReferencesAreRefused) {
    CAutoPtr<QZPAR::Params> p = NewParams();
    ForeignParams foreign;
    EXPECT_BAD_PARAM([&] { p->MoveFrom(&foreign); }, L"pSrc");
    EXPECT_BAD_PARAM([&] { p->CopyFrom(&foreign); }, L"pSrc");
    EXPECT_BAD_PARAM([&] { p->Compare(&foreign); }, L"pParams");

    CAutoPtr<QZPAR::ParamsValue> pSelf = ParamsValueOf(p);
    EXPECT_BAD_PARAM([&] { p->AddValue(L"self", pSelf); }, L"value");
    EXPECT_BAD_PARAM([&] { p->ReplaceValue(L"self", pSelf); }, L"value");
    // With "x" present, SetValue cannot fail because the name is absent; the refusal can only come
    // from the value.
    p->AddValue(L"x", IntValue(0));
    EXPECT_BAD_PARAM([&] { p->SetValue(L"x", pSelf); }, L"value");
    CAutoPtr<QZPAR::Params> pOther = NewParams();
    // The value wraps p, not pOther, so this add is allowed. It turns into a self-reference only
    // when its entry is moved to p.
    pOther->AddValue(L"self", pSelf);
    EXPECT_BAD_PARAM([&] { p->MoveFrom(pOther); }, L"value");
    // The refusal comes before the first entry moves, so both containers keep their single entry.
    EXPECT_EQ(pOther->GetSize(), 1u);
    EXPECT_EQ(p->GetSize(), 1u);
}

// A chain of nLevels containers, each holding the next in a params value.
CAutoPtr<QZPAR::Params> Chain(int nLevels, bool bTopDown) {
    // The root is the first level, so both loops start at 1: three levels need two links.
    CAutoPtr<QZPAR::Params> pRoot = NewParams();
    if (bTopDown) {
        QZPAR::Params* pLast = pRoot;
        for (int i = 1; i < nLevels; ++i) {
            CAutoPtr<QZPAR::ParamsValue> pValue;
            CAutoPtr<QZPAR::ValuesFactory> pFactory;
            QZPAR_GetValuesFactory(pFactory.Out());
            pFactory->CreateParamsValue(pValue.Out());
            pLast->AddValue(L"next", pValue);
            // The pointer is lent by the params value, which the chain itself keeps alive after
            // pValue goes out of scope.
            pLast = pValue->GetValue();
        }
        return pRoot;
    }
    for (int i = 1; i < nLevels; ++i) {
        CAutoPtr<QZPAR::Params> pParent = NewParams();
        pParent->AddValue(L"next", ParamsValueOf(pRoot));
        // The new parent already holds the old root through its params value, so dropping the
        // local reference does not end it.
        pRoot = std::move(pParent);
    }
    return pRoot;
}

// Both build orders are tried, since they create the containers in opposite sequence. The chains
// are far deeper than the walks allow, yet they must still be released whole.
TEST_F(ContainerTest, DeepChainsFailTheWalksAndReleaseWithoutRecursion) {
    for (bool bTopDown : {true, false}) {
        CAutoPtr<QZPAR::Params> pRoot = Chain(100000, bTopDown);
        // Built the other way round but equal in content, so Compare finds no early difference and
        // has to go down until the guard throws.
        CAutoPtr<QZPAR::Params> pOther = Chain(100000, !bTopDown);
        CAutoPtr<QZPAR::Params> pCopy;
        EXPECT_ERROR([&] { pRoot->Clone(pCopy.Out()); }, L"QZSTD", 1192);
        EXPECT_ERROR([&] { pRoot->CloneDeep(pCopy.Out()); }, L"QZSTD", 1192);
        EXPECT_ERROR([&] { pRoot->Compare(pOther); }, L"QZSTD", 1192);
        EXPECT_ERROR([&] { pRoot->MakeReadOnly(); }, L"QZSTD", 1192);
        EXPECT_EQ(pCopy.Get(), nullptr);
        // The last reference to the root goes here and takes 100000 containers with it; one nested
        // call for each could exhaust the stack.
        pRoot.Reset();
        pOther.Reset();
    }
    // At the bound the walks succeed.
    CAutoPtr<QZPAR::Params> pRoot = Chain(QZPAR::c_nMaxNestingDepth, false);
    CAutoPtr<QZPAR::Params> pCopy;
    pRoot->Clone(pCopy.Out());
    EXPECT_EQ(pRoot->Compare(pCopy), 0);
    pRoot->MakeReadOnly();
    CAutoPtr<QZPAR::Params> pDeeper = NewParams();
    pDeeper->AddValue(L"next", ParamsValueOf(pRoot));
    // Comparing a container with itself still visits every level, so this fails on depth and not
    // on a difference.
    EXPECT_ERROR([&] { pDeeper->Compare(pDeeper); }, L"QZSTD", 1192);
}

TEST_F(ContainerTest, CyclesFailTheWalks) {
    CAutoPtr<QZPAR::Params> p = NewParams();
    CAutoPtr<QZPAR::ParamsValue> pValue = ParamsValueOf(nullptr);
    p->AddValue(L"loop", pValue);
    // Set through the value after the add, which the container's own check does not see. This is
    // the way a cycle can come about.
    pValue->SetValue(p);  // the container now holds itself
    CAutoPtr<QZPAR::Params> pCopy;
    EXPECT_ERROR([&] { p->Clone(pCopy.Out()); }, L"QZSTD", 1192);
    EXPECT_ERROR([&] { p->CloneDeep(pCopy.Out()); }, L"QZSTD", 1192);
    EXPECT_ERROR([&] { p->Compare(p); }, L"QZSTD", 1192);
    CAutoPtr<QZPAR::Value> pValueCopy;
    // Starts the walk at the value instead of the container; the cycle has to be caught from
    // either end.
    EXPECT_ERROR([&] { pValue->Clone(pValueCopy.Out()); }, L"QZSTD", 1192);
    EXPECT_ERROR([&] { p->MakeReadOnly(); }, L"QZSTD", 1192);
    // Container and value hold each other, so without this line neither count would reach zero.
    // The setter works although the failed MakeReadOnly has already marked the container.
    pValue->SetValue(nullptr);  // breaks the cycle
}

class CallbackImpl : public QZPAR::EnumValuesCallback {
public:
    explicit CallbackImpl(std::function<void(const wchar_t*, QZPAR::Value*)> fn)
        : m_fn(std::move(fn)) {}
    // Instances are locals of the tests, so the count is a constant and nothing is ever deleted
    // through it.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool QueryInterface(const char*, void**) override { return false; }
    void OnValue(const wchar_t* szwName, QZPAR::Value* pValue) override { m_fn(szwName, pValue); }

private:
    std::function<void(const wchar_t*, QZPAR::Value*)> m_fn;
};

TEST_F(ContainerTest, EnumerationStopsOnTheCallbacksError) {
    CAutoPtr<QZPAR::Params> p = NewParams();
    p->AddValue(L"a", IntValue(1));
    p->AddValue(L"b", IntValue(2));
    CAutoPtr<QZPAR::EnumValues> pEnum;
    p->QueryInterface("QZPAR::EnumValues", reinterpret_cast<void**>(pEnum.Out()));
    int nCalls = 0;
    CallbackImpl failing([&](const wchar_t*, QZPAR::Value*) {
        // Counted before the throw: 1 at the end means that "a" was visited and "b" was not.
        ++nCalls;
        QZSTD_ThrowBadParam("stop");
    });
    EXPECT_BAD_PARAM([&] { pEnum->EnumerateValues(&failing); }, L"stop");
    EXPECT_EQ(nCalls, 1);
    // Would be a fatal stop if the error had left the enumeration's reader mark in place.
    p->AddValue(L"c", IntValue(3));  // the reader mark was left
    EXPECT_EQ(p->GetSize(), 3u);
}

TEST_F(ContainerTest, WriterDuringEnumerationIsFatal) {
    CAutoPtr<QZPAR::Params> p = NewParams();
    p->AddValue(L"a", IntValue(1));
    CAutoPtr<QZPAR::EnumValues> pEnum;
    p->QueryInterface("QZPAR::EnumValues", reinterpret_cast<void**>(pEnum.Out()));
    EXPECT_EXIT(
        {
            CallbackImpl writer([&](const wchar_t*, QZPAR::Value*) {
                // The join keeps the enumeration inside the callback until the writer has run, so
                // its reader mark is surely held and the conflict does not depend on timing.
                std::thread([&] { p->AddValue(L"b", IntValue(2)); }).join();
            });
            pEnum->EnumerateValues(&writer);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(ContainerTest, ManyReadersRunTogether) {
    CAutoPtr<QZPAR::Params> p = NewParams();
    for (int i = 0; i < 64; ++i) {
        // The temporary string is gone after this statement, so the container has to keep its own
        // copy of the name.
        p->AddValue(std::to_wstring(i).c_str(), IntValue(i));
    }
    CAutoPtr<QZPAR::Params> pSame;
    // An equal container made up front; each comparison against it then walks all 64 entries
    // instead of stopping early.
    p->Clone(pSame.Out());
    std::atomic<int> nWrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 8; ++t) {
        readers.emplace_back([&] {
            CAutoPtr<QZPAR::EnumValues> pEnum;
            p->QueryInterface("QZPAR::EnumValues", reinterpret_cast<void**>(pEnum.Out()));
            int nSeen = 0;
            CallbackImpl counter([&](const wchar_t*, QZPAR::Value*) { ++nSeen; });
            for (int i = 0; i < 2000; ++i) {
                // Each pass mixes lookups, a comparison, a clone and an enumeration, all under
                // reader marks, so the eight threads overlap without a conflict.
                if (IntOf(p, L"42") != 42 || !p->DoesExist(L"7") || p->Compare(pSame) != 0) {
                    ++nWrong;
                }
                CAutoPtr<QZPAR::Params> pCopy;
                p->Clone(pCopy.Out());
                pEnum->EnumerateValues(&counter);
            }
            // Each of the 2000 enumerations has to report all 64 entries, 128000 calls per thread.
            // nSeen belongs to one thread and needs no lock.
            if (nSeen != 2000 * 64) {
                ++nWrong;
            }
        });
    }
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(nWrong.load(), 0);
}

TEST_F(ContainerTest, InternedNamesAreSharedBetweenContainers) {
    // Through the test hook the process-wide pool interns.
    QZPAR_STRPOOL::CreateStringsPool(0xA00000, 10000, true);
    CAutoPtr<QZPAR::Params> pA = NewParams();
    CAutoPtr<QZPAR::Params> pB = NewParams();
    pA->AddValue(L"name", StringValue(L"text"));
    pB->AddValue(L"name", StringValue(L"text"));
    std::vector<const wchar_t*> namesA, namesB;
    QZPAR::GetParamsNames(pA, namesA);
    QZPAR::GetParamsNames(pB, namesB);
    // Compares the pointers, not the text: both containers must lend the same stored name.
    EXPECT_EQ(namesA[0], namesB[0]);
    EXPECT_EQ(pA->Compare(pB), 0);
}

}  // namespace
