/*
 * Drives the event-log calls against both of their sinks: the eventlog.log file under the platform
 * root, and syslog datagrams when TERNAVO_PLATFORM_ROOT is unset. Events go in through Report, and
 * LogLines reads the file back as fields to compare. For syslog, CatchSendTo takes the place of
 * sendto in g_sys and keeps each datagram in g_sent, so nothing leaves the process. LogLines reads
 * the whole file, so the exact line counts expected here hold only when a test starts without a
 * log left by an earlier one.
 */
#include "win/eventlog.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/root.h"
#include "platform/syscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<std::string> Split(const std::string& s, char sep) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, sep)) parts.push_back(part);
    // getline yields no empty last part: "a\t" gives just "a", and this adds the "" after the tab.
    // A log line without data ends in a tab, so it would otherwise count six fields instead of
    // seven. An empty input still gives no parts.
    if (!s.empty() && s.back() == sep) parts.emplace_back();
    return parts;
}

// The lines of <root>/eventlog.log, each split into its seven fields.
std::vector<std::vector<std::string>> LogLines() {
    std::vector<std::vector<std::string>> lines;
    const std::string strLog = QZTEST::ReadFile(QZPLAT::PlatformRootPath("eventlog.log"));
    // getline accepts an unterminated last line like any other, so only this check notices a line
    // that was cut short.
    EXPECT_TRUE(strLog.empty() || strLog.back() == '\n');
    std::istringstream in(strLog);
    // Splitting at raw newlines and tabs works because the log escapes those inside its fields; an
    // unescaped one would change the number of lines or fields.
    for (std::string line; std::getline(in, line);) lines.push_back(Split(line, '\t'));
    return lines;
}

// Counts and sizes come from the containers, so the data may hold zero bytes and {} reports an
// event without strings. ReportEventW takes the data through a non-const pointer, hence the cast.
BOOL Report(HANDLE h, WORD wType, DWORD dwId, std::vector<LPCWSTR> strings,
            const std::string& data = std::string(), WORD wCategory = 0) {
    return ReportEventW(h, wType, wCategory, dwId, nullptr, static_cast<WORD>(strings.size()),
                        static_cast<DWORD>(data.size()), strings.data(),
                        const_cast<char*>(data.data()));
}

TEST(EventLogTest, EachEventIsOneEscapedLineOfTheLogFile) {
    HANDLE h = OpenEventLogW(nullptr, L"ternavo");
    ASSERT_NE(h, nullptr);
    // The percent sequences must come through as plain text, while tab, backslash, CR and LF turn
    // into two-character escapes and \x01 and \x7F into hex ones. The accented letter and the
    // emoji stay as UTF-8 of two and four bytes. The data is built with an explicit length of 3,
    // or it would end at its zero byte; it is logged as 5b00ff.
    ASSERT_TRUE(Report(h, EVENTLOG_ERROR_TYPE, 3,
                       {L"Unhandled 0x%X %s%n\tA\\B\r\nnext \u00E9\U0001F600\x01\x7F"},
                       std::string("[\0\xFF", 3)));
    // The id is logged as an unsigned decimal, so 0xC0000005 reads 3221225477 and not a negative
    // number. The empty middle string keeps its place, which gives two separators in a row.
    ASSERT_TRUE(Report(h, EVENTLOG_WARNING_TYPE, 0xC0000005u, {L"one", L"", L"three"}, "", 2));
    ASSERT_TRUE(Report(h, EVENTLOG_INFORMATION_TYPE, 0, {}));
    HANDLE hOther = RegisterEventSourceW(L"", L"other\tsource");
    ASSERT_NE(hOther, nullptr);
    ASSERT_TRUE(Report(hOther, EVENTLOG_SUCCESS, 1, {L"x"}));
    EXPECT_TRUE(DeregisterEventSource(hOther));
    EXPECT_TRUE(CloseEventLog(h));

    const std::vector<std::vector<std::string>> lines = LogLines();
    const std::vector<std::vector<std::string>> expected = {
        {"ternavo", "error", "0", "3",
         "Unhandled 0x%X %s%n\\tA\\\\B\\r\\nnext \xC3\xA9\xF0\x9F\x98\x80\\x01\\x7f", "5b00ff"},
        {"ternavo", "warning", "2", "3221225477", "one\\n\\nthree", ""},
        {"ternavo", "information", "0", "0", "", ""},
        {"other\\tsource", "success", "0", "1", "x", ""},
    };
    ASSERT_EQ(lines.size(), expected.size());
    // The seconds may start with 6, so a leap second's 60 matches as well.
    const std::regex time(
        "[0-9]{4}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]\\.[0-9]{3}Z");
    for (size_t i = 0; i < lines.size(); ++i) {
        // Must stop the test on a short line, since the code below takes field 0 and the range
        // after it.
        ASSERT_EQ(lines[i].size(), 7u) << i;
        EXPECT_TRUE(std::regex_match(lines[i][0], time)) << lines[i][0];
        // Field 0 is the time and differs on each run, so it is matched by pattern only; the other
        // six are compared exactly.
        EXPECT_EQ(std::vector<std::string>(lines[i].begin() + 1, lines[i].end()), expected[i]);
    }
}

