// Update-information service (element prefix qzupdt-): the information on required updates (the
// misspelt element name is the wire name), answered with the installed components and
// applications.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct qzupdt_GetRequiedUpdatesInfo {
    bool bIncludeSlaveServers;
    bool bIsInfoForGUI;
};

struct qzupdt_GetRequiedUpdatesInfoResponse {
    param__params parInstalledComps;
    param__params parInstalledApps;
    struct param_error error;
};
