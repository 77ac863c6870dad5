// Thread helpers shared inside kernel32.
#pragma once

#include "win/base.h"

namespace QZPLAT {

// True for GetCurrentThread() and for a CreateThread handle of the calling
// thread.
bool IsCurrentThreadHandle(HANDLE h);

}  // namespace QZPLAT
