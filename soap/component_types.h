// Component, transport and permission types that several services carry: the identity of a
// component, the location of a transport peer, a permission set, the options of a connection,
// the properties of a forwarded connection, and the arrays of the first two.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h. How the catalogue headers
// (this one and one per service) declare the message types:
// - Each struct or class is one element or record type. Its XML name is its identifier with
//   "__" written ":" and "_" written "-" (a trailing "_" dropped); its members are the children
//   in wire order, named as on the wire, misspellings included. Names are unqualified.
// - A strict reader requires every member held by value, except one declared with an
//   initialiser, which is optional and keeps that value when absent; strings and pointers are
//   never required. A lax reader requires nothing.
// - Wide strings are xsd__wstring (XML type xsd:wstring); a few children are plain wchar_t*
//   (xsd:string). Integers are int (32-bit), unsigned int, LONG64 and ULONG64 (64-bit); an MD5
//   hash is a 16-byte member array (sixteen "item" children in decimal).
// - A struct of __ptr and __size is a SOAP-encoded array of its item type; one of bytes is a
//   base64 buffer only when its name has the xsd__ prefix, otherwise one "item" per byte.
// - params (param__params), params values (param__value) and the error record (param_error)
//   are the params layer's types (params.h).

#import "params.h"

// The identity of a component, by product name, version, component name and instance identifier.
class SOAPComponentId {
public:
    xsd__wstring productName;
    xsd__wstring version;
    xsd__wstring componentName;
    xsd__wstring instanceId;
};

struct ArrayOfSOAPComponentId {
    SOAPComponentId* __ptr;
    int __size;
};

// The location of a transport peer and the way to reach it.
class SOAPTransportLoc {
public:
    xsd__wstring remoteName;
    xsd__wstring location;
    bool unicastLocFlag;
    bool useSSLUnicast;
    bool compressTraffic;
    param__params paramsCustomCred;
};

struct ArrayOfSOAPTransportLoc {
    SOAPTransportLoc* __ptr;
    int __size;
};

// A permission set as two 64-bit masks, the account that it concerns and two params containers.
class SOAPPermissions {
public:
    ULONG64 Allow;
    ULONG64 Deny;
    xsd__wstring UserAccountName;
    param__params* NewPermissions;
    param__params* TaskToFuncArea;
};

// The options of a transport connection.
class SOAPConnectionOptions {
public:
    bool CompressTrafic;
    bool FlagNewClientVersion;
    ULONG64 TransportVersion;
    bool DontWaitCleaningEventQueue;
    bool bForwardToServer = false;
    bool bUseTwoWayAuth = false;
    bool bUseEventNotifications = false;
    bool bDontLimitTraffic = false;
    bool bConnectToAnyComponent = false;
    bool bPrepareForRaw = false;
};

struct SOAPForwardConnProperties {
    bool bCompression = false;
    int nTrVersion = 0;
};
