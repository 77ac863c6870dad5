// The registry store on a real hive under the test's platform root.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "std/base/autoptr.h"
#include "std/base/chunk.h"
#include "std/conf/configflags.h"
#include "std/stress/suffix.h"
#include "tests/support/caught_error.h"
#include "tests/support/trace_capture.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;

// Checks the registry-backed flag store from both sides: the raw helpers plant values with plain
// registry calls and the store loads them, or the store saves and the helpers read back the type
// and bytes. The key path is the one that Store() opens by default (product, version and section
// "sec"), so both sides meet in one key. Later tests cover removal of a whole tree, what the
// traces reveal, and the factory functions. The tests share that key, and some expect it to be
// absent when they begin, so each needs a hive without leftovers.
const std::wstring c_wstrKey = QZSTD::GetProductRegistryKeyPath(L"prod", L"ver") + L"\\sec";

// The false argument selects the registry rather than files. Making the store creates no key:
// InvalidNamesDoNothing relies on the key staying absent until a save succeeds.
QZSTD::CAutoPtr<QZSTD::ConfigFlags> Store(const wchar_t* szwSection = L"sec") {
    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
    CreateConfigFlags(pFlags, false, L"prod", L"ver", szwSection, 0);
    return pFlags;
}

// Writes a raw value into the store's key with the registry calls.
void PutRaw(const wchar_t* szwName, DWORD dwType, const void* pData, DWORD cbData) {
    // A failed ASSERT returns from this helper only; the calling test runs on and then fails on
    // the values it loads.
    HKEY hKey = nullptr;
    ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, c_wstrKey.c_str(), 0, nullptr, 0, KEY_WRITE,
                                 nullptr, &hKey, nullptr));
    ASSERT_EQ(0, RegSetValueExW(hKey, szwName, 0, dwType, static_cast<const BYTE*>(pData), cbData));
    RegCloseKey(hKey);
}

void PutText(const wchar_t* szwName, DWORD dwType, const wchar_t* szwText) {
    // The size counts the terminator and takes 4 bytes per wchar_t. L"7" is therefore (1 + 1) * 4
    // = 8 bytes, as large as a QWORD, which lets the sz7 case show that the type decides and not
    // the size.
    PutRaw(szwName, dwType, szwText, static_cast<DWORD>((std::wcslen(szwText) + 1) * 4));
}

// The stored type and bytes of a value, as the registry calls read them.
struct Raw {
    LONG lResult;
    DWORD dwType;
    std::string strBytes;
};

// lResult holds the first failing call's code, from the open or the query. strBytes is meaningful
// only when lResult is 0, since a failed open returns before the buffer is shortened.
Raw GetRaw(const wchar_t* szwName) {
    Raw raw{0, REG_NONE, std::string(1024, '\0')};
    HKEY hKey = nullptr;
    raw.lResult = RegOpenKeyExW(HKEY_LOCAL_MACHINE, c_wstrKey.c_str(), 0, KEY_READ, &hKey);
    if (raw.lResult != 0) return raw;
    // cb goes in as the capacity and comes back as the stored size, which the resize below uses to
    // drop the unused tail.
    DWORD cb = static_cast<DWORD>(raw.strBytes.size());
    raw.lResult = RegQueryValueExW(hKey, szwName, nullptr, &raw.dwType,
                                   reinterpret_cast<BYTE*>(raw.strBytes.data()), &cb);
    raw.strBytes.resize(raw.lResult == 0 ? cb : 0);
    RegCloseKey(hKey);
    return raw;
}

// Takes ints so that a value such as 0xFF can stand in a braced list without a narrowing error.
// Zero bytes are kept, because the string grows by push_back and not from a C string.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string str;
    for (int b : bytes) str.push_back(static_cast<char>(b));
    return str;
}

QZSTD::CAutoPtr<QZSTD::MemoryChunk> Chunk(const std::string& strBytes) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk;
    QZSTD_AllocMemoryChunk(strBytes.size(), pChunk.Out());
    std::memcpy(pChunk->GetDataPtr(), strBytes.data(), strBytes.size());
    return pChunk;
}

