// Event-storage proxy (element prefix QZPRES-): the subscription iterator and the adding,
// updating, pausing, resuming and removing of subscriptions; then the event journal of a
// subscription: iterators, counts, chunks, deletions and the storage size. Every request starts
// with sServerObjectID; responses are named in capitals ending in -RESPONSE and carry rcError.
// Twelve operations have no response element.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

#import "component_types.h"

// gSOAP turns the single underscores into hyphens, so this struct is the element
// QZPRES-ResetSubscriptionsIterator. Renaming a struct or member here changes the protocol.
struct QZPRES_ResetSubscriptionsIterator {
    xsd__wstring sServerObjectID;
    SOAPComponentId cidFilter;
    // Required in strict mode, as is cidFilter, which is held by value; a request with the filter
    // alone fails with SOAP_OCCURS.
    int nTimeout;
};

struct QZPRES_RESET_SUBSCRIPTIONS_ITERATOR_RESPONSE {
    xsd__wstring sSubscrIteratorId;
    // The record must arrive as rcError. One sent as error, the name other services use, is
    // refused by a strict reader and skipped by a lax one, which then leaves code and line at 0.
    struct param_error rcError;
};

struct QZPRES_ReleaseSubscriptionsIterator {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscrIteratorId;
};

struct QZPRES_GetNextSubscription {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscrIteratorId;
};

struct QZPRES_RELEASE_SUBSCRIPTIONS_ITERATOR_RESPONSE {
    struct param_error rcError;
};

struct QZPRES_GET_NEXT_SUBSCRIPTION_RESPONSE {
    param__params parSubscription;
    xsd__wstring sSubscrId;
    // Required in strict mode, while sSubscrId is a pointer and may be null after a successful
    // read.
    bool bOk;
    struct param_error rcError;
};

struct QZPRES_AddSubscription {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
    bool bPersistent;
    param__params parSubscription;
};

struct QZPRES_ADD_SUBSCRIPTION_RESPONSE {
    xsd__wstring sSubscriptionID;
    struct param_error rcError;
};

struct QZPRES_UpdateSubscription {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
    param__params parSubscription;
};

struct QZPRES_PauseSubscription {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

struct QZPRES_ResumeSubscription {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

struct QZPRES_RemoveSubscription {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

struct QZPRES_ResetEventsIterator {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

// Has the same members as the plain request; the difference shows in the answer, which for this
// form brings an sJournalID.
struct QZPRES_ResetEventsIteratorEx {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

struct QZPRES_GetEventsCount {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

struct QZPRES_GetNextEventsChunk {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

struct QZPRES_ClearEventsList {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

struct QZPRES_RemoveExpiredEvents {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

struct QZPRES_GetEventStorageFileSize {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
};

struct QZPRES_SetEventsIterator {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
    // The event number is eventID here and in the Ex form, nStopEventID in DeleteEvents and
    // nEventID in DeleteOneEventByID. Names are matched on the wire, so they can't be unified on
    // one side alone.
    int eventID;
};

struct QZPRES_SetEventsIteratorEx {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
    int eventID;
};

struct QZPRES_MoveToEventWithIndex {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
    int nIndex;
};

struct QZPRES_DeleteEvents {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
    // Required in strict mode, so an empty request fails with SOAP_OCCURS; a lax reader lets it
    // through.
    int nStopEventID;
};

struct QZPRES_DeleteOneEventByID {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
    int nEventID;
};

struct QZPRES_DeleteRanges {
    xsd__wstring sServerObjectID;
    xsd__wstring sSubscriptionID;
    param__params parRanges;
};

struct QZPRES_RESET_EVENTS_ITERATOR_EX_RESPONSE {
    xsd__wstring sJournalID;
    struct param_error rcError;
};

struct QZPRES_SET_EVENTS_ITERATOR_EX_RESPONSE {
    xsd__wstring sJournalID;
    struct param_error rcError;
};

struct QZPRES_GET_EVENTS_COUNT_RESPONSE {
    // Sixty-four bits wide: a count of 5000000000 passes whole, where 32 bits would keep
    // 705032704.
    LONG64 nCount;
    struct param_error rcError;
};

struct QZPRES_GET_NEXT_EVENTS_CHUNK_RESPONSE {
    // The doubled p belongs to the wire name.
    param__params pparEventsParamsOut;
    struct param_error rcError;
};

struct QZPRES_GET_EVENT_STORAGE_FILE_SIZE_RESPONSE {
    LONG64 llStorageSize;
    struct param_error rcError;
};
