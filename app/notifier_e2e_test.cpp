// The built notifier under a private X server: each test has its own Xvfb,
// its own platform root and its own copy of the executable with the
// message-box program beside it, where the notifier looks first; one test
// runs the programs as `cmake --install` puts them.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <windows.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/base64.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"

namespace {

const char c_szCaption[] = "Ternavo";
const char c_szText[] = "Current session is not shared anymore.";
const char c_szTitle[] = "^Ternavo$";

// What fd delivers until its end or until it stays quiet for a second (a
// message-box program left running may hold the pipe open).
std::string ReadForAWhile(int fd) {
    std::string text;
    struct pollfd pfd = {fd, POLLIN, 0};
    char buf[4096];
    while (poll(&pfd, 1, 1000) > 0) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

// Where a started notifier runs: as process nsPid of a new pid namespace
// (0: in this one), and leading a process group of its own, as a terminal's
// foreground job does.
struct Placement {
    pid_t nsPid = 0;
    bool bOwnGroup = false;
};

class NotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_strExe = m_bin / "ternavo-notifier";
        std::filesystem::copy_file(QZ_NOTIFIER_EXE, m_strExe);
        std::filesystem::copy_file(QZ_MSGBOX_EXE, m_bin / "ternavo-msgbox");
    }

    // Starts the copy with the given DISPLAY and MORVENTA_SHOW (nullopt:
    // unset) and arguments; standard output and error come back through one
    // pipe.
    QZTEST::Child Start(const std::optional<std::string>& display,
                        const std::optional<std::string>& show,
                        const std::vector<std::string>& args = {},
                        const Placement& where = Placement()) const {
        std::vector<std::string> env = {"TERNAVO_PLATFORM_ROOT=" + m_root.path()};
        if (display) env.push_back("DISPLAY=" + *display);
        if (show) env.push_back("MORVENTA_SHOW=" + *show);
        std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", m_strExe};
        argv.insert(argv.end(), args.begin(), args.end());
        if (where.nsPid != 0)
            return QZTEST::SpawnInPidNamespace(where.nsPid, argv, false, true, env);
        return QZTEST::SpawnProgram(argv, false, true, env, where.bOwnGroup);
    }

    std::string Log() const {
        const std::string strPath = m_root / "messagebox.log";
        return std::filesystem::exists(strPath) ? QZTEST::ReadFile(strPath) : std::string();
    }

    static std::string Record() {
        return std::string("caption: ") + c_szCaption + "\ntext: " + c_szText + "\n";
    }

    // Waits (bounded) for the notifier's box; when none comes, the failure
    // shows what the notifier wrote instead.
    static std::vector<std::string> WaitForBox(const QZTEST::XServer& x, QZTEST::Child& notifier) {
        std::vector<std::string> windows = x.WaitForWindows(c_szTitle);
        if (windows.empty()) {
            notifier.Kill(SIGKILL);
            ADD_FAILURE() << "no box on " << x.display() << "; the notifier wrote:\n"
                          << ReadForAWhile(notifier.outFd());
        }
        return windows;
    }

    // Runs the notifier with the notification requested: one box, recorded,
    // and exit code 0 once OK is pressed.
    void ShowsTheBoxUntilOk() const {
        QZTEST::XServer x;
        QZTEST::Child notifier = Start(x.display(), "WDS_STOP");
        const std::vector<std::string> windows = WaitForBox(x, notifier);
        ASSERT_EQ(windows.size(), 1u);
        EXPECT_EQ(Log(), Record());
        ASSERT_TRUE(x.PressKeyUntilClosed(windows[0], c_szTitle, "Return"));
        EXPECT_EQ(notifier.Wait(), 0);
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

// The processes the process has started and not yet reaped.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    std::error_code ec;
    for (const auto& task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(task.path() / "children");
        for (pid_t child; in >> child;) children.push_back(child);
    }
    return children;
}

// Waits (bounded) until the process has taken delivery of the signals in
// the mask; false when it is gone.
bool TookSignals(pid_t pid, unsigned long long mask) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<unsigned long long> pending;
    while ((pending = PendingSignals(pid)) && (*pending & mask) != 0 &&
           std::chrono::steady_clock::now() < guard) {
        usleep(1000);
    }
    return pending.has_value() && (*pending & mask) == 0;
}

