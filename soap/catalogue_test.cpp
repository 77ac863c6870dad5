// The message catalogue through the generic dispatch: the written form of
// records, arrays and the message descriptor; reading in lax and strict mode
// (order, repeats, undeclared children, occurrence, value texts, array
// sizes, positions and item types); references between elements; the params
// and error-record children.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "soap/test_fixture.h"
#include "tests/support/child_process.h"

namespace {

using QZTEST::SoapTestContext;

// The namespace declarations the context writes on a first start tag.
std::string WrittenNamespaces(soap* pSoap) {
    // Entries come out in table order and each begins with a space, so the result fits straight
    // after a tag name. An entry with id "xsd" adds xmlns:xsd="..." with its own ns text. The walk
    // stops at the entry whose id is null, so the table needs that end marker.
    std::string str;
    for (const Namespace* p = pSoap->namespaces; p->id != nullptr; ++p) {
        str += std::string(" xmlns:") + p->id + "=\"" + p->ns + "\"";
    }
    return str;
}

// Narrows each wchar_t to one char through the iterator constructor, with no encoding step, so
// ASCII text such as the samples in these tests comes through unchanged. Null becomes "(null)",
// which lets a comparison with "" tell an empty string from a missing one.
std::string Utf8(const wchar_t* szw) {
    return szw == nullptr ? std::string("(null)") : std::string(szw, szw + wcslen(szw));
}

// Compares whole texts, so a change in child order, xsi:type or the treatment of defaults shows up
// here. Where Write gets true as its last argument the expected root carries the xmlns
// declarations; where that argument is left out it has none.
TEST(CatalogueWriteTest, DescriptorArraysAndParamsChildAreWrittenExactly) {
    SoapTestContext ctx;
    message_desc desc;
    desc.RequestFlag = 1;
    desc.MessageId = 7;
    EXPECT_EQ(ctx.Write(&desc, SOAP_TYPE_message_desc, "message-desc", true),
              "<message-desc" + WrittenNamespaces(ctx.Get()) +
                  " xsi:type=\"message-desc\"><RequestFlag xsi:type=\"xsd:int\">1</RequestFlag>"
                  "<MessageId xsi:type=\"xsd:int\">7</MessageId></message-desc>");
    // ReqId was null in the first write and had no element there. Once it is set it follows
    // MessageId as a third child, typed xsd:string.
    char szReq[] = "r-1";
    desc.ReqId = szReq;
    EXPECT_EQ(ctx.Write(&desc, SOAP_TYPE_message_desc, "message-desc"),
              "<message-desc xsi:type=\"message-desc\"><RequestFlag xsi:type=\"xsd:int\">1"
              "</RequestFlag><MessageId xsi:type=\"xsd:int\">7</MessageId>"
              "<ReqId xsi:type=\"xsd:string\">r-1</ReqId></message-desc>");

    wchar_t szwA[] = L"a", szwB[] = L"b", szwC[] = L"c";
    SOAPComponentId aIds[3];
    aIds[0].productName = szwA;
    aIds[1].productName = szwB;
    aIds[2].productName = szwC;
    // The array record only points at the items: __ptr refers to the local aIds and __size says
    // how many to write. Both must agree, and aIds has to stay alive until the write is done.
    ArrayOfSOAPComponentId ids;
    ids.__ptr = aIds;
    ids.__size = 3;
    // The runtime's sparse-array rule: after an item with a member left out
    // (null), the items carry their positions (readers are unaffected).
    EXPECT_EQ(ctx.Write(&ids, SOAP_TYPE_ArrayOfSOAPComponentId, "ids"),
              "<ids xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"SOAPComponentId[3]\">"
              "<item><productName>a</productName></item><item SOAP-ENC:position=\"[1]\">"
              "<productName>b</productName></item><item SOAP-ENC:position=\"[2]\">"
              "<productName>c</productName></item></ids>");
    // An array with a null pointer and size 0 is written as a bare element, with neither xsi:type
    // nor arrayType, so nothing in the text tells a reader the item type.
    ids.__ptr = nullptr;
    ids.__size = 0;
    EXPECT_EQ(ctx.Write(&ids, SOAP_TYPE_ArrayOfSOAPComponentId, "ids"), "<ids></ids>");

    wchar_t szwR[] = L"r";
    SOAPTransportLoc loc;
    loc.remoteName = szwR;
    loc.unicastLocFlag = true;
    // Calls the type's own writer with an empty type name, which leaves xsi:type off the root,
    // while the embedded paramsCustomCred still carries its own. The unset location is a null
    // pointer and is left out; the two flags that were not set and the params child are held by
    // value, so they are written with their defaults.
    const std::string strLoc =
        ctx.Write([&](soap* p) { return soap_out_SOAPTransportLoc(p, "loc", -1, &loc, ""); });
    EXPECT_EQ(strLoc,
              "<loc><remoteName>r</remoteName><unicastLocFlag>true</unicastLocFlag>"
              "<useSSLUnicast>false</useSSLUnicast><compressTraffic>false</compressTraffic>"
              "<paramsCustomCred xsi:type=\"param:params\"><checksum>0</checksum>"
              "<binfmt xsi:type=\"xsd:base64Binary\"></binfmt></paramsCustomCred></loc>");
}

// Both parts change settings of one shared context, the output mode and then the SOAP version.
// Each is put back after use, so that a later write does not inherit it.
TEST(CatalogueWriteTest, OutputModes) {
    SoapTestContext ctx;
    // Nil output mode: a null pointer child is an xsi:nil element.
    SOAPPermissions perm;
    // This is 2^64 - 1, the largest unsigned 64-bit value. A writer that went through a signed
    // type would print -1 instead.
    perm.Allow = 18446744073709551615ULL;
    soap_set_omode(ctx.Get(), SOAP_XML_NIL);
    EXPECT_EQ(ctx.Write(&perm, SOAP_TYPE_SOAPPermissions, "p"),
              "<p xsi:type=\"SOAPPermissions\"><Allow>18446744073709551615</Allow><Deny>0</Deny>"
              "<UserAccountName xsi:nil=\"true\"/><NewPermissions xsi:nil=\"true\"/>"
              "<TaskToFuncArea xsi:nil=\"true\"/></p>");
    // Without this the nil mode would also apply to the array written next.
    soap_clr_omode(ctx.Get(), SOAP_XML_NIL);

    // SOAP 1.2 arrays carry itemType and arraySize.
    int aItems[] = {5, -1};
    // The SOAP 1.1 form of this array would carry arrayType="xsd:int[2]". Version 2 splits that
    // into itemType="xsd:int" and arraySize="2", and the second check makes sure the old attribute
    // is not written alongside.
    qzpel_int_array il;
    il.__ptr = aItems;
    il.__size = 2;
    ctx->version = 2;
    const std::string strSoap12 = ctx.Write(&il, SOAP_TYPE_qzpel_int_array, "il");
    EXPECT_NE(strSoap12.find(" SOAP-ENC:itemType=\"xsd:int\" SOAP-ENC:arraySize=\"2\"><item>5"
                             "</item><item>-1</item></il>"),
              std::string::npos)
        << strSoap12;
    EXPECT_EQ(strSoap12.find("arrayType"), std::string::npos) << strSoap12;
    ctx->version = 1;
}

// Both members point at the same id object. The runtime finds the address twice while marking, so
// neither member holds the content: each becomes an href to "#_1", and the object follows once as
// an independent element.
TEST(CatalogueWriteTest, SharedObjectIsWrittenOnceAndReadBackAsOne) {
    SoapTestContext ctx;
    wchar_t szwP[] = L"prod";
    SOAPComponentId id;
    id.productName = szwP;
    ev_RemoteSubscribe sub;
    sub.subscriber = &id;
    sub.publisher = &id;
    const std::string str = ctx.Write(&sub, SOAP_TYPE_ev_RemoteSubscribe, "ev-RemoteSubscribe");
    EXPECT_NE(str.find("<subscriber href=\"#_1\"/><publisher href=\"#_1\"/>"), std::string::npos)
        << str;
    // The independent element is named "id" whatever it holds, so its xsi:type is what tells the
    // reader which type to build.
    EXPECT_NE(str.find("<id id=\"_1\" xsi:type=\"SOAPComponentId\"><productName>prod</productName>"
                       "</id>"),
              std::string::npos)
        << str;
    for (const bool bStrict : {false, true}) {
        int nError = -1;
        // The object is written afresh for each mode, now with the namespace declarations, because
        // this text has to be read as a document and its prefixes must be declared.
        auto* pRead = static_cast<ev_RemoteSubscribe*>(
            ctx.Read(ctx.Write(&sub, SOAP_TYPE_ev_RemoteSubscribe, "ev-RemoteSubscribe", true),
                     bStrict, nullptr, &nError));
        ASSERT_NE(pRead, nullptr) << nError;
        ASSERT_NE(pRead->subscriber, nullptr);
        // Compares the pointers, not the contents: two equal copies would fail. Both hrefs have to
        // resolve to the one object that was read.
        EXPECT_EQ(pRead->subscriber, pRead->publisher);
        EXPECT_EQ(Utf8(pRead->subscriber->productName), "prod");
    }
}

// One reading case: a document, the type it is read as (0: by its name),
// the lax and strict outcomes, and a check of what a successful read gives.
struct ReadCase {
    const char* szName;
    std::string strXml;
    // The literal 0 in a row makes this an empty function, which leaves the choice of type to the
    // dispatch. A row whose root name does not name a type can pass a reader from QZTEST::ReaderOf
    // instead.
    std::function<void*(soap*)> fnRead;
    // Error codes of the runtime; the 0 used in the rows is SOAP_OK. Most differences between the
    // two fields come from strict mode refusing what lax mode skips or leaves at its default.
    int nLaxError;
    int nStrictError;
    // Runs in whichever mode gives an object, so it must hold for both when both succeed. Rows
    // that expect a failure in both modes pass nullptr.
    std::function<void(void*)> fnCheck;
};

void RunReadCases(const std::vector<ReadCase>& cases) {
    for (const ReadCase& c : cases) {
        for (const bool bStrict : {false, true}) {
            SCOPED_TRACE(std::string(c.szName) + (bStrict ? " (strict)" : " (lax)"));
            // A new context for each row and mode keeps the error state, mode flags and objects of
            // one read out of the next.
            SoapTestContext ctx;
            // Starts at a value other than SOAP_OK, so a read that left it unset could not pass
            // for a success.
            int nError = -1;
            void* p = ctx.Read(c.strXml, bStrict, c.fnRead, &nError);
            EXPECT_EQ(nError, bStrict ? c.nStrictError : c.nLaxError);
            // The error code is compared first and in any case, so a row whose read gives no
            // object is still tested. For the repeated child, for example, the check describes the
            // lax result, while strict mode is expected to end in SOAP_TAG_MISMATCH.
            if (p != nullptr && c.fnCheck) {
                c.fnCheck(p);
            }
        }
    }
}

// Wraps a typed check so that rows of different record types fit in one table. The cast is not
// verified: T has to be the type that the row's document is read as. Callers name T explicitly
// because it cannot be deduced from a lambda.
template <class T>
std::function<void(void*)> Check(std::function<void(const T&)> fn) {
    return [fn](void* p) { fn(*static_cast<const T*>(p)); };
}

// The smallest content a strict reader accepts for a params child. The empty binfmt has to be
// there: a params child with only a checksum ends in SOAP_OCCURS in strict mode.
const std::string c_strParams = "<checksum>0</checksum><binfmt></binfmt>";

TEST(CatalogueReadTest, RecordChildren) {
    const std::string strLocFull =
        "<remoteName>R</remoteName><location>L</location>"
        "<unicastLocFlag>true</unicastLocFlag><useSSLUnicast>false"
        "</useSSLUnicast><compressTraffic>true</compressTraffic>"
        "<paramsCustomCred>" +
        c_strParams + "</paramsCustomCred>";
    // Shared by the rows in declared and reverse order, which shows that the order of the children
    // matters in neither mode.
    const auto fnLocFull = Check<SOAPTransportLoc>([](const SOAPTransportLoc& loc) {
        EXPECT_EQ(Utf8(loc.remoteName), "R");
        EXPECT_EQ(Utf8(loc.location), "L");
        EXPECT_TRUE(loc.unicastLocFlag);
        EXPECT_FALSE(loc.useSSLUnicast);
        EXPECT_TRUE(loc.compressTraffic);
    });
    // Used for the bool texts: "0" reads as false, "1" and also "2" as true. The text "yes" is no
    // number and fails with SOAP_TYPE even in lax mode, so that row has no check.
    const auto fnBool = [](bool bExpected) {
        return Check<SOAPForwardConnProperties>([bExpected](const SOAPForwardConnProperties& p) {
            EXPECT_EQ(p.bCompression, bExpected);
        });
    };
    RunReadCases({
        {"declared order", "<SOAPTransportLoc@NS>" + strLocFull + "</SOAPTransportLoc>", 0, 0, 0,
         fnLocFull},
        {"reverse order",
         "<SOAPTransportLoc@NS><paramsCustomCred>" + c_strParams +
             "</paramsCustomCred><compressTraffic>true</compressTraffic><useSSLUnicast>false"
             "</useSSLUnicast><unicastLocFlag>true</unicastLocFlag><location>L</location>"
             "<remoteName>R</remoteName></SOAPTransportLoc>",
         0, 0, 0, fnLocFull},
        {"repeated child",
         "<SOAPComponentId@NS><productName>a</productName><productName>b</productName>"
         "</SOAPComponentId>",
         0, 0, SOAP_TAG_MISMATCH, Check<SOAPComponentId>([](const SOAPComponentId& id) {
             // The first value wins. Once productName has been read, a second one counts as an
             // element that no member takes: lax mode skips it, strict mode refuses it.
             EXPECT_EQ(Utf8(id.productName), "a");
         })},
        {"undeclared child",
         "<SOAPComponentId@NS><other>x</other><version>v</version></SOAPComponentId>", 0, 0,
         SOAP_TAG_MISMATCH, Check<SOAPComponentId>([](const SOAPComponentId& id) {
             // The unknown element stands before version, so this shows that lax reading skips it
             // whole and goes on with the next sibling.
             EXPECT_EQ(Utf8(id.version), "v");
         })},
        {"SOAPComponentId without children", "<SOAPComponentId@NS/>", 0, 0, 0,
         Check<SOAPComponentId>([](const SOAPComponentId& id) {
             // The four members are optional, so even a strict read succeeds without them, and
             // absence shows as null rather than as an empty string.
             EXPECT_EQ(id.productName, nullptr);
             EXPECT_EQ(id.version, nullptr);
             EXPECT_EQ(id.componentName, nullptr);
             EXPECT_EQ(id.instanceId, nullptr);
         })},
        {"empty SOAPTransportLoc", "<SOAPTransportLoc@NS/>", 0, 0, SOAP_OCCURS,
         Check<SOAPTransportLoc>([](const SOAPTransportLoc& loc) {
             // Lax mode accepts the missing required children and leaves the members at their
             // defaults. The two rows after this one leave out a single required child each, which
             // is enough for SOAP_OCCURS in strict mode.
             EXPECT_EQ(loc.remoteName, nullptr);
             EXPECT_FALSE(loc.unicastLocFlag);
             EXPECT_EQ(loc.paramsCustomCred.binfmt.__size, 0);
         })},
        {"SOAPTransportLoc without paramsCustomCred",
         "<SOAPTransportLoc@NS><unicastLocFlag>true</unicastLocFlag><useSSLUnicast>true"
         "</useSSLUnicast><compressTraffic>true</compressTraffic></SOAPTransportLoc>",
         0, 0, SOAP_OCCURS, nullptr},
        {"SOAPTransportLoc without compressTraffic",
         "<SOAPTransportLoc@NS><unicastLocFlag>true</unicastLocFlag><useSSLUnicast>true"
         "</useSSLUnicast><paramsCustomCred>" +
             c_strParams + "</paramsCustomCred></SOAPTransportLoc>",
         0, 0, SOAP_OCCURS, nullptr},
        {"SOAPConnectionOptions with the four required children",
         "<SOAPConnectionOptions@NS><CompressTrafic>true</CompressTrafic><FlagNewClientVersion>"
         "true</FlagNewClientVersion><TransportVersion>3</TransportVersion>"
         "<DontWaitCleaningEventQueue>true</DontWaitCleaningEventQueue></SOAPConnectionOptions>",
         0, 0, 0, Check<SOAPConnectionOptions>([](const SOAPConnectionOptions& o) {
             EXPECT_TRUE(o.CompressTrafic);
             EXPECT_EQ(o.TransportVersion, 3u);
             // These flags have no element in the document; they must stay false, and their
             // absence does not trouble a strict read.
             EXPECT_FALSE(o.bForwardToServer || o.bUseTwoWayAuth || o.bUseEventNotifications ||
                          o.bDontLimitTraffic || o.bConnectToAnyComponent || o.bPrepareForRaw);
         })},
        {"SOAPConnectionOptions without TransportVersion",
         "<SOAPConnectionOptions@NS><CompressTrafic>true</CompressTrafic><FlagNewClientVersion>"
         "true</FlagNewClientVersion><DontWaitCleaningEventQueue>true</DontWaitCleaningEventQueue>"
         "</SOAPConnectionOptions>",
         0, 0, SOAP_OCCURS, nullptr},
        {"CompressTraffic spelt with two f",
         "<SOAPConnectionOptions@NS><CompressTraffic>true</CompressTraffic><FlagNewClientVersion>"
         "true</FlagNewClientVersion><TransportVersion>3</TransportVersion>"
         "<DontWaitCleaningEventQueue>true</DontWaitCleaningEventQueue></SOAPConnectionOptions>",
         0, 0, SOAP_TAG_MISMATCH, Check<SOAPConnectionOptions>([](const SOAPConnectionOptions& o) {
             // The declared name has one f, so this spelling is an undeclared child. Lax mode
             // drops its value and the flag keeps its default. Strict mode reports the mismatch
             // and not SOAP_OCCURS, because it meets the unknown element before it can look for
             // missing ones.
             EXPECT_FALSE(o.CompressTrafic);
         })},
        {"SOAPForwardConnProperties without children", "<SOAPForwardConnProperties@NS/>", 0, 0, 0,
         Check<SOAPForwardConnProperties>([](const SOAPForwardConnProperties& p) {
             EXPECT_FALSE(p.bCompression);
             EXPECT_EQ(p.nTrVersion, 0);
         })},
        {"bool 1",
         "<SOAPForwardConnProperties@NS><bCompression>1</bCompression></SOAPForwardConnProperties>",
         0, 0, 0, fnBool(true)},
        {"bool 0",
         "<SOAPForwardConnProperties@NS><bCompression>0</bCompression></SOAPForwardConnProperties>",
         0, 0, 0, fnBool(false)},
        {"bool 2",
         "<SOAPForwardConnProperties@NS><bCompression>2</bCompression></SOAPForwardConnProperties>",
         0, 0, 0, fnBool(true)},
        {"bool yes",
         "<SOAPForwardConnProperties@NS><bCompression>yes</bCompression></"
         "SOAPForwardConnProperties>",
         0, SOAP_TYPE, SOAP_TYPE, nullptr},
        {"int typed xsd:short",
         "<SOAPForwardConnProperties@NS><nTrVersion xsi:type=\"xsd:short\">5</nTrVersion>"
         "</SOAPForwardConnProperties>",
         0, 0, 0, Check<SOAPForwardConnProperties>([](const SOAPForwardConnProperties& p) {
             // A narrower integer type is accepted where an int is declared. The next row gives
             // the same text as xsd:string, and that is refused in both modes: the declared type
             // counts, not whether the text would parse.
             EXPECT_EQ(p.nTrVersion, 5);
         })},
        {"int typed xsd:string",
         "<SOAPForwardConnProperties@NS><nTrVersion xsi:type=\"xsd:string\">5</nTrVersion>"
         "</SOAPForwardConnProperties>",
         0, SOAP_TYPE, SOAP_TYPE, nullptr},
        {"Allow at the 64-bit maximum",
         "<SOAPPermissions@NS><Allow>18446744073709551615</Allow><Deny>0</Deny></SOAPPermissions>",
         0, 0, 0, Check<SOAPPermissions>([](const SOAPPermissions& p) {
             EXPECT_EQ(p.Allow, 18446744073709551615ULL);
         })},
        {"NewPermissions nil",
         "<SOAPPermissions@NS><Allow>1</Allow><Deny>2</Deny><NewPermissions xsi:nil=\"true\"/>"
         "</SOAPPermissions>",
         0, 0, 0, Check<SOAPPermissions>([](const SOAPPermissions& p) {
             EXPECT_EQ(p.NewPermissions, nullptr);
         })},
        {"wide strings: empty and nil",
         "<SOAPComponentId@NS><productName></productName><version xsi:nil=\"true\"/>"
         "</SOAPComponentId>",
         0, 0, 0, Check<SOAPComponentId>([](const SOAPComponentId& id) {
             // An empty element gives an empty string and a nil one gives null. Since Utf8 turns
             // null into "(null)", the first comparison also proves that productName is set.
             EXPECT_EQ(Utf8(id.productName), "");
             EXPECT_EQ(id.version, nullptr);
         })},
        {"16-byte array of ten items",
         "<SOAPFolderFileInfo@NS><CRC>1</CRC><MD5Hash xsi:type=\"SOAP-ENC:Array\" "
         "SOAP-ENC:arrayType=\"xsd:unsignedByte[16]\"><item>1</item><item>2</item><item>3</item>"
         "<item>4</item><item>5</item><item>6</item><item>7</item><item>8</item><item>9</item>"
         "<item>255</item></MD5Hash></SOAPFolderFileInfo>",
         0, 0, 0, Check<SOAPFolderFileInfo>([](const SOAPFolderFileInfo& f) {
             // The document announces 16 bytes but gives ten. The initializer zero-fills the last
             // six, so the comparison also requires that the reader leaves the bytes without an
             // item at zero, which strict mode accepts too.
             const unsigned char aExpected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 255};
             EXPECT_EQ(std::memcmp(f.MD5Hash, aExpected, 16), 0);
         })},
    });
}

