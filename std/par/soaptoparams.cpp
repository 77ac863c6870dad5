// The legacy node-tree conversion.
#include "soaptoparams.h"

#include <cctype>
#include <climits>
#include <ctime>

#include "soapH.h"
#include "std/err/error.h"
#include "std/err/throw.h"
#include "std/time/time.h"

namespace {

// One "%d" of sscanf, checked: blanks, a sign, at least one digit.
bool ParseNumber(const char*& p, int32_t& nValue) {
    // The cast to unsigned char matters because the ctype functions are undefined for negative
    // char values. The scan stops at the terminator, which is not a blank.
    while (std::isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    bool bNegative = false;
    if (*p == '+' || *p == '-') {
        bNegative = *p == '-';
        ++p;
    }
    if (!std::isdigit(static_cast<unsigned char>(*p))) {
        return false;
    }
    // The 64-bit accumulator is checked after each digit, so it cannot overflow however long the
    // digit run is. The limit sits one above INT32_MAX to let 2147483648 through, which is valid
    // only with a minus sign; the check after the negation rejects it when positive.
    int64_t n = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        n = n * 10 + (*p++ - '0');
        if (n > static_cast<int64_t>(INT32_MAX) + 1) {
            return false;
        }
    }
    n = bNegative ? -n : n;
    if (n > INT32_MAX) {
        return false;
    }
    nValue = static_cast<int32_t>(n);
    return true;
}

// Creates a typed value with fnCreate and hands it out as a Value.
template <class T, class F>
void Hand(QZPAR::Value** ppValue, F&& fnCreate) {
    // The local holder owns the new object until fnCreate has returned, so a throw from it leaves
    // *ppValue untouched.
    QZSTD::CAutoPtr<T> pValue;
    fnCreate(pValue.Out());
    *ppValue = pValue.Detach();
}

// Recurses through SoapToValue for each element, so arrays can hold arrays and containers. The
// guard lives until the return and therefore spans those nested calls.
void MakeArrayValue(param__arrayvalue* pArray, QZPAR::Value** ppValue) {
    QZPAR::NestingGuard guard;
    QZSTD::CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    QZSTD::CAutoPtr<QZPAR::ArrayValue> pValue;
    pFactory->CreateArrayValue(pValue.Out());
    // A negative size counts as an empty array; cast directly, -1 would become 4294967295.
    const uint32_t nSize = pArray->__size > 0 ? static_cast<uint32_t>(pArray->__size) : 0;
    pValue->SetSize(nSize);
    for (uint32_t i = 0; i < nSize; ++i) {
        // Declared inside the loop so that each pass starts with a null holder, as SoapToValue
        // requires of its out pointer.
        QZSTD::CAutoPtr<QZPAR::Value> pItem;
        SoapToValue(&pArray->__ptr[i], pItem.Out());
        // An element without a datum is skipped but keeps its index: with three elements and the
        // middle one empty, only slots 0 and 2 are set.
        if (pItem) {
            pValue->SetAt(i, pItem);
        }
    }
    *ppValue = pValue.Detach();
}

}  // namespace

namespace QZPAR {

int32_t ParseLegacyDateTime(const char* szText) noexcept {
    if (szText == nullptr) {
        return -1;
    }
    static constexpr char c_aSeparators[] = {'-', '-', 'T', ':', ':'};
    int32_t anFields[6];
    const char* p = szText;
    for (int i = 0; i < 6; ++i) {
        // Separator i - 1 must directly follow number i - 1, with no blank before it. If the text
        // ends early, the terminator mismatches and the function returns before reading past it.
        if (i > 0 && *p++ != c_aSeparators[i - 1]) {
            return -1;
        }
        if (!ParseNumber(p, anFields[i])) {
            return -1;
        }
    }
    // Signed 32-bit seconds run from December 1901 to January 2038, so these are the full years
    // they can hold.
    if (anFields[0] < 1902 || anFields[0] > 2037) {
        return -1;
    }
    struct tm tmUtc {};
    // struct tm counts years from 1900 and months from 0: 2024-03 is stored as 124 and 2.
    tmUtc.tm_year = anFields[0] - 1900;
    tmUtc.tm_mon = anFields[1] - 1;
    tmUtc.tm_mday = anFields[2];
    tmUtc.tm_hour = anFields[3];
    tmUtc.tm_min = anFields[4];
    tmUtc.tm_sec = anFields[5];
    return UtcTmToTime32(&tmUtc);
}

}  // namespace QZPAR

void SoapToParams(param__params* pSoap, QZPAR::Params** ppParams) {
    QZSTD_CheckOutParam(ppParams, "ppParams");
    // A missing node leaves the caller's pointer null, whereas a node with no entries yields an
    // empty container.
    if (pSoap->node == nullptr) {
        return;
    }
    QZPAR::NestingGuard guard;
    QZSTD::CAutoPtr<QZPAR::Params> pParams;
    CreateParamsContainer(pParams.Out());
    for (int i = 0; i < pSoap->node->__size; ++i) {
        param__entry& entry = pSoap->node->__ptr[i];
        QZSTD::CAutoPtr<QZPAR::Value> pValue;
        SoapToValue(&entry.value, pValue.Out());
        // Unlike an array element, an entry must have a datum. A throw here also drops the entries
        // added so far, since pParams is handed out only after the loop.
        QZSTD_CheckOrThrow(pValue != nullptr, "pValue != NULL");
        pParams->AddValue(entry.name, pValue);
    }
    *ppParams = pParams.Detach();
}

