// File-transfer bridge (element prefix qzftbridge-): a receiver created, connected synchronously
// or asynchronously, asked for a file's description and its chunks, and released. The responses
// carry the 64-bit result code res instead of an error record.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

#import "qzft.h"

struct qzftbridge_CreateReceiver {
    bool useUpdaterFolder;
};

struct qzftbridge_CreateReceiverResponse {
    xsd__wstring receiverId;
    LONG64 res;
    LONG64 nVersion;
};

struct qzftbridge_Connect {
    xsd__wstring receiverId;
    bool toMasterServer;
    bool bUseOnlyUA;
};

struct qzftbridge_ConnectResponse {
    LONG64 res;
    xsd__wstring remoteLocation;
};

struct qzftbridge_ConnectAsync {
    xsd__wstring receiverId;
    bool toMasterServer;
    bool bUseOnlyUA;
    bool bRepeatAttempts;
    int nTimeout;
};

struct qzftbridge_ConnectAsyncResponse {
    LONG64 res;
    xsd__wstring remoteLocation;
};

struct qzftbridge_GetFileInfo {
    xsd__wstring receiverId;
    xsd__wstring fileName;
    int nBusyRetryAttempt;
};

struct qzftbridge_GetFileInfoResponse {
    struct qzft_file_info_t info;
    LONG64 res;
};

struct qzftbridge_GetNextFileChunk {
    xsd__wstring receiverId;
    xsd__wstring fileName;
    ULONG64 startFilePos;
    ULONG64 neededSize;
    int nBusyRetryAttempt;
};

struct qzftbridge_GetNextFileChunkResponse {
    struct qzft_file_chunk_t chunk;
    LONG64 res;
};

struct qzftbridge_ReleaseReceiver {
    xsd__wstring receiverId;
};

struct qzftbridge_ReleaseReceiverResponse {
    LONG64 res;
};
