// The machine's host name, its domain or workgroup name, and whether it is a
// workgroup member.  The answer is computed once per process and cached; a
// later change of the machine's names is not seen.  In failover-cluster mode
// (a stress suffix beginning with "qzfoc") the host name is the configured
// server address instead of the machine's.
//
// Names are upper case, except the configured server address, which is
// returned exactly as configured.  Failures are framework error objects;
// a failed computation leaves the cache empty, so the next call tries again.
#pragma once

#include <string>

#include "win/lsa.h"

// The cached answer, computed by the first call (outside any lock; two
// threads that start at once may both compute, the last store wins).
// pwstrDomainName and pbWorkgroup may be null.  Thread-safe.
void QZSTD_GetHostAndDomainName(std::wstring& wstrHostName, std::wstring* pwstrDomainName,
                                bool* pbWorkgroup);

// One computation, without the cache.  In failover-cluster mode the domain
// name is empty and the workgroup flag false.
void QZSTD_ComputeHostAndDomainName(std::wstring& wstrHostName, std::wstring* pwstrDomainName,
                                    bool* pbWorkgroup);

// The primary domain through the LSA: its name, and true when the machine
// belongs to no domain (the name is then its workgroup's).
void GetDomainNameAndType(std::wstring& wstrDomainName, bool& bWorkgroup);

// The LSA query itself.  *ppPolicyPrimaryDomainInfo must be null on entry
// (else QZSTD 1187 "pPolicyPrimaryDomainInfo"); the caller frees the result
// with LsaFreeMemory.  A failing LSA call is thrown as its Win32 error.
void QZSTD_GetDomainNameAndSID(PPOLICY_PRIMARY_DOMAIN_INFO* ppPolicyPrimaryDomainInfo,
                               bool& bWorkgroup);

// An upper-case copy, locale-independent.
std::wstring QZSTD_ToUpperWString(const std::wstring& wstr);
