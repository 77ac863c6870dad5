// The params logger: a readable tree of a params container in the trace
// (module "QZPAR", level 3), one statement per line, with the values of
// entries whose names are sensitive (QZSTD::IsSensitiveName) masked.
// Logging never fails towards its caller; when "QZPAR" traces below level 3
// nothing is computed.  Lines of two dumps running at once may interleave.
#pragma once

#include <string>

#include "std/par/params.h"
#include "std/trc/tracestream.h"

// Logs the container (null allowed); errors are traced and swallowed.
void QZPARLOG_LogParams(QZPAR::Params* pParams) noexcept;
// The body of QZPARLOG_LogParams.
void QZPARLOG_LogParams3(QZPAR::Params* pParams) noexcept;

// Writes the node "+---" + szwName with the value pValue, and everything
// below it, after the prefix wstrPrefix; bLast marks the last child of its
// parent.  Nesting deeper than QZPAR::c_nMaxNestingDepth is QZSTD 1192.
void DumpParamsToTrace(const std::wstring& wstrPrefix, const wchar_t* szwName, QZPAR::Value* pValue,
                       bool bLast, QZSTDTRC::DefTraceStream& stream);
