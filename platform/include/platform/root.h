// The platform root: when TERNAVO_PLATFORM_ROOT is set, all machine state the
// layer keeps (registry, event log, message-box log, named objects,
// ProgramData, tmp) lives below it.  The variable is ignored in a process
// started with raised privileges (AT_SECURE), so whoever sets the
// environment of such a process cannot redirect its state.
#pragma once

#include <string>
#include <string_view>

namespace QZPLAT {

// The root folder without a trailing '/', or "" when there is none.  Read
// from the environment on every call, so a test may change it.
std::string PlatformRoot();

// The same root as a view of the environment's own text, for paths that
// must not allocate (a crash report); valid until the environment changes.
std::string_view PlatformRootView();

// PlatformRoot() + "/" + relative, creating the root's sub-folder for it on
// demand is left to the caller.  "" when there is no root.
std::string PlatformRootPath(const char* relative);

// Creates the root folder (0700) when there is a root and it does not exist
// yet; the callers that keep state below it call this first.  0, or the
// errno of the failure (ENOENT or ENOTDIR when its parent is missing or no
// folder, EACCES when it may not be made).
int MakePlatformRoot();

}  // namespace QZPLAT
