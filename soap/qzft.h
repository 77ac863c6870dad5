// File-transfer service (element prefix qzft-): its data types (file chunk and chunk buffer, file
// information, job descriptions, uploaded volumes, download options, string arrays), the upload
// and server-file operations, the chunked download and synchronised-folder operations, and the
// update-agent and pseudo-host operations. Every response adds "Response" to its request's name,
// except that qzft-GetActiveUas is answered by qzft-ActiveUasResponse.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

#import "file_types.h"

// The bytes of a chunk as base64 text (an empty buffer writes an empty element).
struct xsd__qzft_file_chunk_buff {
    unsigned char* __ptr;
    int __size;
};

// The chunk buffer as the member of qzft-file-chunk-t: the same base64 buffer under the XML
// name xsd:unsignedByte, so that its reader there accepts an xsi:type of xsd:unsignedByte,
// base64Binary or base64 and refuses xsd:qzft-file-chunk-buff.
typedef struct xsd__qzft_file_chunk_buff xsd__unsignedByte__;

// One piece of a file, with its place in the file and its bytes.
struct qzft_file_chunk_t {
    xsd__wstring fileName;
    xsd__wstring fileId;
    ULONG64 CRC;
    ULONG64 startPosInFile;
    ULONG64 fullFileSize;
    xsd__unsignedByte__ buff;
};

struct qzft_file_info_t {
    xsd__wstring fileName;
    bool isDir;
    bool readPermission;
    ULONG64 createTime;
    ULONG64 fullFileSize;
};

// One job and the identifiers of its files; jobFilesIds is required even when empty.
class qzft_JobDesc {
public:
    xsd__wstring wstrJobId;
    struct ArrayOfFileVectorItem jobFilesIds;
};

// The jobs of a host, one "item" per job.
struct qzft_JobDesc_array {
    qzft_JobDesc* __ptr;
    int __size;
};

// The amounts uploaded for one file, by multicast and through update agents.
struct qzft_UploadedFileInfo {
    ULONG64 qwMulticastUploaded;
    ULONG64 qwUaUploaded;
};

// The options of qzft-GetNextFileChunk and of qzft-GetUpdaterFolderFileInfo, both carried
// behind a pointer.
struct qzft_GetNextFileChunkOptions {
    ULONG64 nMulticastRecvSize;
    xsd__wstring wstrPelgrinHostId;
    int iSupportMaxFileType;
    int iRequestedVersion = 0;
};

struct qzft_GetUpdaterFolderFileInfoOptions {
    xsd__wstring wstrPelgrinHostId;
};

struct qzft_wstring_array {
    xsd__wstring* __ptr;
    int __size;
};

struct qzft_string_array {
    char** __ptr;
    int __size;
};

// Announces the upload of one file, with its name, identifier and description, a directory flag,
// its full size, a server component, the remote client's name, an upload delay and a delay between
// chunks, its file type and logical file type, an update-agent flag, the update agents concerned
// and the upload options. The response returns the error record and the highest supported file
// type.
struct qzft_InitiateFileUpload {
    xsd__wstring fileName;
    xsd__wstring fileId;
    xsd__wstring description;
    ULONG64 dirFlag;
    ULONG64 fullFileSize;
    xsd__wstring serverComponent;
    xsd__wstring remoteClientName;
    ULONG64 uploadDelay;
    ULONG64 nextChunkDelay;
    int fileType;
    int fileTypeLogical;
    ULONG64 forUpdateAgentFlag;
    struct ArrayOfSOAPUpdateAgentInfo* updatesAgents;
    struct SOAPInitiateFileUploadOptions* options;
};

struct qzft_InitiateFileUploadResponse {
    struct param_error error;
    int supportMaxFileType;
};

// Sends the next chunk of the file fileId.
struct qzft_PutNextFileChunk {
    xsd__wstring fileId;
    struct qzft_file_chunk_t chunk;
};

struct qzft_PutNextFileChunkResponse {
    struct param_error error;
};

// Initiates a server-side upload of the file fileId, with a directory flag, a lifetime and the
// full size.
struct qzft_InitiateServerFileUpload {
    xsd__wstring fileId;
    ULONG64 dirFlag;
    ULONG64 lifeTime;
    ULONG64 fullFileSize;
};

