// The namespace table of the generated layer, written by hand: the
// generated one leaves out prefixes that no type uses, and documents carry
// every row, in this order, on their root element.  On input the first four
// rows also accept the later SOAP and XML Schema namespace names.  Rows 8 to
// 23 are bound to placeholder names; no type of this program reads them.
#include <stdsoap2.h>

#include "soap/guard.h"

SOAP_NMAC struct Namespace namespaces[] = {
    {"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/", "http://www.w3.org/*/soap-envelope",
     nullptr},
    {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/", "http://www.w3.org/*/soap-encoding",
     nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance",
     nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"ns", "urn:person", nullptr, nullptr},
    {"param", "urn:x-placeholder:param", nullptr, nullptr},
    {"cvhalyt", "urn:x-placeholder:cvhalyt", nullptr, nullptr},
    {"wusTypes", "urn:x-placeholder:wusTypes", nullptr, nullptr},
    {"wusClientSoap", "urn:x-placeholder:wusClientSoap", nullptr, nullptr},
    {"wusClientWebService", "urn:x-placeholder:wusClientWebService", nullptr, nullptr},
    {"wusClientSoap12", "urn:x-placeholder:wusClientSoap12", nullptr, nullptr},
    {"wusDssAuthWebService", "urn:x-placeholder:wusDssAuthWebService", nullptr, nullptr},
    {"wusDssAuthWebServiceSoap", "urn:x-placeholder:wusDssAuthWebServiceSoap", nullptr, nullptr},
    {"wusIMonitorable", "urn:x-placeholder:wusIMonitorable", nullptr, nullptr},
    {"wusDssAuthWebServiceSoap12", "urn:x-placeholder:wusDssAuthWebServiceSoap12", nullptr,
     nullptr},
    {"wusServerSyncProxySoap", "urn:x-placeholder:wusServerSyncProxySoap", nullptr, nullptr},
    {"wusServerSyncProxySoap12", "urn:x-placeholder:wusServerSyncProxySoap12", nullptr, nullptr},
    {"wusSimpleAuthSoap", "urn:x-placeholder:wusSimpleAuthSoap", nullptr, nullptr},
    {"wusSimpleAuthWebService", "urn:x-placeholder:wusSimpleAuthWebService", nullptr, nullptr},
    {"wusSimpleAuthSoap12", "urn:x-placeholder:wusSimpleAuthSoap12", nullptr, nullptr},
    {"wusSoftwareDistribution", "urn:x-placeholder:wusSoftwareDistribution", nullptr, nullptr},
    {"wusWebServiceSoap", "urn:x-placeholder:wusWebServiceSoap", nullptr, nullptr},
    {"wusWebServiceSoap12", "urn:x-placeholder:wusWebServiceSoap12", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr}};
