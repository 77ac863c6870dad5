/*
 * Tests how host and domain names are computed, cached and traced at start-up, with the system
 * calls replaced by fakes. The fixture routes the host and domain queries to functions that copy
 * strings held in globals, so a test picks a name by assigning the global before the call. One
 * group of tests checks the computed values and the parameter rules, another the cache and the
 * start-up traces. Two tests make a chosen security call fail through a scoped object, to see
 * whether the error reaches the caller or is absorbed by start-up.
 */
#include "std/hstd/hostinfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/security.h"
#include "platform/syscalls.h"
#include "std/base/init.h"
#include "std/conf/configflags.h"
#include "std/conf/dataroot.h"
#include "std/startup/startup.h"
#include "std/stress/suffix.h"
#include "tests/support/caught_error.h"
#include "tests/support/trace_capture.h"
#include "windows.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// The host and NIS domain names the layer is given, and how often the host
// name was read.
const char* g_pszHost = "box1.example.org";
const char* g_pszDomain = "";
int g_nHostCalls = 0;

// Reports success even when the name does not fit: strncpy then fills all cb bytes and writes no
// terminator, so the return value tells the caller nothing about truncation. A shorter name is
// padded with zeros up to cb. The counter makes a second attempt with another buffer visible to
// the test.
int FakeHostName(char* pName, size_t cb) {
    ++g_nHostCalls;
    strncpy(pName, g_pszHost, cb);
    return 0;
}

int FakeDomainName(char* pName, size_t cb) {
    strncpy(pName, g_pszDomain, cb);
    return 0;
}

class HostInfoTest : public ::testing::Test {
protected:
    // As members of the fixture, both replacements are in place before a test body starts.
    QZPLAT::ScopedSysCall<int (*)(char*, size_t)> m_host{&QZPLAT::g_sys.gethostname, &FakeHostName};
    QZPLAT::ScopedSysCall<int (*)(char*, size_t)> m_domain{&QZPLAT::g_sys.getdomainname,
                                                           &FakeDomainName};
};

TEST_F(HostInfoTest, ComputesUpperCaseNetBiosNameAndWorkgroup) {
    // Expected results follow three rules: the host name is cut at the first dot, put in upper
    // case and limited to 15 characters. So "twenty-characters-xy" becomes "TWENTY-CHARACTE",
    // while the NIS name keeps its dot and full length.
    struct Row {
        const char* pszHost;
        const char* pszNis;
        const wchar_t* pszHostName;
        const wchar_t* pszDomainName;
        int nHostCalls;
    } rows[] = {
        {"box1.example.org", "", L"BOX1", L"WORKGROUP", 1},
        // 15 characters and the terminator do not fit the first buffer.
        {"fifteen-chars-x", "", L"FIFTEEN-CHARS-X", L"WORKGROUP", 2},
        {"twenty-characters-xy", "", L"TWENTY-CHARACTE", L"WORKGROUP", 2},
        {"lower", "corp.example", L"LOWER", L"CORP.EXAMPLE", 1},
    };
    for (const Row& row : rows) {
        g_pszHost = row.pszHost;
        g_pszDomain = row.pszNis;
        // Counted afresh for each row, so that nHostCalls covers one computation.
        g_nHostCalls = 0;
        std::wstring wstrHost;
        std::wstring wstrDomain;
        bool bWorkgroup = false;
        QZSTD_ComputeHostAndDomainName(wstrHost, &wstrDomain, &bWorkgroup);
        EXPECT_EQ(wstrHost, row.pszHostName) << row.pszHost;
        EXPECT_EQ(wstrDomain, row.pszDomainName) << row.pszHost;
        EXPECT_TRUE(bWorkgroup) << row.pszHost;
        EXPECT_EQ(g_nHostCalls, row.nHostCalls) << row.pszHost;
    }
    // The two optional results may be null. The globals still hold the last row, hence the
    // expected "LOWER".
    std::wstring wstrHost;
    QZSTD_ComputeHostAndDomainName(wstrHost, nullptr, nullptr);
    EXPECT_EQ(wstrHost, L"LOWER");
}

