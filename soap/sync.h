// Synchronisation service (element prefix sync-): a synchronisation started, a call passed between
// the two sides, and data handed over. sync-startResponse carries error last, sync-CallResponse
// first.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct sync_start {
    xsd__wstring wstrType;
    xsd__wstring wstrIDFrom;
    param__params parOptions;
};

struct sync_startResponse {
    xsd__wstring wstrIDTo;
    param__params parOutputData;
    struct param_error error;
};

struct sync_Call {
    xsd__wstring wstrIDTo;
    xsd__wstring wstrIDFrom;
    param__params parInputData;
};

struct sync_CallResponse {
    struct param_error error;
    param__params parOutputData;
};

struct sync_putData {
    xsd__wstring wstrID;
    param__params data;
};

struct sync_putDataResponse {
    struct param_error error;
};