TEST(CatalogueReadTest, Arrays) {
    const auto fnCount = [](int nExpected) {
        return Check<ArrayOfSOAPComponentId>([nExpected](const ArrayOfSOAPComponentId& a) {
            // Has to end the check on a mismatch, because the next lines index __ptr by the
            // expected size. The last item has no productName in the rows that use this, either
            // because it was sent as an empty element or because it was never sent.
            ASSERT_EQ(a.__size, nExpected);
            EXPECT_EQ(Utf8(a.__ptr[0].productName), "a");
            EXPECT_EQ(a.__ptr[nExpected - 1].productName, nullptr);
        });
    };
    const auto fnArray = [](const char* szArrayType, const std::string& strItems) {
        return std::string("<ids@NS xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"") +
               szArrayType + "\">" + strItems + "</ids>";
    };
    const std::string strItemA = "<item><productName>a</productName></item>";
    // The root is called "ids", which is not the name of the type. The first row still leaves the
    // choice to the dispatch, with only the array type to go by; the others name this reader,
    // which the row without an array type depends on.
    const auto nIds = QZTEST::ReaderOf(soap_in_ArrayOfSOAPComponentId, "SOAPComponentId");
    // The announced size is kept when it is small: [3] with two items gives three, and [2] with
    // three items gives two in lax mode and SOAP_END_TAG in strict mode. For [2000000] with two
    // items the size is what arrived, 2. Positions count from 0, so [5] lies outside 0 to 2 of a
    // three-item array and fails in both modes. The names of the items do not matter.
    RunReadCases({
        {"[3] holding 2", fnArray("SOAPComponentId[3]", strItemA + "<item/>"), 0, 0, 0, fnCount(3)},
        {"[2] holding 3", fnArray("SOAPComponentId[2]", strItemA + "<item/><item/>"), nIds, 0,
         SOAP_END_TAG, fnCount(2)},
        {"items named entry",
         fnArray("SOAPComponentId[2]", "<entry><productName>a</productName></entry><entry/>"), nIds,
         0, 0, fnCount(2)},
        {"items named SOAPComponentId",
         fnArray(
             "SOAPComponentId[2]",
             "<SOAPComponentId><productName>a</productName></SOAPComponentId><SOAPComponentId/>"),
         nIds, 0, 0, fnCount(2)},
        {"another item type", fnArray("SOAPTransportLoc[2]", strItemA + "<item/>"), nIds, SOAP_TYPE,
         SOAP_TYPE, nullptr},
        {"xsd:anyType items", fnArray("xsd:anyType[2]", strItemA + "<item/>"), nIds, 0, 0,
         fnCount(2)},
        {"position outside", fnArray("SOAPComponentId[3]", "<item SOAP-ENC:position=\"[5]\"/>"),
         nIds, SOAP_IOB, SOAP_IOB, nullptr},
        {"[2000000] holding 2", fnArray("SOAPComponentId[2000000]", strItemA + "<item/>"), nIds, 0,
         0, fnCount(2)},
        {"no array type", "<ids@NS>" + strItemA + "<item/></ids>", nIds, 0, 0, fnCount(2)},
    });
}

TEST(CatalogueReadTest, AnnouncedSizeAllocatesNothingAhead) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "address-space limits do not apply under the sanitizers";
#endif
    // Two million constructed items would take some 64 MB; the child may
    // grow its address space by 32 MB.
    QZTEST::Child child = QZTEST::ForkChild([] {
        // This body runs in a forked child, so the limit set below does not touch the test
        // process, and the result comes back as an exit code.
        SoapTestContext ctx;
        const std::string strXml =
            "<ids@NS xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"SOAPComponentId[2000000]\">"
            "<item/><item/></ids>";
        ctx.StartRead(strXml, false);
        // Set only after the context and the input are ready, so the 32 MB are left for the read
        // itself. An item holds four string pointers, 32 bytes with 8-byte pointers, and 2,000,000
        // of them need 64,000,000 bytes, so allocating the announced size at once would not fit.
        QZTEST::LimitAddressSpace(size_t{32} << 20);
        int nType = SOAP_TYPE_ArrayOfSOAPComponentId;
        auto* p = static_cast<ArrayOfSOAPComponentId*>(soap_getelement(ctx.Get(), nullptr, &nType));
        // A failed allocation would give a null result and exit code 1. Code 0 also needs a size
        // of 2, the items that arrived and not the announced number.
        return p != nullptr && p->__size == 2 ? 0 : 1;
    });
    EXPECT_EQ(child.Wait(), 0);
}

