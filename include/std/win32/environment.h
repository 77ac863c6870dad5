// The process's command line as the framework keeps it, and the snapshot of
// the environment taken right after it is stored: the framework reads its
// environment variables from the snapshot, so a later change of the live
// environment has no effect on it.
//
// Both are written once on the main thread at start-up, before any other
// thread of the framework exists, and only read afterwards, without a lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>

// Stores the command line once per process (nArgc arguments in ppwszArgv,
// which ends with a null entry and must outlive every reader) with a UTF-8
// copy of every argument, then takes the environment snapshot.  A second
// call, and any failure inside, is a fatal stop.
void QZSTD_SetCommandLine(int32_t nArgc, wchar_t** ppwszArgv) noexcept;

// The stored command line: null (and 0) before QZSTD_SetCommandLine.
wchar_t** QZSTD_GetCommandLineArgv() noexcept;
char** QZSTD_GetCommandLineArgvA() noexcept;
int32_t QZSTD_GetCommandLineArgc() noexcept;

// Name -> value, names compared ordinally (case-sensitive); looked up
// without a copy of the name.
using QZSTD_EnvironmentMap = std::map<std::wstring, std::wstring, std::less<>>;

// Empties mapEnv, then stores every "name=value" string of the block up to
// its first empty string: the name is what comes before the first "=", the
// value what follows it (a string without "=" is a name with an empty
// value); a later string replaces an earlier one of the same name.  A null
// block leaves the map empty.
void QZSTD_ParseEnvironmentBlock(const wchar_t* pBlock, QZSTD_EnvironmentMap& mapEnv);

// Replaces the snapshot with the current environment.  Called by
// QZSTD_SetCommandLine; not to be called while another thread reads it.
void QZSTD_SnapshotEnvironment();

// The value of szwName in the snapshot (exact, case-sensitive match), or
// null when the snapshot has no such name.  The pointer stays valid as long
// as the snapshot is not replaced.
const wchar_t* QZSTD_GetEnv(const wchar_t* szwName) noexcept;
