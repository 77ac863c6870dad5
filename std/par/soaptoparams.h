// The legacy node-tree conversion: older XML documents carry a container as
// a tree of typed entries instead of its embedded binary form.  Implemented
// in soaptoparams.cpp.
#pragma once

#include <cstdint>

#include "std/par/params.h"

class param__params;
class param__value;

// The container of pSoap's node tree (one reference for the caller), or
// null when it has none.  ppParams must be non-null and point to null
// (QZSTD 1187 "ppParams").  An entry without a datum is QZSTD 1198, a
// repeated name QZPAR 1043, a datum of a type that is not a params value
// QZPAR 1042; nesting beyond the shared bound is QZSTD 1192.
void SoapToParams(param__params* pSoap, QZPAR::Params** ppParams);

// The value of pSoap's datum (one reference for the caller), or null when it
// has none.  ppValue must be non-null and point to null (QZSTD 1187
// "ppValue").
void SoapToValue(param__value* pSoap, QZPAR::Value** ppValue);

namespace QZPAR {

// Seconds since 1970 of a "year-month-dayThour:minute:second" text taken as
// UTC: each number may have leading blanks and a sign, text after the sixth
// number is ignored.  -1 for a null or empty text, fewer than six numbers, a
// number out of the 32-bit range, or a year outside 1902..2037.
int32_t ParseLegacyDateTime(const char* szText) noexcept;

}  // namespace QZPAR
