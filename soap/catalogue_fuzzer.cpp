// Fuzz target of the message catalogue's readers: the input is read as one
// element through the generic dispatch, then the independent elements after
// it and the references, in lax and then in strict mode, in a context of the
// program's settings (its nesting limit included); what reads is marked and
// written again.  Read failures are expected; crashes, leaks and sanitizer
// reports are findings.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "gsoap/std/soapctx.h"
#include "soapH.h"

namespace {

void ReadAndWrite(soap* pSoap, const std::string& strInput, bool bStrict) {
    std::istringstream in(strInput);
    pSoap->is = &in;
    soap_begin(pSoap);
    if (bStrict) {
        soap_set_imode(pSoap, SOAP_XML_STRICT);
    } else {
        soap_clr_imode(pSoap, SOAP_XML_STRICT);
    }
    int nType = 0;
    void* p = nullptr;
    if (QZPAR::SoapBeginRecv(pSoap) == SOAP_OK) {
        p = soap_getelement(pSoap, nullptr, &nType);
        if (p != nullptr && (soap_getindependent(pSoap) != SOAP_OK || soap_resolve(pSoap))) {
            p = nullptr;
        }
    }
    pSoap->is = nullptr;
    if (p != nullptr) {
        std::ostringstream out;
        pSoap->os = &out;
        if (soap_begin_send(pSoap) == SOAP_OK) {
            soap_markelement(pSoap, p, nType);
            if (soap_putelement(pSoap, p, "e", -2, nType) == SOAP_OK) {
                soap_putindependent(pSoap);
            }
            soap_end_send(pSoap);
        }
        pSoap->os = nullptr;
    }
    soap_destroy(pSoap);
    soap_end(pSoap);
}

}  // namespace

// The runtime copies an element's id onto itself when it meets an id it has
// seen before (soap_id_enter passes the context's id buffer as source and
// destination of one strncpy, also for primitives inside the prebuilt
// library): harmless, but a parameter overlap to AddressSanitizer.
extern "C" const char* __asan_default_suppressions() {
    return "interceptor_via_fun:soap_id_enter\n";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* pData, size_t nSize) {
    static soap* s_pSoap = QZPAR::CreateSoapContext();
    const std::string strInput(reinterpret_cast<const char*>(pData), nSize);
    ReadAndWrite(s_pSoap, strInput, false);
    ReadAndWrite(s_pSoap, strInput, true);
    return 0;
}
