/*
 * Checks the token and descriptor calls against the process's real effective ids and against raw
 * bytes. The token tests open a handle, read classes through ReadTokenInfo and decode the SIDs
 * with UnixSidParts, which report mismatches through EXPECT and carry on. The descriptor test
 * works on a caller-owned byte buffer and reads its fields directly. The failure tests use a
 * scoped guard to make a call fail, and the order matters there: whatever setup needs the same
 * call has to run before the guard exists. Token counts are compared with an earlier reading,
 * since the counter is shared by the whole process.
 */
#include "win/security.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/security.h"
#include "tests/support/child_process.h"
#include "win/process.h"

namespace {

// The subauthorities of an S-1-22-... SID.
std::vector<DWORD> UnixSidParts(const void* pSid) {
    const BYTE* p = static_cast<const BYTE*>(pSid);
    EXPECT_EQ(p[0], SID_REVISION);
    const BYTE authority[6] = {0, 0, 0, 0, 0, 22};
    EXPECT_EQ(std::memcmp(p + 2, authority, 6), 0);
    // Byte 1 is the subauthority count, so it sizes the result; the DWORDs start at byte 8, after
    // the six authority bytes. For uid 1000 the parts are {1, 1000}.
    std::vector<DWORD> parts(p[1]);
    std::memcpy(parts.data(), p + 8, parts.size() * sizeof(DWORD));
    return parts;
}

// Reads one class with the two-call protocol: the size query fails with 122.
std::vector<BYTE> ReadTokenInfo(HANDLE hToken, TOKEN_INFORMATION_CLASS infoClass) {
    DWORD cbNeeded = 0;
    // Resets the last error so that a code left by an earlier call can't satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(GetTokenInformation(hToken, infoClass, nullptr, 0, &cbNeeded));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    // Its storage must stay put, because the read below stores a pointer into it. Returning the
    // vector keeps the same heap block, but a copy of it would hold a pointer into the original.
    std::vector<BYTE> buffer(cbNeeded);
    // One byte short is still too small, and the size is reported again.
    DWORD cbAgain = 0;
    EXPECT_FALSE(GetTokenInformation(hToken, infoClass, buffer.data(), cbNeeded - 1, &cbAgain));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(cbAgain, cbNeeded);
    EXPECT_TRUE(GetTokenInformation(hToken, infoClass, buffer.data(), cbNeeded, &cbAgain));
    return buffer;
}

TEST(TokenTest, InformationClassesDescribeTheEffectiveUser) {
    const uint32_t nTokensBefore = QZPLAT::GetOpenTokenCount();
    HANDLE hToken = nullptr;
    // READ_CONTROL is not needed for the reads; TOKEN_QUERY is the bit they depend on.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), READ_CONTROL | TOKEN_QUERY, &hToken));
    EXPECT_EQ(QZPLAT::GetOpenTokenCount(), nTokensBefore + 1);

    std::vector<BYTE> user = ReadTokenInfo(hToken, TokenUser);
    const auto* pUser = reinterpret_cast<const TOKEN_USER*>(user.data());
    // The leading 1 marks a user SID; the group check below expects 2.
    EXPECT_EQ(UnixSidParts(pUser->User.Sid), (std::vector<DWORD>{1, geteuid()}));

    std::vector<BYTE> group = ReadTokenInfo(hToken, TokenPrimaryGroup);
    const auto* pGroup = reinterpret_cast<const TOKEN_PRIMARY_GROUP*>(group.data());
    // The pointers lead into the caller's buffer.
    EXPECT_EQ(static_cast<const BYTE*>(pGroup->PrimaryGroup), group.data() + sizeof(*pGroup));
    EXPECT_EQ(UnixSidParts(pGroup->PrimaryGroup), (std::vector<DWORD>{2, getegid()}));

    std::vector<BYTE> dacl = ReadTokenInfo(hToken, TokenDefaultDacl);
    const ACL* pAcl = reinterpret_cast<const TOKEN_DEFAULT_DACL*>(dacl.data())->DefaultDacl;
    EXPECT_EQ(pAcl->AclRevision, ACL_REVISION);
    // AclSize covers the ACL header and its ACEs, but not the TOKEN_DEFAULT_DACL structure in
    // front of them.
    EXPECT_EQ(pAcl->AclSize, dacl.size() - sizeof(TOKEN_DEFAULT_DACL));
    const BYTE* pAce = reinterpret_cast<const BYTE*>(pAcl) + sizeof(ACL);
    std::vector<std::vector<DWORD>> trustees;
    // Steps by each ACE's own AceSize, as the entries have no fixed length.
    for (WORD i = 0; i < pAcl->AceCount; ++i) {
        const auto* pAllow = reinterpret_cast<const ACCESS_ALLOWED_ACE*>(pAce);
        EXPECT_EQ(pAllow->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        EXPECT_EQ(pAllow->Mask, GENERIC_ALL);
        trustees.push_back(UnixSidParts(&pAllow->SidStart));
        pAce += pAllow->Header.AceSize;
    }
    // Landing exactly on the end shows that the ACE sizes, the count and AclSize agree.
    EXPECT_EQ(pAce, reinterpret_cast<const BYTE*>(pAcl) + pAcl->AclSize);
    std::vector<std::vector<DWORD>> expected = {{1, geteuid()}};
    // Uid 1000 expects {1, 1000} and then {1, 0}; run as root, the list has one entry. The order
    // matters in the comparison.
    if (geteuid() != 0) expected.push_back({1, 0});
    EXPECT_EQ(trustees, expected);

    EXPECT_TRUE(CloseHandle(hToken));
    EXPECT_EQ(QZPLAT::GetOpenTokenCount(), nTokensBefore);
}

TEST(TokenTest, TokenOfAnotherUserAfterDroppingPrivileges) {
    EXPECT_EQ(
        QZTEST::RunAsNobody([] {
            HANDLE hToken = nullptr;
            // The outcome is reported as a number: 1 when the token can't be opened, 2 when a
            // check fails, 0 for success.
            if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) return 1;
            std::vector<BYTE> user = ReadTokenInfo(hToken, TokenUser);
            const auto* pUser = reinterpret_cast<const TOKEN_USER*>(user.data());
            const bool bMatch = UnixSidParts(pUser->User.Sid) == std::vector<DWORD>{1, geteuid()};
            CloseHandle(hToken);
            // ReadTokenInfo reports its mismatches through EXPECT and not in its result, so
            // HasFailure is needed to turn them into a non-zero value.
            return bMatch && !::testing::Test::HasFailure() ? 0 : 2;
        }),
        0);
}

TEST(TokenTest, RefusedRequests) {
    HANDLE hToken = nullptr;
    HANDLE hNoQuery = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
    // Opening without TOKEN_QUERY succeeds; the refusal comes only when the token is read.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), READ_CONTROL, &hNoQuery));
    BYTE buffer[256];
    DWORD cb = 0;
    HANDLE hClosed = nullptr;
    // Opened just to get a handle value that is no longer valid. No further token is opened before
    // the rows run, so the value can't have come to mean a new one.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hClosed));
    ASSERT_TRUE(CloseHandle(hClosed));
    // Each row breaks one rule and keeps the others, with a buffer that is large enough, so the
    // expected code can come from one check only.
    struct Row {
        const char* szWhat;
        HANDLE hToken;
        TOKEN_INFORMATION_CLASS infoClass;
        PDWORD pcb;
        DWORD dwError;
    } rows[] = {
        {"unknown class", hToken, TokenPrivileges, &cb, ERROR_INVALID_PARAMETER},
        {"closed token", hClosed, TokenUser, &cb, ERROR_INVALID_HANDLE},
        {"not a token", GetCurrentProcess(), TokenUser, &cb, ERROR_INVALID_HANDLE},
        {"no query access", hNoQuery, TokenUser, &cb, ERROR_ACCESS_DENIED},
        {"no length", hToken, TokenUser, nullptr, ERROR_NOACCESS},
    };
    for (const Row& row : rows) {
        // Without the reset, a row could pass on the code left by the row before it.
        SetLastError(0);
        EXPECT_FALSE(
            GetTokenInformation(row.hToken, row.infoClass, buffer, sizeof(buffer), row.pcb))
            << row.szWhat;
        EXPECT_EQ(GetLastError(), row.dwError) << row.szWhat;
    }

    // Starts with a known value, so the check below can tell that the refused open did not write
    // to it. A thread handle serves as the handle that is not the current process.
    HANDLE hUntouched = hToken;
    EXPECT_FALSE(OpenProcessToken(GetCurrentThread(), TOKEN_QUERY, &hUntouched));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(hUntouched, hToken);
    EXPECT_TRUE(CloseHandle(hToken));
    EXPECT_TRUE(CloseHandle(hNoQuery));
}

TEST(SecurityDescriptorTest, DaclAndGroupOnAnAbsoluteDescriptor) {
    // Aligned because the bytes are read below through a SECURITY_DESCRIPTOR pointer.
    alignas(SECURITY_DESCRIPTOR) BYTE abSD[SECURITY_DESCRIPTOR_MIN_LENGTH];
    // Filled with non-zero bytes so that the zero and null fields checked below must come from the
    // initialisation.
    std::memset(abSD, 0xCD, sizeof(abSD));
    ASSERT_TRUE(InitializeSecurityDescriptor(abSD, SECURITY_DESCRIPTOR_REVISION));
    const auto* pSD = reinterpret_cast<const SECURITY_DESCRIPTOR*>(abSD);
    EXPECT_EQ(pSD->Revision, SECURITY_DESCRIPTOR_REVISION);
    EXPECT_EQ(pSD->Control, 0);
    EXPECT_EQ(pSD->Owner, nullptr);
    EXPECT_EQ(pSD->Group, nullptr);
    EXPECT_EQ(pSD->Sacl, nullptr);
    EXPECT_EQ(pSD->Dacl, nullptr);

    // An empty ACL and a zeroed group are enough, as the setters store the pointers without
    // reading what they lead to.
    ACL acl = {};
    BYTE abGroup[16] = {};
    ASSERT_TRUE(SetSecurityDescriptorDacl(abSD, TRUE, &acl, TRUE));
    ASSERT_TRUE(SetSecurityDescriptorGroup(abSD, abGroup, TRUE));
    EXPECT_EQ(pSD->Dacl, &acl);
    EXPECT_EQ(pSD->Group, abGroup);
    EXPECT_EQ(pSD->Control, SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_GROUP_DEFAULTED);

    // Clearing the DACL clears both of its bits; the group keeps its own.
    ASSERT_TRUE(SetSecurityDescriptorDacl(abSD, FALSE, &acl, TRUE));
    // Only the defaulted bit goes; the group pointer is stored again and stays set.
    ASSERT_TRUE(SetSecurityDescriptorGroup(abSD, abGroup, FALSE));
    EXPECT_EQ(pSD->Dacl, nullptr);
    EXPECT_EQ(pSD->Control, 0);

    // Only revision 1, and only on a descriptor that was initialised.
    EXPECT_FALSE(InitializeSecurityDescriptor(abSD, 2));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_UNKNOWN_REVISION));
    // All zero bytes, so the revision is 0 and both setters refuse it.
    BYTE abRaw[SECURITY_DESCRIPTOR_MIN_LENGTH] = {};
    EXPECT_FALSE(SetSecurityDescriptorDacl(abRaw, TRUE, &acl, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
    EXPECT_FALSE(SetSecurityDescriptorGroup(abRaw, abGroup, TRUE));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SECURITY_DESCR));
}

