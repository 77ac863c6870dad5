// The key-management configuration tables (see std/qznupwd/keytables.h).
#include "std/qznupwd/keytables.h"

#include <openssl/evp.h>

#include <memory>

namespace {

// The key types are OpenSSL's own numbers.
static_assert(EVP_PKEY_RSA == 6 && EVP_PKEY_DSA == 116 && EVP_PKEY_DH == 28 && EVP_PKEY_EC == 408);

// Every container name is a prefix, "-PUB-" or "-PRV-", and one identifier.
constexpr char c_szKeyId[] = "6EEB50F8D2EB46029DB4CCB77E0DA651";
constexpr size_t c_nInitialBuckets = 16;

QZNUPWD::KeyTables* BuildKeyTables() {
    auto* pTables = new QZNUPWD::KeyTables;
    pTables->mapKeyContainers.rehash(c_nInitialBuckets);
    pTables->mapKeyContainers.max_load_factor(1.0f);
    for (const auto& [szType, szPrefix] : {std::pair{"HOST", "LOC"}, std::pair{"GLOB", "GLB"},
                                           std::pair{"SRVR", "SRVR"}, std::pair{"KSSV", "KS"}}) {
        pTables->mapKeyContainers.emplace(szType,
                                          std::pair{std::string(szPrefix) + "-PUB-" + c_szKeyId,
                                                    std::string(szPrefix) + "-PRV-" + c_szKeyId});
    }
    pTables->mapKeyTypes.rehash(c_nInitialBuckets);
    pTables->mapKeyTypes.max_load_factor(1.0f);
    for (const auto& [szName, nType] :
         {std::pair{"rsa", EVP_PKEY_RSA}, std::pair{"dsa", EVP_PKEY_DSA},
          std::pair{"dh", EVP_PKEY_DH}, std::pair{"ec", EVP_PKEY_EC}}) {
        pTables->mapKeyTypes.emplace(szName, nType);
    }
    QZSTD::CriticalSection* pLock = nullptr;
    QZSTD_CreateCriticalSection(&pLock);
    pTables->pLock = QZSTD::CAutoPtr<QZSTD::CriticalSection>(pLock);
    return pTables;
}

// Builds the tables before the entry point runs.
[[maybe_unused]] const QZNUPWD::KeyTables& g_keyTablesAtStart = QZNUPWD::GetKeyTables();

}  // namespace

namespace QZNUPWD {

const KeyTables& GetKeyTables() {
    // Destroyed by its exit handler, after everything built later.
    static const std::unique_ptr<KeyTables> s_pTables(BuildKeyTables());
    return *s_pTables;
}

}  // namespace QZNUPWD
