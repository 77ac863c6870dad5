// Fuzz target of the XML params reader (legacy node trees, embedded binary
// forms, multi-reference elements, announced array sizes): any input either
// fails with a framework error or gives a container that writes in the XML
// form and reads back to the same bytes.  The seed corpus is XML and the
// dictionary (xml_deserialize_fuzzer.dict) holds the form's names.
#include "fuzz_roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    return QZPARFUZZ::RoundTrip(pData, nSize, 0);
}
