/*
 * Tests the Win32 registry calls against an implementation that keeps its hives as SQLite
 * databases in a registry folder. Small helpers wrap creating, opening, setting, querying and
 * enumerating, and the tests drive the API through them. Several tests then look behind the API,
 * at the hive files, their modes, the stored rows or the system calls made. Tests that expect
 * exact listings, such as Software alone under HKEY_LOCAL_MACHINE, need an empty platform root at
 * their start. Where a test changes the environment or the user, or needs processes that compete,
 * it works in a child and gets the outcome back as an exit code.
 */
#include "win/registry.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/root.h"
#include "platform/syscalls.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "win/sync.h"

namespace {

// KEY_READ is 0x20019 and KEY_WRITE is 0x20006. They share the bit 0x20000, so the union is
// 0x2001F and not the sum.
constexpr REGSAM c_dwReadWrite = KEY_READ | KEY_WRITE;  // 0x2001F

// A key handle closed at the end of the scope.
class Key {
public:
    Key() = default;
    explicit Key(HKEY h) : m_h(h) {}
    // Two copies would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // The handle stays null after a failed create or open, and then there is nothing to close.
    // Closing must also succeed when the key behind the handle has been deleted, because
    // DeletedKeysAndValues ends with such handles in scope.
    ~Key() {
        if (m_h != nullptr) {
            EXPECT_EQ(RegCloseKey(m_h), ERROR_SUCCESS);
        }
    }
    HKEY get() const { return m_h; }
    // Lets the API write straight into the member. A handle already held is not closed first, so a
    // successful call on a filled Key would lose the old one.
    HKEY* out() { return &m_h; }

private:
    HKEY m_h = nullptr;
};

// Creates the key or opens it if it exists; pDisposition tells which. The default access allows a
// test to write and read back through the same handle.
LSTATUS Create(HKEY hParent, const wchar_t* pszPath, Key* pKey, DWORD* pDisposition = nullptr,
               REGSAM sam = c_dwReadWrite) {
    return RegCreateKeyExW(hParent, pszPath, 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr,
                           pKey->out(), pDisposition);
}

LSTATUS Open(HKEY hParent, const wchar_t* pszPath, Key* pKey, REGSAM sam = KEY_READ) {
    return RegOpenKeyExW(hParent, pszPath, 0, sam, pKey->out());
}

LSTATUS SetDword(HKEY h, const wchar_t* pszName, DWORD dw) {
    return RegSetValueExW(h, pszName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), 4);
}

// The size is in bytes and includes the terminator. wchar_t has four bytes here, so a text of two
// characters is passed as (2 + 1) * 4 = 12 bytes.
LSTATUS SetText(HKEY h, const wchar_t* pszName, const std::wstring& text) {
    return RegSetValueExW(h, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

// The value's bytes and type; lResult gets the query's result.
std::string Query(HKEY h, const wchar_t* pszName, DWORD* pType = nullptr,
                  LSTATUS* pResult = nullptr) {
    DWORD cb = 0;
    DWORD dwType = 0;
    // With a null buffer the call reports just the type and the size, which sizes the buffer for
    // the second call. For an empty value that buffer has no bytes, but its pointer is still not
    // null.
    LSTATUS lResult = RegQueryValueExW(h, pszName, nullptr, &dwType, nullptr, &cb);
    std::string data(cb, '\0');
    if (lResult == ERROR_SUCCESS)
        lResult = RegQueryValueExW(h, pszName, nullptr, &dwType,
                                   reinterpret_cast<BYTE*>(data.data()), &cb);
    if (pType != nullptr) *pType = dwType;
    if (pResult != nullptr) *pResult = lResult;
    // An empty string comes back both for an empty value and for a failed query, so a caller that
    // has to tell them apart must pass pResult.
    return lResult == ERROR_SUCCESS ? data.substr(0, cb) : std::string();
}

// A value longer than four bytes fails the expectation with ERROR_MORE_DATA, since the buffer is a
// single DWORD. The test goes on after a failure, with dw as the call left it.
DWORD QueryDword(HKEY h, const wchar_t* pszName) {
    DWORD dw = 0;
    DWORD cb = sizeof dw;
    EXPECT_EQ(RegQueryValueExW(h, pszName, nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb),
              ERROR_SUCCESS);
    return dw;
}

// Collects the names by counting the index up until the enumeration reports its end. Another error
// is recorded as a test failure, and the names found so far are returned.
std::vector<std::wstring> SubKeys(HKEY h) {
    std::vector<std::wstring> names;
    for (DWORD i = 0;; ++i) {
        // Key names have at most 255 units, so 300 characters hold the longest one and its
        // terminator.
        wchar_t sz[300];
        // Has to be set again for each index, because the call replaces the capacity with the
        // length of the name it found.
        DWORD cch = 300;
        const LSTATUS lResult = RegEnumKeyExW(h, i, sz, &cch, nullptr, nullptr, nullptr, nullptr);
        if (lResult != ERROR_SUCCESS) {
            EXPECT_EQ(lResult, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(sz, cch);
    }
}

// Takes the length explicitly so that zero bytes inside the data are kept.
std::string Bytes(const void* p, size_t cb) { return std::string(static_cast<const char*>(p), cb); }

std::string RegistryFolder() { return QZPLAT::PlatformRootPath("registry"); }

// A folder that does not exist gives the same empty set as an empty one, so a check for an empty
// set accepts both.
std::set<std::string> FolderEntries(const std::string& strFolder) {
    std::set<std::string> names;
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr) return names;
    while (dirent* pEntry = readdir(pDir)) names.insert(pEntry->d_name);
    closedir(pDir);
    names.erase(".");
    names.erase("..");
    return names;
}

// The mask drops the file type and keeps the permission bits: a regular file's 0100644 becomes
// 0644. A path that cannot be read gives 0, which differs from the modes the tests expect.
mode_t ModeOf(const std::string& strPath) {
    struct stat st = {};
    return stat(strPath.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(RegistryTest, KeyNamesAreCaseInsensitiveAndKeepTheirCase) {
    Key created;
    DWORD dwDisposition = 0;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\QuellmarkLab\\Components\\34\\.core", &created,
                     &dwDisposition),
              ERROR_SUCCESS);
    EXPECT_EQ(dwDisposition, REG_CREATED_NEW_KEY);
    Key again;
    // Other spelling and one trailing separator still lead to the same key. A leading or a doubled
    // separator is refused, as RefusedCalls checks.
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\quellmarklab\\COMPONENTS\\34\\.CORE\\", &again,
                     &dwDisposition),
              ERROR_SUCCESS);
    EXPECT_EQ(dwDisposition, REG_OPENED_EXISTING_KEY);
    // Writing through one handle and reading through the other shows that both name one key.
    ASSERT_EQ(SetDword(created.get(), L"Mode", 4), ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(again.get(), L"MODE"), 4u);

    Key opened;
    // The flag for the 64-bit view is accepted by itself; together with the 32-bit one it is an
    // error, see RefusedCalls.
    ASSERT_EQ(
        Open(HKEY_LOCAL_MACHINE, L"software\\QUELLMARKLAB", &opened, KEY_READ | KEY_WOW64_64KEY),
        ERROR_SUCCESS);
    // The spelling of the first creation stays, although the second Create wrote COMPONENTS.
    EXPECT_EQ(SubKeys(opened.get()), std::vector<std::wstring>{L"Components"});
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"Software"});
    Key same;
    // An empty path opens the same key again under a new handle. The two handles must differ,
    // because each Key closes its own.
    ASSERT_EQ(Open(opened.get(), L"", &same), ERROR_SUCCESS);
    EXPECT_NE(same.get(), opened.get());
    EXPECT_EQ(SubKeys(same.get()), std::vector<std::wstring>{L"Components"});

    Key missing;
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Software\\QuellmarkLab\\Other", &missing),
              ERROR_FILE_NOT_FOUND);
    // A failed open leaves the handle null, which the destructor of Key relies on.
    EXPECT_EQ(missing.get(), nullptr);
    // The user's hive is another database.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, L"Software", &missing), ERROR_FILE_NOT_FOUND);
    // The machine's hive can be read by other users but written just by its owner; the user's hive
    // gets 0600 instead, see UserHiveLivesInTheUserStateFolder.
    EXPECT_EQ(ModeOf(RegistryFolder() + "/HKLM.db"), 0644u);
}

