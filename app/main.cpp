// The notifier program.  This file is linked first, so its static
// initialiser is the first of the program's own.
#include <windows.h>

#include "winmain.h"

namespace {

const bool g_bDllSearchPathHardened = (HardenDllSearchPath(), true);

}  // namespace

int main() { return wWinMain(nullptr, nullptr, GetCommandLineW(), 1); }
