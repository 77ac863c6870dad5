#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "platform/root.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_server.h"
#include "win/user.h"

namespace {

// Runs MessageBoxW in a child with the given DISPLAY (null: unset) and
// returns what it wrote to standard error; the child's exit code is the
// button.
std::string BoxInChild(const char* display, int* pButton) {
    QZTEST::Pipe err;
    QZTEST::Child child = QZTEST::ForkChild([&] {
        dup2(err.writeFd, 2);
        if (display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        return MessageBoxW(nullptr, L"Text with %s%n and @b and &x.", L"Caption \u00E9",
                           MB_OK | MB_ICONINFORMATION);
    });
    err.CloseWrite();
    std::string out;
    for (char c; (c = err.Receive()) != 0;) out += c;
    *pButton = child.Wait();
    return out;
}

TEST(MessageBoxTest, WithoutDisplayWritesToStandardError) {
    for (const char* display : {static_cast<const char*>(nullptr), ":987654"}) {
        int button = 0;
        std::string out = BoxInChild(display, &button);
        EXPECT_EQ(button, IDOK);
        EXPECT_EQ(out, "Caption \xC3\xA9: Text with %s%n and @b and &x.\n");
    }
    std::string log = QZTEST::ReadFile(QZPLAT::PlatformRootPath("messagebox.log"));
    EXPECT_EQ(log,
              "caption: Caption \xC3\xA9\ntext: Text with %s%n and @b and &x.\n"
              "caption: Caption \xC3\xA9\ntext: Text with %s%n and @b and &x.\n");
}

TEST(MessageBoxTest, ShowsWindowUntilOk) {
    if (!QZTEST::HaveXTools()) GTEST_SKIP() << "Xvfb/xdotool not installed";
    int result = 0;
    // Declared before the server, so that a failed check stops the server
    // first (the box then counts as closed) and the thread can be joined.
    std::jthread box;
    QZTEST::XServer x;
    setenv("DISPLAY", x.display().c_str(), 1);
    box = std::jthread(
        [&] { result = MessageBoxW(nullptr, L"Body", L"QzBoxTitle", MB_ICONWARNING); });
    std::vector<std::string> windows = x.WaitForWindows("^QzBoxTitle$");
    ASSERT_EQ(windows.size(), 1u);
    ASSERT_TRUE(x.PressKeyUntilClosed(windows[0], "^QzBoxTitle$", "Return"));
    box.join();
    EXPECT_EQ(result, IDOK);
}

// The program checks its parent before anything else: started by another
// process than the one it names, it ends at once (4), before it even looks
// for a display (2 without one).
TEST(MessageBoxTest, TheProgramEndsWhenItsParentIsNotTheCaller) {
    const std::string self = std::to_string(getpid());
    struct Row {
        std::string parent;
        int nExit;
    } rows[] = {{self, 2}, {"1", 4}, {self + "0", 4}, {"", 4}, {"x", 4}};
    for (const Row& row : rows) {
        QZTEST::Child box =
            QZTEST::SpawnProgram({QZ_MSGBOX_PROGRAM, "Caption", "Text", "0", row.parent}, false,
                                 false, {"TERNAVO_PLATFORM_ROOT=" + QZPLAT::PlatformRoot()});
        EXPECT_EQ(box.Wait(), row.nExit) << row.parent;
    }
}

}  // namespace
