// Encryption-information service (element prefix qzdpe-): a host's encryption information handed
// over.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct qzdpe_UpdateEncryptionInfo {
    xsd__wstring hostId;
    xsd__wstring prstHostId;
    param__params parEncryptionInfo;
};

struct qzdpe_UpdateEncryptionInfoResponse {
    struct param_error error;
};
