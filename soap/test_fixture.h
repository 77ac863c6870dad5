// The test fixture of the generated layer: a context of the program's
// settings that writes through a writer or one object through the generic
// dispatch (after the marking pass, so multi-reference output applies) and
// reads elements back from text, in lax or strict mode.  Test code only.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>

#include "gsoap/std/soapctx.h"
#include "soapH.h"

namespace QZTEST {

// A reader of one type: fn (a generated soap_in_ function) with any tag and
// szType as the expected type.
template <class T>
std::function<void*(soap*)> ReaderOf(T* (*fn)(soap*, const char*, T*, const char*),
                                     const char* szType) {
    return [fn, szType](soap* p) -> void* { return fn(p, nullptr, nullptr, szType); };
}

// The namespace declarations a test document puts on each top-level start
// tag where it writes "@NS".
inline constexpr const char* c_szTestNs =
    " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:param=\"urn:x-placeholder:param\"";

class SoapTestContext {
public:
    SoapTestContext() : m_pSoap(QZPAR::CreateSoapContext()) {}
    ~SoapTestContext() { QZPAR::DestroySoapContext(m_pSoap); }
    SoapTestContext(const SoapTestContext&) = delete;
    SoapTestContext& operator=(const SoapTestContext&) = delete;

    soap* Get() const { return m_pSoap; }
    soap* operator->() const { return m_pSoap; }

    // The text that fnOut (a writer called with the context) writes, without
    // the XML declaration, in the context's SOAP version; the namespace
    // declarations of the first start tag are left out unless bNamespaces.
    // Empty when a step fails.
    template <class F>
    std::string Write(F&& fnOut, bool bNamespaces = false) {
        std::ostringstream out;
        m_pSoap->os = &out;
        soap_begin(m_pSoap);
        const short nVersion = m_pSoap->version;
        const bool bOk = soap_begin_send(m_pSoap) == SOAP_OK &&
                         ((m_pSoap->version = nVersion), fnOut(m_pSoap) == SOAP_OK) &&
                         soap_end_send(m_pSoap) == SOAP_OK;
        m_pSoap->os = nullptr;
        if (!bOk) {
            return std::string();
        }
        const std::string str = out.str();
        const std::string strBody = str.substr(str.find('\n') + 1);
        return bNamespaces ? strBody : StripNamespaces(strBody);
    }

    // The text of *p (of type number nType) written under szTag through
    // soap_putelement after the marking pass, with the independent elements
    // that follow it (see Write above).
    std::string Write(const void* p, int nType, const char* szTag, bool bNamespaces = false) {
        return Write(
            [&](soap* pSoap) {
                soap_markelement(pSoap, p, nType);
                if (soap_putelement(pSoap, p, szTag, -2, nType) != SOAP_OK) {
                    return pSoap->error;
                }
                return soap_putindependent(pSoap);
            },
            bNamespaces);
    }

    // Starts reading strXml ("@NS" standing for c_szTestNs), in
    // strict mode or lax.
    void StartRead(const std::string& strXml, bool bStrict = false) {
        m_strIn = strXml;
        for (size_t n = m_strIn.find("@NS"); n != std::string::npos; n = m_strIn.find("@NS")) {
            m_strIn.replace(n, 3, c_szTestNs);
        }
        m_in.clear();
        m_in.str(m_strIn);
        m_pSoap->is = &m_in;
        soap_begin(m_pSoap);
        if (bStrict) {
            soap_set_imode(m_pSoap, SOAP_XML_STRICT);
        } else {
            soap_clr_imode(m_pSoap, SOAP_XML_STRICT);
        }
        QZPAR::SoapBeginRecv(m_pSoap);
    }

    // Reads strXml: the first element through fnRead, or through
    // soap_getelement when fnRead is empty (by its xsi:type or tag; *pnType,
    // when given, is set to the type it was read as), then the independent
    // elements after it and the references.  The object, or null; *pnError
    // is the context's error code either way.
    void* Read(const std::string& strXml, bool bStrict, const std::function<void*(soap*)>& fnRead,
               int* pnError, int* pnType = nullptr) {
        StartRead(strXml, bStrict);
        int nType = 0;
        void* p = fnRead ? fnRead(m_pSoap) : soap_getelement(m_pSoap, nullptr, &nType);
        if (pnType != nullptr) {
            *pnType = nType;
        }
        if (p != nullptr && (soap_getindependent(m_pSoap) != SOAP_OK || soap_resolve(m_pSoap))) {
            p = nullptr;
        }
        *pnError = p != nullptr ? SOAP_OK : m_pSoap->error;
        return p;
    }

    static std::string StripNamespaces(const std::string& str) {
        std::string strOut;
        size_t n = 0;
        for (size_t nAt = str.find(" xmlns:"); nAt != std::string::npos;
             nAt = str.find(" xmlns:", n)) {
            strOut += str.substr(n, nAt - n);
            n = str.find('"', str.find('"', nAt) + 1) + 1;
        }
        return strOut + str.substr(n);
    }

private:
    soap* m_pSoap;
    std::string m_strIn;
    std::istringstream m_in;
};

}  // namespace QZTEST
