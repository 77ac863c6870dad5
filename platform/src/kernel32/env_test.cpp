/*
 * Runs the environment, temp-folder and current-folder calls against the real process environment
 * and file system. ScopedEnv objects set or remove variables and undo that when their block ends,
 * so an inner block can override a value and fall back to the outer one. Expand wraps the usual
 * pair of calls (ask for the size, then fill), and Wide turns UTF-8 paths into the wide text that
 * results are compared with. The tests change process-wide state, namely variables, `environ` and
 * the working directory, and put it back before they end.
 */
#include "win/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/root.h"
#include "platform/syscalls.h"
#include "platform/utf.h"
#include "tests/support/temp_dir.h"

namespace {

// Sets (or, with nullopt, removes) a variable and puts the old state back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : m_name(name) {
        // Copied before the change, since setenv and unsetenv may invalidate the memory getenv
        // points to.
        if (const char* old = getenv(name)) m_old = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name.c_str(), m_old->c_str(), 1);
        } else {
            unsetenv(m_name.c_str());
        }
    }

private:
    std::string m_name;
    // Without a value when the variable was not set at all, which the destructor must tell apart
    // from one set to an empty string.
    std::optional<std::string> m_old;
};

// The first call has no buffer and yields the size with the terminator; the second must report the
// same size while it fills the text. For "xalphay" both return 8, and the resize to 7 drops the
// terminator.
std::wstring Expand(const std::wstring& src) {
    DWORD n = ExpandEnvironmentStringsW(src.c_str(), nullptr, 0);
    std::wstring out(n, L'\0');
    EXPECT_EQ(ExpandEnvironmentStringsW(src.c_str(), out.data(), n), n);
    out.resize(n - 1);
    return out;
}

std::wstring Wide(const std::string& s) { return QZPLAT::Utf8ToWide(s); }

