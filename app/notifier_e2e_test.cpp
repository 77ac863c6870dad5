// The built notifier under a private X server: each test has its own Xvfb,
// its own platform root and its own copy of the executable (the
// message-box program is found through the path compiled into it).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"

namespace {

const char c_szCaption[] = "Ternavo";
const char c_szText[] = "Current session is not shared anymore.";
const char c_szTitle[] = "^Ternavo$";

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strExe = m_bin / "ternavo-notifier";
        std::filesystem::copy_file(QZ_NOTIFIER_EXE, m_strExe);
    }

    // Starts the copy with the given DISPLAY and MORVENTA_SHOW (nullopt:
    // unset); standard output and error come back through one pipe.
    QZTEST::Child Start(const std::optional<std::string>& display,
                        const std::optional<std::string>& show) const {
        std::vector<std::string> env = {"TERNAVO_PLATFORM_ROOT=" + m_root.path()};
        if (display) env.push_back("DISPLAY=" + *display);
        if (show) env.push_back("MORVENTA_SHOW=" + *show);
        return QZTEST::SpawnProgram({"/bin/sh", "-c", "exec \"$0\" 2>&1", m_strExe}, false, true,
                                    env);
    }

    std::string Log() const {
        const std::string strPath = m_root / "messagebox.log";
        return std::filesystem::exists(strPath) ? QZTEST::ReadFile(strPath) : std::string();
    }

    static std::string Record() {
        return std::string("caption: ") + c_szCaption + "\ntext: " + c_szText + "\n";
    }

    QZTEST::TempDir m_root{"qznotifier-root"};
    QZTEST::TempDir m_bin{"qznotifier-bin"};
    std::string m_strExe;
};

// The signals the process has not taken delivery of yet (/proc), or nullopt
// once the process is gone.
std::optional<unsigned long long> PendingSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    unsigned long long mask = 0;
    bool bFound = false;
    while (std::getline(status, line)) {
        if (line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) {
            mask |= std::stoull(line.substr(7), nullptr, 16);
            bFound = true;
        }
    }
    if (!bFound) return std::nullopt;
    return mask;
}

TEST_F(NotifierTest, ShowsTheBoxAndEndsWithZeroAfterOk) {
    QZTEST::XServer x;
    QZTEST::Child notifier = Start(x.display(), "WDS_STOP");
    const std::vector<std::string> windows = x.WaitForWindows(c_szTitle);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(Log(), Record());
    x.ClickAndPressKey(windows[0], "Return");
    EXPECT_EQ(notifier.Wait(), 0);
    EXPECT_TRUE(x.FindWindows(c_szTitle).empty());
}

TEST_F(NotifierTest, OneBoxPerSessionAtATime) {
    QZTEST::XServer x;
    QZTEST::Child first = Start(x.display(), "WDS_STOP");
    ASSERT_EQ(x.WaitForWindows(c_szTitle).size(), 1u);

    QZTEST::Child second = Start(x.display(), "WDS_STOP");
    EXPECT_EQ(second.Wait(), 0);
    const std::vector<std::string> windows = x.FindWindows(c_szTitle);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(Log(), Record());

    x.ClickAndPressKey(windows[0], "Return");
    EXPECT_EQ(first.Wait(), 0);

    QZTEST::Child third = Start(x.display(), "WDS_STOP");
    const std::vector<std::string> again = x.WaitForWindows(c_szTitle);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Log(), Record() + Record());
    x.ClickAndPressKey(again[0], "Return");
    EXPECT_EQ(third.Wait(), 0);
}

TEST_F(NotifierTest, AnyOtherValueShowsNothing) {
    QZTEST::XServer x;
    const std::optional<std::string> aValues[] = {std::nullopt, "", "wds_stop", "WDS_STOP ",
                                                  " WDS_STOP"};
    for (const std::optional<std::string>& value : aValues) {
        QZTEST::Child notifier = Start(x.display(), value);
        EXPECT_EQ(notifier.ReadAll(), "") << value.value_or("(unset)");
        EXPECT_EQ(notifier.Wait(), 0) << value.value_or("(unset)");
    }
    EXPECT_EQ(Log(), "");
    EXPECT_TRUE(x.FindWindows(c_szTitle).empty());
}

TEST_F(NotifierTest, ConsoleSignalsDoNotEndTheBox) {
    QZTEST::XServer x;
    QZTEST::Child notifier = Start(x.display(), "WDS_STOP");
    const std::vector<std::string> windows = x.WaitForWindows(c_szTitle);
    ASSERT_EQ(windows.size(), 1u);
    // The shell wrapper has exec'd the notifier: the child's pid is its.
    notifier.Kill(SIGINT);
    notifier.Kill(SIGTERM);
    // Bounded wait until the process has taken both signals.
    const unsigned long long mask = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    std::optional<unsigned long long> pending;
    for (int i = 0; i < 3000 && (pending = PendingSignals(notifier.pid())) && (*pending & mask);
         ++i) {
        usleep(1000);
    }
    ASSERT_TRUE(pending.has_value()) << "the notifier ended";
    EXPECT_EQ(*pending & mask, 0u);
    EXPECT_EQ(x.FindWindows(c_szTitle).size(), 1u);
    x.ClickAndPressKey(windows[0], "Return");
    EXPECT_EQ(notifier.Wait(), 0);
}

TEST_F(NotifierTest, WithoutADisplayTheTextGoesToStandardError) {
    for (const std::optional<std::string>& display :
         {std::optional<std::string>(), std::optional<std::string>(":987654")}) {
        QZTEST::Child notifier = Start(display, "WDS_STOP");
        EXPECT_EQ(notifier.ReadAll(), std::string(c_szCaption) + ": " + c_szText + "\n");
        EXPECT_EQ(notifier.Wait(), 0);
    }
    EXPECT_EQ(Log(), Record() + Record());
}

// Start-up cost: the dialog toolkit and curl are never loaded, and OpenSSL,
// zlib and SQLite are linked in.
TEST(NotifierLinkTest, LoadsNoDialogToolkitAndNoSharedCryptoCompressionOrDatabase) {
    QZTEST::Child ldd = QZTEST::SpawnProgram({"/usr/bin/ldd", QZ_NOTIFIER_EXE}, false, true);
    const std::string strNeeded = ldd.ReadAll();
    EXPECT_EQ(ldd.Wait(), 0);
    for (const char* szLibrary :
         {"fltk", "libX11", "curl", "libssl", "libcrypto", "libz.", "sqlite"}) {
        EXPECT_EQ(strNeeded.find(szLibrary), std::string::npos) << szLibrary << "\n" << strNeeded;
    }
}

}  // namespace
