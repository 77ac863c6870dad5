// The error tables of the framework core: QZSTD, QZDB and QZSTDCONF
// descriptions and the QZSTD localisation templates.  The framework's start-up
// registers them and its shut-down removes them again.
#pragma once

#include <cstdint>

namespace QZERR {

struct ErrorMessageRow;

// A static table: its first row and the row count.
struct ErrorTable {
    const ErrorMessageRow* pRows;
    uint32_t nRows;
};

extern const ErrorTable c_QzstdMessageTable;
extern const ErrorTable c_QzstdLocalizationTable;
extern const ErrorTable c_QzdbMessageTable;
extern const ErrorTable c_QzstdconfMessageTable;

// The QZSTD codes the framework throws and tests, by name; the rows of
// c_QzstdMessageTable (std/err/tables.cpp) give their texts.
constexpr int32_t c_nStdNoError = 1180;
constexpr int32_t c_nStdSystemError = 1181;
constexpr int32_t c_nStdUnspecified = 1182;
constexpr int32_t c_nStdNoMemory = 1183;
constexpr int32_t c_nStdAccessDenied = 1184;
constexpr int32_t c_nStdNotInitialized = 1185;
constexpr int32_t c_nStdNotFound = 1186;
constexpr int32_t c_nStdBadParam = 1187;
constexpr int32_t c_nStdOutOfRange = 1188;
constexpr int32_t c_nStdBadHandle = 1189;
constexpr int32_t c_nStdBufferTooSmall = 1190;
constexpr int32_t c_nStdTooLarge = 1191;
constexpr int32_t c_nStdCorrupted = 1192;
constexpr int32_t c_nStdNotPermitted = 1193;
constexpr int32_t c_nStdNotImplemented = 1194;
constexpr int32_t c_nStdUnavailable = 1195;
constexpr int32_t c_nStdCriticalFault = 1196;
constexpr int32_t c_nStdTimeout = 1197;
constexpr int32_t c_nStdAssertFailed = 1198;
constexpr int32_t c_nStdCanceled = 1199;
constexpr int32_t c_nStdNoSuchFile = 1205;
constexpr int32_t c_nStdIoError = 1206;
constexpr int32_t c_nStdNoSuchAddress = 1207;
constexpr int32_t c_nStdFileExists = 1208;
constexpr int32_t c_nStdNoSuchDevice = 1209;
constexpr int32_t c_nStdNotADirectory = 1210;
constexpr int32_t c_nStdIsADirectory = 1211;
constexpr int32_t c_nStdTooManyFilesInSystem = 1212;
constexpr int32_t c_nStdTooManyFiles = 1213;
constexpr int32_t c_nStdBadIoControl = 1214;
constexpr int32_t c_nStdNoSpace = 1215;
constexpr int32_t c_nStdBadSeek = 1216;
constexpr int32_t c_nStdReadOnlyFileSystem = 1217;
constexpr int32_t c_nStdNameTooLong = 1218;
constexpr int32_t c_nStdDirectoryNotEmpty = 1219;
constexpr int32_t c_nStdThreadNotCreated = 1220;
constexpr int32_t c_nStdThreadParamExists = 1222;
constexpr int32_t c_nStdThreadParamMissing = 1223;
constexpr int32_t c_nStdObjectExists = 1224;
constexpr int32_t c_nStdUnexpectedFault = 1225;
constexpr int32_t c_nStdOpenSslFailure = 1226;
constexpr int32_t c_nStdBadUnicode = 1228;

// The QZPAR codes of the params container (its table is in
// std/par/factory.cpp).
constexpr int32_t c_nParWrongType = 1042;
constexpr int32_t c_nParExists = 1043;
constexpr int32_t c_nParMissing = 1044;

// The QZSTD description of nCode from the table itself, whether or not the
// table is registered; null for a code it does not hold.
const wchar_t* QzstdDescription(int32_t nCode);

}  // namespace QZERR

// Registers the QZSTD localisation templates, then the QZSTD, QZDB and
// QZSTDCONF descriptions.
void QZERR_RegisterCoreTables();
// Removes the QZSTDCONF, QZDB and QZSTD descriptions, then the QZSTD
// localisation templates.
void QZERR_UnregisterCoreTables();
