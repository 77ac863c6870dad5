// Random bytes for the layer (see platform/random.h).
#include "platform/random.h"

#include <cerrno>

#include "platform/syscalls.h"

namespace QZPLAT {

int FillRandomBytes(void* pBuffer, size_t nBytes) {
    auto* p = static_cast<unsigned char*>(pBuffer);
    size_t nGot = 0;
    while (nGot < nBytes) {
        // getrandom may give fewer bytes than asked, so each pass asks for the rest; on an error
        // other than EINTR the buffer may be partly filled.
        const ssize_t n = g_sys.getrandom(p + nGot, nBytes - nGot, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        nGot += static_cast<size_t>(n);
    }
    return 0;
}

}  // namespace QZPLAT
