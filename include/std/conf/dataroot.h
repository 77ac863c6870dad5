// The framework's data root, the cluster data root, and the product mode
// read from the framework-wide configuration (std/conf/dataroot.cpp).
//
// The data root is the folder under which the file store keeps its flags:
// the registry's QZNUVY_ROOT_PATH, else the environment's, else a default
// pattern, each with the stress-test suffix postfix; in a cluster mode the
// cluster disk instead.  Roots end in "/".  Environment values count only
// when they are absolute paths, and a source that expands to nothing gives
// no root at all (an empty text), never "/" or a relative folder.  None of
// these functions fails: errors are traced and give an empty text.
#pragma once

#include <cstdint>
#include <string>

#include "std/base/autoptr.h"

namespace QZSTD {
class ConfigFlags;
}

// The default data-root pattern the callers pass ("Application Data" form
// for Windows versions below 6).
const wchar_t* QZSTD_GetDefaultDataRootPattern() noexcept;

// QZSTD::ExpandEnvStrings; a failure is traced and gives an empty text.
std::wstring MyExpandEnvStrings(const wchar_t* szwText);

namespace QZSTD {

// The expanded registry value QZNUVY_ROOT_PATH of the framework-wide key
// with "/" at its end, or empty.
std::wstring GetRootPathFromRegistryI();
// The cluster disk: the "cluster_disk" value of the cluster component key,
// else the flag "qzfoc_data_mount" of section "qzfoc" without trailing
// slashes, or empty.
std::wstring GetFocClusterDiskDefinedI();
// The data root in a cluster mode: the cluster disk, else the environment's
// QZNUVY_ROOT_PATH with the suffix postfix, else the default pattern with
// "_cluster/".  An empty result is QZSTD 1198.
std::wstring GetClusterDataRootI();

}  // namespace QZSTD

// The data root for the default text szwDefault (a pattern with %name%
// references): with a cluster suffix and without bSkipCluster the cluster
// data root; otherwise the registry's root, else the environment's, else the
// expanded default, with the suffix postfix and "/"; in test mode (suffix
// "QZTST") an absolute QZNUVY_ROOT_DIR_EXT instead.  Empty when no source
// gives a root.
std::wstring GetDefaultDir_(const wchar_t* szwDefault, bool bSkipCluster);

// Replaces the default data root behind its gate (which must exist: a fatal
// stop otherwise).  The framework's start-up sets "./".
void QZSTD_SetDefaultDataRoot(const wchar_t* szwRootDir);

// The framework-wide flags of section "external": with a failover-cluster
// suffix the file store of layout 2, else the registry store.  *ppFlags
// must be non-null and null on entry ("ppConfigFlags").
void QZSTD_GetExternalConfigFlags(QZSTD::ConfigFlags** ppFlags);

// Reads the product mode flag (32-bit, default 4; a stored 0 counts as 4)
// and stores it.  A stored value other than 1, 2 or 4 is QZSTD 1187 "nMode".
void QZSTD_LoadTrvMode();
