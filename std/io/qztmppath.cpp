// The temporary-path service: a lazily built state behind a counted module.
#include "std/io/qztmppath.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "platform/utf.h"
#include "std/base/autoptr.h"
#include "std/base/fatal.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/io/del_path.h"
#include "std/io/dirops.h"
#include "std/io/filesem.h"
#include "std/io/filesemmirror.h"
#include "std/io/pathappend.h"
#include "std/network/lazyinit.h"
#include "std/stress/suffix.h"
#include "std/strings/conv.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"
#include "std/win32/uuid.h"

namespace QZSTD {
namespace QZSTDTMP {
namespace {

constexpr wchar_t c_szwTraceModule[] = L"QZSTD";
constexpr wchar_t c_szwUserIdPrefix[] = L"qztrv-";
// Half of the 32 digits of an MD5 digest, that is 64 bits; with the six-character prefix the id is
// 22 characters long.
constexpr size_t c_cchIdDigits = 16;

// Set once the process exits: a state still built then is released without
// the clean-up, since the framework was never shut down and other threads
// may still use the folder.
std::atomic<bool> g_bExiting{false};
void MarkExiting() { g_bExiting.store(true); }

// The published state, under the global critical section.
CAutoPtr<TmpData>& PublishedData() {
    // Only the pointer is static, so no destructor runs for the state at process exit, when other
    // threads may still use it.
    static CAutoPtr<TmpData>* const s_pData = new CAutoPtr<TmpData>;  // never freed
    return *s_pData;
}

// Whether the state is to remove its folder when it goes.
std::atomic<TmpData*> g_pCleanOnRelease{nullptr};

// The default arguments are evaluated at the call, so the trace names the caller's file and line.
void TraceCaught(QZERR::Error* pError, const char* szFunction,
                 const char* szFile = __builtin_FILE(), int32_t nLine = __builtin_LINE()) {
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", szFunction, szFile, nLine);
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"", szFunction, szFile, nLine);
}

// The folder must exist, else its Win32 error.
std::wstring ExistingFolder(std::wstring wstrFolder) {
    if (GetFileAttributesW(wstrFolder.c_str()) == INVALID_FILE_ATTRIBUTES) {
        QZSTD_ThrowLastError(false);
    }
    return wstrFolder;
}

// Builds and publishes the state on construction; takes it back and
// releases it on destruction (with the clean-up unless the process exits).
class QZTRV_LazyInit_QZTMP {
public:
    // The state is built before the global lock is taken, so the folder and token calls in the
    // TmpData constructor do not hold it up. The lock covers only the check that nothing is
    // published yet and the publishing itself.
    QZTRV_LazyInit_QZTMP() {
        QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule,
                                                "QZTRV_LazyInit_QZTMP::QZTRV_LazyInit_QZTMP",
                                                QZSTDTRC::c_nLevelCalls);
        CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([] {
            CAutoPtr<TmpData> pData(new RcClassImpl<TmpData, 1>);
            // Both texts form the path that the clean-up deletes, so an empty one stops the
            // process instead of being reported as an error.
            if (pData->GetRoot().empty() || pData->GetUserId().empty()) {
                QZSTD_FatalTrap();
            }
            GlobalLockGuard lock;
            QZSTD_CheckOrThrow(!PublishedData(), "!g_pTmpData");
            PublishedData() = std::move(pData);
        });
        if (pError) {
            measurer.EndWithError(pError);
            QZERR_RethrowError(pError);
        }
        // A local static registers the handler once, even if the module is built again after a
        // release. It is reached only after a successful build.
        static const bool s_bAtExit = std::atexit(MarkExiting) == 0;
        static_cast<void>(s_bAtExit);
    }

    ~QZTRV_LazyInit_QZTMP() {
        QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule,
                                                "QZTRV_LazyInit_QZTMP::~QZTRV_LazyInit_QZTMP",
                                                QZSTDTRC::c_nLevelCalls);
        // Declared outside the locked block so that this reference is dropped after the lock is
        // released; dropping it may run the clean-up, which waits for a file semaphore and deletes
        // a folder.
        CAutoPtr<TmpData> pData;
        {
            GlobalLockGuard lock;
            pData = std::move(PublishedData());
        }
        if (pData && !g_bExiting.load()) {
            // Only marks the state. A caller of GetTmpData may still hold a reference, and the
            // folder must stay until the last one goes, when ~TmpData finds the mark and cleans
            // up.
            g_pCleanOnRelease.store(pData.Get());
        }
    }

    QZTRV_LazyInit_QZTMP(const QZTRV_LazyInit_QZTMP&) = delete;
    QZTRV_LazyInit_QZTMP& operator=(const QZTRV_LazyInit_QZTMP&) = delete;
};

LazyModule<QZTRV_LazyInit_QZTMP>& TmpModule() {
    static LazyModule<QZTRV_LazyInit_QZTMP> s_module(c_szwTraceModule, "QZTMP");
    return s_module;
}

// The built state with a reference for the caller.
CAutoPtr<TmpData> GetTmpData() {
    // Comes before the lock, as building the state takes the global lock itself.
    TmpModule().EnsureInstance();
    GlobalLockGuard lock;
    // The copy is made under the lock, so the state cannot be taken back between reading the
    // pointer and adding the reference.
    CAutoPtr<TmpData> pData = PublishedData();
    if (!pData) {
        QZSTD_FatalTrap();
    }
    return pData;
}

}  // namespace

// Either lookup may throw, and then no state comes into being. A root of "/tmp" gives a user
// folder such as "/tmp/qztrv-" followed by 16 digits.
TmpData::TmpData() : m_wstrRoot(TmpGetSysRootFolder()), m_wstrUserId(TmpGetUserId()) {
    QZSTD_PathAppend(m_wstrRoot, m_wstrUserId, m_wstrUserFolder);
}

