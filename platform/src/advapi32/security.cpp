// Process tokens and absolute security descriptors.
//
// A token is a handle object holding the effective uid and gid at the time
// it was opened; its information classes are built from them on each
// request.  Descriptors are plain memory owned by the caller; the layer only
// fills in their fields.
#include "win/security.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "chosen_failure.h"
#include "platform/handle.h"
#include "platform/security.h"

namespace {

// --- Chosen failures ---------------------------------------------------------

struct CallFailure {
    // Zero means no failure is chosen, so 0 can't itself be used as a chosen code.
    std::atomic<DWORD> dwError{0};
    // Calls still to be let through before dwError is handed out. It counts down only while
    // dwError is set.
    std::atomic<uint32_t> nSkip{0};
};

// Indexed by the value of SecurityCall, so kCount must stay greater than each real call's value.
constinit CallFailure g_aFailures[static_cast<uint32_t>(QZPLAT::SecurityCall::kCount)];

// --- Tokens ------------------------------------------------------------------

constinit std::atomic<uint32_t> g_nOpenTokens{0};

// The ids are a snapshot: a later change of the process's effective user doesn't alter a token
// that is already open. The open count follows the life of the object, so a token still held by a
// running GetTokenInformation counts even if its handle has been closed meanwhile.
class TokenObject final : public QZPLAT::HandleObject {
public:
    TokenObject(DWORD dwAccess, uid_t uid, gid_t gid)
        : m_dwAccess(dwAccess), m_uid(uid), m_gid(gid) {
        g_nOpenTokens.fetch_add(1, std::memory_order_relaxed);
    }
    ~TokenObject() override { g_nOpenTokens.fetch_sub(1, std::memory_order_relaxed); }

    // The access asked for at opening, stored unchecked. GetTokenInformation tests it for
    // TOKEN_QUERY on each read.
    const DWORD m_dwAccess;
    const uid_t m_uid;
    const gid_t m_gid;
};

// S-1-22-1-<uid> (nKind 1) or S-1-22-2-<gid> (nKind 2).
std::vector<BYTE> UnixSid(DWORD dwKind, DWORD dwId) {
    const DWORD adwSubAuthority[2] = {dwKind, dwId};
    // 16 bytes: revision, subauthority count, six authority bytes, then two DWORDs. The vector
    // starts zeroed, so authority bytes 2 to 6 need no store.
    std::vector<BYTE> sid(8 + sizeof(adwSubAuthority));
    sid[0] = SID_REVISION;
    // The subauthority count. GetLengthSid derives the size from it, 8 + 4 * 2 = 16, so it must
    // match the array above.
    sid[1] = 2;
    sid[7] = 22;  // identifier authority 0:0:0:0:0:22, big-endian
    std::memcpy(sid.data() + 8, adwSubAuthority, sizeof(adwSubAuthority));
    return sid;
}

void AppendAllowAce(std::vector<BYTE>& acl, const std::vector<BYTE>& sid) {
    ACCESS_ALLOWED_ACE ace = {};
    ace.Header.AceType = ACCESS_ALLOWED_ACE_TYPE;
    // SidStart is the first DWORD of the SID itself, so the size counts from its offset; sizeof
    // would count those four bytes twice. With a 16-byte SID this gives 8 + 16 = 24.
    ace.Header.AceSize = static_cast<WORD>(offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid.size());
    ace.Mask = GENERIC_ALL;
    // Kept as an offset because the resize may move the storage.
    const size_t cbAt = acl.size();
    acl.resize(cbAt + ace.Header.AceSize);
    std::memcpy(acl.data() + cbAt, &ace, offsetof(ACCESS_ALLOWED_ACE, SidStart));
    std::memcpy(acl.data() + cbAt + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid.data(), sid.size());
}

// GENERIC_ALL for the token's user and for root.
std::vector<BYTE> DefaultDacl(uid_t uid) {
    // Reserves room for the header, which is filled in last, once the final size and ACE count are
    // known. Uid 1000 gives 8 + 24 + 24 = 56 bytes with two ACEs, uid 0 gives 32 bytes with one.
    std::vector<BYTE> acl(sizeof(ACL));
    AppendAllowAce(acl, UnixSid(1, uid));
    WORD wAceCount = 1;
    // For uid 0 the first ACE already names root, and a second would be a duplicate.
    if (uid != 0) {
        AppendAllowAce(acl, UnixSid(1, 0));
        ++wAceCount;
    }
    ACL header = {};
    header.AclRevision = ACL_REVISION;
    header.AclSize = static_cast<WORD>(acl.size());
    header.AceCount = wAceCount;
    std::memcpy(acl.data(), &header, sizeof(header));
    return acl;
}

// The information of one class: a structure of cbHead bytes whose first
// pointer leads to the body that follows it.  cbHead is 0 for a class the
// layer does not know.
struct TokenInfo {
    size_t cbHead = 0;
    std::vector<BYTE> body;
};

TokenInfo BuildTokenInfo(const TokenObject& token, TOKEN_INFORMATION_CLASS infoClass) {
    TokenInfo info;
    switch (infoClass) {
        case TokenUser:
            info.cbHead = sizeof(TOKEN_USER);
            info.body = UnixSid(1, token.m_uid);
            break;
        case TokenPrimaryGroup:
            info.cbHead = sizeof(TOKEN_PRIMARY_GROUP);
            info.body = UnixSid(2, token.m_gid);
            break;
        case TokenDefaultDacl:
            info.cbHead = sizeof(TOKEN_DEFAULT_DACL);
            info.body = DefaultDacl(token.m_uid);
            break;
        default:
            break;
    }
    return info;
}

// --- Descriptors -------------------------------------------------------------

// The descriptor as an initialised absolute one, else null with last error
// 1338 (87 for null).
SECURITY_DESCRIPTOR* AbsoluteDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor) {
    if (pSecurityDescriptor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* pSD = static_cast<SECURITY_DESCRIPTOR*>(pSecurityDescriptor);
    // Memory that was only zeroed has revision 0 and is refused here. A self-relative descriptor
    // holds offsets where the setters would store pointers, so it is refused too.
    if (pSD->Revision != SECURITY_DESCRIPTOR_REVISION || (pSD->Control & SE_SELF_RELATIVE) != 0) {
        SetLastError(ERROR_INVALID_SECURITY_DESCR);
        return nullptr;
    }
    return pSD;
}

void SetControlBit(SECURITY_DESCRIPTOR* pSD, SECURITY_DESCRIPTOR_CONTROL bit, BOOL bSet) {
    // The operators promote to int, hence the cast back to the narrower control type. Bits other
    // than the given one keep their value.
    pSD->Control = static_cast<SECURITY_DESCRIPTOR_CONTROL>(bSet ? (pSD->Control | bit)
                                                                 : (pSD->Control & ~bit));
}

}  // namespace

