/*
 * Checks module handles, the executable's path, export lookup, the read-only image test and the
 * reported OS version. Handles from GetModuleHandleW feed the path and export tests, where the
 * executable and kernel32 share one path but not one export table. Failing lookups are checked by
 * result and last error together.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/image.h"
#include "platform/utf.h"
#include "tests/support/child_process.h"
#include "win/env.h"
#include "win/time.h"

namespace {

// Undoes the cast made when the export table was built, through the same neutral function type. Fn
// must be the export's real signature, since calling through any other type is undefined.
template <class Fn>
Fn* As(FARPROC pfn) {
    return reinterpret_cast<Fn*>(reinterpret_cast<void (*)(void)>(pfn));
}

TEST(ModuleTest, ModuleHandles) {
    HMODULE hKernel32 = GetModuleHandleW(L"kernel32.dll");
    ASSERT_NE(hKernel32, nullptr);
    for (const wchar_t* name : {L"KERNEL32.DLL", L"Kernel32", L"kernel32"}) {
        EXPECT_EQ(GetModuleHandleW(name), hKernel32) << QZPLAT::WideToUtf8(name);
    }
    HMODULE hExe = GetModuleHandleW(nullptr);
    EXPECT_NE(hExe, nullptr);
    EXPECT_NE(hExe, hKernel32);
    // The whole name has to match, so a doubled suffix or a shortened name fails. The empty name
    // must not yield the executable, which is what dlopen would return for it.
    for (const wchar_t* name : {L"user32.dll", L"kernel32.dll.dll", L"", L"kernel"}) {
        SetLastError(0);
        EXPECT_EQ(GetModuleHandleW(name), nullptr) << QZPLAT::WideToUtf8(name);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
    }
}

TEST(ModuleTest, ModuleFileName) {
    std::wstring exe = QZPLAT::Utf8ToWide(QZTEST::SelfExe());
    ASSERT_FALSE(exe.empty());
    const DWORD len = static_cast<DWORD>(exe.size());
    // The filler after the path exposes a missing terminator: buf.c_str() would run on into it and
    // differ from exe.
    std::wstring buf(len + 8, L'#');
    for (HMODULE h : {static_cast<HMODULE>(nullptr), GetModuleHandleW(nullptr),
                      GetModuleHandleW(L"kernel32.dll")}) {
        // len + 1 is the smallest size that fits, and the returned length leaves out the
        // terminator.
        EXPECT_EQ(GetModuleFileNameW(h, buf.data(), len + 1), len);
        EXPECT_EQ(buf.c_str(), exe);
    }
    // One unit short: cut, terminated, the buffer size returned and 122.
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(nullptr, buf.data(), len), len);
    // The return value is len here as in the fitting case, so only the last error and the
    // shortened text tell the two apart.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(buf.c_str(), exe.substr(0, len - 1));

    // The address of a local is no module handle; it is compared with the known handles and
    // refused.
    int other = 0;
    EXPECT_EQ(GetModuleFileNameW(&other, buf.data(), len + 1), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST(ModuleTest, ProcAddress) {
    HMODULE hKernel32 = GetModuleHandleW(L"kernel32.dll");
    auto* pfnDefault = As<BOOL(DWORD)>(GetProcAddress(hKernel32, "SetDefaultDllDirectories"));
    ASSERT_NE(pfnDefault, nullptr);
    EXPECT_TRUE(pfnDefault(0xE00));
    auto* pfnDir = As<BOOL(LPCWSTR)>(GetProcAddress(hKernel32, "SetDllDirectoryW"));
    ASSERT_NE(pfnDir, nullptr);
    EXPECT_TRUE(pfnDir(L""));
    // The pointer must survive the trip through FARPROC unchanged and be the very function linked
    // in here.
    EXPECT_EQ(As<ULONGLONG()>(GetProcAddress(hKernel32, "GetTickCount64")), &GetTickCount64);

    // The ordinal row passes address 1 as a name, so the lookup must reject it before comparing
    // strings. The last row asks the executable's handle for a name that only the kernel32 handle
    // answers.
    struct Row {
        HMODULE h;
        const char* name;
    } missing[] = {
        {hKernel32, "NoSuchExport"},
        {hKernel32, "setdefaultdlldirectories"},        // export names keep their case
        {hKernel32, reinterpret_cast<const char*>(1)},  // an ordinal
        {GetModuleHandleW(nullptr), "SetDefaultDllDirectories"},
    };
    for (const Row& r : missing) {
        SetLastError(0);
        EXPECT_EQ(GetProcAddress(r.h, r.name), nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    }
}

// Program constants are read-only image memory; the heap, the stack and
// writable data are not, nor is a range that runs past a segment's end.
wchar_t g_awWritable[] = L"writable";
// A constant array with static storage, which the tests below expect in a segment that is not
// writable.
const char g_aReadOnly[] = "read-only table";

TEST(ModuleTest, ReadOnlyImageMemoryIsTheExecutablesConstants) {
    const wchar_t* szwLiteral = L"a literal format %d";
    const std::wstring wstrHeap = L"a heap copy of a format %d";
    wchar_t awStack[] = L"on the stack";
    const auto pOwned = std::make_unique<char[]>(64);
    // The heap string is too long for the string's internal buffer, so its text really is on the
    // heap. The SIZE_MAX row starts inside a segment: start plus size would wrap to one below the
    // start, so the check must compare the size with the room left.
    struct Row {
        const void* p;
        size_t cb;
        bool bReadOnly;
    } rows[] = {
        {szwLiteral, sizeof(L"a literal format %d"), true},
        {g_aReadOnly, sizeof(g_aReadOnly), true},
        {g_aReadOnly + 5, 4, true},
        {wstrHeap.c_str(), (wstrHeap.size() + 1) * sizeof(wchar_t), false},
        {pOwned.get(), 64, false},
        {awStack, sizeof(awStack), false},
        {g_awWritable, sizeof(g_awWritable), false},
        {nullptr, 1, false},
        {g_aReadOnly, SIZE_MAX, false},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(r.bReadOnly, QZPLAT::IsReadOnlyImageMemory(r.p, r.cb)) << r.p << " " << r.cb;
    }
}

TEST(ModuleTest, VersionIsTenZeroBuildZero) {
    DWORD v = GetVersion();
    // The major version is in the low byte, the minor in the next and the build in the high word,
    // so 10.0 build 0 packs to plain 10.
    EXPECT_EQ(v & 0xFF, 10u);
    EXPECT_EQ((v >> 8) & 0xFF, 0u);
    EXPECT_EQ(v >> 16, 0u);

    OSVERSIONINFOEXW ex = {};
    // The size must be set before the call, because it tells which of the two structures was
    // passed and how much is cleared.
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, 10u);
    EXPECT_EQ(ex.dwMinorVersion, 0u);
    EXPECT_EQ(ex.dwBuildNumber, 0u);
    EXPECT_EQ(ex.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
    OSVERSIONINFOW info = {};
    // One byte less matches neither accepted size, so the call fails before it writes anything.
    info.dwOSVersionInfoSize = sizeof info - 1;
    EXPECT_FALSE(GetVersionExW(&info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

}  // namespace
