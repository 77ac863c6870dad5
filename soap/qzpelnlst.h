// Agent network-list service (element prefix qzpelnlst-): a task on an item of a named list, and
// the item's file, described and read chunk by chunk. The chunk's bytes travel as one item per
// byte, not as base64 text. The two file responses carry error third, as on the wire.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct qzpelnlst_byte_array {
    unsigned char* __ptr;
    int __size;
};

struct qzpelnlst_CallNetworkListTask {
    xsd__wstring listName;
    xsd__wstring itemId;
    xsd__wstring taskName;
    param__params taskParams;
    param__params parOptions;
};

struct qzpelnlst_CallNetworkListTaskResponse {
    param__params taskResult;
    struct param_error error;
};

struct qzpelnlst_GetItemFileInfo {
    xsd__wstring listName;
    xsd__wstring itemId;
    bool bNeedpackedFile;
    param__params parOptions;
};

struct qzpelnlst_GetItemFileInfoResponse {
    ULONG64 lTotalSize;
    xsd__wstring wstrFileName;
    struct param_error error;
    bool packedFileFlag;
    ULONG64 resultCode;
    param__params parReserved;
};

struct qzpelnlst_GetItemFileChunk {
    xsd__wstring listName;
    xsd__wstring itemId;
    ULONG64 startPos;
    ULONG64 neededSize;
    bool bNeedpackedFile;
    param__params parOptions;
};

struct qzpelnlst_GetItemFileChunkResponse {
    ULONG64 resultCode;
    struct qzpelnlst_byte_array buff;
    struct param_error error;
    bool packedFileFlag;
    param__params parReserved;
};
