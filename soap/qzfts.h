// File-transfer server service (element prefix qzfts-): a host's error about a file handed on, and
// an upload reported with its amounts. bFatalError is optional and reads as false when absent.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

#import "qzft.h"

struct qzfts_PutErrorFromHost {
    xsd__wstring remoteClientName;
    xsd__wstring fileId;
    struct param_error clientError;
};

struct qzfts_PutErrorFromHostResponse {
    bool bFatalError = false;
    struct param_error error;
};

struct qzfts_ReportFileUploaded {
    xsd__wstring szwRemoteClientName;
    xsd__wstring szwFileId;
    struct qzft_UploadedFileInfo uploadedInfo;
};

struct qzfts_ReportFileUploadedResponse {
    struct param_error error;
};