// Waits until the instance ends (its output closes) or a second box shows
// up, under a generous hang guard: its exit code, or -1 for a second box.
int WaitForEndOrSecondBox(const QZTEST::XServer& x, QZTEST::Child& notifier) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    struct pollfd pfd = {notifier.outFd(), POLLIN, 0};
    for (;;) {
        if (poll(&pfd, 1, 200) > 0) {
            char buf[256];
            if (read(pfd.fd, buf, sizeof buf) <= 0) return notifier.Wait();
            continue;
        }
        if (x.FindWindows(c_szTitle).size() > 1 || std::chrono::steady_clock::now() > guard)
            return -1;
    }
}

TEST_F(NotifierTest, ShowsTheBoxAndEndsWithZeroAfterOk) { ShowsTheBoxUntilOk(); }

// The installation holds both programs; the installed notifier shows its
// box with the installed dialog program.
TEST_F(NotifierTest, InstalledProgramsShowTheBox) {
    QZTEST::TempDir prefix{"qznotifier-prefix"};
    QZTEST::Child install = QZTEST::SpawnProgram(
        {QZ_CMAKE_COMMAND, "--install", QZ_BUILD_DIR, "--prefix", prefix.path()}, false, true);
    const std::string strInstallOutput = ReadForAWhile(install.outFd());
    ASSERT_EQ(install.Wait(), 0) << strInstallOutput;
    const std::filesystem::path bin = std::filesystem::path(prefix.path()) / "bin";
    ASSERT_TRUE(std::filesystem::exists(bin / "ternavo-msgbox"));
    m_strExe = bin / "ternavo-notifier";
    ShowsTheBoxUntilOk();
}

TEST_F(NotifierTest, OneBoxPerSessionAtATime) {
    QZTEST::XServer x;
    QZTEST::Child first = Start(x.display(), "WDS_STOP");
    ASSERT_EQ(WaitForBox(x, first).size(), 1u);

    QZTEST::Child second = Start(x.display(), "WDS_STOP");
    EXPECT_EQ(second.Wait(), 0);
    const std::vector<std::string> windows = x.FindWindows(c_szTitle);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(Log(), Record());

    ASSERT_TRUE(x.PressKeyUntilClosed(windows[0], c_szTitle, "Return"));
    EXPECT_EQ(first.Wait(), 0);

    QZTEST::Child third = Start(x.display(), "WDS_STOP");
    const std::vector<std::string> again = WaitForBox(x, third);
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(Log(), Record() + Record());
    ASSERT_TRUE(x.PressKeyUntilClosed(again[0], c_szTitle, "Return"));
    EXPECT_EQ(third.Wait(), 0);
}

// The session mutex's name holds digit runs (its GUID); an instance whose
// process id equals one of them shares the mutex all the same.
TEST_F(NotifierTest, AnInstanceWhoseIdIsADigitRunOfTheMutexNameShowsNoSecondBox) {
    if (!QZTEST::CanMakePidNamespace())
        GTEST_SKIP() << "choosing a process id needs a new pid namespace, which needs root";
    QZTEST::XServer x;
    QZTEST::Child first = Start(x.display(), "WDS_STOP");
    const std::vector<std::string> windows = WaitForBox(x, first);
    ASSERT_EQ(windows.size(), 1u);
    for (pid_t nsPid : {25, 93}) {
        QZTEST::Child second = Start(x.display(), "WDS_STOP", {}, Placement{nsPid, false});
        EXPECT_EQ(WaitForEndOrSecondBox(x, second), 0) << "process " << nsPid;
    }
    EXPECT_EQ(x.FindWindows(c_szTitle).size(), 1u);
    EXPECT_EQ(Log(), Record());
    ASSERT_TRUE(x.PressKeyUntilClosed(windows[0], c_szTitle, "Return"));
    EXPECT_EQ(first.Wait(), 0);
}

