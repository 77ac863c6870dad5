// Error objects and the error module: the interfaces every failure travels
// through, the registries of module message tables, and the functions that
// create, throw, catch, convert and trace errors.
//
// Errors are reference-counted objects thrown as a `QZERR::Error*` that
// carries one reference; whoever catches the pointer owns that reference.
// Module boundaries catch with `QZERR_CatchErrors` (below), which turns
// whatever was thrown into an error object.
//
// The error-module lock exists for the whole process, so errors can be
// created, thrown and read before the framework is initialised and after it
// has been shut down; outside that window no table is registered and an
// error made without a format has an empty message.
//
// Implemented in std/err/: cerror.cpp (the error object), errmodule.cpp (the
// module, its table registries, making, throwing, catching and tracing
// errors) and errloc.cpp (the localisation view).
#pragma once

#include <cstdarg>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "std/base/autoptr.h"
#include "std/base/qzbase.h"
#include "std/err/tables.h"
#include "std/err/throw.h"
#include "std/trc/trace.h"  // the levels of QZERR_TraceCaughtError

namespace QZERR {

class Error;
class Error2;

// One row of a module's message table or localisation-template table.  The
// registries keep the text pointer, never a copy: tables are static arrays
// that outlive their registration.
struct ErrorMessageRow {
    int32_t nCode;
    const wchar_t* szwText;
};

// The arguments of a localisation record: the template's format id (0 = no
// localisable template), the module whose templates apply (null or empty =
// the error's own module) and the texts of %1..%9, ending at the first null.
struct LocArgs {
    explicit LocArgs(uint32_t nFormatId, const wchar_t* szwModule = nullptr,
                     const wchar_t* szwArg1 = nullptr, const wchar_t* szwArg2 = nullptr,
                     const wchar_t* szwArg3 = nullptr, const wchar_t* szwArg4 = nullptr)
        : m_nFormatId(nFormatId),
          m_szwModule(szwModule),
          m_aszwArgs{szwArg1, szwArg2, szwArg3, szwArg4} {}

    static constexpr uint32_t c_nMaxArgs = 9;

    uint32_t m_nFormatId;
    const wchar_t* m_szwModule;
    const wchar_t* m_aszwArgs[c_nMaxArgs];
};

// The slots that both error views carry, behind those of their root
// interface.  Getters never fail and never return null; the returned texts
// stay valid while the error lives.
template <class Root>
class ErrorFields : public Root {
public:
    virtual const wchar_t* GetModuleName() = 0;
    virtual int32_t GetCode() = 0;
    virtual int32_t GetSubcode() = 0;
    virtual const char* GetFileName() = 0;
    virtual int32_t GetLine() = 0;
    virtual const wchar_t* GetMessageText() = 0;
    // Formats the error's template with args into its message (up to 8191
    // UTF-16 units; a longer text is cut).  args is not consumed.
    virtual bool FormatMessageText(va_list args) = 0;
    virtual void SetSubcode(int32_t nSubcode) = 0;

protected:
    ~ErrorFields() = default;
};

// The error object, the view errors are thrown as.
class Error : public ErrorFields<QZSTD::QZBase> {
public:
    static constexpr const char* c_szInterfaceName = "QZERR::Error";

    // The Error2 view of the same object; no reference is taken.
    virtual Error2* GetError2() = 0;

protected:
    virtual ~Error() = default;
};

// The error's second view: nested errors and copies.
class Error2 : public ErrorFields<QZSTD::QZBaseQI> {
public:
    static constexpr const char* c_szInterfaceName = "QZERR::Error2";

    // The Error view of the same object; no reference is taken.
    virtual Error* GetError() = 0;
    // Makes pError (with a reference of its own, or none for null) the next
    // error of the chain and releases the previous one.  An error whose chain
    // leads back to this error is refused: the previous nested error stays.
    virtual void SetNestedError(Error* pError) = 0;
    // SetNestedError with the Error view of pError2; null clears.
    virtual void SetNestedErrorFrom(Error2* pError2) = 0;
    // When ppError is non-null, points to null and a nested error exists,
    // stores it there with a new reference; otherwise changes nothing.
    virtual void GetNestedError(Error** ppError) = 0;
    virtual void GetNestedError2(Error2** ppError2) = 0;
    // Makes an independent copy of the error, its whole nested chain and its
    // localisation records.  With ppError2 the copy is handed out there with
    // one reference (ppError2 must point to null: QZSTD 1187 "ppError2"
    // otherwise); without, the copy is released again.  True when a copy was
    // made.
    virtual bool Clone(Error2** ppError2) = 0;

protected:
    ~Error2() = default;
};

// A name that queries answer; it adds no operation.
class ErrorLocalization : public QZSTD::QZBaseQI {
public:
    static constexpr const char* c_szInterfaceName = "QZERR::ErrorLocalization";

protected:
    ~ErrorLocalization() = default;
};

// The localisation record of an error.  The getters return pointers into the
// current record; a replaced record stays alive as the previous record of
// its successor, so they stay valid while the error lives.
class ErrorLocalization2 : public ErrorLocalization {
public:
    static constexpr const char* c_szInterfaceName = "QZERR::ErrorLocalization2";