void SoapToValue(param__value* pSoap, QZPAR::Value** ppValue) {
    QZSTD_CheckOutParam(ppValue, "ppValue");
    xsd__anyType* pData = pSoap->data;
    if (pData == nullptr) {
        return;
    }
    // The runtime type tag decides which downcast is valid, so each case must cast to the class
    // its tag names. Containers and arrays lead back here for their children.
    switch (pData->soap_type()) {
        case SOAP_TYPE_xsd__boolean_:
            Hand<QZPAR::BoolValue>(ppValue, [&](QZPAR::BoolValue** pp) {
                QZPAR::CreateBoolValue(static_cast<xsd__boolean_*>(pData)->__item, pp);
            });
            return;
        case SOAP_TYPE_xsd__date_:
            Hand<QZPAR::DateValue>(ppValue, [&](QZPAR::DateValue** pp) {
                QZPAR::CreateDateValue(static_cast<xsd__date_*>(pData)->__item, pp);
            });
            return;
        case SOAP_TYPE_xsd__dateTime_:
            Hand<QZPAR::DateTimeValue>(ppValue, [&](QZPAR::DateTimeValue** pp) {
                // Text that does not parse raises no error here: the value is created from the -1
                // that the parser returns.
                QZPAR::CreateDateTimeValue(
                    QZPAR::ParseLegacyDateTime(static_cast<xsd__dateTime_*>(pData)->__item), pp);
            });
            return;
        case SOAP_TYPE_xsd__double_:
            Hand<QZPAR::DoubleValue>(ppValue, [&](QZPAR::DoubleValue** pp) {
                QZPAR::CreateDoubleValue(static_cast<xsd__double_*>(pData)->__item, pp);
            });
            return;
        case SOAP_TYPE_xsd__float_:
            Hand<QZPAR::FloatValue>(ppValue, [&](QZPAR::FloatValue** pp) {
                QZPAR::CreateFloatValue(static_cast<xsd__float_*>(pData)->__item, pp);
            });
            return;
        case SOAP_TYPE_xsd__long_:
            Hand<QZPAR::LongValue>(ppValue, [&](QZPAR::LongValue** pp) {
                QZPAR::CreateLongValue(static_cast<xsd__long_*>(pData)->__item, pp);
            });
            return;
        case SOAP_TYPE_xsd__int_:
            Hand<QZPAR::IntValue>(ppValue, [&](QZPAR::IntValue** pp) {
                QZPAR::CreateIntValue(static_cast<xsd__int_*>(pData)->__item, pp);
            });
            return;
        case SOAP_TYPE_xsd__wstring_:
            Hand<QZPAR::StringValue>(ppValue, [&](QZPAR::StringValue** pp) {
                QZPAR::CreateStringValue(static_cast<xsd__wstring_*>(pData)->__item, pp);
            });
            return;
        case SOAP_TYPE_xsd__base64Binary: {
            // The last decoded byte is dropped; one byte or none give an
            // empty value.
            auto* pBinary = static_cast<xsd__base64Binary*>(pData);
            QZSTD::CAutoPtr<QZPAR::ValuesFactory> pFactory;
            QZPAR_GetValuesFactory(pFactory.Out());
            QZSTD::CAutoPtr<QZPAR::BinaryValue> pValue;
            pFactory->CreateBinaryValue(pValue.Out());
            // The size test also protects the subtraction: 5 bytes store 4, while a size of 0
            // would wrap to 4294967295. The value is handed out even when nothing is stored, so
            // the result is not null.
            if (pBinary->__ptr != nullptr && pBinary->__size >= 2) {
                pValue->SetValue(pBinary->__ptr, static_cast<uint32_t>(pBinary->__size - 1));
            }
            *ppValue = pValue.Detach();
            return;
        }
        case SOAP_TYPE_param__params: {
            QZSTD::CAutoPtr<QZPAR::Params> pParams;
            // pParams stays null when the nested container has no node, and CreateParamsValue is
            // then called with that null.
            SoapToParams(static_cast<param__params*>(pData), pParams.Out());
            Hand<QZPAR::ParamsValue>(
                ppValue, [&](QZPAR::ParamsValue** pp) { QZPAR::CreateParamsValue(pParams, pp); });
            return;
        }
        case SOAP_TYPE_param__arrayvalue:
            MakeArrayValue(static_cast<param__arrayvalue*>(pData), ppValue);
            return;
        default:
            // Thrown from a nested datum, this unwinds the enclosing conversions too, so the
            // outermost caller gets no partial tree.
            QZERR_throwError(L"QZPAR", QZERR::c_nParWrongType, nullptr, L"");
    }
}
