// The OS version.
#include "std/win32/osversion.h"

#include <atomic>
#include <vector>

namespace {

// Determines the OS version and keeps it in atomics that the getters load without a lock.
// QZSTD_InitOsVersion prefers the product version of kernel32 and falls back to GetVersion; both
// come in the same layout, so one decoding serves both. Until it has run, the getters return 0.
constinit std::atomic<BYTE> g_nMajor{0};
constinit std::atomic<BYTE> g_nMinor{0};
constinit std::atomic<WORD> g_nVersion{0};
constinit std::atomic<WORD> g_nBuild{0};
// Set after the four values, so a thread that sees 1 also sees them.
constinit std::atomic<BYTE> g_bDone{0};

// The product version of kernel32 in the layout of GetVersion's result; 0
// when it cannot be read.
DWORD ReadKernelProductVersion() {
    // This call takes no reference to the module, so there is nothing to free.
    const HMODULE hKernel = GetModuleHandleW(L"kernel32.dll");
    if (hKernel == nullptr) {
        return 0;
    }
    WCHAR szwPath[MAX_PATH + 1] = {};
    if (GetModuleFileNameW(hKernel, szwPath, MAX_PATH + 1) == 0) {
        return 0;
    }
    DWORD dwHandle = 0;
    const DWORD cbInfo = GetFileVersionInfoSizeW(szwPath, &dwHandle);
    if (cbInfo == 0) {
        return 0;
    }
    std::vector<BYTE> vecInfo(cbInfo);
    if (!GetFileVersionInfoW(szwPath, dwHandle, cbInfo, vecInfo.data())) {
        return 0;
    }
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    if (!VerQueryValueW(vecInfo.data(), L"\\", reinterpret_cast<LPVOID*>(&pFixed), &cbFixed) ||
        pFixed == nullptr || cbFixed < sizeof(VS_FIXEDFILEINFO)) {
        return 0;
    }
    // pFixed points into vecInfo, so the fields are read while the vector still exists.
    const DWORD dwMajor = pFixed->dwProductVersionMS >> 16;
    const DWORD dwMinor = pFixed->dwProductVersionMS & 0xFFFF;
    const DWORD dwBuild = pFixed->dwProductVersionLS >> 16;
    // Version 10.0 with build 19045 gives 0x4A65000A: build in the high word, minor in the second
    // byte, major in the lowest.
    return (dwBuild << 16) | ((dwMinor & 0xFF) << 8) | (dwMajor & 0xFF);
}

}  // namespace

void QZSTD_InitOsVersion() noexcept {
    if (g_bDone.load(std::memory_order_acquire) != 0) {
        return;
    }
    DWORD dwVersion = 0;
    // Allocating the version buffer may throw, which must not leave this noexcept function.
    try {
        dwVersion = ReadKernelProductVersion();
    } catch (...) {
        dwVersion = 0;
    }
    if (dwVersion == 0) {
        dwVersion = GetVersion();
    }
    const BYTE nMajor = static_cast<BYTE>(dwVersion & 0xFF);
    const BYTE nMinor = static_cast<BYTE>((dwVersion >> 8) & 0xFF);
    g_nMajor.store(nMajor, std::memory_order_relaxed);
    g_nMinor.store(nMinor, std::memory_order_relaxed);
    // Major in the high byte, so versions compare as plain numbers: 6.3 gives 1539 and 10.0 gives
    // 2560.
    g_nVersion.store(static_cast<WORD>(nMajor * 256 + nMinor), std::memory_order_relaxed);
    g_nBuild.store(static_cast<WORD>(dwVersion >> 16), std::memory_order_relaxed);
    g_bDone.exchange(1, std::memory_order_acq_rel);
}

BYTE QZSTD_GetOsMajorVersion() noexcept { return g_nMajor.load(std::memory_order_acquire); }
BYTE QZSTD_GetOsMinorVersion() noexcept { return g_nMinor.load(std::memory_order_acquire); }
WORD QZSTD_GetOsVersion() noexcept { return g_nVersion.load(std::memory_order_acquire); }
WORD QZSTD_GetOsBuildNumber() noexcept { return g_nBuild.load(std::memory_order_acquire); }
