/*
 * Checks the default thread security descriptor from the outside: its contents after a good
 * start-up, and its absence after a failed one. Failures are injected through QZPLAT, which lets a
 * chosen number of calls pass before one fails, so each step of the build can be hit in turn. The
 * captured trace shows which path was taken, and the count of open tokens shows that the token was
 * closed on it. The fixture drops the descriptor and the injected failures after each test, since
 * both are process-wide.
 */
#include "std/thr/threads.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/security.h"
#include "tests/support/caught_error.h"
#include "tests/support/trace_capture.h"

namespace {

using QZPLAT::SecurityCall;
using ::testing::Contains;
using ::testing::HasSubstr;

// Trace statements end in a line feed, which the trace writes as a blank.
const wchar_t* const c_szwStarting =
    L"Initializing default security descriptor for newly created threads (based on primary "
    L"access token)... ";
const wchar_t* const c_szwDone =
    L"Default security descriptor for newly created threads initialized. ";
const wchar_t* const c_szwCannot =
    L"Cannot initialize default security descriptor for newly created threads. Will still "
    L"continue - new thread will accept security descriptors provided by system (either from "
    L"primary or impersonation token). ";

// The subauthorities of an S-1-22-... SID.
std::vector<DWORD> SidParts(const void* pSid) {
    // A SID starts with eight bytes: the revision, the number of subauthorities and a six-byte
    // authority. The subauthorities follow as DWORDs, so S-1-22-2-1000 has p[1] = 2 and gives {2,
    // 1000}.
    const BYTE* p = static_cast<const BYTE*>(pSid);
    std::vector<DWORD> parts(p[1]);
    std::memcpy(parts.data(), p + 8, parts.size() * sizeof(DWORD));
    return parts;
}

class ThreadsTest : public ::testing::Test {
protected:
    // Runs also after a failed ASSERT, so a failure still armed in the middle of a test cannot
    // reach the next one.
    void TearDown() override {
        QZSTD_DeinitializeThreads();
        QZPLAT::ClearSecurityCallFailures();
    }
    // The limit of 5 for QZERR lets in the full-level copy of a caught error, which the failure
    // test expects beside the summary copy.
    QZTEST::TraceCapture m_capture{{L"QZSTD", 3}, {L"QZERR", 5}};
};

TEST_F(ThreadsTest, DescriptorCarriesTheTokensDefaultDaclAndPrimaryGroup) {
    const uint32_t nTokens = QZPLAT::GetOpenTokenCount();
    QZSTD_InitializeThreads();
    const auto* pSD =
        static_cast<const SECURITY_DESCRIPTOR*>(QZSTD_GetDefaultThreadSecurityDescriptor());
    ASSERT_NE(pSD, nullptr);
    EXPECT_EQ(pSD->Revision, SECURITY_DESCRIPTOR_REVISION);
    // Both setters are called with the defaulted flag on. SE_SELF_RELATIVE is absent, so Dacl and
    // Group are real pointers and can be followed directly below.
    EXPECT_EQ(pSD->Control, SE_DACL_PRESENT | SE_DACL_DEFAULTED | SE_GROUP_DEFAULTED);
    ASSERT_NE(pSD->Dacl, nullptr);
    EXPECT_EQ(pSD->Dacl->AclRevision, ACL_REVISION);
    EXPECT_GT(pSD->Dacl->AceCount, 0);
    ASSERT_NE(pSD->Group, nullptr);
    // The primary group appears as S-1-22-2-gid, hence the fixed 2 before the effective group id.
    EXPECT_EQ(SidParts(pSD->Group), (std::vector<DWORD>{2, getegid()}));
    EXPECT_EQ(QZPLAT::GetOpenTokenCount(), nTokens);
    EXPECT_EQ(m_capture.Texts(), (std::vector<std::wstring>{c_szwStarting, c_szwDone}));

    // A second start-up builds a new descriptor in place of the first.
    QZSTD_InitializeThreads();
    ASSERT_NE(QZSTD_GetDefaultThreadSecurityDescriptor(), nullptr);
    EXPECT_EQ(QZPLAT::GetOpenTokenCount(), nTokens);

    QZSTD_DeinitializeThreads();
    EXPECT_EQ(QZSTD_GetDefaultThreadSecurityDescriptor(), nullptr);
    QZSTD_DeinitializeThreads();  // already empty: harmless
    EXPECT_EQ(QZSTD_GetDefaultThreadSecurityDescriptor(), nullptr);
}

TEST_F(ThreadsTest, EachFailingCallLeavesTheStateEmptyAndTheTokenClosed) {
    // The rows follow the order of the calls in BuildDefaultDescriptor. One start-up calls
    // GetTokenInformation four times: size and data for the DACL (class 6), then size and data for
    // the group (class 5). An nSkip of 2 therefore fails the size query for the group.
    struct Row {
        SecurityCall call;
        uint32_t nSkip;               // calls of that kind that pass first
        const wchar_t* szwStatement;  // the statement before the caught error, or null
    } rows[] = {
        {SecurityCall::kInitializeSecurityDescriptor, 0, nullptr},
        {SecurityCall::kOpenProcessToken, 0, nullptr},
        {SecurityCall::kGetTokenInformation, 0,
         L"First call to GetTokenInformation failed for TokenInformationClass=6."},
        {SecurityCall::kGetTokenInformation, 1,
         L"Second call to GetTokenInformation failed for TokenInformationClass=6. Buffer len="},
        {SecurityCall::kSetSecurityDescriptorDacl, 0, nullptr},
        {SecurityCall::kGetTokenInformation, 2,
         L"First call to GetTokenInformation failed for TokenInformationClass=5."},
        {SecurityCall::kGetTokenInformation, 3,
         L"Second call to GetTokenInformation failed for TokenInformationClass=5. Buffer len="},
        {SecurityCall::kSetSecurityDescriptorGroup, 0, nullptr},
    };
    const uint32_t nTokens = QZPLAT::GetOpenTokenCount();
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(row.call) << "/" << row.nSkip);
        // A complete descriptor first: the failing start-up must drop it.
        QZSTD_InitializeThreads();
        ASSERT_NE(QZSTD_GetDefaultThreadSecurityDescriptor(), nullptr);
        m_capture.Clear();

