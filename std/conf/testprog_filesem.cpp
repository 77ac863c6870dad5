// Helper program of the mirroring tests: a process with its own start-up
// flags that starts the framework (which sets up the mirroring) and then
// answers one command per line on standard input:
//   map PATH          -> "<mirrored 0|1> <path locked>"
//   lock PATH MODE    -> enters a semaphore on PATH ("shared" or "exclusive",
//                        time-out 0) and answers "held <GetFileName>" or the
//                        error code
//   leave             -> leaves it, answers "left"
#include <iostream>
#include <sstream>
#include <string>

#include "platform/utf.h"
#include "std/base/autoptr.h"
#include "std/err/error.h"
#include "std/io/filesem.h"
#include "std/io/filesemmirror.h"
#include "std/startup/startup.h"

int main() {
    QZSTD_Initialize();
    QZSTD::CAutoPtr<QZSTD::FileSemaphoreNoReadLock> pSem;
    std::string strLine;
    while (std::getline(std::cin, strLine)) {
        std::istringstream words(strLine);
        std::string strCommand, strPath, strMode;
        words >> strCommand >> strPath >> strMode;
        if (strCommand == "map") {
            bool bMirrored = false;
            const std::wstring wstrPath =
                QZSTD_IO::FileSemMirrorPath(QZPLAT::Utf8ToWide(strPath).c_str(), bMirrored);
            std::cout << (bMirrored ? 1 : 0) << ' ' << QZPLAT::WideToUtf8(wstrPath) << std::endl;
        } else if (strCommand == "lock") {
            pSem.Reset();
            QZSTD_CreateFileSemaphoreNoReadLock(QZPLAT::Utf8ToWide(strPath), pSem.Out());
            const QZSTD::CAutoPtr<QZERR::Error> pError =
                QZERR_CatchErrors([&] { pSem->Enter(strMode == "shared", 0); });
            if (pError) {
                std::cout << pError->GetCode() << std::endl;
            } else {
                std::cout << "held " << QZPLAT::WideToUtf8(pSem->GetFileName()) << std::endl;
            }
        } else if (strCommand == "leave") {
            pSem->Leave();
            std::cout << "left" << std::endl;
        }
    }
    pSem.Reset();
    QZSTD_Deinitialize();
    return 0;
}
