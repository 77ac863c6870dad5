// Windows access tokens and security descriptors of the platform layer.
//
// A process token is a snapshot of the caller's effective credentials taken
// when it is opened.  Linux users and groups are written as SIDs in the
// form other Unix systems give them when they meet Windows names:
// S-1-22-1-<uid> for a user, S-1-22-2-<gid> for a group.  The default DACL
// of a token grants GENERIC_ALL to its user and to root (S-1-22-1-0).
// Descriptors are the absolute form only; the layer neither enforces nor
// applies them (a thread or file created with one gets the user's usual
// Linux permissions).
//
// Layouts keep Windows' field order; pointers are 64 bits here, so the
// absolute descriptor is 40 bytes (SECURITY_DESCRIPTOR_MIN_LENGTH).
#pragma once

#include "win/base.h"

#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_DESCRIPTOR_REVISION1 1
#define ACL_REVISION 2
#define SID_REVISION 1

#define ERROR_UNKNOWN_REVISION 1305L

typedef DWORD* PDWORD;

// Descriptor control bits.
typedef WORD SECURITY_DESCRIPTOR_CONTROL;
#define SE_OWNER_DEFAULTED 0x0001
#define SE_GROUP_DEFAULTED 0x0002
#define SE_DACL_PRESENT 0x0004
#define SE_DACL_DEFAULTED 0x0008
#define SE_SELF_RELATIVE 0x8000

// Access rights.
#define READ_CONTROL 0x00020000u
#define STANDARD_RIGHTS_READ READ_CONTROL
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif
#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_IMPERSONATE 0x0004u
#define TOKEN_QUERY 0x0008u
#define TOKEN_READ (STANDARD_RIGHTS_READ | TOKEN_QUERY)
#define TOKEN_ALL_ACCESS 0x000F01FFu

#define ACCESS_ALLOWED_ACE_TYPE 0x0

typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY;

// SubAuthorityCount entries follow in SubAuthority (declared with one).
typedef struct _SID {
    BYTE Revision;
    BYTE SubAuthorityCount;
    SID_IDENTIFIER_AUTHORITY IdentifierAuthority;
    DWORD SubAuthority[1];
} SID;
typedef void* PSID;

typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;

typedef struct _ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
} ACE_HEADER;

// The SID starts at SidStart and runs on past the end of the structure.
typedef struct _ACCESS_ALLOWED_ACE {
    ACE_HEADER Header;
    DWORD Mask;
    DWORD SidStart;
} ACCESS_ALLOWED_ACE;

typedef struct _SECURITY_DESCRIPTOR {
    BYTE Revision;
    BYTE Sbz1;
    SECURITY_DESCRIPTOR_CONTROL Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
} SECURITY_DESCRIPTOR;
typedef void* PSECURITY_DESCRIPTOR;
#define SECURITY_DESCRIPTOR_MIN_LENGTH (sizeof(SECURITY_DESCRIPTOR))

typedef enum _TOKEN_INFORMATION_CLASS {
    TokenUser = 1,
    TokenGroups = 2,
    TokenPrivileges = 3,
    TokenOwner = 4,
    TokenPrimaryGroup = 5,
    TokenDefaultDacl = 6,
} TOKEN_INFORMATION_CLASS;

typedef struct _SID_AND_ATTRIBUTES {
    PSID Sid;
    DWORD Attributes;
} SID_AND_ATTRIBUTES;

// Token information: each structure is followed in the caller's buffer by
// the SID or ACL it points to.
typedef struct _TOKEN_USER {
    SID_AND_ATTRIBUTES User;
} TOKEN_USER;
typedef struct _TOKEN_PRIMARY_GROUP {
    PSID PrimaryGroup;
} TOKEN_PRIMARY_GROUP;
typedef struct _TOKEN_DEFAULT_DACL {
    PACL DefaultDacl;
} TOKEN_DEFAULT_DACL;

extern "C" {

// Makes pSecurityDescriptor an empty absolute descriptor (no owner, group
// or ACLs).  A revision other than 1 gives FALSE with last error 1305; a
// null descriptor 87.
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);

// Opens the token of the current process (GetCurrentProcess() only, else
// FALSE with last error 6) with the requested access; close it with
// CloseHandle.  A null TokenHandle gives 87.
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);

// Threads never impersonate here: OpenThreadToken finds no token (FALSE,
// last error 1008) and SetThreadToken does nothing and succeeds.
BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf,
                     PHANDLE TokenHandle);
BOOL SetThreadToken(PHANDLE Thread, HANDLE Token);

// Copies one class of the token's information (TokenUser, TokenPrimaryGroup
// or TokenDefaultDacl; others give 87) into TokenInformation and stores the
// length the class needs in *ReturnLength.  A buffer shorter than that
// (typically a first call with no buffer and length 0) gives FALSE with last
// error 122 and the length; a handle that is not a token gives 6, one opened
// without TOKEN_QUERY 5, a null ReturnLength 998.
BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                         LPVOID TokenInformation, DWORD TokenInformationLength,
                         PDWORD ReturnLength);

// The length in bytes of a SID: 8 and 4 for each of its sub-authorities.
// The SID is trusted to be valid (as on Windows).
DWORD GetLengthSid(PSID pSid);

// Sets (or, with bDaclPresent FALSE, clears) the descriptor's DACL and the
// SE_DACL_PRESENT and SE_DACL_DEFAULTED bits.  The descriptor keeps the
// pointer: pDacl must outlive it.  A descriptor that is not an initialised
// absolute one gives FALSE with last error 1338.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent,
                               PACL pDacl, BOOL bDaclDefaulted);

// Sets the descriptor's primary group and the SE_GROUP_DEFAULTED bit; the
// descriptor keeps the pointer.  Failures as SetSecurityDescriptorDacl.
BOOL SetSecurityDescriptorGroup(PSECURITY_DESCRIPTOR pSecurityDescriptor, PSID pGroup,
                                BOOL bGroupDefaulted);

}  // extern "C"
