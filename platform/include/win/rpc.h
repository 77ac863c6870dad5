// UUIDs of the platform layer (rpcrt4).
#pragma once

#include "win/base.h"

typedef struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} GUID, UUID;

typedef LONG RPC_STATUS;
typedef unsigned char* RPC_CSTR;

#define RPC_S_OK 0L
#define RPC_S_OUT_OF_MEMORY 14L
#define RPC_S_INVALID_ARG 87L
#define RPC_S_UUID_LOCAL_ONLY 1824L

extern "C" {

// A random (version 4) UUID from the kernel's generator.  RPC_S_OK; when the
// generator fails, the Win32 code of its errno and the UUID is zeroed.
RPC_STATUS UuidCreate(UUID* Uuid);

// Lower-case hexadecimal groups 8-4-4-4-12 with hyphens, no braces, in a
// string to free with RpcStringFreeA.  RPC_S_OUT_OF_MEMORY, or
// RPC_S_INVALID_ARG for a null argument.
RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid);

// Frees the string and sets the pointer to null.
RPC_STATUS RpcStringFreeA(RPC_CSTR* String);

}  // extern "C"