TEST(RegistryTest, ValuesRoundTripWithTheirTypesAndSizes) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Values", &key), ERROR_SUCCESS);
    const DWORD dw = 0x12345678;
    const uint64_t qw = 0x0123456789ABCDEFull;
    const BYTE two[2] = {0xAB, 0xCD};
    // U+1F600 is one wchar_t here but a surrogate pair in UTF-16, so a round trip has to split it
    // and join it again.
    std::wstring text = L"C:/x \u00E9 \U0001F600 %ALLUSERSPROFILE%";
    text.push_back(static_cast<wchar_t>(0xDC00));  // an unpaired surrogate survives
    // The literal's own terminator serves as the empty string that ends the list: a, 0, b, c, 0, 0
    // are six characters, or 24 bytes.
    const wchar_t multi[] = L"a\0bc\0";
    // The data is held as raw bytes, so one comparison serves every type. The rows include a
    // string without a terminator, to which nothing may be added, and a type number that is none
    // of the REG_ constants and must come back unchanged.
    struct Case {
        const wchar_t* pszName;
        DWORD dwType;
        std::string data;
    } cases[] = {
        {L"Dword", REG_DWORD, Bytes(&dw, 4)},
        {L"Qword", REG_QWORD, Bytes(&qw, 8)},
        {L"Empty", REG_BINARY, std::string()},
        {L"Two", REG_BINARY, Bytes(two, 2)},
        {L"Text", REG_SZ, Bytes(text.c_str(), (text.size() + 1) * sizeof(wchar_t))},
        {L"Unterminated", REG_EXPAND_SZ, Bytes(L"%TEMP%", 6 * sizeof(wchar_t))},
        {L"Multi", REG_MULTI_SZ, Bytes(multi, sizeof multi)},
        {L"Odd", 0x4711, std::string("\x01\x02\x03", 3)},
        {L"", REG_SZ, Bytes(L"default", 8 * sizeof(wchar_t))},
    };
    // The values are stored together before the first one is read, so a value that overwrote
    // another would show up in the second loop.
    for (const Case& c : cases) {
        ASSERT_EQ(RegSetValueExW(key.get(), c.pszName, 0, c.dwType,
                                 reinterpret_cast<const BYTE*>(c.data.data()),
                                 static_cast<DWORD>(c.data.size())),
                  ERROR_SUCCESS);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "value " << c.dwType << " " << c.data.size());
        DWORD dwType = 0;
        DWORD cb = 0;
        ASSERT_EQ(RegQueryValueExW(key.get(), c.pszName, nullptr, &dwType, nullptr, &cb),
                  ERROR_SUCCESS);
        EXPECT_EQ(dwType, c.dwType);
        EXPECT_EQ(cb, c.data.size());
        EXPECT_EQ(Query(key.get(), c.pszName), c.data);
        // An empty value has no shorter buffer: its size less one would wrap around to 0xFFFFFFFF.
        if (c.data.empty()) continue;
        // One byte short: 234 with the size needed, the buffer untouched.
        std::string buffer(c.data.size(), '\x5A');
        // For Qword this offers 7 bytes and must get ERROR_MORE_DATA with 8 as the size needed.
        DWORD cbShort = static_cast<DWORD>(c.data.size() - 1);
        EXPECT_EQ(RegQueryValueExW(key.get(), c.pszName, nullptr, nullptr,
                                   reinterpret_cast<BYTE*>(buffer.data()), &cbShort),
                  ERROR_MORE_DATA);
        EXPECT_EQ(cbShort, c.data.size());
        EXPECT_EQ(buffer, std::string(c.data.size(), '\x5A'));
    }
    // A null name is the default value; names match in any case.
    EXPECT_EQ(Query(key.get(), nullptr), cases[8].data);
    EXPECT_EQ(QueryDword(key.get(), L"dWORD"), dw);
    // A 4-byte buffer takes any value of up to 4 bytes, whatever its type.
    DWORD dwSmall = 0;
    // Goes in as the capacity, 4, and comes back as the size of the data, 2.
    DWORD cbSmall = 4;
    EXPECT_EQ(RegQueryValueExW(key.get(), L"Two", nullptr, nullptr,
                               reinterpret_cast<BYTE*>(&dwSmall), &cbSmall),
              ERROR_SUCCESS);
    // The bytes AB CD fill the low half of the zeroed DWORD, which reads 0x0000CDAB in
    // little-endian order. The upper two bytes must stay as they were.
    EXPECT_EQ(dwSmall, 0xCDABu);
    EXPECT_EQ(cbSmall, 2u);
    // Replacing a value keeps its name's case and takes the new type.
    ASSERT_EQ(SetDword(key.get(), L"TEXT", 7), ERROR_SUCCESS);
    DWORD dwType = 0;
    const DWORD dwSeven = 7;
    EXPECT_EQ(Query(key.get(), L"text", &dwType), Bytes(&dwSeven, 4));
    EXPECT_EQ(dwType, REG_DWORD);
    LSTATUS lResult = 0;
    // The returned string would be empty either way, so the result code is what shows that the
    // value is missing.
    Query(key.get(), L"Absent", nullptr, &lResult);
    EXPECT_EQ(lResult, ERROR_FILE_NOT_FOUND);
}