TmpData::~TmpData() {
    TmpData* pExpected = this;
    // Cleans only if the mark names this very object, and clears it in the same step. A failed
    // exchange overwrites pExpected, which is why a local copy is passed.
    if (g_pCleanOnRelease.compare_exchange_strong(pExpected, nullptr)) {
        TmpPathTry2Clean();
    }
}

// Tries the configured temporary folder first and the system one second. The first failure is only
// traced; the second is traced and thrown on.
std::wstring TmpData::TmpGetSysRootFolder() {
    static constexpr char c_szFunction[] = "QZSTD::QZSTDTMP::TmpData::TmpGetSysRootFolder";
    std::wstring wstrRoot;
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        wchar_t szwBuffer[261] = {};
        const DWORD cch = GetTempPathW(261, szwBuffer);
        if (cch == 0) {
            QZSTD_ThrowLastError(false);
        }
        // GetTempPathW does not check that the folder exists, so that is done here, and a missing
        // one leads to the fallback.
        wstrRoot = ExistingFolder(szwBuffer);
    });
    if (!pError) {
        return wstrRoot;
    }
    TraceCaught(pError, c_szFunction);
    pError = QZERR_CatchErrors([&] { wstrRoot = ExistingFolder(QZPLAT::GetWindowsTempFolder()); });
    if (pError) {
        TraceCaught(pError, c_szFunction);
        QZERR_RethrowError(pError);
    }
    return wstrRoot;
}

// Runs from the destructor, so nothing may escape: an error is traced and the folder is left
// behind.
void TmpData::TmpPathTry2Clean() noexcept {
    if (m_wstrRoot.empty() || m_wstrUserId.empty()) {
        return;
    }
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        std::wstring wstrLock;
        // The lock file lies beside the user folder, not in it, so that deleting the folder does
        // not remove the lock held meanwhile.
        QZSTD_PathAppend(m_wstrRoot, m_wstrUserId + L".lck", wstrLock);
        CAutoPtr<FileSemaphoreNoReadLock> pSem;
        QZSTD_CreateFileSemaphoreNoReadLock(wstrLock, pSem.Out());
        AutoFileSemaphore lock(pSem, false, 0);
        // The test is made with the lock held, and a missing folder is no error, since another
        // holder may have removed it already.
        if (QZSTD_IfExists(m_wstrUserFolder.c_str())) {
            QZSTD_DeletePath2(m_wstrUserFolder.c_str(), true);
        }
    });
    if (pError) {
        TraceCaught(pError, "QZSTD::QZSTDTMP::TmpData::TmpPathTry2Clean");
    }
}

// Derives the id from the user's SID and the suffix alone, so processes of one user with the same
// suffix share a folder, while another user or suffix gets a different id.
std::wstring TmpGetUserId() {
    std::wstring wstrId;
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        HANDLE hToken = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &hToken)) {
            QZSTD_ThrowLastError(false);
        }
        // Closes the token on every way out of the body, including the throws below.
        struct TokenCloser {
            HANDLE h;
            ~TokenCloser() {
                if (!CloseHandle(h)) {
                    QZSTD_FatalTrap();
                }
            }
        } closer{hToken};
        DWORD cbInfo = 0;
        // The first call only asks for the size. It is expected to fail with
        // ERROR_INSUFFICIENT_BUFFER, so just other errors are thrown.
        if (!GetTokenInformation(hToken, TokenUser, nullptr, 0, &cbInfo) &&
            GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            QZSTD_ThrowLastError(false);
        }
        CArrayPointer<BYTE> pInfo(new BYTE[cbInfo]);
        if (!GetTokenInformation(hToken, TokenUser, pInfo.Get(), cbInfo, &cbInfo)) {
            QZSTD_ThrowLastError(false);
        }
        // The SID lies inside the buffer of pInfo, which must therefore live until the SID has
        // been turned into text below.
        const PSID pSid = reinterpret_cast<TOKEN_USER*>(pInfo.Get())->User.Sid;
        const DWORD cbSid = GetLengthSid(pSid);
        QZSTD_IO::Md5Digest digest;
        // The "/" pieces keep the suffix and the SID apart in the hashed text. Order, separators
        // and the UTF-16LE encoding all enter the digest, so changing one gives every user a new
        // folder and leaves the old one unused.
        for (const std::wstring& wstrPiece :
             {std::wstring(L"qzcorvanet"), std::wstring(L"/"), GetLlSuffixPostfix(),
              std::wstring(L"/"), QZSTD_Bin2Hex(pSid, cbSid)}) {
            digest.Update(QZPLAT::WideToUtf16Le(wstrPiece));
        }
        wstrId = c_szwUserIdPrefix + QZSTD_IO::Md5ToHex(digest.Get()).substr(0, c_cchIdDigits);
    });
    if (pError) {
        TraceCaught(pError, "QZSTD::QZSTDTMP::TmpGetUserId");
        QZERR_RethrowError(pError);
    }
    return wstrId;
}

// Only makes up a name; no file is created. The path lies directly in the root and not in the user
// folder, so TmpPathTry2Clean does not remove a file made there, and the caller has to.
std::wstring TmpMakeCloudTempPath() {
    const CAutoPtr<TmpData> pData = GetTmpData();
    std::wstring wstrPath;
    QZSTD_PathAppend(pData->GetRoot(), QZSTD_CreateUuidString() + L".cloud", wstrPath);
    return wstrPath;
}

}  // namespace QZSTDTMP
}  // namespace QZSTD

void QZTMP_Initialize() { QZSTD::QZSTDTMP::TmpModule().Initialize(); }
void QZTMP_Deinitialize() { QZSTD::QZSTDTMP::TmpModule().Deinitialize(); }
