// Component-instance service (element prefix qzprci-): an instance's tasks (run, list, name,
// parameters, state, completion, stop, suspend, resume, reload) and the instance itself (ping
// time-out, state, statistics, stop, suspend, resume, method calls). Every request starts with the
// instance's ID. A task is idTask, except idtask in qzprci-GetTasksParams and taskId in
// qzprci-RunTaskResponse; qzprci-TaskGetState and qzprci-TaskGetCompletion are answered by
// qzprci-GetTaskStateResponse and qzprci-GetTaskCompletionResponse.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct qzprci_int_array {
    int* __ptr;
    int __size;
};

struct qzprci_GetTasksParams {
    xsd__wstring ID;
    int idtask;
    param__params filter;
};

struct qzprci_GetTasksParamsResponse {
    param__params pars;
    struct param_error error;
};

struct qzprci_RunTask {
    xsd__wstring ID;
    xsd__wstring name;
    param__params settings;
    xsd__wstring asyncID;
    int timeout;
};

struct qzprci_RunTaskResponse {
    int taskId;
    struct param_error error;
};

struct qzprci_GetTasksList {
    xsd__wstring ID;
};

struct qzprci_GetTasksListResponse {
    struct qzprci_int_array taskslist;
    struct param_error error;
};

struct qzprci_GetTaskName {
    xsd__wstring ID;
    int idTask;
};

struct qzprci_TaskStop {
    xsd__wstring ID;
    int idTask;
};

struct qzprci_TaskSuspend {
    xsd__wstring ID;
    int idTask;
};

struct qzprci_TaskResume {
    xsd__wstring ID;
    int idTask;
};

// Answered by qzprci-GetTaskStateResponse.
struct qzprci_TaskGetState {
    xsd__wstring ID;
    int idTask;
};

// Answered by qzprci-GetTaskCompletionResponse.
struct qzprci_TaskGetCompletion {
    xsd__wstring ID;
    int idTask;
};

struct qzprci_GetTaskNameResponse {
    struct param_error error;
    xsd__wstring name;
};

struct qzprci_TaskStopResponse {
    struct param_error error;
};

struct qzprci_TaskSuspendResponse {
    struct param_error error;
};

struct qzprci_TaskResumeResponse {
    struct param_error error;
};

struct qzprci_TaskReloadResponse {
    struct param_error error;
};

struct qzprci_GetTaskStateResponse {
    int state;
    struct param_error error;
};

struct qzprci_GetTaskCompletionResponse {
    int percent;
    struct param_error error;
};

struct qzprci_TaskReload {
    xsd__wstring ID;
    int idTask;
    param__params settings;
};

struct qzprci_GetPingTimeout {
    xsd__wstring ID;
};

struct qzprci_GetState {
    xsd__wstring ID;
};

struct qzprci_Stop {
    xsd__wstring ID;
};

struct qzprci_Suspend {
    xsd__wstring ID;
};

struct qzprci_Resume {
    xsd__wstring ID;
};

struct qzprci_GetPingTimeoutResponse {
    int timeout;
    struct param_error error;
};

struct qzprci_GetStateResponse {
    int state;
    struct param_error error;
};

struct qzprci_GetStatistics {
    xsd__wstring ID;
    param__params statisticsIn;
};

struct qzprci_GetStatisticsResponse {
    param__params statisticsOut;
    struct param_error error;
};

struct qzprci_StopResponse {
    struct param_error error;
};

struct qzprci_SuspendResponse {
    struct param_error error;
};

struct qzprci_ResumeResponse {
    struct param_error error;
};

struct qzprci_RunMethod {
    xsd__wstring ID;
    xsd__wstring name;
    param__params settings;
    int timeout;
};

struct qzprci_RunMethodResponse {
    param__params res;
    struct param_error error;
};
