/*
 * Exercises the thread store through its public interface, with the whole framework started around
 * each fixture test. Objects that count their live instances show who still holds a reference: the
 * count must fall to zero when a name is removed, a thread is cleared, a thread ends or the store
 * is shut down. Worker threads show that entries are separate and that a thread's end cleans up
 * after it. The tests outside the fixture cover the request-id lookup while no store exists, and
 * the hash of names.
 */
#include "std/thrstore/threadstore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/wformat.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/startup/startup.h"
#include "tests/support/caught_error.h"
#include "tests/support/trace_capture.h"
#include "threadstore_impl.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAreArray;

// An object that counts its live instances.
class Counted : public QZSTD::QZBase {
public:
    Counted() { s_nLive.fetch_add(1); }
    ~Counted() { s_nLive.fetch_sub(1); }
    // Atomic because instances are made and released on several threads at once. The count drops
    // only when the last reference goes, so zero means that neither the store nor a test holds an
    // object.
    static std::atomic<int> s_nLive;
};
std::atomic<int> Counted::s_nLive{0};

// The result takes over the reference the object starts with. Passed to AddObject as a temporary,
// it is released at the end of the statement, which leaves the store as the only owner.
QZSTD::CAutoPtr<QZSTD::QZBase> NewCounted() {
    return QZSTD::CAutoPtr<QZSTD::QZBase>(new QZSTD::RcClassImpl<Counted, 1>());
}

class TestReqInfo : public QZTHRREQID::TlsReqInfo {
public:
    // Derives from TlsReqInfo, so the dynamic_cast in the request-id lookup accepts it.
    explicit TestReqInfo(std::string strText) : m_strText(std::move(strText)) {}
    std::string GetText() override { return m_strText; }

private:
    std::string m_strText;
};

// The text the trace writes for one pointer ("%p" as Windows prints it).
std::wstring WithPointer(const wchar_t* szwFormat, const void* p) {
    // Uses the platform formatter because the C library may print %p in another form.
    std::wstring wstrText;
    QZPLAT::WFormatValues(wstrText, szwFormat, p);
    return wstrText;
}

// The message of 1222 and 1223 for the name "job": the thread id in ten
// hexadecimal digits.
std::wstring ThreadParamMessage(const wchar_t* szwWhat, DWORD dwThreadId) {
    wchar_t szwMessage[200];
    // The id is padded to ten digits, not eight: 0x1a2b becomes 0x0000001a2b.
    std::swprintf(szwMessage, 200,
                  L"Thread param \"job\" %ls in thread store for this thread (thread id 0x%010x).",
                  szwWhat, dwThreadId);
    return szwMessage;
}

// The join returns after the thread's thread_local destructors have run, so the store has already
// dropped the thread's entry when this function returns.
void RunOnThread(const std::function<void()>& fn) { std::thread(fn).join(); }

class ThreadStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        QZSTD_Initialize();
        // A fatal failure here skips the test body, so the tests may use m_pStore without a null
        // check.
        ASSERT_TRUE(QZSTD_GetThreadStore(m_pStore.Out()));
    }
    void TearDown() override {
        // Must come before the shut-down: a reference still held here would keep the store and its
        // objects alive, and the count below would not be zero.
        m_pStore.Reset();
        QZSTD_Deinitialize();
        EXPECT_EQ(Counted::s_nLive.load(), 0);
    }

    QZSTD::CAutoPtr<QZSTD::ThreadStore> m_pStore;
};

