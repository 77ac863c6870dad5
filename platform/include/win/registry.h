// The Windows registry of the platform layer: the hives HKEY_LOCAL_MACHINE
// and HKEY_CURRENT_USER, their keys and their values.
//
// Each hive is one SQLite database, "HKLM.db" and "HKCU.db":
//   - under a platform root, in <root>/registry/;
//   - otherwise HKLM in /var/lib/ternavo/registry/ and HKCU in
//     ${XDG_STATE_HOME:-~/.local/state}/ternavo/registry/ (in a process
//     started with raised privileges the home folder comes from the user
//     database, never from the environment).
// A hive is created, complete, by the first call that writes to it; reading
// a hive that does not exist finds no keys and no values.  HKLM.db is
// created 0644, HKCU.db 0600; a hive the caller cannot write is read-only
// for it: opening a key for writing, creating a key or changing anything
// there is refused with 5.
//
// Key paths are separated by "\"; one trailing "\" is ignored, a leading or
// doubled one is refused with 161.  A key name holds at most 255 UTF-16
// units, a value name at most 16383.  Names are compared case-insensitively
// (upper-cased independently of the locale) and kept in the case they were
// created with; subkeys are enumerated in the order of their upper-cased
// names by UTF-16 code units.
//
// Sizes of text values (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ) are counted in
// the caller's units, sizeof(wchar_t) bytes per character: a REG_SZ written
// as (length + 1) * sizeof(wchar_t) bytes reads back with that size.  The
// hive stores text as Windows does, UTF-16LE with the terminator the caller
// gave; a trailing part of a character (a size that is not a multiple of
// sizeof(wchar_t)) is not stored.  Values of every other type are stored
// and returned as raw bytes, whatever their type says.
//
// Every call is one transaction: it sees the hive as one state, and what it
// writes is visible to every process at once or not at all.  A handle names
// its key by identity: once the key is deleted (by any process), calls on
// the handle give 1018, and a key created later under the same name is a
// different key.  Calls return their Win32 result and leave the last error
// as it was.  Nothing here is a security boundary beyond the permissions of
// the hive files; security attributes and key classes are ignored.
#pragma once

#include "win/base.h"

typedef HKEY* PHKEY;
typedef DWORD REGSAM;

// The predefined keys: the roots of the two hives.  They are never closed.
#define HKEY_CURRENT_USER \
    (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000001u))))
#define HKEY_LOCAL_MACHINE \
    (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<LONG>(0x80000002u))))

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u

// Access rights of a key handle; the generic rights stand for KEY_READ,
// KEY_WRITE, KEY_EXECUTE and KEY_ALL_ACCESS.  The KEY_WOW64_* view flags
// are accepted and change nothing (there is one view); giving both is
// refused with 87.
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#ifndef GENERIC_EXECUTE
#define GENERIC_EXECUTE 0x20000000u
#endif
#ifndef GENERIC_ALL
#define GENERIC_ALL 0x10000000u
#endif
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x00020019u
#define KEY_EXECUTE KEY_READ
#define KEY_WRITE 0x00020006u
#define KEY_ALL_ACCESS 0x000F003Fu

// Options and dispositions of RegCreateKeyExW.
#define REG_OPTION_NON_VOLATILE 0x00000000u
#define REG_CREATED_NEW_KEY 0x00000001u
#define REG_OPENED_EXISTING_KEY 0x00000002u

// The result registry readers give for a value of an unexpected type.
#ifndef ERROR_BAD_CONFIGURATION
#define ERROR_BAD_CONFIGURATION 1610L
#endif

extern "C" {

// Opens the key lpSubKey below hKey (null or "": a new handle to hKey's own
// key).  ulOptions is ignored.  Results: 0; 2 when a key on the path does
// not exist; 5 when samDesired holds a write right and the hive is
// read-only for the caller; 6 for an unknown handle; 87 for a null
// phkResult, both view flags or a key name that is too long; 161 for a
// malformed path; 1018 when hKey's key was deleted.  *phkResult is set only on success.
LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired,
                      PHKEY phkResult);

// Opens lpSubKey below hKey, creating it and every missing key on its path
// in one transaction; *lpdwDisposition (when given) says which happened.
// dwOptions must be REG_OPTION_NON_VOLATILE (else 87); a null lpSubKey is
// 87.  Creating needs KEY_CREATE_SUB_KEY on hKey (else 5); a read-only hive
// gives 5 even for an existing key.  Other results as RegOpenKeyExW.
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass,
                        DWORD dwOptions, REGSAM samDesired,
                        const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);

// Reads a value of hKey's key (null or "": the key's default value).
// *lpType gets the type; *lpcbData gets the size in bytes and, when lpData
// is given, must hold the buffer's size: a buffer too small gives 234 with
// the size needed in *lpcbData and the buffer untouched.  Results: 0; 2 for
// a missing value; 5 without KEY_QUERY_VALUE; 6; 87 for lpData without
// lpcbData or a non-null lpReserved; 1018.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                         LPBYTE lpData, LPDWORD lpcbData);

// Writes (creates or replaces) a value of hKey's key; a replaced value keeps
// the case of its name.  lpData may be null only when cbData is 0.
// Results: 0; 5 without KEY_SET_VALUE or on a read-only hive; 6; 87 for a
// null lpData with data or a value name that is too long; 1018.
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType,
                       const BYTE* lpData, DWORD cbData);

// Deletes a value of hKey's key.  Results: 0; 2 for a missing value; 5
// without KEY_SET_VALUE or on a read-only hive; 6; 1018.
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes the key lpSubKey below hKey with its values ("": hKey's own key).
// A key that still has subkeys is not deleted (5), nor is a hive's root (5).
// Results: 0; 2 when the key does not exist; 5; 6; 87 for a null lpSubKey;
// 161; 1018.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// The name of the subkey at dwIndex, in the enumeration order above.
// *lpcchName holds the buffer's size in characters, terminator included,
// and gets the name's length.  Results: 0; 234 when the name and its
// terminator do not fit (nothing written); 259 past the last subkey; 5
// without KEY_ENUMERATE_SUB_KEYS; 6; 87 for a null lpName or lpcchName;
// 1018.  A class, when asked for, is empty; the last write time is 0.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName,
                      LPDWORD lpReserved, LPWSTR lpClass, LPDWORD lpcchClass,
                      PFILETIME lpftLastWriteTime);

// Closes a key handle.  Closing a predefined key succeeds and changes
// nothing; an unknown handle gives 6.
LSTATUS RegCloseKey(HKEY hKey);

}  // extern "C"