// Both a null chunk and a chunk of no bytes come back as an empty string, so a test that must tell
// them apart passes pbNull.
std::string LoadBytes(QZSTD::ConfigFlags* pFlags, const wchar_t* szwName,
                      QZSTD::MemoryChunk* pDefault, bool* pbNull = nullptr) {
    QZSTD::CAutoPtr<QZSTD::MemoryChunk> pChunk(pFlags->LoadFlag(szwName, pDefault));
    if (pbNull != nullptr) *pbNull = !pChunk;
    if (!pChunk) return std::string();
    return std::string(static_cast<const char*>(pChunk->GetDataPtr()), pChunk->GetDataSize());
}

TEST(RegistryFlagsTest, NumbersAreReadOnlyFromNumericTypesThatFit) {
    const uint32_t dw = 0x12345678;
    const uint64_t qw = 0x1122334455667788ull;
    PutRaw(L"dword", REG_DWORD, &dw, 4);
    PutRaw(L"qword", REG_QWORD, &qw, 8);
    // The bytes are stored low byte first, so 34 12 loads as 0x1234 at either width.
    PutRaw(L"bin2", REG_BINARY, "\x34\x12", 2);
    PutRaw(L"bin8", REG_BINARY, &qw, 8);
    PutRaw(L"bin9", REG_BINARY, "123456789", 9);
    // A numeric value of zero bytes counts as present and loads as 0, not as the default.
    PutRaw(L"empty", REG_DWORD, nullptr, 0);
    PutText(L"sz7", REG_SZ, L"7");
    // Four bytes would fit both widths, so only the REG_NONE type can make these loads give the
    // default.
    PutRaw(L"none4", REG_NONE, &dw, 4);
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    struct Case {
        const wchar_t* szwName;
        uint32_t dwExpected;
        uint64_t qwExpected;
    };
    // The two defaults differ from each other and from the stored numbers, so a result shows
    // whether the value or the default came back, and at which width.
    const uint32_t d32 = 0xDEFA;
    const uint64_t d64 = 0xDEFA64;
    const Case aCases[] = {
        {L"dword", dw, dw}, {L"qword", d32, qw},  {L"bin2", 0x1234, 0x1234},
        {L"bin8", d32, qw}, {L"bin9", d32, d64},  {L"empty", 0, 0},
        {L"sz7", d32, d64}, {L"none4", d32, d64}, {L"missing", d32, d64},
    };
    for (const Case& c : aCases) {
        // The type of the default picks the overload: d32 asks for at most 4 bytes and d64 for at
        // most 8. That is why the 8-byte value gives the default here and its full number on the
        // next line, while bin9 fails both.
        EXPECT_EQ(c.dwExpected, pFlags->LoadFlag(c.szwName, d32)) << c.szwName;
        EXPECT_EQ(c.qwExpected, pFlags->LoadFlag(c.szwName, d64)) << c.szwName;
    }
}