// Ctrl-C, Ctrl-\ and the terminal's hang-up reach the whole foreground
// process group: the notifier and its box both stay.  A notifier killed
// outright takes its box with it, and the next one shows exactly one box.
TEST_F(NotifierTest, TerminalSignalsLeaveTheBoxUpAndAKilledNotifierTakesItsBox) {
    QZTEST::XServer x;
    QZTEST::Child notifier = Start(x.display(), "WDS_STOP", {}, Placement{0, true});
    ASSERT_EQ(WaitForBox(x, notifier).size(), 1u);
    const std::vector<pid_t> boxes = ChildrenOf(notifier.pid());
    ASSERT_EQ(boxes.size(), 1u);
    unsigned long long mask = 0;
    for (int nSignal : {SIGINT, SIGQUIT, SIGHUP}) {
        ASSERT_EQ(kill(-notifier.pid(), nSignal), 0);
        mask |= 1ull << (nSignal - 1);
    }
    EXPECT_TRUE(TookSignals(notifier.pid(), mask));
    EXPECT_TRUE(TookSignals(boxes[0], mask));
    EXPECT_EQ(ChildrenOf(notifier.pid()), boxes) << "the box ended";
    EXPECT_EQ(x.FindWindows(c_szTitle).size(), 1u);

    notifier.Kill(SIGKILL);
    EXPECT_EQ(notifier.Wait(), 128 + SIGKILL) << "the notifier ended before";
    EXPECT_TRUE(x.WaitUntilNoWindow(c_szTitle)) << "the box outlived its notifier";
    QZTEST::Child next = Start(x.display(), "WDS_STOP");
    const std::vector<std::string> windows = WaitForBox(x, next);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(x.FindWindows(c_szTitle).size(), 1u);
    ASSERT_TRUE(x.PressKeyUntilClosed(windows[0], c_szTitle, "Return"));
    EXPECT_EQ(next.Wait(), 0);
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
    // Nor was the mutex made: the root's folder of named objects is empty.
    const std::filesystem::path run = m_root / "run";
    EXPECT_TRUE(!std::filesystem::exists(run) || std::filesystem::is_empty(run));
}

// The product mode in the copy's own hive: a known mode starts as usual, an
// unknown one ends start-up in the fatal stop.
TEST_F(NotifierTest, TheProductModeIsReadFromTheHive) {
    const char* szOld = getenv("TERNAVO_PLATFORM_ROOT");
    const std::string strOld = szOld != nullptr ? szOld : "";
    for (const DWORD dwMode : {2u, 3u}) {
        setenv("TERNAVO_PLATFORM_ROOT", m_root.path().c_str(), 1);
        HKEY hKey = nullptr;
        ASSERT_EQ(0, RegCreateKeyExW(
                         HKEY_LOCAL_MACHINE,
                         L"Software\\QuellmarkLab\\Components\\34\\.core\\.independent\\external",
                         0, nullptr, 0, KEY_WRITE, nullptr, &hKey, nullptr));
        RegSetValueExW(hKey, L"696BFB77-0255-4569-803B-700A30575297", 0, REG_DWORD,
                       reinterpret_cast<const BYTE*>(&dwMode), sizeof(dwMode));
        RegCloseKey(hKey);
        setenv("TERNAVO_PLATFORM_ROOT", strOld.c_str(), 1);
        QZTEST::Child notifier = Start(std::nullopt, std::nullopt);
        notifier.ReadAll();
        // A mode the framework does not know is a fatal stop in the work,
        // which the crash handling ends with exit code 3.
        EXPECT_EQ(notifier.Wait(), dwMode == 2 ? 0 : 3) << dwMode;
    }
}