TEST(CatalogueReadTest, ParamsAndErrorRecordChildren) {
    const auto fnMethod = Check<qzpxg_method>([](const qzpxg_method& m) {
        EXPECT_EQ(m.data.checksum, 0);
        // The base64 text AQID has four characters without padding, which decode to the three
        // bytes 1, 2 and 3.
        EXPECT_EQ(m.data.binfmt.__size, 3);
    });
    RunReadCases({
        {"data typed param:value",
         "<qzpxg-method@NS><data xsi:type=\"param:value\"><checksum>0</checksum><binfmt>AQID"
         "</binfmt></data></qzpxg-method>",
         0, 0, 0, fnMethod},
        {"params child without binfmt",
         "<qzpxg-method@NS><data><checksum>0</checksum></data></qzpxg-method>", 0, 0, SOAP_OCCURS,
         nullptr},
        {"empty qzpxg-method", "<qzpxg-method@NS/>", 0, 0, SOAP_OCCURS, nullptr},
        {"qzpxg-methodResponse without error",
         "<qzpxg-methodResponse@NS><result>" + c_strParams + "</result></qzpxg-methodResponse>", 0,
         0, SOAP_OCCURS, Check<qzpxg_methodResponse>([](const qzpxg_methodResponse& r) {
             EXPECT_EQ(r.error.code, 0);
             EXPECT_EQ(r.error.line, 0);
             EXPECT_EQ(r.error.module, nullptr);
         })},
        {"error typed xsd:int",
         "<qzft-PutNextFileChunkResponse@NS><error xsi:type=\"xsd:int\"><code>1</code><line>2"
         "</line></error></qzft-PutNextFileChunkResponse>",
         0, SOAP_TYPE, SOAP_TYPE, nullptr},
        {"error without line",
         "<qzft-PutNextFileChunkResponse@NS><error><code>1</code></error>"
         "</qzft-PutNextFileChunkResponse>",
         0, 0, SOAP_OCCURS, nullptr},
        {"error without code",
         "<qzft-PutNextFileChunkResponse@NS><error><line>1</line></error>"
         "</qzft-PutNextFileChunkResponse>",
         0, 0, SOAP_OCCURS, nullptr},
        {"error met after the member before it",
         "<qzft-GetNextFileChunkResponse@NS><ulUploadDelay>9</ulUploadDelay></"
         "qzft-GetNextFileChunkResponse>",
         0, 0, SOAP_OCCURS,
         Check<qzft_GetNextFileChunkResponse>(
             [](const qzft_GetNextFileChunkResponse& r) { EXPECT_EQ(r.ulUploadDelay, 9u); })},
    });

    // The error record's reader leaves an element of another name for the
    // next member.
    SoapTestContext ctx;
    ctx.StartRead("<nStatus@NS>3</nStatus>", false);
    EXPECT_EQ(soap_in_param_error(ctx.Get(), "error", nullptr, "param-error"), nullptr);
    // This code means that the element belongs to someone else, not that the document is bad, so a
    // caller can offer the same element to its next member.
    EXPECT_EQ(ctx->error, SOAP_TAG_MISMATCH);
    int nStatus = 0;
    // There is no second StartRead: the int reader gets the start tag the failed call had looked
    // at. Had that call consumed the element, this one would find nothing.
    EXPECT_NE(soap_in_int(ctx.Get(), "nStatus", &nStatus, "xsd:int"), nullptr);
    EXPECT_EQ(nStatus, 3);
}

