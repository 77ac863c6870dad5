// File-semaphore mirroring: lock files under the mirrored source folder (the
// cluster data mount, or in cloud-storage path mode the cluster-aware data
// root) are locked through a mirror under the local data root:
// <destination>/.fslocks/<last two digest digits>/<digest>, the digest being
// the MD5 of the UTF-8 of the lock file's canonical path.  Mirroring is set
// up once at start-up and is active only in unit-test or cloud-storage path
// mode.  The set-up reads configuration flags and is implemented above them,
// in std/conf/filesemmirror_init.cpp; the mapping in
// std/io/filesemmirror.cpp.
#pragma once

#include <cstddef>
#include <string>

typedef struct evp_md_ctx_st EVP_MD_CTX;

namespace QZSTD_IO {

// The source folder in its canonical form (empty: no mirroring) and the
// destination folder.  Set once by the framework's start-up and read
// afterwards without a lock.
extern std::wstring g_wstrFileSemSrcMirrorDir;
extern std::wstring g_wstrFileSemDstMirrorDir;

// Sets both folders when a start-up flag (unit-test or cloud-storage test
// mode) was found; otherwise mirroring stays off.
void Init_SetupFileSemMirroringDir();
// The canonical value of the flag "qzfoc_data_mount" (section "qzfoc" of the
// framework-wide flags, layout 2); empty when absent or unreadable.
std::wstring Init_SetupFileSemMirroringDir_ReadFlag();

// The path a semaphore on szwLckFile (neither null nor empty: QZSTD 1187
// "szwLckFile") locks, and whether it is a mirror.  A path is mirrored when
// its canonical form is the source folder or lies below it; the mirror's
// folder is created then.
std::wstring FileSemMirrorPath(const wchar_t* szwLckFile, bool& bMirrored);

// An MD5 digest being fed; the context is wiped when the digest ends.
class Md5Digest {
public:
    Md5Digest();
    ~Md5Digest();
    Md5Digest(const Md5Digest&) = delete;
    Md5Digest& operator=(const Md5Digest&) = delete;

    void Update(const void* pData, size_t cbData);
    void Update(const std::string& strBytes) { Update(strBytes.data(), strBytes.size()); }
    EVP_MD_CTX* Get() const { return m_pContext; }

private:
    EVP_MD_CTX* m_pContext;
};

// Finishes the digest of pContext as 32 upper-case hexadecimal digits, high
// nibble first, and wipes the context.
std::wstring Md5ToHex(EVP_MD_CTX* pContext);

}  // namespace QZSTD_IO
