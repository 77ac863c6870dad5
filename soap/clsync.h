// Cleaner-sync service (element prefix clsync-): whether synchronisation is allowed, the file
// descriptions of the cleaner directory, and one synchronisation step with its outcome.
// clsync_wstring_array is the child of no element.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

// The description of one file.
class clsync_file_info {
public:
    xsd__wstring FileHash;
    char* FileNameHash;
};

struct clsync_file_info_array {
    clsync_file_info* __ptr;
    int __size;
};

// The outcome of a synchronisation step.
struct clsync_cleaner_sync_info {
    int lSeverity;
    xsd__wstring wstrDesc;
};

class clsync_wstring_array {
public:
    xsd__wstring* __ptr;
    int __size;
};

struct clsync_IsSyncAllowed {
};

struct clsync_IsSyncAllowedResponse {
    bool bAllowed;
    struct param_error error;
};

struct clsync_SyncCleanerDir {
    struct clsync_file_info_array* pDeletedFilesInfo;
    param__params paramAddedFilesArcFile;
};

struct clsync_SyncCleanerDirResponse {
    struct clsync_cleaner_sync_info syncInfo;
    struct param_error error;
};

struct clsync_GetCleanerFilesInfo {
};

struct clsync_GetCleanerFilesInfoResponse {
    struct clsync_file_info_array* pFolderFilesInfo;
    struct param_error error;
};