TEST(RegistryFlagsTest, TextAndBytesAreReadOnlyFromTheirTypes) {
    const uint32_t dw = 5;
    PutText(L"sz", REG_SZ, L"caf\u00E9 \U0001F600");
    // The expected text still holds %HOME%, so the store must return expandable strings as stored,
    // without replacing variables.
    PutText(L"expand", REG_EXPAND_SZ, L"%HOME%/x");
    PutRaw(L"dword", REG_DWORD, &dw, 4);
    PutRaw(L"bin", REG_BINARY, "\x01\x02\x03", 3);
    // Zero bytes of text are an existing empty string, so the load gives L"" and the default is
    // not used.
    PutRaw(L"emptysz", REG_SZ, nullptr, 0);
    const wchar_t szwCut[] = L"ab\0cd";
    // sizeof counts all six units, the inner and the final terminator included, which puts "cd" in
    // the hive. The load has to stop at the first terminator and give "ab".
    PutRaw(L"cut", REG_SZ, szwCut, sizeof(szwCut));
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    EXPECT_EQ(L"caf\u00E9 \U0001F600", pFlags->LoadFlag(L"sz", L"d"));
    EXPECT_EQ(L"%HOME%/x", pFlags->LoadFlag(L"expand", L"d"));
    EXPECT_EQ(L"d", pFlags->LoadFlag(L"dword", L"d"));
    EXPECT_EQ(L"d", pFlags->LoadFlag(L"bin", L"d"));
    EXPECT_EQ(L"", pFlags->LoadFlag(L"emptysz", L"d"));
    EXPECT_EQ(L"ab", pFlags->LoadFlag(L"cut", L"d"));

    const QZSTD::CAutoPtr<QZSTD::MemoryChunk> pDefault = Chunk("def");
    EXPECT_EQ(Bytes({1, 2, 3}), LoadBytes(pFlags, L"bin", pDefault));
    // A string value is not handed out as bytes; the default chunk's content comes back, just as
    // for a missing name.
    EXPECT_EQ("def", LoadBytes(pFlags, L"sz", pDefault));
    EXPECT_EQ("def", LoadBytes(pFlags, L"missing", pDefault));
    bool bNull = false;
    EXPECT_EQ("", LoadBytes(pFlags, L"emptysz", pDefault, &bNull));  // 0 bytes, any type
    EXPECT_TRUE(bNull);
}

TEST(RegistryFlagsTest, QueryRegStringValue) {
    const uint32_t dw = 5;
    PutRaw(L"dword", REG_DWORD, &dw, 4);
    PutRaw(L"zero", REG_DWORD, nullptr, 0);
    PutText(L"sz", REG_SZ, L"text");
    HKEY hKey = nullptr;
    ASSERT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE, c_wstrKey.c_str(), 0, KEY_READ, &hKey));
    // The old text makes it visible that the function empties the string on a wrong type, and does
    // not merely leave it alone.
    std::wstring wstr = L"old";
    EXPECT_EQ(1610, QZSTD::QueryRegStringValue(hKey, wstr, L"dword"));
    EXPECT_EQ(L"", wstr);
    wstr = L"old";
    // With zero bytes stored the type no longer matters: even a REG_DWORD succeeds and gives an
    // empty string.
    EXPECT_EQ(0, QZSTD::QueryRegStringValue(hKey, wstr, L"zero"));
    EXPECT_EQ(L"", wstr);
    EXPECT_EQ(2, QZSTD::QueryRegStringValue(hKey, wstr, L"missing"));
    EXPECT_EQ(0, QZSTD::QueryRegStringValue(hKey, wstr, L"sz"));
    EXPECT_EQ(L"text", wstr);
    RegCloseKey(hKey);
}

