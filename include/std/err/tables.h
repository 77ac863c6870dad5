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
