// Modules, exports and the OS version (see win/env.h), and the read-only
// segments of the executable (see platform/image.h).  The layer is linked
// into the executable, so "kernel32" and the executable are one file; their
// handles are two fixed addresses that no other object uses.
#include <dlfcn.h>
#include <link.h>
#include <string.h>

#include <cerrno>
#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

#include "platform/handle.h"
#include "platform/image.h"
#include "platform/syscalls.h"
#include "platform/utf.h"
#include "win/env.h"
#include "win/time.h"

namespace QZPLAT {
namespace {

constinit char g_executableModule = 0;
constinit char g_kernel32Module = 0;

HMODULE ExecutableModule() { return &g_executableModule; }
HMODULE Kernel32Module() { return &g_kernel32Module; }

bool IsKernel32Name(LPCWSTR name) {
    std::wstring upper;
    for (const wchar_t* p = name; *p != L'\0'; ++p) upper.push_back(ToUpperInvariant(*p));
    return upper == L"KERNEL32" || upper == L"KERNEL32.DLL";
}

// The path of the running executable; empty (errno set) when /proc cannot
// tell it.
std::string ExecutablePath() {
    std::vector<char> buf(256);
    for (;;) {
        ssize_t n = g_sys.readlink("/proc/self/exe", buf.data(), buf.size());
        if (n < 0) return std::string();
        if (static_cast<size_t>(n) < buf.size()) return std::string(buf.data(), n);
        buf.resize(buf.size() * 2);
    }
}

struct Export {
    const char* pszName;
    FARPROC pfn;
};

// Through void (*)(void), the type that stands for any function type.
template <class Fn>
FARPROC AsFarProc(Fn* pfn) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)(void)>(pfn));
}

// What the framework looks up at run time.  A null entry is an export the
// layer does not provide yet; looking it up fails as for a missing name.
const Export c_aKernel32Exports[] = {
    {"SetDefaultDllDirectories", AsFarProc(&SetDefaultDllDirectories)},
    {"SetDllDirectoryW", AsFarProc(&SetDllDirectoryW)},
    {"GetTickCount64", AsFarProc(&GetTickCount64)},
    {"HeapSetInformation", nullptr},
    {"K32GetProcessMemoryInfo", nullptr},
};

}  // namespace
}  // namespace QZPLAT

namespace QZPLAT {
namespace {

// The loaded segments of the executable that are not writable.
struct ReadOnlySegments {
    static constexpr int c_nMax = 8;
    uintptr_t aBegin[c_nMax];
    uintptr_t aEnd[c_nMax];
    int nCount = 0;
};

ReadOnlySegments ReadExecutableSegments() {
    ReadOnlySegments segments;
    // The loader visits the executable first.
    dl_iterate_phdr(
        [](struct dl_phdr_info* pInfo, size_t, void* pData) {
            auto* pSegments = static_cast<ReadOnlySegments*>(pData);
            for (ElfW(Half) i = 0; i < pInfo->dlpi_phnum; ++i) {
                const ElfW(Phdr)& ph = pInfo->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W) != 0 ||
                    pSegments->nCount == ReadOnlySegments::c_nMax) {
                    continue;
                }
                const uintptr_t nBegin = pInfo->dlpi_addr + ph.p_vaddr;
                pSegments->aBegin[pSegments->nCount] = nBegin;
                pSegments->aEnd[pSegments->nCount] = nBegin + ph.p_memsz;
                ++pSegments->nCount;
            }
            return 1;  // the executable only
        },
        &segments);
    return segments;
}

}  // namespace

bool IsReadOnlyImageMemory(const void* p, size_t cb) noexcept {
    static const ReadOnlySegments s_segments = ReadExecutableSegments();
    const uintptr_t n = reinterpret_cast<uintptr_t>(p);
    for (int i = 0; i < s_segments.nCount; ++i) {
        if (n >= s_segments.aBegin[i] && n < s_segments.aEnd[i] && cb <= s_segments.aEnd[i] - n) {
            return true;
        }
    }
    return false;
}

}  // namespace QZPLAT

extern "C" HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    if (lpModuleName == nullptr) return QZPLAT::ExecutableModule();
    if (QZPLAT::IsKernel32Name(lpModuleName)) return QZPLAT::Kernel32Module();
    // A library already in the process: its handle stays valid while it is
    // loaded, so the reference RTLD_NOLOAD took is given back at once.
    // (An empty name would be the executable to dlopen: not a library.)
    void* pLibrary = *lpModuleName == L'\0'
                         ? nullptr
                         : dlopen(QZPLAT::WideToUtf8(lpModuleName).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (pLibrary != nullptr) {
        dlclose(pLibrary);
        return static_cast<HMODULE>(pLibrary);
    }
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
}

extern "C" DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    if (hModule != nullptr && hModule != QZPLAT::ExecutableModule() &&
        hModule != QZPLAT::Kernel32Module()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    std::string path = QZPLAT::ExecutablePath();
    if (path.empty()) {
        QZPLAT::SetLastErrorFromErrno(errno);
        return 0;
    }
    std::wstring wide = QZPLAT::Utf8ToWide(path);
    if (nSize == 0 || lpFilename == nullptr) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (wide.size() < nSize) {
        wmemcpy(lpFilename, wide.c_str(), wide.size() + 1);
        return static_cast<DWORD>(wide.size());
    }
    wmemcpy(lpFilename, wide.data(), nSize - 1);
    lpFilename[nSize - 1] = L'\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return nSize;
}

extern "C" FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    // Names below 0x10000 are ordinals, which the layer does not number.
    if (hModule == QZPLAT::Kernel32Module() && reinterpret_cast<uintptr_t>(lpProcName) > 0xFFFF) {
        for (const QZPLAT::Export& e : QZPLAT::c_aKernel32Exports) {
            if (strcmp(e.pszName, lpProcName) == 0 && e.pfn != nullptr) return e.pfn;
        }
    } else if (hModule != nullptr && hModule != QZPLAT::ExecutableModule() &&
               reinterpret_cast<uintptr_t>(lpProcName) > 0xFFFF) {
        if (void* pSymbol = dlsym(hModule, lpProcName)) {
            return reinterpret_cast<FARPROC>(pSymbol);
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL SetDefaultDllDirectories(DWORD) { return TRUE; }

extern "C" BOOL SetDllDirectoryW(LPCWSTR) { return TRUE; }

namespace {
constexpr DWORD c_dwMajorVersion = 10;
constexpr DWORD c_dwMinorVersion = 0;
constexpr DWORD c_dwBuildNumber = 0;
}  // namespace

extern "C" DWORD GetVersion(void) {
    return c_dwMajorVersion | (c_dwMinorVersion << 8) | (c_dwBuildNumber << 16);
}

extern "C" BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
    if (lpVersionInformation == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD cb = lpVersionInformation->dwOSVersionInfoSize;
    if (cb != sizeof(OSVERSIONINFOW) && cb != sizeof(OSVERSIONINFOEXW)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    memset(lpVersionInformation, 0, cb);
    lpVersionInformation->dwOSVersionInfoSize = cb;
    lpVersionInformation->dwMajorVersion = c_dwMajorVersion;
    lpVersionInformation->dwMinorVersion = c_dwMinorVersion;
    lpVersionInformation->dwBuildNumber = c_dwBuildNumber;
    lpVersionInformation->dwPlatformId = VER_PLATFORM_WIN32_NT;
    return TRUE;
}
