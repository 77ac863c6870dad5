// The params logger.
#include "std/par/parlog.h"

#include <algorithm>
#include <chrono>
#include <iomanip>
#include <vector>

#include "std/err/error.h"
#include "std/par/depth.h"
#include "std/strings/conv.h"
#include "std/trc/sensitivenames.h"
#include "std/trc/trace.h"

namespace {

// Serves both as the key for the level lookup and as the module of the trace buffer, so the level
// that is tested is the level the dump is written under.
constexpr const wchar_t* c_szwModule = L"QZPAR";
constexpr int32_t c_nLevel = 3;
// Bytes of a binary value shown in hexadecimal.
constexpr uint32_t c_nMaxBinaryShown = 128;

// "%d-%m-%Y %H:%M:%S" in UTC of seconds since 1970.
void WriteUtcTime(int32_t nSeconds, QZSTDTRC::DefTraceStream& stream) {
    using namespace std::chrono;
    // floor rounds down to the day where a plain cast would round toward zero. Take 1717243200: it
    // floors to day 19875, and the remaining 43200 seconds give 12:00:00. For -2 the day is
    // 31-12-1969 and the time 23:59:58; rounding toward zero would leave a negative time of day.
    const sys_seconds time{seconds{nSeconds}};
    const sys_days day = floor<days>(time);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> hms{time - day};
    // The fill character stays set on a stream while setw covers just the next output. The width
    // is therefore repeated for each number, and the caller's fill is put back at the end.
    const wchar_t chFill = stream.fill(L'0');
    stream << std::setw(2) << static_cast<unsigned>(ymd.day()) << L'-' << std::setw(2)
           << static_cast<unsigned>(ymd.month()) << L'-' << std::setw(4)
           << static_cast<int>(ymd.year()) << L' ' << std::setw(2) << hms.hours().count() << L':'
           << std::setw(2) << hms.minutes().count() << L':' << std::setw(2)
           << hms.seconds().count();
    stream.fill(chFill);
}

}  // namespace

void QZPARLOG_LogParams(QZPAR::Params* pParams) noexcept { QZPARLOG_LogParams3(pParams); }

void QZPARLOG_LogParams3(QZPAR::Params* pParams) noexcept {
    QZSTD::TraceInfo* pInfo = QZSTD::GetTraceInfo();
    BYTE bFound = 0;
    // The level is tested before anything is built, so a disabled log costs one lookup. A module
    // level of 2 returns here, while 3 lets the dump through.
    if (pInfo == nullptr || pInfo->GetModuleTraceLevel(c_szwModule, bFound) < c_nLevel) {
        return;
    }
    // The function is noexcept, so an error escaping from the walk would end the process. It is
    // caught here, traced below and dropped; the caller gets no sign of it.
    QZSTD::CAutoPtr<QZERR::Error> pError = QZERR_CatchErrors([&] {
        QZSTDTRC::DefTraceBuff buff(c_nLevel, c_szwModule);
        QZSTDTRC::DefTraceStream stream(&buff);
        QZSTD::CAutoPtr<QZPAR::ParamsValue> pValue;
        // Wrapping the root in a value lets it take the same path as nested containers, including
        // the <null> line for a null pParams.
        QZPAR::CreateParamsValue(pParams, pValue.Out());
        DumpParamsToTrace(std::wstring(), L"", pValue, true, stream);
        stream << L'\n';
    });
    if (pError) {
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelFull, pError, c_szwModule);
        QZERR_TraceCaughtError(QZSTDTRC::c_nLevelInfo, pError, c_szwModule);
    }
}

