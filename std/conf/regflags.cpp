// The registry store of configuration flags: every flag is a value of one
// key under HKEY_LOCAL_MACHINE, and the text reader of registry values.
//
// The store holds no handle while idle: every operation opens its key, works
// and closes it, so it holds no lock and any thread may use it.  Types are
// checked on load: a number is read only from a value of a numeric type
// that fits, text only from REG_SZ or REG_EXPAND_SZ, bytes only from
// REG_BINARY; a value of another type gives the default.
#include <windows.h>

#include <cstring>
#include <cwchar>
#include <string>

#include "flags_base.h"
#include "std/base/chunk.h"
#include "std/conf/configflags.h"
#include "std/err/error.h"
#include "std/err/syserr.h"
#include "std/time/measurer.h"

namespace QZSTDCONF {
namespace {

// Keeps flags as registry values and turns a failed registry call into a default or a false result
// instead of an exception for the caller. The store's operations pass their work as a lambda to
// RunFlagOperation; inside it CheckRegResult throws on a bad result, RegKey closes the key during
// unwinding, and the failure ends as a trace. Loads start from the default and replace it only
// after a complete read. Saves go through DoWrite, which creates the key when it is absent. The
// text load relies on QueryRegStringValue, which reports errors as a return code and can be used
// without the store.
constexpr REGSAM c_samRead = KEY_READ;
constexpr REGSAM c_samReadWrite = KEY_READ | KEY_WRITE;
// The longest subkey name the deletion enumerates, with its terminator.
constexpr DWORD c_cchSubkeyName = 1041;

// Throws for anything but ERROR_SUCCESS, so a body can list its steps without testing each one.
// The default arguments are evaluated at the call, so the error carries the caller's file and
// line. The code here also passes it fixed error codes to reject a value itself.
void CheckRegResult(LONG lResult, const char* szFile = __builtin_FILE(),
                    int32_t nLine = __builtin_LINE()) {
    if (lResult != ERROR_SUCCESS) {
        QZSTD_ThrowWin32ErrorCode(static_cast<uint32_t>(lResult), false, szFile, nLine);
    }
}

// An open key, closed when the holder ends.
class RegKey {
public:
    RegKey() = default;
    // Not copyable, because two holders of one handle would both close it.
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    ~RegKey() {
        if (m_hKey != nullptr) {
            RegCloseKey(m_hKey);
        }
    }
    // For a holder that is still empty: a second open through it would overwrite the first handle,
    // which then would never be closed.
    HKEY* Out() { return &m_hKey; }
    HKEY Get() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

// Reads a numeric value of the types listed, of at most cbMax bytes, into
// the low-order bytes of a zeroed number.
template <class T>
T QueryNumber(HKEY hKey, const wchar_t* szwName, std::initializer_list<DWORD> types) {
    unsigned char abData[sizeof(T)] = {};
    DWORD dwType = REG_NONE;
    DWORD cbData = sizeof(abData);
    CheckRegResult(RegQueryValueExW(hKey, szwName, nullptr, &dwType, abData, &cbData));
    bool bTypeOk = false;
    for (DWORD dw : types) {
        bTypeOk = bTypeOk || dw == dwType;
    }
    if (!bTypeOk) {
        CheckRegResult(ERROR_BAD_CONFIGURATION);
    }
    T value = 0;
    std::memcpy(&value, abData, sizeof(value));  // little-endian: low-order bytes first
    return value;
}

// Deletes the key szwSubKey below hParent with everything below it ("":
// hParent's own key).  The Win32 result of the first step that fails.
LONG DeleteKeyTree(HKEY hParent, const wchar_t* szwSubKey) {
    HKEY hKey = nullptr;
    LONG lResult = RegOpenKeyExW(hParent, szwSubKey, 0, c_samReadWrite, &hKey);
    if (lResult != ERROR_SUCCESS) {
        return lResult;
    }
    for (;;) {
        wchar_t szwName[c_cchSubkeyName] = {};
        DWORD cchName = c_cchSubkeyName - 1;
        // Index 0 each time: the subkey found in the previous pass is gone, so the next one has
        // moved to the front. Counting the index up would skip keys. Any enumeration error ends
        // the loop, not just the end of the list; if subkeys remain, the delete after the loop
        // reports it.
        if (RegEnumKeyExW(hKey, 0, szwName, &cchName, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
        lResult = DeleteKeyTree(hKey, szwName);
        if (lResult != ERROR_SUCCESS) {
            RegCloseKey(hKey);
            return lResult;
        }
    }
    RegCloseKey(hKey);
    return RegDeleteKeyW(hParent, szwSubKey);
}

class RegistryConfigFlagsImpl : public ConfigFlagsBase<RegistryConfigFlagsImpl> {
public:
    // The double forms come from the base: both stay visible beside the
    // forms overridden here.
    using ConfigFlagsBase<RegistryConfigFlagsImpl>::LoadFlag;
    using ConfigFlagsBase<RegistryConfigFlagsImpl>::SaveFlag;

    explicit RegistryConfigFlagsImpl(std::wstring wstrKeyPath)
        : m_wstrKeyPath(std::move(wstrKeyPath)) {}

    bool RemoveStorage() override {
        QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwFlagsTraceModule,
                                                "QZSTDCONF::RegistryConfigFlagsImpl::RemoveStorage",
                                                QZSTDTRC::c_nLevelFull);
        return RunFlagOperation(
            [&] {
                RegKey key;
                CheckRegResult(RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_wstrKeyPath.c_str(), 0,
                                             c_samReadWrite, key.Out()));
                // The empty name makes the helper open this same key again, empty it and then
                // delete it through the handle held here. A missing key already fails at the open
                // above, so removing absent storage returns false.
                CheckRegResult(DeleteKeyTree(key.Get(), L""));
            },
            5, "QZSTDCONF::RegistryConfigFlagsImpl::RemoveStorage");
    }

    bool RemoveFlag(const wchar_t* szwName) override {
        TraceFlagEntry("QZSTDCONF::RegistryConfigFlagsImpl::RemoveFlag", szwName);
        return RunFlagOperation(
            [&] {
                CheckFlagName(szwName);
                RegKey key;
                OpenKey(c_samReadWrite, key);
                CheckRegResult(RegDeleteValueW(key.Get(), szwName));
            },
            5, "QZSTDCONF::RegistryConfigFlagsImpl::RemoveFlag");
    }

    QZSTD::MemoryChunk* LoadFlag(const wchar_t* szwName, QZSTD::MemoryChunk* pDefault) override {
        // The default is copied up front, so the result is a new chunk on success and on failure
        // alike, not pDefault itself.
        std::string strValue = ChunkBytes(pDefault);
        RunFlagOperation(
            [&] {
                CheckFlagName(szwName);
                RegKey key;
                OpenKey(c_samRead, key);
                DWORD dwType = REG_NONE;
                DWORD cbData = 0;
                CheckRegResult(
                    RegQueryValueExW(key.Get(), szwName, nullptr, &dwType, nullptr, &cbData));
                std::string strRead;
                // A zero-length value skips the type check and replaces the default with no bytes,
                // so the caller gets null rather than the default.
                if (cbData != 0) {
                    if (dwType != REG_BINARY) {
                        CheckRegResult(ERROR_BAD_CONFIGURATION);
                    }
                    strRead.resize(cbData);
                    CheckRegResult(RegQueryValueExW(key.Get(), szwName, nullptr, &dwType,
                                                    reinterpret_cast<BYTE*>(strRead.data()),
                                                    &cbData));
                    // The value may have shrunk since its size was asked, so the length is cut to
                    // what was read. If it has grown, the second query fails and the default
                    // stays.
                    strRead.resize(cbData);
                }
                // Last step of the body: a throw anywhere before it leaves the default in
                // strValue.
                strValue.swap(strRead);
            },
            5, "QZSTDCONF::RegistryConfigFlagsImpl::LoadFlag");
        return LoadedChunk(szwName, strValue, "QZSTDCONF::RegistryConfigFlagsImpl::LoadFlag");
    }

    std::wstring LoadFlag(const wchar_t* szwName, const wchar_t* szwDefault) override {
        std::wstring wstrValue = szwDefault != nullptr ? szwDefault : L"";
        RunFlagOperation(
            [&] {
                CheckFlagName(szwName);
                RegKey key;
                OpenKey(c_samRead, key);
                std::wstring wstrRead;
                // REG_EXPAND_SZ text comes back as stored, with its environment variables not
                // expanded.
                CheckRegResult(QZSTD::QueryRegStringValue(key.Get(), wstrRead, szwName));
                wstrValue.swap(wstrRead);
            },
            5, "QZSTDCONF::RegistryConfigFlagsImpl::LoadFlag");
        TraceFlagValue(true, szwName, wstrValue.c_str());
        return wstrValue;
    }

    uint64_t LoadFlag(const wchar_t* szwName, uint64_t qwDefault) override {
        uint64_t qwValue = qwDefault;
        RunFlagOperation(
            [&] {
                CheckFlagName(szwName);
                RegKey key;
                OpenKey(c_samRead, key);
                // REG_DWORD is accepted too, so a flag saved through the 32-bit form loads here
                // with its upper half zero. The assignment happens only if the query returns,
                // which keeps the default on failure.
                qwValue =
                    QueryNumber<uint64_t>(key.Get(), szwName, {REG_QWORD, REG_DWORD, REG_BINARY});
            },
            5, "QZSTDCONF::RegistryConfigFlagsImpl::LoadFlag");
        TraceFlagValue(true, szwName, qwValue);
        return qwValue;
    }

    uint32_t LoadFlag(const wchar_t* szwName, uint32_t dwDefault) override {
        uint32_t dwValue = dwDefault;
        RunFlagOperation(
            [&] {
                CheckFlagName(szwName);
                RegKey key;
                OpenKey(c_samRead, key);
                // REG_QWORD is not listed: a flag saved through the 64-bit form, even with the
                // value 7, holds 8 bytes, does not fit and gives the default.
                dwValue = QueryNumber<uint32_t>(key.Get(), szwName, {REG_DWORD, REG_BINARY});
            },
            5, "QZSTDCONF::RegistryConfigFlagsImpl::LoadFlag");
        TraceFlagValue(true, szwName, dwValue);
        return dwValue;
    }

    void SaveFlag(const wchar_t* szwName, QZSTD::MemoryChunk* pValue) override {
        const std::string strBytes = ChunkBytes(pValue);
        TraceFlagBytes(false, szwName, strBytes.size());
        DoWrite(szwName, REG_BINARY, strBytes.data(), strBytes.size());
    }

    void SaveFlag(const wchar_t* szwName, const wchar_t* szwValue) override {
        const wchar_t* szwText = szwValue != nullptr ? szwValue : L"";
        TraceFlagValue(false, szwName, szwText);
        // The terminator is stored as well, so an empty text still takes one wchar_t and
        // IsExistFlag finds it.
        DoWrite(szwName, REG_SZ, szwText, (std::wcslen(szwText) + 1) * sizeof(wchar_t));
    }

    void SaveFlag(const wchar_t* szwName, uint64_t qwValue) override {
        TraceFlagValue(false, szwName, qwValue);
        DoWrite(szwName, REG_QWORD, &qwValue, sizeof(qwValue));
    }

    void SaveFlag(const wchar_t* szwName, uint32_t dwValue) override {
        TraceFlagValue(false, szwName, dwValue);
        DoWrite(szwName, REG_DWORD, &dwValue, sizeof(dwValue));
    }

    bool IsExistFlag(const wchar_t* szwName) override {
        TraceFlagEntry("QZSTDCONF::RegistryConfigFlagsImpl::IsExistFlag", szwName);
        return RunFlagOperation(
            [&] {
                CheckFlagName(szwName);
                RegKey key;
                OpenKey(c_samRead, key);
                DWORD cbData = 0;
                CheckRegResult(
                    RegQueryValueExW(key.Get(), szwName, nullptr, nullptr, nullptr, &cbData));
                // An empty value counts as absent, so a flag saved from a null chunk, which writes
                // zero bytes, is reported as not existing. The type is not looked at.
                if (cbData == 0) {
                    CheckRegResult(ERROR_FILE_NOT_FOUND);
                }
            },
            5, "QZSTDCONF::RegistryConfigFlagsImpl::IsExistFlag");
    }

private:
    void OpenKey(REGSAM sam, RegKey& key) {
        CheckRegResult(RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_wstrKeyPath.c_str(), 0, sam, key.Out()));
    }

