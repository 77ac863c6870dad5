// The file-transfer, file-transfer server, patch, bridge and transport
// elements of the catalogue: required and optional children, defaults,
// typed children, value ranges and odd names, read in lax and strict mode,
// and the exact written form of the binary children.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "soap/catalogue_cases.h"
#include "soap/test_fixture.h"

namespace {

using namespace QZTEST;

// A complete chunk for the tests that need one as a child. AAH/ is the base64 form of the three
// bytes 0, 1 and 255.
const std::string c_strChunk =
    "<chunk><fileName>f</fileName><fileId>i</fileId><CRC>1</CRC><startPosInFile>2"
    "</startPosInFile><fullFileSize>3</fullFileSize><buff>AAH/</buff></chunk>";

// --- Shared file and update types ------------------------------------------

TEST(FileTypesTest, UpdateAgentDefaultsAndRequiredChildren) {
    SoapTestContext ctx;
    // The order matters: the cases below name a child to leave out by its index here, counted from
    // 0, so 4 is nIpAddr and 5 is pBtxProxyParams. Inserting a child earlier in the list would
    // shift both.
    const std::vector<std::string> vecRequired = {
        "<blobSSLCert/>",        "<pPushSrvCert/>",
        Child("bGroupIdValid", "false"), Child("nGroupId", "3"),
        Child("nIpAddr", "-1"),  "<pBtxProxyParams>0AFF</pBtxProxyParams>"};
    int nError = 0;
    // A strict read of the required children alone has to succeed; the flags and numbers checked
    // next are then defaults and not values from the text.
    auto* pAgent = static_cast<SOAPUpdateAgentInfo*>(
        ctx.Read(Root("SOAPUpdateAgentInfo", vecRequired), true, {}, &nError));
    ASSERT_NE(pAgent, nullptr) << nError;
    EXPECT_TRUE(pAgent->bDistributeUpdates);
    EXPECT_TRUE(pAgent->bDistributePackages);
    EXPECT_TRUE(pAgent->bReserved);
    EXPECT_FALSE(pAgent->bGatewayMode);
    EXPECT_FALSE(pAgent->bBtxProxyEnabled);
    EXPECT_EQ(pAgent->nPushServerPort, 0);
    EXPECT_EQ(pAgent->nScoreByServer, 0);
    EXPECT_EQ(pAgent->nIpAddr, -1);
    // Four hexadecimal digits make two bytes, 0x0A and 0xFF. The size is asserted first because
    // the next line reads index 1.
    ASSERT_EQ(pAgent->pBtxProxyParams.__size, 2);
    EXPECT_EQ(pAgent->pBtxProxyParams.__ptr[1], 0xFF);

    // In each row the first code is the lax result and the second the strict one. Both children
    // are held by value without an initialiser, so leaving one out is an error in strict mode
    // only.
    ExpectOutcomes({
        {"without nIpAddr", Root("SOAPUpdateAgentInfo", vecRequired, 4), SOAP_OK, SOAP_OCCURS},
        {"without pBtxProxyParams", Root("SOAPUpdateAgentInfo", vecRequired, 5), SOAP_OK,
         SOAP_OCCURS},
    });

    // Items without children keep the three true defaults.
    auto* pArray = static_cast<ArrayOfSOAPUpdateAgentInfo*>(ctx.Read(
        "<a@NS xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"SOAPUpdateAgentInfo[2]\">"
        "<item/><item/></a>",
        false, QZTEST::ReaderOf(&soap_in_ArrayOfSOAPUpdateAgentInfo, "SOAPUpdateAgentInfo"),
        &nError));
    ASSERT_NE(pArray, nullptr) << nError;
    ASSERT_EQ(pArray->__size, 2);
    // Both items are checked, as the defaults have to be set for each element of the array and not
    // just for the first. The read is lax because empty items lack their required children.
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(pArray->__ptr[i].bDistributeUpdates);
        EXPECT_TRUE(pArray->__ptr[i].bDistributePackages);
        EXPECT_TRUE(pArray->__ptr[i].bReserved);
    }
}

