// Cloud-storage path mode: the mode cell, path classification and the
// component slot.
#include "std/io/cloud.h"

#include <atomic>

#include "std/err/throw.h"

namespace QZSTD_IO {
namespace {

// -1 not yet known, 0 off, 1 on.  This program never turns the mode on;
// only the test hook does.
constinit std::atomic<int32_t> g_nCloudMode{-1};

// The classification the test hook installs.
std::function<bool(const std::wstring&)>& TestClassifier() {
    static std::function<bool(const std::wstring&)> s_fn;
    return s_fn;
}

}  // namespace

constinit QZSTD::CAutoPtr<CloudStorage> g_pCloudStorage;

bool IsCloudStorageMode() noexcept {
    int32_t nMode = g_nCloudMode.load(std::memory_order_acquire);
    if (nMode < 0) {
        int32_t nUnknown = -1;
        g_nCloudMode.compare_exchange_strong(nUnknown, 0, std::memory_order_acq_rel);
        nMode = g_nCloudMode.load(std::memory_order_acquire);
    }
    return nMode == 1;
}

bool IsCloudPath(const wchar_t* szwPath, bool& bInCloudFolder) {
    bInCloudFolder = false;
    if (!IsCloudStorageMode() || szwPath == nullptr || !TestClassifier()) {
        return false;
    }
    const bool bCloud = TestClassifier()(szwPath);
    bInCloudFolder = bCloud;
    return bCloud;
}

void CreateParentInCloudDir(const wchar_t* szwFullPath) {
    if (szwFullPath == nullptr || *szwFullPath == L'\0') {
        QZSTD_ThrowBadParam(__FILE__, __LINE__, "szwFullPath");
    }
    // No pattern marks a folder as a cloud folder while the mode has no
    // pattern storage: nothing to create.
}

QZSTD::CAutoPtr<CloudStorage> GetCloudStorage() {
    QZSTD::CAutoPtr<CloudStorage> pStorage = g_pCloudStorage;
    QZSTD_CheckOrThrow(pStorage != nullptr, "g_pCloudStorage != nullptr", __FILE__, __LINE__);
    return pStorage;
}

void SetCloudStorageForTest(CloudStorage* pStorage,
                            std::function<bool(const std::wstring&)> fnIsCloudPath) {
    if (pStorage != nullptr) {
        pStorage->AddRef();
    }
    g_pCloudStorage.Attach(pStorage);
    TestClassifier() = pStorage != nullptr ? std::move(fnIsCloudPath) : nullptr;
    g_nCloudMode.store(pStorage != nullptr ? 1 : 0, std::memory_order_release);
}

}  // namespace QZSTD_IO
