// Event-processing service (element prefix qzevproc-): an array of event descriptions handed to
// event processing with the delivery id and the sender's domain, host name and agent id.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct qzevproc_Process {
    param__params parEventInfoArray;
    xsd__wstring deliveryId;
    xsd__wstring domain;
    xsd__wstring hostName;
    xsd__wstring agentId;
};

struct qzevproc_ProcessResponse {
    struct param_error error;
};