    // The common end of the typed saves. The result of RunFlagOperation is dropped, so a caller
    // learns of a failed save only from the trace or by loading the flag again.
    void DoWrite(const wchar_t* szwName, DWORD dwType, const void* pData, size_t cbData) {
        RunFlagOperation(
            [&] {
                CheckFlagName(szwName);
                // RegSetValueExW takes a 32-bit size; without this check 0x100000000 bytes would
                // be cast to 0 and an empty value saved.
                if (cbData > 0xFFFFFFFFu) {
                    CheckRegResult(ERROR_INVALID_PARAMETER);
                }
                RegKey key;
                // Creates the key or opens the existing one, so the first save sets up the
                // storage. The loads only open it, and a key that was never created gives them the
                // default.
                CheckRegResult(RegCreateKeyExW(HKEY_LOCAL_MACHINE, m_wstrKeyPath.c_str(), 0,
                                               nullptr, REG_OPTION_NON_VOLATILE, c_samReadWrite,
                                               nullptr, key.Out(), nullptr));
                CheckRegResult(RegSetValueExW(key.Get(), szwName, 0, dwType,
                                              static_cast<const BYTE*>(pData),
                                              static_cast<DWORD>(cbData)));
            },
            5, "QZSTDCONF::RegistryConfigFlagsImpl::SaveFlag");
    }

