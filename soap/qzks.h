// Key service (element prefix qzks-): data encrypted for a host, decrypted, or decrypted through
// the key service, each carried in the service's base64 buffer.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct xsd__qzks_data_buff {
    unsigned char* __ptr;
    int __size;
};

struct qzks_EncryptDataForHost {
    xsd__wstring hostId;
    struct xsd__qzks_data_buff data;
};

struct qzks_EncryptDataForHostResponse {
    struct xsd__qzks_data_buff encryptedData;
    struct param_error error;
};

struct qzks_DecryptData {
    xsd__wstring hostId;
    struct xsd__qzks_data_buff encryptedData;
};

struct qzks_DecryptDataResponse {
    struct xsd__qzks_data_buff decryptedData;
    struct param_error error;
};

struct qzks_DecryptByKeyService {
    xsd__wstring hostId;
    struct xsd__qzks_data_buff encryptedData;
};

struct qzks_DecryptByKeyServiceResponse {
    struct xsd__qzks_data_buff decryptedData;
    struct param_error error;
};
