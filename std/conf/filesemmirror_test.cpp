// File-semaphore mirroring in processes with their own start-up flags.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>
#include <windows.h>

#include <string>
#include <vector>

#include "std/stress/suffix.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

const std::string c_strMirrorDigest = "93BEC43E93895692A782E5FE1D9E3336";  // "/SRV/SHARE/X/.LOCK"

class FileSemMirrorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The cluster data mount in the hive of the children's platform root.
        const char* szOld = getenv("TERNAVO_PLATFORM_ROOT");
        const std::string strOld = szOld != nullptr ? szOld : "";
        setenv("TERNAVO_PLATFORM_ROOT", m_root.path().c_str(), 1);
        const std::wstring wstrKey =
            QZSTD::GetProductRegistryKeyPath(L".core", L".independent") + L"\\qzfoc";
        HKEY hKey = nullptr;
        ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, wstrKey.c_str(), 0, nullptr, 0, KEY_WRITE,
                                     nullptr, &hKey, nullptr));
        const wchar_t szwMount[] = L"/srv/share";
        RegSetValueExW(hKey, L"qzfoc_data_mount", 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(szwMount), sizeof(szwMount));
        RegCloseKey(hKey);
        setenv("TERNAVO_PLATFORM_ROOT", strOld.c_str(), 1);
    }

    QZTEST::Child Start(bool bUnitTest, bool bCloudTest = false) const {
        std::vector<std::string> env = {"TERNAVO_PLATFORM_ROOT=" + m_root.path(),
                                        "QZNUVY_ROOT_PATH=" + m_data.path()};
        if (bUnitTest) env.push_back("QZNU_UNIT_TEST=1");
        if (bCloudTest) env.push_back("QZSTD_CLOUD_STORAGE_TEST=1");
        return QZTEST::SpawnProgram({QZ_TESTPROG_FILESEM}, true, true, env);
    }

    static std::string Ask(QZTEST::Child& child, const std::string& strCommand) {
        child.WriteLine(strCommand);
        return child.ReadLine();
    }

    std::string Mirror() const { return m_data / (".fslocks/36/" + c_strMirrorDigest); }

    QZTEST::TempDir m_root{"qzmirror-root"};
    QZTEST::TempDir m_data{"qzmirror-data"};
};

TEST_F(FileSemMirrorTest, LockFilesUnderTheMountAreMirrored) {
    QZTEST::Child child = Start(true);
    EXPECT_EQ("1 " + Mirror(), Ask(child, "map /srv/share/x/.lock"));
    EXPECT_EQ("1 " + Mirror(), Ask(child, "map /srv//Share/x/.lock"));
    EXPECT_EQ("0 /srv/sharex/.lock", Ask(child, "map /srv/sharex/.lock"));
    EXPECT_EQ("0 /x/.lock", Ask(child, "map /x/.lock"));
    EXPECT_EQ(0, access((m_data / ".fslocks/36").c_str(), F_OK));  // made on first use

    QZTEST::Child plain = Start(false);
    EXPECT_EQ("0 /srv/share/x/.lock", Ask(plain, "map /srv/share/x/.lock"));
}

TEST_F(FileSemMirrorTest, AnExclusiveHolderWritesTheRecordOfThePath) {
    QZTEST::Child child = Start(true);
    ASSERT_EQ("1 " + Mirror(), Ask(child, "map /srv/share/x/.lock"));
    // A shared lock writes nothing.
    QZTEST::WriteFile(Mirror(), std::string(100, 'z'));
    ASSERT_EQ("held " + Mirror(), Ask(child, "lock /srv/share/x/.lock shared"));
    EXPECT_EQ(std::string(100, 'z'), QZTEST::ReadFile(Mirror()));
    ASSERT_EQ("left", Ask(child, "leave"));
    // An exclusive one writes the record over longer content and cuts it.
    QZTEST::WriteFile(Mirror(), std::string(100, 'z'));
    ASSERT_EQ("held " + Mirror(), Ask(child, "lock /srv/share/x/.lock exclusive"));
    const std::string strExpected = std::string("\x87\xC5\x08\x6E\x12\x00\x00\x00", 8) +
                                    "/srv/share/x/.lock" + std::string("\xC0\x4C\xFF\x91", 4);
    EXPECT_EQ(strExpected, QZTEST::ReadFile(Mirror()));
    // Another spelling of the path is the same lock.
    QZTEST::Child other = Start(true);
    EXPECT_EQ("1197", Ask(other, "lock /srv//SHARE/x/.lock exclusive"));
    ASSERT_EQ("left", Ask(child, "leave"));
    EXPECT_EQ("held " + Mirror(), Ask(other, "lock /srv//SHARE/x/.lock exclusive"));
    EXPECT_EQ("left", Ask(other, "leave"));
    // The mirror's folder stays; the mirror goes with the last holder.
    EXPECT_EQ(0, access((m_data / ".fslocks/36").c_str(), F_OK));
    EXPECT_NE(0, access(Mirror().c_str(), F_OK));
}

// In cloud-storage path mode the source is the data root itself (the
// cluster one in a cluster mode), mirrored into the local one.
TEST_F(FileSemMirrorTest, CloudModeMirrorsTheDataRoot) {
    QZTEST::Child child = Start(false, true);
    const std::string strAnswer = Ask(child, "map " + (m_data / "x/.lock"));
    EXPECT_EQ(0u, strAnswer.rfind("1 " + (m_data / ".fslocks/"), 0)) << strAnswer;
    EXPECT_EQ("0 /srv/share/x/.lock", Ask(child, "map /srv/share/x/.lock"));
}

}  // namespace
