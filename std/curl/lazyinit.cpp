// The lazy initialiser of libcurl.  The library is loaded only by code that
// uses it; its clean-up is looked up in the process and never loads it.
#include "std/curl/lazyinit.h"

#include <windows.h>

#include "std/network/lazyinit.h"

namespace {

// Holds no library state of its own: the destructor cleans libcurl up when
// the process has loaded it (and so may have started its global state);
// curl_global_cleanup does nothing when the global start-up never ran.
class QZTRV_LazyInit_CURL {
public:
    QZTRV_LazyInit_CURL() = default;
    ~QZTRV_LazyInit_CURL() {
        const HMODULE hCurl = GetModuleHandleW(L"libcurl.so.4");
        if (hCurl == nullptr) {
            return;
        }
        using PfnCleanup = void (*)();
        if (auto pfnCleanup =
                reinterpret_cast<PfnCleanup>(GetProcAddress(hCurl, "curl_global_cleanup"))) {
            pfnCleanup();
        }
    }
    QZTRV_LazyInit_CURL(const QZTRV_LazyInit_CURL&) = delete;
    QZTRV_LazyInit_CURL& operator=(const QZTRV_LazyInit_CURL&) = delete;
};

QZSTD::LazyModule<QZTRV_LazyInit_CURL>& Curl() {
    static QZSTD::LazyModule<QZTRV_LazyInit_CURL> s_module(L"QZCURL", "CURL");
    return s_module;
}

}  // namespace

void QZCURL_Initialize() { Curl().Initialize(); }
void QZCURL_Deinitialize() { Curl().Deinitialize(); }
