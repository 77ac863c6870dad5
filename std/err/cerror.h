// The error module's internals: the one implementation of the error
// interfaces, the module lock and the registry lookups it shares with the
// localisation code.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "std/err/error.h"

namespace QZERR {

namespace detail {

// The error-module lock: process-wide, re-entrant, never destroyed.
class ModuleLock {
public:
    ModuleLock();
    ~ModuleLock();
    ModuleLock(const ModuleLock&) = delete;
    ModuleLock& operator=(const ModuleLock&) = delete;
};

enum class RegistryKind { Descriptions, LocalizationTemplates };

// The text registered for (module, code); false when none is (also before
// the module is initialised and after it is shut down).
bool LookupText(RegistryKind eKind, const wchar_t* szwModule, int32_t nCode,
                std::wstring& wstrText);

// The base id of a module in the localisation-module registry; false when the
// module has no entry.
bool FindLocModuleBaseId(const wchar_t* szwModule, int32_t& nBaseId);

// The error module's own protection: a standard exception (an allocation
// failure) inside its functions is traced and ends in the fatal stop, so the
// program never goes on with half-built registries or errors.  Thrown error
// objects pass through.
//
// Error creation is the exception: it runs in a CreationScope, inside which
// an allocation failure is thrown on to the creating code; that drops the
// half-made error and hands out the pre-built out-of-memory error, so that
// running out of memory is reported as such rather than ending the process.
[[noreturn]] void FatalUnexpected(const std::exception& e, const char* szFile, int32_t nLine);

inline constinit thread_local int t_nCreationScopes = 0;

class CreationScope {
public:
    CreationScope() noexcept { ++t_nCreationScopes; }
    ~CreationScope() { --t_nCreationScopes; }
    CreationScope(const CreationScope&) = delete;
    CreationScope& operator=(const CreationScope&) = delete;
};

template <class F>
auto Guarded(F&& fn, const char* szFile = __builtin_FILE(), int32_t nLine = __builtin_LINE())
    -> decltype(fn()) {
    try {
        return fn();
    } catch (const std::bad_alloc& e) {
        if (t_nCreationScopes > 0) {
            throw;
        }
        FatalUnexpected(e, szFile, nLine);
    } catch (const std::exception& e) {
        FatalUnexpected(e, szFile, nLine);
    }
}

// The pre-built out-of-memory error with a new reference, or null when the
// module is not initialised.
Error* GetOutOfMemoryError();

}  // namespace detail

class CErrorBase : public Error, public Error2, public ErrorLocalization2 {};

class CError : public QZSTD::QZBaseImpl<CErrorBase, 1> {
public:
    // A localisation record; see ErrorLocalization2.
    class LocInfo : public QZSTD::QZBaseImpl<QZSTD::QZBase, 1> {
    public:
        ~LocInfo() override;

        uint32_t m_nFormatId = 0;
        std::wstring m_wstrTemplate;
        std::wstring m_wstrModule;
        std::vector<std::wstring> m_vecParams;
        QZSTD::CAutoPtr<LocInfo> m_pPrevious;
    };

    CError() = default;
    ~CError() override;

    // Fills a fresh error: module (null = ""), code, file (null = ""), line;
    // message and template become szwFormat, or the registered description
    // when szwFormat is null or empty.  Unless bNoTrace, traces the creation
    // at level 5.  True when the error is an internal fault.
    bool Init(const wchar_t* szwModule, int32_t nCode, const char* szFile, int32_t nLine,
              const wchar_t* szwFormat, bool bNoTrace);

    // Formats the template with args into the message.  The whole text is
    // formatted once; at capacity 8192 it is cut to 8191 characters and
    // accepted, at a smaller capacity a text that does not fit leaves the
    // message unchanged and gives false.  An empty template is not formatted.
    // The caller keeps args; it is read exactly once.
    bool FormatMessageV(va_list args, uint32_t nCapacity);

    static constexpr uint32_t c_nMaxMessageCapacity = 8192;

    // QZSTD::QZBaseQI
    bool QueryInterface(const char* szName, void** ppObject) override;

    // Error and Error2
    const wchar_t* GetModuleName() override { return m_wstrModule.c_str(); }
    int32_t GetCode() override { return m_nCode; }
    int32_t GetSubcode() override { return m_nSubcode.load(std::memory_order_relaxed); }
    const char* GetFileName() override { return m_strFile.c_str(); }
    int32_t GetLine() override { return m_nLine; }
    const wchar_t* GetMessageText() override { return m_wstrMessage.c_str(); }
    bool FormatMessageText(va_list args) override;
    void SetSubcode(int32_t nSubcode) override {
        m_nSubcode.store(nSubcode, std::memory_order_relaxed);
    }
    Error2* GetError2() override { return this; }
    Error* GetError() override { return this; }
    void SetNestedError(Error* pError) override;
    void SetNestedErrorFrom(Error2* pError2) override;
    void GetNestedError(Error** ppError) override;
    void GetNestedError2(Error2** ppError2) override;
    bool Clone(Error2** ppError2) override;

    // ErrorLocalization2
    void SetLocId(const LocArgs* pArgs) override;
    uint32_t GetLocFormatId() override;
    const wchar_t* GetLocTemplate() override;
    const wchar_t* GetLocParam(uint32_t nIndex) override;
    uint32_t GetLocParamCount() override;
    bool IsLocalized() override;
    const wchar_t* GetLocModule() override;
    void SetLocInfo(const LocArgs* pArgs, const wchar_t* szwTemplate) override;

private:
    // Copies the fields of one error (not its chain) into this fresh one.
    void CopyFieldsFrom(const CError& other);

    int32_t m_nCode = 0;
    std::atomic<int32_t> m_nSubcode{0};
    std::wstring m_wstrTemplate;
    std::wstring m_wstrMessage;
    std::wstring m_wstrModule;
    std::string m_strFile;
    int32_t m_nLine = 0;
    QZSTD::CAutoPtr<Error> m_pNested;
    QZSTD::CAutoPtr<LocInfo> m_pLocInfo;
};

}  // namespace QZERR
