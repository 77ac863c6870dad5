// The data root over its sources, the store choice and the product mode.
#include "std/conf/dataroot.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>

#include <functional>
#include <string>

#include "std/base/autoptr.h"
#include "std/conf/configflags.h"
#include "std/stress/suffix.h"
#include "tests/support/caught_error.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

// Each byte becomes one wide character with no UTF-8 decoding, so the result is right only for
// ASCII text.
std::wstring Wide(const std::string& str) { return std::wstring(str.begin(), str.end()); }

// A failed ASSERT_EQ leaves just this helper, not the test that called it, so the caller runs on
// without the value.
void PutRegText(const std::wstring& wstrKey, const wchar_t* szwName, const std::wstring& wstrText) {
    HKEY hKey = nullptr;
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, wstrKey.c_str(), 0, nullptr, 0, KEY_WRITE,
                                 nullptr, &hKey, nullptr));
    // The size is counted in bytes and takes in the closing zero: "/cdisk" has 6 characters and is
    // stored as 7 * sizeof(wchar_t) bytes.
    ASSERT_EQ(
        0, RegSetValueExW(hKey, szwName, 0, REG_SZ, reinterpret_cast<const BYTE*>(wstrText.c_str()),
                          static_cast<DWORD>((wstrText.size() + 1) * sizeof(wchar_t))));
    RegCloseKey(hKey);
}

// The path is built at each call, not kept in a constant, so a case that uses it in its set-up
// asks for it after the loop has set that case's suffix.
std::wstring CoreKey() { return QZSTD::GetProductRegistryKeyPath(L".core", L".independent"); }

const wchar_t c_szwClusterKey[] =
    L"Software\\QuellmarkLab\\Components\\34_cluster\\.core\\.independent\\cluster";

// Calls mkdir for each prefix that ends before a slash and then for the whole path: "/a/b" gives
// "/a" and "/a/b". Starting at 1 skips the empty prefix before a leading slash. The results are
// ignored, so folders that exist already do no harm.
void MakeFolders(const std::string& strPath) {
    for (size_t n = 1; n <= strPath.size(); ++n) {
        if (n == strPath.size() || strPath[n] == '/') mkdir(strPath.substr(0, n).c_str(), 0755);
    }
}

