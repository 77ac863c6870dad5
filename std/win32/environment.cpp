// The command-line store and the environment snapshot.
#include "std/win32/environment.h"

#include <windows.h>

#include <string_view>
#include <vector>

#include "std/base/fatal.h"
#include "std/strings/conv.h"

namespace {

// Constructed on first use, never destroyed: threads that outlive main may
// still read the snapshot and the stored command line.
struct CommandLineStore {
    int32_t nArgc = 0;
    // The caller's own array, not a copy, so it must live as long as anyone may ask for it.
    wchar_t** ppwszArgv = nullptr;
    char** ppszArgv = nullptr;
    std::vector<std::string> vecArgs;
    // Points into the strings of vecArgs, which must not change once these are set.
    std::vector<char*> vecArgPointers;
};

CommandLineStore& Store() {
    static CommandLineStore* const s_pStore = new CommandLineStore;
    return *s_pStore;
}

QZSTD_EnvironmentMap& Snapshot() {
    static QZSTD_EnvironmentMap* const s_pSnapshot = new QZSTD_EnvironmentMap;
    return *s_pSnapshot;
}

}  // namespace

void QZSTD_SetCommandLine(int32_t nArgc, wchar_t** ppwszArgv) noexcept {
    CommandLineStore& store = Store();
    // The command line can be stored once only; a second call, a negative count or a null array
    // ends the process.
    if (store.ppwszArgv != nullptr || store.ppszArgv != nullptr || !store.vecArgs.empty() ||
        !store.vecArgPointers.empty() || nArgc < 0 || ppwszArgv == nullptr) {
        QZSTD_FatalTrap();
    }
    try {
        const size_t nCount = static_cast<size_t>(nArgc);
        // Sized before any pointer is taken, because growing the vector later could move the
        // strings.
        store.vecArgs.resize(nCount);
        // The additional entry stays null and ends the array, as in the argv of main.
        store.vecArgPointers.assign(nCount + 1, nullptr);
        for (size_t i = 0; i < nCount; ++i) {
            store.vecArgs[i] = QZSTD::WideToAnsi(ppwszArgv[i]).Get();
            store.vecArgPointers[i] = store.vecArgs[i].data();
        }
        store.nArgc = nArgc;
        store.ppwszArgv = ppwszArgv;
        store.ppszArgv = store.vecArgPointers.data();
        QZSTD_SnapshotEnvironment();
    } catch (...) {
        QZSTD_FatalTrap();
    }
}

wchar_t** QZSTD_GetCommandLineArgv() noexcept { return Store().ppwszArgv; }
char** QZSTD_GetCommandLineArgvA() noexcept { return Store().ppszArgv; }
int32_t QZSTD_GetCommandLineArgc() noexcept { return Store().nArgc; }

void QZSTD_ParseEnvironmentBlock(const wchar_t* pBlock, QZSTD_EnvironmentMap& mapEnv) {
    mapEnv.clear();
    if (pBlock == nullptr) {
        return;
    }
    for (const wchar_t* p = pBlock; *p != L'\0';) {
        const std::wstring_view entry(p);
        // Splits at the first "=" only: "A=b=c" gives the name A with the value "b=c", and
        // "=D:=D:\" gives an empty name.
        const size_t nEqual = entry.find(L'=');
        if (nEqual == std::wstring_view::npos) {
            mapEnv[std::wstring(entry)].clear();
        } else {
            mapEnv[std::wstring(entry.substr(0, nEqual))] = entry.substr(nEqual + 1);
        }
        // Steps over the string and its terminator. The block must end with an empty string, which
        // stops the loop.
        p += entry.size() + 1;
    }
}

void QZSTD_SnapshotEnvironment() {
    QZSTD_EnvironmentMap mapNew;
    LPWCH pBlock = GetEnvironmentStringsW();
    try {
        QZSTD_ParseEnvironmentBlock(pBlock, mapNew);
    } catch (...) {
        if (pBlock != nullptr) {
            FreeEnvironmentStringsW(pBlock);
        }
        throw;
    }
    if (pBlock != nullptr) {
        FreeEnvironmentStringsW(pBlock);
    }
    // Swapped in only after parsing has succeeded, so a failure keeps the old snapshot. The old
    // map is destroyed on return, and pointers from earlier QZSTD_GetEnv calls go with it.
    Snapshot().swap(mapNew);
}

// Gives null for an unknown name but an empty string for a variable without a value. The text
// belongs to the snapshot.
const wchar_t* QZSTD_GetEnv(const wchar_t* szwName) noexcept {
    if (szwName == nullptr) {
        return nullptr;
    }
    const QZSTD_EnvironmentMap& mapEnv = Snapshot();
    const auto it = mapEnv.find(std::wstring_view(szwName));
    return it != mapEnv.end() ? it->second.c_str() : nullptr;
}
