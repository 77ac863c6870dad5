// Transport-control service (element prefix tr-): connection set-up and authentication, reverse and
// gateway connections, tunnel ports and bridges, test methods and the unicast packet. Responses add
// "Result" or "Response" to the request's name; the "Response" ones carry only the optional integer
// result, and two responses bear other names (tr-AuthHandshakeResult,
// tr-SetVirtualServerInfoResult). szwListenerGwId and szwAuthKey are wide strings under the XML
// type xsd:string; the reverse-connection and test messages carry narrow strings.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

#import "component_types.h"

// A remote and a local name and the flag bClearAuth; the response carries the integer result.
struct tr_InitiateRemoteConnection {
    char* remoteName;
    char* localName;
    bool bClearAuth;
};

struct tr_InitiateRemoteConnectionResponse {
    int* result;
};

// A listener gateway identifier and an authentication key, both wide strings of XML type
// xsd:string; no child is required.
struct tr_InitiateMinimalRemoteConnection {
    wchar_t* szwListenerGwId;
    wchar_t* szwAuthKey;
};

struct tr_InitiateMinimalRemoteConnectionResult {
    struct param_error error;
};

// The two strings of the minimal form, then an authentication buffer, a virtual-server string, a
// host location and optional forwarded-connection properties.
struct tr_InitiateMinimalAuthConnection {
    wchar_t* szwListenerGwId;
    wchar_t* szwAuthKey;
    xsd__hexBinary binAuth;
    xsd__wstring sVServer;
    xsd__wstring wszHostLocation;
    struct SOAPForwardConnProperties* props;
};

struct tr_InitiateMinimalAuthConnectionResult {
    struct param_error error;
};

// The requester's identity and a buffer go out with a connection priority, optional connection
// options, a virtual-server name, a host location and an optional params container; the response
// returns the error record, a buffer, the responder's identity, optional connection options and an
// optional params container. Answered by tr-AuthHandshakeResult.
struct tr_AuthenticationHandshake {
    xsd__wstring inClientIdentity;
    xsd__hexBinary inString;
    int connPriority;
    SOAPConnectionOptions* options;
    xsd__wstring wszVirtualServerName;
    xsd__wstring wszHostLocation;
    param__params* parWatInData;
};

struct tr_AuthHandshakeResult {
    struct param_error error;
    xsd__hexBinary outString;
    xsd__wstring outClientIdentity;
    SOAPConnectionOptions* options;
    param__params* parWatOutData;
};

struct tr_AuthByPass {
    xsd__wstring szwPass;
};

struct tr_AuthByPassResult {
    struct param_error error;
};

// A forwarder authentication buffer, a params container of credentials, a target number, a
// virtual-server string and optional forwarded-connection properties; the response returns the
// error record and optional forwarded-connection properties.
struct tr_ForwardConnection {
    xsd__hexBinary binForwarderAuth;
    param__params parCreds;
    int nTarget;
    xsd__wstring sVServer;
    struct SOAPForwardConnProperties* props;
};

struct tr_ForwardConnectionResult {
    struct param_error error;
    struct SOAPForwardConnProperties* props;
};

// A client identity, a virtual-server name and a virtual-server number. Answered by
// tr-SetVirtualServerInfoResult.
struct tr_SetVirtualServer {
    xsd__wstring inClientIdentity;
    xsd__wstring wstrVirtualServerName;
    int nVirtualServerId;
};

struct tr_SetVirtualServerInfoResult {
    struct param_error error;
};

// One remote-location string; the response carries the integer result.
struct tr_SetRemoteHostInfo {
    xsd__wstring remoteLocation;
};

struct tr_SetRemoteHostInfoResponse {
    int* result;
};

// The name of the remote client connection; the response carries the integer result.
struct tr_PingMethod {
    char* remoteClientConnName;
};

struct tr_PingMethodResponse {
    int* result;
};

struct tr_ConvertConnection {
    int nNewConnType;
};

struct tr_ConvertConnectionResult {
    struct param_error error;
};

// The request element tr-ConserveConnection has no children; it is written as an empty element and
// read into an empty record.
struct tr_ConserveConnection {
};

struct tr_ConserveConnectionResult {
    struct param_error error;
};

// One integer child named error. It is a plain xsd:int, not the error record; the response carries
// the integer result.
struct tr_TrafficControlNotify {
    int error;
};

struct tr_TrafficControlNotifyResponse {
    int* result;
};

// The names of the remote client connection and of the connection, the remote client's location,
// the authenticated client's name, a gateway-connection flag, a ping time-out, a priority, and
// optional permissions and connection options; the response carries the integer result.
struct tr_CreateReverseConnection {
    char* remoteClientConnName;
    char* connName;
    char* remoteClientLoc;
    char* authClientName;
    int gatewayConnFlag;
    int connPingTimeout;
    int connPriority;
    SOAPPermissions* permissions;
    SOAPConnectionOptions* options;
};

