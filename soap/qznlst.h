// Network-list service (element prefix qznlst-): the list item and the sort key with their array
// classes, then the iterator, host-list, item and task operations. Host check values are signed
// 64-bit, an item's check values unsigned 64-bit; itemId is 32-bit where the items of itemsIds are
// 64-bit.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

// One entry of a network list as the service carries it: an item identifier, a creation stamp, the
// item's data as params, a deletion mark and two check values over the item (names lParCRC,
// llParHash).
struct qznlst_network_list_item {
    xsd__wstring wstrItemId;
    ULONG64 tmCreate;
    param__params parItemParams;
    bool bDeletedFlag;
    ULONG64 lParCRC;
    ULONG64 llParHash;
};

class qznlst_network_list_item_array {
public:
    struct qznlst_network_list_item* __ptr;
    int __size;
};

struct qznlst_field_order {
    xsd__wstring wstrFieldName;
    bool bOrder;
};

class qznlst_field_order_array {
public:
    struct qznlst_field_order* __ptr;
    int __size;
};

class qznlst_wstring_array {
public:
    xsd__wstring* __ptr;
    int __size;
};

class qznlst_int_array {
public:
    int* __ptr;
    int __size;
};

class qznlst_long_array {
public:
    LONG64* __ptr;
    int __size;
};

struct qznlst_ResetIterator {
    xsd__wstring listName;
    param__params paramIteratorDescr;
    qznlst_wstring_array fields;
    qznlst_field_order_array fields_to_order;
    int lifetime;
};

struct qznlst_ResetIteratorResponse {
    xsd__wstring iteratorId;
    struct param_error error;
};

struct qznlst_GetRecordCount {
    xsd__wstring iteratorId;
};

struct qznlst_GetRecordCountResponse {
    int nCount;
    struct param_error error;
};

struct qznlst_GetRecordRange {
    xsd__wstring iteratorId;
    int nStart;
    int nEnd;
};

struct qznlst_GetRecordRangeResponse {
    param__params paramProperties;
    struct param_error error;
};

struct qznlst_ReleaseIterator {
    xsd__wstring iteratorId;
};

struct qznlst_ReleaseIteratorResponse {
    struct param_error error;
};

struct qznlst_UpdateHostNetworkList {
    xsd__wstring pelgrinTransportName;
    xsd__wstring listName;
    xsd__wstring listComponentName;
    qznlst_network_list_item_array listsItemsArray;
    xsd__wstring hostName;
    bool bSupportResponse;
    param__params parOptions;
};

struct qznlst_UpdateHostNetworkListResponse {
    param__params respData;
    struct param_error error;
};

struct qznlst_AddListItemTask {
    int itemId;
    param__params taskParams;
    xsd__wstring taskName;
};

struct qznlst_AddListItemTaskResponse {
    struct param_error error;
};

struct qznlst_AddTaskForListItems {
    qznlst_long_array itemsIds;
    param__params taskParams;
    xsd__wstring taskName;
};

struct qznlst_AddTaskForListItemsResponse {
    struct param_error error;
};

struct qznlst_GetItemInfo {
    int itemId;
};

struct qznlst_GetItemInfoResponse {
    xsd__wstring wstrListName;
    xsd__wstring wstrItemId;
    xsd__wstring wstrHostId;
    struct param_error error;
};

struct qznlst_GetHostStatistics {
    xsd__wstring pelgrinTransportName;
    xsd__wstring listName;
    xsd__wstring listComponentName;
    xsd__wstring hostName;
    bool bCustomList;
    LONG64 hostItemsCRC;
    int hostNumOfItems;
    param__params writeDataParams;
};

struct qznlst_GetHostStatisticsResponse {
    int numOfItems;
    LONG64 itemsCRC;
    struct param_error error;
};
