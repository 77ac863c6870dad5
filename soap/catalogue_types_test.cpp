// Every type of the message catalogue through the generic dispatch: each
// one instantiated, written and read back as itself in lax and strict mode;
// names as the wire spells them; the ranges of the integer, date and string
// children; defaults other than zero.
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "soap/test_fixture.h"

namespace {

using QZTEST::ReaderOf;
using QZTEST::SoapTestContext;

// The catalogue's types that the dispatch reads by their names: 331
// elements, 23 records and classes (the message descriptor among them) and
// the two base64 buffers.
constexpr int c_nNamedTypes = 356;

// The catalogue's arrays: an empty array is written as a plain element, so
// each is read back through its own reader.
struct ArrayType {
    // The dispatch number is what the round-trip test matches on, because the written form of an
    // array does not say which entry of the table it came from.
    int nType;
    const char* szName;
    std::function<void*(soap*)> fnRead;
};

// The type's identifier supplies three things at once: the SOAP_TYPE_ number, the label for
// failure messages and the soap_in_ function. ITEM has to be given by hand, since the identifier
// does not determine it: QZ_ARRAY(ev_long_array, "xsd:long") becomes SOAP_TYPE_ev_long_array,
// "ev_long_array" and ReaderOf(soap_in_ev_long_array, "xsd:long").
#define QZ_ARRAY(T, ITEM) \
    { SOAP_TYPE_##T, #T, ReaderOf(soap_in_##T, ITEM) }
// The size of this table is also the expected count of arrays in the round-trip test, so an entry
// whose type number is never instantiated there makes that test fail.
const std::vector<ArrayType>& CatalogueArrays() {
    // Built once, on the first call, and kept for the rest of the run, so a pointer to an entry
    // stays valid across calls.
    static const std::vector<ArrayType> s_arrays = {
        QZ_ARRAY(ArrayOfSOAPComponentId, "SOAPComponentId"),
        QZ_ARRAY(ArrayOfSOAPTransportLoc, "SOAPTransportLoc"),
        QZ_ARRAY(ArrayOfSOAPUpdateAgentInfo, "SOAPUpdateAgentInfo"),
        QZ_ARRAY(ArrayOfFileVectorItem, "FileVectorItem"),
        QZ_ARRAY(ArrayOfSOAPFolderFileNameInfo, "SOAPFolderFileNameInfo"),
        QZ_ARRAY(ArrayOfSOAPFolderFileInfo, "SOAPFolderFileInfo"),
        QZ_ARRAY(ArrayOfwstring, "xsd:wstring"),
        QZ_ARRAY(qzft_JobDesc_array, "qzft-JobDesc"),
        QZ_ARRAY(qzft_wstring_array, "xsd:wstring"),
        QZ_ARRAY(qzft_string_array, "xsd:string"),
        QZ_ARRAY(qzpel_wstring_array, "xsd:wstring"),
        QZ_ARRAY(qzpel_int_array, "xsd:int"),
        QZ_ARRAY(qzpelnlst_byte_array, "xsd:unsignedByte"),
        QZ_ARRAY(qznlst_wstring_array, "xsd:wstring"),
        QZ_ARRAY(qznlst_int_array, "xsd:int"),
        QZ_ARRAY(qznlst_long_array, "xsd:long"),
        QZ_ARRAY(qznlst_field_order_array, "qznlst-field-order"),
        QZ_ARRAY(qznlst_network_list_item_array, "qznlst-network-list-item"),
        QZ_ARRAY(qzagent_buffer, "xsd:unsignedByte"),
        QZ_ARRAY(qzprci_int_array, "xsd:int"),
        QZ_ARRAY(qzsssrv_wstrings, "xsd:wstring"),
        QZ_ARRAY(ev_long_array, "xsd:long"),
        QZ_ARRAY(clsync_file_info_array, "clsync-file-info"),
        QZ_ARRAY(clsync_wstring_array, "xsd:wstring"),
    };
    return s_arrays;
}
#undef QZ_ARRAY

// The xsi:type of the first start tag of str, "" when it has none.
std::string WrittenTypeName(const std::string& str) {
    // The first '>' closes the first start tag. An xsi:type found after it belongs to a child, as
    // in <e><a xsi:type="x">, and must not be taken for the type of the root.
    const size_t nEnd = str.find('>');
    const size_t nAt = str.find(" xsi:type=\"");
    if (nAt == std::string::npos || nAt > nEnd) {
        return std::string();
    }
    // 11 is the length of the searched text, from its leading space to the opening quote. In <e
    // xsi:type="ev-PublishEvent"> the attribute is found at 2, the name starts at 13 and the
    // closing quote stands at 28, which leaves the 15 characters of ev-PublishEvent.
    const size_t nFrom = nAt + 11;
    return str.substr(nFrom, str.find('"', nFrom) - nFrom);
}

// Types of the dispatch that are not the catalogue's: the value wrappers
// and binary classes, the params types and error record, the envelope's
// records, and the chunk buffer's member form (xsd:unsignedByte).
bool IsCatalogueName(const std::string& strName) {
    // These two base64 buffers have to be accepted before the prefix rule below, which would drop
    // them with everything else that starts with xsd:.
    if (strName == "xsd:qzks-data-buff" || strName == "xsd:qzft-file-chunk-buff") {
        return true;
    }
    // rfind with position 0 can match only at the start, so each test asks for a prefix. A value
    // written without xsi:type has an empty name and is turned down too; the arrays are therefore
    // recognised by number before this function is asked.
    return !strName.empty() && strName.rfind("xsd:", 0) != 0 && strName.rfind("param", 0) != 0 &&
           strName.rfind("SOAP-ENV:", 0) != 0;
}

// Walks the type numbers, writes a fresh object of each type that can be instantiated and reads
// the text back in both modes. Types are skipped silently by the two continue statements, so the
// counts at the end are what reveals a type that has dropped out or a new one that has come in;
// adding a catalogue type means raising c_nNamedTypes or extending the array table.
TEST(CatalogueTypesTest, EveryTypeRoundTripsAsItself) {
    SoapTestContext ctx;
    int nNamed = 0;
    size_t nArrays = 0;
    // The upper bound only has to lie above the highest type number. Should the numbers outgrow
    // it, the types beyond it are not visited and the counts come out too low.
    for (int nType = 1; nType <= 2000; ++nType) {
        void* p = soap_instantiate(ctx.Get(), nType, nullptr, nullptr, nullptr);
        if (p == nullptr) {
            continue;  // primitives and pointer forms are not instantiated
        }
        // Every type is written under the same tag, e, so the tag cannot tell the reader which
        // type it has before it; for the named types that leaves the xsi:type attribute.
        const std::string strXml = ctx.Write(p, nType, "e", true);
        const std::string strName = WrittenTypeName(strXml);
        const ArrayType* pArray = nullptr;
        for (const ArrayType& a : CatalogueArrays()) {
            if (a.nType == nType) {
                pArray = &a;
            }
        }
        // An array passes whatever its written type name is; everything else must carry a name of
        // the catalogue.
        if (pArray == nullptr && !IsCatalogueName(strName)) {
            continue;
        }
        const std::string strLabel = pArray != nullptr ? pArray->szName : strName;
        for (const bool bStrict : {false, true}) {
            SCOPED_TRACE(strLabel + (bStrict ? " (strict)" : " (lax)") + ": " + strXml);
            // -1 is not SOAP_OK, and 0 below is not a type number of this loop, so values left
            // untouched by the read cannot pass for a success.
            int nError = -1;
            int nRead = 0;
            // With a null reader the generic dispatch picks the type from the text, which is the
            // thing under test for named types. Arrays hand over their own reader instead.
            void* pRead = ctx.Read(strXml, bStrict, pArray != nullptr ? pArray->fnRead : nullptr,
                                   &nError, &nRead);
            // EXPECT and not ASSERT: a failed ASSERT would leave the whole test, and with it the
            // remaining types, the cleanup and the counts.
            EXPECT_NE(pRead, nullptr);
            EXPECT_EQ(nError, SOAP_OK);
            // The type number is compared only when the dispatch chose it; for an array the reader
            // passed in has already settled the type.
            if (pArray == nullptr) {
                EXPECT_EQ(nRead, nType);
            }
        }
        if (pArray != nullptr) {
            ++nArrays;
        } else {
            ++nNamed;
        }
        // soap_destroy comes first because it deletes the C++ objects that the context manages,
        // while soap_end releases the remaining data. Both p and the objects read from its text
        // are gone afterwards.
        soap_destroy(ctx.Get());
        soap_end(ctx.Get());
    }
    EXPECT_EQ(nNamed, c_nNamedTypes);
    EXPECT_EQ(nArrays, CatalogueArrays().size());
}

// One input text with the error code expected from each mode; szName serves only to label a
// failure.
struct NameCase {
    const char* szName;
    std::string strXml;
    int nLaxError;
    int nStrictError;
};

// Two kinds of misspelling are told apart. A wrong root name leaves the dispatch without a type,
// so both modes fail. A wrong child name is passed over in lax mode and refused in strict mode.
TEST(CatalogueTypesTest, NamesAreMatchedAsTheWireSpellsThem) {
    // Several of the child cases also lack required children, for example SOAPConnectionOptions
    // without CompressTrafic. Strict mode still reports SOAP_TAG_MISMATCH and not SOAP_OCCURS,
    // because the unknown child is met before the element ends and its missing children are
    // counted.
    const std::vector<NameCase> cases = {
        // Elements spelt another way are not found by the dispatch.
        {"GetRequiredUpdatesInfo", "<qzupdt-GetRequiredUpdatesInfo@NS/>", SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
        {"mixed-case storage-proxy response", "<QZPRES-AddSubscriptionResponse@NS/>",
         SOAP_TAG_MISMATCH, SOAP_TAG_MISMATCH},
        {"task-storage response in mixed case", "<QZPRTS-AddTaskResponse@NS/>", SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
        {"GetActiveUasResponse", "<qzft-GetActiveUasResponse@NS/>", SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
        {"TaskGetStateResponse", "<qzprci-TaskGetStateResponse@NS/>", SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
        {"AuthenticationHandshakeResult", "<tr-AuthenticationHandshakeResult@NS/>",
         SOAP_TAG_MISMATCH, SOAP_TAG_MISMATCH},
        {"SetVirtualServerResult", "<tr-SetVirtualServerResult@NS/>", SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
        {"UpdateTask's response", "<QZPRTS-UPDATE-TASK-RESPONSE@NS/>", SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
        {"prefix in capitals", "<QZFT-GetFileStatus@NS/>", SOAP_TAG_MISMATCH, SOAP_TAG_MISMATCH},
        {"underscores for hyphens", "<qzptch-get_app_latest_patch_info@NS/>", SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
        // The names as spelt read.
        {"GetRequiedUpdatesInfo",
         "<qzupdt-GetRequiedUpdatesInfo@NS><bIncludeSlaveServers>true</bIncludeSlaveServers>"
         "<bIsInfoForGUI>false</bIsInfoForGUI></qzupdt-GetRequiedUpdatesInfo>",
         SOAP_OK, SOAP_OK},
        {"hyphenated child", "<qzpel-NotifySSChange@NS><ss-type>1</ss-type></qzpel-NotifySSChange>",
         SOAP_OK, SOAP_OK},
        // Children spelt another way are undeclared.
        {"Traffic",
         "<SOAPConnectionOptions@NS><CompressTraffic>true</CompressTraffic>"
         "</SOAPConnectionOptions>",
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"ss_type", "<qzpel-NotifySSChange@NS><ss_type>1</ss_type></qzpel-NotifySSChange>", SOAP_OK,
         SOAP_TAG_MISMATCH},
        {"idTask in GetTasksParams",
         "<qzprci-GetTasksParams@NS><idTask>1</idTask></qzprci-GetTasksParams>", SOAP_OK,
         SOAP_TAG_MISMATCH},
        {"idtask in TaskStop", "<qzprci-TaskStop@NS><idtask>1</idtask></qzprci-TaskStop>", SOAP_OK,
         SOAP_TAG_MISMATCH},
        {"bUseEventNotifications in CreateGatewayConnection2",
         "<tr-CreateGatewayConnection2@NS><bUseEventNotifications>true</bUseEventNotifications>"
         "</tr-CreateGatewayConnection2>",
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"bUseEventsNotification in CreateReverseConnection2Result",
         "<tr-CreateReverseConnection2Result@NS><bUseEventsNotification>true"
         "</bUseEventsNotification></tr-CreateReverseConnection2Result>",
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"fields_to_order", "<qznlst-ResetIterator@NS><fields_to_order/></qznlst-ResetIterator>",
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"app_data",
         "<qzptch-get-app-latest-patch-info@NS><app_data/></qzptch-get-app-latest-patch-info>",
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"error for rcError",
         "<QZPRES-ADD-SUBSCRIPTION-RESPONSE@NS><error/></QZPRES-ADD-SUBSCRIPTION-RESPONSE>",
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"strIdSession in CreateSession",
         "<synclst-CreateSession@NS><strIdSession>s</strIdSession></synclst-CreateSession>",
         SOAP_OK, SOAP_TAG_MISMATCH},
    };
    for (const NameCase& c : cases) {
        for (const bool bStrict : {false, true}) {
            SCOPED_TRACE(std::string(c.szName) + (bStrict ? " (strict)" : " (lax)"));
            // Each read gets a context of its own, so neither the error state nor the data of one
            // case can influence the next.
            SoapTestContext ctx;
            int nError = -1;
            ctx.Read(c.strXml, bStrict, nullptr, &nError);
            EXPECT_EQ(nError, bStrict ? c.nStrictError : c.nLaxError);
        }
    }
}

// Writes *p (type nType), reads it back in lax mode as the same type.
template <class T>
T* RoundTrip(SoapTestContext& ctx, const T* p, int nType, std::string* pstrXml = nullptr) {
    // The caller receives a copy without namespaces, which is easier to search, while the read
    // below uses the text exactly as written.
    const std::string strXml = ctx.Write(p, nType, "e", true);
    if (pstrXml != nullptr) {
        *pstrXml = SoapTestContext::StripNamespaces(strXml);
    }
    int nError = -1;
    int nRead = 0;
    T* pRead = static_cast<T*>(ctx.Read(strXml, false, nullptr, &nError, &nRead));
    // These checks do not stop the function: gtest's ASSERT macros need a function returning void.
    // After a failed read the result may be null, so callers assert on it before they look inside.
    EXPECT_EQ(nError, SOAP_OK) << strXml;
    EXPECT_EQ(nRead, nType) << strXml;
    return pRead;
}

// Each value sits on an edge where a narrower or differently signed type would lose it, and is
// checked twice: in the written text and in the object read back. The text check matters because a
// writer and a reader with the same mistake could cancel each other out.
TEST(CatalogueTypesTest, RangesOfValues) {
    SoapTestContext ctx;
    std::string strXml;

    qzftbridge_GetNextFileChunk chunk;
    // 4294967296 is 2^32, which would become 0 if cut to 32 bits. The size below is 2^64 - 1,
    // which fits only an unsigned 64-bit type.
    chunk.startFilePos = 4294967296ULL;
    chunk.neededSize = 18446744073709551615ULL;
    const auto* pChunk = RoundTrip(ctx, &chunk, SOAP_TYPE_qzftbridge_GetNextFileChunk, &strXml);
    ASSERT_NE(pChunk, nullptr);
    EXPECT_NE(strXml.find("<startFilePos>4294967296</startFilePos>"), std::string::npos);
    EXPECT_EQ(pChunk->startFilePos, 4294967296ULL);
    EXPECT_EQ(pChunk->neededSize, 18446744073709551615ULL);

    qznlst_GetHostStatistics stats;
    // The lowest signed value has no positive counterpart in 64 bits, so a reader that parsed the
    // digits first and negated them afterwards would overflow here.
    stats.hostItemsCRC = LLONG_MIN;
    const auto* pStats = RoundTrip(ctx, &stats, SOAP_TYPE_qznlst_GetHostStatistics, &strXml);
    ASSERT_NE(pStats, nullptr);
    EXPECT_NE(strXml.find("<hostItemsCRC>-9223372036854775808</hostItemsCRC>"), std::string::npos);
    EXPECT_EQ(pStats->hostItemsCRC, LLONG_MIN);

    // A date-time past 2038 and a character outside the BMP.
    wchar_t szwType[] = L"type \U0001F600";
    ev_PublishEvent event;
    // A signed 32-bit time ends at 2147483647, in January 2038. The expected text ends in Z, so
    // the time is written as UTC and does not depend on the time zone of the machine.
    event.eventBirthTime = 4102444800;  // 2100-01-01
    event.eventType = szwType;
    const auto* pEvent = RoundTrip(ctx, &event, SOAP_TYPE_ev_PublishEvent, &strXml);
    ASSERT_NE(pEvent, nullptr);
    EXPECT_NE(strXml.find("<eventBirthTime>2100-01-01T00:00:00Z</eventBirthTime>"),
              std::string::npos)
        << strXml;
    // U+1F600 takes four bytes in UTF-8. Where wchar_t has 16 bits it is held as a surrogate pair,
    // which the writer has to join into this one sequence instead of encoding each half.
    EXPECT_NE(strXml.find("<eventType>type \xF0\x9F\x98\x80</eventType>"), std::string::npos)
        << strXml;
    EXPECT_EQ(pEvent->eventBirthTime, 4102444800);
    EXPECT_EQ(std::wstring(pEvent->eventType), szwType);

    // ev_long_array holds 32-bit items under the name xsd:long, the
    // network list's array 64-bit ones.
    const auto fnLongs = [](const char* szItem) {
        // The first item is fixed at the lowest 32-bit value and the caller chooses the second, so
        // the same text can be handed to both array readers.
        return std::string(
                   "<l@NS xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:long[2]\">"
                   "<item>-2147483648</item><item>") +
               szItem + "</item></l>";
    };
    int nError = -1;
    auto* pLongs = static_cast<ev_long_array*>(ctx.Read(
        fnLongs("2147483647"), true, ReaderOf(soap_in_ev_long_array, "xsd:long"), &nError));
    ASSERT_NE(pLongs, nullptr) << nError;
    ASSERT_EQ(pLongs->__size, 2);
    EXPECT_EQ(pLongs->__ptr[0], INT_MIN);
    EXPECT_EQ(pLongs->__ptr[1], INT_MAX);
    // 2147483648 is one more than INT_MAX. Lax mode forgives missing and unknown children but not
    // a value outside the item's range, so the whole read fails.
    EXPECT_EQ(ctx.Read(fnLongs("2147483648"), false, ReaderOf(soap_in_ev_long_array, "xsd:long"),
                       &nError),
              nullptr);
    EXPECT_EQ(nError, SOAP_TYPE);
    // The text refused just above is accepted here even in strict mode: the width comes from the
    // reader's item type, not from the announced name xsd:long.
    auto* pWide = static_cast<qznlst_long_array*>(ctx.Read(
        fnLongs("2147483648"), true, ReaderOf(soap_in_qznlst_long_array, "xsd:long"), &nError));
    ASSERT_NE(pWide, nullptr) << nError;
    EXPECT_EQ(pWide->__ptr[1], 2147483648LL);
}

// Checks the defaults along two paths, since each could lose them separately: objects made by
// soap_new_ and objects read from a text that leaves the children out.
TEST(CatalogueTypesTest, DefaultsOtherThanZero) {
    SoapTestContext ctx;
    auto* pResp = soap_new_qzft_GetHostUpdateAgentInfoResponse(ctx.Get());
    ASSERT_NE(pResp, nullptr);
    EXPECT_EQ(pResp->nIsUaState, -1);
    auto* pAgent = soap_new_SOAPUpdateAgentInfo(ctx.Get());
    ASSERT_NE(pAgent, nullptr);
    EXPECT_TRUE(pAgent->bDistributeUpdates && pAgent->bDistributePackages && pAgent->bReserved);
    EXPECT_FALSE(pAgent->bGatewayMode || pAgent->bBtxProxyEnabled);

    int nError = -1;
    for (const bool bStrict : {false, true}) {
        // nIsUaState is absent from the text, so the -1 checked below can come only from the
        // default.
        auto* pRead = static_cast<qzft_GetHostUpdateAgentInfoResponse*>(ctx.Read(
            "<qzft-GetHostUpdateAgentInfoResponse@NS><updatesAgents/><error><code>0</code><line>0"
            "</line></error></qzft-GetHostUpdateAgentInfoResponse>",
            bStrict, nullptr, &nError));
        ASSERT_NE(pRead, nullptr) << nError;
        EXPECT_EQ(pRead->nIsUaState, -1);
        // The six children are the members held by value without an initialiser, the least that
        // strict mode accepts. The flags checked below are all left out.
        auto* pAgentRead = static_cast<SOAPUpdateAgentInfo*>(
            ctx.Read("<SOAPUpdateAgentInfo@NS><blobSSLCert/><pPushSrvCert/><bGroupIdValid>false"
                     "</bGroupIdValid><nGroupId>1</nGroupId><nIpAddr>2</nIpAddr><pBtxProxyParams/>"
                     "</SOAPUpdateAgentInfo>",
                     bStrict, nullptr, &nError));
        ASSERT_NE(pAgentRead, nullptr) << nError;
        EXPECT_TRUE(pAgentRead->bDistributeUpdates && pAgentRead->bDistributePackages &&
                    pAgentRead->bReserved);
    }
}

}  // namespace