    // Fixed at construction, which lets concurrent operations read it without a lock.
    const std::wstring m_wstrKeyPath;
};

}  // namespace

QZSTD::ConfigFlags* NewRegistryConfigFlags(const std::wstring& wstrKeyPath) {
    // The registry is not touched here, so a missing or inaccessible key shows only in the later
    // operations.
    return new QZSTD::RcClassImpl<RegistryConfigFlagsImpl, 1>(wstrKeyPath);
}

}  // namespace QZSTDCONF

// Asks for the size first, then reads into a buffer of that size. wstrValue is cleared at once and
// filled only on success, so after an error it is empty and does not keep its old text. A
// zero-length value of any type succeeds with an empty text.
LONG QZSTD::QueryRegStringValue(HKEY hKey, std::wstring& wstrValue, const wchar_t* szwValueName) {
    wstrValue.clear();
    DWORD dwType = REG_NONE;
    DWORD cbData = 0;
    LONG lResult = RegQueryValueExW(hKey, szwValueName, nullptr, &dwType, nullptr, &cbData);
    if (lResult != ERROR_SUCCESS) {
        return lResult;
    }
    if (cbData == 0) {
        return ERROR_SUCCESS;
    }
    if (dwType != REG_SZ && dwType != REG_EXPAND_SZ) {
        return ERROR_BAD_CONFIGURATION;
    }
    // Stored text need not end with a terminator. The extra element stays zero because cbData, not
    // the full buffer size, is passed to the query; it also makes room for a byte count that is
    // not a multiple of sizeof(wchar_t).
    std::wstring wstrBuffer(cbData / sizeof(wchar_t) + 1, L'\0');
    lResult = RegQueryValueExW(hKey, szwValueName, nullptr, &dwType,
                               reinterpret_cast<BYTE*>(wstrBuffer.data()), &cbData);
    if (lResult == ERROR_SUCCESS) {
        // Copies up to the first zero character, which drops the stored terminator and anything
        // after it.
        wstrValue.assign(wstrBuffer.c_str());
    }
    return lResult;
}
