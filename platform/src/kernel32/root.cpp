// The platform root (see platform/root.h).
#include "platform/root.h"

#include <stdlib.h>
#include <sys/auxv.h>

#include "platform/syscalls.h"

namespace QZPLAT {

std::string PlatformRoot() {
    if (g_sys.getauxval(AT_SECURE) != 0) return std::string();
    const char* psz = getenv("TERNAVO_PLATFORM_ROOT");
    if (psz == nullptr || *psz == '\0') return std::string();
    std::string root(psz);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

std::string PlatformRootPath(const char* relative) {
    std::string root = PlatformRoot();
    if (root.empty()) return root;
    return root + "/" + relative;
}

}  // namespace QZPLAT
