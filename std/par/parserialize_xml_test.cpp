// The XML form of the serialization entry points: the document written, the
// reading rules, the legacy node tree and the reader's bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bin_test_docs.h"
#include "platform/utf.h"
#include "soaptoparams.h"
#include "std/par/parserialize.h"
#include "tests/support/base64.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/trace_capture.h"

namespace {

using QZPARTEST::Deserialize;
using QZPARTEST::NewParams;
using QZPARTEST::ReadError;
using QZPARTEST::Serialize;
using QZSTD::CAutoPtr;

class XmlFormTest : public QZPARTEST::ParamsTest {};

// The code of the error fnBody throws and the code of its nested error (0
// when none).
template <class F>
std::pair<int32_t, int32_t> CodeAndNested(F&& fnBody) {
    // Errors of type QZERR::Error* are turned into codes; anything else that fnBody throws passes
    // through to the test.
    try {
        fnBody();
    } catch (QZERR::Error* pError) {
        CAutoPtr<QZERR::Error2> pNested;
        pError->GetError2()->GetNestedError2(pNested.Out());
        // Both codes are copied before Release, since the error object may be gone afterwards.
        const std::pair<int32_t, int32_t> codes{pError->GetCode(),
                                                pNested ? pNested->GetCode() : 0};
        pError->Release();
        return codes;
    }
    // Reached when fnBody returns normally, so a first code of 0 means that nothing was thrown.
    return {0, 0};
}

// The namespace declarations legacy documents carry.
const std::string c_strNs =
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:param=\"urn:x-placeholder:param\"";

// Wraps strContent in an XML declaration and a root element that declares the legacy prefixes.
// strAttributes goes straight behind the declarations and must therefore begin with a space, as in
// " xsi:type=...". Nothing is escaped, so callers can build malformed documents as well.
std::string Root(const std::string& strContent, const std::string& strAttributes = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root" + c_strNs + strAttributes + ">" +
           strContent + "</root>";
}

// Builds the element that carries a whole binary document as base64. Serialize without flags gives
// the binary form, the same bytes that could stand alone in a file.
std::string Binfmt(QZPAR::Params* pParams) {
    return "<binfmt xsi:type=\"xsd:base64Binary\">" + QZTEST::Base64(Serialize(pParams)) +
           "</binfmt>";
}

// The sample holds a character outside ASCII and a negative number, so that a slip in text
// encoding or in sign handling makes Compare differ.
CAutoPtr<QZPAR::Params> Sample() {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(L"k", QZPARTEST::StringValue(L"text \u20ac"));
    pParams->AddValue(L"n", QZPARTEST::IntValue(-5));
    return pParams;
}

// Pins the written text byte for byte, including the order of the namespace declarations. A change
// to a prefix, a URI or their order fails here even if the reader would still accept the result.
TEST_F(XmlFormTest, EmptyContainerDocumentIsExact) {
    uint32_t dwChecksum = 0;
    const std::string strDoc = Serialize(NewParams(), 0, &dwChecksum);
    std::string strExpected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root";
    // The rows must stay in the order the writer uses, since the whole string is compared. The
    // group below follows them because there the prefix is also the last part of the URN.
    const char* aszRows[][2] = {{"SOAP-ENV", "http://schemas.xmlsoap.org/soap/envelope/"},
                                {"SOAP-ENC", "http://schemas.xmlsoap.org/soap/encoding/"},
                                {"xsi", "http://www.w3.org/2001/XMLSchema-instance"},
                                {"xsd", "http://www.w3.org/2001/XMLSchema"},
                                {"ns", "urn:person"},
                                {"param", "urn:x-placeholder:param"},
                                {"cvhalyt", "urn:x-placeholder:cvhalyt"}};
    for (const auto& row : aszRows) {
        strExpected += std::string(" xmlns:") + row[0] + "=\"" + row[1] + "\"";
    }
    for (const char* szPrefix :
         {"wusTypes", "wusClientSoap", "wusClientWebService", "wusClientSoap12",
          "wusDssAuthWebService", "wusDssAuthWebServiceSoap", "wusIMonitorable",
          "wusDssAuthWebServiceSoap12", "wusServerSyncProxySoap", "wusServerSyncProxySoap12",
          "wusSimpleAuthSoap", "wusSimpleAuthWebService", "wusSimpleAuthSoap12",
          "wusSoftwareDistribution", "wusWebServiceSoap", "wusWebServiceSoap12"}) {
        strExpected +=
            std::string(" xmlns:") + szPrefix + "=\"urn:x-placeholder:" + szPrefix + "\"";
    }
    strExpected +=
        " xsi:type=\"param:params\"><checksum>0</checksum><binfmt "
        "xsi:type=\"xsd:base64Binary\">PCEtLVFaUEFSQklOIC0tPhwAAAABAAAAAQAAAAAAAAA=</binfmt></"
        "root>";
    EXPECT_EQ(strDoc, strExpected);
    EXPECT_EQ(strDoc.size(), 1562u);
    // The reported checksum belongs to the XML text itself, so it changes with any edit to the
    // expected document, while the checksum element inside stays 0.
    EXPECT_EQ(dwChecksum, 0xAEE8976Fu);

    // It reads back as an empty container, plain and compressed.
    for (uint32_t dwFlags : {0u, 0x20000u, 0x80000u}) {
        CAutoPtr<QZPAR::Params> pRead = Deserialize(Serialize(NewParams(), dwFlags));
        ASSERT_NE(pRead, nullptr);
        // An empty container comes back as a container with no entries. That differs from a
        // document without any container, which reads back as null.
        EXPECT_EQ(pRead->GetSize(), 0u);
    }
}

TEST_F(XmlFormTest, RoundTripsAndChecksums) {
    CAutoPtr<QZPAR::Params> pParams = Sample();
    // None of these values has the 0x1 bit, so each of them gives XML, as plain text for 0 and in
    // packed form for the others.
    for (uint32_t dwFlags : {0u, 0x20000u, 0x40000u | 0x20000u, 0x80000u}) {
        uint32_t dwWritten = 0, dwRead = 0;
        const std::string strDoc = Serialize(pParams, dwFlags, &dwWritten);
        // Plain text through a stream of short reads.
        CAutoPtr<QZPAR::Params> pRead = Deserialize(strDoc, 0, dwFlags == 0 ? 7 : 0, 0, &dwRead);
        ASSERT_NE(pRead, nullptr);
        EXPECT_EQ(pRead->Compare(pParams), 0);
        EXPECT_EQ(dwRead, dwWritten) << dwFlags;
        // The checksum is that of the XML text, whose own checksum is 0.
        uint32_t dwPlain = 0;
        const std::string strPlain = Serialize(pParams, 0, &dwPlain);
        // The checksum is taken over the text before it is packed, so the number is the same for
        // each of the flag values.
        EXPECT_EQ(dwWritten, dwPlain);
        EXPECT_NE(strPlain.find("<checksum>0</checksum>"), std::string::npos);
    }
    // A null container reads back as none.
    EXPECT_EQ(Deserialize(Serialize(nullptr, 0)), nullptr);
}

// Runs each document through ReadError for its code and, where that is 0, reads it again to look
// at the container. Rows without an error must give the sample, or null when bEmpty is set.
TEST_F(XmlFormTest, ReadingRules) {
    CAutoPtr<QZPAR::Params> pSample = Sample();
    const std::string strBinfmt = Binfmt(pSample);
    struct Case {
        const char* szName;
        std::string strDoc;
        int32_t nError;  // 0: reads the sample (or nothing when bEmpty)
        bool bEmpty;
    };
    // The rows show that the root's name matters but its type does not, that checksum and binfmt
    // may come in either order, and that only the first checksum counts (0, then an ignored 1). An
    // unknown child is skipped unless it has an id and a type the reader knows: then its content
    // is read as well, so "abc" as xsd:int fails with 1192 while the unknown type "q" passes.
    const Case aCases[] = {
        {"root named params", "<params" + c_strNs + ">" + strBinfmt + "</params>", 1192, false},
        {"no root type", Root(strBinfmt), 0, false},
        {"other root type", Root(strBinfmt, " xsi:type=\"xsd:int\""), 0, false},
        {"checksum after binfmt, second ignored",
         Root(strBinfmt + "<checksum>0</checksum><checksum>1</checksum>"), 0, false},
        {"checksum not a number", Root("<checksum>abc</checksum>" + strBinfmt), 1192, false},
        {"BOM, no declaration", "\xEF\xBB\xBF<root" + c_strNs + ">" + strBinfmt + "</root>", 0,
         false},
        {"unknown children skipped", Root("<x><y/></x>" + strBinfmt + "<z>1</z>"), 0, false},
        {"unknown child with an id of an unknown type skipped",
         Root(strBinfmt + "<x id=\"_1\" xsi:type=\"q\">1</x>"), 0, false},
        {"unknown child with an id that does not read",
         Root(strBinfmt + "<x id=\"_1\" xsi:type=\"xsd:int\">abc</x>"), 1192, false},
        // Independent elements after the root go through the generic
        // dispatch, which reads catalogue types by their own readers.
        {"catalogue element after the root",
         Root(strBinfmt) + "<id" + c_strNs +
             " id=\"_1\" xsi:type=\"SOAPComponentId\"><productName>p</productName></id>",
         0, false},
        {"element of an unknown type after the root",
         Root(strBinfmt) + "<id" + c_strNs + " id=\"_1\" xsi:type=\"NoSuchType\"><a/></id>", 0,
         false},
        {"catalogue element after the root that does not read",
         Root(strBinfmt) + "<id" + c_strNs +
             " id=\"_1\" xsi:type=\"SOAPForwardConnProperties\"><bCompression>yes"
             "</bCompression></id>",
         1192, false},
        {"empty root", Root(""), 0, true},
        {"empty binfmt, no node", Root("<binfmt></binfmt>"), 0, true},
        {"shorter than the probe", "<root/>", 1192, false},
        {"not XML", "this is not an XML document at all", 1192, false},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        EXPECT_EQ(ReadError(c.strDoc), c.nError);
        if (c.nError == 0) {
            CAutoPtr<QZPAR::Params> pRead = Deserialize(c.strDoc);
            if (c.bEmpty) {
                // Null is expected here and not an empty container: neither an empty root nor an
                // empty binfmt says that a container was ever written.
                EXPECT_EQ(pRead, nullptr);
            } else {
                ASSERT_NE(pRead, nullptr);
                EXPECT_EQ(pRead->Compare(pSample), 0);
            }
        }
    }
}

}  // namespace