TEST_F(ThreadStoreTest, ObjectsBelongToTheThreadThatStoredThem) {
    QZSTD::CAutoPtr<QZSTD::QZBase> pObj = NewCounted();
    m_pStore->AddObject(L"job", pObj);
    QZSTD::CAutoPtr<QZSTD::QZBase> pGot;
    m_pStore->GetObject(L"job", pGot.Out());
    EXPECT_EQ(pGot.Get(), pObj.Get());
    EXPECT_TRUE(m_pStore->IsObjectPresent(L"job"));
    // Names are case-sensitive.
    EXPECT_FALSE(m_pStore->IsObjectPresent(L"Job"));

    DWORD dwOtherId = 0;
    QZTEST::CaughtError caught;
    // Both flags start as true so that the checks below pass only if the worker really wrote
    // false.
    bool bFound = true;
    bool bPresent = true;
    RunOnThread([&] {
        // Taken inside the worker because the error message names the thread that made the call,
        // not the one that created the store.
        dwOtherId = GetCurrentThreadId();
        QZSTD::CAutoPtr<QZSTD::QZBase> pOther;
        bFound = m_pStore->FindObject(L"job", pOther.Out());
        bPresent = m_pStore->IsObjectPresent(L"job");
        caught = QZTEST::CatchError([&] { m_pStore->GetObject(L"job", pOther.Out()); });
        // The other thread may use the same name for its own object.
        m_pStore->AddObject(L"job", NewCounted());
    });
    EXPECT_FALSE(bFound);
    EXPECT_FALSE(bPresent);
    EXPECT_EQ(caught.wstrModule, L"QZSTD");
    EXPECT_EQ(caught.nCode, 1223);
    EXPECT_EQ(caught.wstrMessage, ThreadParamMessage(L"does not exists", dwOtherId));

    QZSTD::CAutoPtr<QZSTD::QZBase> pAgain;
    // The worker stored its own object under the same name and has ended. Its clean-up erased only
    // its own entry, so this thread still finds the first object.
    EXPECT_TRUE(m_pStore->FindObject(L"job", pAgain.Out()));
    EXPECT_EQ(pAgain.Get(), pObj.Get());
}

TEST_F(ThreadStoreTest, SecondAddOfANameThrows1222WithTheThreadIdInTenHexDigits) {
    m_pStore->AddObject(L"job", NewCounted());
    const QZTEST::CaughtError caught =
        QZTEST::CatchError([&] { m_pStore->AddObject(L"job", NewCounted()); });
    EXPECT_EQ(caught.nCode, 1222);
    EXPECT_EQ(caught.wstrMessage, ThreadParamMessage(L"already exists", GetCurrentThreadId()));
    // Add looks for the name before it takes a reference, so the rejected object dies with its
    // temporary and only the first one is left.
    EXPECT_EQ(Counted::s_nLive.load(), 1);
}

TEST_F(ThreadStoreTest, RemoveHandsTheObjectOutAndIgnoresMissingNames) {
    QZSTD::CAutoPtr<QZSTD::QZBase> pObj = NewCounted();
    m_pStore->AddObject(L"job", pObj);
    QZSTD::CAutoPtr<QZSTD::QZBase> pRemoved;
    m_pStore->RemoveObject(L"job", pRemoved.Out());
    EXPECT_EQ(pRemoved.Get(), pObj.Get());
    EXPECT_FALSE(m_pStore->IsObjectPresent(L"job"));
    pObj.Reset();
    // The out pointer received its own reference before the map entry was dropped, so the object
    // outlives its removal from the store.
    EXPECT_EQ(Counted::s_nLive.load(), 1);  // the handed-out reference
    pRemoved.Reset();
    EXPECT_EQ(Counted::s_nLive.load(), 0);

    // Without an out pointer the store's reference is simply dropped.
    m_pStore->AddObject(L"job", NewCounted());
    m_pStore->RemoveObject(L"job", nullptr);
    EXPECT_EQ(Counted::s_nLive.load(), 0);
    QZSTD::CAutoPtr<QZSTD::QZBase> pNone;
    m_pStore->RemoveObject(L"missing", pNone.Out());
    // A missing name is no error: the call returns without writing to the out pointer, which stays
    // null.
    EXPECT_EQ(pNone.Get(), nullptr);
}