TEST(EnvironmentTest, ExpandFollowsWindowsRules) {
    ScopedEnv a("QZTEST_A", "alpha");
    ScopedEnv p("QZTEST_P", "%QZTEST_A%");
    ScopedEnv e("QZTEST_EMPTY", "");
    struct Row {
        std::wstring in;
        std::wstring out;
    } rows[] = {
        {L"x%QZTEST_A%y", L"xalphay"},
        {L"%qztest_a%", L"alpha"},  // names match ignoring case
        {L"%QZTEST_A%%QZTEST_A%", L"alphaalpha"},
        {L"%QZTEST_NONE%", L"%QZTEST_NONE%"},
        {L"%QZTEST_NONE%QZTEST_A%", L"%QZTEST_NONE%QZTEST_A%"},
        {L"%%", L"%%"},
        {L"100%", L"100%"},
        {L"%QZTEST_A", L"%QZTEST_A"},
        {L"a%%QZTEST_A%", L"a%%QZTEST_A%"},
        {L"[%QZTEST_EMPTY%]", L"[]"},
        {L"%QZTEST_P%", L"%QZTEST_A%"},  // values are not expanded again
        {L"", L""},
    };
    // In "%QZTEST_NONE%QZTEST_A%" the unknown name is copied with both its percent signs and the
    // scan goes on behind the second, so QZTEST_A has no opening sign left and the last "%" stands
    // alone. "%%" is an empty name and uses up both its signs in the same way.
    for (const Row& r : rows) EXPECT_EQ(Expand(r.in), r.out) << QZPLAT::WideToUtf8(r.in);
    EXPECT_EQ(ExpandEnvironmentStringsW(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(EnvironmentTest, ExpandReportsSizeWhenBufferIsShort) {
    ScopedEnv a("QZTEST_A", "alpha");
    const wchar_t* src = L"<%QZTEST_A%>";
    const DWORD needed = 8;  // "<alpha>" and the terminator
    wchar_t buf[16];
    EXPECT_EQ(ExpandEnvironmentStringsW(src, nullptr, 0), needed);
    EXPECT_EQ(ExpandEnvironmentStringsW(src, buf, needed), needed);
    EXPECT_STREQ(buf, L"<alpha>");
    wmemset(buf, L'#', 16);
    EXPECT_EQ(ExpandEnvironmentStringsW(src, buf, needed - 1), needed);
    EXPECT_EQ(buf[0], L'\0');  // no cut result
}

TEST(EnvironmentTest, AllUsersProfileKnownFolder) {
    // A variable that is set wins over the known folder, so it has to be gone for the fallback to
    // be reached.
    ScopedEnv clear("ALLUSERSPROFILE", std::nullopt);
    std::string root = QZPLAT::PlatformRoot();
    ASSERT_FALSE(root.empty());
    EXPECT_EQ(Expand(L"%ALLUSERSPROFILE%/x"), Wide(root + "/ProgramData/x"));
    EXPECT_EQ(Expand(L"%allusersprofile%"), Wide(root + "/ProgramData"));
    {
        ScopedEnv set("ALLUSERSPROFILE", "/srv/data");
        EXPECT_EQ(Expand(L"%ALLUSERSPROFILE%/x"), L"/srv/data/x");
    }
    ScopedEnv noRoot("TERNAVO_PLATFORM_ROOT", std::nullopt);
    EXPECT_EQ(Expand(L"%ALLUSERSPROFILE%/x"), L"/var/lib/x");
    // The known folder is for expansion only; the variable stays unset.
    EXPECT_EQ(GetEnvironmentVariableW(L"ALLUSERSPROFILE", nullptr, 0), 0u);
}

TEST(EnvironmentTest, GetEnvironmentVariable) {
    // Five bytes of UTF-8 but four wide characters, so a buffer of 5 just holds the text and its
    // terminator.
    ScopedEnv a("QZTEST_A", "caf\xC3\xA9");
    ScopedEnv e("QZTEST_EMPTY", "");
    wchar_t buf[8];
    EXPECT_EQ(GetEnvironmentVariableW(L"QZTEST_A", buf, 5), 4u);
    EXPECT_STREQ(buf, L"caf\u00E9");
    EXPECT_EQ(GetEnvironmentVariableW(L"qztest_a", buf, 5), 4u);
    wmemset(buf, L'#', 8);
    EXPECT_EQ(GetEnvironmentVariableW(L"QZTEST_A", buf, 4), 5u);  // size with terminator
    EXPECT_EQ(buf[0], L'#');
    // An empty value and a missing variable both return 0. The marker 99 proves that the call
    // itself sets the last error to 0 for the empty value.
    SetLastError(99);
    EXPECT_EQ(GetEnvironmentVariableW(L"QZTEST_EMPTY", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(GetEnvironmentVariableW(L"QZTEST_NONE", buf, 8), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ENVVAR_NOT_FOUND));
}

TEST(EnvironmentTest, ExactNameWinsOverOtherCase) {
    ScopedEnv lower("qztest_case", "lower");
    ScopedEnv upper("QZTEST_CASE", "upper");
    EXPECT_EQ(Expand(L"%QZTEST_CASE%,%qztest_case%"), L"upper,lower");
}

TEST(EnvironmentTest, BlockLeavesEmptyEntriesOut) {
    char a[] = "A=1";
    char empty[] = "";
    char b[] = "B=\xFF";
    char noValue[] = "C";
    char* fake[] = {a, empty, b, noValue, nullptr};
    char** saved = environ;
    environ = fake;
    LPWCH block = GetEnvironmentStringsW();
    // Put back before the assertions, because a failing ASSERT leaves the test at once and `fake`
    // is a local array.
    environ = saved;
    ASSERT_NE(block, nullptr);
    // The length is explicit because the text holds terminators: 4 characters for A, 4 for B with
    // its replacement character, 2 for C and 1 that ends the block.
    std::wstring all(block, 11);
    EXPECT_EQ(all, std::wstring(L"A=1\0B=\uFFFD\0C\0\0", 11));
    EXPECT_TRUE(FreeEnvironmentStringsW(block));

    char* none[] = {nullptr};
    environ = none;
    block = GetEnvironmentStringsW();
    environ = saved;
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], L'\0');
    FreeEnvironmentStringsW(block);
}

TEST(EnvironmentTest, TempPathAndWindowsTempFolder) {
    std::string root = QZPLAT::PlatformRoot();
    wchar_t buf[512];
    {
        ScopedEnv tmp("TMPDIR", "/data/scratch");
        EXPECT_EQ(GetTempPathW(512, buf), 14u);
        EXPECT_STREQ(buf, L"/data/scratch/");
        EXPECT_EQ(GetTempPathW(14, buf), 15u);  // one short: the size needed
    }
    ScopedEnv tmp("TMPDIR", std::nullopt);
    ASSERT_GT(GetTempPathW(512, buf), 0u);
    EXPECT_EQ(std::wstring(buf), Wide(root + "/tmp/"));
    struct stat st;
    EXPECT_EQ(stat((root + "/tmp").c_str(), &st), 0);
    EXPECT_EQ(QZPLAT::GetWindowsTempFolder(), Wide(root + "/tmp"));

    // Without a root the two calls fall back to different folders, and only GetTempPathW adds a
    // closing slash.
    ScopedEnv noRoot("TERNAVO_PLATFORM_ROOT", std::nullopt);
    ASSERT_GT(GetTempPathW(512, buf), 0u);
    EXPECT_STREQ(buf, L"/tmp/");
    EXPECT_EQ(QZPLAT::GetWindowsTempFolder(), L"/var/tmp");
}

TEST(EnvironmentTest, CurrentDirectory) {
    QZTEST::TempDir dir;
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
    // Longer than the first buffer the call tries.
    std::string deep = dir.path();
    // Each level adds 61 characters, 366 in all, so the first buffer of 256 bytes fails with
    // ERANGE and must be doubled at least once.
    for (int i = 0; i < 6; ++i) {
        deep += "/" + std::string(60, static_cast<char>('a' + i));
        ASSERT_EQ(mkdir(deep.c_str(), 0700), 0);
    }
    ASSERT_EQ(chdir(deep.c_str()), 0);
    std::wstring expected = Wide(deep);
    std::wstring buf(expected.size() + 1, L'#');
    EXPECT_EQ(GetCurrentDirectoryW(0, nullptr), expected.size() + 1);
    EXPECT_EQ(GetCurrentDirectoryW(expected.size(), buf.data()), expected.size() + 1);
    EXPECT_EQ(GetCurrentDirectoryW(expected.size() + 1, buf.data()), expected.size());
    EXPECT_EQ(buf.c_str(), expected);
    {
        // Any errno other than ERANGE must end the retry loop and come back as a Win32 error.
        QZPLAT::ScopedSysCall fail(
            &QZPLAT::g_sys.getcwd, +[](char*, size_t) -> char* {
                errno = ENOENT;
                return nullptr;
            });
        EXPECT_EQ(GetCurrentDirectoryW(expected.size() + 1, buf.data()), 0u);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    }
    ASSERT_EQ(chdir(saved), 0);
}

}  // namespace