namespace {

// A legacy document: one "item" per entry of strEntries.
std::string Legacy(const std::string& strEntries, const std::string& strAfter = "") {
    // strAfter is placed inside the root but behind the node tree, which is where tests add a
    // checksum or a binfmt that competes with the tree.
    return Root("<node>" + strEntries + "</node>" + strAfter);
}

// An empty strData gives an entry that has a name but no datum, which LegacyTreeFailures uses as
// an error case.
std::string Entry(const std::string& strName, const std::string& strData) {
    return "<item><name>" + strName + "</name><value>" + strData + "</value></item>";
}

// strType is a prefixed name such as xsd:int, and its prefix must be declared by Root. The text is
// inserted as it is, without escaping.
std::string Data(const std::string& strType, const std::string& strText) {
    return "<data xsi:type=\"" + strType + "\">" + strText + "</data>";
}

// Returns an owning pointer that is null if GetValue yields nothing. Callers that use Get() on the
// returned temporary must finish with the raw pointer in the same expression or rely on the
// container to keep the value alive.
CAutoPtr<QZPAR::Value> ValueOf(QZPAR::Params* pParams, const wchar_t* szwName) {
    CAutoPtr<QZPAR::Value> pValue;
    pParams->GetValue(szwName, pValue.Out());
    return pValue;
}

// Reads one legacy entry per type and checks the value class and content it turns into. The casts
// are unchecked, so an entry mapped to a different class would make them invalid instead of
// failing an expectation.
TEST_F(XmlFormTest, LegacyTreeValues) {
    const std::string strDoc =
        Legacy(Entry("b", Data("xsd:boolean", "2")) +
               Entry("t", Data("xsd:dateTime", "2021-05-06T10:20:30Z")) +
               Entry("early", Data("xsd:dateTime", "1901-12-31T00:00:00")) +
               Entry("late", Data("xsd:dateTime", "2038-01-01T00:00:00")) +
               Entry("none", Data("xsd:dateTime", "")) +
               Entry("d", Data("xsd:date", "2021-05-06")) + Entry("x", Data("xsd:double", "0.1")) +
               Entry("f", Data("xsd:float", "1.5")) + Entry("l", Data("xsd:long", "-9000000000")) +
               Entry("i", Data("xsd:int", "-7")) + Entry("s", Data("xsd:wstring", "\xe2\x82\xac")) +
               Entry("bin3", Data("xsd:base64Binary", "AQID")) +
               Entry("bin1", Data("xsd:base64Binary", "AQ==")) +
               Entry("bin0", Data("xsd:base64Binary", "")) +
               Entry("p", "<data xsi:type=\"param:params\"><checksum>5</checksum>" +
                              Binfmt(Sample()) + "</data>") +
               Entry("a", "<data xsi:type=\"param:arrayvalue\"><item>" + Data("xsd:int", "1") +
                              "</item><item/><item>" + Data("xsd:int", "3") + "</item></data>"));
    CAutoPtr<QZPAR::Params> pRead = Deserialize(strDoc);
    ASSERT_NE(pRead, nullptr);
    EXPECT_TRUE(static_cast<QZPAR::BoolValue*>(ValueOf(pRead, L"b").Get())->GetValue());
    // The trailing Z means UTC: 2021-05-06 is day 18753 after 1970-01-01, and 18753 * 86400 +
    // 37230 seconds for 10:20:30 gives 1620296430.
    EXPECT_EQ(static_cast<QZPAR::DateTimeValue*>(ValueOf(pRead, L"t").Get())->GetValue(),
              1620296430);
    // Dates out of range and an empty text give -1 and the entry is kept; no error is raised. The
    // start of 2038 would be 2145916800, which still fits in 32 bits, so the limit is a chosen
    // range and not an overflow.
    for (const wchar_t* szw : {L"early", L"late", L"none"}) {
        EXPECT_EQ(static_cast<QZPAR::DateTimeValue*>(ValueOf(pRead, szw).Get())->GetValue(), -1);
    }
    // A plain date stays text and is not turned into a number of seconds as xsd:dateTime is.
    EXPECT_STREQ(static_cast<QZPAR::DateValue*>(ValueOf(pRead, L"d").Get())->GetValue(),
                 "2021-05-06");
    EXPECT_EQ(static_cast<QZPAR::DoubleValue*>(ValueOf(pRead, L"x").Get())->GetValue(), 0.1);
    EXPECT_EQ(static_cast<QZPAR::FloatValue*>(ValueOf(pRead, L"f").Get())->GetValue(), 1.5f);
    // This number does not fit in 32 bits, so a reader that went through a 32-bit integer would
    // lose it.
    EXPECT_EQ(static_cast<QZPAR::LongValue*>(ValueOf(pRead, L"l").Get())->GetValue(),
              -9000000000LL);
    EXPECT_EQ(static_cast<QZPAR::IntValue*>(ValueOf(pRead, L"i").Get())->GetValue(), -7);
    EXPECT_STREQ(static_cast<QZPAR::StringValue*>(ValueOf(pRead, L"s").Get())->GetValue(),
                 L"\u20ac");
    // The last decoded byte is dropped; one byte or none give an empty value.
    EXPECT_EQ(static_cast<QZPAR::BinaryValue*>(ValueOf(pRead, L"bin3").Get())->GetSize(), 2u);
    EXPECT_EQ(static_cast<QZPAR::BinaryValue*>(ValueOf(pRead, L"bin1").Get())->GetSize(), 0u);
    EXPECT_EQ(static_cast<QZPAR::BinaryValue*>(ValueOf(pRead, L"bin0").Get())->GetSize(), 0u);
    // A nested container without a node tree holds nothing; its checksum and
    // binfmt are not looked at.
    EXPECT_EQ(static_cast<QZPAR::ParamsValue*>(ValueOf(pRead, L"p").Get())->GetValue(), nullptr);
    // The temporary from ValueOf is gone after this statement, so pArray depends on pRead still
    // holding the array.
    auto* pArray = static_cast<QZPAR::ArrayValue*>(ValueOf(pRead, L"a").Get());
    ASSERT_EQ(pArray->GetSize(), 3u);
    // The empty item keeps its place as a null element, which is why the value 3 is found at index
    // 2 and the size is 3.
    EXPECT_EQ(pArray->GetAt(1), nullptr);
    EXPECT_EQ(static_cast<QZPAR::IntValue*>(pArray->GetAt(2))->GetValue(), 3);
}

TEST_F(XmlFormTest, MultiReferenceEntriesResolve) {
    // An item may refer to an independent element that comes later, in an
    // array of announced size and in one read item by item.
    const std::string strIndependent =
        "<id id=\"_1\" xsi:type=\"param:entry\"><name>r</name><value>" + Data("xsd:int", "5") +
        "</value></id>";
    // The first round announces two entries, matching the one written in place and the one
    // referred to. The second leaves the count out, so the reader has to grow the list while items
    // arrive.
    for (const std::string& strAttributes :
         {std::string(" SOAP-ENC:arrayType=\"param:entry[2]\""), std::string()}) {
        SCOPED_TRACE(strAttributes);
        CAutoPtr<QZPAR::Params> pRead =
            Deserialize(Root("<node" + strAttributes + ">" + Entry("a", Data("xsd:int", "1")) +
                             "<item href=\"#_1\"/></node>" + strIndependent));
        ASSERT_NE(pRead, nullptr);
        ASSERT_EQ(pRead->GetSize(), 2u);
        // The item with the href has no name of its own. Finding the value under "r" shows that
        // name and value were both taken from the element it points to.
        EXPECT_EQ(static_cast<QZPAR::IntValue*>(ValueOf(pRead, L"r").Get())->GetValue(), 5);
    }
}

TEST_F(XmlFormTest, LegacyTreeFailures) {
    struct Case {
        const char* szName;
        std::string strDoc;
        // The module is checked along with the code, since the rows expect errors from two
        // modules, each with its own numbers.
        const wchar_t* szwModule;
        int32_t nCode;
    };
    // The local name is the familiar int, but the prefix is bound to another namespace. Types are
    // matched by namespace and name together, so this one is unknown.
    const std::string strOtherNs = "<data xmlns:q=\"urn:other\" xsi:type=\"q:int\">1</data>";
    // A type that cannot be mapped gives 1042, whether it is absent, foreign or the narrow
    // xsd:string; xsd:wstring is the string type that reads. Names must be unique within a
    // container, hence 1043 for the second "s". A non-zero checksum is compared for a node tree
    // too, so 1 against the tree's own sum gives 1192.
    const Case aCases[] = {
        {"narrow string", Legacy(Entry("s", Data("xsd:string", "x"))), L"QZPAR", 1042},
        {"no type", Legacy(Entry("s", "<data>x</data>")), L"QZPAR", 1042},
        {"prefix bound elsewhere", Legacy(Entry("s", strOtherNs)), L"QZPAR", 1042},
        {"no datum", Legacy(Entry("s", "")), L"QZSTD", 1198},
        {"repeated name",
         Legacy(Entry("s", Data("xsd:int", "1")) + Entry("s", Data("xsd:int", "2"))), L"QZPAR",
         1043},
        {"checksum of the tree differs",
         Legacy(Entry("s", Data("xsd:int", "1")), "<checksum>1</checksum>"), L"QZSTD", 1192},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        EXPECT_ERROR([&] { Deserialize(c.strDoc); }, c.szwModule, c.nCode);
    }
    // Later names of the schema namespaces are accepted.
    const std::string strOldNames =
        "<?xml version=\"1.0\"?>\n<root xmlns:i=\"http://www.w3.org/1999/XMLSchema-instance\""
        " xmlns:s=\"http://www.w3.org/1999/XMLSchema\"><node>" +
        Entry("s", "<data i:type=\"s:int\">4</data>") + "</node></root>";
    CAutoPtr<QZPAR::Params> pOld = Deserialize(strOldNames);
    ASSERT_NE(pOld, nullptr);
    // This document uses the prefixes i and s where the others use xsi and xsd, so the reader must
    // go by the namespace URI and not by the prefix.
    EXPECT_EQ(static_cast<QZPAR::IntValue*>(ValueOf(pOld, L"s").Get())->GetValue(), 4);
    // A tree with both forms is read from binfmt.
    CAutoPtr<QZPAR::Params> pRead =
        Deserialize(Legacy(Entry("s", Data("xsd:int", "1")), Binfmt(Sample())));
    ASSERT_NE(pRead, nullptr);
    // The tree holds a single entry "s" and the binfmt holds the sample. Equality with the sample
    // shows that the tree was left out and not merged in.
    EXPECT_EQ(pRead->Compare(Sample()), 0);
}

TEST_F(XmlFormTest, DateTimeTextsAreCheckedNumbers) {
    struct Case {
        const char* szText;
        int32_t nTime;
    };
    // Leading blanks, a plus sign and text behind the seconds are accepted, so "
    // 1970-01-01T00:00:+5trailing" gives 5. The value 4294967301 is 2^32 + 5 and would also turn
    // into 5 if it wrapped, but must give -1. Six numbers and the T are required; a missing part
    // or a blank instead of the T gives -1, as does a null pointer.
    const Case aCases[] = {
        {"1970-01-01T00:00:00", 0},
        {" 1970-01-01T00:00:+5trailing", 5},
        {"1970-01-01T00:00:4294967301", -1},  // overflows 32 bits
        {"1970-01-01T00:00", -1},
        {"1970-01-01 00:00:00", -1},
        {"", -1},
        {nullptr, -1},
        {"2037-12-31T23:59:59", 2145916799},
    };
    for (const Case& c : aCases) {
        // Null is replaced by a word in the message, because streaming a null character pointer is
        // undefined.
        EXPECT_EQ(QZPAR::ParseLegacyDateTime(c.szText), c.nTime) << (c.szText ? c.szText : "null");
    }
}

// Takes the checksum that the memory reader reports for the binary document and stores it next to
// the same bytes in base64. The matching number must read, and a wrong one must fail and leave a
// trace with both numbers.
TEST_F(XmlFormTest, ChecksumOfTheEmbeddedForm) {
    const std::string strBinary = Serialize(Sample());
    uint32_t dwCrc = 0;
    {
        uint32_t dwFlags = 0;
        CAutoPtr<QZPAR::Params> p;
        DeserializeParamsFromMemory(strBinary.data(), static_cast<uint32_t>(strBinary.size()),
                                    &dwFlags, p.Out(), &dwCrc);
    }
    const std::string strBinfmt = Binfmt(Sample());
    // The element holds a signed 32-bit number, so a checksum with the top bit set is written as
    // negative: 0xAEE8976F would appear as -1360488593.
    const std::string strGood = Root("<checksum>" + std::to_string(static_cast<int32_t>(dwCrc)) +
                                     "</checksum>" + strBinfmt);
    EXPECT_EQ(ReadError(strGood), 0);
    // The capture has to exist before the failing read, since it is the trace of that read that is
    // searched below.
    QZTEST::TraceCapture capture({{L"QZPAR", 1}});
    EXPECT_EQ(ReadError(Root("<checksum>12345</checksum>" + strBinfmt)), 1192);
    bool bTraced = false;
    for (const std::wstring& wstr : capture.Texts()) {
        // The computed checksum is traced as an unsigned number, unlike in the document, and the
        // blank at the end is part of the message. The loop looks through the captured texts
        // because others may have been traced as well.
        bTraced = bTraced ||
                  wstr == L"Checksum mismatch: " + std::to_wstring(dwCrc) + L" instead of 12345 ";
    }
    EXPECT_TRUE(bTraced);
}

// Fails every write.
class FailingStream : public QZPAR::WriteStream {
public:
    void Write(const void* pData, uint32_t nBytes) override {
        QZERR_throwError(L"QZSTD", 1182, L"disk gone");
    }
};

TEST_F(XmlFormTest, FailingStreamIsReportedWithItsError) {
    FailingStream out;
    // Even the document of an empty container has 1562 bytes, more than the buffer of 0x400 (1024)
    // passed below, so the writer must hand text to the stream before it is done. The outer code
    // 1215 is the writer's, and 1182 from the stream is nested in it.
    const QZPAR::SerializeFormat format{12, 1, 0};
    // A small buffer: the stream is reached while the text is written.
    EXPECT_EQ(
        CodeAndNested([&] { SerializeParamsToStream(&out, &format, Sample(), nullptr, 0x400); }),
        std::make_pair(1215, 1182));
}

}  // namespace