TEST_F(ThreadStoreTest, BadNamesAndOutPointers) {
    QZSTD::CAutoPtr<QZSTD::QZBase> pObj = NewCounted();
    QZSTD::QZBase* pNull = nullptr;
    // A borrowed, non-null pointer for the rows that pass an out parameter already in use. The
    // store must refuse it, since writing there would lose the reference it may hold.
    QZSTD::QZBase* pFull = pObj;
    QZSTD::ThreadStore* pStore = m_pStore;
    // Each row breaks one argument and keeps the others valid, so the message names the argument
    // under test. RemoveObject has no row for a null out pointer, because it allows one.
    struct Row {
        const char* szWhat;
        std::function<void()> fn;
        const wchar_t* szwMessage;
    } rows[] = {
        {"add null", [&] { pStore->AddObject(nullptr, pObj); }, L"Bad parameter \"szwObjName\""},
        {"add empty", [&] { pStore->AddObject(L"", pObj); }, L"Bad parameter \"szwObjName\""},
        {"add no object", [&] { pStore->AddObject(L"a", nullptr); }, L"Bad parameter \"pObj\""},
        {"get empty", [&] { pStore->GetObject(L"", &pNull); }, L"Bad parameter \"szwObjName\""},
        {"get no out", [&] { pStore->GetObject(L"a", nullptr); }, L"Bad parameter \"ppObj\""},
        {"get full out", [&] { pStore->GetObject(L"a", &pFull); }, L"Bad parameter \"ppObj\""},
        {"find null", [&] { pStore->FindObject(nullptr, &pNull); },
         L"Bad parameter \"szwObjName\""},
        {"find no out", [&] { pStore->FindObject(L"a", nullptr); }, L"Bad parameter \"ppObj\""},
        {"find full out", [&] { pStore->FindObject(L"a", &pFull); }, L"Bad parameter \"ppObj\""},
        {"remove empty", [&] { pStore->RemoveObject(L"", nullptr); },
         L"Bad parameter \"szwObjName\""},
        {"remove full out", [&] { pStore->RemoveObject(L"a", &pFull); },
         L"Bad parameter \"ppObj\""},
        {"present null", [&] { pStore->IsObjectPresent(nullptr); },
         L"Bad parameter \"szwObjName\""},
    };
    for (const Row& row : rows) {
        const QZTEST::CaughtError caught = QZTEST::CatchError(row.fn);
        EXPECT_EQ(caught.nCode, 1187) << row.szWhat;
        EXPECT_EQ(caught.wstrMessage, row.szwMessage) << row.szWhat;
    }
    // The refused out pointer was not overwritten, and none of the failed calls left an object
    // under the name.
    EXPECT_EQ(pFull, pObj.Get());
    EXPECT_FALSE(m_pStore->IsObjectPresent(L"a"));
}

// The worker neither removes its objects nor clears itself. Its first AddObject creates an entry
// and arms ThreadEndCleanup, which clears the entry when the thread ends. The framework prefix
// matters only to the clean-up trace, so both objects go.
TEST_F(ThreadStoreTest, ObjectsOfAnEndedThreadAreReleased) {
    RunOnThread([&] {
        m_pStore->AddObject(L"job", NewCounted());
        m_pStore->AddObject(L".QZSTD_TS_own", NewCounted());
        EXPECT_EQ(Counted::s_nLive.load(), 2);
    });
    EXPECT_EQ(Counted::s_nLive.load(), 0);
}

TEST_F(ThreadStoreTest, ShutDownReleasesEveryThreadsObjectsAndALaterThreadEndIsHarmless) {
    // Orders the two threads: 1 means the worker has stored its object and no longer uses
    // m_pStore, 2 means the store is gone and the worker may end.
    std::atomic<int> nStep{0};
    std::thread worker([&] {
        m_pStore->AddObject(L"job", NewCounted());
        nStep = 1;
        while (nStep.load() != 2) std::this_thread::yield();
        // The thread ends after the store is gone.
    });
    while (nStep.load() != 1) std::this_thread::yield();
    m_pStore->AddObject(L"job", NewCounted());
    m_pStore.Reset();
    QZSTD_Deinitialize();
    // The worker is still running here, so its object was released by the destruction of the
    // store, not by the end of the thread.
    EXPECT_EQ(Counted::s_nLive.load(), 0);
    QZSTD::CAutoPtr<QZSTD::ThreadStore> pNone;
    EXPECT_FALSE(QZSTD_GetThreadStore(pNone.Out()));
    nStep = 2;
    // The worker's clean-up is armed, but it finds an empty holder and does nothing.
    worker.join();
    QZSTD_Initialize();  // balanced by TearDown
}

