// The platform root (see platform/root.h).
#include "platform/root.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/auxv.h>

#include "platform/syscalls.h"

namespace QZPLAT {

std::string_view PlatformRootView() {
    // In secure-execution mode, such as a set-user-ID program, the environment is ignored and the
    // root is empty, as when the variable is unset.
    if (g_sys.getauxval(AT_SECURE) != 0) return std::string_view();
    const char* psz = getenv("TERNAVO_PLATFORM_ROOT");
    if (psz == nullptr) return std::string_view();
    // The view points into the environment, so it lasts only until the variable changes;
    // PlatformRoot returns a copy.
    std::string_view root(psz);
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    return root;
}

std::string PlatformRoot() { return std::string(PlatformRootView()); }

std::string PlatformRootPath(const char* relative) {
    std::string root = PlatformRoot();
    if (root.empty()) return root;
    return root + "/" + relative;
}

int MakePlatformRoot() {
    const std::string root = PlatformRoot();
    if (root.empty() || g_sys.mkdir(root.c_str(), 0700) == 0 || errno == EEXIST) return 0;
    return errno;
}

}  // namespace QZPLAT
