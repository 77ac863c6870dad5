/*
 * Makes and removes temporary folders, swaps an environment variable for an object's lifetime, and
 * reads and writes whole files. TempDir owns one folder and ScopedPlatformRoot builds on it; both
 * clean up in their destructors, through RemoveTree.
 */
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <ftw.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace QZTEST {

TempDir::TempDir(const char* prefix) {
    const char* base = getenv("TMPDIR");
    std::string templ = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp writes the unique suffix over the X's in place, so templ holds the final path
    // afterwards.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    m_path = templ;
}

TempDir::~TempDir() { RemoveTree(m_path); }

ScopedPlatformRoot::ScopedPlatformRoot() : m_dir("qzroot") {
    const char* old = getenv("TERNAVO_PLATFORM_ROOT");
    m_hadOld = old != nullptr;
    if (old) m_old = old;
    setenv("TERNAVO_PLATFORM_ROOT", m_dir.path().c_str(), 1);
}

// m_hadOld tells an unset variable from an empty one. The folder goes after this body, when m_dir
// is destroyed.
ScopedPlatformRoot::~ScopedPlatformRoot() {
    if (m_hadOld)
        setenv("TERNAVO_PLATFORM_ROOT", m_old.c_str(), 1);
    else
        unsetenv("TERNAVO_PLATFORM_ROOT");
}

namespace {
int RemoveOne(const char* path, const struct stat*, int type, struct FTW*) {
    if (type == FTW_DP) {
        chmod(path, 0700);
        rmdir(path);
    } else {
        unlink(path);
    }
    return 0;
}
int MakeWritable(const char* path, const struct stat*, int type, struct FTW*) {
    // Only folders are changed, because chmod on a link would reach its target.
    if (type == FTW_D) chmod(path, 0700);
    return 0;
}
}  // namespace

void RemoveTree(const std::string& path) {
    if (path.empty()) return;
    // Deleting an entry needs write permission on its folder, so permissions are opened top-down
    // before the bottom-up removal.
    nftw(path.c_str(), MakeWritable, 64, FTW_PHYS);
    nftw(path.c_str(), RemoveOne, 64, FTW_DEPTH | FTW_PHYS);
}

void WriteFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    out << content;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace QZTEST