// Reads the hive's table with SQLite itself, because a round trip through the API would hide the
// stored form. Text must lie there as little-endian UTF-16, although callers pass four-byte
// wchar_t.
TEST(RegistryTest, TextIsStoredAsWindowsStoresIt) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Stored", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key.get(), L"Name\u00C4", L"a\U0001F600"), ERROR_SUCCESS);
    // Ten bytes are two characters and half of a third: the half is dropped.
    const wchar_t partial[] = L"xyz";
    ASSERT_EQ(RegSetValueExW(key.get(), L"Partial", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(partial), 10),
              ERROR_SUCCESS);

    sqlite3* pDb = nullptr;
    // Opened read-only, so that the check itself cannot change the hive while the registry code
    // may still have it open.
    ASSERT_EQ(sqlite3_open_v2((RegistryFolder() + "/HKLM.db").c_str(), &pDb, SQLITE_OPEN_READONLY,
                              nullptr),
              SQLITE_OK);
    sqlite3_stmt* pStmt = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(pDb, "SELECT name, type, data FROM vals ORDER BY fold", -1, &pStmt,
                                 nullptr),
              SQLITE_OK);
    std::vector<std::string> rows;
    while (sqlite3_step(pStmt) == SQLITE_ROW) {
        std::string row;
        // Name and data go first and the type last, so a row reads name|data|type.
        for (int i : {0, 2}) {
            row += Bytes(sqlite3_column_blob(pStmt, i), sqlite3_column_bytes(pStmt, i));
            row += '|';
        }
        row += std::to_string(sqlite3_column_int(pStmt, 1));
        rows.push_back(row);
    }
    sqlite3_finalize(pStmt);
    sqlite3_close(pDb);
    // Takes the literal as an array, so that sizeof counts the zeros inside it and the subtraction
    // drops just the closing one. As a plain pointer it would end at the first zero, after one
    // letter.
    auto bytes = [](const auto& literal) { return std::string(literal, sizeof literal - 1); };
    // U+1F600 is the pair D83D DE00, stored as 3D D8 00 DE and followed by the two-byte
    // terminator. Partial has no terminator, since none was passed. Its 10 bytes make two whole
    // characters, which are four bytes in the hive.
    const std::vector<std::string> expected = {
        bytes("N\0a\0m\0e\0\xC4\0|a\0\x3D\xD8\x00\xDE\0\0|1"),
        bytes("P\0a\0r\0t\0i\0a\0l\0|x\0y\0|1"),
    };
    EXPECT_EQ(rows, expected);
    // The four stored bytes widen to two wchar_t, so the query returns 8 bytes and not the 10 that
    // were set.
    EXPECT_EQ(Query(key.get(), L"partial"), Bytes(L"xy", 2 * sizeof(wchar_t)));
}

