// The LSA policy calls (see win/lsa.h): the machine's primary domain.
#include "win/lsa.h"

#include <limits.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "chosen_failure.h"
#include "platform/handle.h"
#include "platform/syscalls.h"
#include "platform/utf.h"

namespace {

// Relaxed order is enough, since the number guards no other data.
constinit std::atomic<uint32_t> g_nOpenPolicies{0};

// The count follows the object's life: it falls when the last reference goes, which may be later
// than LsaClose if something still holds one.
class LsaPolicyObject final : public QZPLAT::HandleObject {
public:
    LsaPolicyObject() { g_nOpenPolicies.fetch_add(1, std::memory_order_relaxed); }
    ~LsaPolicyObject() override { g_nOpenPolicies.fetch_sub(1, std::memory_order_relaxed); }
};

// Zero lets the calling function go on; any other value is returned as its status before it does
// its work.
NTSTATUS ChosenStatus(QZPLAT::SecurityCall call) {
    return static_cast<NTSTATUS>(QZPLAT::TakeChosenFailure(call));
}

// The primary domain's name: the NIS domain when one is set, else the
// workgroup every Linux machine is taken to be in.
std::wstring PrimaryDomainName() {
    // Zeroed and passed one byte short, so the name is terminated even if it fills the whole size
    // given.
    char szDomain[HOST_NAME_MAX + 2] = {};
    // Linux reports "(none)" when no domain name was set, so that counts as unset, like an empty
    // name or a failed call.
    if (QZPLAT::g_sys.getdomainname(szDomain, sizeof szDomain - 1) == 0 &&
        szDomain[0] != '\0' && strcmp(szDomain, "(none)") != 0) {
        return QZPLAT::Utf8ToWide(szDomain);
    }
    return L"WORKGROUP";
}

}  // namespace

namespace QZPLAT {

uint32_t GetOpenLsaPolicyCount() { return g_nOpenPolicies.load(std::memory_order_relaxed); }

}  // namespace QZPLAT

extern "C" NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName,
                                  PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                                  ACCESS_MASK /*DesiredAccess*/, PLSA_HANDLE PolicyHandle) {
    // Only the local machine is served: SystemName may be null or have length 0, and its buffer is
    // never read.
    if (PolicyHandle == nullptr || ObjectAttributes == nullptr ||
        (SystemName != nullptr && SystemName->Length != 0)) {
        return STATUS_INVALID_PARAMETER;
    }
    // Comes after the argument checks, so bad arguments neither use up a chosen failure nor return
    // its status.
    if (const NTSTATUS status = ChosenStatus(QZPLAT::SecurityCall::kLsaOpenPolicy)) {
        return status;
    }
    std::shared_ptr<LsaPolicyObject> pPolicy(new (std::nothrow) LsaPolicyObject);
    if (!pPolicy) return STATUS_NO_MEMORY;
    *PolicyHandle = QZPLAT::RegisterHandle(std::move(pPolicy));
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE PolicyHandle,
                                              POLICY_INFORMATION_CLASS InformationClass,
                                              PVOID* Buffer) {
    // *Buffer is written only on success, at the very end; after an error it keeps its old value.
    if (Buffer == nullptr || InformationClass != PolicyPrimaryDomainInformation) {
        return STATUS_INVALID_PARAMETER;
    }
    if (!QZPLAT::LookupHandle<LsaPolicyObject>(PolicyHandle)) {
        return STATUS_INVALID_HANDLE;
    }
    if (const NTSTATUS status = ChosenStatus(QZPLAT::SecurityCall::kLsaQueryInformationPolicy)) {
        return status;
    }
    const std::wstring name = PrimaryDomainName();
    // One block: the record, then the name with its terminator.
    const size_t cbName = name.size() * sizeof(wchar_t);
    auto* pInfo = static_cast<POLICY_PRIMARY_DOMAIN_INFO*>(
        malloc(sizeof(POLICY_PRIMARY_DOMAIN_INFO) + cbName + sizeof(wchar_t)));
    if (pInfo == nullptr) return STATUS_NO_MEMORY;
    // The name starts right behind the record in the same block, so a single LsaFreeMemory
    // releases both and Name.Buffer must not be freed by itself.
    auto* pszName = reinterpret_cast<wchar_t*>(pInfo + 1);
    name.copy(pszName, name.size());
    pszName[name.size()] = L'\0';
    // Both lengths are in bytes, and Length leaves out the terminator: with a 4-byte wchar_t,
    // "WORKGROUP" gives 36 and 40.
    pInfo->Name.Length = static_cast<USHORT>(cbName);
    pInfo->Name.MaximumLength = static_cast<USHORT>(cbName + sizeof(wchar_t));
    pInfo->Name.Buffer = pszName;
    pInfo->Sid = nullptr;  // a workgroup member
    *Buffer = pInfo;
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS LsaFreeMemory(PVOID Buffer) {
    // Pairs with the malloc in LsaQueryInformationPolicy; a null Buffer does nothing and still
    // succeeds.
    free(Buffer);
    return STATUS_SUCCESS;
}

extern "C" NTSTATUS LsaClose(LSA_HANDLE ObjectHandle) {
    // Looked up first, so that a handle which is not an open policy is refused and not
    // unregistered.
    if (!QZPLAT::LookupHandle<LsaPolicyObject>(ObjectHandle)) {
        return STATUS_INVALID_HANDLE;
    }
    QZPLAT::UnregisterHandle(ObjectHandle);
    return STATUS_SUCCESS;
}

extern "C" ULONG LsaNtStatusToWinError(NTSTATUS Status) {
    // Compared as unsigned, because the error statuses have their top bit set and are negative as
    // NTSTATUS; the casts in the labels match this.
    switch (static_cast<uint32_t>(Status)) {
        case STATUS_SUCCESS: return ERROR_SUCCESS;
        case static_cast<uint32_t>(STATUS_ACCESS_DENIED): return ERROR_ACCESS_DENIED;
        case static_cast<uint32_t>(STATUS_INVALID_HANDLE): return ERROR_INVALID_HANDLE;
        case static_cast<uint32_t>(STATUS_INVALID_PARAMETER): return ERROR_INVALID_PARAMETER;
        case static_cast<uint32_t>(STATUS_NO_MEMORY): return ERROR_NOT_ENOUGH_MEMORY;
        case static_cast<uint32_t>(STATUS_NOT_IMPLEMENTED): return ERROR_INVALID_FUNCTION;
        case static_cast<uint32_t>(STATUS_INSUFFICIENT_RESOURCES): return 1450;  // ERROR_NO_SYSTEM_RESOURCES
        // A status without a case of its own gets this one code and is never passed through.
        default: return 317;  // ERROR_MR_MID_NOT_FOUND
    }
}