    // SetLocInfo(pArgs, L"").
    virtual void SetLocId(const LocArgs* pArgs) = 0;
    // 0 without a record.
    virtual uint32_t GetLocFormatId() = 0;
    // "" without a record.
    virtual const wchar_t* GetLocTemplate() = 0;
    // Argument nIndex counted from 1; "" for 0, above 1024, above the count
    // or without a record.
    virtual const wchar_t* GetLocParam(uint32_t nIndex) = 0;
    virtual uint32_t GetLocParamCount() = 0;
    // A record exists and has a format id or a template.
    virtual bool IsLocalized() = 0;
    // The record's module (even when empty); the error's module without one.
    virtual const wchar_t* GetLocModule() = 0;
    // Builds a record from pArgs (null: a record with format id 0 and the
    // error's module) and the template the raising site gives, and attaches
    // it; a record already present becomes the new one's previous record.
    virtual void SetLocInfo(const LocArgs* pArgs, const wchar_t* szwTemplate) = 0;

protected:
    ~ErrorLocalization2() = default;
};

// The localised template text for (module, format id): an installed
// translation, else the module's registered template (translated when a
// translation of it is installed), else szwTemplate.
std::wstring BuildLocalizedText(const wchar_t* szwModule, uint32_t nFormatId,
                                const wchar_t* szwTemplate);

// The error's localised message with its arguments substituted into
// *pwstrText.  True when a non-empty text was produced; false (and *pwstrText
// untouched) for a null error, one without a localisation record, or an
// empty text.
bool GetLocalizedErrorText(Error* pError, std::wstring* pwstrText);

}  // namespace QZERR

// Start-up and shut-down of the error module, called by the framework's
// counted initialisation.  QZERR_Initialize starts afresh each time: it drops
// any registries and builds empty ones and the pre-built out-of-memory error.
// QZERR_Deinitialize drops them again.
void QZERR_Initialize();
void QZERR_Deinitialize();

// Enters the rows into the description registry (or the localisation-template
// registry).  A null module counts as ""; nothing happens for null rows or a
// zero count.  A code already registered for the module gets the row's text;
// tables of one module merge.  Outside the initialised window nothing is
// registered.
void QZERR_RegisterMessageTable(const wchar_t* szwModule, const QZERR::ErrorMessageRow* pRows,
                                uint32_t nCount);
void QZERR_RegisterLocalizationTable(const wchar_t* szwModule, const QZERR::ErrorMessageRow* pRows,
                                     uint32_t nCount);
// Removes the module and all its codes, whatever tables they came from.  An
// unknown module is ignored.
void QZERR_UnregisterMessageTable(const wchar_t* szwModule);
void QZERR_UnregisterLocalizationTable(const wchar_t* szwModule);

// True for the programming faults QZSTD 1187, 1188, 1198 and 1225.
bool QZERR_IsInternalFault(QZERR::Error* pError);

// Creates an error: module (null = ""), code, the raising site's file and
// line, and its format; a null or empty format takes the registered
// description.  The message is not formatted.  With pLocArgs a localisation
// record is attached.  When no object can be had, the pre-built
// out-of-memory error is handed out.
QZSTD::CAutoPtr<QZERR::Error> QZERR_CreateError(const QZERR::LocArgs* pLocArgs,
                                                const wchar_t* szwModule, int32_t nCode,
                                                const char* szFile, int32_t nLine,
                                                const wchar_t* szwFormat);
// Creates an error and formats its message with the arguments (printf
// style, Windows conversions: %ls wide text, %hs narrow text).  *ppError, when
// ppError is non-null, receives the error with one reference.
void QZERR_CreateErrorV(QZERR::Error** ppError, const wchar_t* szwModule, int32_t nCode,
                        const char* szFile, int32_t nLine, const wchar_t* szwFormat, ...);
void QZERR_CreateLocErrorV(const QZERR::LocArgs* pLocArgs, QZERR::Error** ppError,
                           const wchar_t* szwModule, int32_t nCode, const char* szFile,
                           int32_t nLine, const wchar_t* szwFormat, ...);
namespace QZERR {

// A message format with the site that uses it.  A format converts to it
// implicitly, which takes the calling site's file and line; a helper that
// throws for its caller passes {szwFormat, szFile, nLine}.
struct FormatAt {
    FormatAt(const wchar_t* szwFormatIn, const char* szFileIn = __builtin_FILE(),
             int32_t nLineIn = __builtin_LINE()) noexcept
        : szwFormat(szwFormatIn), szFile(szFileIn), nLine(nLineIn) {}

