// The CryptoAPI subset the framework uses: a verification context of the
// base provider and random bytes from it.  The random bytes come from the
// kernel's generator (getrandom, through the layer's system-call table),
// retried until every byte is filled.
#pragma once

#include "win/base.h"

typedef ULONG_PTR HCRYPTPROV;

#define PROV_RSA_FULL 1
#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define MS_DEF_PROV_W L"Microsoft Base Cryptographic Provider v1.0"
#define NTE_BAD_PROV_TYPE ((DWORD)0x80090014)
#define NTE_KEYSET_NOT_DEF ((DWORD)0x80090019)

extern "C" {

// Only verification contexts (no container, CRYPT_VERIFYCONTEXT) of type
// PROV_RSA_FULL; any provider name is the same provider here.
BOOL CryptAcquireContextW(HCRYPTPROV* phProv, LPCWSTR szContainer, LPCWSTR szProvider,
                          DWORD dwProvType, DWORD dwFlags);
// Fills pbBuffer with dwLen random bytes; an unknown context gives 6.
BOOL CryptGenRandom(HCRYPTPROV hProv, DWORD dwLen, BYTE* pbBuffer);
BOOL CryptReleaseContext(HCRYPTPROV hProv, DWORD dwFlags);

}  // extern "C"
