// Settings-storage service (element prefix qzsssrv-): a storage opened and closed, settings read
// and written by name, version and section, sections created and deleted, names listed, one
// attribute read, bulk mode and a time-out.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

class qzsssrv_wstrings {
public:
    // The reader compares the announced item type: names announced as xsd:int[3] are refused with
    // SOAP_TYPE even in lax mode, though the items are readable as text.
    xsd__wstring* __ptr;
    int __size;
};

struct qzsssrv_Close {
    xsd__wstring wstrIdSSS;
    // Both identifiers are pointers, so a Close with neither passes even a strict reader; the
    // receiver has to test them for null.
    xsd__wstring wstrProxyId;
};

struct qzsssrv_CreateSettingsStorage {
    xsd__wstring wstrIdSSS;
    xsd__wstring wstrLocation;
    int nCreationFlags;
    int nAccessFlags;
    param__params options;
};

struct qzsssrv_CreateSettingsStorageResponse {
    // The later requests carry a member of this name beside wstrIdSSS, so a caller keeps the value
    // for reading, writing and closing.
    xsd__wstring wstrProxyId;
    struct param_error error;
};

struct qzsssrv_Read {
    xsd__wstring wstrIdSSS;
    xsd__wstring wstrProxyId;
    xsd__wstring wstrName;
    xsd__wstring wstrVersion;
    xsd__wstring wstrSection;
    param__params extra;
};

struct qzsssrv_ReadResponse {
    param__params result;
    struct param_error error;
};

struct qzsssrv_BulkModeResponse {
    param__params result;
    struct param_error error;
};

struct qzsssrv_Write {
    xsd__wstring wstrIdSSS;
    xsd__wstring wstrProxyId;
    xsd__wstring wstrName;
    xsd__wstring wstrVersion;
    xsd__wstring wstrSection;
    int nFlags;
    param__params data;
};

struct qzsssrv_CreateSection {
    xsd__wstring wstrIdSSS;
    xsd__wstring wstrProxyId;
    xsd__wstring wstrName;
    xsd__wstring wstrVersion;
    xsd__wstring wstrSection;
};

struct qzsssrv_DeleteSection {
    xsd__wstring wstrIdSSS;
    xsd__wstring wstrProxyId;
    xsd__wstring wstrName;
    xsd__wstring wstrVersion;
    xsd__wstring wstrSection;
};

struct qzsssrv_CloseResponse {
    struct param_error error;
};

struct qzsssrv_WriteResponse {
    struct param_error error;
};

struct qzsssrv_CreateSectionResponse {
    struct param_error error;
};

struct qzsssrv_DeleteSectionResponse {
    struct param_error error;
};

struct qzsssrv_SetTimeoutResponse {
    struct param_error error;
};

struct qzsssrv_SetTimeout {
    xsd__wstring wstrIdSSS;
    xsd__wstring wstrProxyId;
    // An int despite the l in its name, and required in strict mode.
    int lTimeout;
};

struct qzsssrv_GetNames {
    xsd__wstring wstrIdSSS;
    xsd__wstring wstrProxyId;
    xsd__wstring wstrName;
    xsd__wstring wstrVersion;
};

struct qzsssrv_GetNamesResponse {
    // Held by value, so the element is required in strict mode even when there are no names to
    // list.
    qzsssrv_wstrings names;
    struct param_error error;
};

struct qzsssrv_AttrRead {
    xsd__wstring wstrIdSSS;
    xsd__wstring wstrProxyId;
    xsd__wstring wstrName;
    xsd__wstring wstrVersion;
    xsd__wstring wstrSection;
    // As optional to the reader as the strings above it: an empty AttrRead is accepted in strict
    // mode.
    xsd__wstring wstrAttr;
};

struct qzsssrv_AttrReadResponse {
    // Held by value and so required in strict mode; when a lax reader finds no value, its data
    // stays null and needs a check before use.
    param__value value;
    struct param_error error;
};

struct qzsssrv_BulkMode {
    xsd__wstring wstrIdSSS;
    xsd__wstring wstrProxyId;
    param__params indata;
};
