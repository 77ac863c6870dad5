// Task-storage proxy (element prefix QZPRTS-): an iterator over the stored tasks, a task read
// plainly or with policy applied, added, updated, replaced or deleted, and a task's start event.
// Every request starts with sServerObjectID; responses are named in capitals ending in -RESPONSE
// and carry rcError last. Five operations have no response element.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

#import "component_types.h"

struct QZPRTS_ResetTasksIterator {
    xsd__wstring sServerObjectID;
    SOAPComponentId cidFilter;
    xsd__wstring sTaskNameFilter;
};

struct QZPRTS_RESET_TASKS_ITERATOR_RESPONSE {
    param__params parTaskListParamsOut;
    struct param_error rcError;
};

struct QZPRTS_GetTaskByID {
    xsd__wstring sServerObjectID;
    xsd__wstring TaskID;
};

struct QZPRTS_GetTaskByIDWithPolicyApplied {
    xsd__wstring sServerObjectID;
    xsd__wstring TaskID;
};

// No response element.
struct QZPRTS_DeleteTask {
    xsd__wstring sServerObjectID;
    xsd__wstring TaskID;
};

struct QZPRTS_GetTaskStartEvent {
    xsd__wstring sServerObjectID;
    xsd__wstring TaskID;
};

struct QZPRTS_GET_TASK_BY_ID_RESPONSE {
    param__params parTaskParamsOut;
    struct param_error rcError;
};

struct QZPRTS_GET_TASK_BY_ID_WPA_RESPONSE {
    param__params parTaskParamsOut;
    struct param_error rcError;
};

struct QZPRTS_AddTask {
    xsd__wstring sServerObjectID;
    param__params parTaskParams;
};

struct QZPRTS_ADD_TASK_RESPONSE {
    xsd__wstring TaskID;
    struct param_error rcError;
};

// No response element.
struct QZPRTS_UpdateTask {
    xsd__wstring sServerObjectID;
    xsd__wstring TaskID;
    param__params parTaskParams;
};

// No response element.
struct QZPRTS_UpdateTask2 {
    xsd__wstring sServerObjectID;
    xsd__wstring TaskID;
    param__params parTaskParams;
};

// No response element.
struct QZPRTS_ReplaceTask {
    xsd__wstring sServerObjectID;
    xsd__wstring TaskID;
    param__params parTaskParams;
};

// No response element.
struct QZPRTS_SetTaskStartEvent {
    xsd__wstring sServerObjectID;
    xsd__wstring TaskID;
    SOAPComponentId cidEventFilter;
    xsd__wstring sEventType;
    param__params parBodyFilter;
};

struct QZPRTS_GET_TASK_START_EVENT_RESPONSE {
    SOAPComponentId cidEventFilter;
    xsd__wstring sEventType;
    param__params parBodyFilterOut;
    struct param_error rcError;
};