// Three notations for bytes appear side by side: hexadecimal digits, one decimal item per byte,
// and base64. Comparing the text itself catches a change of notation that a round trip through the
// same code would not show.
TEST(FileTypesTest, BinaryChildrenAreWrittenExactly) {
    SoapTestContext ctx;
    unsigned char aBytes[] = {0x0A, 0xFF};
    SOAPUpdateAgentInfo agent;
    // The object only points at the local array, which therefore has to outlive the write.
    agent.pBtxProxyParams.__ptr = aBytes;
    agent.pBtxProxyParams.__size = 2;
    const std::string strAgent = ctx.Write(&agent, SOAP_TYPE_SOAPUpdateAgentInfo, "a");
    EXPECT_NE(strAgent.find("<pBtxProxyParams xsi:type=\"xsd:hexBinary\">0AFF</pBtxProxyParams>"),
              std::string::npos)
        << strAgent;

    SOAPFolderFileInfo info;
    // The values run from 0 to 15 * 16 = 240, so they fit a byte and all differ; a swapped or
    // dropped item would change the text.
    for (int i = 0; i < 16; ++i) info.MD5Hash[i] = static_cast<unsigned char>(i * 16);
    std::string strItems;
    for (int i = 0; i < 16; ++i) strItems += "<item>" + std::to_string(i * 16) + "</item>";
    const std::string strInfo = ctx.Write(&info, SOAP_TYPE_SOAPFolderFileInfo, "i");
    EXPECT_NE(strInfo.find("<MD5Hash xsi:type=\"SOAP-ENC:Array\" "
                        "SOAP-ENC:arrayType=\"xsd:unsignedByte[16]\">" +
                        strItems + "</MD5Hash>"),
              std::string::npos)
        << strInfo;

    // The zero byte comes first, so the length has to be taken from __size and not from a
    // terminator. The 24 bits 00 01 FF split into the base64 digits 0, 0, 7 and 63, which are A,
    // A, H and /.
    unsigned char aChunk[] = {0, 1, 255};
    qzft_file_chunk_t chunk;
    chunk.buff.__ptr = aChunk;
    chunk.buff.__size = 3;
    EXPECT_NE(ctx.Write(&chunk, SOAP_TYPE_qzft_file_chunk_t, "c").find("<buff>AAH/</buff>"),
              std::string::npos);
    // An empty buffer is still written as an element. Strict mode requires buff, so omitting it
    // would make the chunk unreadable for a strict peer.
    chunk.buff.__ptr = nullptr;
    chunk.buff.__size = 0;
    const std::string strEmpty = ctx.Write(&chunk, SOAP_TYPE_qzft_file_chunk_t, "qzft-file-chunk-t");
    EXPECT_NE(strEmpty.find("<buff></buff>"), std::string::npos) << strEmpty;
    int nError = 0;
    // Puts the @NS marker, which the input texts of these tests carry, straight after the root's
    // name: <qzft-file-chunk-t becomes <qzft-file-chunk-t@NS, and the attributes and content
    // follow unchanged.
    auto* pRead = static_cast<qzft_file_chunk_t*>(
        ctx.Read(strEmpty.substr(0, strlen("<qzft-file-chunk-t")) + "@NS" +
                     strEmpty.substr(strlen("<qzft-file-chunk-t")),
                 true, {}, &nError));
    ASSERT_NE(pRead, nullptr) << nError;
    EXPECT_EQ(pRead->buff.__size, 0);
}