// Deletes a key with everything below it, the way the framework's flag
// store does: always enumerate index 0, delete that subkey, and at the end
// the key itself from its parent.
LSTATUS DeleteTree(HKEY hParent, const wchar_t* pszName) {
    HKEY hKey = nullptr;
    LSTATUS lResult = RegOpenKeyExW(hParent, pszName, 0, c_dwReadWrite, &hKey);
    if (lResult != ERROR_SUCCESS) return lResult;
    // Deleting a subkey moves the later ones down by one. Counting the index up would skip the
    // subkey that takes the freed place.
    for (;;) {
        wchar_t szName[1041];
        DWORD cch = 1040;
        // Ends the loop on an error as well as at the end of the list. If subkeys are left after
        // an error, deleting the key below fails with ERROR_ACCESS_DENIED, so the caller still
        // learns of it.
        if (RegEnumKeyExW(hKey, 0, szName, &cch, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        lResult = DeleteTree(hKey, szName);
        // Without this a subkey that cannot be deleted would stay at index 0 and the loop would
        // not end.
        if (lResult != ERROR_SUCCESS) break;
    }
    RegCloseKey(hKey);
    // The first failure from below is passed up, and the key itself is then left in place.
    return lResult != ERROR_SUCCESS ? lResult : RegDeleteKeyW(hParent, pszName);
}

TEST(RegistryTest, DeletedKeysAndValues) {
    Key a, b, c;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\A", &a), ERROR_SUCCESS);
    // One call creates both B and C; B is opened on its own in the next line, in another case.
    ASSERT_EQ(Create(a.get(), L"B\\C", &c), ERROR_SUCCESS);
    ASSERT_EQ(Open(a.get(), L"b", &b, c_dwReadWrite), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(c.get(), L"v", 1), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(a.get(), L"B"), ERROR_ACCESS_DENIED);  // it has a subkey
    // The existing v must not be affected by the failed deletion of w, which the next line shows
    // by deleting it.
    EXPECT_EQ(RegDeleteValueW(c.get(), L"w"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteValueW(c.get(), L"V"), ERROR_SUCCESS);
    LSTATUS lResult = 0;
    Query(c.get(), L"v", nullptr, &lResult);
    EXPECT_EQ(lResult, ERROR_FILE_NOT_FOUND);

    // A handle names its key, not the key's name: after the deletion every
    // call on it is 1018, also once a key of that name exists again.
    ASSERT_EQ(RegDeleteKeyW(b.get(), L"c"), ERROR_SUCCESS);
    Key recreated;
    // From here on c still refers to the deleted key, while recreated refers to a new one at the
    // same path.
    ASSERT_EQ(Create(b.get(), L"C", &recreated), ERROR_SUCCESS);
    Key sub;
    wchar_t szName[16];
    DWORD cch = 16;
    DWORD cb = 0;
    // Goes through the calls on the dead handle c. They take an empty path or a name that would be
    // valid on a living key, so the deletion is what must stop them. The open and the create have
    // to fail, which leaves sub free for its use further down.
    const std::vector<std::pair<const char*, std::function<LSTATUS()>>> calls = {
        {"query", [&] { return RegQueryValueExW(c.get(), L"v", nullptr, nullptr, nullptr, &cb); }},
        {"set", [&] { return SetDword(c.get(), L"v", 2); }},
        {"delete value", [&] { return RegDeleteValueW(c.get(), L"v"); }},
        {"enumerate",
         [&] {
             return RegEnumKeyExW(c.get(), 0, szName, &cch, nullptr, nullptr, nullptr, nullptr);
         }},
        {"open", [&] { return Open(c.get(), L"", &sub); }},
        {"create", [&] { return Create(c.get(), L"D", &sub); }},
        {"delete key", [&] { return RegDeleteKeyW(c.get(), L""); }},
    };
    for (const auto& [pszCall, call] : calls) EXPECT_EQ(call(), ERROR_KEY_DELETED) << pszCall;
    // Shows that the attempt to create D through c did not end up in the new C.
    EXPECT_EQ(SubKeys(recreated.get()), std::vector<std::wstring>{});

    // The whole tree goes, the last key through its own handle ("").
    Key leaf;
    ASSERT_EQ(Create(a.get(), L"B\\C\\D\\E", &leaf), ERROR_SUCCESS);
    ASSERT_EQ(Create(a.get(), L"B\\F", &sub), ERROR_SUCCESS);
    // The empty name makes DeleteTree open the key of a itself. It goes down through B, C and D to
    // E, deletes E, D and C on the way back, then F and B, and finally A through the handle a.
    EXPECT_EQ(DeleteTree(a.get(), L""), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(a.get(), L"v", 1), ERROR_KEY_DELETED);
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Software\\A", &sub), ERROR_FILE_NOT_FOUND);
    // Deleting A leaves its parent in place, even though Software is now empty.
    EXPECT_EQ(SubKeys(HKEY_LOCAL_MACHINE), std::vector<std::wstring>{L"Software"});
    EXPECT_EQ(DeleteTree(HKEY_LOCAL_MACHINE, L"Software\\A"), ERROR_FILE_NOT_FOUND);
    // The root of a hive cannot be deleted, whether it has subkeys or not;
    // AMissingHiveReadsAsEmptyUntilAWriteCreatesIt checks the empty one.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);
}

TEST(RegistryTest, SubkeysAreEnumeratedByUpperCasedNameInUtf16Order) {
    Key parent;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Order", &parent), ERROR_SUCCESS);
    // U+FFFD sorts after the surrogates of U+1F600 in UTF-16 order (not in
    // code-point order); U+00E9 sorts as U+00C9.
    for (const wchar_t* pszName : {L"\uFFFD", L"c", L"\u00E9", L"A", L"\U0001F600", L"b"}) {
        Key child;
        ASSERT_EQ(Create(parent.get(), pszName, &child), ERROR_SUCCESS);
    }
    // The sort keys are A, B, C, 00C9, D83D DE00 and FFFD in UTF-16, while the names come back as
    // they were written. By code point, 1F600 would follow FFFD.
    EXPECT_EQ(SubKeys(parent.get()),
              (std::vector<std::wstring>{L"A", L"b", L"c", L"\u00E9", L"\U0001F600", L"\uFFFD"}));
    Key child;
    // Sorts as LONGNAME after c, so it takes index 3 and moves the three names behind it up by
    // one.
    ASSERT_EQ(Create(parent.get(), L"LongName", &child), ERROR_SUCCESS);
    wchar_t szName[16];
    // The class and the time start with contents that are not zero, so the checks below show that
    // the call really wrote them.
    wchar_t szClass[4] = L"xyz";
    DWORD cchClass = 4;
    FILETIME ft = {1, 1};
    DWORD cch = 8;  // "LongName" needs 9 with its terminator
    EXPECT_EQ(RegEnumKeyExW(parent.get(), 3, szName, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_MORE_DATA);
    cch = 9;
    ASSERT_EQ(RegEnumKeyExW(parent.get(), 3, szName, &cch, nullptr, szClass, &cchClass, &ft),
              ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(szName), L"LongName");
    // The capacity goes in with room for the terminator, 9, and the length comes back without it,
    // 8.
    EXPECT_EQ(cch, 8u);
    EXPECT_EQ(std::wstring(szClass), L"");
    EXPECT_EQ(cchClass, 0u);
    EXPECT_EQ(ft.dwLowDateTime | ft.dwHighDateTime, 0u);
    cch = 16;
    // Seven subkeys have the indexes 0 to 6, so 7 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExW(parent.get(), 7, szName, &cch, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
}

// Runs a table of calls that must fail with one exact code, apart from closing a predefined key,
// which succeeds. The handles used differ in their rights: readOnly cannot write and setOnly can
// do nothing but set values.
TEST(RegistryTest, RefusedCalls) {
    Key readOnly, setOnly, sub;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Refused\\Existing", &sub), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Software\\Refused", &readOnly, KEY_READ), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Software\\Refused", &setOnly, KEY_SET_VALUE),
              ERROR_SUCCESS);
    // A valid handle of another kind: the registry calls must check what a handle refers to and
    // not just whether it exists.
    HANDLE hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const HKEY hBogus = reinterpret_cast<HKEY>(static_cast<intptr_t>(0x1234));
    // One unit more than the longest name allowed; the 255-unit name is tried after the table.
    const std::wstring strLongName(256, L'k');
    const std::wstring strLongValue(16384, L'v');
    // Shared by the calls that return a handle and checked after each row, so it must still be
    // null when the table ends.
    HKEY h = nullptr;
    DWORD cb = 4;
    DWORD dw = 0;
    wchar_t szName[8];
    DWORD cch = 8;
    const struct {
        const char* pszCall;
        std::function<LSTATUS()> call;
        LSTATUS lExpected;
    } cases[] = {
        {"unknown handle", [&] { return RegOpenKeyExW(hBogus, L"", 0, KEY_READ, &h); },
         ERROR_INVALID_HANDLE},
        {"event handle",
         [&] { return RegQueryValueExW(hEvent, L"", nullptr, nullptr, nullptr, &cb); },
         ERROR_INVALID_HANDLE},
        {"close unknown", [&] { return RegCloseKey(hBogus); }, ERROR_INVALID_HANDLE},
        {"close predefined", [&] { return RegCloseKey(HKEY_LOCAL_MACHINE); }, ERROR_SUCCESS},
        {"no result pointer",
         [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_READ, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"both views",
         [&] {
             return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0,
                                  KEY_READ | KEY_WOW64_32KEY | KEY_WOW64_64KEY, &h);
         },
         ERROR_INVALID_PARAMETER},
        {"leading separator",
         [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"\\Software", 0, KEY_READ, &h); },
         ERROR_BAD_PATHNAME},
        {"doubled separator",
         [&] { return RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\\\Refused", 0, KEY_READ, &h); },
         ERROR_BAD_PATHNAME},
        {"separator alone",
         [&] {
             return RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"\\", 0, nullptr, 0, KEY_READ, nullptr, &h,
                                    nullptr);
         },
         ERROR_BAD_PATHNAME},
        {"key name too long",
         [&] {
             // The handle has no right to create either, yet the expected code is the one for the
             // parameter: the length is checked before the rights.
             return RegCreateKeyExW(readOnly.get(), strLongName.c_str(), 0, nullptr, 0, KEY_READ,
                                    nullptr, &h, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"null subkey to create",
         [&] {
             return RegCreateKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0, KEY_READ, nullptr,
                                    &h, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"volatile key",
         [&] {
             // Option 1 is REG_OPTION_VOLATILE. It is refused even though the key exists and would
             // merely be opened.
             return RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, nullptr, 1, KEY_READ,
                                    nullptr, &h, nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"data without size",
         [&] {
             // A buffer without a size gives the call no capacity to respect, so it is refused
             // instead of written to.
             return RegQueryValueExW(readOnly.get(), L"", nullptr, nullptr,
                                     reinterpret_cast<BYTE*>(&dw), nullptr);
         },
         ERROR_INVALID_PARAMETER},
        {"size without data",
         [&] { return RegSetValueExW(setOnly.get(), L"x", 0, REG_BINARY, nullptr, 4); },
         ERROR_INVALID_PARAMETER},
        {"value name too long", [&] { return SetDword(setOnly.get(), strLongValue.c_str(), 1); },
         ERROR_INVALID_PARAMETER},
        {"null subkey to delete", [&] { return RegDeleteKeyW(HKEY_LOCAL_MACHINE, nullptr); },
         ERROR_INVALID_PARAMETER},
        {"null name buffer",
         [&] {
             return RegEnumKeyExW(readOnly.get(), 0, nullptr, &cch, nullptr, nullptr, nullptr,
                                  nullptr);
         },
         ERROR_INVALID_PARAMETER},
        // The rights of the handle.
        {"set on a read handle", [&] { return SetDword(readOnly.get(), L"x", 1); },
         ERROR_ACCESS_DENIED},
        {"delete value on a read handle", [&] { return RegDeleteValueW(readOnly.get(), L"x"); },
         ERROR_ACCESS_DENIED},
        {"create on a read handle",
         [&] {
             // New does not exist, so the call would have to create it. The same handle may open
             // an existing key through RegCreateKeyExW, as shown after the table.
             return RegCreateKeyExW(readOnly.get(), L"New", 0, nullptr, 0, KEY_READ, nullptr, &h,
                                    nullptr);
         },
         ERROR_ACCESS_DENIED},
        {"query on a set handle",
         [&] { return RegQueryValueExW(setOnly.get(), L"", nullptr, nullptr, nullptr, &cb); },
         ERROR_ACCESS_DENIED},
        {"enumerate on a set handle",
         [&] {
             return RegEnumKeyExW(setOnly.get(), 0, szName, &cch, nullptr, nullptr, nullptr,
                                  nullptr);
         },
         ERROR_ACCESS_DENIED},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), c.lExpected) << c.pszCall;
        // A refused call must not hand out a handle, which nobody here would close.
        EXPECT_EQ(h, nullptr) << c.pszCall;
    }
    // Opening an existing key needs no right to create; a 255-unit name is
    // allowed.
    Key existing, longest;
    EXPECT_EQ(Create(readOnly.get(), L"existing", &existing), ERROR_SUCCESS);
    // The name passes the length check at 255 units, and the missing right to create is what stops
    // the call.
    EXPECT_EQ(Create(setOnly.get(), std::wstring(255, L'k').c_str(), &longest),
              ERROR_ACCESS_DENIED);
    Key writable;
    // Access is decided anew for each handle: opening the same key through a read-only handle can
    // give a writable one.
    ASSERT_EQ(Open(readOnly.get(), L"", &writable, c_dwReadWrite), ERROR_SUCCESS);
    EXPECT_EQ(Create(writable.get(), std::wstring(255, L'k').c_str(), &longest), ERROR_SUCCESS);
    CloseHandle(hEvent);
}

TEST(RegistryTest, AMissingHiveReadsAsEmptyUntilAWriteCreatesIt) {
    Key key;
    LSTATUS lResult = 0;
    wchar_t szName[8];
    DWORD cch = 8;
    // With no hive file, reading calls must answer as if the hive existed with nothing but an
    // empty root, not with an error about the file.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, L"Software", &key), ERROR_FILE_NOT_FOUND);
    Query(HKEY_LOCAL_MACHINE, L"v", nullptr, &lResult);
    EXPECT_EQ(lResult, ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(
        RegEnumKeyExW(HKEY_LOCAL_MACHINE, 0, szName, &cch, nullptr, nullptr, nullptr, nullptr),
        ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegDeleteValueW(HKEY_LOCAL_MACHINE, L"v"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, L""), ERROR_ACCESS_DENIED);
    Key root;
    // The root can be opened for writing before the hive exists. Opening alone must not create it,
    // and the next check finds not even the registry folder.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"", &root, c_dwReadWrite), ERROR_SUCCESS);
    EXPECT_TRUE(FolderEntries(QZPLAT::PlatformRoot()).empty());

    // The first write through the root handle opened earlier creates the folder and the hive, so
    // that handle must not be tied to the missing file.
    ASSERT_EQ(SetDword(root.get(), L"v", 5), ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(HKEY_LOCAL_MACHINE, L"V"), 5u);
    // The hive and its kept log, nothing else (no temporary file left).
    EXPECT_EQ(FolderEntries(RegistryFolder()),
              (std::set<std::string>{"HKLM.db", "HKLM.db-shm", "HKLM.db-wal"}));
}

TEST(RegistryTest, AHiveFileThatGoesIsNoticed) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Gone", &key), ERROR_SUCCESS);
    // Stored in the root, because the root exists in any hive, while Software\\Gone goes with the
    // file.
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"v", 1), ERROR_SUCCESS);
    // An unlinked file stays usable through descriptors that are already open. A connection kept
    // without a check of the path would therefore still read 1 for v.
    for (const char* pszName : {"HKLM.db", "HKLM.db-wal", "HKLM.db-shm"})
        ASSERT_EQ(unlink((RegistryFolder() + "/" + pszName).c_str()), 0) << pszName;
    LSTATUS lResult = 0;
    Query(HKEY_LOCAL_MACHINE, L"v", nullptr, &lResult);
    EXPECT_EQ(lResult, ERROR_FILE_NOT_FOUND);
    // The key belonged to the removed hive, so its handle counts as deleted, while the root handle
    // goes on working.
    EXPECT_EQ(SetDword(key.get(), L"v", 2), ERROR_KEY_DELETED);
    // A new hive in its place is used, not the removed one.
    ASSERT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"v", 3), ERROR_SUCCESS);
    EXPECT_EQ(QueryDword(HKEY_LOCAL_MACHINE, L"v"), 3u);
    // The old handle must not attach itself to the new hive.
    EXPECT_EQ(SetDword(key.get(), L"v", 2), ERROR_KEY_DELETED);
}

