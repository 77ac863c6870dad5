// File-semaphore mirroring: the mapping of lock files to their mirrors and
// the MD5 digest it names them by.
#include "std/io/filesemmirror.h"

#include <openssl/evp.h>

#include "io_guard.h"
#include "platform/utf.h"
#include "std/err/error.h"
#include "std/io/cloud.h"
#include "std/io/dirops.h"
#include "std/io/path.h"
#include "std/io/pathappend.h"
#include "std/strings/localize.h"
#include "std/trc/trace.h"

namespace QZSTD_IO {

// An empty source folder switches the mirroring off, while the destination is needed only once a
// lock file lies below the source. IsBelowSource compares the source with a path that
// NormalizePath has upper-cased, so it matches only when held in that form, such as "/DATA" for
// "/data".
std::wstring g_wstrFileSemSrcMirrorDir;
std::wstring g_wstrFileSemDstMirrorDir;

namespace {

[[noreturn]] void ThrowDigestFailure() {
    QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, nullptr);
}

// Whether the canonical path lies in the source folder: equal to it without
// its trailing "/", or continuing with "/" after that.
bool IsBelowSource(const std::wstring& wstrNormalized) {
    // Works on a copy, since RemoveTrailingSlashes edits its argument in place and the global must
    // keep its text.
    std::wstring wstrSource = g_wstrFileSemSrcMirrorDir;
    RemoveTrailingSlashes(wstrSource);
    // With source "/DATA/" the prefix is "/DATA": "/DATA" and "/DATA/X" pass, but "/DATABASE"
    // fails on the "B" after the prefix. A path shorter than the prefix already fails the compare,
    // so the index is reached only when a character follows.
    return wstrNormalized.compare(0, wstrSource.size(), wstrSource) == 0 &&
           (wstrNormalized.size() == wstrSource.size() ||
            wstrNormalized[wstrSource.size()] == L'/');
}

}  // namespace

Md5Digest::Md5Digest() : m_pContext(EVP_MD_CTX_new()) {
    // The destructor does not run for a constructor that throws, so the context is freed here
    // first; EVP_MD_CTX_free accepts null.
    if (m_pContext == nullptr ||
        EVP_DigestInit_ex(m_pContext, QZSTD_Md5Algorithm(), nullptr) != 1) {
        EVP_MD_CTX_free(m_pContext);
        ThrowDigestFailure();
    }
}

Md5Digest::~Md5Digest() { EVP_MD_CTX_free(m_pContext); }  // wipes the context

void Md5Digest::Update(const void* pData, size_t cbData) {
    if (cbData != 0 && EVP_DigestUpdate(m_pContext, pData, cbData) != 1) {
        ThrowDigestFailure();
    }
}

// Finishes the digest and empties the context, so a digest can be read once and takes no more data
// afterwards. MD5 gives 16 bytes, hence 32 upper-case digits.
std::wstring Md5ToHex(EVP_MD_CTX* pContext) {
    unsigned char abDigest[EVP_MAX_MD_SIZE];
    unsigned int cbDigest = 0;
    const int nResult = EVP_DigestFinal_ex(pContext, abDigest, &cbDigest);
    // Reset before the result is looked at, so the context is cleared on the failing path too.
    EVP_MD_CTX_reset(pContext);
    if (nResult != 1) {
        ThrowDigestFailure();
    }
    static constexpr wchar_t c_szwDigits[] = L"0123456789ABCDEF";
    std::wstring wstrHex;
    for (unsigned int i = 0; i < cbDigest; ++i) {
        wstrHex.push_back(c_szwDigits[abDigest[i] >> 4]);
        wstrHex.push_back(c_szwDigits[abDigest[i] & 0x0F]);
    }
    return wstrHex;
}

std::wstring FileSemMirrorPath(const wchar_t* szwLckFile, bool& bMirrored) {
    CheckPathParam(szwLckFile, "szwLckFile");
    bMirrored = false;
    std::wstring wstrResult(szwLckFile);
    if (IsUnitOrCloudStartFlag() && !g_wstrFileSemSrcMirrorDir.empty()) {
        // The digest is taken over the normalized text, so "/data//a" and "/DATA/A" get the same
        // mirror.
        const std::wstring wstrNormalized = NormalizePath(szwLckFile);
        if (IsBelowSource(wstrNormalized)) {
            QZSTD_CHECK(!g_wstrFileSemDstMirrorDir.empty());
            Md5Digest digest;
            digest.Update(QZPLAT::WideToUtf8(wstrNormalized));
            const std::wstring wstrDigest = Md5ToHex(digest.Get());
            // Of the 32 digits, substr(30) keeps the last two, which spreads the mirrors over at
            // most 256 subfolders: a digest ending in "3F" goes to ".fslocks/3F".
            const std::wstring wstrFolder = QZSTD::CombinePath(
                QZSTD::CombinePath(g_wstrFileSemDstMirrorDir, L".fslocks"), wstrDigest.substr(30));
            QZSTD_CreatePath3(wstrFolder.c_str(), true);
            wstrResult = QZSTD::CombinePath(wstrFolder, wstrDigest);
            bMirrored = true;
        }
    }
    QZSTDTRC::Trace(QZSTDTRC::c_nLevelFull, L"QZSTD", L"%hs('%ls') returns '%ls'",
                    "QZSTD_IO::FileSemMirrorPath", szwLckFile, wstrResult.c_str());
    return wstrResult;
}

}  // namespace QZSTD_IO