TEST(EventLogTest, EventTypesAreNamedAndOthersRefused) {
    HANDLE h = RegisterEventSourceW(nullptr, L"types");
    ASSERT_NE(h, nullptr);
    const struct {
        WORD wType;
        const char* pszName;
    } types[] = {
        {EVENTLOG_SUCCESS, "success"},
        {EVENTLOG_ERROR_TYPE, "error"},
        {EVENTLOG_WARNING_TYPE, "warning"},
        {EVENTLOG_INFORMATION_TYPE, "information"},
        {EVENTLOG_AUDIT_SUCCESS, "audit-success"},
        {EVENTLOG_AUDIT_FAILURE, "audit-failure"},
    };
    for (const auto& type : types) EXPECT_TRUE(Report(h, type.wType, 1, {L"t"}));
    SetLastError(0);
    // The types are single bits, error being 1 and warning 2, so 3 names two types at once and
    // must be refused.
    EXPECT_FALSE(Report(h, 3, 1, {L"t"}));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    const std::vector<std::vector<std::string>> lines = LogLines();
    // Six lines for seven reports: the refused one must not have left a line.
    ASSERT_EQ(lines.size(), std::size(types));
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].at(2), types[i].pszName);
    EXPECT_TRUE(DeregisterEventSource(h));
}