// Covers the member arrays of the folder types, where a form that looks right can be refused or
// read as nothing, and the way a null string keeps its place in an array.
TEST(FileTypesTest, HashesOptionsAndStringArrays) {
    SoapTestContext ctx;
    // A hash given as base64 text instead of items: lax leaves zeros, strict
    // refuses the content left before the end tag.
    const std::string strBase64Hash = Root(
        "SOAPFolderFileInfo", {Child("CRC", "1"), Child("MD5Hash", "AAECAwQFBgcICQoLDA0ODw==")});
    int nError = 0;
    auto* pInfo = static_cast<SOAPFolderFileInfo*>(ctx.Read(strBase64Hash, false, {}, &nError));
    ASSERT_NE(pInfo, nullptr) << nError;
    // Decoded as base64, the text would give the bytes 0 to 15. All zeros therefore show that it
    // was not decoded, although lax mode reports success.
    for (unsigned char b : pInfo->MD5Hash) EXPECT_EQ(b, 0);

    const std::string strWstring2 =
        "<subfoldersList xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:wstring[2]\">"
        "<item>a</item><item>b</item></subfoldersList>";
    // An array has to be present but may be empty. The item type it announces is checked in both
    // modes, so xsd:string[2] is refused for an array of xsd:wstring even when lax. Among the
    // upload options only binSHA256 is held by value without an initialiser, which is why it alone
    // is enough.
    ExpectOutcomes({
        {"MD5 hash as base64 text", strBase64Hash, SOAP_OK, SOAP_END_TAG},
        {"options without subfoldersList",
         Root("SOAPSyncFolderOptions", {Child("bSupportDeleteFilesWithArchive", "true")}), SOAP_OK,
         SOAP_OCCURS},
        {"options with an empty subfoldersList",
         Root("SOAPSyncFolderOptions", {"<subfoldersList/>"}), SOAP_OK, SOAP_OK},
        {"subfoldersList announced xsd:string[2]",
         Root("SOAPSyncFolderOptions",
              {"<subfoldersList xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:string[2]\">"
               "<item>a</item><item>b</item></subfoldersList>"}),
         SOAP_TYPE, SOAP_TYPE},
        {"subfoldersList announced xsd:wstring[2]", Root("SOAPSyncFolderOptions", {strWstring2}),
         SOAP_OK, SOAP_OK},
        {"upload options with only binSHA256", Root("SOAPInitiateFileUploadOptions", {"<binSHA256/>"}),
         SOAP_OK, SOAP_OK},
        {"upload options without binSHA256", Root("SOAPInitiateFileUploadOptions", {}), SOAP_OK,
         SOAP_OCCURS},
    });

    // A null string item: no element, the next item carries its position;
    // read back at its index.
    wchar_t szwA[] = L"a", szwC[] = L"c";
    xsd__wstring aItems[] = {szwA, nullptr, szwC};
    ArrayOfwstring list;
    list.__ptr = aItems;
    list.__size = 3;
    // The array's own writer is called directly through the callback form of Write. The id of -1
    // and the empty type string leave the start tag with only the array attributes expected below.
    const std::string strList =
        ctx.Write([&](soap* p) { return soap_out_ArrayOfwstring(p, "list", -1, &list, ""); });
    // Positions count from 0, so c, the third string, carries [2]. Without that attribute a reader
    // would put it at index 1, where the null belongs.
    EXPECT_EQ(strList,
              "<list xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:wstring[3]\"><item>a"
              "</item><item SOAP-ENC:position=\"[2]\">c</item></list>");
    // 5 is the length of <list, so the marker lands between the root's name and its first
    // attribute.
    auto* pList = static_cast<ArrayOfwstring*>(
        ctx.Read("<list@NS" + strList.substr(5), true,
                 QZTEST::ReaderOf(&soap_in_ArrayOfwstring, "xsd:wstring"), &nError));
    ASSERT_NE(pList, nullptr) << nError;
    ASSERT_EQ(pList->__size, 3);
    EXPECT_STREQ(pList->__ptr[0], L"a");
    // The gap comes back as a null pointer and not as an empty string, and the size remains 3
    // although only two items were sent.
    EXPECT_EQ(pList->__ptr[1], nullptr);
    EXPECT_STREQ(pList->__ptr[2], L"c");
}

// --- File-transfer data types ----------------------------------------------

TEST(FileTransferTypesTest, ChunkRequiredChildrenAndBufferTypes) {
    // The flags match the children by position: true means that strict mode refuses the element
    // without that child. The two strings are optional; the numbers and the buffer are required.
    ExpectRequiredSet("qzft-file-chunk-t",
                      {Child("fileName", "f"), Child("fileId", "i"), Child("CRC", "1"),
                       Child("startPosInFile", "2"), Child("fullFileSize", "3"),
                       Child("buff", "AAH/")},
                      {false, false, true, true, true, true});

    // The buffer inside a chunk is typed by peers as xsd:unsignedByte or by
    // its own name; as the chunk of qzft-GetFileChunkResponse its own name
    // is expected.
    auto chunkWith = [](const std::string& strType) {
        // The type text is spliced in directly after the tag name, so each non-empty value has to
        // bring its own leading space. The optional strings are left out to keep the buffer's type
        // as the only thing that varies.
        return Root("qzft-file-chunk-t", {Child("CRC", "1"), Child("startPosInFile", "2"),
                                          Child("fullFileSize", "3"),
                                          "<buff" + strType + ">AAH/</buff>"});
    };
    // Here the chunk element is the buffer itself and not a record that contains one, so the
    // attribute goes on chunk.
    auto responseWith = [](const std::string& strType) {
        return Root("qzft-GetFileChunkResponse",
                    {c_strError, "<chunk" + strType + ">AAH/</chunk>", Child("qwFileSize", "3")});
    };
    const char* const c_aAccepted[] = {"", " xsi:type=\"xsd:qzft-file-chunk-buff\"",
                                       " xsi:type=\"xsd:base64Binary\"", " xsi:type=\"xsd:base64\""};
    std::vector<Case> vecCases;
    // Each accepted type is tried in both places and must read in both modes.
    for (const char* szType : c_aAccepted) {
        vecCases.push_back({szType, chunkWith(szType), SOAP_OK, SOAP_OK});
        vecCases.push_back({szType, responseWith(szType), SOAP_OK, SOAP_OK});
    }
    const std::string strByte = " xsi:type=\"xsd:unsignedByte\"";
    const std::string strString = " xsi:type=\"xsd:string\"";
    // The two places differ in one type: xsd:unsignedByte is accepted for buff inside a chunk
    // record but refused for the chunk of the response. A string type is refused in both, and lax
    // mode makes no difference to any of these.
    vecCases.push_back({"chunk typed unsignedByte", chunkWith(strByte), SOAP_OK, SOAP_OK});
    vecCases.push_back({"response chunk typed unsignedByte", responseWith(strByte), SOAP_TYPE,
                        SOAP_TYPE});
    vecCases.push_back({"chunk typed string", chunkWith(strString), SOAP_TYPE, SOAP_TYPE});
    vecCases.push_back({"response chunk typed string", responseWith(strString), SOAP_TYPE,
                        SOAP_TYPE});
    ExpectOutcomes(vecCases);
}

