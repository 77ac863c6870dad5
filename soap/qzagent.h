// Agent-component service (element prefix qzagent-): components started with their parameters and
// asked for their port, start parameters and state; the started components matching a filter; a
// task-storage task. qzagent_buffer travels as one item per byte and is the child of no element.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

#import "component_types.h"

class qzagent_buffer {
public:
    unsigned char* __ptr;
    int __size;
};

struct qzagent_StartComponentEx {
    SOAPComponentId componentId;
    param__params startParams;
    xsd__wstring asyncId;
    int flags;
    int asyncTimeout;
    int timeoutStop;
    int logonType;
    xsd__wstring user;
    xsd__wstring domain;
    xsd__wstring password;
    param__params extraInParams;
};

struct qzagent_StartComponentExResponse {
    param__params extraOutParams;
    struct param_error error;
};

struct qzagent_GetComponentPort {
    SOAPComponentId componentId;
};

struct qzagent_GetComponentPortResponse {
    int nPort;
    struct param_error error;
};

struct qzagent_GetComponentStartParameters {
    SOAPComponentId componentId;
};

struct qzagent_GetComponentStartParametersResponse {
    param__params componentStartParams;
    struct param_error error;
};

struct qzagent_IsComponentStarted {
    SOAPComponentId componentId;
};

struct qzagent_IsComponentStartedResponse {
    int res;
    struct param_error error;
};

struct qzagent_GetStartedComponentsList {
    SOAPComponentId filter;
};

struct qzagent_GetStartedComponentsListResponse {
    struct ArrayOfSOAPComponentId componentsListOut;
    struct param_error error;
};

struct qzagent_StartTaskStorageTask {
    xsd__wstring idTask;
    xsd__wstring luid;
    int lTimeout;
};

struct qzagent_StartTaskStorageTaskResponse {
    struct param_error error;
};
