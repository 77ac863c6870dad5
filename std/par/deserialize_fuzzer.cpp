// Fuzz target of the binary params reader: any input either fails with a
// framework error or gives a container that writes and reads back to the
// same bytes.  Crashes, leaks, sanitizer reports and a failed round trip
// are findings.
#include "fuzz_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    return QZPARFUZZ::RoundTrip(pData, nSize, 0x1);
}
