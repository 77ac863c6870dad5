// Helper program of the named-mutex tests: one more process of the same
// user.  Command mode reads one command per line from standard input and
// answers one line on standard output; it holds at most one mutex handle.
//   create NAME OWN   -> the last error of CreateMutexW (OWN 0 or 1)
//   wait MS           -> the WaitForSingleObject result
//   release           -> "1" or "0 <last error>"
//   close             -> "closed"
//   pid               -> the process id
// Race mode, "testprog_mutex race PREFIX COUNT", waits for one line, then
// creates PREFIX-0 .. PREFIX-<COUNT-1> back to back, prints their last
// errors on one line, and keeps the handles until standard input ends.
#include <stdio.h>
#include <stdlib.h>

#include <iostream>
#include <sstream>
#include <string>

#include "platform/utf.h"
#include "win/process.h"
#include "win/sync.h"

namespace {

void Answer(const std::string& line) { std::cout << line << std::endl; }

int Race(const std::string& prefix, int count) {
    std::string line;
    std::getline(std::cin, line);
    std::ostringstream results;
    for (int i = 0; i < count; ++i) {
        std::wstring name = QZPLAT::Utf8ToWide(prefix + "-" + std::to_string(i));
        HANDLE h = CreateMutexW(nullptr, FALSE, name.c_str());
        results << (h == nullptr ? "fail" : std::to_string(GetLastError())) << ' ';
    }
    Answer(results.str());
    while (std::getline(std::cin, line)) {
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "race") return Race(argv[2], atoi(argv[3]));
    HANDLE hMutex = nullptr;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "create") {
            std::string name;
            int own = 0;
            in >> name >> own;
            std::wstring wide = QZPLAT::Utf8ToWide(name);
            hMutex = CreateMutexW(nullptr, own != 0, wide.c_str());
            Answer(hMutex == nullptr ? "fail " + std::to_string(GetLastError())
                                     : std::to_string(GetLastError()));
        } else if (command == "wait") {
            DWORD ms = 0;
            in >> ms;
            Answer(std::to_string(WaitForSingleObject(hMutex, ms)));
        } else if (command == "release") {
            Answer(ReleaseMutex(hMutex) ? "1" : "0 " + std::to_string(GetLastError()));
        } else if (command == "pid") {
            Answer(std::to_string(GetCurrentProcessId()));
        } else if (command == "close") {
            CloseHandle(hMutex);
            hMutex = nullptr;
            Answer("closed");
        } else {
            Answer("unknown");
        }
    }
    return 0;
}
