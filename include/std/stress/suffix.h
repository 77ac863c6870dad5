// The stress-test suffix: one process-wide name suffix that, when not empty,
// is appended after an underscore to the framework's component registry
// key, the event-log source, the dump folder and the data root, so that
// every name one installation uses carries it.  Some values also select a
// mode: "cluster" and "qzfoc..." cluster mode, "hostedinst...",
// "hostedtrv0..." and "hostedtrial..." a hosted product mode, "QZTST" test
// mode.
//
// A suffix becomes part of file and folder names, so only texts without
// '/', '\', control characters or NUL, of at most 255 UTF-16 units, are
// accepted from the command line and the environment.
//
// All functions are thread-safe: the state sits under the global critical
// section.
#pragma once

#include <cstdint>
#include <string>

namespace QZSTD {

// The longest suffix accepted, in UTF-16 units.
constexpr size_t c_nMaxLlSuffixLength = 255;

// True when wstrSuffix may serve as a suffix (the empty text included).
bool IsAcceptableLlSuffix(const std::wstring& wstrSuffix) noexcept;

// The argument that follows the first "--stp" of ppArgs (argument 0, the
// program name, is never compared); empty when ppArgs or its argument 0 is
// null, when there is no "--stp" or when it is the last argument.  A value
// that IsAcceptableLlSuffix refuses throws QZSTD 1187 naming "--stp".
std::wstring GetLlSuffixFromArgs(const wchar_t* const* ppArgs);

// GetLlSuffixFromArgs; when that is empty, QZNUVY_ENV_SUFFIX of the live
// process environment (not of the snapshot), unset or empty giving an empty
// suffix.  A refused environment value throws QZSTD 1187 naming
// "QZNUVY_ENV_SUFFIX".
std::wstring GetLlSuffixFromCommandLine(const wchar_t* const* ppArgs);

// Stores the suffix (null counts as empty).
void SetLlSuffix(const wchar_t* szwNewSuffix);

// Raises the no-marker flag: the suffix given at start-up was "nostp", so no
// suffix may be taken from the marker file later.
void SetNoMarkerLlSuffix();
// True once SetNoMarkerLlSuffix has run.
bool IsNoMarkerLlSuffix();

// The suffix: the stored one, or, while that is empty and the no-marker flag
// is down, the marker file's.  Never fails.
void GetLlSuffixI(std::wstring& wstrSuffix);
std::wstring GetLlSuffix();
// Empty for an empty suffix, else "_" and the suffix.
std::wstring GetLlSuffixPostfix();

// The first line of the marker file ".stpsuffix" in the executable's folder,
// without its trailing tabs, line ends, form and line feeds, cut to 255
// UTF-16 units (never inside a pair); empty when the file is missing or
// unreadable, or when its line is no acceptable suffix.  The file is looked
// at once per process; later calls give that result.
std::wstring GetFileMarkerSuffix();

// Switches the process-wide suffix to "qzfoc" for its lifetime and puts the
// one it found back afterwards.  Every thread sees the switch.
class CFocLlSuffixGuard {
public:
    CFocLlSuffixGuard();
    ~CFocLlSuffixGuard();
    CFocLlSuffixGuard(const CFocLlSuffixGuard&) = delete;
    CFocLlSuffixGuard& operator=(const CFocLlSuffixGuard&) = delete;

private:
    std::wstring m_wstrSaved;
};

// Mode tests on the suffix; exact, case-sensitive, prefixes at position 0.
// True for "cluster" and any suffix beginning with "qzfoc".
bool IsClusterLlSuffix();
// 2 for "qzfoc...", 1 for "cluster", else 0.
uint32_t GetClusterModeFromLlSuffix();
// 2 for "hostedinst...", 1 for "hostedtrv0...", 4 for "hostedtrial...",
// else 0.
uint32_t GetHostedModeFromLlSuffix();
// QZNU_UNIT_TEST equal to "1" in the live environment.
bool IsUnitTestMode();

// The framework's components key under HKEY_LOCAL_MACHINE:
// "Software\qztrvsecret" in test mode (suffix "QZTST"), else
// "Software\QuellmarkLab\Components\34" and the suffix postfix.
std::wstring GetComponentsRootKeyPath();
// The components key, "\", szwProduct, "\", szwVersion.
std::wstring GetProductRegistryKeyPath(const wchar_t* szwProduct, const wchar_t* szwVersion);

}  // namespace QZSTD

// The product mode: 1, 2 or 4; 4 until the mode is read at start-up
// (QZSTD_LoadTrvMode, std/conf/dataroot.h).  Written on the main thread at
// start-up, read by any thread without a lock.
uint32_t QZSTD_GetTrvMode() noexcept;
// Stores nTrvMode, which must be 1, 2 or 4 (else QZSTD 1187 "nTrvMode").
void QZSTD_SetTrvMode(uint32_t nTrvMode);