// Runs body in a child without a platform root; the child's exit code is
// body's result.
int WithoutRoot(const std::function<int()>& body) {
    // The variable is removed inside the child, so the tests that run later in this process keep
    // their root.
    return QZTEST::ForkChild([&] {
               unsetenv("TERNAVO_PLATFORM_ROOT");
               return body();
           })
        .Wait();
}

TEST(RegistryTest, UserHiveLivesInTheUserStateFolder) {
    QZTEST::TempDir dir;
    // STATE is a marker for the absolute folder below dir, whose path is known just at run time.
    // The other two rows expect the default below HOME.
    const struct {
        const char* pszStateHome;  // null: unset
        std::string strExpected;
    } cases[] = {
        {"STATE", dir / "state/ternavo/registry"},
        {nullptr, dir / "home/.local/state/ternavo/registry"},
        {"relative/state", dir / "home/.local/state/ternavo/registry"},  // not absolute: ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strExpected);
        const int nResult = WithoutRoot([&] {
            setenv("HOME", (dir / "home").c_str(), 1);
            if (c.pszStateHome == nullptr)
                unsetenv("XDG_STATE_HOME");
            else if (std::strcmp(c.pszStateHome, "STATE") == 0)
                setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
            else
                setenv("XDG_STATE_HOME", c.pszStateHome, 1);
            Key key;
            const LSTATUS lResult = Create(HKEY_CURRENT_USER, L"Software\\T", &key);
            // The offset sets a registry error apart from other exit codes: ERROR_ACCESS_DENIED,
            // 5, arrives as 105. Exit codes hold eight bits, so this works for results up to 155.
            return lResult == ERROR_SUCCESS ? 0 : 100 + static_cast<int>(lResult);
        });
        EXPECT_EQ(nResult, 0);
        // Both the hive and its folder must be closed to other users.
        EXPECT_EQ(ModeOf(c.strExpected + "/HKCU.db"), 0600u);
        EXPECT_EQ(ModeOf(c.strExpected), 0700u);
        // The last two rows expect the same path. Without the removal, the third could pass on the
        // hive that the second had left.
        QZTEST::RemoveTree(dir / "home");
        QZTEST::RemoveTree(dir / "state");
    }
}