        // Armed only after the good start-up above, so nSkip counts the calls of the failing
        // start-up alone.
        QZPLAT::FailSecurityCall(row.call, ERROR_ACCESS_DENIED, row.nSkip);
        QZSTD_InitializeThreads();
        QZPLAT::ClearSecurityCallFailures();

        EXPECT_EQ(QZSTD_GetDefaultThreadSecurityDescriptor(), nullptr);
        EXPECT_EQ(QZPLAT::GetOpenTokenCount(), nTokens);
        // The system-error throw traces its own catch: not this module's.
        std::vector<std::wstring> texts;
        for (const std::wstring& text : m_capture.Texts()) {
            if (text.find(L"caught in QZSTD_ThrowAlwaysLastErrorCode") == std::wstring::npos) {
                texts.push_back(text);
            }
        }
        // Guards the index n - 3 below. The least a failure traces is the starting line, the error
        // twice and the closing line.
        ASSERT_GE(texts.size(), 4u);
        EXPECT_EQ(texts.front(), c_szwStarting);
        EXPECT_EQ(texts.back(), c_szwCannot);
        // The caught error, at level 5 and again at level 1, names the
        // start-up function and carries access denied.
        const size_t n = texts.size();
        // With a statement of its own a failure gives n = 5: start, statement, error, error,
        // closing line. The errors are then at 2 and 3; without the statement n is 4 and they are
        // at 1 and 2.
        for (size_t i : {n - 3, n - 2}) {
            EXPECT_THAT(texts[i], HasSubstr(L"#1, Error was caught in QZSTD_InitializeThreads"));
            EXPECT_THAT(texts[i], HasSubstr(L"(1184/0x0"));
        }
        EXPECT_THAT(texts, ::testing::Not(Contains(c_szwDone)));
        if (row.szwStatement != nullptr) {
            ASSERT_EQ(n, 5u);
            // Only the beginning is compared, because the buffer length differs between systems.
            EXPECT_THAT(texts[1], ::testing::StartsWith(row.szwStatement));
        } else {
            EXPECT_EQ(n, 4u);
        }
    }
}

TEST_F(ThreadsTest, TokenInformationThroughTheTwoCallProtocol) {
    HANDLE hToken = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken));
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk =
        QZSTD_GetTokenInformation(hToken, TokenPrimaryGroup);
    ASSERT_NE(pChunk, nullptr);
    const auto* pGroup = static_cast<const TOKEN_PRIMARY_GROUP*>(pChunk->GetDataPtr());
    EXPECT_EQ(SidParts(pGroup->PrimaryGroup), (std::vector<DWORD>{2, getegid()}));

    // A class the token does not answer fails the size query with 87.
    EXPECT_EQ(QZTEST::CatchError([&] { QZSTD_GetTokenInformation(hToken, TokenPrivileges); }).nCode,
              1187);
    // The size query failed with something other than a short buffer, so the first statement is
    // traced and no buffer is allocated.
    EXPECT_THAT(
        m_capture.Texts(),
        Contains(L"First call to GetTokenInformation failed for TokenInformationClass=3. "));
    // Succeeds only if QZSTD_GetTokenInformation left the caller's handle open, on success and on
    // failure alike.
    EXPECT_TRUE(CloseHandle(hToken));
}

}  // namespace
