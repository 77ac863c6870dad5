// The framework core's own error vocabulary: the message tables of the modules
// QZSTD, QZDB and QZSTDCONF, and the %1-style localisation templates of QZSTD.
// The registries keep pointers into these arrays, so they are static and live
// for the whole process.
#include "std/err/tables.h"

#include <iterator>

#include "std/err/error.h"

namespace QZERR {

namespace {

// The texts are printf-style formats: %ls takes a wide string, %hs a narrow one. The throwing code
// supplies the arguments, so a change to a placeholder's type or position must be made together
// with every throw of that code. For example, 1181 with 2 and a system text gives "System error
// 0x2 (...)". Code 1229 has no row.
constexpr ErrorMessageRow c_aQzstdMessages[] = {
    {1180, L"No error"},
    {1181, L"System error 0x%X (%ls)"},
    {1182, L"Unspecified error"},
    {1183, L"Not enough memory"},
    {1184, L"Access denied"},
    {1185, L"Object %ls is not initialized"},
    {1186, L"Object not found"},
    {1187, L"Bad parameter \"%hs\""},
    {1188, L"Index value is out of range"},
    {1189, L"Handle is invalid"},
    {1190, L"Buffer too small"},
    {1191, L"Object size is too large"},
    {1192, L"Data is corrupted or has an unknown format"},
    {1193, L"Operation is not permitted"},
    {1194, L"Function is not implemented"},
    {1195, L"Resource is unavailable"},
    {1196, L"Unexpected critical fault"},
    {1197, L"Operation failed because the timeout period expired"},
    {1198, L"Assertion \"%hs\" failed"},
    {1199, L"Operation canceled"},
    {1200, L"Signature mismatch for file '%ls'"},
    {1201, L"%ls-ODBC error \"%ls\""},
    {1202,
     L"ADO error. Code: 0x%x, message: \"%ls\", description: \"%ls\", source: \"%ls\", GUID: "
     L"\"%ls\""},
    {1203, L"Unsupported (%ls, %ls)"},
    {1204, L"Unsupported (%d, , %ls, %ls)"},
    {1205, L"No such file or directory"},
    {1206, L"Input/output error"},
    {1207, L"No such device or address"},
    {1208, L"File exists"},
    {1209, L"No such device"},
    {1210, L"Not a directory"},
    {1211, L"Is a directory"},
    {1212, L"Too many open files in system"},
    {1213, L"Too many open files"},
    {1214, L"Inappropriate I/O control operation"},
    {1215, L"No space left on device"},
    {1216, L"Invalid seek"},
    {1217, L"Read-only file system"},
    {1218, L"Filename too long"},
    {1219, L"Directory not empty"},
    {1220, L"Couldn't create thread. Thread name - '%ls'. System error - %d."},
    {1221, L"Unittest fake error: %s"},
    {1222,
     L"Thread param \"%ls\" already exists in thread store for this thread (thread id "
     L"0x%010x)."},
    {1223,
     L"Thread param \"%ls\" does not exists in thread store for this thread (thread id "
     L"0x%010x)."},
    {1224, L"Object exists."},
    {1225, L"Unexpected fault."},
    {1226, L"OpenSSL function returned failure."},
    {1227, L"Cannot check functionality, test environment is unstable."},
    {1228, L"Invalid UNICODE string passed in '%hs' parameter."},
    {1230, L"Resolve to address resulted in error '0x%X' for '%ls'"},
    {1231, L"Failed attribute check, incorrect data"},
};

// In these rows nCode holds a template number, not an error code: template 18 is the access-denied
// text, whereas the error itself is 1184 or 1181. The placeholders are numbered, so a sentence may
// use them in another order, as template 22 does with %3 before %1. Templates 1 to 7 share one
// layout: %1 and %2 describe the error, %3 names the object, and %4 is the target in 4 and 5.
// Renumbering a row would detach it from the code that throws with its number; 16 and 17 have no
// row.
constexpr ErrorMessageRow c_aQzstdLocTemplates[] = {
    {1, L"Error %1 ('%2') occured while opening file '%3'"},
    {2, L"I/o error %1 ('%2') occured while working with file '%3'"},
    {3, L"Error %1 ('%2') accessing filesystem object '%3'"},
    {4, L"Error %1 ('%2') occured while moving file '%3' to '%4'"},
    {5, L"Error %1 ('%2') occured while copying file '%3' to '%4'"},
    {6, L"Error %1 ('%2') occured while deleting file '%3'"},
    {7, L"Error %1 ('%2') occured while deleting directory '%3'"},
    {8, L"Error information: %1/%2 (%3), %4, %5"},
    {9,
     L"Operation cannot be performed as the application is initializing or deinitializing just "
     L"now. Please, try later."},
    {10, L"Invalid command line syntax: missing necessary parameter %1"},
    {11, L"Invalid command line syntax: unknown parameter %1"},
    {12, L"Invalid command line syntax: invalid parameter '%1'"},
    {13, L"Error %1 ('%2') accessing the service '%3'"},
    {14, L"This operation is not allowed in current mode"},
    {15, L"This operation requires another mode"},
    {18, L"Error 'Access is denied' occured"},
    {19, L"Operation is cancelled by user"},
    {20, L"I/O operations are suspended, try later"},
    {21, L"Error %1 ('%2') occured while getting local system SID on host '%3'"},
    {22,
     L"In responce to attempt of getting SID for user account '%3', domain controller returned "
     L"error %1 ('%2')"},
    {23, L"Applying new security rights to user account '%3' resulted in error %1 ('%2')"},
    {24, L"Setting ACL for object '%3' resulted in error %1 ('%2')"},
    {25, L"Setting ACLs for multiple objects on host %3 resulted in error %1 ('%2')"},
};

// The codes run from 1950 to 1967 and do not overlap those of the other two modules. Each text
// takes at most one argument, a wide string, so a narrow string has to be converted before it is
// passed.
constexpr ErrorMessageRow c_aQzdbMessages[] = {
    {1950, L"Generic db error: \"%ls\""},
    {1951, L"Connection must be locked to perform the operation"},
    {1952, L"Connection is not in transaction mode"},
    {1953, L"Calling thread is not connection owner"},
    {1954, L"Unable to perform operation on a closed recordset"},
    {1955, L"Invalid typecast, source='%ls'"},
    {1956, L"Invalid parameter"},
    {1957, L"Transaction became the database conflict victim: '%ls'"},
    {1958, L"Failed to recover from a database conflict: '%ls'"},
    {1959, L"Unsupported DB server version: %ls."},
    {1960, L"Unsupported DB client version: %ls."},
    {1961, L"Database server has no memory to run query right now: '%ls'."},
    {1962, L"Database seems to be corrupt: \"%ls\""},
    {1963, L"Database connection is broken \"%ls\""},
    {1964, L"Unsupported DB configuration: %ls"},
    {1965, L"No access to the database"},
    {1966, L"Cannot connect the DB server: %ls"},
    {1967, L"Unexpected I/O error. Possibly out of disk space."},
};

// The codes run from 2300 to 2319. Text 2309 is the one with two arguments, first the symbol found
// and then the one expected; both are %ls, so swapping them would compile and merely give a
// misleading message.
constexpr ErrorMessageRow c_aQzstdconfMessages[] = {
    {2300, L"Internal error: %ls"},
    {2301, L"Unexpected end of file"},
    {2302, L"Cannot open input file: %ls"},
    {2303, L"Cannot open output file: %ls"},
    {2304, L"Failed reading input file %ls"},
    {2305, L"Failed writing output file %ls"},
    {2306, L"Invalid arguments: %ls"},
    {2307, L"Unknown statement '%ls'"},
    {2308, L"Unexpected symbol '%ls'"},
    {2309, L"Other symbol expected: unexpected symbol '%ls', %ls expected"},
    {2310, L"Integer overflow occured for '%ls'"},
    {2311, L"Invalid value used in '%ls'"},
    {2312, L"Invalid character in numer '%ls'"},
    {2313, L"New line in constant '%ls'"},
    {2314, L"Unclosed string '%ls'"},
    {2315, L"Symbol %ls is unsupported"},
    {2316, L"Not implemented yet '%ls'"},
    {2317, L"Symbol %ls is already declared"},
    {2318, L"Undefined symbol %ls"},
    {2319, L"Unpaired brackets %ls"},
};

// Taking the array by reference lets the compiler deduce N, so the row count follows the table
// when rows are added or removed. A plain pointer parameter would lose the size. For the QZSTDCONF
// messages N is 20, one for each code from 2300 to 2319.
template <size_t N>
constexpr ErrorTable MakeTable(const ErrorMessageRow (&aRows)[N]) {
    return ErrorTable{aRows, static_cast<uint32_t>(N)};
}

}  // namespace

// The initialisers are constant expressions, so these tables do not depend on the order in which
// source files run their dynamic initialisation.
const ErrorTable c_QzstdMessageTable = MakeTable(c_aQzstdMessages);
const ErrorTable c_QzstdLocalizationTable = MakeTable(c_aQzstdLocTemplates);
const ErrorTable c_QzdbMessageTable = MakeTable(c_aQzdbMessages);
const ErrorTable c_QzstdconfMessageTable = MakeTable(c_aQzstdconfMessages);

// Searches the QZSTD array directly and does not ask the registry, so the result is the same
// before registration and after unregistration. The bad-parameter and assertion throwers use the
// returned text as their format: 1187 gives Bad parameter "%hs", which the parameter name then
// completes. The text is static and must not be freed.
const wchar_t* QzstdDescription(int32_t nCode) {
    for (const ErrorMessageRow& row : c_aQzstdMessages) {
        if (row.nCode == nCode) {
            return row.szwText;
        }
    }
    // Reached for a gap such as 1229 and also for codes of the other modules, such as 1950. A
    // caller that uses the result as a format must pass a code that has a row.
    return nullptr;
}

}  // namespace QZERR

