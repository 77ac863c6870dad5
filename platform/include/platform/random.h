// Random bytes from the kernel's generator for the layer's calls that hand
// them out (UUIDs, the CryptoAPI provider).
#pragma once

#include <cstddef>

namespace QZPLAT {

// Fills the whole buffer through the system-call table's getrandom,
// continuing after short reads and EINTR.  Returns 0, or the errno of the
// failing call (the buffer's content is then unspecified).
int FillRandomBytes(void* pBuffer, size_t nBytes);

}  // namespace QZPLAT
