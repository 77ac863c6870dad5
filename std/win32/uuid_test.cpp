/*
 * Checks the text form of new UUIDs and then the failure paths: a getrandom that reports EIO
 * pushes creation onto OpenSSL's bytes operation, and if that fails as well the process must exit
 * with code 1.
 */
#include "std/win32/uuid.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstring>
#include <regex>

#include "platform/syscalls.h"

namespace {

TEST(UuidCreateTest, TextForm) {
    const std::wstring wstrUuid = QZSTD_CreateUuidString();
    EXPECT_TRUE(std::regex_match(
        wstrUuid, std::wregex(L"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}")))
        << wstrUuid;
    EXPECT_NE(QZSTD_CreateUuidString(), wstrUuid);
}

ssize_t FailingGetrandom(void*, size_t, unsigned int) {
    errno = EIO;
    return -1;
}

TEST(UuidCreateTest, FallsBackToOpenSslWhenTheSystemFails) {
    QZPLAT::g_sys.getrandom = FailingGetrandom;
    UUID uuid1{};
    UUID uuid2{};
    QZSTD::QZSTD_UuidCreate(&uuid1);
    QZSTD::QZSTD_UuidCreate(&uuid2);
    EXPECT_NE(std::memcmp(&uuid1, &uuid2, sizeof(UUID)), 0);
    const UUID zero{};
    EXPECT_NE(std::memcmp(&uuid1, &zero, sizeof(UUID)), 0);
}

int FailingBytes(unsigned char*, int) { return 0; }

// A UUID while the system's generator fails and OpenSSL's random method has
// pfnBytes as its bytes operation.
void CreateWithOpenSslBytes(int (*pfnBytes)(unsigned char*, int)) {
    QZPLAT::g_sys.getrandom = FailingGetrandom;
    // OpenSSL keeps the pointer it is given, so the altered copy has to outlive this call.
    static RAND_METHOD s_method = *RAND_get_rand_method();
    s_method.bytes = pfnBytes;
    RAND_set_rand_method(&s_method);
    UUID uuid;
    QZSTD::QZSTD_UuidCreate(&uuid);
}

TEST(UuidCreateTest, StopsFatallyWhenBothGeneratorsFail) {
    // EXPECT_EXIT runs its statement in a child process, so the replaced method stays there. A
    // result of 0 counts as failure, since creation accepts only results above 0.
    EXPECT_EXIT(CreateWithOpenSslBytes(FailingBytes), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(CreateWithOpenSslBytes(nullptr), ::testing::ExitedWithCode(1), "");
}

}  // namespace