// Three modules need four registrations, because QZSTD has localisation templates besides its
// messages. A new table has to be added here and also to QZERR_UnregisterCoreTables, or it would
// stay registered after shutdown.
void QZERR_RegisterCoreTables() {
    using namespace QZERR;
    QZERR_RegisterLocalizationTable(L"QZSTD", c_QzstdLocalizationTable.pRows,
                                    c_QzstdLocalizationTable.nRows);
    QZERR_RegisterMessageTable(L"QZSTD", c_QzstdMessageTable.pRows, c_QzstdMessageTable.nRows);
    QZERR_RegisterMessageTable(L"QZDB", c_QzdbMessageTable.pRows, c_QzdbMessageTable.nRows);
    QZERR_RegisterMessageTable(L"QZSTDCONF", c_QzstdconfMessageTable.pRows,
                               c_QzstdconfMessageTable.nRows);
}

// Undoes the registrations in exactly the reverse order, by module name alone, so the names must
// match those used when registering.
void QZERR_UnregisterCoreTables() {
    QZERR_UnregisterMessageTable(L"QZSTDCONF");
    QZERR_UnregisterMessageTable(L"QZDB");
    QZERR_UnregisterMessageTable(L"QZSTD");
    QZERR_UnregisterLocalizationTable(L"QZSTD");
}
