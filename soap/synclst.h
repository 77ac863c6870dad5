// List-sync service (element prefix synclst-): a session created for an id, calls within it
// carrying one params container each way, and its closing. The identifiers are narrow strings.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct synclst_CreateSession {
    char* strID;
};

struct synclst_CreateSessionResponse {
    char* strIdSession;
    struct param_error error;
};

struct synclst_CloseSession {
    char* strIdSession;
};

struct synclst_CloseSessionResponse {
    struct param_error error;
};

struct synclst_Call {
    char* strIdSession;
    param__params parInData;
};

struct synclst_CallResponse {
    param__params parOutData;
    struct param_error error;
};