TEST_F(ThreadStoreTest, ClearThreadTracesTheObjectsNotOwnedByTheFramework) {
    // Level 1 lets in the clean-up lines and keeps out the level 5 lines of AddObject.
    QZTEST::TraceCapture capture({{L"THRST", 1}});
    QZSTD::CAutoPtr<QZSTD::QZBase> pFirst = NewCounted();
    QZSTD::CAutoPtr<QZSTD::QZBase> pSecond = NewCounted();
    m_pStore->AddObject(L".QZSTD_TS_own", NewCounted());
    m_pStore->AddObject(L"first", pFirst);
    m_pStore->AddObject(L"second", pSecond);
    // The expected lines are built while the test still holds the objects, because the pointers
    // are reset before the clean-up.
    const std::wstring wstrFirst =
        WithPointer(L"TLS cleanup: object %p ('first') will be cleaned", pFirst.Get());
    const std::wstring wstrSecond =
        WithPointer(L"TLS cleanup: object %p ('second') will be cleaned", pSecond.Get());
    pFirst.Reset();
    pSecond.Reset();

    m_pStore->ClearThread(true);
    std::vector<std::wstring> texts = capture.Texts();
    // Two object lines and the total. The framework's object is released as well but neither
    // listed nor counted.
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts.back(), L"TLS cleanup: 2 objects deleted");
    texts.pop_back();
    // The lines come in the order of an unordered map, so only their set can be compared.
    EXPECT_THAT(texts, UnorderedElementsAreArray({wstrFirst, wstrSecond}));
    EXPECT_EQ(Counted::s_nLive.load(), 0);
    EXPECT_FALSE(m_pStore->IsObjectPresent(L"first"));

    // Only framework names: no lines.  Without an entry: nothing at all.
    capture.Clear();
    m_pStore->AddObject(L".QZSTD_TS_own", NewCounted());
    // The first call finds an entry with a framework name only and so traces no total; the second
    // finds no entry and returns at once.
    m_pStore->ClearThread(true);
    m_pStore->ClearThread(true);
    EXPECT_THAT(capture.Texts(), IsEmpty());
    EXPECT_EQ(Counted::s_nLive.load(), 0);

    // Without the flag the objects go silently.
    m_pStore->AddObject(L"third", NewCounted());
    m_pStore->ClearThread(false);
    EXPECT_THAT(capture.Texts(), IsEmpty());
    EXPECT_EQ(Counted::s_nLive.load(), 0);
}

TEST_F(ThreadStoreTest, AddAndRemoveTraceAtLevelFive) {
    QZTEST::TraceCapture capture({{L"THRST", 5}});
    QZSTD::CAutoPtr<QZSTD::QZBase> pObj = NewCounted();
    m_pStore->AddObject(L"job", pObj);
    m_pStore->RemoveObject(L"job", nullptr);
    // The deletion is traced even when the name was not there.
    m_pStore->RemoveObject(L"missing", nullptr);
    EXPECT_THAT(capture.Texts(),
                ElementsAre(WithPointer(L"TLS 'job' object %p added", pObj.Get()),
                            L"TLS 'job' object deleted", L"TLS 'missing' object deleted"));
}

TEST_F(ThreadStoreTest, RequestIdOfTheThread) {
    EXPECT_EQ(QZTHRREQID::GetTlsReqInfoText(), "");
    EXPECT_EQ(QZTHRREQID::GetTlsReqInfoNullable(), nullptr);

    // An object of another type under the name is not a request id.
    m_pStore->AddObject(L"tr-reqinfo", NewCounted());
    // The lookup finds the object, but the cast to TlsReqInfo gives null, which counts as having
    // no request id.
    EXPECT_EQ(QZTHRREQID::GetTlsReqInfoNullable(), nullptr);
    EXPECT_EQ(QZTHRREQID::GetTlsReqInfoText(), "");
    m_pStore->RemoveObject(L"tr-reqinfo", nullptr);

    QZSTD::CAutoPtr<QZSTD::QZBase> pReqInfo(new QZSTD::RcClassImpl<TestReqInfo, 1>("req-42"));
    m_pStore->AddObject(L"tr-reqinfo", pReqInfo);
    EXPECT_EQ(QZTHRREQID::GetTlsReqInfoText(), "req-42");
    // Both sides are compared as QZBase pointers, the type under which the store keeps its
    // objects.
    EXPECT_EQ(static_cast<QZSTD::QZBase*>(QZTHRREQID::GetTlsReqInfoNullable().Get()),
              pReqInfo.Get());
    // The starting value shows that the empty text below was really returned on the other thread.
    std::string strOther = "unset";
    RunOnThread([&] { strOther = QZTHRREQID::GetTlsReqInfoText(); });
    EXPECT_EQ(strOther, "");
    m_pStore->ClearThread(false);
}

