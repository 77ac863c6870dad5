// Temporary folders for tests, and the per-process platform root.
#pragma once

#include <string>

namespace QZTEST {

// A fresh folder under $TMPDIR (or /tmp), removed with its contents when the
// object goes.
class TempDir {
public:
    explicit TempDir(const char* prefix = "qztest");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Gives the process a fresh TERNAVO_PLATFORM_ROOT for its lifetime and puts
// the previous value back afterwards.
class ScopedPlatformRoot {
public:
    ScopedPlatformRoot();
    ~ScopedPlatformRoot();
    const std::string& path() const { return m_dir.path(); }

private:
    TempDir m_dir;
    std::string m_old;
    bool m_hadOld;
};

// Removes a tree (no link is followed).  Used for clean-up only.
void RemoveTree(const std::string& path);

// Writes and reads whole files (throws std::runtime_error on failure).
void WriteFile(const std::string& path, const std::string& content);
std::string ReadFile(const std::string& path);

}  // namespace QZTEST