TEST(DataRootTest, SourcesInTheirOrder) {
    QZTEST::TempDir profile;
    const std::string strP = profile.path();
    // At 2001 characters the expansion of ALLUSERSPROFILE fails, and the last two cases expect an
    // empty data root, not a cut path.
    const std::string strLong = "/" + std::string(2000, 'a');
    struct Case {
        const char* szWhat;
        const wchar_t* szwSuffix;
        bool bSkipCluster;
        std::function<void()> fnSetUp;
        std::string strExpected;
    };
    // Pattern and environment roots take the suffix and end in one slash: "/env/root//" with "s1"
    // gives "/env/root_s1/". The registry root ends in a slash but takes no suffix. The test mode
    // override, the cluster disk and the data mounts get neither, so "/mount//" becomes "/mount".
    const Case aCases[] = {
        {"pattern", L"", false, [] {}, strP + "/QuellmarkLab/corvanet/"},
        {"pattern with suffix", L"s1", false, [] {}, strP + "/QuellmarkLab/corvanet_s1/"},
        {"environment", L"s1", false, [] { setenv("QZNUVY_ROOT_PATH", "/env/root//", 1); },
         "/env/root_s1/"},
        {"environment root folder", L"s1", false, [] { setenv("QZNUVY_ROOT_PATH", "/", 1); },
         "/_s1/"},
        {"relative environment", L"", false, [] { setenv("QZNUVY_ROOT_PATH", "rel/dir", 1); },
         strP + "/QuellmarkLab/corvanet/"},
        {"registry over environment", L"s1", false,
         [] {
             setenv("QZNUVY_ROOT_PATH", "/env", 1);
             PutRegText(CoreKey(), L"QZNUVY_ROOT_PATH", L"%ALLUSERSPROFILE%/reg//");
         },
         strP + "/reg/"},
        {"test mode override", L"QZTST", false,
         [] { setenv("QZNUVY_ROOT_DIR_EXT", "/ext/dir", 1); }, "/ext/dir"},
        {"relative test mode override", L"QZTST", false,
         [] { setenv("QZNUVY_ROOT_DIR_EXT", "ext", 1); }, strP + "/QuellmarkLab/corvanet_QZTST/"},
        {"override outside test mode", L"s1", false,
         [] { setenv("QZNUVY_ROOT_DIR_EXT", "/ext", 1); }, strP + "/QuellmarkLab/corvanet_s1/"},
        {"cluster disk", L"cluster", false,
         [] { PutRegText(c_szwClusterKey, L"cluster_disk", L"/cdisk"); }, "/cdisk"},
        {"cluster data mount flag", L"cluster", false,
         [] { PutRegText(CoreKey() + L"\\qzfoc", L"qzfoc_data_mount", L"/mount//"); }, "/mount"},
        {"cluster environment", L"cluster", false, [] { setenv("QZNUVY_ROOT_PATH", "/env/", 1); },
         "/env_cluster/"},
        {"cluster pattern", L"cluster", false, [] {}, strP + "/QuellmarkLab/corvanet_cluster/"},
        {"cluster skipped", L"cluster", true,
         [] { PutRegText(c_szwClusterKey, L"cluster_disk", L"/cdisk"); },
         strP + "/QuellmarkLab/corvanet_cluster/"},
        {"failover data mount file", L"qzfoc1", false,
         [&] {
             const std::string strFolder =
                 strP + "/QuellmarkLab/corvanet_qzfoc1/.core/.independent/qzfoc";
             MakeFolders(strFolder);
             QZTEST::WriteFile(strFolder + "/qzfoc_data_mount", "/fmount/");
         },
         "/fmount"},
        {"failed expansion", L"s1", false, [&] { setenv("ALLUSERSPROFILE", strLong.c_str(), 1); },
         ""},
        {"failed cluster expansion", L"cluster", false,
         [&] { setenv("ALLUSERSPROFILE", strLong.c_str(), 1); }, ""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        // Made anew for each case, because nothing else in the loop takes back the registry values
        // that a case writes.
        QZTEST::ScopedPlatformRoot root;
        setenv("ALLUSERSPROFILE", strP.c_str(), 1);
        QZSTD::SetLlSuffix(c.szwSuffix);
        // Runs after the profile variable and the suffix are set: the failed expansion cases
        // replace ALLUSERSPROFILE here, and CoreKey() is called under the case's suffix.
        c.fnSetUp();
        QZTEST::TraceCapture capture({{L"STPREFIX", 1}});
        EXPECT_EQ(Wide(c.strExpected),
                  GetDefaultDir_(QZSTD_GetDefaultDataRootPattern(), c.bSkipCluster));
        // An empty root is how the failure is reported to the caller, so the reason has to show up
        // in the trace.
        if (c.strExpected.empty()) {
            EXPECT_FALSE(capture.Texts().empty());
        }
        // Environment variables last for the whole process; left set, these would decide the cases
        // that follow. ALLUSERSPROFILE is set again at each pass and can wait until after the
        // loop.
        unsetenv("QZNUVY_ROOT_PATH");
        unsetenv("QZNUVY_ROOT_DIR_EXT");
    }
    unsetenv("ALLUSERSPROFILE");
    QZSTD::SetLlSuffix(L"");
}

TEST(DataRootTest, RegistryRootIsExpandedAndEndsInASlash) {
    setenv("ALLUSERSPROFILE", "/pd", 1);
    EXPECT_EQ(L"", QZSTD::GetRootPathFromRegistryI());
    PutRegText(CoreKey(), L"QZNUVY_ROOT_PATH", L"%ALLUSERSPROFILE%/x///");
    EXPECT_EQ(L"/pd/x/", QZSTD::GetRootPathFromRegistryI());
    // The length bound holds for plain text too: this value has no variable to expand, yet its
    // 2001 characters give an empty root.
    PutRegText(CoreKey(), L"QZNUVY_ROOT_PATH", L"/" + std::wstring(2000, L'a'));
    EXPECT_EQ(L"", QZSTD::GetRootPathFromRegistryI());
    unsetenv("ALLUSERSPROFILE");
}

TEST(ProductModeTest, StoredModes) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pExternal = QZSTD_OpenExternalConfigFlagsInRegistry();
    const wchar_t szwFlag[] = L"696BFB77-0255-4569-803B-700A30575297";
    // Mode 4 is the default before anything is loaded, which holds only while no earlier test in
    // this process has left another mode set.
    EXPECT_EQ(4u, QZSTD_GetTrvMode());
    QZSTD_LoadTrvMode();  // absent
    EXPECT_EQ(4u, QZSTD_GetTrvMode());
    // Ends with 4, so the checks after the loop start from the default mode again.
    for (const uint32_t n : {1u, 2u, 4u}) {
        pExternal->SaveFlag(szwFlag, n);
        QZSTD_LoadTrvMode();
        EXPECT_EQ(n, QZSTD_GetTrvMode());
    }
    pExternal->SaveFlag(szwFlag, 0u);
    QZSTD_LoadTrvMode();
    EXPECT_EQ(4u, QZSTD_GetTrvMode());
    // The modes are single values, not a set of bits: 3 is refused although 1 and 2 are both
    // valid. A refused load throws and leaves the mode at 4.
    for (const uint32_t n : {3u, 5u, 0xFFFFFFFFu}) {
        pExternal->SaveFlag(szwFlag, n);
        std::wstring wstrMessage;
        EXPECT_EQ(1187, QZTEST::CatchErrorCode([] { QZSTD_LoadTrvMode(); }, &wstrMessage));
        EXPECT_NE(std::wstring::npos, wstrMessage.find(L"nMode"));
        EXPECT_EQ(4u, QZSTD_GetTrvMode());
    }
    EXPECT_EQ(1187, QZTEST::CatchErrorCode([] { QZSTD_SetTrvMode(3); }));
}