TEST_F(HostInfoTest, FailoverClusterInstanceIsNamedByItsConfiguration) {
    // With this suffix set, the name no longer comes from the faked host call: without a
    // configured address the answer is "loopback".
    QZSTD::SetLlSuffix(L"qzfoc1");
    std::wstring wstrHost;
    // Both results start with values other than the expected ones, so the checks show that they
    // are written and not merely left alone.
    std::wstring wstrDomain = L"x";
    bool bWorkgroup = true;
    QZSTD_ComputeHostAndDomainName(wstrHost, &wstrDomain, &bWorkgroup);
    EXPECT_EQ(wstrHost, L"loopback");
    EXPECT_EQ(wstrDomain, L"");
    EXPECT_FALSE(bWorkgroup);

    // A configured address, kept as a flag file of the failover-cluster
    // instance's store, is returned exactly as configured.
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = QZSTD_GetCoreConfigFlags2(L"qzfoc");
    ASSERT_TRUE(pFlags);
    pFlags->SaveFlag(L"qzfoc_server_address", L"Node-A");
    // The path is put together by hand from the data root, to prove that the flag lands in the
    // store named qzfoc, without the trailing 1 of the suffix.
    const std::wstring wstrFile = GetDefaultDir_(QZSTD_GetDefaultDataRootPattern(), true) +
                                  L".core/.independent/qzfoc/qzfoc_server_address";
    EXPECT_NE(GetFileAttributesW(wstrFile.c_str()), INVALID_FILE_ATTRIBUTES) << wstrFile;
    QZSTD_ComputeHostAndDomainName(wstrHost, &wstrDomain, &bWorkgroup);
    EXPECT_EQ(wstrHost, L"Node-A");
    EXPECT_EQ(wstrDomain, L"");
    // Puts the suffix back so that it does not carry over into a test run later in the same
    // process.
    QZSTD::SetLlSuffix(L"");
}

// Expects nothing cached on entry, since a cached name would be served without reaching the
// failing call.
TEST_F(HostInfoTest, LsaFailureReachesTheCallerAndLeavesTheCacheEmpty) {
    g_pszHost = "first";
    {
        // The failure is confined to this block; the queries after it must succeed.
        QZPLAT::ScopedSecurityCallFailure fail(QZPLAT::SecurityCall::kLsaOpenPolicy,
                                               static_cast<DWORD>(STATUS_ACCESS_DENIED));
        std::wstring wstrHost;
        const QZTEST::CaughtError caught =
            QZTEST::CatchError([&] { QZSTD_GetHostAndDomainName(wstrHost, nullptr, nullptr); });
        EXPECT_EQ(caught.wstrModule, L"QZSTD");
        EXPECT_EQ(caught.nCode, 1184);  // access denied
    }
    // A name different from the failed attempt tells the two apart: "FIRST" here would mean that
    // the failed call had left something in the cache.
    g_pszHost = "second";
    std::wstring wstrHost;
    std::wstring wstrDomain;
    bool bWorkgroup = false;
    QZSTD_GetHostAndDomainName(wstrHost, &wstrDomain, &bWorkgroup);
    EXPECT_EQ(wstrHost, L"SECOND");
    // Computed once, then served from the cache.
    g_pszHost = "third";
    QZSTD_GetHostAndDomainName(wstrHost, nullptr, nullptr);
    EXPECT_EQ(wstrHost, L"SECOND");
}

TEST_F(HostInfoTest, DomainQueryWantsAnEmptyOutPointer) {
    // Any non-null pointer will do to break the precondition, so a local structure is enough. The
    // call must refuse it with the bad-parameter code and name the parameter in the message.
    POLICY_PRIMARY_DOMAIN_INFO info = {};
    PPOLICY_PRIMARY_DOMAIN_INFO pInfo = &info;
    bool bWorkgroup = false;
    std::wstring wstrMessage;
    EXPECT_EQ(QZTEST::CatchErrorCode([&] { QZSTD_GetDomainNameAndSID(&pInfo, bWorkgroup); },
                                     &wstrMessage),
              1187);
    EXPECT_THAT(wstrMessage, HasSubstr(L"pPolicyPrimaryDomainInfo"));
}

TEST_F(HostInfoTest, StartUpTracesHostInformationAndLocale) {
    g_pszHost = "tracer.example.org";
    // Capturing starts before initialisation because the expected lines are written during it.
    QZTEST::TraceCapture capture({{L"QZSTD", 1}});
    QZSTD_Initialize();
    QZSTD_Deinitialize();
    EXPECT_THAT(capture.Texts(),
                Contains(L" Current host info: NetBIOS name: 'TRACER' Domain name: 'WORKGROUP' "
                         L"Domain type: 'workgroup' "));
    EXPECT_THAT(capture.Texts(),
                Contains(L"Default codepage: 65001, Default LCID: 1033, Default LangID: 1033 "));
}

TEST_F(HostInfoTest, StartUpGoesOnWhenTheHostInformationFails) {
    // The injected error must not leave QZSTD_Initialize: an exception escaping from it would fail
    // this test before the checks below.
    QZPLAT::ScopedSecurityCallFailure fail(QZPLAT::SecurityCall::kLsaQueryInformationPolicy,
                                           static_cast<DWORD>(STATUS_NO_MEMORY));
    QZTEST::TraceCapture capture({{L"QZSTD", 1}});
    QZSTD_Initialize();
    QZSTD_Deinitialize();
    bool bCaught = false;
    for (const std::wstring& text : capture.Texts()) {
        // The error has to leave a trace naming the function that absorbed it, and the normal host
        // line must be absent.
        if (text.find(L"QZSTD_Initialize") != std::wstring::npos) bCaught = true;
        EXPECT_EQ(text.find(L"Current host info"), std::wstring::npos);
    }
    EXPECT_TRUE(bCaught);
}

}  // namespace