struct qzft_InitiateServerFileUploadResponse {
    struct param_error error;
};

// Cancels the server-side upload of the file fileId.
struct qzft_CancelServerFileUpload {
    xsd__wstring fileId;
};

struct qzft_CancelServerFileUploadResponse {
    struct param_error error;
};

// Returns the status code of the file fileId.
struct qzft_GetFileStatus {
    xsd__wstring fileId;
};

struct qzft_GetFileStatusResponse {
    int nStatus;
    struct param_error error;
};

// Returns, for the client clientName, the list of server files' identifiers in a params container.
struct qzft_GetServerFilesList {
    xsd__wstring clientName;
};

struct qzft_GetServerFilesListResponse {
    param__params filesIdsList;
    struct param_error error;
};

// Returns the information of the file fileId in a params container (not in a qzft-file-info-t).
struct qzft_GetFullFileInfo {
    xsd__wstring fileId;
};

struct qzft_GetFullFileInfoResponse {
    param__params fileInfo;
    struct param_error error;
};

// Returns, for the host hostId and the file fileId, the jobs with the identifiers of their files,
// and a params container beside them.
struct qzft_GetJobFilesForHost {
    xsd__wstring hostId;
    xsd__wstring fileId;
};

struct qzft_GetJobFilesForHostResponse {
    struct qzft_JobDesc_array jobs;
    param__params jobsParamsList;
    struct param_error error;
};

// Asks for neededSize bytes of a file from the byte position startFilePos; the file is named by
// fileName and fileId, the remote client by remoteClientName, useUpdaterFolder selects the updater
// folder, forUpdateAgent marks a request for an update agent, and dblUploadSpeed is an upload
// speed. The response returns the chunk, the error record, an upload delay, a list of folder file
// names behind a pointer, and a folder version.
struct qzft_GetNextFileChunk {
    xsd__wstring remoteClientName;
    xsd__wstring fileName;
    xsd__wstring fileId;
    ULONG64 startFilePos;
    ULONG64 neededSize;
    bool useUpdaterFolder;
    bool forUpdateAgent;
    double dblUploadSpeed;
    struct qzft_GetNextFileChunkOptions* options;
};

struct qzft_GetNextFileChunkResponse {
    struct qzft_file_chunk_t chunk;
    struct param_error error;
    ULONG64 ulUploadDelay = 0;
    struct ArrayOfSOAPFolderFileNameInfo* pFilesList;
    int nFolderVersion = 0;
};

// Asks for nChunkSize bytes from the position nPos of the file whose hash is szwHash. The response
// returns the error record, the bytes as a bare buffer (not in a qzft-file-chunk-t) and the file
// size.
struct qzft_GetFileChunk {
    xsd__wstring szwHash;
    ULONG64 nPos;
    unsigned int nChunkSize;
};

struct qzft_GetFileChunkResponse {
    struct param_error error;
    struct xsd__qzft_file_chunk_buff chunk;
    ULONG64 qwFileSize;
};

// Returns the information of the file fileName of the updater folder.
struct qzft_GetUpdaterFolderFileInfo {
    xsd__wstring fileName;
    struct qzft_GetUpdaterFolderFileInfoOptions* options;
};

struct qzft_GetUpdaterFolderFileInfoResponse {
    struct qzft_file_info_t info;
    struct param_error error;
};

struct qzft_GetOfflineFilesVersion {
};

struct qzft_GetOfflineFilesVersionResponse {
    int nVersion;
    struct param_error error;
};

// Asks for the difference between the synchronised folder described by fileDescription and the
// client's files clientFilesList, under the subfolder options subfoldersOptions. The response
// returns the error record, the folder's identifier, whether the folders are equal, the folder
// version, the differing files and a list of folder hashes.
struct qzft_GetSyncFolderDiff {
    xsd__wstring fileDescription;
    struct ArrayOfSOAPFolderFileInfo* clientFilesList;
    struct SOAPSyncFolderOptions* subfoldersOptions;
};

struct qzft_GetSyncFolderDiffResponse {
    struct param_error error;
    xsd__wstring syncFolderFileId;
    bool folderIsEqual;
    int nFolderVersion;
    struct ArrayOfSOAPFolderFileInfo* diffFilesList;
    struct qzft_string_array* folderHashList;
};

