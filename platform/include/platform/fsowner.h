// Ownership extensions of the layer, for which Windows has no call in the
// form the framework asks: who owns a file system object and who may write
// it, and which user the process acts as.
#pragma once

#include "win/base.h"

namespace QZPLAT {

// The owner's user id and the permission bits (mode & 07777) of szwPath, a
// final link followed.  FALSE with 2 or 3 when it is missing, else the
// mapped error.
BOOL GetFileOwnerAndMode(LPCWSTR szwPath, DWORD* pdwOwnerUid, DWORD* pdwMode);

// The effective user id of the process.
DWORD GetEffectiveUserId();

}  // namespace QZPLAT