TEST(RegistryFlagsTest, SavesWriteTheTypesAndLayouts) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    pFlags->SaveFlag(L"d", uint32_t{0x01020304});
    pFlags->SaveFlag(L"q", uint64_t{0x0102030405060708ull});
    pFlags->SaveFlag(L"s", L"A\U0001F600");
    // The temporary chunk lives until the end of the full statement, so the raw pointer from Get()
    // stays valid during the save.
    pFlags->SaveFlag(L"b", Chunk(Bytes({0, 0xFF, 7})).Get());
    // The cast picks the chunk overload; a bare nullptr would fit the text overload equally well
    // and not compile.
    pFlags->SaveFlag(L"n", static_cast<QZSTD::MemoryChunk*>(nullptr));
    pFlags->SaveFlag(L"f", 0.1);

    const Raw d = GetRaw(L"d");
    EXPECT_EQ(REG_DWORD, d.dwType);
    // Numbers are laid out low byte first: 0x01020304 is stored as 04 03 02 01.
    EXPECT_EQ(Bytes({4, 3, 2, 1}), d.strBytes);
    const Raw q = GetRaw(L"q");
    EXPECT_EQ(REG_QWORD, q.dwType);
    EXPECT_EQ(Bytes({8, 7, 6, 5, 4, 3, 2, 1}), q.strBytes);
    const Raw s = GetRaw(L"s");
    EXPECT_EQ(REG_SZ, s.dwType);
    // The letter, the emoji and the terminator make three units, 12 bytes where wchar_t has 4.
    EXPECT_EQ(3u * sizeof(wchar_t), s.strBytes.size());  // the caller's units, terminator included
    const Raw b = GetRaw(L"b");
    EXPECT_EQ(REG_BINARY, b.dwType);
    EXPECT_EQ(Bytes({0, 0xFF, 7}), b.strBytes);
    const Raw n = GetRaw(L"n");
    EXPECT_EQ(REG_BINARY, n.dwType);
    EXPECT_EQ("", n.strBytes);
    EXPECT_EQ(REG_SZ, GetRaw(L"f").dwType);

    EXPECT_EQ(0x01020304u, pFlags->LoadFlag(L"d", uint32_t{0}));
    EXPECT_EQ(L"A\U0001F600", pFlags->LoadFlag(L"s", L""));
    EXPECT_TRUE(pFlags->IsExistFlag(L"b"));
    // An empty binary value exists as a value but holds no flag, and
    // overrides any default.
    EXPECT_FALSE(pFlags->IsExistFlag(L"n"));
    bool bNull = false;
    LoadBytes(pFlags, L"n", Chunk("def"), &bNull);
    EXPECT_TRUE(bNull);

    EXPECT_TRUE(pFlags->RemoveFlag(L"d"));
    // Removing reports whether a value was there, so the second call gives false and later loads
    // fall back to the default.
    EXPECT_FALSE(pFlags->RemoveFlag(L"d"));
    EXPECT_FALSE(pFlags->IsExistFlag(L"d"));
    EXPECT_EQ(7u, pFlags->LoadFlag(L"d", uint32_t{7}));
}

TEST(RegistryFlagsTest, InvalidNamesDoNothing) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    // Besides null and the empty name, the list has one name for each refused character, ending
    // with the control character 0x1F just below the blank.
    const wchar_t* const aszwNames[] = {nullptr, L"",     L"a\\b", L"a/b", L"a:b", L"a*b",
                                        L"a?b",  L"a\"b", L"a<b",  L"a>b", L"a|b", L"a\x1F"};
    for (const wchar_t* szwName : aszwNames) {
        pFlags->SaveFlag(szwName, uint32_t{1});
        pFlags->SaveFlag(szwName, L"x");
        EXPECT_EQ(9u, pFlags->LoadFlag(szwName, uint32_t{9}));
        EXPECT_EQ(L"d", pFlags->LoadFlag(szwName, L"d"));
        EXPECT_FALSE(pFlags->IsExistFlag(szwName));
        EXPECT_FALSE(pFlags->RemoveFlag(szwName));
    }
    // Nothing was written: the key was never created.
    EXPECT_EQ(2, GetRaw(L"x").lResult);
    pFlags->SaveFlag(L"a b.c-~", uint32_t{1});  // blanks, dots and tildes are fine
    EXPECT_EQ(1u, pFlags->LoadFlag(L"a b.c-~", uint32_t{0}));
}

