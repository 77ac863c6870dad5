// What both configuration-flag stores share: the flag-name rule, the double
// pair over the store's string operations, the "QZFLAGS" traces and the
// handling of a caught failure.  Implemented in std/conf/configflags.cpp.
#pragma once

#include <cstdint>
#include <string>

#include "std/base/autoptr.h"
#include "std/conf/configflags.h"

namespace QZERR {
class Error;
}

namespace QZSTDCONF {

inline constexpr wchar_t c_szwFlagsTraceModule[] = L"QZFLAGS";

// Not null, not empty, no character below 32 and none of \ / : * ? " < > |.
bool IsValidFlagName(const wchar_t* szwName) noexcept;
// IsValidFlagName, else QZSTD 1187 "szwName".
void CheckFlagName(const wchar_t* szwName, const char* szFile = __builtin_FILE(),
                   int32_t nLine = __builtin_LINE());

// The text a double is saved as: the shortest one that reads back to the
// same value, with "." as the point.
std::wstring DoubleToFlagText(double dValue);
// The value of a loaded text: a number that uses all of the text and is not
// infinite; false (and a level-1 trace naming szwName) otherwise.
bool FlagTextToDouble(const std::wstring& wstrText, const wchar_t* szwName, double& dValue);

// The level-4 traces of a load (bLoad) or save, with the value.  Names that
// look sensitive show "<sensitive data>" instead; binary values show their
// length only.
void TraceFlagValue(bool bLoad, const wchar_t* szwName, uint32_t dwValue) noexcept;
void TraceFlagValue(bool bLoad, const wchar_t* szwName, uint64_t qwValue) noexcept;
void TraceFlagValue(bool bLoad, const wchar_t* szwName, const wchar_t* szwValue) noexcept;
void TraceFlagBytes(bool bLoad, const wchar_t* szwName, size_t cbValue) noexcept;
// The level-5 entry trace "%hs(%ls)" of RemoveFlag and IsExistFlag.
void TraceFlagEntry(const char* szFunction, const wchar_t* szwName) noexcept;

// The outer handler of a flag operation: traces the caught error at level 5
// and again at nSecondLevel with the operation's name.
void TraceFlagFailure(QZERR::Error* pError, int32_t nSecondLevel, const char* szFunction,
                      const char* szFile = __builtin_FILE(),
                      int32_t nLine = __builtin_LINE()) noexcept;

// Runs fnBody as the whole body of a flag operation; a failure is traced
// (TraceFlagFailure) and gives false.
template <class F>
bool RunFlagOperation(F&& fnBody, int32_t nSecondLevel, const char* szFunction,
                      const char* szFile = __builtin_FILE(), int32_t nLine = __builtin_LINE());

// A copy of a chunk's bytes (empty for null).
std::string ChunkBytes(QZSTD::MemoryChunk* pChunk);
// A new chunk holding a copy of the bytes; null for none.
QZSTD::MemoryChunk* BytesToChunk(const std::string& strBytes);
// What a binary load gives for the bytes it read: traced as their length,
// then a new chunk of them (null for none or when making it fails, which is
// traced as a failure of szFunction).
QZSTD::MemoryChunk* LoadedChunk(const wchar_t* szwName, const std::string& strValue,
                                const char* szFunction, const char* szFile = __builtin_FILE(),
                                int32_t nLine = __builtin_LINE());

// The implementation base of both stores: the double pair on top of the
// store's string operations.
template <class Impl>
class ConfigFlagsBase : public QZSTD::ConfigFlags {
public:
    double LoadFlag(const wchar_t* szwName, double dDefault) override {
        // The default's own text stands for "absent": it reads back to the
        // default exactly, and an infinite default is not rejected.
        const std::wstring wstrDefault = DoubleToFlagText(dDefault);
        const std::wstring wstrText = Self().LoadFlag(szwName, wstrDefault.c_str());
        double dValue = dDefault;
        if (wstrText == wstrDefault || !FlagTextToDouble(wstrText, szwName, dValue)) {
            return dDefault;
        }
        return dValue;
    }
    void SaveFlag(const wchar_t* szwName, double dValue) override {
        Self().SaveFlag(szwName, DoubleToFlagText(dValue).c_str());
    }

    using QZSTD::ConfigFlags::LoadFlag;
    using QZSTD::ConfigFlags::SaveFlag;

private:
    QZSTD::ConfigFlags& Self() { return static_cast<Impl&>(*this); }
};

// The two stores, each with one reference for the caller.  The registry
// store works on HKEY_LOCAL_MACHINE\wstrKeyPath; the file store on the
// storage folder of the layout, product, version and section.
QZSTD::ConfigFlags* NewRegistryConfigFlags(const std::wstring& wstrKeyPath);
QZSTD::ConfigFlags* NewFileConfigFlags(const wchar_t* szwProduct, const wchar_t* szwVersion,
                                       const wchar_t* szwSection, int32_t nLayout);

}  // namespace QZSTDCONF

// --- Implementation ---------------------------------------------------------

#include "std/err/error.h"

template <class F>
bool QZSTDCONF::RunFlagOperation(F&& fnBody, int32_t nSecondLevel, const char* szFunction,
                                 const char* szFile, int32_t nLine) {
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors(fnBody, szFile, nLine);
    if (!pError) {
        return true;
    }
    TraceFlagFailure(pError, nSecondLevel, szFunction, szFile, nLine);
    return false;
}
