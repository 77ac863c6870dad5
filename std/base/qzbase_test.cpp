/*
 * Tests the object model: interface queries, the shared reference count, objects on the stack, the
 * owning pointers and the fatal stops. Sample joins one plain and two queryable interfaces, and
 * its destructor raises a global counter that the fixture clears before each test, so a test can
 * tell whether an object died once, too often or not at all. AddRef and Release return the new
 * count, which the tests use to read it. The fatal stops end the process and are therefore run in
 * child processes.
 */
#include "std/base/qzbase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "std/base/autoptr.h"
#include "std/base/fatal.h"
#include "std/err/error.h"
#include "tests/support/caught_error.h"

namespace {

std::atomic<int> g_nDestroyed{0};

class First : public QZSTD::QZBase {
public:
    static constexpr const char* c_szInterfaceName = "TEST::First";
    virtual int GetFirst() = 0;

protected:
    // Protected, so that code holding only an interface pointer cannot delete the object and has
    // to call Release.
    virtual ~First() = default;
};

class Second : public QZSTD::QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "TEST::Second";
    virtual int GetSecond() = 0;

protected:
    ~Second() = default;
};

class Third : public QZSTD::QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "TEST::Third";

protected:
    ~Third() = default;
};

// Two queryable interfaces behind a plain one, as a memory chunk has.
class Sample : public First, public Second, public Third {
public:
    ~Sample() override { ++g_nDestroyed; }
    int GetFirst() override { return 1; }
    int GetSecond() override { return 2; }
    // Names the interfaces a query may return. First is left out, since it has no QueryInterface.
    // QZSTD::QZBaseQI is a base of both Second and Third, and the query test expects the Second
    // part, listed first, to answer for it.
    void* FindInterface(const char* szName) noexcept {
        return QZSTD::FindInterfaceOf<Second, Third>(this, szName);
    }
};

using SampleImpl = QZSTD::RcClassImpl<Sample, 1>;

class ObjectModelTest : public ::testing::Test {
protected:
    void SetUp() override { g_nDestroyed = 0; }
};

TEST_F(ObjectModelTest, QueryInterfaceAnswersByExactName) {
    auto* pObject = new SampleImpl();
    Second* pSecond = pObject;
    struct Case {
        const char* szName;
        void* pExpected;
    };
    // The cast to QZBaseQI goes through Second because Sample contains that base twice and a
    // direct cast would be ambiguous. Names must match exactly: different case or a trailing space
    // finds nothing.
    const Case aCases[] = {
        {"QZSTD::QZBaseQI", static_cast<QZSTD::QZBaseQI*>(static_cast<Second*>(pObject))},
        {"TEST::Second", static_cast<Second*>(pObject)},
        {"TEST::Third", static_cast<Third*>(pObject)},
        {"TEST::First", nullptr},  // not queryable: it has no QueryInterface
        {"test::second", nullptr},
        {"TEST::Second ", nullptr},
        {"", nullptr},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        void* pFound = nullptr;
        EXPECT_EQ(c.pExpected != nullptr, pSecond->QueryInterface(c.szName, &pFound));
        EXPECT_EQ(c.pExpected, pFound);
        if (pFound != nullptr) {
            // The query raised the count from 1 to 2; releasing here keeps each case starting from
            // 1.
            EXPECT_EQ(1, static_cast<QZSTD::QZBase*>(static_cast<Second*>(pObject))->Release());
        }
    }
    EXPECT_EQ(0, pObject->Release());
    EXPECT_EQ(1, g_nDestroyed);
}

TEST_F(ObjectModelTest, QueryInterfaceRefusesABadOutPointer) {
    QZSTD::CAutoPtr<SampleImpl> pObject(new SampleImpl());
    Third* pHeld = pObject;
    void* pOut = pHeld;
    // Both kinds of bad out pointer: one that already holds a pointer, and one that is null
    // itself.
    for (void** ppOut : {&pOut, static_cast<void**>(nullptr)}) {
        const QZTEST::CaughtError caught =
            QZTEST::CatchError([&] { pObject->QueryInterface("TEST::Second", ppOut); });
        EXPECT_EQ(1187, caught.nCode);
        EXPECT_EQ(L"Bad parameter \"ppObject\"", caught.wstrMessage);
    }
    EXPECT_EQ(pHeld, pOut);
    // A count of 2 after this AddRef shows that the refused queries added no reference.
    EXPECT_EQ(2, pObject->AddRef());
    EXPECT_EQ(1, pObject->Release());
}

TEST_F(ObjectModelTest, LastReleaseThroughALaterInterfaceDestroysOnce) {
    auto* pObject = new SampleImpl();
    Second* pSecond = pObject;
    First* pFirst = pObject;
    // The references are added and dropped through different interfaces, yet all act on one count.
    EXPECT_EQ(2, pFirst->AddRef());
    EXPECT_EQ(1, pFirst->Release());
    EXPECT_EQ(0, g_nDestroyed);
    EXPECT_EQ(0, pSecond->Release());
    EXPECT_EQ(1, g_nDestroyed);
}

TEST_F(ObjectModelTest, ConcurrentAddRefReleaseDestroysOnce) {
    auto* pObject = new SampleImpl();
    std::vector<std::thread> vecThreads;
    for (int t = 0; t < 8; ++t) {
        vecThreads.emplace_back([pObject, t] {
            for (int i = 0; i < 100000; ++i) {
                // Each thread adds a reference before it drops one, so with the creator's
                // reference the count cannot reach 0 while the threads run. The parity test has
                // even and odd threads use different interface pairs in the same round.
                if ((i + t) % 2 == 0) {
                    static_cast<First*>(pObject)->AddRef();
                    static_cast<Second*>(pObject)->Release();
                } else {
                    static_cast<Third*>(pObject)->AddRef();
                    static_cast<First*>(pObject)->Release();
                }
            }
        });
    }
    for (std::thread& t : vecThreads) {
        t.join();
    }
    EXPECT_EQ(0, g_nDestroyed);
    // All 800,000 pairs cancel out, leaving the creator's reference as the last one.
    EXPECT_EQ(0, pObject->Release());
    EXPECT_EQ(1, g_nDestroyed);
}

