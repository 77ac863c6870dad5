// Job-confirmation service (element prefix qzwnst-): a job confirmed with its status, and a result
// reported; each element carries its own parParams.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

struct qzwnst_ConfirmGetNextJob {
    xsd__wstring wstrJobId;
    int nConfirmationStatus;
    bool bCanGetNext;
    param__params parParams;
};

struct qzwnst_ConfirmGetNextJobResponse {
    xsd__wstring wstrJobId;
    param__params parParams;
    bool bCancelConfirmation;
    bool bNothingToDo;
    bool bWaitAndRepeat;
    struct param_error error;
};

struct qzwnst_ReportResult {
    param__params parParams;
};

struct qzwnst_ReportResultResponse {
    param__params parParams;
    struct param_error error;
};
