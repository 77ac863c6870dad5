/*
 * Drives the busy handler through its callback and gate as a real caller would, with a fake
 * timeout store in place of the slot's empty one. A busy call parks a holder in the fake store,
 * and the test then expires the store by hand, which makes the holders report without any waiting.
 * The results are read from the event log lines and the captured traces. The fixture registers the
 * handler before each test, while the store is installed only by the tests that need one.
 */
#include "std/rpt/busyhandler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "std/base/init.h"
#include "std/base/objlock.h"
#include "std/err/error.h"
#include "std/rpt/defaultreporter.h"
#include "std/startup/startup.h"
#include "tests/support/eventlog_lines.h"
#include "tests/support/trace_capture.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A timeout store whose time-outs the test expires by hand.
class FakeStore : public QZTMSG::TimeoutStore {
public:
    // The counts are constant because the fixture owns the store as a plain member; no release may
    // delete it.
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    bool QueryInterface(const char*, void** ppObject) override {
        *ppObject = nullptr;
        return false;
    }
    void GetObject(const wchar_t* szwKey, QZTMSG::TimeoutObject** ppObject) override {
        // Lets a test hold a busy call inside the handler. The wait comes before the mutex is
        // taken, so the other methods of the store stay usable while a lookup is held.
        if (m_bBlockLookups) {
            m_bInsideLookup = true;
            while (m_bBlockLookups) {
                std::this_thread::yield();
            }
        }
        std::lock_guard<std::mutex> lock(m_mutex);
        auto it = m_mapObjects.find(szwKey);
        if (it == m_mapObjects.end()) {
            // The handler takes this code as "nothing parked yet" and goes on to AddObject.
            QZERR_throwError(L"QZSTD", 1186, nullptr);
        }
        it->second.CopyTo(ppObject);
    }
    void AddObject(const wchar_t* szwKey, QZTMSG::TimeoutObject* pObject,
                   uint32_t nTimeoutMs) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_mapObjects.count(szwKey) != 0) {
            // A duplicate key is refused, not overwritten. The handler treats this code as a lost
            // race and keeps the holder that came first.
            QZERR_throwError(L"QZSTD", 1224, nullptr);
        }
        // The map keeps its own reference, which Attach takes over without adding another.
        pObject->AddRef();
        m_mapObjects[szwKey].Attach(pObject);
        m_vecTimeouts.push_back(nTimeoutMs);
    }
    // Every parked object's time-out expires.
    void ExpireAll() {
        // The objects are moved out under the mutex and told of their removal after it is
        // released, so a callback may use the store without a deadlock. They are released when the
        // local map goes, at the end of this method.
        std::map<std::wstring, QZSTD::CAutoPtr<QZTMSG::TimeoutObject>> mapExpired;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            mapExpired.swap(m_mapObjects);
        }
        for (auto& entry : mapExpired) entry.second->QZTMSG_OnRemoved();
    }
    size_t Size() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_mapObjects.size();
    }
    void Put(const wchar_t* szwKey, QZTMSG::TimeoutObject* pObject) {
        AddObject(szwKey, pObject, 1);
    }

    std::vector<uint32_t> m_vecTimeouts;
    std::atomic<bool> m_bBlockLookups{false};
    std::atomic<bool> m_bInsideLookup{false};

private:
    std::mutex m_mutex;
    std::map<std::wstring, QZSTD::CAutoPtr<QZTMSG::TimeoutObject>> m_mapObjects;
};

// A busy call as a caller makes it: through the callback, inside the gate.
void BusyCall(const wchar_t* szwSubsystem, const wchar_t* szwId, const wchar_t* szwSubId,
              const char* szFile, int32_t nLine, int32_t nSeverity) {
    // The guard lives until the callback has returned, which is what makes Register and Unregister
    // wait for this call.
    QZSTD::ObjectLock::UsageGuard guard(QZSTD::g_pBusyHandlerObjectLock.Get());
    // A failed assertion leaves only this helper, not the test that called it, so the callback is
    // not run outside the gate.
    ASSERT_TRUE(guard.IsEntered());
    const QZSTD::ServerBusyCallback pfn = QZSTD::g_pfnServerBusyCallback.load();
    ASSERT_NE(nullptr, pfn);
    pfn(szwSubsystem, szwId, szwSubId, szFile, nLine, nSeverity);
}

class BusyHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        QZSTD_Initialize();
        QZSTD::SetupGlobalReporter(L"ternavo");
        QZSTD::DefServerBusyHandlerImpl::Register();
    }
    void TearDown() override {
        // Unregister comes first because it waits for calls in flight; after that nobody uses the
        // store or the reporter, and both can be taken away.
        QZSTD::DefServerBusyHandlerImpl::Unregister();
        QZTMSG_SetTimeoutStoreForTesting(nullptr);
        QZSTD_SetGlobalReporter(nullptr);
        QZSTD_Deinitialize();
    }
    // Installed by the tests that need it; outlives the fixture's clean-up.
    FakeStore store;
};

// The missing store makes the handler's work fail after its first trace. The event must still be
// traced under its subsystem, the error must show at level 5, and the exception must not reach the
// caller.
TEST_F(BusyHandlerTest, WithoutAStoreACallIsTracedAndNothingReported) {
    QZTEST::TraceCapture capture({{L"S", 1}, {L"QZSVC_DSBH", 5}});
    BusyCall(L"S", L"1", nullptr, "f.cpp", 9, 3);
    EXPECT_THAT(capture.Texts(), Contains(L"Denial of service event occured at f.cpp@9, code='1', "
                                          L"description='', severity=3"));
    EXPECT_THAT(capture.Lines(),
                Contains(AllOf(HasSubstr(L" L5 QZSVC_DSBH: "),
                               HasSubstr(L"QZSTD::DefServerBusyHandlerImpl::OnServerBusyHandler"),
                               HasSubstr(L"Object QZTMSG is not initialized"))));
    EXPECT_THAT(QZTEST::EventLogLines(), IsEmpty());
}

TEST_F(BusyHandlerTest, OneReportPerKindWithTheFirstCallsDetails) {
    QZTMSG_SetTimeoutStoreForTesting(&store);
    BusyCall(L"S", L"1", L"2", "f.cpp", 9, 3);
    BusyCall(L"S", L"1", L"other", "g.cpp", 10, 3);  // absorbed: subid, file, line differ only
    BusyCall(L"S", L"1", L"2", "f.cpp", 11, 3);
    BusyCall(L"S", L"1", L"2", "f.cpp", 9, 4);  // another severity: a second holder
    EXPECT_EQ(2u, store.Size());
    // Two entries for four calls: the absorbed ones never got as far as AddObject.
    EXPECT_EQ((std::vector<uint32_t>{60000, 60000}), store.m_vecTimeouts);
    // Nothing is reported while the holders are parked.
    EXPECT_THAT(QZTEST::EventLogLines(), IsEmpty());

    store.ExpireAll();
    EXPECT_EQ(0u, store.Size());
    const auto vecLines = QZTEST::EventLogLines();
    ASSERT_EQ(2u, vecLines.size());
    const std::string strMessage =
        "Varnel server was unable to perform operation because of high server load: "
        "Subsystem: 'S', id: '1', subid: '2'. ";
    // The separator in the text ends the message: the location goes to the
    // data, followed by the reporter's own part.
    const std::string strData = " f.cpp@9; [S][ID=3] f.cpp@9";
    const struct {
        const char* szType;
        const char* szCategory;
    } aExpected[] = {{"error", "1"}, {"error", "2"}};  // keys sort by severity 3, 4
    // The fake store's map is ordered by key, so "QZSVC_DSBH/S/1/3" expires before
    // "QZSVC_DSBH/S/1/4" and the order of the lines is fixed.
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(aExpected[i].szType, vecLines[i][2]);
        EXPECT_EQ(aExpected[i].szCategory, vecLines[i][3]);
        EXPECT_EQ("3", vecLines[i][4]);
        EXPECT_EQ(strMessage, vecLines[i][5]);
        EXPECT_EQ(QZTEST::Utf16LeHex(strData), vecLines[i][6]);
    }

    // Once the holder is gone, the next call of the kind parks a new one.
    BusyCall(L"S", L"1", L"2", "f.cpp", 9, 3);
    EXPECT_EQ(1u, store.Size());
}

