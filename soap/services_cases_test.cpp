// The agent-control, agent network-list, network-list, agent-component,
// job-confirmation, component-instance, storage-proxy, list-sync, settings,
// event, sync, cleaner-sync, key, event-processing and update elements of
// the catalogue: required and optional children, defaults, typed children,
// value ranges and odd names, read in lax and strict mode, and the exact
// written form of the binary and array children.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "soap/catalogue_cases.h"
#include "soap/test_fixture.h"

namespace {

using namespace QZTEST;

// Narrows each character with a cast, which is right for the ASCII literals of these tests but
// does not encode anything beyond them. Null gives the same empty string as L"", so a test that
// must tell the two apart compares the pointer with nullptr itself.
std::string Utf8(const wchar_t* szw) {
    std::string str;
    for (; szw != nullptr && *szw != L'\0'; ++szw) str += static_cast<char>(*szw);
    return str;
}

bool Contains(const std::string& str, const std::string& strPart) {
    return str.find(strPart) != std::string::npos;
}

// Reads what was written with its namespace declarations; null on failure.
template <class T>
T* ReadBack(SoapTestContext& ctx, const std::string& strWritten, bool bStrict = true) {
    // The static_cast is unchecked, so T has to be the type that belongs to the root element of
    // strWritten. The EXPECT records a failed read but does not stop, which is why callers test
    // the returned pointer with ASSERT_NE before they use it.
    int nError = 0;
    auto* p = static_cast<T*>(ctx.Read(strWritten, bStrict, {}, &nError));
    EXPECT_EQ(nError, SOAP_OK) << strWritten;
    return p;
}

// Counterpart of ReadBack for incomplete or odd documents: lax mode accepts missing and unknown
// children, so a test can look at the values left in the members. SOAP_TYPE errors and unknown
// root names are still failures.
template <class T>
T* ReadLax(SoapTestContext& ctx, const std::string& strXml) {
    int nError = 0;
    auto* p = static_cast<T*>(ctx.Read(strXml, false, {}, &nError));
    EXPECT_EQ(nError, SOAP_OK) << strXml;
    return p;
}

// The strings go in as ready text, so numbers are passed as strings, and an empty vector gives an
// empty string.
std::string Items(const std::vector<std::string>& vecItems) {
    std::string str;
    for (const std::string& strItem : vecItems) str += Child("item", strItem);
    return str;
}

// strArrayType must already hold the count, as in xsd:unsignedByte[3] with three items; it is not
// derived from vecItems. That lets a test announce a type the items do not have. The attribute
// order matters too, because the result is also compared with written text.
std::string Array(const std::string& strTag, const std::string& strArrayType,
                  const std::vector<std::string>& vecItems) {
    return "<" + strTag + " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"" + strArrayType +
           "\">" + Items(vecItems) + "</" + strTag + ">";
}

// The element T with its byte buffer member pBuffer holding vecBytes (no
// item pointer when empty) is written with strPart in it and reads back to
// the same bytes.
template <class T, class B>
void ExpectBytesRoundTrip(SoapTestContext& ctx, int nType, const char* szTag, B T::*pBuffer,
                          std::vector<unsigned char> vecBytes, const std::string& strPart) {
    // vecBytes is taken by value so that data() yields the non-const pointer __ptr needs, and it
    // stays alive until the write is done. The other members keep their default state; the strict
    // read below therefore also shows that required siblings, such as key2 when key1 is tested,
    // are written while empty.
    T element;
    (element.*pBuffer).__ptr = vecBytes.empty() ? nullptr : vecBytes.data();
    (element.*pBuffer).__size = static_cast<int>(vecBytes.size());
    // The last argument asks for the namespace declarations, without which the text could not be
    // read back as a document. Calls that merely search the text for a part leave it out.
    const std::string str = ctx.Write(&element, nType, szTag, true);
    EXPECT_TRUE(Contains(str, strPart)) << str;
    T* pRead = ReadBack<T>(ctx, str);
    ASSERT_NE(pRead, nullptr);
    const B& read = pRead->*pBuffer;
    // The sizes must agree before the loop indexes read.__ptr. With an empty vector the loop does
    // not run, so a null item pointer is never touched. An ASSERT here leaves this helper alone;
    // the calling test goes on with its next line.
    ASSERT_EQ(read.__size, static_cast<int>(vecBytes.size())) << str;
    for (size_t i = 0; i < vecBytes.size(); ++i) EXPECT_EQ(read.__ptr[i], vecBytes[i]) << i;
}

// Smallest component identifier the tests need: one with just a product name. It stands in for a
// child held by value, which strict mode requires.
const std::string c_strComponent = "<componentId><productName>p</productName></componentId>";

// --- Agent control and agent network list ----------------------------------

TEST(AgentControlCasesTest, RequiredChildrenAndEmptyElements) {
    // Four base64 characters with one padding sign carry two bytes, the size expected of key1 at
    // the end of this test.
    const std::string strKey1 = "<key1>AAE=</key1>";
    // A row holds a label, the document, the result of a lax read and the result of a strict read.
    // The rows follow one pattern: numbers, arrays, binaries and records held by value are
    // required in strict mode, while string pointers are optional, so a missing hash passes and a
    // missing key does not. Lax mode accepts both, and also skips the unknown child that strict
    // mode answers with SOAP_TAG_MISMATCH.
    ExpectOutcomes({
        {"OnPingResponse without error", Root("qzpel-OnPingResponse", {Params("response")}),
         SOAP_OK, SOAP_OCCURS},
        {"NotifySSChange without ss-type", Root("qzpel-NotifySSChange", {Child("product", "p")}),
         SOAP_OK, SOAP_OCCURS},
        {"RemoveStoresResponse without il", Root("qzpel-RemoveStoresResponse", {c_strError}),
         SOAP_OK, SOAP_OCCURS},
        {"PutGlobalKeys without key2", Root("qzpel-PutGlobalKeys", {strKey1}), SOAP_OK,
         SOAP_OCCURS},
        {"GetHostPublicKeyResponse without key",
         Root("qzpel-GetHostPublicKeyResponse", {Child("hash", "h"), c_strError}), SOAP_OK,
         SOAP_OCCURS},
        {"GetHostPublicKeyResponse without hash",
         Root("qzpel-GetHostPublicKeyResponse", {"<key>AAE=</key>", c_strError}), SOAP_OK, SOAP_OK},
        {"WatchdogPing empty", Root("qzpel-WatchdogPing", {}), SOAP_OK, SOAP_OK},
        {"GetHostPublicKey empty", Root("qzpel-GetHostPublicKey", {}), SOAP_OK, SOAP_OK},
        {"GetInstancePort without its strings", Root("qzpel-GetInstancePort", {}), SOAP_OK,
         SOAP_OK},
        {"GetInstancePortResponse without type",
         Root("qzpel-GetInstancePortResponse", {Child("port", "1"), c_strError}), SOAP_OK,
         SOAP_OCCURS},
        {"WatchdogPing with a child", Root("qzpel-WatchdogPing", {Child("x", "1")}), SOAP_OK,
         SOAP_TAG_MISMATCH},
    });

    // What a lax reader leaves for the missing children.
    SoapTestContext ctx;
    // The value 7 proves that the hyphenated ss-type reaches ss_type. The next read, in the same
    // context but without the child, must give 0, so neither the earlier value nor an undefined
    // one shows through.
    auto* pChange =
        ReadLax<qzpel_NotifySSChange>(ctx, Root("qzpel-NotifySSChange", {Child("ss-type", "7")}));
    ASSERT_NE(pChange, nullptr);
    EXPECT_EQ(pChange->ss_type, 7);
    pChange = ReadLax<qzpel_NotifySSChange>(ctx, Root("qzpel-NotifySSChange", {}));
    ASSERT_NE(pChange, nullptr);
    EXPECT_EQ(pChange->ss_type, 0);
    auto* pStores =
        ReadLax<qzpel_RemoveStoresResponse>(ctx, Root("qzpel-RemoveStoresResponse", {c_strError}));
    ASSERT_NE(pStores, nullptr);
    // Pointer and size are checked together, because code walking the array relies on size 0
    // whenever the pointer is null.
    EXPECT_EQ(pStores->il.__ptr, nullptr);
    EXPECT_EQ(pStores->il.__size, 0);
    auto* pPing =
        ReadLax<qzpel_OnPingResponse>(ctx, Root("qzpel-OnPingResponse", {Params("response")}));
    ASSERT_NE(pPing, nullptr);
    EXPECT_EQ(pPing->error.code, 0);
    EXPECT_EQ(pPing->error.line, 0);
    auto* pKeys = ReadLax<qzpel_PutGlobalKeys>(ctx, Root("qzpel-PutGlobalKeys", {strKey1}));
    ASSERT_NE(pKeys, nullptr);
    EXPECT_EQ(pKeys->key1.__size, 2);
    EXPECT_EQ(pKeys->key2.__size, 0);
}

TEST(AgentControlCasesTest, WrittenKeysAndStoreNames) {
    SoapTestContext ctx;
    const char* szKeys = "qzpel-PutGlobalKeys";
    // An empty key still has to appear as a typed element with no text; leaving it out would make
    // the strict read back fail with SOAP_OCCURS.
    ExpectBytesRoundTrip(ctx, SOAP_TYPE_qzpel_PutGlobalKeys, szKeys, &qzpel_PutGlobalKeys::key1, {},
                         "<key1 xsi:type=\"xsd:base64Binary\"></key1>");
    ExpectBytesRoundTrip(ctx, SOAP_TYPE_qzpel_PutGlobalKeys, szKeys, &qzpel_PutGlobalKeys::key2,
                         {1, 2}, "<key2 xsi:type=\"xsd:base64Binary\">AQI=</key2>");

    // xsd__wstring is a pointer to non-const wchar_t, so the names live in local arrays instead of
    // being string literals. The middle one is empty but not null, which matters for how it is
    // written.
    wchar_t szA[] = L"one", szB[] = L"", szC[] = L"three";
    wchar_t* aNames[] = {szA, szB, szC};
    qzpel_RemoveStores stores;
    stores.stores.__ptr = aNames;
    stores.stores.__size = 3;
    const std::string strStores =
        ctx.Write(&stores, SOAP_TYPE_qzpel_RemoveStores, "qzpel-RemoveStores", true);
    // The empty name must come out as an empty item. Were it dropped, the announced count of 3
    // would no longer match and three would move to index 1. The check runs up to the closing
    // stores tag, so extra items would be noticed.
    EXPECT_TRUE(Contains(strStores,
                         "SOAP-ENC:arrayType=\"xsd:wstring[3]\"><item>one</item>"
                         "<item/><item>three</item></stores>"))
        << strStores;
    auto* pStores = ReadBack<qzpel_RemoveStores>(ctx, strStores);
    ASSERT_NE(pStores, nullptr);
    ASSERT_EQ(pStores->stores.__size, 3);
    EXPECT_EQ(Utf8(pStores->stores.__ptr[0]), "one");
    EXPECT_EQ(Utf8(pStores->stores.__ptr[1]), "");
    EXPECT_EQ(Utf8(pStores->stores.__ptr[2]), "three");
}

TEST(AgentNetworkListCasesTest, ByteArrayChildren) {
    SoapTestContext ctx;
    const char* szTag = "qzpelnlst-GetItemFileChunkResponse";
    const int nType = SOAP_TYPE_qzpelnlst_GetItemFileChunkResponse;
    // The values cover both ends of the byte range and 127, the last one that also fits a signed
    // char: taken as signed, 255 would be written as -1. Each byte becomes a decimal item of its
    // own.
    ExpectBytesRoundTrip(ctx, nType, szTag, &qzpelnlst_GetItemFileChunkResponse::buff,
                         {0, 127, 255}, Array("buff", "xsd:unsignedByte[3]", {"0", "127", "255"}));
    // With no bytes the element carries neither an arrayType nor items, and the strict reader must
    // take that bare form as size 0, not as a missing child.
    ExpectBytesRoundTrip(ctx, nType, szTag, &qzpelnlst_GetItemFileChunkResponse::buff, {},
                         "<buff></buff>");

    unsigned char aBytes[] = {0, 127, 255};
    // The agent-component buffer is such an array too, never base64 text.
    qzagent_buffer buffer;
    buffer.__ptr = aBytes;
    buffer.__size = 3;
    const std::string strBuffer = ctx.Write(&buffer, SOAP_TYPE_qzagent_buffer, "b", true);
    // The expected part ends with the closing tag of b, so it also proves that nothing follows the
    // third item.
    EXPECT_TRUE(Contains(strBuffer, "SOAP-ENC:arrayType=\"xsd:unsignedByte[3]\">" +
                                        Items({"0", "127", "255"}) + "</b>"))
        << strBuffer;
    int nError = 0;
    // The buffer is written under the made-up tag b, from which no type can be chosen, so the
    // reading function is handed to Read together with the item type. Documents with a catalogue
    // element as root pass an empty reader instead.
    const auto fnBuffer = QZTEST::ReaderOf(&soap_in_qzagent_buffer, "xsd:unsignedByte");
    auto* pBuffer = static_cast<qzagent_buffer*>(ctx.Read(strBuffer, true, fnBuffer, &nError));
    ASSERT_NE(pBuffer, nullptr) << nError;
    ASSERT_EQ(pBuffer->__size, 3);
    EXPECT_EQ(pBuffer->__ptr[2], 255);
    buffer.__ptr = nullptr;
    buffer.__size = 0;
    const std::string strNoBytes = ctx.Write(&buffer, SOAP_TYPE_qzagent_buffer, "b", true);
    // These two checks replace a comparison of the whole text: without bytes there must be neither
    // an announced count nor an item, whatever else stands in the tag.
    EXPECT_FALSE(Contains(strNoBytes, "arrayType")) << strNoBytes;
    EXPECT_FALSE(Contains(strNoBytes, "<item")) << strNoBytes;
    pBuffer = static_cast<qzagent_buffer*>(ctx.Read(strNoBytes, true, fnBuffer, &nError));
    ASSERT_NE(pBuffer, nullptr) << nError;
    EXPECT_EQ(pBuffer->__size, 0);
}

TEST(AgentNetworkListCasesTest, LongByteArraysReadWhole) {
    SoapTestContext ctx;
    // Both sizes are read twice, with the count announced and without it. In the second form the
    // reader learns the size just from the items, so its storage has to grow as they arrive and
    // must not stop early.
    for (const int nBytes : {100001, 150000}) {
        std::string strItems;
        // The remainder keeps each item within 0 to 255, the range of xsd:unsignedByte, and gives
        // the last byte a value that can be computed again below.
        for (int i = 0; i < nBytes; ++i) strItems += "<item>" + std::to_string(i % 256) + "</item>";
        const std::string strAnnounced =
            " SOAP-ENC:arrayType=\"xsd:unsignedByte[" + std::to_string(nBytes) + "]\"";
        for (const std::string& strAttrs : {strAnnounced, std::string()}) {
            // Read in lax mode because the document holds nothing but buff; a strict reader would
            // stop at the missing required children, such as resultCode.
            auto* pChunk = ReadLax<qzpelnlst_GetItemFileChunkResponse>(
                ctx, Root("qzpelnlst-GetItemFileChunkResponse",
                          {"<buff" + strAttrs + ">" + strItems + "</buff>"}));
            ASSERT_NE(pChunk, nullptr) << nBytes << strAttrs;
            ASSERT_EQ(pChunk->buff.__size, nBytes) << strAttrs;
            // The last byte shows that the tail was filled and not merely counted: for 100001
            // items it is 100000 % 256 = 160, for 150000 items 149999 % 256 = 239.
            EXPECT_EQ(pChunk->buff.__ptr[nBytes - 1], (nBytes - 1) % 256);
        }
    }
}

TEST(AgentNetworkListCasesTest, ErrorInTheMiddleAndRequiredChildren) {
    const std::vector<std::string> vecInfo = {
        Child("lTotalSize", "1"),     Child("wstrFileName", "f"), c_strError,
        Child("packedFileFlag", "1"), Child("resultCode", "2"),   Params("parReserved")};
    // The flags run parallel to the children above, with true for one that strict mode requires.
    // Here just wstrFileName, a string pointer, is optional.
    ExpectRequiredSet("qzpelnlst-GetItemFileInfoResponse", vecInfo,
                      {true, false, true, true, true, true});
    const std::vector<std::string> vecReversed(vecInfo.rbegin(), vecInfo.rend());
    // Order is free in both modes, as the reversed document shows. The last row differs from the
    // missing children: a wrong announced item type is refused with SOAP_TYPE in lax mode too,
    // although the item 1 would fit a byte.
    ExpectOutcomes({
        {"file info response in reverse order",
         Root("qzpelnlst-GetItemFileInfoResponse", vecReversed), SOAP_OK, SOAP_OK},
        {"file chunk request without bNeedpackedFile",
         Root("qzpelnlst-GetItemFileChunk",
              {Child("startPos", "1"), Child("neededSize", "2"), Params("parOptions")}),
         SOAP_OK, SOAP_OCCURS},
        {"network-list task without its strings",
         Root("qzpelnlst-CallNetworkListTask", {Params("taskParams"), Params("parOptions")}),
         SOAP_OK, SOAP_OK},
        {"chunk buff announced as xsd:int",
         Root("qzpelnlst-GetItemFileChunkResponse", {Array("buff", "xsd:int[1]", {"1"})}),
         SOAP_TYPE, SOAP_TYPE},
    });
    // Written with the error record third.
    SoapTestContext ctx;
    // wstrFileName is null in a fresh struct and so is not written. That is why error follows
    // lTotalSize directly in the expected text, although it is the third member.
    qzpelnlst_GetItemFileInfoResponse info;
    EXPECT_TRUE(
        Contains(ctx.Write(&info, SOAP_TYPE_qzpelnlst_GetItemFileInfoResponse, "i"),
                 "<i xsi:type=\"qzpelnlst-GetItemFileInfoResponse\"><lTotalSize>0</lTotalSize>"
                 "<error>"));
    // Reads the reversed document once more for its values: 1 and 2 differ, so a reader that
    // assigned children by position would mix up lTotalSize and resultCode.
    auto* pInfo = ReadLax<qzpelnlst_GetItemFileInfoResponse>(
        ctx, Root("qzpelnlst-GetItemFileInfoResponse", vecReversed));
    ASSERT_NE(pInfo, nullptr);
    EXPECT_EQ(pInfo->lTotalSize, 1u);
    EXPECT_TRUE(pInfo->packedFileFlag);
    EXPECT_EQ(pInfo->resultCode, 2u);
}

// --- Network lists, agent components, job confirmation ---------------------

TEST(NetworkListCasesTest, ItemsIteratorsAndCheckValues) {
    // The positions matter: index 4, lParCRC, is replaced further down, and the flags of the
    // required set are matched with the children in this order. The one optional child is the
    // string wstrItemId.
    const std::vector<std::string> vecItem = {Child("wstrItemId", "i"), Child("tmCreate", "1"),
                                              Params("parItemParams"),  Child("bDeletedFlag", "0"),
                                              Child("lParCRC", "2"),    Child("llParHash", "3")};
    ExpectRequiredSet("qznlst-network-list-item", vecItem, {false, true, true, true, true, true});

    const std::vector<std::string> vecStatistics = {
        Child("bCustomList", "1"), Child("hostItemsCRC", "-5"), Child("hostNumOfItems", "1"),
        Params("writeDataParams")};
    // The two check values differ in sign. lParCRC is unsigned, so -1 is refused with SOAP_TYPE in
    // both modes, while hostItemsCRC is signed and accepts -5. Giving both one type would break
    // one of these rows.
    std::vector<std::string> vecNegativeCrc = vecItem;
    vecNegativeCrc[4] = Child("lParCRC", "-1");
    const std::string strEmptyFields = "<fields/>";
    // Root takes an optional index of a child to leave out, so 1 removes fields and 2 removes
    // fields-to-order from this list. An empty array element counts as present; strict mode
    // objects to its absence, not to its emptiness.
    const std::vector<std::string> vecIterator = {Params("paramIteratorDescr"), strEmptyFields,
                                                  "<fields-to-order/>", Child("lifetime", "1")};
    ExpectOutcomes({
        {"host statistics with a negative hostItemsCRC",
         Root("qznlst-GetHostStatistics", vecStatistics), SOAP_OK, SOAP_OK},
        {"item with a negative lParCRC", Root("qznlst-network-list-item", vecNegativeCrc),
         SOAP_TYPE, SOAP_TYPE},
        {"iterator with empty field arrays", Root("qznlst-ResetIterator", vecIterator), SOAP_OK,
         SOAP_OK},
        {"iterator without fields", Root("qznlst-ResetIterator", vecIterator, 1), SOAP_OK,
         SOAP_OCCURS},
        {"iterator without fields-to-order", Root("qznlst-ResetIterator", vecIterator, 2), SOAP_OK,
         SOAP_OCCURS},
        {"field order without bOrder", Root("qznlst-field-order", {Child("wstrFieldName", "f")}),
         SOAP_OK, SOAP_OCCURS},
        {"record count without iterator", Root("qznlst-GetRecordCount", {}), SOAP_OK, SOAP_OK},
    });

    // An iterator request built with no field names still writes both
    // arrays and reads strictly.
    SoapTestContext ctx;
    // Nothing is set, so both arrays are empty. They must be written all the same, since a request
    // without them would be refused by a strict reader, as the rows above show.
    qznlst_ResetIterator iterator;
    const std::string strIterator =
        ctx.Write(&iterator, SOAP_TYPE_qznlst_ResetIterator, "qznlst-ResetIterator", true);
    EXPECT_TRUE(Contains(strIterator, "<fields></fields>")) << strIterator;
    EXPECT_TRUE(Contains(strIterator, "<fields-to-order></fields-to-order>")) << strIterator;
    EXPECT_NE(ReadBack<qznlst_ResetIterator>(ctx, strIterator), nullptr);

    auto* pStatistics =
        ReadLax<qznlst_GetHostStatistics>(ctx, Root("qznlst-GetHostStatistics", vecStatistics));
    ASSERT_NE(pStatistics, nullptr);
    // Reading without an error is not enough here; the sign must also survive into the 64-bit
    // member.
    EXPECT_EQ(pStatistics->hostItemsCRC, -5);
}

TEST(AgentComponentCasesTest, StartRequestsAndJobConfirmation) {
    // One child per member, in an order shared with the flags below. The optional ones are the
    // strings asyncId, user, domain and password; numbers, params and the component identifier
    // must be there in strict mode.
    const std::vector<std::string> vecStart = {
        c_strComponent,          Params("startParams"),      Child("asyncId", "a"),
        Child("flags", "1"),     Child("asyncTimeout", "2"), Child("timeoutStop", "3"),
        Child("logonType", "4"), Child("user", "u"),         Child("domain", "d"),
        Child("password", "p"),  Params("extraInParams")};
    ExpectRequiredSet("qzagent-StartComponentEx", vecStart,
                      {true, true, false, true, true, true, true, false, false, false, true});
    // The three flags are sent as false and are still required: strict mode asks whether the
    // element is present, not what it says. Only the job identifier may be missing.
    ExpectRequiredSet(
        "qzwnst-ConfirmGetNextJobResponse",
        {Child("wstrJobId", "j"), Params("parParams"), Child("bCancelConfirmation", "false"),
         Child("bNothingToDo", "false"), Child("bWaitAndRepeat", "false"), c_strError},
        {false, true, true, true, true, true});
    const std::vector<std::string> vecReversed(vecStart.rbegin(), vecStart.rend());
    ExpectOutcomes({
        {"start request in reverse order", Root("qzagent-StartComponentEx", vecReversed), SOAP_OK,
         SOAP_OK},
        {"port response without error",
         Root("qzagent-GetComponentPortResponse", {Child("nPort", "1")}), SOAP_OK, SOAP_OCCURS},
    });

    SoapTestContext ctx;
    // luid is text. A value that starts like a hexadecimal number but goes on with letters must
    // arrive unchanged, which a numeric member could not do. lTimeout beside it is parsed as a
    // number.
    auto* pTask = ReadLax<qzagent_StartTaskStorageTask>(
        ctx, Root("qzagent-StartTaskStorageTask",
                  {Child("idTask", "t"), Child("luid", "0x1F-luid"), Child("lTimeout", "9")}));
    ASSERT_NE(pTask, nullptr);
    EXPECT_EQ(Utf8(pTask->luid), "0x1F-luid");
    EXPECT_EQ(pTask->lTimeout, 9);
}

// --- Component instance, task-storage proxy, list sync ---------------------

TEST(ComponentInstanceCasesTest, TaskNamesAndResponses) {
    const std::string strTasksParams = "qzprci-GetTasksParams";
    // Names are matched with their case: idtask belongs to GetTasksParams and idTask to the other
    // requests, and strict mode rejects a swap with SOAP_TAG_MISMATCH. A response root derived
    // from a request name, such as qzprci-TaskGetStateResponse, is unknown and fails in lax mode
    // too. RunMethod has no asyncID, unlike RunTask.
    ExpectOutcomes({
        {"tasks params with idtask", Root(strTasksParams, {Child("idtask", "7"), Params("filter")}),
         SOAP_OK, SOAP_OK},
        {"tasks params with idTask", Root(strTasksParams, {Child("idTask", "7"), Params("filter")}),
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"task stop with idtask", Root("qzprci-TaskStop", {Child("idtask", "7")}), SOAP_OK,
         SOAP_TAG_MISMATCH},
        {"task stop without ID", Root("qzprci-TaskStop", {Child("idTask", "7")}), SOAP_OK, SOAP_OK},
        {"task stop without idTask", Root("qzprci-TaskStop", {Child("ID", "i")}), SOAP_OK,
         SOAP_OCCURS},
        {"state response", Root("qzprci-GetTaskStateResponse", {Child("state", "1"), c_strError}),
         SOAP_OK, SOAP_OK},
        {"completion response without percent",
         Root("qzprci-GetTaskCompletionResponse", {c_strError}), SOAP_OK, SOAP_OCCURS},
        {"state response under the request's name",
         Root("qzprci-TaskGetStateResponse", {Child("state", "1"), c_strError}), SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
        {"completion response under the request's name",
         Root("qzprci-TaskGetCompletionResponse", {c_strError}), SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
        {"task name response with error first",
         Root("qzprci-GetTaskNameResponse", {c_strError, Child("name", "n")}), SOAP_OK, SOAP_OK},
        {"task name response with name first",
         Root("qzprci-GetTaskNameResponse", {Child("name", "n"), c_strError}), SOAP_OK, SOAP_OK},
        {"run method with asyncID",
         Root("qzprci-RunMethod",
              {Params("settings"), Child("asyncID", "a"), Child("timeout", "1")}),
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"run method", Root("qzprci-RunMethod", {Params("settings"), Child("timeout", "1")}),
         SOAP_OK, SOAP_OK},
    });

    SoapTestContext ctx;
    // Accepting the wrong spelling in lax mode costs the value: the child is skipped, so the
    // member holds 0 and not 7. A receiver reading this way sees task 0 without any error.
    auto* pParams = ReadLax<qzprci_GetTasksParams>(
        ctx, Root(strTasksParams, {Child("idTask", "7"), Params("filter")}));
    ASSERT_NE(pParams, nullptr);
    EXPECT_EQ(pParams->idtask, 0);
    // The same loss in the other direction, with the lower-case name sent to a request that
    // expects idTask.
    auto* pStop = ReadLax<qzprci_TaskStop>(ctx, Root("qzprci-TaskStop", {Child("idtask", "7")}));
    ASSERT_NE(pStop, nullptr);
    EXPECT_EQ(pStop->idTask, 0);
}

TEST(StorageProxyCasesTest, ResponseNamesAndErrorChildren) {
    std::vector<QZTEST::Case> vecCases;
    // The five task-storage operations without a response element, and the
    // mixed-case names of the other services' form.
    for (const char* szName :
         {"QZPRTS-UPDATE-TASK-RESPONSE", "QZPRTS-DELETE-TASK-RESPONSE",
          "QZPRTS-SET-TASK-START-EVENT-RESPONSE", "QZPRTS-UPDATE-TASK2-RESPONSE",
          "QZPRTS-REPLACE-TASK-RESPONSE", "QZPRTS-UpdateTaskResponse", "QZPRTS-DeleteTaskResponse",
          "QZPRTS-SetTaskStartEventResponse", "QZPRTS-UpdateTask2Response",
          "QZPRTS-ReplaceTaskResponse", "QZPRTS-AddTaskResponse", "QZPRES-AddSubscriptionResponse",
          "QZPRES-GetEventsCountResponse"}) {
        // An unknown root gives the reader no type to fall back on, so lax mode fails as well. The
        // content is a valid rcError, which leaves the name as the sole reason. AddTask,
        // AddSubscription and GetEventsCount do have responses, but under names in capitals.
        vecCases.push_back({szName,
                            Root(szName, {"<rcError><code>0</code><line>0</line></rcError>"}),
                            SOAP_TAG_MISMATCH, SOAP_TAG_MISMATCH});
    }
    const std::string strRcError = "<rcError><code>0</code><line>0</line></rcError>";
    // The rows turn on what these responses require. rcError is needed and error does not replace
    // it, while TaskID and sSubscriptionID may be absent. The count of 5000000000 typed xsd:long
    // must pass in strict mode, as the member is 64 bits wide.
    vecCases.insert(
        vecCases.end(),
        {
            {"add task response", Root("QZPRTS-ADD-TASK-RESPONSE", {strRcError}), SOAP_OK, SOAP_OK},
            {"add task response without rcError", Root("QZPRTS-ADD-TASK-RESPONSE", {}), SOAP_OK,
             SOAP_OCCURS},
            {"tasks iterator without cidFilter", Root("QZPRTS-ResetTasksIterator", {}), SOAP_OK,
             SOAP_OCCURS},
            {"add subscription response with error for rcError",
             Root("QZPRES-ADD-SUBSCRIPTION-RESPONSE", {c_strError}), SOAP_OK, SOAP_TAG_MISMATCH},
            {"add subscription response", Root("QZPRES-ADD-SUBSCRIPTION-RESPONSE", {strRcError}),
             SOAP_OK, SOAP_OK},
            {"next subscription response without bOk",
             Root("QZPRES-GET-NEXT-SUBSCRIPTION-RESPONSE", {strRcError}), SOAP_OK, SOAP_OCCURS},
            {"subscriptions iterator without nTimeout",
             Root("QZPRES-ResetSubscriptionsIterator",
                  {"<cidFilter><productName>p</productName></cidFilter>"}),
             SOAP_OK, SOAP_OCCURS},
            {"delete events without nStopEventID", Root("QZPRES-DeleteEvents", {}), SOAP_OK,
             SOAP_OCCURS},
            {"events count response typed xsd:long",
             Root("QZPRES-GET-EVENTS-COUNT-RESPONSE",
                  {"<nCount xsi:type=\"xsd:long\">5000000000</nCount>", strRcError}),
             SOAP_OK, SOAP_OK},
        });
    // These requests consist of string pointers alone, so an empty element is valid even in strict
    // mode. Whoever handles them can't count on an identifier being there.
    for (const char* szName :
         {"QZPRES-PauseSubscription", "QZPRES-ResumeSubscription", "QZPRES-RemoveSubscription",
          "QZPRES-GetNextSubscription", "QZPRES-ReleaseSubscriptionsIterator"}) {
        vecCases.push_back({szName, Root(szName, {}), SOAP_OK, SOAP_OK});
    }
    ExpectOutcomes(vecCases);
    // Both identifiers are optional, but bPersistent has to be stated: strict mode does not let
    // its absence stand for false.
    ExpectRequiredSet("QZPRES-AddSubscription",
                      {Child("sServerObjectID", "s"), Child("sSubscriptionID", "i"),
                       Child("bPersistent", "true"), Params("parSubscription")},
                      {false, false, true, true});

    SoapTestContext ctx;
    auto* pAdd = ReadLax<QZPRES_ADD_SUBSCRIPTION_RESPONSE>(
        ctx,
        Root("QZPRES-ADD-SUBSCRIPTION-RESPONSE", {"<error><code>5</code><line>9</line></error>"}));
    ASSERT_NE(pAdd, nullptr);
    EXPECT_EQ(pAdd->rcError.code, 0);
    EXPECT_EQ(pAdd->rcError.line, 0);
}

TEST(StorageProxyCasesTest, WideCountsAndEmptyContainers) {
    SoapTestContext ctx;
    QZPRES_GET_EVENTS_COUNT_RESPONSE count;
    // Larger than 2^32 = 4294967296. Cut to 32 bits it would become 705032704, so a narrowing on
    // the way out or back can't go unnoticed.
    count.nCount = 5000000000LL;
    const std::string strCount = ctx.Write(&count, SOAP_TYPE_QZPRES_GET_EVENTS_COUNT_RESPONSE,
                                           "QZPRES-GET-EVENTS-COUNT-RESPONSE", true);
    EXPECT_TRUE(Contains(strCount, "<nCount>5000000000</nCount>")) << strCount;
    auto* pCount = ReadBack<QZPRES_GET_EVENTS_COUNT_RESPONSE>(ctx, strCount);
    ASSERT_NE(pCount, nullptr);
    EXPECT_EQ(pCount->nCount, 5000000000LL);

    QZPRES_GET_EVENT_STORAGE_FILE_SIZE_RESPONSE size;
    // This is -(2^32 + 1). Its low 32 bits read as -1, so the test covers both the width and the
    // sign of the member.
    size.llStorageSize = -4294967297LL;
    const std::string strSize =
        ctx.Write(&size, SOAP_TYPE_QZPRES_GET_EVENT_STORAGE_FILE_SIZE_RESPONSE,
                  "QZPRES-GET-EVENT-STORAGE-FILE-SIZE-RESPONSE", true);
    auto* pSize = ReadBack<QZPRES_GET_EVENT_STORAGE_FILE_SIZE_RESPONSE>(ctx, strSize);
    ASSERT_NE(pSize, nullptr);
    EXPECT_EQ(pSize->llStorageSize, -4294967297LL);

    // A params member without content is still written with its type attribute, as strict readers
    // require the element. These two texts are searched and not read back, so they need no
    // namespace declarations.
    QZPRES_UpdateSubscription update;
    EXPECT_TRUE(Contains(ctx.Write(&update, SOAP_TYPE_QZPRES_UpdateSubscription, "u"),
                         "<parSubscription xsi:type=\"param:params\""));
    QZPRES_GET_NEXT_EVENTS_CHUNK_RESPONSE chunk;
    EXPECT_TRUE(Contains(ctx.Write(&chunk, SOAP_TYPE_QZPRES_GET_NEXT_EVENTS_CHUNK_RESPONSE, "c"),
                         "<pparEventsParamsOut xsi:type=\"param:params\""));
}

TEST(ListSyncCasesTest, SessionNames) {
    // The identifier is called strID in this request; strIdSession is an unknown child here,
    // refused in strict mode and skipped in lax mode.
    ExpectOutcomes({
        {"create session with strID", Root("synclst-CreateSession", {Child("strID", "s")}), SOAP_OK,
         SOAP_OK},
        {"create session with strIdSession",
         Root("synclst-CreateSession", {Child("strIdSession", "s")}), SOAP_OK, SOAP_TAG_MISMATCH},
    });
    SoapTestContext ctx;
    auto* pCreate = ReadLax<synclst_CreateSession>(
        ctx, Root("synclst-CreateSession", {Child("strIdSession", "s")}));
    ASSERT_NE(pCreate, nullptr);
    // The skipped child leaves the string pointer null, so the identifier sent under the other
    // name is lost without an error.
    EXPECT_EQ(pCreate->strID, nullptr);
}

// --- Settings storage -------------------------------------------------------

TEST(SettingsStorageCasesTest, NamesAndValues) {
    // The announced type decides, not the items: 1, 2 and 3 would be valid strings, yet xsd:int[3]
    // is refused in both modes. A required value or lTimeout that is missing fails in strict mode
    // alone.
    std::vector<QZTEST::Case> vecCases = {
        {"names announced xsd:int[3]",
         Root("qzsssrv-GetNamesResponse",
              {Array("names", "xsd:int[3]", {"1", "2", "3"}), c_strError}),
         SOAP_TYPE, SOAP_TYPE},
        {"names announced xsd:wstring[3]",
         Root("qzsssrv-GetNamesResponse",
              {Array("names", "xsd:wstring[3]", {"a", "b", "c"}), c_strError}),
         SOAP_OK, SOAP_OK},
        {"attribute read response without value", Root("qzsssrv-AttrReadResponse", {c_strError}),
         SOAP_OK, SOAP_OCCURS},
        {"set timeout without lTimeout", Root("qzsssrv-SetTimeout", {}), SOAP_OK, SOAP_OCCURS},
    };
    // Requests made up of string pointers, hence valid when empty. SetTimeout is not among them
    // because its number is required.
    for (const char* szName : {"qzsssrv-Close", "qzsssrv-GetNames", "qzsssrv-AttrRead",
                               "qzsssrv-CreateSection", "qzsssrv-DeleteSection"}) {
        vecCases.push_back({szName, Root(szName, {}), SOAP_OK, SOAP_OK});
    }
    ExpectOutcomes(vecCases);

    SoapTestContext ctx;
    auto* pRead =
        ReadLax<qzsssrv_AttrReadResponse>(ctx, Root("qzsssrv-AttrReadResponse", {c_strError}));
    ASSERT_NE(pRead, nullptr);
    // An attribute that was not sent is visible as a null data pointer, which a caller has to
    // check before it looks at the value.
    EXPECT_EQ(pRead->value.data, nullptr);
    auto* pNames = ReadLax<qzsssrv_GetNamesResponse>(
        ctx, Root("qzsssrv-GetNamesResponse",
                  {Array("names", "xsd:wstring[3]", {"a", "b", "c"}), c_strError}));
    ASSERT_NE(pNames, nullptr);
    ASSERT_EQ(pNames->names.__size, 3);
    // The last entry is compared because a reader that stopped early could still report the
    // announced size of 3.
    EXPECT_EQ(Utf8(pNames->names.__ptr[2]), "c");
}

// --- Events, sync, cleaner sync, keys, event processing, updates ------------

TEST(EventCasesTest, PublishedEventsAndResults) {
    // Index 4 is the birth time, left out by number further down; indices 0, 3, 4 and 5 are the
    // required children and make up the bare event. The others are pointers, including the two
    // lists, and may be absent.
    const std::vector<std::string> vecPublish = {
        Child("nEventId", "1"),
        "<eventPublisher><productName>p</productName></eventPublisher>",
        Child("eventType", "t"),
        Params("eventBody"),
        Child("eventBirthTime", "2020-01-02T03:04:05Z"),
        Child("eventLifeTime", "5"),
        "<processedCompsList><item><productName>q</productName></item></processedCompsList>",
        Array("remoteSubsIdsList", "xsd:long[1]", {"1"})};
    ExpectRequiredSet("ev-PublishEvent", vecPublish,
                      {true, false, false, true, true, true, false, false});
    // 2147483648 is one more than the largest signed 32-bit value. It is refused although the
    // array is announced as xsd:long, so the items are held to 32 bits. Strict mode reports
    // SOAP_TYPE here and not the required children that are missing as well.
    ExpectOutcomes({
        {"long32 item above the range",
         Root("ev-PublishEvent", {Array("remoteSubsIdsList", "xsd:long[1]", {"2147483648"})}),
         SOAP_TYPE, SOAP_TYPE},
        {"response without result", Root("ev-PublishEventResponse", {}), SOAP_OK, SOAP_OK},
    });

    SoapTestContext ctx;
    // Leaves out eventBirthTime. After a lax read it is 0, a value that the time type also uses
    // for its epoch, so absence and that instant look alike.
    auto* pLax = ReadLax<ev_PublishEvent>(ctx, Root("ev-PublishEvent", vecPublish, 4));
    ASSERT_NE(pLax, nullptr);
    EXPECT_EQ(pLax->eventBirthTime, 0);
    // Holds just the required children, so the strict read succeeds and the four optional members
    // must be null. Code handling an event has to test them before following the pointers.
    auto* pBare = ReadBack<ev_PublishEvent>(
        ctx, Root("ev-PublishEvent", {vecPublish[0], vecPublish[3], vecPublish[4], vecPublish[5]}));
    ASSERT_NE(pBare, nullptr);
    EXPECT_EQ(pBare->eventPublisher, nullptr);
    EXPECT_EQ(pBare->eventType, nullptr);
    EXPECT_EQ(pBare->processedCompsList, nullptr);
    EXPECT_EQ(pBare->remoteSubsIdsList, nullptr);

    // A null result is left out of the text altogether, unlike a member held by value, which would
    // be written empty; the strict read accepts the response without it.
    ev_PublishEventResponse response;
    const std::string strResponse =
        ctx.Write(&response, SOAP_TYPE_ev_PublishEventResponse, "ev-PublishEventResponse", true);
    EXPECT_FALSE(Contains(strResponse, "<result")) << strResponse;
    auto* pResponse = ReadBack<ev_PublishEventResponse>(ctx, strResponse);
    ASSERT_NE(pResponse, nullptr);
    EXPECT_EQ(pResponse->result, nullptr);

    // A negative number and one above 65535 show that the items keep their sign and more than 16
    // bits.
    xsd__long__ aIds[] = {5, -1, 70000};
    ev_long_array ids;
    ids.__ptr = aIds;
    ids.__size = 3;
    ev_PublishEvent publish;
    // The event merely points at ids, which in turn points at aIds, so both must outlive the Write
    // call below.
    publish.remoteSubsIdsList = &ids;
    const std::string strPublish =
        ctx.Write(&publish, SOAP_TYPE_ev_PublishEvent, "ev-PublishEvent", true);
    EXPECT_TRUE(
        Contains(strPublish, Array("remoteSubsIdsList", "xsd:long[3]", {"5", "-1", "70000"})))
        << strPublish;
}

TEST(SyncCasesTest, StartAndCallResponses) {
    // parOptions and error are held by value and required, the identifiers of sync-start are not.
    // The order of the children in sync-CallResponse is free in strict mode as well.
    ExpectOutcomes({
        {"start without parOptions", Root("sync-start", {Child("wstrType", "t")}), SOAP_OK,
         SOAP_OCCURS},
        {"start without its ids", Root("sync-start", {Params("parOptions")}), SOAP_OK, SOAP_OK},
        {"call response with parOutputData first",
         Root("sync-CallResponse", {Params("parOutputData"), c_strError}), SOAP_OK, SOAP_OK},
        {"put data response without error", Root("sync-putDataResponse", {}), SOAP_OK, SOAP_OCCURS},
    });
    SoapTestContext ctx;
    auto* pStart = ReadLax<sync_start>(ctx, Root("sync-start", {Child("wstrType", "t")}));
    ASSERT_NE(pStart, nullptr);
    // A null node together with a binfmt of size 0 is the empty state of a params container:
    // neither form of content is present.
    EXPECT_EQ(pStart->parOptions.node, nullptr);
    EXPECT_EQ(pStart->parOptions.binfmt.__size, 0);
}

TEST(CleanerSyncCasesTest, StringArraysKeepTheirIndices) {
    SoapTestContext ctx;
    wchar_t szA[] = L"a", szC[] = L"c";
    // The gap lies between two filled entries on purpose: if it were dropped, c would move from
    // index 2 to index 1.
    wchar_t* aStrings[] = {szA, nullptr, szC};
    clsync_wstring_array strings;
    strings.__ptr = aStrings;
    strings.__size = 3;
    const auto fnRead = QZTEST::ReaderOf(&soap_in_clsync_wstring_array, "xsd:wstring");
    // Version 1 is SOAP 1.1 and version 2 is SOAP 1.2, and the two keep the gap differently. In
    // 1.1 the null entry is omitted and c carries the zero-based position [2]; in 1.2 a nil item
    // takes its place. Both texts must read back to the same three entries.
    for (const short nVersion : {1, 2}) {
        ctx->version = nVersion;
        const std::string str = ctx.Write(&strings, SOAP_TYPE_clsync_wstring_array, "s", true);
        if (nVersion == 1) {
            EXPECT_TRUE(Contains(str, "<item>a</item><item SOAP-ENC:position=\"[2]\">c</item></s>"))
                << str;
        } else {
            EXPECT_TRUE(Contains(str, "<item>a</item><item xsi:nil=\"true\"/><item>c</item></s>"))
                << str;
        }
        int nError = 0;
        auto* pRead = static_cast<clsync_wstring_array*>(ctx.Read(str, true, fnRead, &nError));
        ASSERT_NE(pRead, nullptr) << nError << " " << str;
        ASSERT_EQ(pRead->__size, 3) << str;
        EXPECT_EQ(Utf8(pRead->__ptr[0]), "a");
        // Compared as a pointer, because Utf8 would return an empty string for null and for an
        // empty entry alike.
        EXPECT_EQ(pRead->__ptr[1], nullptr) << str;
        EXPECT_EQ(Utf8(pRead->__ptr[2]), "c");
    }
    ctx->version = 1;
}

TEST(CleanerSyncCasesTest, FileLists) {
    SoapTestContext ctx;
    // The children of the list are called entry and x, not item, yet both are counted: the reader
    // goes by their place in the array and ignores their names. The first lacks a FileNameHash,
    // which must stay null and not take over the value of the second.
    auto* pFiles = ReadBack<clsync_GetCleanerFilesInfoResponse>(
        ctx, Root("clsync-GetCleanerFilesInfoResponse",
                  {"<pFolderFilesInfo><entry><FileHash>h</FileHash></entry><x><FileNameHash>n"
                   "</FileNameHash><FileHash>g</FileHash></x></pFolderFilesInfo>",
                   c_strError}));
    ASSERT_NE(pFiles, nullptr);
    ASSERT_NE(pFiles->pFolderFilesInfo, nullptr);
    ASSERT_EQ(pFiles->pFolderFilesInfo->__size, 2);
    EXPECT_EQ(Utf8(pFiles->pFolderFilesInfo->__ptr[0].FileHash), "h");
    EXPECT_EQ(pFiles->pFolderFilesInfo->__ptr[0].FileNameHash, nullptr);
    EXPECT_EQ(Utf8(pFiles->pFolderFilesInfo->__ptr[1].FileHash), "g");
    // FileNameHash is a narrow string, so it is compared directly, while the wide FileHash goes
    // through Utf8.
    EXPECT_STREQ(pFiles->pFolderFilesInfo->__ptr[1].FileNameHash, "n");

    // When writing, entries are named item whatever names a reader accepts, and the null
    // FileNameHash is omitted. info, files and szHash are linked by pointers and have to live
    // until the write is done.
    clsync_file_info info;
    wchar_t szHash[] = L"h";
    info.FileHash = szHash;
    clsync_file_info_array files;
    files.__ptr = &info;
    files.__size = 1;
    clsync_GetCleanerFilesInfoResponse response;
    response.pFolderFilesInfo = &files;
    const std::string str = ctx.Write(&response, SOAP_TYPE_clsync_GetCleanerFilesInfoResponse, "r");
    EXPECT_TRUE(Contains(str, "<item><FileHash>h</FileHash></item>")) << str;
    ExpectOutcomes({
        {"sync allowed with a child", Root("clsync-IsSyncAllowed", {Child("x", "1")}), SOAP_OK,
         SOAP_TAG_MISMATCH},
        {"sync step without its params", Root("clsync-SyncCleanerDir", {}), SOAP_OK, SOAP_OCCURS},
    });
}

TEST(KeyServiceCasesTest, Buffers) {
    SoapTestContext ctx;
    const char* szTag = "qzks-EncryptDataForHost";
    const int nType = SOAP_TYPE_qzks_EncryptDataForHost;
    // Three bytes fill one base64 group, so no padding sign appears. The element is written
    // without a type attribute, in contrast to the keys of qzpel-PutGlobalKeys, which announce
    // xsd:base64Binary.
    ExpectBytesRoundTrip(ctx, nType, szTag, &qzks_EncryptDataForHost::data, {0, 1, 2},
                         "<data>AAEC</data>");
    ExpectBytesRoundTrip(ctx, nType, szTag, &qzks_EncryptDataForHost::data, {}, "<data></data>");

    // Though written without a type, the buffer is accepted when the sender announces
    // xsd:base64Binary. The same text announced as xsd:string is refused in both modes, so the
    // declared type counts and not whether the content can be decoded.
    ExpectOutcomes({
        {"encryptedData typed xsd:base64Binary",
         Root("qzks-DecryptData",
              {"<encryptedData xsi:type=\"xsd:base64Binary\">AAEC</encryptedData>"}),
         SOAP_OK, SOAP_OK},
        {"encryptedData typed xsd:string",
         Root("qzks-DecryptData", {"<encryptedData xsi:type=\"xsd:string\">AAEC</encryptedData>"}),
         SOAP_TYPE, SOAP_TYPE},
        {"decrypt without encryptedData", Root("qzks-DecryptData", {Child("hostId", "h")}), SOAP_OK,
         SOAP_OCCURS},
        {"decrypt response without error",
         Root("qzks-DecryptDataResponse", {Child("decryptedData", "AAEC")}), SOAP_OK, SOAP_OCCURS},
    });
}

TEST(UpdateInfoCasesTest, FlagsAndOrder) {
    const std::vector<std::string> vecResponse = {Params("parInstalledComps"),
                                                  Params("parInstalledApps"), c_strError};
    // Both flags of the request are plain bools and therefore required in strict mode. The
    // response takes its children in another order, and the event-processing request is complete
    // with its params alone.
    ExpectOutcomes({
        {"updates info without bIsInfoForGUI",
         Root("qzupdt-GetRequiedUpdatesInfo", {Child("bIncludeSlaveServers", "1")}), SOAP_OK,
         SOAP_OCCURS},
        {"updates info response with error first",
         Root("qzupdt-GetRequiedUpdatesInfoResponse",
              {vecResponse[2], vecResponse[0], vecResponse[1]}),
         SOAP_OK, SOAP_OK},
        {"event processing with its params only",
         Root("qzevproc-Process", {Params("parEventInfoArray")}), SOAP_OK, SOAP_OK},
    });
    SoapTestContext ctx;
    // The digit 1 must read as true, and the flag left out must read as false instead of keeping
    // an undefined value.
    auto* pInfo = ReadLax<qzupdt_GetRequiedUpdatesInfo>(
        ctx, Root("qzupdt-GetRequiedUpdatesInfo", {Child("bIncludeSlaveServers", "1")}));
    ASSERT_NE(pInfo, nullptr);
    EXPECT_TRUE(pInfo->bIncludeSlaveServers);
    EXPECT_FALSE(pInfo->bIsInfoForGUI);
}

}  // namespace
