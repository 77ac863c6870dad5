// The default reporter over the event log, and the holder of the installed
// one (see std/rpt/defaultreporter.h).
#include "std/rpt/defaultreporter.h"

#include <memory>
#include <utility>
#include <vector>

#include "platform/utf.h"
#include "std/base/init.h"
#include "std/err/error.h"
#include "std/stress/suffix.h"
#include "std/strings/conv.h"
#include "std/time/measurer.h"
#include "std/trc/trace.h"

namespace QZSTD {
namespace {

const wchar_t c_szwTraceModule[] = L"QZSVC";

// Owns the default reporter that was set up last. The reporter slot holds just a raw pointer to
// it, so the two are changed in separate steps: the slot through its gate, this holder under the
// global critical section.
constinit CPointer<DefaultGlobalReporterImpl> g_pGlobalReporterHolder;

// Default reporters that a later set-up replaced; under the global critical
// section.  Built on first use, deleted with the process.
std::vector<std::unique_ptr<DefaultGlobalReporterImpl>>& RetiredReporters() {
    static std::vector<std::unique_ptr<DefaultGlobalReporterImpl>> s_vec;
    return s_vec;
}

// In a hosted mode the suffix replaces the given name altogether: with suffix "hostedinst1",
// "ternavo_hostedinst1" becomes "hostedinst1". With a suffix such as "s1" that sets no hosted
// mode, the name stays as it is.
std::wstring ChooseEventSource(const wchar_t* szwSourceName) {
    if (GetHostedModeFromLlSuffix() != 0) {
        return GetLlSuffix();
    }
    return szwSourceName != nullptr ? szwSourceName : L"";
}

// Severities 3 and 4 share trace level 1; a value outside 1 to 4, such as 7, gets level 4.
int32_t TraceLevelOfSeverity(int32_t nSeverity) {
    switch (nSeverity) {
        case 1:
            return 3;
        case 2:
            return 2;
        case 3:
        case 4:
            return 1;
        default:
            return 4;
    }
}

struct EventKind {
    WORD wType;
    WORD wCategory;
};

// Severities 3 and 4 are both errors and differ by category, 1 against 2. Unlisted values are
// logged as success.
EventKind EventKindOfSeverity(int32_t nSeverity) {
    switch (nSeverity) {
        case 1:
            return {EVENTLOG_INFORMATION_TYPE, 1};
        case 2:
            return {EVENTLOG_WARNING_TYPE, 1};
        case 3:
            return {EVENTLOG_ERROR_TYPE, 1};
        case 4:
            return {EVENTLOG_ERROR_TYPE, 2};
        default:
            return {EVENTLOG_SUCCESS, 1};
    }
}

}  // namespace

DefaultGlobalReporterImpl::DefaultGlobalReporterImpl(const wchar_t* szwSourceName) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(
        c_szwTraceModule, "QZSTD::DefaultGlobalReporterImpl::DefaultGlobalReporterImpl",
        QZSTDTRC::c_nLevelCalls);
    const std::wstring wstrSource = ChooseEventSource(szwSourceName);
    // A null handle is tolerated: Report then traces the text and writes no event, and the
    // destructor skips the close.
    m_hEventLog = OpenEventLogW(nullptr, wstrSource.c_str());
    m_wstrSourceName = szwSourceName != nullptr ? szwSourceName : L"";
}

DefaultGlobalReporterImpl::~DefaultGlobalReporterImpl() {
    if (m_hEventLog != nullptr) {
        CloseEventLog(m_hEventLog);
    }
}