TEST_F(BusyHandlerTest, ConcurrentFirstCallsParkOneHolder) {
    QZTMSG_SetTimeoutStoreForTesting(&store);
    std::atomic<int> nReady{0};
    std::vector<std::thread> vecThreads;
    for (int i = 0; i < 8; ++i) {
        vecThreads.emplace_back([&] {
            ++nReady;
            // Holds every thread until all eight are running, so that their lookups are likely to
            // overlap and several reach AddObject for the same key.
            while (nReady < 8) {
                std::this_thread::yield();
            }
            BusyCall(L"S", L"1", L"2", "f.cpp", 9, 3);
        });
    }
    for (std::thread& thread : vecThreads) thread.join();
    // Holds for any timing: a late thread finds the holder in its lookup, and one that is beaten
    // to it has its add refused.
    EXPECT_EQ(1u, store.Size());
    store.ExpireAll();
    EXPECT_EQ(1u, QZTEST::EventLogLines().size());
}

// A new registration waits until the busy calls in flight have ended before
// it swaps the handler.
TEST_F(BusyHandlerTest, RegisterWaitsForTheCallInFlight) {
    QZTMSG_SetTimeoutStoreForTesting(&store);
    store.m_bBlockLookups = true;
    std::thread callThread([] { BusyCall(L"S", L"1", L"2", "f.cpp", 9, 3); });
    // From here the call is known to be inside the gate and stuck in the store, so the
    // registration started next has something to wait for.
    while (!store.m_bInsideLookup) {
        std::this_thread::yield();
    }
    std::atomic<bool> bRegistered{false};
    std::thread registerThread([&] {
        QZSTD::DefServerBusyHandlerImpl::Register();
        bRegistered = true;
    });
    // Once the registration has closed the gate, new calls are refused.
    for (;;) {
        // Each guard that still gets in is given up at the end of its round, so this probing does
        // not itself keep the gate in use for good.
        QZSTD::ObjectLock::UsageGuard guard(QZSTD::g_pBusyHandlerObjectLock.Get());
        if (!guard.IsEntered()) break;
    }
    // The gate is closed but the held call has not returned, so the swap cannot have happened yet.
    EXPECT_FALSE(bRegistered);
    // Must come before the joins: the call waits for this flag and the registration waits for the
    // call.
    store.m_bBlockLookups = false;
    callThread.join();
    registerThread.join();
    EXPECT_TRUE(bRegistered);
    EXPECT_EQ(1u, store.Size());
}

class CountingTarget : public QZSTD::BusyEventsTarget {
public:
    int32_t AddRef() override { return ++m_nRefs; }
    int32_t Release() override { return --m_nRefs; }
    bool QueryInterface(const char*, void** ppObject) override {
        *ppObject = nullptr;
        return false;
    }
    void OnEventsReported() override { ++m_nCalls; }
    // Starts at one for the test's own reference. The object lives on the stack and Release
    // deletes nothing, so the count can be checked at the end.
    int32_t m_nRefs = 1;
    int m_nCalls = 0;
};