TEST(SecurityFailureTest, EachCallFailsWithTheChosenCodeAndChangesNothing) {
    using QZPLAT::SecurityCall;
    // A code that the calls don't set by themselves, so finding it proves that the chosen failure
    // was used.
    const DWORD c_dwCode = 1234;
    alignas(SECURITY_DESCRIPTOR) BYTE abSD[SECURITY_DESCRIPTOR_MIN_LENGTH];
    ACL acl = {};
    BYTE abGroup[16] = {};
    for (SecurityCall call :
         {SecurityCall::kInitializeSecurityDescriptor, SecurityCall::kOpenProcessToken,
          SecurityCall::kGetTokenInformation, SecurityCall::kSetSecurityDescriptorDacl,
          SecurityCall::kSetSecurityDescriptorGroup}) {
        SCOPED_TRACE(static_cast<int>(call));
        // The setup has to come before the guard, since in two of the rounds the guard makes one
        // of these very calls fail.
        ASSERT_TRUE(InitializeSecurityDescriptor(abSD, SECURITY_DESCRIPTOR_REVISION));
        HANDLE hToken = nullptr;
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
        // Read after the setup token is open, so an extra token from the failing call would show
        // as a difference.
        const uint32_t nTokens = QZPLAT::GetOpenTokenCount();
        SECURITY_DESCRIPTOR before;
        std::memcpy(&before, abSD, sizeof(before));

        // Lives for one round of the loop, so the next round's setup runs without a failure.
        QZPLAT::ScopedSecurityCallFailure failure(call, c_dwCode);
        SetLastError(0);
        HANDLE hNew = nullptr;
        // A marker value: a size query that got through would overwrite it with the needed length.
        DWORD cb = 77;
        BOOL bResult = FALSE;
        switch (call) {
            case SecurityCall::kInitializeSecurityDescriptor:
                bResult = InitializeSecurityDescriptor(abSD, SECURITY_DESCRIPTOR_REVISION);
                break;
            case SecurityCall::kOpenProcessToken:
                bResult = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hNew);
                break;
            case SecurityCall::kGetTokenInformation:
                bResult = GetTokenInformation(hToken, TokenUser, nullptr, 0, &cb);
                break;
            case SecurityCall::kSetSecurityDescriptorDacl:
                bResult = SetSecurityDescriptorDacl(abSD, TRUE, &acl, TRUE);
                break;
            case SecurityCall::kSetSecurityDescriptorGroup:
                bResult = SetSecurityDescriptorGroup(abSD, abGroup, TRUE);
                break;
            // Leaves bResult FALSE but the last error 0, so a call added to the list without a
            // case here fails the check of the code.
            default:
                break;
        }
        EXPECT_FALSE(bResult);
        EXPECT_EQ(GetLastError(), c_dwCode);
        EXPECT_EQ(hNew, nullptr);
        EXPECT_EQ(cb, 77u);
        EXPECT_EQ(std::memcmp(&before, abSD, sizeof(before)), 0);
        EXPECT_EQ(QZPLAT::GetOpenTokenCount(), nTokens);
        // Closing still works while the guard is alive, because CloseHandle is not one of the
        // calls chosen to fail.
        EXPECT_TRUE(CloseHandle(hToken));
    }
    // The guard has cleared every failure.
    HANDLE hToken = nullptr;
    // In the last round the failing call was another one, so this shows that the failure chosen
    // for opening in an earlier round is gone too.
    EXPECT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
    EXPECT_TRUE(CloseHandle(hToken));
}