namespace QZPLAT {

// Returns the code the call must fail with, or 0 to let it run. With nSkip 1 the first call gets 0
// and lowers the count to 0; the calls after it get dwError until the failure is cleared or
// replaced.
DWORD TakeChosenFailure(SecurityCall call) {
    CallFailure& failure = g_aFailures[static_cast<uint32_t>(call)];
    // Pairs with the release store in FailSecurityCall, so a thread that sees the new code also
    // sees the skip count stored before it.
    const DWORD dwError = failure.dwError.load(std::memory_order_acquire);
    if (dwError == 0) {
        return 0;
    }
    uint32_t nSkip = failure.nSkip.load(std::memory_order_relaxed);
    while (nSkip > 0) {
        // A failed exchange reloads nSkip, and the loop tests it again, so racing callers can't
        // take the count below zero.
        if (failure.nSkip.compare_exchange_weak(nSkip, nSkip - 1, std::memory_order_relaxed)) {
            return 0;
        }
    }
    return dwError;
}

void FailSecurityCall(SecurityCall call, DWORD dwError, uint32_t nSkip) {
    CallFailure& failure = g_aFailures[static_cast<uint32_t>(call)];
    // The skip count must be stored before the code. In the other order a call could see the new
    // code with an old count and fail too early.
    failure.nSkip.store(nSkip, std::memory_order_relaxed);
    failure.dwError.store(dwError, std::memory_order_release);
}

void ClearSecurityCallFailures() {
    // Resets the slots of all calls, including failures that were chosen elsewhere for another
    // call.
    for (CallFailure& failure : g_aFailures) {
        failure.dwError.store(0, std::memory_order_release);
        failure.nSkip.store(0, std::memory_order_relaxed);
    }
}

uint32_t GetOpenTokenCount() { return g_nOpenTokens.load(std::memory_order_relaxed); }

}  // namespace QZPLAT

