// UUIDs (see win/rpc.h): version 4 from the kernel's random generator.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cerrno>

#include "platform/handle.h"
#include "platform/random.h"
#include "win/rpc.h"

// Fills the UUID from sixteen random bytes; when the generator fails, its errno comes back as a
// Win32 code and the output is all zeros, not leftover memory.
extern "C" RPC_STATUS UuidCreate(UUID* Uuid) {
    if (Uuid == nullptr) return RPC_S_INVALID_ARG;
    unsigned char bytes[16];
    if (const int err = QZPLAT::FillRandomBytes(bytes, sizeof bytes); err != 0) {
        memset(Uuid, 0, sizeof *Uuid);
        return static_cast<RPC_STATUS>(QZPLAT::Win32FromErrno(err));
    }
    // Byte 6 becomes the high byte of Data3, so the third text group starts with 4: 0xAB turns
    // into 0x4B.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    // The fields are put together high byte first, so the printed digits follow the order of the
    // buffer.
    Uuid->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) |
                  (uint32_t{bytes[2]} << 8) | bytes[3];
    Uuid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
    Uuid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
    memcpy(Uuid->Data4, bytes + 8, 8);
    return RPC_S_OK;
}

// The text is malloc'ed and belongs to the caller, who releases it with RpcStringFreeA; on failure
// *StringUuid is left unwritten.
extern "C" RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid) {
    if (Uuid == nullptr || StringUuid == nullptr) return RPC_S_INVALID_ARG;
    constexpr size_t c_nChars = 36;
    auto* psz = static_cast<char*>(malloc(c_nChars + 1));
    if (psz == nullptr) return RPC_S_OUT_OF_MEMORY;
    const uint8_t* d = Uuid->Data4;
    snprintf(psz, c_nChars + 1, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
             static_cast<unsigned>(Uuid->Data1), Uuid->Data2, Uuid->Data3, d[0], d[1], d[2], d[3],
             d[4], d[5], d[6], d[7]);
    *StringUuid = reinterpret_cast<RPC_CSTR>(psz);
    return RPC_S_OK;
}

extern "C" RPC_STATUS RpcStringFreeA(RPC_CSTR* String) {
    if (String == nullptr) return RPC_S_INVALID_ARG;
    free(*String);
    *String = nullptr;
    return RPC_S_OK;
}