// A RequestFlag of 1 comes back as 0 while 2 is kept, so a descriptor written with 1 does not
// survive a round trip unchanged. Children may come in either order and may be missing even in
// strict mode, but a nil root or one of a foreign type is refused in both modes.
TEST(CatalogueReadTest, MessageDescriptor) {
    const auto fnDesc = [](int nFlag, int nId) {
        return Check<message_desc>([nFlag, nId](const message_desc& d) {
            EXPECT_EQ(d.RequestFlag, nFlag);
            EXPECT_EQ(d.MessageId, nId);
        });
    };
    // Needed for the rows whose root is "m", a name the dispatch cannot match to a type. The rows
    // with a message-desc root go through the dispatch.
    const auto nDesc = QZTEST::ReaderOf(soap_in_message_desc, "message-desc");
    RunReadCases({
        {"RequestFlag 1 reads as 0",
         "<message-desc@NS><RequestFlag>1</RequestFlag><MessageId>7</MessageId></message-desc>", 0,
         0, 0, fnDesc(0, 7)},
        {"RequestFlag 2", "<m@NS><MessageId>7</MessageId><RequestFlag>2</RequestFlag></m>", nDesc,
         0, 0, fnDesc(2, 7)},
        {"no children", "<message-desc@NS/>", 0, 0, 0, fnDesc(0, 0)},
        {"ReqId", "<message-desc@NS><ReqId>q</ReqId></message-desc>", 0, 0, 0,
         Check<message_desc>([](const message_desc& d) { EXPECT_STREQ(d.ReqId, "q"); })},
        {"nil", "<m@NS xsi:nil=\"true\"/>", nDesc, SOAP_NULL, SOAP_NULL, nullptr},
        {"typed xsd:int", "<m@NS xsi:type=\"xsd:int\"><MessageId>7</MessageId></m>", nDesc,
         SOAP_TAG_MISMATCH, SOAP_TAG_MISMATCH, nullptr},
        {"undeclared child", "<message-desc@NS><x/><MessageId>7</MessageId></message-desc>", 0, 0,
         SOAP_TAG_MISMATCH, fnDesc(0, 7)},
        {"reference to an independent descriptor",
         "<m@NS href=\"#_1\"/><id@NS id=\"_1\" xsi:type=\"message-desc\"><RequestFlag>2"
         "</RequestFlag><MessageId>7</MessageId></id>",
         nDesc, 0, 0, fnDesc(2, 7)},
    });
}

