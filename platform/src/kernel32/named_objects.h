// Where named kernel objects live, and how their names become file names.
// Shared inside kernel32 (and with its tests).
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "win/base.h"

namespace QZPLAT {

// The name without a leading "Local\" (which is the same namespace as an
// unprefixed name).
std::wstring_view StripLocalPrefix(std::wstring_view name);

// True when the name ends with "-" and exactly the decimal process id (the
// form the framework gives its per-process objects): such objects are
// process-local.  Any other name is shared, whatever digits it holds.
bool IsProcessLocalName(std::wstring_view name, DWORD dwProcessId);

// The longest object name, in UTF-16 units, without a leading "Local\"
// (CreateMutexW refuses a longer one with 206).
constexpr size_t c_nMaxObjectNameUnits = 260;

// The file name of a named object.  Readable where it fits: the name's
// UTF-8 bytes, with every byte other than A-Z, a-z, 0-9, '-', '_' and a
// non-leading '.' written as %XX, when that is at most 255 bytes.  Else
// (and for a name with a surrogate, which has no exact UTF-8 form) '#' and
// the 64 lower-case hex digits of the SHA-256 of the name's UTF-16LE units,
// case kept, as names are case-sensitive.  "" for a name longer than
// c_nMaxObjectNameUnits.
std::string NamedObjectFileName(std::wstring_view name);

// The folder of named objects for a user: <root>/run under a platform
// root; else <runUserBase>/<uid>/ternavo when <runUserBase>/<uid> is a
// folder (not a link) that belongs to the uid; else <tmpBase>/ternavo-<uid>.
std::string NamedObjectFolder(uid_t uid, const char* runUserBase, const char* tmpBase);

// Opens (creating it 0700 when missing) a folder that must belong to uid
// and must not be a link; a folder open to others is narrowed to 0700.
// The descriptor, or -1 with the last error set (5 when the folder belongs
// to someone else or is not a folder).
int OpenOwnedFolder(const std::string& path, uid_t uid);

}  // namespace QZPLAT
