// The framework's key-management configuration: the CryptoAPI key-container
// names of each key-store type, the OpenSSL key-type numbers of the
// key-algorithm names, and the module lock that guards them.  Built once in
// that order at process start and destroyed at exit; nothing changes them
// in between, and no operation of this program looks anything up in them.
#pragma once

#include <string>
#include <unordered_map>
#include <utility>

#include "std/base/autoptr.h"
#include "std/thr/critsec.h"

namespace QZNUPWD {

struct KeyTables {
    // Store type ("HOST", "GLOB", "SRVR", "KSSV") -> (public, private)
    // key-container names.
    std::unordered_map<std::string, std::pair<std::string, std::string>> mapKeyContainers;
    // Key-algorithm name ("rsa", "dsa", "dh", "ec") -> EVP_PKEY id.
    std::unordered_map<std::string, int32_t> mapKeyTypes;
    QZSTD::CAutoPtr<QZSTD::CriticalSection> pLock;
};

// The tables, built by the first call (a static initialiser makes that call
// before the entry point runs).  Thread-safe.
const KeyTables& GetKeyTables();

}  // namespace QZNUPWD