TEST(FileTransferTypesTest, SixtyFourBitValuesRoundTrip) {
    SoapTestContext ctx;
    // 2^32 would turn into 0 if cut to 32 bits, and 2^64 - 1 would turn negative in a signed type.
    for (const ULONG64 qw : {ULONG64{4294967296ULL}, ULONG64{18446744073709551615ULL}}) {
        const std::string strValue = std::to_string(qw);
        qzft_file_chunk_t chunk;
        chunk.startPosInFile = qw;
        chunk.fullFileSize = qw;
        qzft_file_info_t info;
        info.createTime = qw;
        qzft_UploadedFileInfo uploaded;
        uploaded.qwMulticastUploaded = qw;
        // The rows hold untyped addresses of the locals above, so nType must agree with the object
        // that p points to. The address also serves below to recognise which object a row is
        // about.
        struct Row {
            const void* p;
            int nType;
            const char* szTag;
            const char* szChild;
        } rows[] = {
            {&chunk, SOAP_TYPE_qzft_file_chunk_t, "qzft-file-chunk-t", "startPosInFile"},
            {&chunk, SOAP_TYPE_qzft_file_chunk_t, "qzft-file-chunk-t", "fullFileSize"},
            {&info, SOAP_TYPE_qzft_file_info_t, "qzft-file-info-t", "createTime"},
            {&uploaded, SOAP_TYPE_qzft_UploadedFileInfo, "qzft-UploadedFileInfo",
             "qwMulticastUploaded"},
        };
        for (const Row& row : rows) {
            const std::string strXml = ctx.Write(row.p, row.nType, row.szTag);
            EXPECT_NE(strXml.find(Child(row.szChild, strValue)), std::string::npos) << strXml;
            int nError = 0;
            // The + 1 skips the opening '<' as well as the name: qzft-file-info-t has 16
            // characters, so the remainder starts at 17. The name is then put back with the marker
            // behind it.
            void* pRead = ctx.Read("<" + std::string(row.szTag) + "@NS" +
                                       strXml.substr(strlen(row.szTag) + 1),
                                   true, {}, &nError);
            ASSERT_NE(pRead, nullptr) << row.szChild << " " << nError;
            ULONG64 qwRead = 0;
            // The cast has to match the type that was read, and the comparison of addresses
            // selects it. Two rows share the chunk, so there the child's name decides which field
            // is compared.
            if (row.p == &chunk) {
                const auto* pChunk = static_cast<qzft_file_chunk_t*>(pRead);
                qwRead = std::string(row.szChild) == "startPosInFile" ? pChunk->startPosInFile
                                                                      : pChunk->fullFileSize;
            } else if (row.p == &info) {
                qwRead = static_cast<qzft_file_info_t*>(pRead)->createTime;
            } else {
                qwRead = static_cast<qzft_UploadedFileInfo*>(pRead)->qwMulticastUploaded;
            }
            EXPECT_EQ(qwRead, qw) << row.szChild;
        }
    }
}

// An empty array element satisfies the requirement, since only its presence counts. The job's
// identifier is a string and does not make up for a missing array.
TEST(FileTransferTypesTest, JobDescriptionNeedsItsFileArray) {
    ExpectOutcomes({
        {"job with an empty file array", Root("qzft-JobDesc", {"<jobFilesIds/>"}), SOAP_OK,
         SOAP_OK},
        {"job without its file array", Root("qzft-JobDesc", {Child("wstrJobId", "j")}), SOAP_OK,
         SOAP_OCCURS},
    });
    // Being a number does not make a child required: iRequestedVersion may be absent, while the
    // other two integers may not.
    ExpectRequiredSet("qzft-GetNextFileChunkOptions",
                      {Child("nMulticastRecvSize", "1"), Child("wstrPelgrinHostId", "h"),
                       Child("iSupportMaxFileType", "2"), Child("iRequestedVersion", "3")},
                      {true, false, true, false});
}