extern "C" {

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
    // Asked before the arguments are looked at, so a chosen failure takes precedence over argument
    // errors and returns before the caller's memory is written.
    if (QZPLAT::ChosenFailureSetsLastError(QZPLAT::SecurityCall::kInitializeSecurityDescriptor)) {
        return FALSE;
    }
    if (pSecurityDescriptor == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    // Built as a zeroed local and copied whole, so whatever the memory held before is gone:
    // control bits are 0 and the owner, group and both ACL pointers are null.
    SECURITY_DESCRIPTOR sd = {};
    sd.Revision = SECURITY_DESCRIPTOR_REVISION;
    std::memcpy(pSecurityDescriptor, &sd, sizeof(sd));
    return TRUE;
}

DWORD GetLengthSid(PSID pSid) {
    // Reads the count straight from the SID, so pSid must point to a filled-in one; null is not
    // checked.
    return 8 + 4 * static_cast<DWORD>(static_cast<const SID*>(pSid)->SubAuthorityCount);
}

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    if (QZPLAT::ChosenFailureSetsLastError(QZPLAT::SecurityCall::kOpenProcessToken)) {
        return FALSE;
    }
    if (TokenHandle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the pseudo handle of the current process is accepted. TokenHandle is left unwritten on
    // this and the other failures.
    if (ProcessHandle != QZPLAT::CurrentProcessPseudoHandle()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *TokenHandle =
        QZPLAT::RegisterHandle(std::make_shared<TokenObject>(DesiredAccess, geteuid(), getegid()));
    return TRUE;
}

BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf,
                     PHANDLE TokenHandle) {
    // Reports that the thread has no token of its own, whatever thread or access is asked for, and
    // leaves TokenHandle unwritten.
    SetLastError(ERROR_NO_TOKEN);
    return FALSE;
}

BOOL SetThreadToken(PHANDLE Thread, HANDLE Token) { return TRUE; }

BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         LPVOID TokenInformation, DWORD TokenInformationLength,
                         PDWORD ReturnLength) {
    if (QZPLAT::ChosenFailureSetsLastError(QZPLAT::SecurityCall::kGetTokenInformation)) {
        return FALSE;
    }
    // The shared pointer keeps the token alive for the whole call, even if another thread closes
    // the handle.
    std::shared_ptr<TokenObject> pToken = QZPLAT::LookupHandle<TokenObject>(TokenHandle);
    if (pToken == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if ((pToken->m_dwAccess & TOKEN_QUERY) == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const TokenInfo info = BuildTokenInfo(*pToken, TokenInformationClass);
    if (info.cbHead == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The length pointer is required even when the buffer is large enough.
    if (ReturnLength == nullptr) {
        SetLastError(ERROR_NOACCESS);
        return FALSE;
    }
    // Written before the size test, so a call with a null buffer learns the size. With 8-byte
    // pointers, TokenUser needs 16 + 16 = 32 bytes.
    const DWORD cbNeeded = static_cast<DWORD>(info.cbHead + info.body.size());
    *ReturnLength = cbNeeded;
    if (TokenInformation == nullptr || TokenInformationLength < cbNeeded) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    // Every class starts with the pointer to its body.
    BYTE* pBuffer = static_cast<BYTE*>(TokenInformation);
    // Clears the fields behind the pointer as well, such as the attributes in TOKEN_USER.
    std::memset(pBuffer, 0, info.cbHead);
    // The stored pointer leads into the caller's own buffer, so the result is usable only while
    // that buffer stays in place; a byte copy would still point into the old one.
    BYTE* pBody = pBuffer + info.cbHead;
    std::memcpy(pBuffer, &pBody, sizeof(pBody));
    std::memcpy(pBody, info.body.data(), info.body.size());
    return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                               PACL pDacl, BOOL bDaclDefaulted) {
    if (QZPLAT::ChosenFailureSetsLastError(QZPLAT::SecurityCall::kSetSecurityDescriptorDacl)) {
        return FALSE;
    }
    SECURITY_DESCRIPTOR* pSD = AbsoluteDescriptor(pSecurityDescriptor);
    if (pSD == nullptr) {
        return FALSE;
    }
    // Only the pointer is stored, so the ACL must outlive its use through the descriptor. Without
    // bDaclPresent, pDacl and bDaclDefaulted are both ignored.
    pSD->Dacl = bDaclPresent ? pDacl : nullptr;
    SetControlBit(pSD, SE_DACL_PRESENT, bDaclPresent);
    SetControlBit(pSD, SE_DACL_DEFAULTED, bDaclPresent && bDaclDefaulted);
    return TRUE;
}

BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup,
                                BOOL bGroupDefaulted) {
    if (QZPLAT::ChosenFailureSetsLastError(QZPLAT::SecurityCall::kSetSecurityDescriptorGroup)) {
        return FALSE;
    }
    SECURITY_DESCRIPTOR* pSD = AbsoluteDescriptor(pSecurityDescriptor);
    if (pSD == nullptr) {
        return FALSE;
    }
    // Stored by pointer like the DACL. There is no present bit for the group, and a null pGroup is
    // accepted.
    pSD->Group = pGroup;
    SetControlBit(pSD, SE_GROUP_DEFAULTED, bGroupDefaulted);
    return TRUE;
}

}  // extern "C"
