// Agent-control service (element prefix qzpel-): stores, integration, settings change, liveness,
// run-time and static information, statistics and the instance port; products, installation, keys,
// forced synchronisation, network-scan results and wake-on-LAN. Every response adds "Response" and
// carries the error record as error.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct qzpel_wstring_array {
    // gSOAP treats a struct of __ptr and __size as a SOAP-encoded array: one item element per
    // entry, with the count taken from __size. Three names go out as xsd:wstring[3], and an empty
    // string in the middle is still written, so the indices hold.
    xsd__wstring* __ptr;
    int __size;
};

struct qzpel_int_array {
    int* __ptr;
    int __size;
};

struct qzpel_RemoveStores {
    struct qzpel_wstring_array stores;
};

struct qzpel_RemoveStoresResponse {
    // Embedded by value, so a strict reader wants the element even when there is nothing to list
    // and fails with SOAP_OCCURS without it; a lax reader leaves a null pointer and size 0.
    struct qzpel_int_array il;
    struct param_error error;
};

struct qzpel_StartNewIntegration {
    xsd__wstring hostid;
};

struct qzpel_StartNewIntegrationResponse {
    struct param_error error;
};

struct qzpel_NotifySSChange {
    xsd__wstring product;
    xsd__wstring version;
    xsd__wstring section;
    // Becomes ss-type in XML, since gSOAP writes a single underscore in a name as a hyphen. As a
    // plain int it is required in strict mode, and a lax reader turns its absence into 0.
    int ss_type;
};

struct qzpel_NotifySSChangeResponse {
    struct param_error error;
};

struct qzpel_OnPing {
    param__params info;
};

struct qzpel_OnPingResponse {
    param__params response;
    struct param_error error;
};

// Accepted empty; a strict reader refuses a child here with SOAP_TAG_MISMATCH.
struct qzpel_WatchdogPing {
};

struct qzpel_WatchdogPingResponse {
    struct param_error error;
};

struct qzpel_GetRunTimeInfo {
    param__params filter;
};

struct qzpel_GetRunTimeInfoResponse {
    param__params info;
    struct param_error error;
};

struct qzpel_GetStaticInfo {
    param__params filter;
};

struct qzpel_GetStaticInfoResponse {
    param__params info;
    struct param_error error;
};

struct qzpel_GetStatistics {
    param__params filter;
};

struct qzpel_GetStatisticsResponse {
    param__params info;
    struct param_error error;
};

struct qzpel_GetInstancePort {
    xsd__wstring product;
    xsd__wstring version;
    xsd__wstring component;
    xsd__wstring instance;
};

struct qzpel_GetInstancePortResponse {
    xsd__wstring location;
    int port;
    // Required in strict mode like port: an int has no absent state, whereas location is a pointer
    // and may be left out.
    int type;
    struct param_error error;
};

struct qzpel_StartProduct {
    xsd__wstring productname;
    xsd__wstring productversion;
    param__params extraparams;
};

struct qzpel_StartProductResponse {
    param__params results;
    struct param_error error;
};

struct qzpel_StopProduct {
    xsd__wstring productname;
    xsd__wstring productversion;
    param__params extraparams;
};

struct qzpel_StopProductResponse {
    param__params results;
    struct param_error error;
};

struct qzpel_OnStartRemoteInstallTask {
    int taskId;
};

struct qzpel_OnStartRemoteInstallTaskResponse {
    param__params results;
    struct param_error error;
};

struct qzpel_OnInstallerNotification {
    param__params info;
};

struct qzpel_OnInstallerNotificationResponse {
    param__params results;
    struct param_error error;
};

struct qzpel_GetHostPublicKey {
};

struct qzpel_GetHostPublicKeyResponse {
    xsd__base64Binary key;
    // A pointer, so it may be missing and needs a null check before use; key is held by value and
    // is required in strict mode.
    xsd__wstring hash;
    struct param_error error;
};

struct qzpel_PutGlobalKeys {
    // A strict reader wants both keys present, but a key may be empty: size 0 is written as an
    // element without text. After a lax read, a missing key and an empty one both show size 0.
    xsd__base64Binary key1;
    xsd__base64Binary key2;
};

struct qzpel_PutGlobalKeysResponse {
    struct param_error error;
};

struct qzpel_PutPublicSrvKey {
    param__params data;
};

struct qzpel_PutPublicSrvKeyResponse {
    struct param_error error;
};

struct qzpel_OnUserForceSyncRequest {
    param__params info;
};

struct qzpel_OnUserForceSyncRequestResponse {
    struct param_error error;
};

struct qzpel_PutNetworkScanDiff {
    param__params info;
};

struct qzpel_PutNetworkScanDiffResponse {
    param__params response;
    struct param_error error;
};

struct qzpel_PutNetworkScanDelta {
    param__params info;
};

struct qzpel_PutNetworkScanDeltaResponse {
    struct param_error error;
};

struct qzpel_SendWakeOnLanOnSubnetsHosts {
    param__params macsList;
};

struct qzpel_SendWakeOnLanOnSubnetsHostsResponse {
    struct param_error error;
};
