/*
 * Checks UUID creation, formatting and release together: ToString formats a UUID, copies the text
 * and frees the original, and the tests compare that copy. One test swaps the getrandom entry of
 * the system call table to force the failure path.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
#include <string>

#include "platform/syscalls.h"
#include "win/rpc.h"

namespace {

std::string ToString(const UUID& u) {
    RPC_CSTR psz = nullptr;
    EXPECT_EQ(UuidToStringA(&u, &psz), RPC_S_OK);
    std::string s(reinterpret_cast<char*>(psz));
    EXPECT_EQ(RpcStringFreeA(&psz), RPC_S_OK);
    EXPECT_EQ(psz, nullptr);
    return s;
}

TEST(UuidTest, RandomVersionFour) {
    // The fixed 4 is the version digit; [89ab] are the four digits that the variant bits 10 leave
    // possible.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        UUID u;
        ASSERT_EQ(UuidCreate(&u), RPC_S_OK);
        std::string s = ToString(u);
        EXPECT_TRUE(std::regex_match(s, form)) << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 100u);
}

TEST(UuidTest, TextFormOfFields) {
    // All sixteen bytes differ, so a swapped field or byte would show, and 0x01 and 0x06 need
    // their leading zeros.
    UUID u = {0x0123ABCD, 0x45EF, 0x6789, {0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06, 0x17}};
    EXPECT_EQ(ToString(u), "0123abcd-45ef-6789-a0b1-c2d3e4f50617");
    RPC_CSTR psz = nullptr;
    EXPECT_EQ(UuidToStringA(nullptr, &psz), RPC_S_INVALID_ARG);
}

ssize_t FailRandom(void*, size_t, unsigned) {
    errno = ENOSYS;
    return -1;
}

TEST(UuidTest, GeneratorFailureIsReported) {
    QZPLAT::ScopedSysCall fail(&QZPLAT::g_sys.getrandom, &FailRandom);
    UUID u;
    // Starts from nonzero bytes, so the zeros expected below must come from UuidCreate.
    memset(&u, 0xAB, sizeof u);
    RPC_STATUS status = UuidCreate(&u);
    EXPECT_NE(status, RPC_S_OK);
    EXPECT_NE(status, RPC_S_UUID_LOCAL_ONLY);
    EXPECT_EQ(ToString(u), "00000000-0000-0000-0000-000000000000");
}

}  // namespace