TEST(CatalogueReadTest, DescriptorAndHeaderAreInstantiatedAtTheirDefaults) {
    SoapTestContext ctx;
    // Creates one object by its type number, as the dispatch does while reading. The context owns
    // it and frees it, so the test must not delete it.
    auto* pDesc = static_cast<message_desc*>(
        soap_instantiate(ctx.Get(), SOAP_TYPE_message_desc, nullptr, nullptr, nullptr));
    ASSERT_NE(pDesc, nullptr);
    EXPECT_EQ(pDesc->RequestFlag, 0);
    EXPECT_EQ(pDesc->MessageId, 0);
    EXPECT_EQ(pDesc->ReqId, nullptr);
    EXPECT_NE(soap_instantiate(ctx.Get(), SOAP_TYPE_SOAP_ENV__Header, nullptr, nullptr, nullptr),
              nullptr);
}

TEST(CatalogueReadTest, References) {
    const std::string strLoc =
        "<unicastLocFlag>true</unicastLocFlag><useSSLUnicast>false"
        "</useSSLUnicast><compressTraffic>true</compressTraffic>";
    // compressTraffic is false by default, so a true value proves that the content of the
    // referenced element reached the object.
    const auto fnLoc = Check<SOAPTransportLoc>(
        [](const SOAPTransportLoc& loc) { EXPECT_TRUE(loc.compressTraffic); });
    // The checks of strict mode follow the reference: a target without paramsCustomCred fails just
    // as it would in place. An independent element of an unknown type is skipped in lax mode, but
    // it ends a strict read even though nothing refers to it.
    RunReadCases({
        {"reference to a complete element",
         "<SOAPTransportLoc@NS href=\"#_1\"/><id@NS id=\"_1\" xsi:type=\"SOAPTransportLoc\">" +
             strLoc + "<paramsCustomCred>" + c_strParams + "</paramsCustomCred></id>",
         0, 0, 0, fnLoc},
        {"reference to an element without a required child",
         "<SOAPTransportLoc@NS href=\"#_1\"/><id@NS id=\"_1\" xsi:type=\"SOAPTransportLoc\">" +
             strLoc + "</id>",
         0, 0, SOAP_OCCURS, fnLoc},
        {"reference to an element of an unknown type",
         "<SOAPComponentId@NS/><id@NS id=\"_2\" xsi:type=\"NoSuchType\"><a>1</a></id>", 0, 0,
         SOAP_TAG_MISMATCH, nullptr},
    });
}