// Which store the getter gives in a fresh process, by where its save lands.
TEST(StoreChoiceTest, ModesSuffixesAndTheCloudTestMode) {
    // One folder serves all cases, so each pass has to remove its own probe from it.
    QZTEST::TempDir dir;
    struct Case {
        const char* szWhat;
        uint32_t nMode;
        const wchar_t* szwSuffix;
        bool bCloudTest;
        bool bFiles;
    };
    const Case aCases[] = {
        {"mode 4", 4, L"", false, false},
        {"mode 1", 1, L"", false, true},
        {"mode 2", 2, L"", false, true},
        {"failover suffix", 4, L"qzfoc7", false, true},
        {"cluster suffix", 4, L"cluster", false, false},
        {"cloud test mode", 4, L"", true, true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        QZTEST::ScopedPlatformRoot root;
        // The environment, the mode and the suffix are changed in the child alone, so the parent
        // has nothing to put back between cases.
        QZTEST::Child child = QZTEST::ForkChild([&] {
            setenv("QZNUVY_ROOT_PATH", dir.path().c_str(), 1);
            if (c.bCloudTest) setenv("QZSTD_CLOUD_STORAGE_TEST", "1", 1);
            QZSTD_SetTrvMode(c.nMode);
            QZSTD::SetLlSuffix(c.szwSuffix);
            QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
            QZSTD_GetConfigFlags(L"p", L"v", L"s", pFlags.Out(), 2);
            pFlags->SaveFlag(L"probe", uint32_t{1});
            QZSTD::CAutoPtr<QZSTD::ConfigFlags> pRegistry;
            // Opens the registry store directly, with the same names and layout as the getter
            // above; it sees the probe only if the getter's save went to the registry.
            CreateConfigFlags(pRegistry, false, L"p", L"v", L"s", 2);
            const bool bInRegistry = pRegistry->IsExistFlag(L"probe");
            pRegistry->RemoveStorage();
            return bInRegistry ? 10 : 20;
        });
        // The suffix is joined to the data root itself: "qzfoc7" puts the probe under a sibling of
        // the temporary folder, named with "_qzfoc7" at its end.
        const std::string strPostfix =
            *c.szwSuffix != L'\0'
                ? "_" + std::string(c.szwSuffix, c.szwSuffix + wcslen(c.szwSuffix))
                : std::string();
        const std::string strFile = dir.path() + strPostfix + "/p/v/s/probe";
        EXPECT_EQ(c.bFiles ? 20 : 10, child.Wait());
        EXPECT_EQ(c.bFiles, access(strFile.c_str(), F_OK) == 0) << strFile;
        // Cases without a suffix share one path. Left in place, the probe of mode 1 would make
        // mode 2 pass without a save of its own.
        QZTEST::RemoveTree(dir.path() + strPostfix + "/p");
    }
}

}  // namespace
