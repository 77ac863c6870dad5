// The generated layer as the post-processing leaves it: the error record's
// wire form, struct type checks, SOAP-encoded arrays (attributes, positions,
// announced sizes), booleans and the anyType classes' own type names.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "soap/test_fixture.h"

namespace {

using Context = QZTEST::SoapTestContext;

// Doc places this text straight after the element name with no separator, so it has to start with
// its own space.
constexpr const char* c_szNs = QZTEST::c_szTestNs;

// Builds a one-element document around the given content. Attributes must begin with a space and
// nothing is escaped, so callers pass markup that is already well formed: Doc("b", "", "2") gives
// an element b holding 2, with the namespace declarations in its start tag.
std::string Doc(const std::string& strName, const std::string& strAttributes,
                const std::string& strContent) {
    return "<" + strName + c_szNs + strAttributes + ">" + strContent + "</" + strName + ">";
}

// Null pointers in the record leave no element behind, while the plain integers are written even
// when zero, which is why line appears as 0 in each expected text.
TEST(GeneratedLayerTest, ErrorRecordWritesOnlyWhatIsSet) {
    Context ctx;
    wchar_t szwModule[] = L"QZSTD";
    wchar_t szwMessage[] = L"Data is corrupted";
    param_error record{};
    // Defaults have to come before the assignments below, since they would overwrite them. They
    // also leave the pointers not set here as null.
    soap_default_param_error(ctx.Get(), &record);
    record.code = 1192;
    record.module = szwModule;
    record.message = szwMessage;
    EXPECT_EQ(ctx.Write([&](soap* p) { return soap_out_param_error(p, "error", -1, &record, ""); }),
              "<error><code>1192</code><module>QZSTD</module><line>0</line>"
              "<message>Data is corrupted</message></error>");

    // Localisation with two arguments, one with none.
    wchar_t szwA[] = L"a", szwB[] = L"\u20ac";
    // The euro sign is one wide character here and three UTF-8 bytes in the expected output, so
    // this also covers the conversion on writing.
    xsd__wstring aArgs[] = {szwA, szwB};
    param_error_loc loc;
    loc.soap_default(ctx.Get());
    loc.format_id = 7;
    loc.args.__ptr = aArgs;
    loc.args.__size = 2;
    int nSubcode = -3;
    // The record only points at these locals, so they must stay alive until the last Write that
    // uses the record.
    record.locdata = &loc;
    record.subcode = &nSubcode;
    record.module = nullptr;
    record.message = nullptr;
    // Module and message have vanished again after being set to null, and the nested array carries
    // its own type and length although the outer call passes an empty type.
    EXPECT_EQ(
        ctx.Write([&](soap* p) { return soap_out_param_error(p, "error", -1, &record, ""); }),
        "<error><code>1192</code><line>0</line><locdata><format-id>7</format-id>"
        "<args xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:wstring[2]\">"
        "<item>a</item><item>\xe2\x82\xac</item></args></locdata><subcode>-3</subcode></error>");
    // Args is a member held by value, so an empty one still writes its element, but without the
    // array type and length attributes.
    loc.args.__ptr = nullptr;
    loc.args.__size = 0;
    record.subcode = nullptr;
    EXPECT_EQ(ctx.Write([&](soap* p) { return soap_out_param_error(p, "error", -1, &record, ""); }),
              "<error><code>1192</code><line>0</line><locdata><format-id>7</format-id><args></args>"
              "</locdata></error>");
}

// The type attribute may be missing or match. A different one fails the whole read, even though
// the fields are the same.
TEST(GeneratedLayerTest, ErrorRecordReadsInAnyOrderAndChecksItsType) {
    struct Case {
        std::string strAttributes;
        std::string strContent;
        int nError;
    };
    // The fields are out of order, start with an unknown element that must be skipped, and hold
    // code twice. The first code wins, so 1192 is expected and not 1.
    const std::string strFields =
        "<extra>x</extra><subcode>5</subcode><line>12</line><file>f\xe2\x82\xac.cpp</file>"
        "<message>m</message><code>1192</code><code>1</code>";
    const Case aCases[] = {
        {"", strFields, SOAP_OK},
        {" xsi:type=\"param-error\"", strFields, SOAP_OK},
        {" xsi:type=\"xsd:int\"", strFields, SOAP_TYPE},
    };
    for (const Case& c : aCases) {
        // A new context for each case keeps the error of one read out of the next.
        Context ctx;
        ctx.StartRead(Doc("error", c.strAttributes, c.strContent));
        // With a null target the reader supplies the record itself, so the result is null exactly
        // where the type check fails.
        param_error* pRecord = soap_in_param_error(ctx.Get(), "error", nullptr, "param-error");
        ASSERT_EQ(ctx->error, c.nError) << c.strAttributes;
        if (c.nError != SOAP_OK) {
            EXPECT_EQ(pRecord, nullptr);
            continue;
        }
        ASSERT_NE(pRecord, nullptr);
        EXPECT_EQ(pRecord->code, 1192);
        EXPECT_EQ(pRecord->line, 12);
        // Narrow strings stay UTF-8.
        EXPECT_STREQ(pRecord->file, "f\xe2\x82\xac.cpp");
        EXPECT_STREQ(pRecord->message, L"m");
        // Elements that are absent from the input leave their pointers null.
        EXPECT_EQ(pRecord->module, nullptr);
        ASSERT_NE(pRecord->subcode, nullptr);
        EXPECT_EQ(*pRecord->subcode, 5);
        EXPECT_EQ(pRecord->locdata, nullptr);
    }
}

TEST(GeneratedLayerTest, SparseArgumentsKeepTheirPositions) {
    // A null middle argument is left out and the next one carries its
    // position; a trailing null survives through the announced length.
    Context ctx;
    wchar_t szwA[] = L"a", szwC[] = L"c";
    // Positions count from zero: "c" sits at index 2 and is written with position [2]. The null at
    // index 3 leaves no item, so only the length 4 tells of it.
    xsd__wstring aArgs[] = {szwA, nullptr, szwC, nullptr};
    param_error_loc_args args;
    args.soap_default(ctx.Get());
    args.__ptr = aArgs;
    args.__size = 4;
    const std::string strXml =
        ctx.Write([&](soap* p) { return soap_out_param_error_loc_args(p, "args", -1, &args, ""); });
    EXPECT_EQ(strXml,
              "<args xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:wstring[4]\">"
              "<item>a</item><item SOAP-ENC:position=\"[2]\">c</item></args>");

    // Both sizes get the same two items. The small one is allocated ahead, the large one is read
    // item by item and brought up to the announced length afterwards.
    for (const std::string& strSize : {std::string("4"), std::string("4000")}) {
        Context reader;
        reader.StartRead(Doc("args", " SOAP-ENC:arrayType=\"xsd:wstring[" + strSize + "]\"",
                             "<item>a</item><item SOAP-ENC:position=\"[2]\">c</item>"));
        param_error_loc_args* pRead =
            soap_in_param_error_loc_args(reader.Get(), "args", nullptr, "xsd:wstring");
        ASSERT_NE(pRead, nullptr) << reader->error;
        // The announced size is reported, not the number of items found.
        ASSERT_EQ(pRead->__size, std::stoi(strSize));
        EXPECT_STREQ(pRead->__ptr[0], L"a");
        if (strSize == "4") {
            // Allocated ahead: the position is honoured.
            EXPECT_EQ(pRead->__ptr[1], nullptr);
            EXPECT_STREQ(pRead->__ptr[2], L"c");
        } else {
            // Read item by item: positions are not looked at.
            EXPECT_STREQ(pRead->__ptr[1], L"c");
        }
        // Slots that no item filled must read as null, in the padded array too.
        EXPECT_EQ(pRead->__ptr[3], nullptr);
    }
}

TEST(GeneratedLayerTest, AnnouncedSizes) {
    struct Case {
        const char* szArrayType;
        int nItems;  // written
        int nError;
        int nSize;  // read
    };
    // A plausible size wins over the item count: 3 announced with 2 items gives 3, and 2 announced
    // with 3 items gives 2 without an error. Negative, unreadable or huge sizes are ignored and
    // the 2 items are counted. An item type of anyType is accepted, but int is a type error.
    const Case aCases[] = {
        {"xsd:wstring[3]", 2, SOAP_OK, 3},          {"xsd:wstring[2]", 3, SOAP_OK, 2},
        {"xsd:wstring[-2]", 2, SOAP_OK, 2},         {"xsd:wstring[abc]", 2, SOAP_OK, 2},
        {"xsd:wstring[2000000000]", 2, SOAP_OK, 2}, {"xsd:wstring[1000000]", 2, SOAP_OK, 1000000},
        {"xsd:anyType[2]", 2, SOAP_OK, 2},          {"xsd:int[2]", 2, SOAP_TYPE, 0},
    };
    for (const Case& c : aCases) {
        std::string strItems;
        for (int i = 0; i < c.nItems; ++i) {
            // The items are named entry here and item elsewhere, as the array reader does not
            // depend on the name.
            strItems += "<entry>x</entry>";
        }
        Context ctx;
        ctx.StartRead(
            Doc("args", std::string(" SOAP-ENC:arrayType=\"") + c.szArrayType + "\"", strItems));
        param_error_loc_args* pRead =
            soap_in_param_error_loc_args(ctx.Get(), "args", nullptr, "xsd:wstring");
        EXPECT_EQ(ctx->error, c.nError) << c.szArrayType;
        // After a failed read there is no array to measure, so the size column counts only for
        // successful cases.
        if (c.nError == SOAP_OK) {
            ASSERT_NE(pRead, nullptr) << c.szArrayType;
            EXPECT_EQ(pRead->__size, c.nSize) << c.szArrayType;
        }
    }
}

// Any nonzero integer reads as true, negative ones included, while a word other than the known
// literals is a type error.
TEST(GeneratedLayerTest, BooleansTakeAnyInteger) {
    struct Case {
        const char* szText;
        int nError;
        bool bValue;
    };
    const Case aCases[] = {{"true", SOAP_OK, true},
                           {"0", SOAP_OK, false},
                           {"2", SOAP_OK, true},
                           {"-1", SOAP_OK, true},
                           {"yes", SOAP_TYPE, false}};
    for (const Case& c : aCases) {
        Context ctx;
        ctx.StartRead(Doc("b", "", c.szText));
        bool b = false;
        soap_in_bool(ctx.Get(), "b", &b, "xsd:boolean");
        EXPECT_EQ(ctx->error, c.nError) << c.szText;
        EXPECT_EQ(b, c.bValue) << c.szText;
    }
}

// The callers pass an empty type, yet the type attribute appears, because each class supplies its
// own name.
TEST(GeneratedLayerTest, AnyTypeClassesWriteTheirOwnType) {
    Context ctx;
    unsigned char abData[] = {1, 2, 3};
    xsd__base64Binary binary;
    binary.soap_default(ctx.Get());
    binary.__ptr = abData;
    // The size counts raw bytes. Bytes 1, 2, 3 split into the six-bit values 0, 16, 8, 3, which
    // encode as AQID with no padding.
    binary.__size = 3;
    EXPECT_EQ(ctx.Write([&](soap* p) { return binary.soap_out(p, "b", -1, ""); }),
              "<b xsi:type=\"xsd:base64Binary\">AQID</b>");
    param__params params;
    params.soap_default(ctx.Get());
    // Defaults alone still produce both members, with binfmt as an empty element.
    EXPECT_EQ(ctx.Write([&](soap* p) { return params.soap_out(p, "p", -1, ""); }),
              "<p xsi:type=\"param:params\"><checksum>0</checksum>"
              "<binfmt xsi:type=\"xsd:base64Binary\"></binfmt></p>");
}

}  // namespace

namespace {

TEST(GeneratedLayerTest, StrictReadersRequireTheParamsFields) {
    // Lax (the program's mode) reads a container without binfmt; strict
    // requires checksum and binfmt.
    for (bool bStrict : {false, true}) {
        Context ctx;
        // Checksum is present in both rounds, so the missing binfmt alone decides the strict
        // failure.
        ctx.StartRead(Doc("root", "", "<checksum>0</checksum>"), bStrict);
        param__params params;
        // The lax read succeeds without touching binfmt, so the defaults give it a defined value.
        params.soap_default(ctx.Get());
        const bool bRead =
            soap_in_param__params(ctx.Get(), "root", &params, "param:params") != nullptr;
        EXPECT_EQ(bRead, !bStrict);
        EXPECT_EQ(ctx->error, bStrict ? SOAP_OCCURS : SOAP_OK);
    }
}

}  // namespace