TEST(RegistryFlagsTest, DoublesRoundTripExactlyAndRejectedTextsGiveTheDefault) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    // The comparison is exact, so the saved text must keep enough digits to rebuild the same
    // double. Six significant digits would turn 1234567.0 into 1.23457e+06, which loads as
    // 1234570, as the table below shows.
    for (const double d : {0.1, 1234567.0, 0.123456789, -2.5e-300, 1e300, 0.0}) {
        pFlags->SaveFlag(L"d", d);
        EXPECT_EQ(d, pFlags->LoadFlag(L"d", 7.0));
    }
    EXPECT_EQ(0.123456789, pFlags->LoadFlag(L"absent", 0.123456789));

    struct Case {
        const wchar_t* szwText;
        double dExpected;
        bool bRejected;
    };
    const Case aCases[] = {
        {L"1,5", 1.5, false},  {L"1.23457e+06", 1234570.0, false},
        {L"1e999", 7.0, true}, {L"abc", 7.0, true},
        {L"12x", 7.0, true},   {L"", 7.0, true},
        {L"-inf", 7.0, true},
    };
    for (const Case& c : aCases) {
        PutText(L"t", REG_SZ, c.szwText);
        // A new capture for each case keeps the counts apart. At level 1 a refused text leaves
        // exactly one trace and an accepted one leaves none.
        QZTEST::TraceCapture capture({{L"QZFLAGS", 1}});
        EXPECT_EQ(c.dExpected, pFlags->LoadFlag(L"t", 7.0)) << c.szwText;
        EXPECT_EQ(c.bRejected ? 1u : 0u, capture.Texts().size()) << c.szwText;
    }
}

TEST(RegistryFlagsTest, TracesHideSensitiveValuesAndShowBinaryLengths) {
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    QZTEST::TraceCapture capture({{L"QZFLAGS", 4}});
    pFlags->SaveFlag(L"plain", L"visible");
    pFlags->SaveFlag(L"db_password", L"hunter2");
    // The name decides what is hidden, whatever the type: the plain flag shows its text, while the
    // password and token flags show a placeholder for text and number alike.
    pFlags->SaveFlag(L"api_token", uint32_t{42});
    pFlags->SaveFlag(L"blob", Chunk("secret bytes").Get());
    EXPECT_EQ(L"hunter2", pFlags->LoadFlag(L"db_password", L""));
    const std::vector<std::wstring> texts = capture.Texts();
    EXPECT_THAT(texts, Contains(L"SaveFlag(plain) -- 'visible'"));
    EXPECT_THAT(texts, Contains(L"SaveFlag(db_password) -- '<sensitive data>'"));
    EXPECT_THAT(texts, Contains(L"LoadFlag(db_password) -- '<sensitive data>'"));
    EXPECT_THAT(texts, Contains(L"SaveFlag(api_token) -- '<sensitive data>'"));
    EXPECT_THAT(texts, Contains(L"SaveFlag(blob) -- 12 bytes"));
    for (const std::wstring& wstr : texts) {
        EXPECT_THAT(wstr, ::testing::Not(HasSubstr(L"hunter2")));
        // 2A is 42 in hexadecimal, so this catches the token's number if it is traced in that
        // form.
        EXPECT_THAT(wstr, ::testing::Not(HasSubstr(L"2A")));
    }
}

TEST(RegistryFlagsTest, RemoveStorageDeletesTheWholeTree) {
    EXPECT_FALSE(Store(L"never")->RemoveStorage());
    const QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags = Store();
    pFlags->SaveFlag(L"top", uint32_t{1});
    // Nested keys, siblings and a name that extends another (b and b2) force a recursive removal,
    // since the registry refuses to delete a key that still has subkeys.
    for (const wchar_t* szwSub : {L"\\a", L"\\a\\b", L"\\a\\b\\c", L"\\a\\b2", L"\\z"}) {
        HKEY hKey = nullptr;
        ASSERT_EQ(0, RegCreateKeyExW(HKEY_LOCAL_MACHINE, (c_wstrKey + szwSub).c_str(), 0, nullptr,
                                     0, KEY_WRITE, nullptr, &hKey, nullptr));
        const uint32_t dw = 3;
        RegSetValueExW(hKey, L"v", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), 4);
        RegCloseKey(hKey);
    }
    EXPECT_TRUE(pFlags->RemoveStorage());
    HKEY hKey = nullptr;
    EXPECT_EQ(2, RegOpenKeyExW(HKEY_LOCAL_MACHINE, c_wstrKey.c_str(), 0, KEY_READ, &hKey));
    // The parent stays.
    const std::wstring wstrParent = QZSTD::GetProductRegistryKeyPath(L"prod", L"ver");
    ASSERT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE, wstrParent.c_str(), 0, KEY_READ, &hKey));
    RegCloseKey(hKey);
    EXPECT_FALSE(pFlags->RemoveStorage());
}

