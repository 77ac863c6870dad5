// The machine's names and default locale as the layer reports them.
//
// The NetBIOS names are the host name (uname's node name, reached through
// the layer's system-call table) up to its first ".", cut to 15 characters
// without splitting a surrogate pair; the physical and the cluster-virtual
// form are the same here.  The system's default locale is always
// English (United States).
#pragma once

#include "win/base.h"

typedef DWORD LCID;
typedef WORD LANGID;

typedef enum _COMPUTER_NAME_FORMAT {
    ComputerNameNetBIOS,
    ComputerNameDnsHostname,
    ComputerNameDnsDomain,
    ComputerNameDnsFullyQualified,
    ComputerNamePhysicalNetBIOS,
    ComputerNamePhysicalDnsHostname,
    ComputerNamePhysicalDnsDomain,
    ComputerNamePhysicalDnsFullyQualified,
    ComputerNameMax
} COMPUTER_NAME_FORMAT;

#define MAX_COMPUTERNAME_LENGTH 15

extern "C" {

// Writes the name and its terminator into lpBuffer of *nSize characters and
// sets *nSize to the name's length.  A buffer too small (or null) gives
// FALSE, 234 (ERROR_MORE_DATA) and the size needed, terminator included, in
// *nSize.  Formats other than the two NetBIOS ones give 87; a host name that
// cannot be read gives the mapped errno.
BOOL GetComputerNameExW(COMPUTER_NAME_FORMAT NameType, LPWSTR lpBuffer, LPDWORD nSize);

// 1033 (en-US).
LCID GetSystemDefaultLCID(void);
LANGID GetSystemDefaultLangID(void);

}  // extern "C"