TEST(SecurityFailureTest, SkippedCallsPassBeforeTheFailureStarts) {
    HANDLE hToken = nullptr;
    // This token has query access, so ERROR_ACCESS_DENIED further down can come only from the
    // chosen failure.
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
    QZPLAT::ScopedSecurityCallFailure failure(QZPLAT::SecurityCall::kGetTokenInformation,
                                              ERROR_ACCESS_DENIED, 1);
    // The size query passes and fails as the protocol says ...
    DWORD cbNeeded = 0;
    // Uses up the one skipped call. The skip counts calls and not successes, so this counts
    // although it returns FALSE.
    EXPECT_FALSE(GetTokenInformation(hToken, TokenPrimaryGroup, nullptr, 0, &cbNeeded));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_GT(cbNeeded, 0u);
    // ... and every read after it fails with the chosen code.
    std::vector<BYTE> buffer(cbNeeded);
    // Two rounds show that the failure stays in force and is not used up by the first read.
    for (int i = 0; i < 2; ++i) {
        SetLastError(0);
        // The buffer and length are right, so without the chosen failure this read would succeed.
        // cbNeeded can serve as both length and output because the failing call returns before
        // writing it.
        EXPECT_FALSE(
            GetTokenInformation(hToken, TokenPrimaryGroup, buffer.data(), cbNeeded, &cbNeeded));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
    EXPECT_TRUE(CloseHandle(hToken));
}

}  // namespace
