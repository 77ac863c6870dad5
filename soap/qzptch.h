// Patch-information service (element prefix qzptch-): the latest patch information of an
// application. The hyphens of the element and of app-data are part of the names.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct qzptch_get_app_latest_patch_info {
    param__params app_data;
};

struct qzptch_get_app_latest_patch_infoResponse {
    param__params data;
    struct param_error error;
};