TEST(RegistryTest, MachineHiveLivesInVarLib) {
    // Nothing may touch the system's folders: the hive is found missing, and
    // creating it fails at its first folder.
    static std::vector<std::string> s_paths;
    // The comparison has to be made in the child, because the paths are recorded in its copy of
    // s_paths and the parent's stays empty. The codes 1 to 3 tell which step failed.
    const int nResult = WithoutRoot([&] {
        // The replacements are plain function pointers, so their lambdas cannot capture, and the
        // list they fill is static for that reason.
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.faccessat)> access(
            &QZPLAT::g_sys.faccessat, [](int, const char* pszPath, int, int) {
                s_paths.push_back(pszPath);
                errno = ENOENT;
                return -1;
            });
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.mkdir)> mkdir(&QZPLAT::g_sys.mkdir,
                                                                   [](const char* pszPath, mode_t) {
                                                                       s_paths.push_back(pszPath);
                                                                       // This error must come out of Create as
                                                                       // ERROR_ACCESS_DENIED.
                                                                       errno = EACCES;
                                                                       return -1;
                                                                   });
        Key key;
        if (Open(HKEY_LOCAL_MACHINE, L"Software", &key) != ERROR_FILE_NOT_FOUND) return 1;
        if (Create(HKEY_LOCAL_MACHINE, L"Software", &key) != ERROR_ACCESS_DENIED) return 2;
        // Open and Create each look for the hive once. Create then starts with the topmost folder,
        // /var, and must stop there when mkdir fails.
        const std::vector<std::string> expected = {"/var/lib/ternavo/registry/HKLM.db",
                                                   "/var/lib/ternavo/registry/HKLM.db", "/var"};
        return s_paths == expected ? 0 : 3;
    });
    EXPECT_EQ(nResult, 0);
}

