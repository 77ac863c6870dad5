// Loading the localisation files beside the executable into the table.
#include "std/strings/loadstrings.h"

#include <string>
#include <vector>

#include "std/err/error.h"
#include "std/io/bymask.h"
#include "std/io/pathappend.h"
#include "std/par/parserialize.h"
#include "std/strings/conv.h"
#include "std/strings/localize.h"
#include "std/strings/modulepath.h"

namespace QZSTD {

namespace {

constexpr const char* c_szFunction = "QZSTD::LoadStrings";

// Traces the error at two levels. The default arguments are evaluated at the call, so the trace
// names the place that caught the error, not this helper.
void TraceFailure(QZERR::Error* pError, const char* szFile = __builtin_FILE(),
                  int32_t nLine = __builtin_LINE()) {
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, L"QZSTD", c_szFunction, szFile, nLine);
    QZERR_TraceCaughtError(QZSTDTRC::c_nLevelSummary, pError, L"QZSTD", c_szFunction, szFile,
                           nLine);
}

// Every entry of the file into the table: its string, or an empty text for
// an entry of another type.
void LoadFile(const std::wstring& wstrPath) {
    CAutoPtr<QZPAR::Params> pParams;
    uint32_t dwFlags = 0;
    DeserializeParamsFromFile(wstrPath, &dwFlags, pParams.Out());
    // Without parameters there is nothing to store, and the file is passed over without an error.
    if (!pParams) {
        return;
    }
    std::vector<const wchar_t*> names;
    QZPAR::GetParamsNames(pParams, names);
    for (const wchar_t* szwName : names) {
        CAutoPtr<QZPAR::Value> pValue;
        pParams->GetValue(szwName, pValue.Out());
        std::wstring wstrText;
        if (pValue && pValue->GetType() == QZPAR::VT_STRING) {
            const wchar_t* szwText = static_cast<QZPAR::StringValue*>(pValue.Get())->GetValue();
            // A string value may hold a null pointer, which is stored as empty text because a
            // std::wstring cannot be built from null.
            wstrText = szwText != nullptr ? szwText : L"";
        }
        // The table takes narrow keys, so the name is converted; the buffer lives until the entry
        // has been stored.
        const WideToAnsi szKey(szwName);
        StoreTranslation(szKey.Get(), wstrText);
    }
}

}  // namespace

// Errors are caught at two levels. One file's error is traced and the loop goes on to the next,
// while an error in listing the folder ends the loading. Entries stored before a file failed stay
// in the table.
void LoadStringsFrom(const std::wstring& wstrFolder) noexcept {
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        std::vector<std::wstring> files;
        QZSTD_GetFilesByMask(CombinePath(wstrFolder, L"*.cvloc"), files);
        for (const std::wstring& wstrName : files) {
            // The names found are joined to the folder again before the file is opened.
            CAutoPtr<QZERR::Error> pFileError =
                QZERR_CatchErrors([&] { LoadFile(CombinePath(wstrFolder, wstrName)); });
            if (pFileError) {
                TraceFailure(pFileError);
            }
        }
    });
    if (pError) {
        TraceFailure(pError);
    }
}

void LoadStrings() noexcept {
    std::wstring wstrFolder;
    // The function is noexcept, so an error that escaped would end the process. Without a folder
    // there is nowhere to search, so it is traced and nothing is loaded.
    CAutoPtr<QZERR::Error> pError =
        QZERR_CatchErrors([&] { wstrFolder = QZOS_GetModuleDirectory(); });
    if (pError) {
        TraceFailure(pError);
        return;
    }
    LoadStringsFrom(wstrFolder);
}

}  // namespace QZSTD