struct tr_CreateReverseConnectionResponse {
    int* result;
};

// The request of CreateReverseConnection without remoteClientLoc; the response returns the error
// record, an integer result, the client connection's name, the ping time-out, optional permissions
// and four flags. Of the four flags only compressTrafic is required; bUseEventNotifications,
// bDontLimitTraffic and bPrepareForRaw are optional and read as false when absent.
struct tr_CreateReverseConnection2 {
    char* remoteClientConnName;
    char* connName;
    char* authClientName;
    int gatewayConnFlag;
    int connPingTimeout;
    int connPriority;
    SOAPPermissions* permissions;
    SOAPConnectionOptions* options;
};

struct tr_CreateReverseConnection2Result {
    struct param_error error;
    int result;
    char* clientConnName;
    int connPingTimeout;
    SOAPPermissions* pConnPerms;
    bool compressTrafic;
    bool bUseEventNotifications = false;
    bool bDontLimitTraffic = false;
    bool bPrepareForRaw = false;
};

// The names of the remote server connection and of the client connection, a ping time-out, and
// optional permissions and connection options; the response carries the integer result.
struct tr_ReverseConnectionReply {
    char* remoteServerConnName;
    char* clientConnName;
    int pingTimeout;
    SOAPPermissions* permissions;
    SOAPConnectionOptions* options;
};

struct tr_ReverseConnectionReplyResponse {
    int* result;
};

// A local name, an optional list of transport locations, the position of the next entry in that
// list, a connect time-out and a remote location; the response carries the integer result.
struct tr_CreateGatewayConnection {
    xsd__wstring localName;
    struct ArrayOfSOAPTransportLoc* processNamesList;
    int nextProcessPos;
    int connectTimeout;
    xsd__wstring remoteLocation;
};

struct tr_CreateGatewayConnectionResponse {
    int* result;
};

// The request of CreateGatewayConnection with the flag bUseEventsNotification before
// remoteLocation; the response returns the error record, an integer result and optional
// permissions.
struct tr_CreateGatewayConnection2 {
    xsd__wstring localName;
    struct ArrayOfSOAPTransportLoc* processNamesList;
    int nextProcessPos;
    int connectTimeout;
    bool bUseEventsNotification;
    xsd__wstring remoteLocation;
};

struct tr_CreateGatewayConnection2Result {
    struct param_error error;
    int result;
    SOAPPermissions* pPerms;
};

// A host identifier, a local port, the lifetime needed and a host name or IP address; the response
// returns the reserved server port, the lifetime, the reservation's connection identifier and,
// last, the error record.
struct tr_ReservePortForTunnel {
    xsd__wstring wstrHostId;
    int nLocalPort;
    int nNeededLifetime;
    xsd__wstring wstrHostNameOrIPAddr;
};

struct tr_ReservePortForTunnelResult {
    int nReserverServerPort;
    int nLifetimeSec;
    int nReserverConnId;
    struct param_error error;
};

struct tr_DeleteReservedPortForTunnel {
    int nConnId;
};

struct tr_DeleteReservedPortForTunnelResult {
    struct param_error error;
};

// A local port and a host name or IP address.
struct tr_CreateTunnelBridge {
    int nLocalPort;
    xsd__wstring wstrHostNameOrIPAddr;
};

struct tr_CreateTunnelBridgeResult {
    struct param_error error;
};

// A host identifier, a local port, a host name or IP address and a params container of
// authentication data held by value.
struct tr_CreateServerTunnelBridge {
    xsd__wstring wstrHostId;
    int nLocalPort;
    xsd__wstring wstrHostNameOrIPAddr;
    param__params pAuthData;
};

struct tr_CreateServerTunnelBridgeResult {
    struct param_error error;
};

// A number, a narrow string and an optional integer result; the response returns the optional
// integer result and the error record.
struct tr_TestMethod {
    int num;
    char* str;
    int* result;
};

struct tr_TestMethodResult {
    int* result;
    struct param_error error;
};

// A number and a narrow string; the response returns one narrow string.
struct tr_TestMethod1 {
    int num;
    char* str;
};

struct tr_TestMethod1Result {
    char* outString;
};

// A float, a double and a params container go out, and the response returns the same three
// children.
struct tr_TestMethod2 {
    float flt;
    double dbl;
    param__params par;
};

struct tr_TestMethod2Result {
    float flt;
    double dbl;
    param__params par;
};

// A random number, the calling thread's number and a wide-string payload; the response returns the
// error record, the random number, the responding thread's number, the calling thread's number and
// a narrow-string payload.
struct tr_TestSyncMethod {
    int nRandom;
    int nCallingThread;
    xsd__wstring payload;
};

struct tr_TestSyncMethodResult {
    struct param_error error;
    int nRandom;
    int nResponseThread;
    int nCallingThread;
    char* szPayload;
};

struct tr_SendUnicastPacket {
    xsd__wstring sendStr;
};

struct tr_SendUnicastPacketResult {
    struct param_error error;
};