// The objects of type nType that the context holds.
std::vector<void*> ObjectsOfType(soap* pSoap, int nType) {
    std::vector<void*> objects;
    // Walks the context's list of the objects it manages. This finds an independent element that
    // nothing refers to and that could not be reached from the root. The pointers stay the
    // property of the context.
    for (const soap_clist* p = pSoap->clist; p != nullptr; p = p->next) {
        if (p->type == nType) {
            objects.push_back(p->ptr);
        }
    }
    return objects;
}

TEST(CatalogueReadTest, IndependentElementsAfterAParamsDocument) {
    const std::string strDoc =
        "<root@NS xsi:type=\"param:params\"><checksum>0</checksum><binfmt></binfmt></root>";
    // Reads the root with its own reader instead of the dispatch and then asks for the independent
    // elements, so the returned code speaks only for that second step. Both calls below are lax
    // and share one context, so the objects of the first have to be inspected before the second
    // starts.
    const auto fnRead = [](SoapTestContext& ctx, const std::string& strXml) {
        ctx.StartRead(strXml, false);
        EXPECT_NE(soap_in_param__params(ctx.Get(), "root", nullptr, "param:params"), nullptr);
        return soap_getindependent(ctx.Get());
    };
    SoapTestContext ctx;
    EXPECT_EQ(fnRead(ctx, strDoc + "<id@NS id=\"_1\" xsi:type=\"SOAPComponentId\"><productName>p"
                                   "</productName></id><id@NS id=\"_2\" xsi:type=\"NoSuchType\">"
                                   "<a>1</a></id>"),
              SOAP_OK);
    const std::vector<void*> ids = ObjectsOfType(ctx.Get(), SOAP_TYPE_SOAPComponentId);
    // Exactly one object: "_1" was built although nothing refers to it, and "_2", whose type is
    // unknown, was passed over without ending the read.
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(Utf8(static_cast<SOAPComponentId*>(ids[0])->productName), "p");
    // The element is read by its type's reader, whose errors end the read.
    EXPECT_EQ(fnRead(ctx, strDoc + "<id@NS id=\"_1\" xsi:type=\"SOAPForwardConnProperties\">"
                                   "<bCompression>yes</bCompression></id>"),
              SOAP_TYPE);
}