// --- File-transfer operations ----------------------------------------------

TEST(FileTransferOperationsTest, RequiredSetsOfUploadAndDownloadRequests) {
    // Fourteen flags stand for fourteen children in the same order; a child added to one list
    // needs its flag at the same place in the other. The options child is optional as a whole, but
    // once present it must contain its own required binSHA256, or the complete element would fail
    // in strict mode.
    ExpectRequiredSet(
        "qzft-InitiateFileUpload",
        {Child("fileName", "f"), Child("fileId", "i"), Child("description", "d"),
         Child("dirFlag", "0"), Child("fullFileSize", "1"), Child("serverComponent", "s"),
         Child("remoteClientName", "r"), Child("uploadDelay", "2"), Child("nextChunkDelay", "3"),
         Child("fileType", "4"), Child("fileTypeLogical", "5"), Child("forUpdateAgentFlag", "6"),
         "<updatesAgents/>", "<options><binSHA256/></options>"},
        {false, false, false, true, true, false, false, true, true, true, true, true, false,
         false});
    // The options again carry their own required children, nMulticastRecvSize and
    // iSupportMaxFileType, so that the full element is valid before any child is taken away.
    ExpectRequiredSet("qzft-GetNextFileChunk",
                      {Child("remoteClientName", "r"), Child("fileName", "f"),
                       Child("fileId", "i"), Child("startFilePos", "1"), Child("neededSize", "2"),
                       Child("useUpdaterFolder", "true"), Child("forUpdateAgent", "false"),
                       Child("dblUploadSpeed", "0.5"),
                       "<options><nMulticastRecvSize>1</nMulticastRecvSize><iSupportMaxFileType>2"
                       "</iSupportMaxFileType></options>"},
                      {false, false, false, true, true, true, true, true, false});
    ExpectRequiredSet("qzft-PutNextFileChunk", {Child("fileId", "i"), c_strChunk}, {false, true});
    // The chunk and the error record are both required. The delay, the file list and the folder
    // version may be missing.
    ExpectRequiredSet("qzft-GetNextFileChunkResponse",
                      {c_strChunk, c_strError, Child("ulUploadDelay", "1"),
                       "<pFilesList/>", Child("nFolderVersion", "2")},
                      {true, true, false, false, false});
}

