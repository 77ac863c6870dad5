// Helper program of the marker-file tests, run from a copy beside a marker
// file: prints "suffix|postfix|components root|opens of the marker", waits
// for a line on standard input and prints it again.  The argument "nostp"
// raises the no-marker flag first, as the entry point does for that suffix.
#include <cstring>
#include <iostream>
#include <string>

#include "platform/syscalls.h"
#include "platform/utf.h"
#include "std/stress/suffix.h"

namespace {

int g_nMarkerOpens = 0;

int CountingOpen(const char* szPath, int nFlags, mode_t mode) {
    const size_t cch = std::strlen(szPath);
    if (cch >= 10 && std::strcmp(szPath + cch - 10, ".stpsuffix") == 0) {
        ++g_nMarkerOpens;
    }
    return QZPLAT::RealSysCalls().open(szPath, nFlags, mode);
}

void Print() {
    std::cout << QZPLAT::WideToUtf8(QZSTD::GetLlSuffix()) << '|'
              << QZPLAT::WideToUtf8(QZSTD::GetLlSuffixPostfix()) << '|'
              << QZPLAT::WideToUtf8(QZSTD::GetComponentsRootKeyPath()) << '|' << g_nMarkerOpens
              << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    QZPLAT::ScopedSysCall<decltype(QZPLAT::SysCalls::open)> open(&QZPLAT::g_sys.open,
                                                                 &CountingOpen);
    if (argc > 1 && std::strcmp(argv[1], "nostp") == 0) {
        QZSTD::SetNoMarkerLlSuffix();
    }
    Print();
    std::string strLine;
    std::getline(std::cin, strLine);
    Print();
    return 0;
}