// Unit-test mode turns the mirroring of file semaphores on; a marker file
// beside the copy gives the suffix.
TEST_F(NotifierTest, UnitTestModeAndAMarkerFileStartAsUsual) {
    QZTEST::WriteFile(m_bin / ".stpsuffix", "s1\r\n");
    QZTEST::Child notifier = QZTEST::SpawnProgram(
        {"/bin/sh", "-c", "exec \"$0\" 2>&1", m_strExe}, false, true,
        {"TERNAVO_PLATFORM_ROOT=" + m_root.path(), "QZNU_UNIT_TEST=1", "MORVENTA_SHOW=other"});
    notifier.ReadAll();
    EXPECT_EQ(notifier.Wait(), 0);
}

TEST_F(NotifierTest, RefusedSuffixEndsStartUpBeforeTheWork) {
    QZTEST::Child notifier = Start(std::nullopt, "WDS_STOP", {"--stp", "../up"});
    const std::string strOut = notifier.ReadAll();
    EXPECT_EQ(notifier.Wait(), 1);
    EXPECT_EQ(strOut.rfind("ternavo-notifier: Bad parameter \"--stp\"", 0), 0u) << strOut;
    EXPECT_EQ(Log(), "");
}

TEST_F(NotifierTest, ConsoleSignalsDoNotEndTheBox) {
    QZTEST::XServer x;
    QZTEST::Child notifier = Start(x.display(), "WDS_STOP");
    const std::vector<std::string> windows = WaitForBox(x, notifier);
    ASSERT_EQ(windows.size(), 1u);
    // The shell wrapper has exec'd the notifier: the child's pid is its.
    notifier.Kill(SIGINT);
    notifier.Kill(SIGTERM);
    // Bounded wait until the process has taken both signals.
    const unsigned long long mask = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::optional<unsigned long long> pending;
    while ((pending = PendingSignals(notifier.pid())) && (*pending & mask) != 0 &&
           std::chrono::steady_clock::now() < deadline) {
        usleep(1000);
    }
    ASSERT_TRUE(pending.has_value()) << "the notifier ended";
    EXPECT_EQ(*pending & mask, 0u);
    EXPECT_EQ(x.FindWindows(c_szTitle).size(), 1u);
    ASSERT_TRUE(x.PressKeyUntilClosed(windows[0], c_szTitle, "Return"));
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

// A localisation file beside the executable, in the binary or the XML form,
// plain or compressed, translates the caption and the text: the box, its
// record and the no-display output show the translations.
class LocalizedNotifierTest : public NotifierTest {
protected:
    static constexpr char c_szCaptionDe[] = "Ternavo-DE";
    static constexpr char c_szTextDe[] =
        "Die Sitzung wird nicht mehr geteilt. \xC3\xA4\xC3\xB6\xC3\xBC";

    // The document by hand: marker, header, then the two entries in the
    // order of their names.
    static std::string Document(uint32_t dwFlags) {
        auto fnU32 = [](uint32_t n) { return std::string(reinterpret_cast<const char*>(&n), 4); };
        auto fnUtf16 = [&](const std::u16string& s) {
            return fnU32(static_cast<uint32_t>(s.size())) +
                   std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
        };
        const std::string strEntries =
            fnU32(2) + fnUtf16(u"L_08mq0ePugZVUVvlkKt__ih0") + "\x02" + fnUtf16(u"Ternavo-DE") +
            fnUtf16(u"L_5dN54SOfEYSEypVFVDUJ72") + "\x02" +
            fnUtf16(u"Die Sitzung wird nicht mehr geteilt. \u00E4\u00F6\u00FC");
        const std::string strDoc =
            std::string("<!--QZPARBIN -->") + fnU32(28) + fnU32(1) + fnU32(dwFlags) + strEntries;
        return (dwFlags & 0x20000) == 0 ? strDoc : Compressed(strDoc);
    }

    // "ZLIB" and the raw deflate stream of strDoc.
    static std::string Compressed(const std::string& strDoc) {
        z_stream z{};
        EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        std::string strOut(deflateBound(&z, strDoc.size()), '\0');
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(strDoc.data()));
        z.avail_in = static_cast<uInt>(strDoc.size());
        z.next_out = reinterpret_cast<Bytef*>(strOut.data());
        z.avail_out = static_cast<uInt>(strOut.size());
        EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
        strOut.resize(z.total_out);
        deflateEnd(&z);
        return "ZLIB" + strOut;
    }

    // The same translations in the XML form: the binary form embedded, or
    // the legacy node tree.
    static std::string XmlDocument(bool bLegacy) {
        std::string strDoc =
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root"
            " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
            " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
        if (!bLegacy) {
            return strDoc + "<checksum>0</checksum><binfmt>" + QZTEST::Base64(Document(0x1)) +
                   "</binfmt></root>";
        }
        auto fnEntry = [](const char* szName, const char* szText) {
            return std::string("<item><name>") + szName +
                   "</name><value><data xsi:type=\"xsd:wstring\">" + szText +
                   "</data></value></item>";
        };
        return strDoc + "<node>" + fnEntry("L_08mq0ePugZVUVvlkKt__ih0", c_szCaptionDe) +
               fnEntry("L_5dN54SOfEYSEypVFVDUJ72", c_szTextDe) + "</node></root>";
    }

    static std::string RecordDe() {
        return std::string("caption: ") + c_szCaptionDe + "\ntext: " + c_szTextDe + "\n";
    }
};

