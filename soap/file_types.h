// File and update types of the file-transfer services: the description of an update agent, the
// identifier of a file in a job, two descriptions of a file in a synchronised folder (the hashes
// are 16-item arrays, not base64), the options of a folder comparison and of an upload, the
// description of a package, and their arrays.
//
// gSOAP definitions, compiled by soapcpp2 through definitions.h; the conventions of the
// catalogue are told in component_types.h.

#import "params.h"

// How an update agent is reached and what it does.
class SOAPUpdateAgentInfo {
public:
    xsd__wstring connectionName;
    xsd__wstring location;
    xsd__wstring sslLocation;
    xsd__wstring multicastAddr;
    xsd__wstring wstrRemoteGatewayAddr;
    param__value blobSSLCert;
    param__value pPushSrvCert;
    bool bGroupIdValid;
    int nGroupId;
    bool bGatewayMode = false;
    int nPushServerPort = 0;
    int nIpAddr;
    bool bDistributeUpdates = true;
    bool bDistributePackages = true;
    int nScoreByServer = 0;
    bool bReserved = true;
    bool bBtxProxyEnabled = false;
    xsd__hexBinary pBtxProxyParams;
};

struct ArrayOfSOAPUpdateAgentInfo {
    SOAPUpdateAgentInfo* __ptr;
    int __size;
};

// The identifier of one file of a job.
class FileVectorItem {
public:
    xsd__wstring wstrId;
};

struct ArrayOfFileVectorItem {
    FileVectorItem* __ptr;
    int __size;
};

// A file of a synchronised folder by its name, with a change mark and its content hash.
class SOAPFolderFileNameInfo {
public:
    xsd__wstring szwFileName;
    bool bLastChanged = false;
    unsigned char sMD5Hash[16];
};

struct ArrayOfSOAPFolderFileNameInfo {
    SOAPFolderFileNameInfo* __ptr;
    int __size;
};

// A file of a synchronised folder by a check value, the hash of its name and the hash of its
// content.
class SOAPFolderFileInfo {
public:
    unsigned int CRC;
    char* FileNameHash;
    unsigned char MD5Hash[16];
};

struct ArrayOfSOAPFolderFileInfo {
    SOAPFolderFileInfo* __ptr;
    int __size;
};

struct ArrayOfwstring {
    xsd__wstring* __ptr;
    int __size;
};

// The subfolders to take into a synchronised-folder comparison.
struct SOAPSyncFolderOptions {
    struct ArrayOfwstring subfoldersList;
    bool bSupportDeleteFilesWithArchive = false;
};

struct SOAPInitiateFileUploadOptions {
    struct SOAPPackageInfo* packageInfo;
    struct ArrayOfFileVectorItem* jobsIds;
    param__value binSHA256;
    xsd__wstring szwFolderSyncHashFrom;
    xsd__wstring szwFolderSyncHashTo;
    xsd__wstring szwUrl;
    int nFolderVersionTo = 0;
    bool bMulticastAgain = false;
    bool bDontSendSubfolders = false;
    bool bIgnoreUaList = false;
    struct ArrayOfSOAPFolderFileNameInfo* nameInfoList;
};

// A package by its name, product and version, with the display names of product and version.
struct SOAPPackageInfo {
    xsd__wstring wstrPackageName;
    xsd__wstring wstrProduct;
    xsd__wstring wstrVersion;
    xsd__wstring wstrProductDispName;
    xsd__wstring wstrVersionDispName;
};
