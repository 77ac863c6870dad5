/*
 * Checks how a suffix is picked from arguments and environment, which texts are refused, and which
 * modes and key paths follow from it. Argument vectors come from Argv, and refusals go through
 * ThrownMessage, which checks module and code and returns the text for a closer look. The stored
 * suffix and the environment are shared by the whole process, so a test sets the starting values
 * it depends on. Tests that store a suffix clear it at their end.
 */
#include "std/stress/suffix.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/caught_error.h"

namespace {

// A null-terminated argument vector over the given texts.
class Argv {
public:
    // Only the pointers are kept, so the texts must outlive the object; the tests pass literals. A
    // nullptr among the arguments acts as an early terminator, which the table below uses.
    Argv(std::initializer_list<const wchar_t*> args) : m_args(args) { m_args.push_back(nullptr); }
    // The pointer is valid while the Argv lives. A temporary Argv lasts until the end of the full
    // expression, long enough for the call it is passed to.
    const wchar_t* const* Get() const { return m_args.data(); }

private:
    std::vector<const wchar_t*> m_args;
};

// The message of the error fn throws, which must be QZSTD 1187.
std::wstring ThrownMessage(const std::function<void()>& fn) {
    const QZTEST::CaughtError caught = QZTEST::CatchError(fn);
    // EXPECT rather than ASSERT lets the function go on and return the message, so the caller's
    // own check still runs.
    EXPECT_EQ(caught.wstrModule, L"QZSTD");
    EXPECT_EQ(caught.nCode, 1187);
    return caught.wstrMessage;
}

TEST(LlSuffixTest, FromArgs) {
    struct Case {
        Argv argv;
        const wchar_t* szwExpected;
    };
    // The option is matched exactly, so "--STP" is ignored. The argument after it is taken without
    // a look at its form, so a second "--stp" becomes the value.
    const Case aCases[] = {
        {{L"prog", L"--stp", L"s1"}, L"s1"},
        {{L"prog", L"x", L"--stp", L"s1", L"y"}, L"s1"},
        {{L"prog", L"--stp"}, L""},
        {{L"prog", L"--STP", L"s1"}, L""},
        {{L"prog", L"--stp", L"nostp"}, L"nostp"},  // taken raw; the entry point empties it
        {{L"prog", L"--stp", L"NOSTP"}, L"NOSTP"},
        {{L"prog", L"--stp", L"first", L"--stp", L"second"}, L"first"},
        {{L"prog", L"--stp", L"--stp"}, L"--stp"},
        {{L"--stp", L"s1"}, L""},  // the program name is never compared
        {{nullptr, L"--stp", L"s1"}, L""},
        {{L"prog"}, L""},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(QZSTD::GetLlSuffixFromArgs(c.argv.Get()), c.szwExpected);
    }
    EXPECT_EQ(QZSTD::GetLlSuffixFromArgs(nullptr), L"");
}

TEST(LlSuffixTest, EnvironmentDecidesWhenTheCommandLineGivesNone) {
    // Another test may have left the variable set, so it is removed before the first check.
    unsetenv("QZNUVY_ENV_SUFFIX");
    EXPECT_EQ(QZSTD::GetLlSuffixFromCommandLine(Argv{L"prog", L"--stp"}.Get()), L"");
    // Read from the live environment at the time of the call.
    setenv("QZNUVY_ENV_SUFFIX", "env\xC3\xA9", 1);
    // The two bytes C3 A9 are the UTF-8 form of U+00E9, so this also covers the conversion to wide
    // text.
    EXPECT_EQ(QZSTD::GetLlSuffixFromCommandLine(Argv{L"prog", L"--stp"}.Get()), L"env\u00E9");
    EXPECT_EQ(QZSTD::GetLlSuffixFromCommandLine(Argv{L"prog", L"--stp", L"arg"}.Get()), L"arg");
    // A variable set to nothing counts the same as one that is not set.
    setenv("QZNUVY_ENV_SUFFIX", "", 1);
    EXPECT_EQ(QZSTD::GetLlSuffixFromCommandLine(Argv{L"prog"}.Get()), L"");
}

TEST(LlSuffixTest, AcceptsOnlyNameSafeTexts) {
    // Built from the constant, so the cases at the limit follow if the limit changes.
    const std::wstring wstrMax(QZSTD::c_nMaxLlSuffixLength, L'a');
    for (const std::wstring& wstr :
         {std::wstring(), wstrMax, std::wstring(L"lab 1.x-\u00E9\u4E2D"), std::wstring(L"..")}) {
        EXPECT_TRUE(QZSTD::IsAcceptableLlSuffix(wstr)) << wstr;
    }
    // The text with a NUL needs its explicit length of 3, since a plain literal would end at the
    // NUL and leave only "a". In the last entry the limit less one plus two units makes one unit
    // too many.
    const std::wstring aRefused[] = {
        L"a/b",
        L"a\\b",
        L"a\tb",
        L"line\n",
        std::wstring(L"a\0b", 3),
        L"a\x7F",
        L"a\x85",
        wstrMax + L"a",
        // A character outside the basic plane counts two UTF-16 units.
        std::wstring(QZSTD::c_nMaxLlSuffixLength - 1, L'a') + L"\U0001F600",
    };
    for (const std::wstring& wstr : aRefused) {
        EXPECT_FALSE(QZSTD::IsAcceptableLlSuffix(wstr)) << wstr;
    }
}

TEST(LlSuffixTest, RefusedSuffixThrowsNamingItsSource) {
    unsetenv("QZNUVY_ENV_SUFFIX");
    const std::wstring wstrFromArgs = ThrownMessage([] {
        QZSTD::GetLlSuffixFromCommandLine(Argv{L"prog", L"--stp", L"../x"}.Get());
    });
    EXPECT_NE(wstrFromArgs.find(L"\"--stp\""), std::wstring::npos) << wstrFromArgs;

    // The refused value stays set for the last check of this test, which would throw if the
    // variable were read.
    setenv("QZNUVY_ENV_SUFFIX", "a\\b", 1);
    const std::wstring wstrFromEnv =
        ThrownMessage([] { QZSTD::GetLlSuffixFromCommandLine(Argv{L"prog"}.Get()); });
    EXPECT_NE(wstrFromEnv.find(L"\"QZNUVY_ENV_SUFFIX\""), std::wstring::npos) << wstrFromEnv;
    // A suffix on the command line wins without a look at the environment.
    EXPECT_EQ(QZSTD::GetLlSuffixFromCommandLine(Argv{L"prog", L"--stp", L"ok"}.Get()), L"ok");
}

TEST(LlSuffixTest, ModesAndRegistryPaths) {
    struct Case {
        const wchar_t* szwSuffix;
        bool bCluster;
        uint32_t nClusterMode;
        uint32_t nHostedMode;
        const wchar_t* szwRoot;
    };
    // "Cluster" shows that case matters, and the rows starting with "x" show that the prefixes
    // count only at the very start. Only "QZTST" leaves the common root.
    const Case aCases[] = {
        {L"", false, 0, 0, L"Software\\QuellmarkLab\\Components\\34"},
        {L"s1", false, 0, 0, L"Software\\QuellmarkLab\\Components\\34_s1"},
        {L"cluster", true, 1, 0, L"Software\\QuellmarkLab\\Components\\34_cluster"},
        {L"Cluster", false, 0, 0, L"Software\\QuellmarkLab\\Components\\34_Cluster"},
        {L"qzfoc", true, 2, 0, L"Software\\QuellmarkLab\\Components\\34_qzfoc"},
        {L"qzfoc7", true, 2, 0, L"Software\\QuellmarkLab\\Components\\34_qzfoc7"},
        {L"xqzfoc", false, 0, 0, L"Software\\QuellmarkLab\\Components\\34_xqzfoc"},
        {L"hostedinst1", false, 0, 2, L"Software\\QuellmarkLab\\Components\\34_hostedinst1"},
        {L"hostedtrv0", false, 0, 1, L"Software\\QuellmarkLab\\Components\\34_hostedtrv0"},
        {L"hostedtrial", false, 0, 4, L"Software\\QuellmarkLab\\Components\\34_hostedtrial"},
        {L"xhostedinst", false, 0, 0, L"Software\\QuellmarkLab\\Components\\34_xhostedinst"},
        {L"QZTST", false, 0, 0, L"Software\\qztrvsecret"},
    };
    for (const Case& c : aCases) {
        QZSTD::SetLlSuffix(c.szwSuffix);
        // With the empty row the lookup goes on to the marker file, so the expected values hold
        // only if no usable marker lies beside the test executable.
        EXPECT_EQ(QZSTD::GetLlSuffix(), c.szwSuffix);
        EXPECT_EQ(QZSTD::GetLlSuffixPostfix(),
                  *c.szwSuffix ? L"_" + std::wstring(c.szwSuffix) : L"");
        EXPECT_EQ(QZSTD::IsClusterLlSuffix(), c.bCluster) << c.szwSuffix;
        EXPECT_EQ(QZSTD::GetClusterModeFromLlSuffix(), c.nClusterMode) << c.szwSuffix;
        EXPECT_EQ(QZSTD::GetHostedModeFromLlSuffix(), c.nHostedMode) << c.szwSuffix;
        EXPECT_EQ(QZSTD::GetComponentsRootKeyPath(), c.szwRoot);
        EXPECT_EQ(QZSTD::GetProductRegistryKeyPath(L".core", L".independent"),
                  std::wstring(c.szwRoot) + L"\\.core\\.independent");
    }
    // Null must clear the last row's suffix, which also leaves no suffix behind for the next test.
    QZSTD::SetLlSuffix(nullptr);
    EXPECT_EQ(QZSTD::GetLlSuffix(), L"");
}

TEST(LlSuffixTest, UnitTestModeFromTheLiveEnvironment) {
    // "11" and " 1" show that the whole text is compared, without trimming or reading it as a
    // number.
    for (const char* szValue : {"0", "", "11", " 1"}) {
        setenv("QZNU_UNIT_TEST", szValue, 1);
        EXPECT_FALSE(QZSTD::IsUnitTestMode()) << szValue;
    }
    setenv("QZNU_UNIT_TEST", "1", 1);
    EXPECT_TRUE(QZSTD::IsUnitTestMode());
    unsetenv("QZNU_UNIT_TEST");
    EXPECT_FALSE(QZSTD::IsUnitTestMode());
}

TEST(LlSuffixTest, TheFailoverGuardSwitchesAndRestores) {
    QZSTD::SetLlSuffix(L"s1");
    {
        // The inner block ends the guard's life, so the check after it sees what the destructor
        // restored.
        QZSTD::CFocLlSuffixGuard guard;
        EXPECT_EQ(L"qzfoc", QZSTD::GetLlSuffix());
        EXPECT_EQ(2u, QZSTD::GetClusterModeFromLlSuffix());
    }
    EXPECT_EQ(L"s1", QZSTD::GetLlSuffix());
    QZSTD::SetLlSuffix(L"");
}

}  // namespace