    const wchar_t* szwFormat;
    const char* szFile;
    int32_t nLine;
};

}  // namespace QZERR

// Creates and formats an error as QZERR_CreateErrorV does and throws it as a
// QZERR::Error* with one reference.  An internal fault is traced at level 1
// before the throw.
//
//   QZERR_throwError(L"QZSTD", QZERR::c_nStdBadParam, L"Bad parameter \"%hs\"", "ppCS");
[[noreturn]] void QZERR_throwError(const wchar_t* szwModule, int32_t nCode, QZERR::FormatAt format,
                                   ...);
// Throws pError again with a new reference; does nothing for null.
void QZERR_RethrowError(QZERR::Error* pError);

// Catch converters: turn what a handler caught into an error object.  A
// caught QZERR::Error* is handed back with a new reference (a null pointer
// becomes QZSTD 1183); a std::bad_alloc becomes QZSTD 1183, any other
// std::exception QZSTD 1182 with its text as the message; anything else
// QZSTD 1225.  File and line are the catching site's.
QZSTD::CAutoPtr<QZERR::Error> QZERR_ErrorFromCaughtError(QZERR::Error* pError, const char* szFile,
                                                         int32_t nLine);
QZSTD::CAutoPtr<QZERR::Error> QZERR_ErrorFromStdException(const std::exception& e,
                                                          const char* szFile, int32_t nLine);
QZSTD::CAutoPtr<QZERR::Error> QZERR_ErrorFromUnknownException(const char* szFile, int32_t nLine);

// Traces a caught error and its nested chain (at most 64 elements) at
// nLevel under szwTraceModule (null or empty = "QZERR"); internal faults at
// level 1.  szFunction, szFile and nLine name the catching site: the
// caller's own, unless it passes those of its caller.
void QZERR_TraceCaughtError(int32_t nLevel, QZERR::Error* pError, const wchar_t* szwTraceModule,
                            const char* szFunction = __builtin_FUNCTION(),
                            const char* szFile = __builtin_FILE(),
                            int32_t nLine = __builtin_LINE());

// Attaches a localisation record (format id, module, up to four arguments)
// to an existing error.  Nothing happens for a null error or format id 0.
void QZERR_SetErrorLocalization(QZERR::Error* pError, uint32_t nFormatId, const wchar_t* szwModule,
                                const wchar_t* szwArg1 = nullptr, const wchar_t* szwArg2 = nullptr,
                                const wchar_t* szwArg3 = nullptr, const wchar_t* szwArg4 = nullptr);
// True when the error carries a localisation record with a format id or a
// template.
bool QZERR_IsLocalizedError(QZERR::Error* pError);

// The out-of-memory boundary of an entry point whose callers expect only
// framework errors: runs fnBody and hands back its result; a std::bad_alloc
// that escapes it is thrown on as QZSTD 1183 "Not enough memory" with the
// calling site's file and line (the pre-built error when no other can be
// made).  Everything else passes unchanged.
template <class F>
decltype(auto) QZERR_NoMemoryAsError(F&& fnBody, const char* szFile = __builtin_FILE(),
                                     int32_t nLine = __builtin_LINE()) {
    try {
        return fnBody();
    } catch (const std::bad_alloc&) {
        QZERR_throwError(L"QZSTD", QZERR::c_nStdNoMemory, {nullptr, szFile, nLine});
    }
}

// The module-boundary catch: runs fnBody and turns whatever escapes it into
// an error object, with the file and line of the calling site.  An empty
// holder means the body completed.  The site then traces the error with
// QZERR_TraceCaughtError and either rethrows it (QZERR_RethrowError) or goes
// on with a failure result:
//
//   QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] { DoWork(); });
//   if (pError) {
//       QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"");
//       QZERR_RethrowError(pError);
//   }
//
// The calling site comes from the compiler's __builtin_FILE/__builtin_LINE
// default arguments rather than std::source_location, which the clang of the
// fuzzing build does not offer with this standard library.
template <class F>
QZSTD::CAutoPtr<QZERR::Error> QZERR_CatchErrors(F&& fnBody, const char* szFile = __builtin_FILE(),
                                                int32_t nLine = __builtin_LINE()) {
    try {
        fnBody();
        return QZSTD::CAutoPtr<QZERR::Error>();
    } catch (QZERR::Error* pCaught) {
        QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_ErrorFromCaughtError(pCaught, szFile, nLine);
        if (pCaught != nullptr) {
            pCaught->Release();
        }
        return pError;
    } catch (const std::exception& e) {
        return QZERR_ErrorFromStdException(e, szFile, nLine);
    } catch (...) {
        return QZERR_ErrorFromUnknownException(szFile, nLine);
    }
}