void DefaultGlobalReporterImpl::Report(const wchar_t* szwText, int32_t nEventId,
                                       const wchar_t* szwModule, const char* szFile, int32_t nLine,
                                       int32_t nSeverity) {
    const int32_t nLevel = TraceLevelOfSeverity(nSeverity);
    // The text is an argument, not the format, so a percent sign in it is harmless.
    QZSTDTRC::Trace(nLevel, szwModule, L"%ls\n\t%hs@%d", szwText, szFile, nLine);
    QZSTDTRC::Trace(nLevel, c_szwTraceModule, L"%ls", szwText);

    std::wstring wstrEvent = szwText != nullptr ? szwText : L"";
    // A text without a separator becomes the message whole, and the added separator starts the
    // data. One that has its own has already begun its data, so the module part joins that with ";
    // ". "disk full" with ID 5, module QZSTD and a.cpp, 7 gives "disk full", separator,
    // "[QZSTD][ID=5] a.cpp@7".
    wstrEvent +=
        wstrEvent.find(c_szwReportSeparator) != std::wstring::npos ? L"; " : c_szwReportSeparator;
    wstrEvent += L"[";
    wstrEvent += szwModule;
    wstrEvent += L"]";
    // IDs -1, 0 and 1 get no tag in the data.
    if (nEventId > 1) {
        wstrEvent += L"[ID=" + QZSTD_NumberToWString(nEventId) + L"]";
    }
    if (szFile != nullptr && *szFile != '\0') {
        wstrEvent += L" ";
        wstrEvent += AnsiToWide(szFile).Get();
        wstrEvent += L"@" + QZSTD_NumberToWString(nLine);
    }

    // A failed write is traced and goes no further, so QZSTD_Report still counts the event as
    // reported.
    CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        const EventKind kind = EventKindOfSeverity(nSeverity);
        const DWORD dwEventId = nEventId == -1 ? 3u : static_cast<DWORD>(nEventId);
        // The separator is always there: the text's own or the one added.
        const size_t nCut = wstrEvent.find(c_szwReportSeparator);
        const std::wstring wstrMessage = wstrEvent.substr(0, nCut);
        // std::size counts the terminating null of the separator, hence the minus one.
        std::wstring wstrData = wstrEvent.substr(nCut + std::size(c_szwReportSeparator) - 1);
        ReplaceAll(wstrData, c_szwReportSeparator, L"");
        const std::string strData = QZPLAT::WideToUtf16Le(wstrData);
        if (m_hEventLog == nullptr) {
            return;
        }
        LPCWSTR aszwStrings[] = {wstrMessage.c_str()};
        if (!ReportEventW(m_hEventLog, kind.wType, kind.wCategory, dwEventId, nullptr, 1,
                          static_cast<DWORD>(strData.size()), aszwStrings,
                          const_cast<char*>(strData.data()))) {
            QZSTD_ThrowLastErrorNoMap();
        }
    });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, c_szwTraceModule,
                               "QZSTD::DefaultGlobalReporterImpl::Report");
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelCalls, pError, c_szwTraceModule,
                               "QZSTD::DefaultGlobalReporterImpl::Report");
    }
}

void SetupGlobalReporter(const wchar_t* szwSourceName) {
    QZDBG::CDbgTimeMeasurer3<char> measurer(c_szwTraceModule, "QZSTD::SetupGlobalReporter",
                                            QZSTDTRC::c_nLevelCalls);
    const std::wstring wstrSource = ChooseEventSource(szwSourceName);
    auto pReporter = std::make_unique<DefaultGlobalReporterImpl>(wstrSource.c_str());
    // The slot is switched first, which waits for running reports, and the global critical section
    // is taken after that wait, not held through it.
    QZSTD_SetGlobalReporter(pReporter.get());
    GlobalLockGuard lock;
    std::unique_ptr<DefaultGlobalReporterImpl> pPrevious(g_pGlobalReporterHolder.Detach());
    g_pGlobalReporterHolder.Reset(pReporter.release());
    if (pPrevious) {
        // The replaced reporter is kept, not deleted, because a wrapping reporter may still hold a
        // pointer to it and forward events there.
        RetiredReporters().push_back(std::move(pPrevious));
    }
}

// Leaves the slot alone, so the reporter must be uninstalled before this call. The pointer is
// detached under the lock and deleted outside it; with an empty holder nothing happens.
void DeleteGlobalReporter() {
    DefaultGlobalReporterImpl* pReporter = nullptr;
    {
        GlobalLockGuard lock;
        pReporter = g_pGlobalReporterHolder.Detach();
    }
    delete pReporter;
}

void DeleteRetiredGlobalReporters() {
    DeleteGlobalReporter();
    std::vector<std::unique_ptr<DefaultGlobalReporterImpl>> vecRetired;
    {
        GlobalLockGuard lock;
        // The swap empties the shared list under the lock; the reporters are destroyed when
        // vecRetired goes out of scope, after the lock is released.
        vecRetired.swap(RetiredReporters());
    }
}

bool ReplaceAll(std::wstring& wstrText, const std::wstring& wstrWhat,
                const std::wstring& wstrWith) {
    // An empty search text is found at every position, so the loop below would not end.
    if (wstrWhat.empty()) {
        return false;
    }
    bool bReplaced = false;
    // The search goes on behind the inserted text, so replacing "a" by "aa" in "aaa" stops at
    // "aaaaaa".
    for (size_t nPos = wstrText.find(wstrWhat); nPos != std::wstring::npos;
         nPos = wstrText.find(wstrWhat, nPos + wstrWith.size())) {
        wstrText.replace(nPos, wstrWhat.size(), wstrWith);
        bReplaced = true;
    }
    return bReplaced;
}

}  // namespace QZSTD
