// Host and domain information, computed once and cached (see
// std/hstd/hostinfo.h).
#include "std/hstd/hostinfo.h"

#include <atomic>

#include "std/base/guardbuf.h"
#include "std/base/init.h"
#include "std/conf/configflags.h"
#include "std/err/syserr.h"
#include "std/err/throw.h"
#include "std/stress/suffix.h"
#include "std/strings/conv.h"
#include "windows.h"

namespace {

// The cache.  The strings live until process exit; everything is read and
// written under the global critical section, except the computed byte,
// which is read without it to skip the computation.
struct HostInfoCache {
    std::wstring wstrHostName;
    std::wstring wstrDomainName;
    bool bWorkgroup = false;
    // Goes from 0 to 1 after the first successful computation and is never reset, so a later
    // change of the host or domain name is not seen until the process restarts.
    std::atomic<uint8_t> nComputed{0};
};

HostInfoCache& Cache() {
    static HostInfoCache* const pCache = new HostInfoCache;  // never destroyed
    return *pCache;
}

// The failover-cluster instance's host name: a flag of the framework-wide
// store, section "qzfoc".
constexpr wchar_t c_szwClusterSection[] = L"qzfoc";
constexpr wchar_t c_szwServerAddressFlag[] = L"qzfoc_server_address";
constexpr wchar_t c_szwDefaultServerAddress[] = L"loopback";
std::wstring ConfiguredServerAddress();

// The defaults are evaluated where the function is called, so the error names the failing LSA
// call's line and not this helper.
[[noreturn]] void ThrowLsaStatus(NTSTATUS status, const char* szFile = __builtin_FILE(),
                                 int32_t nLine = __builtin_LINE()) {
    // LSA functions return an NTSTATUS and do not set the last error. Access denied, 0xC0000022,
    // becomes Win32 5 here and then 1184 through the map flag.
    QZSTD_ThrowWin32ErrorCode(LsaNtStatusToWinError(status), true, szFile, nLine);
}

}  // namespace

std::wstring QZSTD_ToUpperWString(const std::wstring& wstr) {
    std::wstring wstrUpper;
    QZSTD_TransformWString(wstr.c_str(), wstrUpper, 0xFFFFFFFF, &CharUpperBuffW);
    return wstrUpper;
}

// On success the caller owns the returned structure and must free it with LsaFreeMemory. On a
// throw the output pointer is not set.
void QZSTD_GetDomainNameAndSID(PPOLICY_PRIMARY_DOMAIN_INFO* ppPolicyPrimaryDomainInfo,
                               bool& bWorkgroup) {
    QZSTD_CheckOutParam(ppPolicyPrimaryDomainInfo, "pPolicyPrimaryDomainInfo");
    LSA_OBJECT_ATTRIBUTES attributes = {};
    LSA_HANDLE hPolicy = nullptr;
    NTSTATUS status = LsaOpenPolicy(nullptr, &attributes, POLICY_VIEW_LOCAL_INFORMATION, &hPolicy);
    if (status != STATUS_SUCCESS) {
        ThrowLsaStatus(status);
    }
    // The policy handle is closed on every way out.
    struct PolicyCloser {
        LSA_HANDLE h;
        ~PolicyCloser() { LsaClose(h); }
    } closer{hPolicy};
    void* pBuffer = nullptr;
    status = LsaQueryInformationPolicy(hPolicy, PolicyPrimaryDomainInformation, &pBuffer);
    if (status != STATUS_SUCCESS) {
        ThrowLsaStatus(status);
    }
    auto* pInfo = static_cast<PPOLICY_PRIMARY_DOMAIN_INFO>(pBuffer);
    if (!(pInfo && pInfo->Name.Buffer && pInfo->Name.Length > 0)) {
        // Freed before the throw, because the caller never receives the buffer in this case.
        LsaFreeMemory(pBuffer);
        QZSTD_ThrowAssertFailed(
            "pPolicyPrimaryDomainInfo && pPolicyPrimaryDomainInfo->Name.Buffer "
            "&& pPolicyPrimaryDomainInfo->Name.Length > 0");
    }
    // A machine that is not joined to a domain has no domain SID; Name then holds the workgroup's
    // name.
    bWorkgroup = pInfo->Sid == nullptr;
    *ppPolicyPrimaryDomainInfo = pInfo;
}

void GetDomainNameAndType(std::wstring& wstrDomainName, bool& bWorkgroup) {
    PPOLICY_PRIMARY_DOMAIN_INFO pInfo = nullptr;
    QZSTD_GetDomainNameAndSID(&pInfo, bWorkgroup);
    // Length counts bytes, and the buffer need not be zero-terminated: a Length of 12 allows 6
    // characters. The loop below stops earlier if it meets a terminator.
    const size_t nMax = pInfo->Name.Length / sizeof(wchar_t);
    size_t n = 0;
    while (n < nMax && pInfo->Name.Buffer[n] != L'\0') ++n;
    wstrDomainName.assign(pInfo->Name.Buffer, n);
    LsaFreeMemory(pInfo);
}

