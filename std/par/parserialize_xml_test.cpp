// The XML form of the serialization entry points: the document written, the
// reading rules, the legacy node tree and the reader's bounds.
#include <gtest/gtest.h>

#include <string>

#include "std/par/bin_test_docs.h"
#include "std/par/serialize.h"
#include "std/par/soaptoparams.h"

namespace {

using QZPARTEST::Deserialize;
using QZPARTEST::NewParams;
using QZPARTEST::ReadError;
using QZPARTEST::Serialize;
using QZSTD::CAutoPtr;

class XmlFormTest : public QZPARTEST::ParamsTest {};

std::string Base64(const std::string& strBytes) {
    static const char c_szAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string strOut;
    size_t i = 0;
    for (; i + 2 < strBytes.size(); i += 3) {
        const uint32_t n = (static_cast<unsigned char>(strBytes[i]) << 16) |
                           (static_cast<unsigned char>(strBytes[i + 1]) << 8) |
                           static_cast<unsigned char>(strBytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6) {
            strOut += c_szAlphabet[(n >> k) & 63];
        }
    }
    if (i + 1 == strBytes.size()) {
        const uint32_t n = static_cast<unsigned char>(strBytes[i]) << 16;
        strOut += std::string{c_szAlphabet[n >> 18], c_szAlphabet[(n >> 12) & 63], '=', '='};
    } else if (i + 2 == strBytes.size()) {
        const uint32_t n = (static_cast<unsigned char>(strBytes[i]) << 16) |
                           (static_cast<unsigned char>(strBytes[i + 1]) << 8);
        strOut += std::string{c_szAlphabet[n >> 18], c_szAlphabet[(n >> 12) & 63],
                              c_szAlphabet[(n >> 6) & 63], '='};
    }
    return strOut;
}

// The namespace declarations legacy documents carry.
const std::string c_strNs =
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:param=\"urn:x-placeholder:param\"";

std::string Root(const std::string& strContent, const std::string& strAttributes = "") {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root" + c_strNs + strAttributes + ">" +
           strContent + "</root>";
}

std::string Binfmt(QZPAR::Params* pParams) {
    return "<binfmt xsi:type=\"xsd:base64Binary\">" + Base64(Serialize(pParams)) + "</binfmt>";
}

CAutoPtr<QZPAR::Params> Sample() {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(L"k", QZPARTEST::StringValue(L"text \u20ac"));
    pParams->AddValue(L"n", QZPARTEST::IntValue(-5));
    return pParams;
}

TEST_F(XmlFormTest, EmptyContainerDocumentIsExact) {
    uint32_t dwChecksum = 0;
    const std::string strDoc = Serialize(NewParams(), 0, &dwChecksum);
    std::string strExpected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root";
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
    EXPECT_EQ(dwChecksum, 0xAEE8976Fu);

    // It reads back as an empty container, plain and compressed.
    for (uint32_t dwFlags : {0u, 0x20000u, 0x80000u}) {
        CAutoPtr<QZPAR::Params> pRead = Deserialize(Serialize(NewParams(), dwFlags));
        ASSERT_NE(pRead, nullptr);
        EXPECT_EQ(pRead->GetSize(), 0u);
    }
}

TEST_F(XmlFormTest, RoundTripsAndChecksums) {
    CAutoPtr<QZPAR::Params> pParams = Sample();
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
        EXPECT_EQ(dwWritten, dwPlain);
        EXPECT_NE(strPlain.find("<checksum>0</checksum>"), std::string::npos);
    }
    // A null container reads back as none.
    EXPECT_EQ(Deserialize(Serialize(nullptr, 0)), nullptr);
}

TEST_F(XmlFormTest, ReadingRules) {
    CAutoPtr<QZPAR::Params> pSample = Sample();
    const std::string strBinfmt = Binfmt(pSample);
    struct Case {
        const char* szName;
        std::string strDoc;
        int32_t nError;  // 0: reads the sample (or nothing when bEmpty)
        bool bEmpty;
    };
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
                EXPECT_EQ(pRead, nullptr);
            } else {
                ASSERT_NE(pRead, nullptr);
                EXPECT_EQ(pRead->Compare(pSample), 0);
            }
        }
    }
}

}  // namespace