TEST_F(LocalizedNotifierTest, TranslationsReachTheBoxAndStandardError) {
    const std::pair<const char*, std::string> aDocuments[] = {
        {"binary", Document(0x1)},
        {"binary compressed", Document(0x1 | 0x20000)},
        {"XML, binary form embedded", XmlDocument(false)},
        {"XML compressed", Compressed(XmlDocument(false))},
        {"XML legacy node tree", XmlDocument(true)},
    };
    // Files that are not localisation documents, or hold no container,
    // change nothing.
    QZTEST::WriteFile(m_bin / "broken.cvloc", "not a params document");
    QZTEST::WriteFile(m_bin / "empty.cvloc",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root></root>");
    for (const auto& [szName, strDoc] : aDocuments) {
        SCOPED_TRACE(szName);
        QZTEST::WriteFile(m_bin / "de.cvloc", strDoc);
        std::filesystem::remove(m_root / "messagebox.log");
        {
            QZTEST::XServer x;
            QZTEST::Child notifier = Start(x.display(), "WDS_STOP");
            const std::vector<std::string> windows = x.WaitForWindows("^Ternavo-DE$");
            ASSERT_EQ(windows.size(), 1u);
            EXPECT_EQ(Log(), RecordDe());
            x.ClickAndPressKey(windows[0], "Return");
            EXPECT_EQ(notifier.Wait(), 0);
        }
        QZTEST::Child notifier = Start(std::nullopt, "WDS_STOP");
        EXPECT_EQ(notifier.ReadAll(), std::string(c_szCaptionDe) + ": " + c_szTextDe + "\n");
        EXPECT_EQ(notifier.Wait(), 0);
        EXPECT_EQ(Log(), RecordDe() + RecordDe());
    }
}

// Start-up cost: the dialog toolkit and curl are never loaded, and OpenSSL,
// zlib, SQLite and the SOAP runtime are linked in.
TEST(NotifierLinkTest, LoadsNoDialogToolkitAndNoSharedCryptoCompressionOrDatabase) {
    QZTEST::Child ldd = QZTEST::SpawnProgram({"/usr/bin/ldd", QZ_NOTIFIER_EXE}, false, true);
    const std::string strNeeded = ldd.ReadAll();
    EXPECT_EQ(ldd.Wait(), 0);
    for (const char* szLibrary :
         {"fltk", "libX11", "curl", "libssl", "libcrypto", "libz.", "sqlite", "gsoap"}) {
        EXPECT_EQ(strNeeded.find(szLibrary), std::string::npos) << szLibrary << "\n" << strNeeded;
    }
}

}  // namespace