TEST_F(BusyHandlerTest, TheTestVariantCallsItsTargetAndAForeignObjectIsRefused) {
    QZTMSG_SetTimeoutStoreForTesting(&store);
    CountingTarget target;
    {
        // Built directly with a target and called without the gate or the registered callback,
        // since Register offers no way to pass a target.
        QZSTD::CAutoPtr<QZSTD::BusyHandler> pHandler(
            new QZSTD::RcClassImpl<QZSTD::DefServerBusyHandlerImpl, 1>(&target));
        const struct {
            const char* szName;
            bool bAnswered;
        } aQueries[] = {{"QZSTD::QZBaseQI", true},
                        {"QZSTD::BusyHandler", true},
                        {"QZTMSG::TimeoutObject", false}};
        for (const auto& query : aQueries) {
            void* pObject = nullptr;
            EXPECT_EQ(query.bAnswered, pHandler->QueryInterface(query.szName, &pObject));
            // A query that succeeds hands out a reference, which has to be given back or the
            // handler would outlive its pointer.
            if (pObject != nullptr) pHandler->Release();
        }
        pHandler->OnServerBusyHandler(L"S", L"1", L"2", "f.cpp", 9, 3);
        ASSERT_EQ(1u, store.Size());

        // The parked holder answers as an events holder.
        QZSTD::CAutoPtr<QZTMSG::TimeoutObject> pParked;
        // Spells out the key for subsystem S, id 1 and severity 3; a change to the key's format in
        // the handler shows up here.
        store.GetObject(L"QZSVC_DSBH/S/1/3", pParked.Out());
        EXPECT_STREQ("QZSTD::EventsHolder", pParked->GetTypeName());
        EXPECT_FALSE(pParked->IsPermanent());
        void* pHolder = nullptr;
        EXPECT_TRUE(pParked->QueryInterface("QZSTD::EventsHolder", &pHolder));
        // Gives back the reference from the query above; the target's final count depends on the
        // holder really being destroyed.
        static_cast<QZSTD::EventsHolder*>(pHolder)->Release();
    }
    // The handler is already gone at this point. The holder has its own reference to the target
    // and can still call it.
    store.ExpireAll();
    EXPECT_EQ(1, target.m_nCalls);
    EXPECT_EQ(1, target.m_nRefs);  // the handler and the holder gave theirs back
    EXPECT_THAT(QZTEST::EventLogLines(), IsEmpty());

    // An object of another kind under the key: the call is dropped, traced.
    class Foreign : public QZTMSG::TimeoutObject {
    public:
        int32_t AddRef() override { return 1; }
        int32_t Release() override { return 1; }
        bool QueryInterface(const char*, void** ppObject) override {
            *ppObject = nullptr;
            return false;
        }
        const char* GetTypeName() override { return "Other"; }
        void QZTMSG_OnRemoved() override {}
        bool IsPermanent() override { return false; }
    } foreign;
    // Takes the very key that the next call will look up.
    store.Put(L"QZSVC_DSBH/S/1/3", &foreign);
    QZTEST::TraceCapture capture({{L"QZSVC_DSBH", 5}});
    BusyCall(L"S", L"1", L"2", "f.cpp", 9, 3);
    // 1189 is the bad-handle error raised for the wrong type name. It is not the code for a
    // missing key, so no holder is created and the foreign object stays in place.
    EXPECT_THAT(capture.Texts(), Contains(HasSubstr(L"(1189/0x0")));
    EXPECT_EQ(1u, store.Size());
    store.ExpireAll();  // before the foreign object goes
}

TEST_F(BusyHandlerTest, AfterUnregisterTheEntryOnlyTraces) {
    QZSTD::DefServerBusyHandlerImpl::Unregister();
    EXPECT_EQ(nullptr, QZSTD::g_pfnServerBusyCallback.load());
    QZTEST::TraceCapture capture({{L"QZSVC_DSBH", 4}, {L"S", 1}});
    // Called directly, because BusyCall would stop at the null callback. This is the path of a
    // caller that kept the function pointer past Unregister.
    QZSTD::DefServerBusyHandlerImpl::ServerBusyHandler(L"S", L"1", L"2", "f.cpp", 9, 3);
    EXPECT_THAT(capture.Texts(),
                ElementsAre(L"QZSTD::DefServerBusyHandlerImpl::ServerBusyHandler: Attempt to call "
                            L"uninitialized OnServerBusyHandler -- forgot to call "
                            L"QZSTD_DefaultServerBusyHandlerRegister ?"));
    QZSTD::DefServerBusyHandlerImpl::Register();  // for the fixture's Unregister
}

// Runs without the fixture, as the check comes before the slot is read and needs no store.
TEST(TimeoutStoreTest, TheGetterChecksItsOutParameter) {
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([] {
        // Any non-null value will do: the getter wants an empty pointer to fill and refuses this
        // one without following it.
        QZTMSG::TimeoutStore* pStore = reinterpret_cast<QZTMSG::TimeoutStore*>(8);
        QZTMSG_GetTimeoutStore(&pStore);
    });
    ASSERT_TRUE(pError);
    EXPECT_EQ(1187, pError->GetCode());
    EXPECT_THAT(std::wstring(pError->GetMessageText()), HasSubstr(L"ppStore"));
}

}  // namespace
