// The rewritten parts of the generated serializers.
#include "soap/genrules.h"

#include <cctype>
#include <cstdint>

// Passes when no type is expected or the element names none; otherwise the two names must match.
// Reading xsd:int where param-error is expected gives SOAP_TYPE.
int QZGSR_CheckStructType(struct soap* soap, const char* szType) {
    if (szType != nullptr && *szType != '\0' && soap->type[0] != '\0' &&
        soap_match_tag(soap, soap->type, szType) != SOAP_OK) {
        // A tag mismatch code here would let QZGSR_SkipUnreadElement treat the element as
        // skippable.
        return soap->error = SOAP_TYPE;
    }
    return SOAP_OK;
}

int QZGSR_ArrayBeginOut(struct soap* soap, const char* szTag, int nId, const char* szArrayType,
                        const char* szOffset) {
    if (szArrayType == nullptr || soap->version != 1) {
        return soap_array_begin_out(soap, szTag, nId, szArrayType, szOffset);
    }
    // The start tag stays open until both attributes are written, and the first failure stops the
    // chain.
    if (soap_element(soap, szTag, nId, "SOAP-ENC:Array") ||
        soap_attribute(soap, "SOAP-ENC:arrayType", szArrayType) ||
        (szOffset != nullptr && soap_attribute(soap, "SOAP-ENC:offset", szOffset))) {
        return soap->error;
    }
    return soap_element_start_end_out(soap, nullptr);
}

// Only a tag mismatch lets the caller skip the element. A missing tag or no error at all becomes a
// syntax error, and other errors are kept.
bool QZGSR_SkipUnreadElement(struct soap* soap) {
    if (soap->error == SOAP_TAG_MISMATCH) {
        return true;
    }
    if (soap->error == SOAP_NO_TAG || soap->error == SOAP_OK) {
        soap->error = SOAP_SYNTAX_ERROR;
    }
    return false;
}

namespace {

// The product of the dimensions of "[n]" or "[n,m,...]"; -1 when the text
// does not parse or the product passes c_nQzgsrAnnouncedLimit.
int64_t ParseAnnouncedSize(const char* sz) {
    while (*sz == ' ') {
        ++sz;
    }
    if (*sz++ != '[') {
        return -1;
    }
    int64_t nProduct = 1;
    for (;;) {
        while (*sz == ' ') {
            ++sz;
        }
        if (!std::isdigit(static_cast<unsigned char>(*sz))) {
            return -1;
        }
        int64_t n = 0;
        while (std::isdigit(static_cast<unsigned char>(*sz))) {
            n = n * 10 + (*sz++ - '0');
            // Testing after each digit keeps n small however long the digit run is.
            if (n > c_nQzgsrAnnouncedLimit) {
                return -1;
            }
        }
        // "[3,4]" goes from 1 to 3 to 12.
        nProduct *= n;
        if (nProduct > c_nQzgsrAnnouncedLimit) {
            return -1;
        }
        while (*sz == ' ') {
            ++sz;
        }
        if (*sz == ']') {
            return nProduct;
        }
        if (*sz++ != ',') {
            return -1;
        }
    }
}

}  // namespace

// True means allocate ahead using *pnSize and *pnOffset, which are not set otherwise. False means
// read item by item, and a nonzero *pnKeep is then the final length.
bool QZGSR_PresizeArray(struct soap* soap, int* pnSize, int* pnOffset, int* pnKeep) {
    *pnKeep = 0;
    if (soap->arraySize[0] == '\0') {
        return false;
    }
    const int64_t nAnnounced = ParseAnnouncedSize(soap->arraySize);
    if (nAnnounced < 0) {
        return false;
    }
    int nDim = static_cast<int>(nAnnounced);
    const int nOffset = soap_getoffsets(soap->arrayOffset, &nDim, nullptr, 1);
    // "[5]" with offset "[2]" leaves 3 items; an offset past the end is rejected below.
    const int64_t nItems = nAnnounced - nOffset;
    if (nItems < 0) {
        return false;
    }
    if (nItems > c_nQzgsrPresizeLimit) {
        *pnKeep = static_cast<int>(nItems);
        return false;
    }
    *pnSize = static_cast<int>(nItems);
    *pnOffset = nOffset;
    return true;
}