// Writes the line of one node, then calls itself for the entries of a container or the slots of an
// array. wstrPrefix is the indentation drawn before the node, and bLast tells whether a sibling
// follows below it.
void DumpParamsToTrace(const std::wstring& wstrPrefix, const wchar_t* szwName, QZPAR::Value* pValue,
                       bool bLast, QZSTDTRC::DefTraceStream& stream) {
    const wchar_t* szwNode = szwName != nullptr ? szwName : L"";
    // An empty prefix occurs only at the root, because each deeper level adds four characters. The
    // newline makes the tree start on a line of its own.
    if (wstrPrefix.empty()) {
        stream << L'\n';
    }
    stream << wstrPrefix << L"+---" << szwNode;
    if (pValue == nullptr) {
        stream << L" = <null>\n";
        return;
    }
    // This test stands before the switch so that a sensitive name hides the type, the text and the
    // whole subtree. A null value was already reported as <null> above.
    if (QZSTD::IsSensitiveName(szwNode)) {
        stream << L" = <sensitive data>\n";
        return;
    }
    // The bar continues the line down to the next sibling. Under the prefix of four spaces, a node
    // with a sibling below gives its children "    |   ", and a last node gives them eight spaces.
    const std::wstring wstrChildPrefix = wstrPrefix + (bLast ? L"    " : L"|   ");
    switch (pValue->GetType()) {
        case QZPAR::VT_STRING: {
            const wchar_t* szwText = static_cast<QZPAR::StringValue*>(pValue)->GetValue();
            stream << L" = (STRING_T)\"" << (szwText != nullptr ? szwText : L"") << L"\"\n";
            break;
        }
        case QZPAR::VT_BOOL:
            stream << L" = (BOOL_T)"
                   << (static_cast<QZPAR::BoolValue*>(pValue)->GetValue() ? L"true" : L"false")
                   << L'\n';
            break;
        case QZPAR::VT_INT:
            stream << L" = (INT_T)" << static_cast<QZPAR::IntValue*>(pValue)->GetValue() << L'\n';
            break;
        case QZPAR::VT_LONG:
            stream << L" = (LONG_T)" << static_cast<QZPAR::LongValue*>(pValue)->GetValue() << L'\n';
            break;
        case QZPAR::VT_DATETIME: {
            const int32_t nTime = static_cast<QZPAR::DateTimeValue*>(pValue)->GetValue();
            stream << L" = (DATE_TIME_T)";
            // -1 stands for "no time", so it is printed as null with the raw number instead of as
            // the last second of 1969.
            if (nTime == -1) {
                stream << L"<null> (" << nTime << L')';
            } else {
                WriteUtcTime(nTime, stream);
            }
            stream << L'\n';
            break;
        }
        case QZPAR::VT_DATE: {
            const char* szText = static_cast<QZPAR::DateValue*>(pValue)->GetValue();
            const QZSTD::AnsiToWide wszText(szText != nullptr ? szText : "");
            stream << L" = (DATE_T)" << wszText.Get() << L'\n';
            break;
        }
        case QZPAR::VT_BINARY: {
            auto* pBinary = static_cast<QZPAR::BinaryValue*>(pValue);
            const uint32_t nSize = pBinary->GetSize();
            // The size is the full one even when the bytes are cut: 129 bytes print "size = 129",
            // 256 hexadecimal digits for the first 128 bytes and then "...".
            stream << L" = BINARY_T (size = " << nSize << L"): "
                   << QZSTD_Bin2Hex(pBinary->GetValue(), std::min(nSize, c_nMaxBinaryShown))
                   << (nSize > c_nMaxBinaryShown ? L"..." : L"") << L'\n';
            break;
        }
        case QZPAR::VT_FLOAT:
            stream << L" = (FLOAT_T)" << static_cast<QZPAR::FloatValue*>(pValue)->GetValue()
                   << L'\n';
            break;
        case QZPAR::VT_DOUBLE:
            stream << L" = (DOUBLE_T)" << static_cast<QZPAR::DoubleValue*>(pValue)->GetValue()
                   << L'\n';
            break;
        case QZPAR::VT_PARAMS: {
            QZPAR::Params* pParams = static_cast<QZPAR::ParamsValue*>(pValue)->GetValue();
            if (pParams == nullptr) {
                stream << L" (PARAMS_T) <null> \n";
                break;
            }
            // Counts this level until the case ends. Containers can hold each other, and without
            // the bound such a cycle would recurse until the stack ran out.
            QZPAR::NestingGuard level;
            stream << L" (PARAMS_T)\n";
            std::vector<const wchar_t*> names;
            QZPAR::GetParamsNames(pParams, names);
            for (size_t i = 0; i < names.size(); ++i) {
                QZSTD::CAutoPtr<QZPAR::Value> pChild;
                pParams->GetValue(names[i], pChild.Out());
                DumpParamsToTrace(wstrChildPrefix, names[i], pChild, i + 1 == names.size(), stream);
            }
            break;
        }
        case QZPAR::VT_ARRAY: {
            // Arrays count toward the same nesting bound, since their slots can hold containers or
            // further arrays.
            QZPAR::NestingGuard level;
            auto* pArray = static_cast<QZPAR::ArrayValue*>(pValue);
            stream << L" (ARRAY_T)\n";
            const uint32_t nSize = pArray->GetSize();
            for (uint32_t i = 0; i < nSize; ++i) {
                // The index serves as the slot's name. The temporary string lives until the whole
                // call has returned, so its pointer stays valid throughout the recursion. An unset
                // slot comes out as <null>.
                DumpParamsToTrace(wstrChildPrefix, std::to_wstring(i).c_str(), pArray->GetAt(i),
                                  i + 1 == nSize, stream);
            }
            break;
        }
        default:
            break;
    }
}
