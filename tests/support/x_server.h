// A private X server (Xvfb) for tests of real windows, and the few xdotool
// actions they need.  Each XServer starts its own Xvfb on a free display
// number (-displayfd), so tests can run in parallel.
#pragma once

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace QZTEST {

class XServer {
public:
    XServer();   // throws std::runtime_error when Xvfb cannot start
    ~XServer();  // stops the server
    // ":N"
    const std::string& display() const { return m_display; }

    // Window ids whose title matches the regular expression (xdotool search
    // --name).  Empty when there is none.
    std::vector<std::string> FindWindows(const std::string& titleRegex) const;
    // Waits (bounded, polling) until at least `count` windows match; returns
    // what was found last.
    std::vector<std::string> WaitForWindows(const std::string& titleRegex, size_t count = 1,
                                            int maxWaitMs = 30000) const;
    // Moves the pointer into the window, clicks, and presses a key through
    // XTEST (there is no window manager to give the window focus).  Waits
    // (bounded) for the window to be mapped first, since a key sent to a
    // window that is not yet viewable is lost.
    void ClickAndPressKey(const std::string& windowId, const std::string& key) const;
    // Presses the key into the window again and again (bounded) until no
    // window matches the title any more; true when it went away.  Robust
    // against a loaded machine, where the first key can arrive before the
    // program reads input.
    bool PressKeyUntilClosed(const std::string& windowId, const std::string& titleRegex,
                             const std::string& key, int maxWaitMs = 30000) const;
    // Waits (bounded, polling) until no window matches the title; true when
    // none is left.
    bool WaitUntilNoWindow(const std::string& titleRegex, int maxWaitMs = 60000) const;
    // Runs a command with DISPLAY set to this server; returns its exit code
    // and (optionally) its standard output.
    int Run(const std::vector<std::string>& argv, std::string* pOut = nullptr) const;

private:
    Child m_server;
    std::string m_display;
};

// True when Xvfb and xdotool are installed.
bool HaveXTools();

}  // namespace QZTEST