TEST(CatalogueRoundTripTest, EmptyBuffersAndStrings) {
    SoapTestContext ctx;
    qzks_DecryptDataResponse resp;
    wchar_t szwEmpty[] = L"";
    // Sets up three kinds of nothing: decryptedData stays an empty buffer, module is an empty
    // string and message stays null. They are written differently, as an open and close tag, as a
    // self-closed tag and not at all.
    resp.error.module = szwEmpty;
    const std::string str = ctx.Write(&resp, SOAP_TYPE_qzks_DecryptDataResponse, "r", true);
    EXPECT_NE(str.find("<decryptedData></decryptedData>"), std::string::npos) << str;
    EXPECT_NE(str.find("<module/>"), std::string::npos) << str;
    EXPECT_EQ(str.find("<message>"), std::string::npos) << str;
    for (const bool bStrict : {false, true}) {
        int nError = -1;
        auto* p = static_cast<qzks_DecryptDataResponse*>(ctx.Read(str, bStrict, nullptr, &nError));
        ASSERT_NE(p, nullptr) << nError;
        EXPECT_EQ(p->decryptedData.__size, 0);
        // Together with the next check this shows that empty and missing strings remain distinct
        // after a round trip, in both modes.
        EXPECT_EQ(Utf8(p->error.module), "");
        EXPECT_EQ(p->error.message, nullptr);
    }
}

}  // namespace
