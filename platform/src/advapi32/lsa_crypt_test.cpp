/*
 * Tests the LSA policy calls and the CryptoAPI random source without depending on the machine's
 * own domain or entropy. Scoped objects put fakes in place of getdomainname and getrandom, or make
 * one chosen call fail with a given code, and each lasts as long as its block. The fakes take no
 * context argument, so what they answer is steered through file-level variables. The open-handle
 * and open-context counts show that what was opened was also given back.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/security.h"
#include "platform/syscalls.h"
#include "win/lsa.h"
#include "win/wincrypt.h"

namespace {

// Not owned. The test points it at a string literal before each query, and the fake reads it at
// call time.
const char* g_pszDomain = "";

// strncpy zero-fills the rest of the buffer but adds no terminator when the name takes up all cb
// bytes, so names used here must be shorter than cb.
int FakeDomainName(char* pName, size_t cb) {
    strncpy(pName, g_pszDomain, cb);
    return 0;
}

// The primary domain as the framework reads it: open, query, close.
std::wstring QueryPrimaryDomain(bool* pbNullSid) {
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE hPolicy = nullptr;
    EXPECT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_VIEW_LOCAL_INFORMATION, &hPolicy),
              STATUS_SUCCESS);
    void* pBuffer = nullptr;
    EXPECT_EQ(LsaQueryInformationPolicy(hPolicy, PolicyPrimaryDomainInformation, &pBuffer),
              STATUS_SUCCESS);
    const auto* pInfo = static_cast<POLICY_PRIMARY_DOMAIN_INFO*>(pBuffer);
    // Length counts bytes, not characters: with a 4-byte wchar_t, "corp.example" has Length 48 and
    // gives 12 characters. The name is copied because pInfo points into the buffer freed below.
    std::wstring name(pInfo->Name.Buffer, pInfo->Name.Length / sizeof(wchar_t));
    // Length leaves out the terminator, which must still follow the last counted character.
    EXPECT_EQ(pInfo->Name.Buffer[name.size()], L'\0');
    *pbNullSid = pInfo->Sid == nullptr;
    EXPECT_EQ(LsaFreeMemory(pBuffer), STATUS_SUCCESS);
    EXPECT_EQ(LsaClose(hPolicy), STATUS_SUCCESS);
    return name;
}

TEST(LsaTest, PrimaryDomainIsTheNisDomainElseTheWorkgroup) {
    QZPLAT::ScopedSysCall fake(&QZPLAT::g_sys.getdomainname, &FakeDomainName);
    // Taken as a baseline, so the check at the end finds handles leaked by these queries whatever
    // was open before.
    const uint32_t nOpen = QZPLAT::GetOpenLsaPolicyCount();
    struct Row {
        const char* pszNis;
        // Linux reports "(none)" when no NIS domain is set, so it must count as no domain, just
        // like an empty name.
        const wchar_t* pszExpected;
    } rows[] = {{"corp.example", L"corp.example"}, {"", L"WORKGROUP"}, {"(none)", L"WORKGROUP"}};
    for (const Row& row : rows) {
        g_pszDomain = row.pszNis;
        bool bNullSid = false;
        EXPECT_EQ(QueryPrimaryDomain(&bNullSid), row.pszExpected);
        EXPECT_TRUE(bNullSid);
    }
    EXPECT_EQ(QZPLAT::GetOpenLsaPolicyCount(), nOpen);
}

TEST(LsaTest, ChosenStatusesAndBadArguments) {
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE hPolicy = nullptr;
    {
        QZPLAT::ScopedSecurityCallFailure fail(QZPLAT::SecurityCall::kLsaOpenPolicy,
                                               static_cast<DWORD>(STATUS_ACCESS_DENIED));
        EXPECT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_VIEW_LOCAL_INFORMATION, &hPolicy),
                  STATUS_ACCESS_DENIED);
        // hPolicy is still null from its declaration, which shows that the failed open stored no
        // handle.
        EXPECT_EQ(hPolicy, nullptr);
    }
    ASSERT_EQ(LsaOpenPolicy(nullptr, &attributes, POLICY_VIEW_LOCAL_INFORMATION, &hPolicy),
              STATUS_SUCCESS);
    void* pBuffer = nullptr;
    {
        QZPLAT::ScopedSecurityCallFailure fail(QZPLAT::SecurityCall::kLsaQueryInformationPolicy,
                                               static_cast<DWORD>(STATUS_NO_MEMORY));
        EXPECT_EQ(LsaQueryInformationPolicy(hPolicy, PolicyPrimaryDomainInformation, &pBuffer),
                  STATUS_NO_MEMORY);
        EXPECT_EQ(pBuffer, nullptr);
    }
    EXPECT_EQ(LsaQueryInformationPolicy(hPolicy, PolicyAccountDomainInformation, &pBuffer),
              STATUS_INVALID_PARAMETER);
    EXPECT_EQ(LsaClose(hPolicy), STATUS_SUCCESS);
    // The first close ended the handle, so a second close and a query through it must both be
    // refused.
    EXPECT_EQ(LsaClose(hPolicy), STATUS_INVALID_HANDLE);
    EXPECT_EQ(LsaQueryInformationPolicy(hPolicy, PolicyPrimaryDomainInformation, &pBuffer),
              STATUS_INVALID_HANDLE);

    EXPECT_EQ(LsaNtStatusToWinError(STATUS_SUCCESS), 0u);
    EXPECT_EQ(LsaNtStatusToWinError(STATUS_ACCESS_DENIED), 5u);
    EXPECT_EQ(LsaNtStatusToWinError(STATUS_NO_MEMORY), 8u);
    // A status with no Win32 counterpart gives 317, ERROR_MR_MID_NOT_FOUND.
    EXPECT_EQ(LsaNtStatusToWinError(static_cast<NTSTATUS>(0xC0DE0001)), 317u);
}

int g_nRandomCalls = 0;

// Hands out at most 3 bytes a call and is interrupted every other call.
ssize_t ShortRandom(void* pBuffer, size_t n, unsigned) {
    // Even counts fail, so the first call is interrupted. A caller that asks for the remaining
    // bytes each time fills 10 bytes in eight calls: four interruptions and reads of 3, 3, 3 and
    // 1.
    if (g_nRandomCalls++ % 2 == 0) {
        errno = EINTR;
        return -1;
    }
    const size_t nGive = n < 3 ? n : 3;
    memset(pBuffer, 0xA5, nGive);
    return static_cast<ssize_t>(nGive);
}

ssize_t FailRandom(void*, size_t, unsigned) {
    errno = EIO;
    return -1;
}

TEST(CryptTest, RandomBytesFillTheWholeBuffer) {
    HCRYPTPROV hProv = 0;
    ASSERT_TRUE(CryptAcquireContextW(&hProv, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL,
                                     CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(QZPLAT::GetOpenCryptContextCount(), 1u);
    {
        QZPLAT::ScopedSysCall shortReads(&QZPLAT::g_sys.getrandom, &ShortRandom);
        // Zeroed so that a byte the short reads never reached differs from 0xA5.
        BYTE buffer[10] = {};
        EXPECT_TRUE(CryptGenRandom(hProv, sizeof buffer, buffer));
        for (BYTE b : buffer) EXPECT_EQ(b, 0xA5);
    }
    {
        QZPLAT::ScopedSysCall fail(&QZPLAT::g_sys.getrandom, &FailRandom);
        BYTE buffer[4];
        EXPECT_FALSE(CryptGenRandom(hProv, sizeof buffer, buffer));
        EXPECT_EQ(GetLastError(), 1117u);  // EIO
    }
    {
        QZPLAT::ScopedSecurityCallFailure fail(QZPLAT::SecurityCall::kCryptGenRandom, 1450);
        BYTE buffer[4];
        EXPECT_FALSE(CryptGenRandom(hProv, sizeof buffer, buffer));
        EXPECT_EQ(GetLastError(), 1450u);
    }
    EXPECT_TRUE(CryptReleaseContext(hProv, 0));
    EXPECT_EQ(QZPLAT::GetOpenCryptContextCount(), 0u);
    BYTE b;
    // The released handle must be refused by both calls. The error is read before the second one,
    // which may set its own.
    EXPECT_FALSE(CryptGenRandom(hProv, 1, &b));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(CryptReleaseContext(hProv, 0));
}

TEST(CryptTest, OnlyVerificationContextsAreAcquired) {
    HCRYPTPROV hProv = 0;
    EXPECT_FALSE(CryptAcquireContextW(&hProv, L"keys", nullptr, PROV_RSA_FULL, 0));
    // The flag is right here, so the refusal comes from provider type 24.
    EXPECT_FALSE(CryptAcquireContextW(&hProv, nullptr, nullptr, 24, CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), NTE_BAD_PROV_TYPE);
    // The arguments below succeed in the test above, so only the forced code 5 can make this call
    // fail.
    QZPLAT::ScopedSecurityCallFailure fail(QZPLAT::SecurityCall::kCryptAcquireContext, 5);
    EXPECT_FALSE(CryptAcquireContextW(&hProv, nullptr, MS_DEF_PROV_W, PROV_RSA_FULL,
                                      CRYPT_VERIFYCONTEXT));
    EXPECT_EQ(GetLastError(), 5u);
    EXPECT_EQ(hProv, 0u);
}

}  // namespace