TEST_F(ObjectModelTest, StackObjectsIgnoreTheirCount) {
    {
        // The count calls return 0 and destroy nothing, however often Release is called; the end
        // of the scope destroys the object, once.
        QZSTD::StackRcClassImpl<Sample, 1> object;
        EXPECT_EQ(0, object.AddRef());
        EXPECT_EQ(0, object.Release());
        EXPECT_EQ(0, object.Release());
        void* pFound = nullptr;
        EXPECT_TRUE(object.QueryInterface("TEST::Second", &pFound));
        EXPECT_EQ(0, g_nDestroyed);
    }
    EXPECT_EQ(1, g_nDestroyed);
}

TEST_F(ObjectModelTest, AutoPtrCountsItsReferences) {
    auto* pRaw = new SampleImpl();
    {
        // p1 takes over the reference the object was created with, and the copy p2 adds a second.
        // The AddRef below therefore returns 3, and the Release after it undoes that probe.
        QZSTD::CAutoPtr<SampleImpl> p1(pRaw);
        QZSTD::CAutoPtr<SampleImpl> p2(p1);
        EXPECT_EQ(3, pRaw->AddRef());
        pRaw->Release();
        QZSTD::CAutoPtr<SampleImpl>& rSame = p1;
        EXPECT_EQ(pRaw, p1 = std::move(rSame));  // self-move changes nothing
        EXPECT_EQ(pRaw, p1.Get());
        QZSTD::CAutoPtr<SampleImpl> p3;
        // A move hands over p2's reference and leaves p2 null, so the count stays at 2.
        EXPECT_EQ(pRaw, p3 = std::move(p2));
        EXPECT_EQ(nullptr, p2.Get());
        // p3 already points to this object; the copy must neither leak nor lose a reference, so
        // the probe reads 3 again.
        p3 = p1;
        EXPECT_EQ(3, pRaw->AddRef());
        pRaw->Release();
        SampleImpl* pCopy = nullptr;
        // CopyTo gives the receiver a reference of its own, which has to be released.
        p3.CopyTo(&pCopy);
        EXPECT_EQ(pRaw, pCopy);
        pCopy->Release();
        p3.Reset();
        EXPECT_EQ(nullptr, p3.Get());
        EXPECT_EQ(0, g_nDestroyed);
    }
    EXPECT_EQ(1, g_nDestroyed);
    QZSTD::CAutoPtr<SampleImpl> pEmpty(nullptr);
    EXPECT_EQ(nullptr, pEmpty.Get());
}

TEST_F(ObjectModelTest, HoldersDeleteTheirObjects) {
    struct Counted {
        ~Counted() { ++g_nDestroyed; }
    };
    {
        QZSTD::CPointer<Counted> holder;
        holder.Reset(new Counted());
        holder.Reset(new Counted());
        EXPECT_EQ(1, g_nDestroyed);
        QZSTD::CArrayPointer<Counted> array(new Counted[3]);
        EXPECT_TRUE(array);
    }
    // One object is deleted by the second Reset, one by the holder and three by the array: 1 + 1 +
    // 3 = 5.
    EXPECT_EQ(5, g_nDestroyed);
}

// A constant-initialised holder, as module globals are.
constinit QZSTD::CPointer<int> g_pHolder;

TEST_F(ObjectModelTest, HoldersAreConstantInitialised) {
    EXPECT_FALSE(g_pHolder);
    g_pHolder.Reset(new int(7));
    EXPECT_EQ(7, *g_pHolder);
    // Deletes the int and leaves the global empty, so a repeated run finds it as this one did.
    g_pHolder.Reset();
}

void WriteCrashMarker() {
    std::fputs("crash handler ran\n", stderr);
    // The process is stopped right after the handler, so the text is pushed out now.
    std::fflush(stderr);
}

using FatalStopDeathTest = ObjectModelTest;

// GoogleTest runs suites whose names end in DeathTest before the others, so the children start
// before other tests have created threads.
TEST_F(FatalStopDeathTest, FatalStopsEndWithExitCodeOne) {
    EXPECT_EXIT(QZSTD_FatalTrap(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(QZSTD_TerminateSelf(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(QZSTD_FatalCrash(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(QZSTD_FlushTraceAndCrash(), ::testing::ExitedWithCode(1), "");
}

TEST_F(FatalStopDeathTest, CrashHandlerRunsBeforeTheStop) {
    // The handler is installed inside the statement, so only the child process gets it; the
    // parent's pointer stays unchanged.
    EXPECT_EXIT(
        {
            g_pfnCrashHandler = WriteCrashMarker;
            QZSTD_FatalCrash();
        },
        ::testing::ExitedWithCode(1), "crash handler ran");
    EXPECT_EXIT(
        {
            g_pfnCrashHandler = WriteCrashMarker;
            QZSTD_FlushTraceAndCrash();
        },
        ::testing::ExitedWithCode(1), "crash handler ran");
}

TEST_F(FatalStopDeathTest, DebugBreakWithoutDebuggerReturns) {
    // Reaching the next line is the test: a stop here would end the whole program.
    QZSTD_DebugBreak();
    SUCCEED();
}

}  // namespace
