// What the generated serializers call where soap/postprocess.py rewrote
// them (implemented in genrules.cpp).  Every generated unit includes this
// header first; nothing else should need it.
#pragma once

#include <stdsoap2.h>

#include <cstring>

#include "soap/guard.h"

// Announced sizes up to this many items are allocated ahead.
inline constexpr int c_nQzgsrPresizeLimit = 1000;
// Announced sizes up to this many items are valid at all.
inline constexpr int c_nQzgsrAnnouncedLimit = 1000000;

// A struct reader's check of the incoming xsi:type: with an expected type
// and an xsi:type that names another, SOAP_TYPE is set and returned; else 0.
int QZGSR_CheckStructType(struct soap* soap, const char* szType);

// soap_array_begin_out, with xsi:type "SOAP-ENC:Array" before the SOAP 1.1
// array attributes when there is an array type.
int QZGSR_ArrayBeginOut(struct soap* soap, const char* szTag, int nId, const char* szArrayType,
                        const char* szOffset);

// Reads the announced size and offset of the array element being read.
// True (with *pnSize the items less the offset and *pnOffset the offset)
// when the items are to be allocated ahead: 0 to c_nQzgsrPresizeLimit.
// False when the array is to be read item by item: no size, one that does
// not parse, a negative one or a larger one; then *pnKeep is the announced
// length when it is valid (up to c_nQzgsrAnnouncedLimit), else 0.
bool QZGSR_PresizeArray(struct soap* soap, int* pnSize, int* pnOffset, int* pnKeep);

// After an undeclared child with an id failed to be read by its type: true
// when it is to be skipped (no type matched: SOAP_TAG_MISMATCH), false when
// the read failed after it began, which then fails the enclosing read (a
// missing child becomes SOAP_SYNTAX_ERROR).
bool QZGSR_SkipUnreadElement(struct soap* soap);

namespace QZGSR {

// A pointer array read item by item grows to its announced length nKeep
// with null items, so that trailing null items survive.  False (SOAP_EOM in
// the context) when the longer array cannot be had.
template <class T>
bool ExtendPointerArray(struct soap* soap, T**& pp, int& nSize, int nKeep) {
    if (nKeep <= nSize) {
        return true;
    }
    T** ppLonger = static_cast<T**>(soap_malloc(soap, sizeof(T*) * static_cast<size_t>(nKeep)));
    if (ppLonger == nullptr) {
        return false;
    }
    if (nSize > 0) {
        std::memcpy(ppLonger, pp, sizeof(T*) * static_cast<size_t>(nSize));
    }
    for (int i = nSize; i < nKeep; ++i) {
        ppLonger[i] = nullptr;
    }
    pp = ppLonger;
    nSize = nKeep;
    return true;
}

}  // namespace QZGSR