// Asks for neededSize bytes from the position startFilePos of the file folderFileName of the
// synchronised folder syncFolderFileId, in the folder version nRequestedVersion.
struct qzft_GetSyncFolderFileChunk {
    xsd__wstring syncFolderFileId;
    xsd__wstring folderFileName;
    ULONG64 startFilePos;
    ULONG64 neededSize;
    int nRequestedVersion;
};

struct qzft_GetSyncFolderFileChunkResponse {
    struct qzft_file_chunk_t chunk;
    struct param_error error;
};

// Asks for the file names of the synchronised folder syncFolderFileId for the version nVersion.
// The response returns the error record, the names behind a pointer, a version, and whether the
// version is unchanged.
struct qzft_GetFolderFileInfo {
    xsd__wstring syncFolderFileId;
    int nVersion;
};

struct qzft_GetFolderFileInfoResponse {
    struct param_error error;
    struct ArrayOfSOAPFolderFileNameInfo* nameInfoList;
    int nVersion;
    bool bVersionNotChanged;
};

// Asks for the full archive of the synchronised folder syncFolderFileId for the remote client
// remoteClientName, given the client's files in filesList, whether file names are hashed
// (fileNamesHashed) and the folder options. The response tells whether the folders are equal,
// returns the error record, and lists deleted files behind a pointer.
struct qzft_SendToClientFullSyncArchive {
    xsd__wstring remoteClientName;
    xsd__wstring syncFolderFileId;
    bool fileNamesHashed;
    struct ArrayOfSOAPFolderFileInfo* filesList;
    struct SOAPSyncFolderOptions* syncFolderOptions;
};

struct qzft_SendToClientFullSyncArchiveResponse {
    bool folderIsEqual;
    struct param_error error;
    struct ArrayOfSOAPFolderFileInfo* deletedFilesList;
};

// Sends, for the host hostId, the list of active update agents activeUas; the response returns an
// activation flag bActivate, a flag bUaListChanged telling that the update-agent list has changed,
// the update agents and the error record. Answered by qzft-ActiveUasResponse.
struct qzft_GetActiveUas {
    xsd__wstring hostId;
    struct qzft_wstring_array activeUas;
};

struct qzft_ActiveUasResponse {
    bool bActivate = false;
    bool bUaListChanged = false;
    struct ArrayOfSOAPUpdateAgentInfo updatesAgents;
    struct param_error error;
};

// Returns the update agents of the host hostId and its update-agent state nIsUaState (-1 when
// the response does not carry it).
struct qzft_GetHostUpdateAgentInfo {
    xsd__wstring hostId;
};

struct qzft_GetHostUpdateAgentInfoResponse {
    struct ArrayOfSOAPUpdateAgentInfo updatesAgents;
    int nIsUaState = -1;
    struct param_error error;
};

// Puts the update agents of the host given by the integer nHostId.
struct qzft_PutHostUpdateAgentInfo {
    int nHostId;
    struct ArrayOfSOAPUpdateAgentInfo* updatesAgents;
};

struct qzft_PutHostUpdateAgentInfoResponse {
    struct param_error error;
};

// Returns the statistics of the update agent on the host nUAgentHostId in a params container.
struct qzft_GetUpdateAgentStatistics {
    int nUAgentHostId;
};

struct qzft_GetUpdateAgentStatisticsResponse {
    param__params parStats;
    struct param_error error;
};

// Registers an update agent with its address, its address without SSL, its multicast address and
// further options in a params container.
struct qzft_RegisterUpdateAgent {
    xsd__wstring strAddress;
    xsd__wstring strNoSSLAddress;
    xsd__wstring strMulticastIp;
    param__params pParOptions;
};

struct qzft_RegisterUpdateAgentResponse {
    struct param_error error;
};

// Reports that a pseudo-host has connected, with its options in a params container; the response
// returns a connection name, a virtual server and the error record.
struct qzft_OnPseudoHostConnected {
    param__params pOptions;
};

struct qzft_OnPseudoHostConnectedResponse {
    xsd__wstring szwConnName;
    xsd__wstring szwVServer;
    struct param_error error;
};