TEST(RegistryTest, AHiveTheUserCannotWriteIsReadOnly) {
    Key key;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, L"Software\\Shared", &key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), L"v", 9), ERROR_SUCCESS);
    const std::string strRoot = QZPLAT::PlatformRoot();
    // The other user must be able to pass through the root folder to reach the hive, which is
    // readable for everyone.
    ASSERT_EQ(chmod(strRoot.c_str(), 0755), 0);
    const int nReader = QZTEST::RunAsNobody([] {
        int nFailures = 0;
        Key readable;
        if (Open(HKEY_LOCAL_MACHINE, L"Software\\Shared", &readable) != ERROR_SUCCESS) return 1;
        DWORD dw = 0;
        DWORD cb = 4;
        if (RegQueryValueExW(readable.get(), L"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&dw),
                             &cb) != ERROR_SUCCESS ||
            dw != 9)
            return 2;
        Key other;
        // The root has no value v, as v was set in Software\\Shared. Deleting it must still be
        // refused for lack of rights and not reported as missing.
        const LSTATUS aResults[] = {
            Open(HKEY_LOCAL_MACHINE, L"Software\\Shared", &other, c_dwReadWrite),
            Create(HKEY_LOCAL_MACHINE, L"Software\\Shared", &other),
            SetDword(HKEY_LOCAL_MACHINE, L"v", 1),
            RegDeleteValueW(HKEY_LOCAL_MACHINE, L"v"),
            RegDeleteKeyW(HKEY_LOCAL_MACHINE, L"Software\\Shared"),
        };
        // Adds one for each call that was not refused, so an exit code of 12 means that two of the
        // five gave another result.
        for (LSTATUS lResult : aResults) nFailures += lResult != ERROR_ACCESS_DENIED;
        return nFailures == 0 ? 0 : 10 + nFailures;
    });
    EXPECT_EQ(nReader, 0);
    // Without even the right to read, reading is refused too.
    ASSERT_EQ(chmod(strRoot.c_str(), 0700), 0);
    EXPECT_EQ(QZTEST::RunAsNobody([] {
                  Key readable;
                  // The result code itself is the exit code; ERROR_ACCESS_DENIED is 5 and fits.
                  return static_cast<int>(Open(HKEY_LOCAL_MACHINE, L"Software\\Shared", &readable));
              }),
              ERROR_ACCESS_DENIED);
}

// SQLite's own opens, seen through its system-call table.
std::vector<int> g_aSqliteOpenFlags;
// Notes the flags and passes the call on unchanged, so SQLite works as usual. It has a fixed third
// parameter because SQLite calls its open entry with a path, flags and a mode.
int RecordingOpen(const char* pszPath, int nFlags, int nMode) {
    g_aSqliteOpenFlags.push_back(nFlags);
    return open(pszPath, nFlags, nMode);
}

TEST(RegistryTest, EveryFileIsOpenedCloseOnExec) {
    sqlite3_vfs* pVfs = sqlite3_vfs_find(nullptr);
    ASSERT_NE(pVfs, nullptr);
    // Must be in place before the hive is first opened, since files that are already open would
    // not be recorded.
    ASSERT_EQ(
        pVfs->xSetSystemCall(pVfs, "open", reinterpret_cast<sqlite3_syscall_ptr>(RecordingOpen)),
        SQLITE_OK);
    static std::vector<int> s_ownFlags;
    {
        QZPLAT::ScopedSysCall<decltype(QZPLAT::g_sys.open)> own(
            &QZPLAT::g_sys.open, [](const char* pszPath, int nFlags, mode_t mode) {
                s_ownFlags.push_back(nFlags);
                // Calls the real function directly; going through g_sys.open would lead back into
                // this lambda.
                return QZPLAT::RealSysCalls().open(pszPath, nFlags, mode);
            });
        Key key;
        ASSERT_EQ(Create(HKEY_CURRENT_USER, L"Software\\Fds", &key), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(key.get(), L"v", 1), ERROR_SUCCESS);
        EXPECT_EQ(QueryDword(key.get(), L"v"), 1u);
    }
    // A null function makes SQLite return to its default, so later tests do not go through
    // RecordingOpen.
    pVfs->xSetSystemCall(pVfs, "open", nullptr);
    // The hive, its log and index, the temporary hive; the folder for fsync.
    EXPECT_GE(g_aSqliteOpenFlags.size(), 3u);
    EXPECT_GE(s_ownFlags.size(), 1u);
    // A descriptor without O_CLOEXEC would stay open in programs that this process starts with
    // exec.
    for (int nFlags : g_aSqliteOpenFlags) EXPECT_NE(nFlags & O_CLOEXEC, 0) << std::hex << nFlags;
    for (int nFlags : s_ownFlags) EXPECT_NE(nFlags & O_CLOEXEC, 0) << std::hex << nFlags;
}

