// The command line of the process (see cmdline.h).
//
// Splitting rules the line is built for: argv[0] ends at the first blank or
// tab, or, when the line starts with a double quote, at the next double
// quote, without backslash processing.  Later arguments are separated by
// blanks and tabs outside quotes; 2n backslashes before a double quote give
// n backslashes and the quote opens or closes a quoted part, 2n + 1 give n
// backslashes and a literal quote; other backslashes are literal.  The
// in-quotes state carries over from one argument to the next, so every
// argument written here leaves it closed.
#include "cmdline.h"

#include <cerrno>
#include <string_view>

#include "platform/syscalls.h"
#include "platform/utf.h"
#include "win/env.h"

namespace QZPLAT {
namespace {

bool HasBlank(std::wstring_view s) { return s.find_first_of(L" \t") != std::wstring_view::npos; }

void AppendProgramName(std::wstring& line, std::wstring_view name) {
    if (!name.empty() && name.front() != L'"' && !HasBlank(name)) {
        line += name;  // read up to the first blank, quotes and all
        return;
    }
    line.push_back(L'"');
    for (wchar_t c : name) {
        if (c != L'"') line.push_back(c);
    }
    line.push_back(L'"');
}

void AppendArgument(std::wstring& line, std::wstring_view arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring_view::npos) {
        line += arg;  // backslashes not followed by a quote are literal
        return;
    }
    line.push_back(L'"');
    size_t nBackslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++nBackslashes;
            continue;
        }
        if (c == L'"') {
            line.append(2 * nBackslashes + 1, L'\\');
        } else {
            line.append(nBackslashes, L'\\');
        }
        line.push_back(c);
        nBackslashes = 0;
    }
    // Doubled, so that the closing quote stays a quote.
    line.append(2 * nBackslashes, L'\\');
    line.push_back(L'"');
}

}  // namespace

std::wstring BuildCommandLine(const std::vector<std::wstring>& args) {
    std::wstring line;
    if (args.empty()) return line;
    AppendProgramName(line, args[0]);
    for (size_t i = 1; i < args.size(); ++i) {
        line.push_back(L' ');
        AppendArgument(line, args[i]);
    }
    return line;
}

std::vector<std::wstring> ReadProcessArguments() {
    std::vector<std::wstring> args;
    int fd = g_sys.open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return args;
    std::string bytes;
    char buf[4096];
    for (;;) {
        ssize_t n = g_sys.read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buf, static_cast<size_t>(n));
    }
    g_sys.close(fd);
    // Each argument ends in a zero byte.
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\0', start);
        if (end == std::string::npos) end = bytes.size();
        args.push_back(Utf8ToWide(std::string_view(bytes).substr(start, end - start)));
        start = end + 1;
    }
    return args;
}

}  // namespace QZPLAT

extern "C" LPWSTR GetCommandLineW(void) {
    // Built once and never freed, so that threads still running at exit can
    // use it.
    static std::wstring* s_pLine =
        new std::wstring(QZPLAT::BuildCommandLine(QZPLAT::ReadProcessArguments()));
    return s_pLine->data();
}