// Stands outside the fixture because the framework must not be running at the first check.
TEST(ThreadStoreWindowTest, RequestIdOutsideTheStartUpWindow) {
    // Before the start-up and after the shut-down the text is empty; only
    // the object lookup insists on a store.
    EXPECT_EQ(QZTHRREQID::GetTlsReqInfoText(), "");
    QZSTD_Initialize();
    QZSTD_Deinitialize();
    EXPECT_EQ(QZTHRREQID::GetTlsReqInfoText(), "");
    // The call ends the process, so it runs in a child process, which must exit with code 1.
    EXPECT_EXIT(QZTHRREQID::GetTlsReqInfoNullable(), ::testing::ExitedWithCode(1), "");
}

// All threads use the same seven names at once. They may not disturb each other, as each works on
// its own entry; the map of threads is the part they share.
TEST_F(ThreadStoreTest, EightThreadsAddAndRemoveAtOnce) {
    constexpr int c_nThreads = 8;
    constexpr int c_nRounds = 300;
    std::atomic<int> nFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < c_nThreads; ++t) {
        // The index is captured by value, since the loop changes it while earlier threads are
        // running.
        threads.emplace_back([&, t] {
            for (int i = 0; i < c_nRounds; ++i) {
                const std::wstring wstrName = L"obj" + std::to_wstring(i % 7);
                QZSTD::CAutoPtr<QZSTD::QZBase> pObj = NewCounted();
                m_pStore->AddObject(wstrName.c_str(), pObj);
                QZSTD::CAutoPtr<QZSTD::QZBase> pGot;
                m_pStore->GetObject(wstrName.c_str(), pGot.Out());
                if (pGot.Get() != pObj.Get()) ++nFailures;
                QZSTD::CAutoPtr<QZSTD::QZBase> pRemoved;
                m_pStore->RemoveObject(wstrName.c_str(), pRemoved.Out());
                if (pRemoved.Get() != pObj.Get()) ++nFailures;
                if (m_pStore->IsObjectPresent(wstrName.c_str())) ++nFailures;
                // Spreads the clean-ups over the rounds: thread 3 clears itself at 3, 53, 103 and
                // so on, six times in all. Its next AddObject then has to enter a new entry while
                // other threads use the map.
                if (i % 50 == t) m_pStore->ClearThread(false);
            }
            // Left behind on purpose: the final count is zero only if the end of each thread
            // released it.
            m_pStore->AddObject(L"left", NewCounted());
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(nFailures.load(), 0);
    EXPECT_EQ(Counted::s_nLive.load(), 0);
}

TEST(ThreadObjectsTest, NamesHashOverTheirUtf16Units) {
    // By hand, the rule h * 5 + unit gives 97 * 5 + 98 = 583 for "ab" and 55357 * 5 + 56832 =
    // 333617 for the surrogate pair. The pair must be hashed as two units even where one wchar_t
    // holds the whole character.
    struct Row {
        const wchar_t* szwName;
        uint32_t nHash;
    } rows[] = {
        {L"", 0},
        {L"ab", 97 * 5 + 98},
        // U+1F600 is the pair D83D DE00.
        {L"\U0001F600", 0xD83Du * 5 + 0xDE00u},
        // 32-bit arithmetic wraps.
        {L"\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF\xFFFF",
         [] {
             // With units of 0xFFFF the sum passes 32 bits at the eighth step, so fourteen units
             // wrap for certain. Unsigned arithmetic makes the wrap well defined.
             uint32_t h = 0;
             for (int i = 0; i < 14; ++i) h = h * 5 + 0xFFFF;
             return h;
         }()},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(THRST::HashName(row.szwName), row.nHash) << static_cast<const void*>(row.szwName);
    }
}

}  // namespace
