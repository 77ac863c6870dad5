// The two code translations of the system-error mapping: NTSTATUS values to
// Win32 codes, and Win32 codes to the framework's QZSTD codes.
//
// The NTSTATUS table holds the pairs that Windows' own translation gives for
// the statuses that reach the framework: the exception codes the platform
// layer reports for faults, the file, memory, pipe and network statuses that
// stand in for Win32 codes, and the first RPC status.  It is not the complete
// Windows table; a status it does not hold translates to 0x80004005, as every
// uncovered status does.
#include <algorithm>
#include <iterator>

#include "std/err/syserr.h"

namespace {

struct NtStatusRow {
    uint32_t nStatus;
    uint32_t nWin32;
};

// Sorted by status for the binary search.
constexpr NtStatusRow c_aNtStatusRows[] = {
    {0x80000001u, 0x80000001u},  // guard page: the exception code itself
    {0x80000002u, 998},          // datatype misalignment
    {0x80000003u, 0x80000003u},  // breakpoint
    {0x80000004u, 0x80000004u},  // single step
    {0x80000005u, 234},          // buffer overflow: more data
    {0x80000006u, 18},           // no more files
    {0x80000011u, 170},          // device busy
    {0x8000001Au, 259},          // no more entries
    {0xC0000001u, 31},           // unsuccessful
    {0xC0000002u, 1},            // not implemented
    {0xC0000003u, 87},           // invalid info class
    {0xC0000004u, 24},           // info length mismatch
    {0xC0000005u, 998},          // access violation
    {0xC0000006u, 999},          // in-page error
    {0xC0000008u, 6},            // invalid handle
    {0xC000000Du, 87},           // invalid parameter
    {0xC000000Eu, 2},            // no such device
    {0xC000000Fu, 2},            // no such file
    {0xC0000010u, 1},            // invalid device request
    {0xC0000011u, 38},           // end of file
    {0xC0000013u, 21},           // no media in device
    {0xC0000017u, 8},            // no memory
    {0xC0000018u, 487},          // conflicting addresses
    {0xC000001Cu, 1},            // invalid system service
    {0xC000001Du, 0xC000001Du},  // illegal instruction
    {0xC0000022u, 5},            // access denied
    {0xC0000023u, 122},          // buffer too small
    {0xC0000024u, 6},            // object type mismatch
    {0xC0000025u, 0xC0000025u},  // noncontinuable exception
    {0xC0000026u, 0xC0000026u},  // invalid disposition
    {0xC0000033u, 123},          // object name invalid
    {0xC0000034u, 2},            // object name not found
    {0xC0000035u, 183},          // object name collision
    {0xC0000039u, 161},          // object path invalid
    {0xC000003Au, 3},            // object path not found
    {0xC000003Bu, 161},          // object path syntax bad
    {0xC0000043u, 32},           // sharing violation
    {0xC0000044u, 1816},         // quota exceeded
    {0xC000004Bu, 5},            // thread is terminating
    {0xC0000054u, 33},           // file lock conflict
    {0xC0000055u, 33},           // lock not granted
    {0xC0000056u, 5},            // delete pending
    {0xC0000061u, 1314},         // privilege not held
    {0xC000006Du, 1326},         // logon failure
    {0xC000007Fu, 112},          // disk full
    {0xC000008Cu, 0xC000008Cu},  // array bounds exceeded
    {0xC000008Du, 0xC000008Du},  // float denormal operand
    {0xC000008Eu, 0xC000008Eu},  // float divide by zero
    {0xC000008Fu, 0xC000008Fu},  // float inexact result
    {0xC0000090u, 0xC0000090u},  // float invalid operation
    {0xC0000091u, 0xC0000091u},  // float overflow
    {0xC0000092u, 0xC0000092u},  // float stack check
    {0xC0000093u, 0xC0000093u},  // float underflow
    {0xC0000094u, 0xC0000094u},  // integer divide by zero
    {0xC0000095u, 534},          // integer overflow
    {0xC0000096u, 0xC0000096u},  // privileged instruction
    {0xC000009Au, 1450},         // insufficient resources
    {0xC00000A2u, 19},           // media write protected
    {0xC00000AEu, 231},          // pipe busy
    {0xC00000B0u, 233},          // pipe disconnected
    {0xC00000B5u, 121},          // I/O timeout
    {0xC00000BAu, 5},            // file is a directory
    {0xC00000BBu, 50},           // not supported
    {0xC00000BEu, 53},           // bad network path
    {0xC00000CCu, 67},           // bad network name
    {0xC00000D4u, 17},           // not same device
    {0xC00000E5u, 1359},         // internal error
    {0xC00000FDu, 1001},         // stack overflow
    {0xC0000101u, 145},          // directory not empty
    {0xC0000102u, 1392},         // file corrupt
    {0xC0000103u, 267},          // not a directory
    {0xC0000106u, 206},          // name too long
    {0xC0000120u, 995},          // cancelled
    {0xC000012Du, 1455},         // commitment limit
    {0xC0000135u, 126},          // DLL not found
    {0xC0000139u, 127},          // entry point not found
    {0xC000014Bu, 109},          // pipe broken
    {0xC0000185u, 1117},         // I/O device error
    {0xC0000225u, 1168},         // not found
    {0xC0000236u, 1225},         // connection refused
    {0xC000023Cu, 1231},         // network unreachable
    {0xC0000241u, 1236},         // connection aborted
    {0xC0020001u, 1700},         // RPC: invalid string binding
};

static_assert(std::is_sorted(std::begin(c_aNtStatusRows), std::end(c_aNtStatusRows),
                             [](const NtStatusRow& a, const NtStatusRow& b) {
                                 return a.nStatus < b.nStatus;
                             }));

}  // namespace

uint32_t QZSTD_NtStatusToWin32Error(uint32_t nStatus) {
    const NtStatusRow* pEnd = std::end(c_aNtStatusRows);
    const NtStatusRow* pRow =
        std::lower_bound(std::begin(c_aNtStatusRows), pEnd, nStatus,
                         [](const NtStatusRow& row, uint32_t n) { return row.nStatus < n; });
    if (pRow == pEnd || pRow->nStatus != nStatus) {
        return QZSTD_E_NTSTATUS_UNKNOWN;
    }
    return pRow->nWin32;
}

int32_t QZSTD_Win32ErrorToStdError(int32_t nCode) {
    uint32_t nWin32 = static_cast<uint32_t>(nCode);
    if ((nWin32 >> 24) == 0xC0u) {
        const uint32_t nTranslated = QZSTD_NtStatusToWin32Error(nWin32);
        if (nTranslated != QZSTD_E_NTSTATUS_UNKNOWN) {
            nWin32 = nTranslated;
        }
    }
    switch (nWin32) {
        case 0:
        case 0x80004005u:
            return 1182;
        case 1:
            return 1194;
        case 2:
            return 1186;
        case 3:
            return 1205;
        case 4:
            return 1213;
        case 5:
            return 1184;
        case 6:
            return 1189;
        case 8:
            return 1183;
        case 14:
        case 39:
        case 112:
            return 1215;
        case 20:
            return 1209;
        case 80:
        case 183:
            return 1208;
        case 87:
            return 1187;
        case 111:
            return 1218;
        case 145:
            return 1219;
        case 234:
            return 1190;
        case 258:
            return 1197;
        case 267:
            return 1210;
        case 998:
            return 1196;
        case 1117:
            return 1206;
        default:
            return 1181;
    }
}