TEST(RegistryTest, AFailedCreationLeavesNothingBehind) {
    // The injected functions are plain pointers without captures, so they get the error to report
    // from here.
    static int s_nErrno;
    const struct {
        const char* pszCall;
        int nErrno;
        void (*inject)();
        LSTATUS lExpected;
    } cases[] = {
        {"rename", ENOSPC,
         [] {
             // Fails the step that moves the finished hive into place, when a temporary file
             // already exists and has to be removed again.
             QZPLAT::g_sys.renameat2 = [](int, const char*, int, const char*, unsigned) {
                 errno = s_nErrno;
                 return -1;
             };
         },
         ERROR_DISK_FULL},
        {"open", EMFILE,
         [] {
             // Fails the registry code's own opens with EMFILE, which must be reported as
             // ERROR_TOO_MANY_OPEN_FILES.
             QZPLAT::g_sys.open = [](const char*, int, mode_t) {
                 errno = s_nErrno;
                 return -1;
             };
         },
         ERROR_TOO_MANY_OPEN_FILES},
    };
    for (const auto& c : cases) {
        // The whole table is copied and put back, whichever entry inject replaces, so the next row
        // starts with the real calls.
        const QZPLAT::SysCalls saved = QZPLAT::g_sys;
        s_nErrno = c.nErrno;
        c.inject();
        EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"v", 1), c.lExpected) << c.pszCall;
        QZPLAT::g_sys = saved;
        EXPECT_EQ(FolderEntries(RegistryFolder()), std::set<std::string>{}) << c.pszCall;
    }
    // The earlier failures must not be remembered: the same call succeeds once the system calls
    // work again.
    EXPECT_EQ(SetDword(HKEY_LOCAL_MACHINE, L"v", 1), ERROR_SUCCESS);
}

TEST(RegistryTest, ProcessesAndThreadsShareTheHive) {
    constexpr int c_nProcesses = 4;
    constexpr int c_nThreads = 3;
    constexpr DWORD c_dwRounds = 40;
    // The parent's own connection to the user's hive is open when it forks;
    // the machine's hive does not exist yet, so the children race to
    // create it.
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, L"parent", 1), ERROR_SUCCESS);
    // Serves as a starting gate. Nothing is sent through it; the children wait for its end, which
    // comes when the last write end is closed.
    QZTEST::Pipe go;
    std::vector<QZTEST::Child> children;
    for (int nProcess = 0; nProcess < c_nProcesses; ++nProcess) {
        children.push_back(QZTEST::ForkChild([&, nProcess] {
            // A child inherits the write end as well. If it kept its copy open, the end of the
            // pipe would not come and Receive would go on waiting.
            go.CloseWrite();
            go.Receive();
            // An SQLite connection must not be carried across a fork, so this checks that the
            // child can use the hive although the parent had it open.
            if (QueryDword(HKEY_CURRENT_USER, L"parent") != 1) return 1;
            if (SetDword(HKEY_CURRENT_USER, (L"child" + std::to_wstring(nProcess)).c_str(), 1) !=
                ERROR_SUCCESS)
                return 2;
            // Keeps the first failure among the threads. The exchange succeeds just while the
            // value is still ERROR_SUCCESS, so later errors do not replace the cause.
            std::atomic<LSTATUS> lFirstFailure{ERROR_SUCCESS};
            auto fail = [&](LSTATUS lResult) {
                LSTATUS lNone = ERROR_SUCCESS;
                if (lResult != ERROR_SUCCESS) lFirstFailure.compare_exchange_strong(lNone, lResult);
            };
            std::vector<std::thread> threads;
            for (int nThread = 0; nThread < c_nThreads; ++nThread) {
                // nThread is captured by value, because the loop changes it while the thread is
                // running.
                threads.emplace_back([&, nThread] {
                    // Process 2 and thread 1 give P2T1. That is both the name of the thread's own
                    // key, Software\\Conc\\P2\\P2T1, and the name of its value in the shared key.
                    const std::wstring strMine =
                        L"P" + std::to_wstring(nProcess) + L"T" + std::to_wstring(nThread);
                    for (DWORD i = 0; i < c_dwRounds; ++i) {
                        // The handles are opened and closed in each round, so creating and opening
                        // compete as well as writing.
                        Key own, shared;
                        fail(Create(
                            HKEY_LOCAL_MACHINE,
                            (L"Software\\Conc\\P" + std::to_wstring(nProcess) + L"\\" + strMine)
                                .c_str(),
                            &own));
                        fail(Create(HKEY_LOCAL_MACHINE, L"Software\\Conc\\Shared", &shared));
                        // Without both handles the remaining calls have nothing to work on; the
                        // failure has already been noted.
                        if (own.get() == nullptr || shared.get() == nullptr) return;
                        fail(SetDword(own.get(), L"n", i));
                        fail(SetDword(shared.get(), strMine.c_str(), i));
                        // No other thread writes this name, so another number here means that a
                        // write to the shared key was lost or mixed up.
                        if (QueryDword(shared.get(), strMine.c_str()) != i)
                            fail(ERROR_INVALID_DATA);
                    }
                });
            }
            // The threads use locals of this function by reference, so they have to end before the
            // result is read and the function returns.
            for (std::thread& t : threads) t.join();
            return static_cast<int>(lFirstFailure.load());
        }));
    }
    go.CloseRead();
    go.CloseWrite();  // every child starts at once, also the hive's creation
    for (QZTEST::Child& child : children) EXPECT_EQ(child.Wait(), 0);

    // The parent reads through the access it had before the fork and must see what the children
    // wrote.
    for (int nProcess = 0; nProcess < c_nProcesses; ++nProcess)
        EXPECT_EQ(QueryDword(HKEY_CURRENT_USER, (L"child" + std::to_wstring(nProcess)).c_str()),
                  1u);
    Key conc, shared;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, L"Software\\Conc", &conc), ERROR_SUCCESS);
    EXPECT_EQ(SubKeys(conc.get()),
              (std::vector<std::wstring>{L"P0", L"P1", L"P2", L"P3", L"Shared"}));
    ASSERT_EQ(Open(conc.get(), L"Shared", &shared), ERROR_SUCCESS);
    for (int nProcess = 0; nProcess < c_nProcesses; ++nProcess) {
        for (int nThread = 0; nThread < c_nThreads; ++nThread) {
            const std::wstring strMine =
                L"P" + std::to_wstring(nProcess) + L"T" + std::to_wstring(nThread);
            Key own;
            ASSERT_EQ(Open(conc.get(), (L"P" + std::to_wstring(nProcess) + L"\\" + strMine).c_str(),
                           &own),
                      ERROR_SUCCESS);
            // The rounds count from 0 to 39, so the last write leaves 39 in both places.
            EXPECT_EQ(QueryDword(own.get(), L"n"), c_dwRounds - 1);
            EXPECT_EQ(QueryDword(shared.get(), strMine.c_str()), c_dwRounds - 1);
        }
    }
}

}  // namespace