namespace {

// Packs a text as it stands, without the XML writer, so that malformed or oversized documents can
// be compressed too. The 0x1 passed here does not make the result a binary document: after
// unpacking, the reader goes by the content.
std::string Compress(const std::string& strText) {
    QZPARTEST::StringWriteStream out;
    QZPAR::CBinWriter writer(&out, 0x1 | 0x20000, nullptr, 0xFFFFFFFF);
    writer.Write(strText.data(), strText.size());
    // Must come before the string is taken, or data still held in the writer would be missing from
    // it.
    writer.Flush(true);
    return out.m_strData;
}

std::string Repeat(const std::string& str, size_t n) {
    std::string strOut;
    strOut.reserve(str.size() * n);
    for (size_t i = 0; i < n; ++i) {
        strOut += str;
    }
    return strOut;
}

// Hostile documents, plain and compressed, fail or read in a child whose
// address space may grow by at most 256 MiB.
TEST_F(XmlFormTest, HostileShapesStayWithinMemory) {
    std::string strNested = Data("xsd:int", "1");
    // Builds from the inside out: each round wraps the previous text in one more container, so the
    // integer ends up 300 levels deep.
    for (int i = 0; i < 300; ++i) {
        strNested =
            "<data xsi:type=\"param:params\"><node>" + Entry("n", strNested) + "</node></data>";
    }
    struct Case {
        const char* szName;
        std::string strDoc;
        int32_t nError;   // -1: either outcome
        // 0 means that the count is not checked, which suits rows that are expected to fail or may
        // go either way.
        uint32_t nItems;  // entries read when it reads
    };
    // An announced count must not decide how much memory is taken: two billion are announced, two
    // are present, and two are read. The million announced values sit in one array, so the
    // container has one entry. The text row has 0x2000001 blanks, one byte more than 32 MiB. The
    // rows with 100000 and 200000 repeats are large in number and not in size, so they must be
    // stopped by something other than the length of the text.
    const Case aCases[] = {
        {"a mebibyte of empty items", Legacy(Repeat("<item/>", 150000)), -1, 0},
        {"announced two billion entries",
         Root("<node SOAP-ENC:arrayType=\"param:entry[2000000000]\">" +
              Entry("a", Data("xsd:int", "1")) + Entry("b", Data("xsd:int", "2")) + "</node>"),
         0, 2},
        {"announced million values",
         Legacy(Entry("a",
                      "<data xsi:type=\"param:arrayvalue\" "
                      "SOAP-ENC:arrayType=\"param:value[1000000]\"></data>")),
         0, 1},
        {"300 nested containers", Legacy(Entry("n", strNested)), 1192, 0},
        {"text beyond the limit", Root(std::string(0x2000001, ' ')), 1192, 0},
        {"200000 references", Legacy(Repeat("<item href=\"#_1\"/>", 200000)), 1192, 0},
        {"200000 ids", Root(Repeat("<x id=\"_1\" xsi:type=\"xsd:int\">1</x>", 200000)), 1192, 0},
        {"a start tag of 100000 attributes",
         Root("<node>" + Entry("a", Data("xsd:int", "1")) + "</node><x" +
              Repeat(" a=\"\"", 100000) + "/>"),
         1192, 0},
    };
    for (const Case& c : aCases) {
        // A repetitive text packs into a small input, so the bounds have to hold for the unpacked
        // text and not just for the bytes handed in.
        for (bool bCompressed : {false, true}) {
            SCOPED_TRACE(testing::Message() << c.szName << (bCompressed ? " compressed" : ""));
            const std::string strDoc = bCompressed ? Compress(c.strDoc) : c.strDoc;
            // The child keeps the memory limit, and a crash, away from the test process. strDoc is
            // built before the fork, so it does not use up the growth allowed to the child.
            QZTEST::Child child = QZTEST::ForkChild([&] {
#if !defined(__SANITIZE_ADDRESS__)
                // Left out under AddressSanitizer, which reserves far more address space than this
                // for itself.
                QZTEST::LimitAddressSpace(size_t{256} << 20);
#endif
                const int32_t nError = ReadError(strDoc);
                // A failed expectation in the child would not reach the parent, so the outcome
                // travels as the exit status: 1 for a wrong error code, 2 for a wrong number of
                // entries, 0 for success. A row with -1 passes with any code, as long as the child
                // ends normally.
                if (c.nError >= 0 && nError != c.nError) {
                    return 1;
                }
                if (nError == 0 && c.nItems != 0 && Deserialize(strDoc)->GetSize() != c.nItems) {
                    return 2;
                }
                return 0;
            });
            EXPECT_EQ(child.Wait(), 0);
        }
    }
}

TEST_F(XmlFormTest, ThreadsRoundTripBothForms) {
    CAutoPtr<QZPAR::Params> pParams = Sample();
    // Eight threads serialize this one container at the same time, so it is made read-only before
    // the first of them starts.
    pParams->MakeReadOnly();
    std::atomic<int> nFailures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the thread runs. The
        // other names are captured by reference and stay valid since the threads are joined before
        // the test returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < 50; ++i) {
                // Forms alternate by thread and round: thread 0 starts with XML and then writes
                // binary, while thread 1 does the reverse. Both forms are thus likely to be in use
                // at once over the 400 round trips.
                const uint32_t dwFlags = (t + i) % 2 == 0 ? 0u : 0x1u;
                CAutoPtr<QZPAR::Params> pRead = Deserialize(Serialize(pParams, dwFlags | 0x20000));
                if (!pRead || pRead->Compare(pParams) != 0) {
                    ++nFailures;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        // Each thread has to end before nFailures is read, and before the vector is destroyed,
        // since destroying a joinable std::thread ends the program.
        thread.join();
    }
    EXPECT_EQ(nFailures.load(), 0);
}

}  // namespace