TEST(EventLogTest, RefusedCalls) {
    HANDLE h = OpenEventLogW(nullptr, L"refused");
    ASSERT_NE(h, nullptr);
    LPCWSTR apszWithNull[] = {L"a", nullptr};
    // Its address serves as a handle that is not null but that no open call returned.
    int nStack = 0;
    const struct {
        const char* pszCall;
        std::function<bool()> call;  // true when the call failed as it should
        DWORD dwError;
    } cases[] = {
        {"no source", [] { return OpenEventLogW(nullptr, nullptr) == nullptr; },
         ERROR_INVALID_PARAMETER},
        {"empty source", [] { return RegisterEventSourceW(nullptr, L"") == nullptr; },
         ERROR_INVALID_PARAMETER},
        {"remote machine", [] { return OpenEventLogW(L"\\\\server", L"x") == nullptr; },
         ERROR_NOT_SUPPORTED},
        {"unknown handle", [&] { return !Report(&nStack, EVENTLOG_ERROR_TYPE, 1, {L"t"}); },
         ERROR_INVALID_HANDLE},
        {"null handle", [] { return !Report(nullptr, EVENTLOG_ERROR_TYPE, 1, {L"t"}); },
         ERROR_INVALID_HANDLE},
        {"inside a slot",
         [&] { return !Report(static_cast<char*>(h) + 1, EVENTLOG_ERROR_TYPE, 1, {L"t"}); },
         ERROR_INVALID_HANDLE},
        {"no strings",
         [&] {
             // One string is announced but there is no array to read it from.
             return !ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 1, 0, nullptr, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"a null string",
         [&] {
             // The null is the second of two strings, so a check of the first alone would not find
             // it.
             return !ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 2, 0, apszWithNull,
                                  nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"no data",
         [&] {
             // Four bytes of data are announced with a null pointer.
             return !ReportEventW(h, EVENTLOG_ERROR_TYPE, 0, 1, nullptr, 0, 4, nullptr, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"close unknown", [&] { return !CloseEventLog(&nStack); }, ERROR_INVALID_HANDLE},
        // Event-log handles are no kernel handles.
        {"CloseHandle", [&] { return !CloseHandle(h); }, ERROR_INVALID_HANDLE},
    };
    for (const auto& c : cases) {
        // Cleared for each case, because neighbouring cases expect the same code and a stale one
        // would pass for the new one.
        SetLastError(0);
        EXPECT_TRUE(c.call()) << c.pszCall;
        EXPECT_EQ(GetLastError(), c.dwError) << c.pszCall;
    }
    // Has to come before the report below, which creates the file: none of the refused calls may
    // have done so.
    EXPECT_NE(access(QZPLAT::PlatformRootPath("eventlog.log").c_str(), F_OK), 0);
    EXPECT_TRUE(Report(h, EVENTLOG_ERROR_TYPE, 1, {L"still open"}));
    EXPECT_TRUE(CloseEventLog(h));
    // The handle's value has not changed but its slot is free now, so a second close has to fail.
    EXPECT_FALSE(CloseEventLog(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(Report(h, EVENTLOG_ERROR_TYPE, 1, {L"closed"}));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // The table of sources is fixed; a closed slot is used again.
    std::vector<HANDLE> handles;
    // h is closed by now, so all 64 slots have to be free; a source left open earlier in the
    // process would show up as a null handle here.
    for (int i = 0; i < 64; ++i) handles.push_back(OpenEventLogW(nullptr, L"many"));
    EXPECT_EQ(std::count(handles.begin(), handles.end(), nullptr), 0);
    EXPECT_EQ(OpenEventLogW(nullptr, L"one too many"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_OPEN_FILES));
    EXPECT_TRUE(CloseEventLog(handles[10]));
    handles[10] = RegisterEventSourceW(nullptr, L"again");
    EXPECT_NE(handles[10], nullptr);
    // handles[10] holds the reopened source, so each handle is closed once and the table is left
    // empty for later tests.
    for (HANDLE hSource : handles) EXPECT_TRUE(CloseEventLog(hSource));
}

TEST(EventLogTest, LongSourceNamesAreCutAtAWholeCharacter) {
    // The accented letter takes bytes 255 and 256 in UTF-8. A cut between them would leave half a
    // character, so the name ends at 254 and the rest goes with the letter.
    const std::wstring strName = std::wstring(254, L'n') + L"\u00E9tail";
    HANDLE h = OpenEventLogW(nullptr, strName.c_str());
    ASSERT_TRUE(Report(h, EVENTLOG_ERROR_TYPE, 1, {L"t"}));
    CloseEventLog(h);
    const std::vector<std::vector<std::string>> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].at(1), std::string(254, 'n'));  // the 2-byte character would not fit
}

// What the syslog sink sent, caught at sendto.
struct Datagram {
    std::string text;
    int nFlags = 0;
    std::string strTo;
    bool bCloseOnExec = false;
    int nType = 0;
};
// Global, like the errno below, because CatchSendTo is installed as a plain function pointer and
// can capture nothing.
std::vector<Datagram> g_sent;
// Zero lets the caught sends succeed; another value makes them fail with that errno.
int g_nSendErrno = 0;

ssize_t CatchSendTo(int fd, const void* p, size_t n, int nFlags, const struct sockaddr* pAddr,
                    socklen_t) {
    Datagram d;
    d.text.assign(static_cast<const char*>(p), n);
    d.nFlags = nFlags;
    // The cast holds for Unix-domain addresses only, which is what the syslog socket sends to.
    d.strTo = reinterpret_cast<const sockaddr_un*>(pAddr)->sun_path;
    d.bCloseOnExec = (fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0;
    socklen_t cb = sizeof d.nType;
    // The type is asked of the descriptor itself, so the socket has to be a real one although the
    // send is not.
    getsockopt(fd, SOL_SOCKET, SO_TYPE, &d.nType, &cb);
    g_sent.push_back(d);
    // The datagram is recorded first, so failed sends are in g_sent too. errno is set last, as the
    // calls above could change it.
    if (g_nSendErrno != 0) {
        errno = g_nSendErrno;
        return -1;
    }
    return static_cast<ssize_t>(n);
}

TEST(EventLogTest, WithoutAPlatformRootEventsGoToSyslog) {
    // Kept so that the variable can be put back at the end, where PlatformRootPath needs it again.
    const std::string strRoot = QZPLAT::PlatformRoot();
    unsetenv("TERNAVO_PLATFORM_ROOT");
    QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.sendto)> send(&QZPLAT::g_sys.sendto, CatchSendTo);
    // Static, so that the lambda needs no capture and still converts to a function pointer.
    static int s_nSockets = 0;
    QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.socket)> socket(
        &QZPLAT::g_sys.socket, [](int nDomain, int nType, int nProtocol) {
            ++s_nSockets;
            return QZPLAT::RealSysCalls().socket(nDomain, nType, nProtocol);
        });
    HANDLE h = OpenEventLogW(nullptr, L"ternavo");
    ASSERT_NE(h, nullptr);
    // Zero is fine when an earlier test in this process has already opened the socket. The later
    // check compares with this number and not with 1.
    const int nSocketsOpened = s_nSockets;  // at most one, by the first open of the process
    EXPECT_LE(nSocketsOpened, 1);

    const std::string strPrefix = "ternavo[" + std::to_string(getpid()) + "]: event ";
    const std::wstring strLong(10000, L'L');
    const std::string strLongHead = "<11>" + strPrefix + "3, error, category 7: ";
    // The number in angle brackets is the syslog priority, facility times 8 plus severity. With
    // facility 1 (user), an error is 8 + 3 = 11, a warning 12, a notice 13 and information 14.
    // Both success types are sent as notices, an audit failure as a warning.
    const struct {
        WORD wType;
        std::vector<LPCWSTR> strings;
        std::string data;
        std::string expected;
    } cases[] = {
        {EVENTLOG_ERROR_TYPE,
         {L"Crash %s %n\nline"},
         "",
         "<11>" + strPrefix + "3, error, category 7: Crash %s %n\\nline"},
        {EVENTLOG_WARNING_TYPE,
         {L"w"},
         "\x0a\x0b",
         "<12>" + strPrefix + "3, warning, category 7: w data: 0a0b"},
        {EVENTLOG_INFORMATION_TYPE,
         {L"a", L"b"},
         "",
         "<14>" + strPrefix + "3, information, category 7: a\\nb"},
        {EVENTLOG_SUCCESS, {}, "", "<13>" + strPrefix + "3, success, category 7: "},
        {EVENTLOG_AUDIT_SUCCESS,
         {L"s"},
         "",
         "<13>" + strPrefix + "3, audit-success, category 7: s"},
        {EVENTLOG_AUDIT_FAILURE,
         {L"f"},
         "",
         "<12>" + strPrefix + "3, audit-failure, category 7: f"},
        // A datagram holds 8 KiB; the rest of a longer event is dropped.
        {EVENTLOG_ERROR_TYPE,
         {strLong.c_str()},
         "",
         strLongHead + std::string(8192 - strLongHead.size(), 'L')},
    };
    for (const auto& c : cases) EXPECT_TRUE(Report(h, c.wType, 3, c.strings, c.data, 7));
    // One datagram for each event, the long one included: it is cut, not split.
    ASSERT_EQ(g_sent.size(), std::size(cases));
    for (size_t i = 0; i < g_sent.size(); ++i) {
        EXPECT_EQ(g_sent[i].text, cases[i].expected);
        EXPECT_EQ(g_sent[i].nFlags, MSG_NOSIGNAL | MSG_DONTWAIT);
        EXPECT_EQ(g_sent[i].strTo, "/dev/log");
        EXPECT_TRUE(g_sent[i].bCloseOnExec);
        EXPECT_EQ(g_sent[i].nType, SOCK_DGRAM);
    }
    // No syslog daemon: the report fails with the mapped errno.
    g_nSendErrno = ENOENT;
    // g_sent has been checked by now, so the record of this failed send disturbs nothing.
    SetLastError(0);
    EXPECT_FALSE(Report(h, EVENTLOG_ERROR_TYPE, 3, {L"lost"}));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Reports and further opens never open another socket.
    HANDLE hSecond = RegisterEventSourceW(nullptr, L"second");
    EXPECT_EQ(s_nSockets, nSocketsOpened);
    DeregisterEventSource(hSecond);
    CloseEventLog(h);
    // Has to be restored before the path below is built; the missing file then shows that no event
    // went to the log as well as to syslog.
    setenv("TERNAVO_PLATFORM_ROOT", strRoot.c_str(), 1);
    EXPECT_NE(access(QZPLAT::PlatformRootPath("eventlog.log").c_str(), F_OK), 0);
}

TEST(EventLogTest, AFailingLogFileFailsTheReport) {
    HANDLE h = OpenEventLogW(nullptr, L"failing");
    static int s_nWrites = 0;
    {
        // The second piece of a long line fails: the report says so.
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.write)> write(
            &QZPLAT::g_sys.write, [](int fd, const void* p, size_t n) -> ssize_t {
                // Only the second write fails and a later one would succeed again, so the failure
                // has to be reported even though part of the line was written.
                if (++s_nWrites == 2) {
                    errno = ENOSPC;
                    return -1;
                }
                return QZPLAT::RealSysCalls().write(fd, p, n);
            });
        // Long enough to need more than one write; with a single one the counter would never reach
        // 2 and the report would succeed.
        const std::wstring strLong(20000, L'x');
        SetLastError(0);
        EXPECT_FALSE(Report(h, EVENTLOG_ERROR_TYPE, 1, {strLong.c_str()}));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    }
    // Other users may enter the root directory with this mode but not create files in it.
    ASSERT_EQ(chmod(QZPLAT::PlatformRoot().c_str(), 0755), 0);
    // h was opened before the change of user, so it is the write to the log that is refused, not
    // the source. The lambda hands back the error code, or 0 if the report went through.
    EXPECT_EQ(QZTEST::RunAsNobody([h] {
                  SetLastError(0);
                  return Report(h, EVENTLOG_ERROR_TYPE, 1, {L"denied"})
                             ? 0
                             : static_cast<int>(GetLastError());
              }),
              ERROR_ACCESS_DENIED);
    CloseEventLog(h);
}

TEST(EventLogTest, ConcurrentReportersWriteWholeLines) {
    constexpr int c_nProcesses = 4;
    constexpr int c_nThreads = 3;
    constexpr int c_nEvents = 30;
    // Long texts span several writes, which the file lock keeps together.
    auto text = [](int nProcess, int nThread, int i) {
        // The start of the text tells which event it is, and the length grows with i up to 29 *
        // 700 = 20300 letters, so short and long lines compete for the file.
        return "p" + std::to_string(nProcess) + " t" + std::to_string(nThread) + " i" +
               std::to_string(i) + " " + std::string(static_cast<size_t>(i * 700), 'x');
    };
    std::vector<QZTEST::Child> children;
    for (int nProcess = 0; nProcess < c_nProcesses; ++nProcess) {
        children.push_back(QZTEST::ForkChild([&, nProcess] {
            HANDLE h = OpenEventLogW(nullptr, (L"src" + std::to_wstring(nProcess)).c_str());
            std::atomic<int> nFailures{0};
            std::vector<std::thread> threads;
            for (int nThread = 0; nThread < c_nThreads; ++nThread) {
                // nThread is copied because the loop moves on while the thread runs; h and
                // nFailures are shared by the three threads, which is why the counter is atomic.
                threads.emplace_back([&, nThread] {
                    for (int i = 0; i < c_nEvents; ++i) {
                        const std::string s = text(nProcess, nThread, i);
                        // Widening char by char is correct here only because the text is plain
                        // ASCII.
                        const std::wstring w(s.begin(), s.end());
                        if (!Report(h, EVENTLOG_INFORMATION_TYPE, static_cast<DWORD>(i),
                                    {w.c_str()}))
                            ++nFailures;
                    }
                });
            }
            // The threads still report through h, so they have to finish before it is closed.
            for (std::thread& t : threads) t.join();
            CloseEventLog(h);
            // The number of failed reports is the child's result, and the parent expects 0.
            return nFailures.load();
        }));
    }
    for (QZTEST::Child& child : children) EXPECT_EQ(child.Wait(), 0);

    // One counter for each of the 4 * 3 * 30 = 360 events.
    std::vector<int> seen(c_nProcesses * c_nThreads * c_nEvents, 0);
    const std::vector<std::vector<std::string>> lines = LogLines();
    ASSERT_EQ(lines.size(), seen.size());
    for (const std::vector<std::string>& line : lines) {
        ASSERT_EQ(line.size(), 7u);
        int nProcess = -1, nThread = -1, i = -1;
        ASSERT_EQ(sscanf(line[5].c_str(), "p%d t%d i%d", &nProcess, &nThread, &i), 3)
            << line[5].substr(0, 40);
        // The numbers come from the file and index seen below, so they are checked against their
        // ranges first.
        ASSERT_TRUE(nProcess >= 0 && nProcess < c_nProcesses && nThread >= 0 &&
                    nThread < c_nThreads && i >= 0 && i < c_nEvents);
        // The whole text is built again from its three numbers; a line with pieces of two reports
        // in it would differ.
        EXPECT_EQ(line[5], text(nProcess, nThread, i));
        EXPECT_EQ(line[1], "src" + std::to_string(nProcess));
        EXPECT_EQ(line[4], std::to_string(i));
        // Process 1, thread 2, event 5 counts at (1 * 3 + 2) * 30 + 5 = 155.
        ++seen[static_cast<size_t>((nProcess * c_nThreads + nThread) * c_nEvents + i)];
    }
    // Each event must be there exactly once: a lost one leaves a 0, a repeated one a 2.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(seen.size()));
}

}  // namespace