TEST(FileTransferOperationsTest, NullPointersAndEmptyRequests) {
    SoapTestContext ctx;
    wchar_t szwId[] = L"id";
    // Only fileId is set, so the text shows what happens to pointers left null: no element at all,
    // rather than an empty one.
    qzft_InitiateFileUpload upload;
    upload.fileId = szwId;
    const std::string strUpload =
        ctx.Write(&upload, SOAP_TYPE_qzft_InitiateFileUpload, "qzft-InitiateFileUpload");
    // The search is for the bare name, so it would find a start tag, an end tag or an attribute
    // alike.
    EXPECT_EQ(strUpload.find("updatesAgents"), std::string::npos) << strUpload;
    EXPECT_EQ(strUpload.find("options"), std::string::npos) << strUpload;
    EXPECT_NE(strUpload.find("<fileId>id</fileId>"), std::string::npos) << strUpload;

    qzft_GetOfflineFilesVersion offline;
    // A request without members is compared as a whole: a start tag with its type, then an end
    // tag, with nothing between them and no self-closing form.
    EXPECT_EQ(ctx.Write(&offline, SOAP_TYPE_qzft_GetOfflineFilesVersion,
                        "qzft-GetOfflineFilesVersion"),
              "<qzft-GetOfflineFilesVersion xsi:type=\"qzft-GetOfflineFilesVersion\">"
              "</qzft-GetOfflineFilesVersion>");

    // The two numbers of qzft-GetFileChunk differ in width: nChunkSize refuses 4294967296, which
    // is 2^32, in both modes, while nPos takes 2^40. The last two rows fix the response's name as
    // qzft-ActiveUasResponse, without the Get of the usual pattern.
    std::vector<Case> vecCases = {
        {"offline-files version with a child",
         Root("qzft-GetOfflineFilesVersion", {Child("x", "1")}), SOAP_OK, SOAP_TAG_MISMATCH},
        {"offline-files version empty", Root("qzft-GetOfflineFilesVersion", {}), SOAP_OK, SOAP_OK},
        {"chunk size above 32 bits",
         Root("qzft-GetFileChunk", {Child("nPos", "1"), Child("nChunkSize", "4294967296")}),
         SOAP_TYPE, SOAP_TYPE},
        {"position of 2^40",
         Root("qzft-GetFileChunk", {Child("nPos", "1099511627776"), Child("nChunkSize", "1")}),
         SOAP_OK, SOAP_OK},
        {"active agents under their response's name",
         Root("qzft-ActiveUasResponse", {"<updatesAgents/>", c_strError}), SOAP_OK, SOAP_OK},
        {"active agents under the usual response name",
         Root("qzft-GetActiveUasResponse", {"<updatesAgents/>", c_strError}), SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
    };
    // These requests have no required child, so an empty element is complete even in strict mode.
    for (const char* szTag :
         {"qzft-CancelServerFileUpload", "qzft-GetFileStatus", "qzft-GetServerFilesList",
          "qzft-GetFullFileInfo", "qzft-GetJobFilesForHost", "qzft-GetSyncFolderDiff"}) {
        vecCases.push_back({szTag, Root(szTag, {}), SOAP_OK, SOAP_OK});
    }
    ExpectOutcomes(vecCases);

    int nError = 0;
    // The case above shows only that 2^40 is accepted. This read checks the value as well, since a
    // cut to 32 bits would silently leave 0.
    auto* pChunk = static_cast<qzft_GetFileChunk*>(ctx.Read(
        Root("qzft-GetFileChunk", {Child("nPos", "1099511627776"), Child("nChunkSize", "7")}),
        true, {}, &nError));
    ASSERT_NE(pChunk, nullptr);
    EXPECT_EQ(pChunk->nPos, 1099511627776ULL);
}

// The default has to hold on three paths: in a newly constructed object, in the text written from
// it, and in an object read from a text without the child.
TEST(FileTransferOperationsTest, UpdateAgentStateDefaultsToMinusOne) {
    SoapTestContext ctx;
    qzft_GetHostUpdateAgentInfoResponse response;
    EXPECT_EQ(response.nIsUaState, -1);
    // The default is written out and not omitted, so a receiver learns of the -1 without having to
    // know the default itself.
    EXPECT_NE(ctx.Write(&response, SOAP_TYPE_qzft_GetHostUpdateAgentInfoResponse, "r")
                  .find(Child("nIsUaState", "-1")),
              std::string::npos);
    for (const bool bStrict : {false, true}) {
        int nError = 0;
        auto* pRead = static_cast<qzft_GetHostUpdateAgentInfoResponse*>(
            ctx.Read(Root("qzft-GetHostUpdateAgentInfoResponse", {"<updatesAgents/>", c_strError}),
                     bStrict, {}, &nError));
        ASSERT_NE(pRead, nullptr) << nError;
        EXPECT_EQ(pRead->nIsUaState, -1);
    }
}

// --- File-transfer server and patch services ---------------------------------

TEST(FileTransferServerTest, OptionalFatalFlagAndHyphenatedNames) {
    SoapTestContext ctx;
    int nError = 0;
    // The strict read succeeds without bFatalError, so the child is optional and its absence means
    // false.
    auto* pResponse = static_cast<qzfts_PutErrorFromHostResponse*>(
        ctx.Read(Root("qzfts-PutErrorFromHostResponse", {c_strError}), true, {}, &nError));
    ASSERT_NE(pResponse, nullptr) << nError;
    EXPECT_FALSE(pResponse->bFatalError);

    // The fatal flag cannot stand in for the required error record. In the patch request an
    // underscore in place of a hyphen matters by position: in a child's name lax mode passes over
    // it, in the root's name the dispatch finds no type in either mode.
    ExpectOutcomes({
        {"error response with only the fatal flag",
         Root("qzfts-PutErrorFromHostResponse", {Child("bFatalError", "true")}), SOAP_OK,
         SOAP_OCCURS},
        {"error report without clientError", Root("qzfts-PutErrorFromHost", {}), SOAP_OK,
         SOAP_OCCURS},
        {"upload report without uploadedInfo", Root("qzfts-ReportFileUploaded", {}), SOAP_OK,
         SOAP_OCCURS},
        {"patch request with its hyphens",
         Root("qzptch-get-app-latest-patch-info", {Params("app-data")}), SOAP_OK, SOAP_OK},
        {"patch request child with an underscore",
         Root("qzptch-get-app-latest-patch-info", {Params("app_data")}), SOAP_OK,
         SOAP_TAG_MISMATCH},
        {"patch request with underscores",
         Root("qzptch_get_app_latest_patch_info", {Params("app-data")}), SOAP_TAG_MISMATCH,
         SOAP_TAG_MISMATCH},
    });
}

// --- File-transfer bridge --------------------------------------------------

TEST(FileTransferBridgeTest, PositionsResultsAndTheInfoChild) {
    SoapTestContext ctx;
    qzftbridge_GetNextFileChunk request;
    // 2^32 again, checked first in the text and then in the object read back from that same text.
    request.startFilePos = 4294967296ULL;
    const std::string strRequest =
        ctx.Write(&request, SOAP_TYPE_qzftbridge_GetNextFileChunk, "qzftbridge-GetNextFileChunk");
    EXPECT_NE(strRequest.find(Child("startFilePos", "4294967296")), std::string::npos)
        << strRequest;
    qzftbridge_ReleaseReceiverResponse release;
    // A negative result must keep its sign in the text.
    release.res = -1;
    EXPECT_NE(ctx.Write(&release, SOAP_TYPE_qzftbridge_ReleaseReceiverResponse, "r")
                  .find(Child("res", "-1")),
              std::string::npos);
    int nError = 0;
    // The text read here comes from the writer and not from a literal, so it also shows that the
    // writer supplies every child that strict mode requires of this request.
    auto* pRead = static_cast<qzftbridge_GetNextFileChunk*>(
        ctx.Read("<qzftbridge-GetNextFileChunk@NS" +
                     strRequest.substr(strlen("<qzftbridge-GetNextFileChunk")),
                 true, {}, &nError));
    ASSERT_NE(pRead, nullptr) << nError;
    EXPECT_EQ(pRead->startFilePos, 4294967296ULL);

    // info is held by value, so it exists even when the text has none. Lax mode leaves it with a
    // null name and a size of 0, and a caller cannot tell from the pointer that it was absent.
    auto* pInfo = static_cast<qzftbridge_GetFileInfoResponse*>(
        ctx.Read(Root("qzftbridge-GetFileInfoResponse", {Child("res", "-1")}), false, {}, &nError));
    ASSERT_NE(pInfo, nullptr) << nError;
    EXPECT_EQ(pInfo->res, -1);
    EXPECT_EQ(pInfo->info.fileName, nullptr);
    EXPECT_EQ(pInfo->info.fullFileSize, 0u);
    // The text that lax mode accepted just above is refused by strict mode for its missing info.
    // For the connect response only res is required.
    ExpectOutcomes({
        {"file info response without info",
         Root("qzftbridge-GetFileInfoResponse", {Child("res", "-1")}), SOAP_OK, SOAP_OCCURS},
        {"connect response without location",
         Root("qzftbridge-ConnectAsyncResponse", {Child("res", "0")}), SOAP_OK, SOAP_OK},
        {"connect response without res", Root("qzftbridge-ConnectAsyncResponse", {}), SOAP_OK,
         SOAP_OCCURS},
    });
}

// --- Transport -------------------------------------------------------------

TEST(TransportTest, EmptyRequestsRequiredChildrenAndLookAlikes) {
    // Look-alike names carry different meanings here. In tr-TrafficControlNotify the error child
    // is an integer, so an error record in its place fails in both modes, each with its own code.
    // The reverse result and the gateway request spell the notification flag differently, and
    // strict mode refuses the other's spelling. The last row puts the error record first: the
    // order of children is not enforced, even in strict mode.
    std::vector<Case> vecCases = {
        {"conserve-connection with a child", Root("tr-ConserveConnection", {Child("x", "1")}),
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"traffic notification with an error record",
         Root("tr-TrafficControlNotify", {c_strError}), SOAP_EMPTY, SOAP_END_TAG},
        {"traffic notification with an integer",
         Root("tr-TrafficControlNotify", {Child("error", "-5")}), SOAP_OK, SOAP_OK},
        {"reverse result without compressTrafic",
         Root("tr-CreateReverseConnection2Result",
              {c_strError, Child("result", "0"), Child("connPingTimeout", "1")}),
         SOAP_OK, SOAP_OCCURS},
        {"reverse result without its three optional flags",
         Root("tr-CreateReverseConnection2Result",
              {c_strError, Child("result", "0"), Child("connPingTimeout", "1"),
               Child("compressTrafic", "true")}),
         SOAP_OK, SOAP_OK},
        {"reverse result with the request's spelling",
         Root("tr-CreateReverseConnection2Result",
              {c_strError, Child("result", "0"), Child("connPingTimeout", "1"),
               Child("compressTrafic", "true"), Child("bUseEventsNotification", "true")}),
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"reverse result spelt Traffic",
         Root("tr-CreateReverseConnection2Result",
              {c_strError, Child("result", "0"), Child("connPingTimeout", "1"),
               Child("compressTraffic", "true")}),
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"gateway request with the response's spelling",
         Root("tr-CreateGatewayConnection2",
              {Child("nextProcessPos", "0"), Child("connectTimeout", "1"),
               Child("bUseEventsNotification", "true"), Child("bUseEventNotifications", "true")}),
         SOAP_OK, SOAP_TAG_MISMATCH},
        {"gateway request without its flag",
         Root("tr-CreateGatewayConnection2",
              {Child("nextProcessPos", "0"), Child("connectTimeout", "1")}),
         SOAP_OK, SOAP_OCCURS},
        {"tunnel result with error first",
         Root("tr-ReservePortForTunnelResult",
              {c_strError, Child("nReserverServerPort", "1"), Child("nLifetimeSec", "2"),
               Child("nReserverConnId", "3")}),
         SOAP_OK, SOAP_OK},
    };
    // Each of these reads as an empty element in strict mode, so none of them has a required
    // child.
    for (const char* szTag : {"tr-InitiateMinimalRemoteConnection", "tr-AuthByPass",
                              "tr-SetRemoteHostInfo", "tr-PingMethod"}) {
        vecCases.push_back({szTag, Root(szTag, {}), SOAP_OK, SOAP_OK});
    }
    ExpectOutcomes(vecCases);
    // The credentials, the binary and the target are required; the server name is a string and may
    // be absent.
    ExpectRequiredSet("tr-ForwardConnection",
                      {"<binForwarderAuth>0A</binForwarderAuth>", Params("parCreds"),
                       Child("nTarget", "1"), Child("sVServer", "v")},
                      {true, true, true, false});
    // Float, double and params members follow the same rule as the integers: held by value and
    // without a default, they are required.
    ExpectRequiredSet("tr-TestMethod2", {Child("flt", "1.5"), Child("dbl", "2.5"), Params("par")},
                      {true, true, true});
}

TEST(TransportTest, ResultsOrderAndNarrowTypedWideStrings) {
    SoapTestContext ctx;
    int nError = 0;
    // The result is a pointer, so an absent child reads as null and stays distinguishable from a
    // result of 0.
    auto* pPing = static_cast<tr_PingMethodResponse*>(
        ctx.Read(Root("tr-PingMethodResponse", {}), true, {}, &nError));
    ASSERT_NE(pPing, nullptr) << nError;
    EXPECT_EQ(pPing->result, nullptr);

    tr_ReservePortForTunnelResult tunnel;
    tunnel.nReserverServerPort = 1;
    const std::string strTunnel =
        ctx.Write(&tunnel, SOAP_TYPE_tr_ReservePortForTunnelResult, "tr-ReservePortForTunnelResult");
    // The writer puts the error record after the connection id, in declared order, whereas the
    // reader also accepts it first, as the tunnel case of the previous test shows.
    EXPECT_LT(strTunnel.find("<nReserverConnId>"), strTunnel.find("<error>")) << strTunnel;

    // Cyrillic letters need two bytes each in UTF-8 and the last character four, so the round trip
    // covers several lengths of sequence.
    wchar_t szwGw[] = L"\u0448\u043b\u044e\u0437 \U0001F600";
    wchar_t szwKey[] = L"cl\u00e9";
    tr_InitiateMinimalRemoteConnection minimal;
    minimal.szwListenerGwId = szwGw;
    minimal.szwAuthKey = szwKey;
    const std::string strMinimal = ctx.Write(&minimal, SOAP_TYPE_tr_InitiateMinimalRemoteConnection,
                                             "tr-InitiateMinimalRemoteConnection");
    // U+00E9 would also fit into a single byte, as E9. The two bytes C3 A9 show that the text is
    // really UTF-8.
    EXPECT_NE(strMinimal.find("<szwAuthKey>cl\xc3\xa9</szwAuthKey>"), std::string::npos)
        << strMinimal;
    auto* pRead = static_cast<tr_InitiateMinimalRemoteConnection*>(
        ctx.Read("<tr-InitiateMinimalRemoteConnection@NS" +
                     strMinimal.substr(strlen("<tr-InitiateMinimalRemoteConnection")),
                 true, {}, &nError));
    ASSERT_NE(pRead, nullptr) << nError;
    // The contents are compared, since the strings read back are stored apart from the arrays they
    // were written from.
    EXPECT_STREQ(pRead->szwListenerGwId, szwGw);
    EXPECT_STREQ(pRead->szwAuthKey, szwKey);
}

}  // namespace