void QZSTD_ComputeHostAndDomainName(std::wstring& wstrHostName, std::wstring* pwstrDomainName,
                                    bool* pbWorkgroup) {
    // In this mode neither the computer name nor LSA is queried. The configured address is
    // returned as it stands, without the upper-casing done below, and the domain name is empty.
    if (QZSTD::GetClusterModeFromLlSuffix() == 2) {
        wstrHostName = ConfiguredServerAddress();
        if (pwstrDomainName != nullptr) pwstrDomainName->clear();
        // A cluster instance is not a workgroup member (the flag would
        // otherwise be left as the caller had it, and cached).
        if (pbWorkgroup != nullptr) *pbWorkgroup = false;
        return;
    }
    // On a cluster node the plain NetBIOS name can be that of the virtual server, while the
    // physical one always names the machine itself.
    const COMPUTER_NAME_FORMAT format =
        QZSTD::IsClusterLlSuffix() ? ComputerNameNetBIOS : ComputerNamePhysicalNetBIOS;
    GuardedMemBuffer<wchar_t> oComputerName;
    // The size passed to GetComputerNameExW includes the terminator. A name of 15 characters needs
    // 16, so the first call fails with ERROR_MORE_DATA, sets nSize to 16, and the second attempt
    // uses a buffer of that size.
    DWORD nSize = MAX_COMPUTERNAME_LENGTH;
    if (oComputerName.Allocate(nSize) == nullptr) {
        QZSTD_ThrowWin32ErrorCode(ERROR_NOT_ENOUGH_MEMORY, true);
    }
    if (!GetComputerNameExW(format, oComputerName.GetData(), &nSize)) {
        const DWORD dwError = GetLastError();
        if (dwError != ERROR_MORE_DATA) {
            QZSTD_ThrowWin32ErrorCode(dwError, true);
        }
        if (oComputerName.Allocate(nSize) == nullptr) {
            QZSTD_ThrowWin32ErrorCode(ERROR_NOT_ENOUGH_MEMORY, true);
        }
        if (!GetComputerNameExW(format, oComputerName.GetData(), &nSize)) {
            QZSTD_ThrowLastError(true);
        }
    }
    // The string constructor below reads up to the terminator, so its presence is checked first.
    QZSTD_CHECK(oComputerName.IfZeroTerminated());
    std::wstring wstrHost(oComputerName.GetData());

    // A caller that wants only the host name is spared the LSA query and its possible failures.
    if (pwstrDomainName != nullptr || pbWorkgroup != nullptr) {
        std::wstring wstrDomain;
        bool bWorkgroup = false;
        GetDomainNameAndType(wstrDomain, bWorkgroup);
        if (pbWorkgroup != nullptr) *pbWorkgroup = bWorkgroup;
        if (pwstrDomainName != nullptr) *pwstrDomainName = QZSTD_ToUpperWString(wstrDomain);
    }
    // Assigned last, so a failure in the domain query leaves the caller's host name unchanged.
    wstrHostName = QZSTD_ToUpperWString(wstrHost);
}

void QZSTD_GetHostAndDomainName(std::wstring& wstrHostName, std::wstring* pwstrDomainName,
                                bool* pbWorkgroup) {
    HostInfoCache& cache = Cache();
    if (cache.nComputed.load(std::memory_order_acquire) == 0) {
        std::wstring wstrHost;
        std::wstring wstrDomain;
        bool bWorkgroup = false;
        // Runs without the lock, so several first callers may compute at once and the last to
        // store wins. All three values are requested even if this caller passed null, since the
        // cache serves later callers too. If this throws, the flag stays 0 and the next call tries
        // again.
        QZSTD_ComputeHostAndDomainName(wstrHost, &wstrDomain, &bWorkgroup);
        QZSTD::GlobalLockGuard lock;
        cache.wstrHostName = std::move(wstrHost);
        cache.wstrDomainName = std::move(wstrDomain);
        cache.bWorkgroup = bWorkgroup;
        // Set after the fields are filled; a thread that reads 1 skips the computation and relies
        // on them.
        cache.nComputed.exchange(1, std::memory_order_acq_rel);
    }
    // The lock above ended with its block. It is taken again for copying, because another first
    // caller may still be storing its results.
    QZSTD::GlobalLockGuard lock;
    wstrHostName = cache.wstrHostName;
    if (pwstrDomainName != nullptr) *pwstrDomainName = cache.wstrDomainName;
    if (pbWorkgroup != nullptr) *pbWorkgroup = cache.bWorkgroup;
}

namespace {

std::wstring ConfiguredServerAddress() {
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pSettings = QZSTD_GetCoreConfigFlags2(c_szwClusterSection);
    QZSTD_CHECK(!!pSettings);
    return pSettings->LoadFlag(c_szwServerAddressFlag, c_szwDefaultServerAddress);
}

}  // namespace