namespace {

// Hands out the document, then fails instead of reporting its end.
class FailingAfterReadStream : public QZPAR::ReadStream {
public:
    explicit FailingAfterReadStream(std::string strDoc) : m_strDoc(std::move(strDoc)) {}
    uint32_t Read(void* pBuffer, uint32_t nCapacity) override {
        // The failure comes with the first call after the last byte has been handed out, so the
        // reader receives the complete document before it sees the error.
        if (m_nPosition == m_strDoc.size()) {
            QZERR_throwError(L"QZSTD", 1117, L"device gone");
        }
        // Hands out as much as fits, so a document of 70000 bytes asked for in pieces of 65536
        // comes as 65536 and then 4464 bytes.
        const size_t n = std::min<size_t>(nCapacity, m_strDoc.size() - m_nPosition);
        std::memcpy(pBuffer, m_strDoc.data() + m_nPosition, n);
        m_nPosition += n;
        return static_cast<uint32_t>(n);
    }
    // Offers no buffer for direct access, so the document can be had only through Read, where the
    // failure is raised.
    bool GetBuffer(const void**, uint32_t*) override { return false; }

private:
    std::string m_strDoc;
    size_t m_nPosition = 0;
};

TEST_F(XmlFormTest, FailingInputIsReportedWithItsError) {
    // The runtime asks for 64 KiB at a time and the reader's buffer holds
    // 64 KiB.  A document of exactly that size is parsed before the stream
    // fails (1182); a longer one fails while the parser still waits for text
    // (1192).  Either way the stream's error is nested.
    const std::string strBinfmt = Binfmt(Sample());
    for (const auto& [nSize, nExpected] :
         {std::pair<size_t, int32_t>{65536, 1182}, std::pair<size_t, int32_t>{70000, 1192}}) {
        // The blanks stand inside the root in front of binfmt and bring the document to exactly
        // nSize bytes. With 70000 bytes the binfmt therefore lies beyond the first 64 KiB. nSize
        // must not be smaller than the unpadded document, or the subtraction would wrap.
        const size_t nPadding = nSize - Root(strBinfmt).size();
        FailingAfterReadStream in(Root(std::string(nPadding, ' ') + strBinfmt));
        QZPAR::SerializeFormat format{12, 1, 0};
        QZPAR::Params* pParams = nullptr;
        EXPECT_EQ(CodeAndNested([&] {
                      DeserializeParamsFromStream(&in, 0, &format, &pParams, nullptr, 65536);
                  }),
                  std::make_pair(nExpected, 1117))
            << nSize;
        // No container is handed out even for the 65536-byte document, which had been parsed in
        // full before the stream failed.
        EXPECT_EQ(pParams, nullptr);
    }
}

// The entry points on real files: the marker decides, compressed XML is XML.
TEST_F(XmlFormTest, FilesOfEitherForm) {
    QZTEST::TempDir dir("qzxmlfiles");
    CAutoPtr<QZPAR::Params> pSample = Sample();
    struct Case {
        const char* szName;
        std::string strContent;
        int32_t nError;
        bool bEmpty;
    };
    // The names do not decide the form: binary.xml holds a binary document and the .cvloc files
    // hold XML. The file with both forms must give the sample, which is in its binfmt and not in
    // its node tree.
    const Case aCases[] = {
        {"binary.xml", Serialize(pSample), 0, false},
        {"plain.cvloc", Serialize(pSample, 0), 0, false},
        {"compressed.cvloc", Serialize(pSample, 0x20000), 0, false},
        {"short.cvloc", "<root></root>", 1192, false},
        {"both.cvloc", Legacy(Entry("s", Data("xsd:int", "1")), Binfmt(pSample)), 0, false},
        {"empty.cvloc", Root(""), 0, true},
        {"empty-binfmt.cvloc", Compress(Root("<checksum>0</checksum><binfmt/>")), 0, true},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        const std::string strPath = dir / c.szName;
        QZTEST::WriteFile(strPath, c.strContent);
        // The variable is there because a null pdwFlags is refused; the value that comes back is
        // not checked.
        uint32_t dwFlags = 7;
        CAutoPtr<QZPAR::Params> pRead;
        // Stays 0 when the read succeeds, so one comparison with nError covers both outcomes and
        // the loop goes on to the next file after an error.
        int32_t nCode = 0;
        try {
            DeserializeParamsFromFile(QZPLAT::Utf8ToWide(strPath), &dwFlags, pRead.Out());
        } catch (QZERR::Error* pError) {
            nCode = pError->GetCode();
            pError->Release();
        }
        EXPECT_EQ(nCode, c.nError);
        if (c.nError != 0) {
            EXPECT_EQ(pRead, nullptr);
        } else if (c.bEmpty) {
            EXPECT_EQ(pRead, nullptr);
        } else {
            ASSERT_NE(pRead, nullptr);
            EXPECT_EQ(pRead->Compare(pSample), 0);
        }
    }
}

}  // namespace
