// Configuration flags: named stores of typed settings that framework modules
// read and, rarely, write (the product mode, the cluster data mount, the
// host-name override, the socket reporter's target).
//
// A store keeps its flags either as the values of one registry key under
// HKEY_LOCAL_MACHINE (std/conf/regflags.cpp) or as one file per flag in a
// storage folder under the data root (std/conf/fileflags.cpp); the getter
// below chooses by the product mode, the cluster suffix and the
// cloud-storage test mode (std/conf/configflags.cpp).
//
// No flag operation lets a failure escape: a load that cannot read gives the
// caller's default, a save or removal that fails is dropped, and both leave
// only a trace (module "QZFLAGS", and the caught error under "QZERR").
// Callers therefore treat flags as optional settings with defaults.  A store
// object is immutable and may be used by several threads at once; nothing
// here orders a load against a concurrent save of another process beyond
// what each store says.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"

namespace QZSTD {

class MemoryChunk;

// The store interface.  A flag name is a zero-terminated wide text: not
// empty, no character below 32 and none of \ / : * ? " < > |, so that it is
// also usable as a file name.  An operation with another name does nothing
// (loads give the default, removals and IsExistFlag false).
class ConfigFlags : public QZBase {
public:
    // Deletes the whole store (the key with every subkey, or the folder with
    // everything in it); true when it was deleted.
    virtual bool RemoveStorage() = 0;
    // Deletes one flag; true when it was deleted.
    virtual bool RemoveFlag(const wchar_t* szwName) = 0;
    // A new chunk (one reference for the caller) holding a copy of the
    // stored bytes; null for an empty value.  Absent or unreadable: a copy
    // of pDefault's bytes (null when pDefault is null or empty).  pDefault
    // is not released.
    virtual MemoryChunk* LoadFlag(const wchar_t* szwName, MemoryChunk* pDefault) = 0;
    // A number saved as its shortest exact text; older texts with 6 digits
    // and "1,5" read too.  Absent, rejected or infinite: dDefault unchanged.
    virtual double LoadFlag(const wchar_t* szwName, double dDefault) = 0;
    // szwDefault must not be null.
    virtual std::wstring LoadFlag(const wchar_t* szwName, const wchar_t* szwDefault) = 0;
    virtual uint64_t LoadFlag(const wchar_t* szwName, uint64_t qwDefault) = 0;
    virtual uint32_t LoadFlag(const wchar_t* szwName, uint32_t dwDefault) = 0;
    // A null chunk saves an empty value.
    virtual void SaveFlag(const wchar_t* szwName, MemoryChunk* pValue) = 0;
    virtual void SaveFlag(const wchar_t* szwName, double dValue) = 0;
    virtual void SaveFlag(const wchar_t* szwName, const wchar_t* szwValue) = 0;
    virtual void SaveFlag(const wchar_t* szwName, uint64_t qwValue) = 0;
    virtual void SaveFlag(const wchar_t* szwName, uint32_t dwValue) = 0;
    // True when the flag holds a value (the registry store: a value of at
    // least one byte; the file store: the flag file exists).
    virtual bool IsExistFlag(const wchar_t* szwName) = 0;

protected:
    virtual ~ConfigFlags() = default;
};

}  // namespace QZSTD

// The framework-wide product and version names.
inline constexpr wchar_t c_szwCoreProduct[] = L".core";
inline constexpr wchar_t c_szwCoreVersion[] = L".independent";

// The store of (szwProduct, szwVersion, szwSection) into *ppConfigFlags
// (non-null and null on entry, else QZSTD 1187 "ppConfigFlags") with one
// reference.  The file store is chosen in product modes 1 and 2, with a
// failover-cluster suffix ("qzfoc...") and in the cloud-storage test mode;
// otherwise the registry store.  nLayout selects the file store's data root
// (0, 1: the cluster data root in a cluster mode; 2, 3: never the cluster
// one; others: none, a relative folder); the registry store ignores it.
// szwSection may be null or empty.  Bad names: CreateConfigFlags.
void QZSTD_GetConfigFlags(const wchar_t* szwProduct, const wchar_t* szwVersion,
                          const wchar_t* szwSection, QZSTD::ConfigFlags** ppConfigFlags,
                          int32_t nLayout);

// The factory: a new store with one reference in pConfigFlags (which it
// replaces).  szwProduct and szwVersion must be non-empty and, like a
// non-empty szwSection, pass the flag-name rule and be neither "." nor
// ".." (QZSTD 1187 "szwProduct", "szwVersion", "szwSection"), so that no
// store reaches outside its folder or key.
void CreateConfigFlags(QZSTD::CAutoPtr<QZSTD::ConfigFlags>& pConfigFlags, bool bUseFiles,
                       const wchar_t* szwProduct, const wchar_t* szwVersion,
                       const wchar_t* szwSection, int32_t nLayout);

// The framework-wide store (".core", ".independent") of szwSection, chosen
// as QZSTD_GetConfigFlags chooses, with layout 0 or (the "2" form) layout 2.
QZSTD::CAutoPtr<QZSTD::ConfigFlags> QZSTD_GetCoreConfigFlags(const wchar_t* szwSection);
QZSTD::CAutoPtr<QZSTD::ConfigFlags> QZSTD_GetCoreConfigFlags2(const wchar_t* szwSection);
// The framework-wide store of section "external", always in the registry.
QZSTD::CAutoPtr<QZSTD::ConfigFlags> QZSTD_OpenExternalConfigFlagsInRegistry();

namespace QZSTD {

// Reads the text value szwValueName of the open key hKey into wstrValue
// (emptied first).  Returns the registry's failure unchanged, 0 with an
// empty text for a value of 0 bytes, 1610 for a value that is neither
// REG_SZ nor REG_EXPAND_SZ; otherwise 0 with the text up to its first zero
// (REG_EXPAND_SZ references are not expanded).
LONG QueryRegStringValue(HKEY hKey, std::wstring& wstrValue, const wchar_t* szwValueName);

}  // namespace QZSTD
