// The local security authority's policy calls, as far as the framework asks
// them: the machine's primary domain.
//
// A Linux machine counts as a workgroup member: the primary domain's name is
// the NIS domain name when one is set (and is not "(none)"), else
// "WORKGROUP", and its SID is always null.  The domain name is read through
// the layer's system-call table, so tests inject it.  String lengths count
// bytes of wchar_t, as Windows counts bytes of its 2-byte characters.
#pragma once

#include "win/base.h"

typedef PVOID LSA_HANDLE;
typedef LSA_HANDLE* PLSA_HANDLE;
typedef DWORD ACCESS_MASK;

typedef struct _LSA_UNICODE_STRING {
    USHORT Length;         // bytes, without the terminator
    USHORT MaximumLength;  // bytes of Buffer
    LPWSTR Buffer;
} LSA_UNICODE_STRING, *PLSA_UNICODE_STRING;

typedef struct _LSA_OBJECT_ATTRIBUTES {
    ULONG Length;
    HANDLE RootDirectory;
    PLSA_UNICODE_STRING ObjectName;
    ULONG Attributes;
    PVOID SecurityDescriptor;
    PVOID SecurityQualityOfService;
} LSA_OBJECT_ATTRIBUTES, *PLSA_OBJECT_ATTRIBUTES;

typedef enum _POLICY_INFORMATION_CLASS {
    PolicyAuditLogInformation = 1,
    PolicyAuditEventsInformation,
    PolicyPrimaryDomainInformation,
    PolicyPdAccountInformation,
    PolicyAccountDomainInformation,
} POLICY_INFORMATION_CLASS;

typedef struct _POLICY_PRIMARY_DOMAIN_INFO {
    LSA_UNICODE_STRING Name;
    PVOID Sid;
} POLICY_PRIMARY_DOMAIN_INFO, *PPOLICY_PRIMARY_DOMAIN_INFO;

#define POLICY_VIEW_LOCAL_INFORMATION 0x00000001u

#define STATUS_SUCCESS ((NTSTATUS)0x00000000)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000D)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009A)

extern "C" {

// SystemName must be null (the local machine).  Returns STATUS_SUCCESS and a
// policy handle, or a failure status.
NTSTATUS LsaOpenPolicy(PLSA_UNICODE_STRING SystemName, PLSA_OBJECT_ATTRIBUTES ObjectAttributes,
                       ACCESS_MASK DesiredAccess, PLSA_HANDLE PolicyHandle);
// Only PolicyPrimaryDomainInformation (else STATUS_INVALID_PARAMETER); the
// buffer is one block freed with LsaFreeMemory.
NTSTATUS LsaQueryInformationPolicy(LSA_HANDLE PolicyHandle,
                                   POLICY_INFORMATION_CLASS InformationClass, PVOID* Buffer);
NTSTATUS LsaFreeMemory(PVOID Buffer);
NTSTATUS LsaClose(LSA_HANDLE ObjectHandle);
// The Win32 error code of a status (317, ERROR_MR_MID_NOT_FOUND, for one the
// layer does not know).
ULONG LsaNtStatusToWinError(NTSTATUS Status);

}  // extern "C"
