/*
 * Checks the computer name and default locale calls, mostly with gethostname replaced in g_sys so
 * that the result does not depend on the machine. A test puts the host name in g_pszHost, and
 * FakeHostName copies it out as the system call would; FailHostName covers the error path. The
 * last test uses the real host name and so checks just what holds for any usable one.
 */
#include "win/sysinfo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/syscalls.h"

namespace {

// The host name the injected gethostname gives, and how often it was asked.
const char* g_pszHost = "";
int g_nHostCalls = 0;

int FakeHostName(char* pName, size_t cb) {
    ++g_nHostCalls;
    const size_t n = strlen(g_pszHost);
    // The terminator needs a byte too, so a name of exactly cb bytes is already too long.
    if (n >= cb) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(pName, g_pszHost, n + 1);
    return 0;
}

int FailHostName(char*, size_t) {
    errno = EFAULT;
    return -1;
}

TEST(ComputerNameTest, NetBiosNameIsTheHostNameUpToItsFirstDotCutTo15) {
    QZPLAT::ScopedSysCall fake(&QZPLAT::g_sys.gethostname, &FakeHostName);
    // The 20 characters of the third name are cut to 15. The two UTF-8 bytes of the accented
    // letter count as one unit, as the limit applies after conversion.
    struct Row {
        const char* pszHost;
        const wchar_t* pszExpected;
    } rows[] = {
        {"box1.example.org", L"box1"},
        {"exactly15chars1", L"exactly15chars1"},
        {"twenty-characters-xy", L"twenty-characte"},
        {"a", L"a"},
        {"caf\xc3\xa9", L"caf\u00e9"},
        // 14 units then a character of two units: it does not fit whole.
        {"abcdefghijklmn\xf0\x9f\x98\x80", L"abcdefghijklmn"},
    };
    for (const Row& row : rows) {
        g_pszHost = row.pszHost;
        for (COMPUTER_NAME_FORMAT format : {ComputerNameNetBIOS, ComputerNamePhysicalNetBIOS}) {
            wchar_t szName[64] = {};
            DWORD nSize = 64;
            ASSERT_TRUE(GetComputerNameExW(format, szName, &nSize)) << row.pszHost;
            EXPECT_EQ(std::wstring(szName), row.pszExpected) << row.pszHost;
            // On success the size leaves out the terminator, unlike the size reported for a short
            // buffer.
            EXPECT_EQ(nSize, wcslen(row.pszExpected));
        }
    }
}

TEST(ComputerNameTest, ShortBufferReportsTheSizeWithTerminator) {
    QZPLAT::ScopedSysCall fake(&QZPLAT::g_sys.gethostname, &FakeHostName);
    g_pszHost = "exactly15chars1";
    wchar_t szName[16] = {L'#'};
    // One unit short: the name takes 15 and its terminator one more. The failed call sets nSize to
    // 16, which the second call then passes in.
    DWORD nSize = 15;
    SetLastError(0);
    EXPECT_FALSE(GetComputerNameExW(ComputerNamePhysicalNetBIOS, szName, &nSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(nSize, 16u);
    EXPECT_EQ(szName[0], L'#');  // nothing written
    EXPECT_TRUE(GetComputerNameExW(ComputerNamePhysicalNetBIOS, szName, &nSize));
    EXPECT_EQ(nSize, 15u);

    // A null buffer asks for the size alone.
    nSize = 0;
    EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, nullptr, &nSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_EQ(nSize, 16u);
}

TEST(ComputerNameTest, OtherFormatsAndUnreadableNamesFail) {
    wchar_t szName[64];
    DWORD nSize = 64;
    EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsFullyQualified, szName, &nSize));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, szName, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    QZPLAT::ScopedSysCall fail(&QZPLAT::g_sys.gethostname, &FailHostName);
    EXPECT_FALSE(GetComputerNameExW(ComputerNameNetBIOS, szName, &nSize));
    // ERROR_MORE_DATA would tell a caller to retry with a larger buffer, which cannot help here.
    EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
    EXPECT_NE(GetLastError(), 0u);
}

TEST(ComputerNameTest, RealHostNameAndDefaultLocale) {
    // Just room for the longest name and its terminator, so the call must succeed whatever the
    // host is called.
    wchar_t szName[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD nSize = MAX_COMPUTERNAME_LENGTH + 1;
    ASSERT_TRUE(GetComputerNameExW(ComputerNamePhysicalNetBIOS, szName, &nSize));
    EXPECT_GT(nSize, 0u);
    EXPECT_EQ(wcschr(szName, L'.'), nullptr);
    EXPECT_EQ(GetSystemDefaultLCID(), 1033u);
    EXPECT_EQ(GetSystemDefaultLangID(), 1033u);
}

}  // namespace
