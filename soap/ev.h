// Event service (element prefix ev-): remote subscriptions and published events. The responses
// carry only the optional integer result, no error record.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

#import "component_types.h"

typedef int xsd__long__;

struct ev_long_array {
    xsd__long__* __ptr;
    int __size;
};

struct ev_RemoteSubscribe {
    int subsId;
    xsd__wstring localCompName;
    SOAPComponentId* subscriber;
    SOAPComponentId* publisher;
    xsd__wstring eventType;
    param__params eventBodyFilter;
    int sendToAgentSubs;
    int useOnlyLocalConnsFlag;
};

struct ev_RemoteSubscribeResponse {
    int* result;
};

struct ev_RemoteUnsubscribe {
    int remoteSubsId;
};

struct ev_RemoteUnsubscribeResponse {
    int* result;
};

struct ev_PublishEvent {
    unsigned int nEventId;
    SOAPComponentId* eventPublisher;
    xsd__wstring eventType;
    param__params eventBody;
    time_t eventBirthTime;
    int eventLifeTime;
    struct ArrayOfSOAPComponentId* processedCompsList;
    struct ev_long_array* remoteSubsIdsList;
};

struct ev_PublishEventResponse {
    int* result;
};
