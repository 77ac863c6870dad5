// The set-up of file-semaphore mirroring at start-up: the source folder is
// the cluster data mount (a configuration flag) or, in cloud-storage path
// mode, the cluster-aware data root; the destination is the local data
// root.  It sits above the configuration flags it reads; the mapping itself
// is std/io/filesemmirror.cpp.
#include <string>

#include "std/base/autoptr.h"
#include "std/conf/configflags.h"
#include "std/conf/dataroot.h"
#include "std/err/error.h"
#include "std/io/cloud.h"
#include "std/io/filesemmirror.h"
#include "std/io/path.h"
#include "std/stress/suffix.h"
#include "std/time/measurer.h"

std::wstring QZSTD_IO::Init_SetupFileSemMirroringDir_ReadFlag() {
    std::wstring wstrResult;
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        QZSTD::CAutoPtr<QZSTD::ConfigFlags> pSettings;
        QZSTD_GetConfigFlags(c_szwCoreProduct, c_szwCoreVersion, L"qzfoc", pSettings.Out(), 2);
        QZSTD_CHECK(!!pSettings);
        const std::wstring wstrMount = pSettings->LoadFlag(L"qzfoc_data_mount", L"");
        wstrResult = NormalizePath(wstrMount.c_str());
    });
    if (pError) {
        static constexpr char c_szFunction[] = "QZSTD_IO::Init_SetupFileSemMirroringDir_ReadFlag";
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"", c_szFunction);
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"", c_szFunction);
        wstrResult.clear();
    }
    return wstrResult;
}

void QZSTD_IO::Init_SetupFileSemMirroringDir() {
    QZDBG::CDbgTimeMeasurer3<char> measurer(L"QZSTD", "QZSTD_IO::Init_SetupFileSemMirroringDir",
                                            QZSTDTRC::c_nLevelSummary);
    if (!IsUnitOrCloudStartFlag()) {
        return;
    }
    const wchar_t* szwDefault = QZSTD_GetDefaultDataRootPattern();
    std::wstring wstrSource;
    std::wstring wstrDestination;
    if (IsCloudStorageMode()) {
        wstrSource = NormalizePath(GetDefaultDir_(szwDefault, false).c_str());
        wstrDestination = GetDefaultDir_(szwDefault, true);
    } else if (QZSTD::IsUnitTestMode()) {
        wstrSource = Init_SetupFileSemMirroringDir_ReadFlag();
        wstrDestination = GetDefaultDir_(szwDefault, true);
    } else {
        // Unit-test mode was on at start and is no longer: read as the
        // failover cluster would.
        QZSTD::CFocLlSuffixGuard guard;
        wstrSource = Init_SetupFileSemMirroringDir_ReadFlag();
        wstrDestination = GetDefaultDir_(szwDefault, true);
    }
    g_wstrFileSemSrcMirrorDir = wstrSource;
    g_wstrFileSemDstMirrorDir = wstrDestination;
}