TEST(ConfigFlagsFactoryTest, BadParameters) {
    struct Case {
        const wchar_t* szwProduct;
        const wchar_t* szwVersion;
        const wchar_t* szwSection;
        const char* szParam;
    };
    const Case aCases[] = {
        {nullptr, L"v", L"s", "szwProduct"}, {L"", L"v", L"s", "szwProduct"},
        {L".", L"v", L"s", "szwProduct"},    {L"..", L"v", L"s", "szwProduct"},
        {L"a/b", L"v", L"s", "szwProduct"},  {L"p", nullptr, L"s", "szwVersion"},
        {L"p", L"..", L"s", "szwVersion"},   {L"p", L"a\\b", L"s", "szwVersion"},
        {L"p", L"v", L"..", "szwSection"},   {L"p", L"v", L"x\\..", "szwSection"},
    };
    for (const Case& c : aCases) {
        // Both kinds of store must refuse the same parameters, with the same code and with the
        // parameter's name in the message.
        for (const bool bFiles : {false, true}) {
            std::wstring wstrMessage;
            EXPECT_EQ(1187, QZTEST::CatchErrorCode(
                                [&] {
                                    QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
                                    CreateConfigFlags(pFlags, bFiles, c.szwProduct, c.szwVersion,
                                                      c.szwSection, 0);
                                },
                                &wstrMessage));
            EXPECT_THAT(wstrMessage,
                        HasSubstr(std::wstring(c.szParam, c.szParam + std::strlen(c.szParam))));
        }
    }
    // A missing or empty section is allowed, unlike a missing product or version. The cast gives
    // both list elements one type, without which the loop does not compile.
    for (const wchar_t* szwSection : {static_cast<const wchar_t*>(nullptr), L""}) {
        QZSTD::CAutoPtr<QZSTD::ConfigFlags> pFlags;
        QZSTD_GetConfigFlags(L"p", L"v", szwSection, pFlags.Out(), 0);
        EXPECT_TRUE(pFlags);
    }
    // Detach hands the reference to the raw pointer, giving the factory an out parameter that is
    // already in use. It must refuse that, and the test releases the reference by hand at the end.
    QZSTD::ConfigFlags* pNotEmpty = QZSTD_GetCoreConfigFlags(L"x").Detach();
    EXPECT_EQ(1187, QZTEST::CatchErrorCode(
                        [&] { QZSTD_GetConfigFlags(L"p", L"v", L"s", &pNotEmpty, 0); }));
    EXPECT_EQ(1187,
              QZTEST::CatchErrorCode([&] { QZSTD_GetConfigFlags(L"p", L"v", L"s", nullptr, 0); }));
    pNotEmpty->Release();
}

TEST(ConfigFlagsFactoryTest, CoreStoresShareTheFrameworkKey) {
    QZSTD_GetCoreConfigFlags(L"VUD")->SaveFlag(L"target_port", L"8080");
    QZSTD_OpenExternalConfigFlagsInRegistry()->SaveFlag(L"m", uint32_t{2});
    // The value was written through another object from another factory function, so it can arrive
    // only through the shared storage.
    EXPECT_EQ(L"8080", QZSTD_GetCoreConfigFlags2(L"VUD")->LoadFlag(L"target_port", L""));
    HKEY hKey = nullptr;
    const std::wstring wstrExternal =
        QZSTD::GetProductRegistryKeyPath(L".core", L".independent") + L"\\external";
    ASSERT_EQ(0, RegOpenKeyExW(HKEY_LOCAL_MACHINE, wstrExternal.c_str(), 0, KEY_READ, &hKey));
    RegCloseKey(hKey);
}

}  // namespace
