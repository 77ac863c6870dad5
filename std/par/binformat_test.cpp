/*
 * Checks the binary form of params against documents built by hand, byte by byte, and against
 * itself by writing, reading and comparing. A tree goes through Serialize to a string and through
 * Deserialize back to a tree; refused documents go through ReadError, which turns the thrown error
 * into its code and checks that no container came out. Code 1192 stands for refused input and 1183
 * for memory that ran out. Cases that could use up memory or the stack run in forked children,
 * whose exit status or piped report brings the result back.
 */
#include "std/par/binformat.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "bin_test_docs.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using QZPARTEST::BinaryOf;
using QZPARTEST::Deserialize;
using QZPARTEST::Doc;
using QZPARTEST::LeBytes;
using QZPARTEST::Name;
using QZPARTEST::NewParams;
using QZPARTEST::ReadError;
using QZPARTEST::Serialize;
using QZSTD::CAutoPtr;

class BinaryFormatTest : public QZPARTEST::ParamsTest {};

CAutoPtr<QZPAR::Value> ArrayOf(std::vector<CAutoPtr<QZPAR::Value>> elements) {
    CAutoPtr<QZPAR::ValuesFactory> pFactory;
    QZPAR_GetValuesFactory(pFactory.Out());
    CAutoPtr<QZPAR::ArrayValue> pArray;
    pFactory->CreateArrayValue(pArray.Out());
    pArray->SetSize(static_cast<uint32_t>(elements.size()));
    for (uint32_t i = 0; i < elements.size(); ++i) {
        pArray->SetAt(i, elements[i]);
    }
    return CAutoPtr<QZPAR::Value>(pArray.Detach());
}

CAutoPtr<QZPAR::Params> With(const wchar_t* szwName, QZPAR::Value* pValue) {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(szwName, pValue);
    return pParams;
}

// A value of any type code, for the writer's handling of codes no value
// class has.
class CodeValue : public QZPAR::Value {
public:
    // The reference counts are constant because the instances live on the stack of the test and
    // must not be deleted by a Release.
    explicit CodeValue(uint32_t nType) : m_nType(nType) {}
    int32_t AddRef() override { return 1; }
    int32_t Release() override { return 1; }
    uint32_t GetType() override { return m_nType; }
    void Clone(QZPAR::Value**) override {}
    int32_t Compare(QZPAR::Value*) override { return 0; }

private:
    uint32_t m_nType;
};

// After the marker come header size 28 (0x1C), version 1, flags 1, one entry, a name of one unit,
// "n", tag 4 (VT_INT + 1) and the value 5. Five numbers of 4 bytes, 2 bytes for the name, 1 for
// the tag and 4 for the value make 27. The length is passed to the string because the literal
// would otherwise end at its first zero byte.
TEST_F(BinaryFormatTest, LayoutOfTheSmallDocument) {
    CAutoPtr<QZPAR::Params> pParams = With(L"n", QZPARTEST::IntValue(5));
    const std::string strExpected =
        std::string("<!--QZPARBIN -->") +
        std::string("\x1C\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0\x01\0\0\0n\0\x04\x05\0\0\0", 27);
    EXPECT_EQ(Serialize(pParams), strExpected);
    EXPECT_EQ(Deserialize(strExpected)->Compare(pParams), 0);
}

// An empty container and no container are different documents: count 0 against 0xFFFFFFFF. The
// checksum is compared with a fixed number, so a change in how it is formed shows up here even if
// writer and reader still agree. 0x80000000 has the top bit set without being the mark for a
// missing container, so it is refused.
TEST_F(BinaryFormatTest, EmptyAndMissingRoot) {
    CAutoPtr<QZPAR::Params> pEmpty = NewParams();
    uint32_t dwCrc = 0;
    EXPECT_EQ(Serialize(pEmpty, 0x1, &dwCrc), Doc(LeBytes<uint32_t>(0)));
    EXPECT_EQ(dwCrc, 0xF9437B55u);
    CAutoPtr<QZPAR::Params> pRead = Deserialize(Doc(LeBytes<uint32_t>(0)));
    ASSERT_TRUE(pRead);
    EXPECT_EQ(pRead->GetSize(), 0u);

    EXPECT_EQ(Serialize(nullptr), Doc(LeBytes<uint32_t>(0xFFFFFFFF)));
    EXPECT_FALSE(Deserialize(Doc(LeBytes<uint32_t>(0xFFFFFFFF))));
    EXPECT_EQ(ReadError(Doc(LeBytes<uint32_t>(0x80000000))), 1192);
}

// Each value as the payload of the entry "v": its bytes, and what reading
// them gives back (the value itself unless given).
TEST_F(BinaryFormatTest, ValueLayouts) {
    struct Case {
        const char* szWhat;
        CAutoPtr<QZPAR::Value> pValue;
        std::string strBytes;
        CAutoPtr<QZPAR::Value> pReadBack;
    };
    std::vector<Case> cases;
    // Null text is written as length 0 and comes back as empty text, which Compare has to take as
    // equal.
    cases.push_back({"string without text",
                     QZPARTEST::StringValue(nullptr),
                     std::string("\x02\0\0\0\0", 5),
                     {}});
    // Two wide characters but three units: "a" is 61 00, and U+1F600 becomes the pair D83D DE00,
    // low byte first in each.
    cases.push_back({"string with a pair",
                     QZPARTEST::StringValue(L"a\U0001F600"),
                     std::string("\x02\x03\0\0\0a\0\x3D\xD8\x00\xDE", 11),
                     {}});
    cases.push_back(
        {"bool", QZPARTEST::Make(QZPAR::CreateBoolValue, true), std::string("\x03\x01", 2), {}});
    cases.push_back({"long",
                     QZPARTEST::Make(QZPAR::CreateLongValue, int64_t{-2}),
                     std::string("\x05\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9),
                     {}});
    cases.push_back({"date-time -1",
                     QZPARTEST::Make(QZPAR::CreateDateTimeValue, int64_t{-1}),
                     std::string("\x06\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 9),
                     {}});
    // The literal is in two parts because "\0" followed by "2024" would be read as the octal
    // escape \020 and then "24".
    cases.push_back({"date",
                     QZPARTEST::Make(QZPAR::CreateDateValue, "2024"),
                     std::string("\x07\x04\0\0\0"
                                 "2024",
                                 9),
                     {}});
    cases.push_back({"binary of size 0", BinaryOf(""), std::string("\x08\0\0\0\0", 5), {}});
    cases.push_back({"binary", BinaryOf("\x01\xAB"), std::string("\x08\x02\0\0\0\x01\xAB", 7), {}});
    cases.push_back({"float",
                     QZPARTEST::Make(QZPAR::CreateFloatValue, 1.5f),
                     std::string("\x09\0\0\xC0\x3F", 5),
                     {}});
    cases.push_back({"double",
                     QZPARTEST::Make(QZPAR::CreateDoubleValue, -2.0),
                     std::string("\x0A\0\0\0\0\0\0\0\xC0", 9),
                     {}});
    cases.push_back({"params without container",
                     CAutoPtr<QZPAR::Value>(QZPARTEST::ParamsValueOf(nullptr).Detach()),
                     std::string("\x0B\xFF\xFF\xFF\xFF", 5),
                     {}});
    // Tag 12, count 2, the Int 1 as tag 4 with four bytes, and a single 0 for the empty slot: 1 +
    // 4 + 5 + 1 = 11 bytes.
    cases.push_back({"array with an empty slot",
                     ArrayOf({QZPARTEST::IntValue(1), CAutoPtr<QZPAR::Value>()}),
                     std::string("\x0C\x02\0\0\0\x04\x01\0\0\0\x00", 11),
                     {}});
    for (Case& c : cases) {
        SCOPED_TRACE(c.szWhat);
        CAutoPtr<QZPAR::Params> pParams = With(L"v", c.pValue);
        const std::string strDoc = Doc(LeBytes<uint32_t>(1) + Name("v") + c.strBytes);
        EXPECT_EQ(Serialize(pParams), strDoc);
        CAutoPtr<QZPAR::Params> pRead = Deserialize(strDoc);
        ASSERT_TRUE(pRead);
        EXPECT_EQ(pRead->Compare(pParams), 0);
    }
}

TEST_F(BinaryFormatTest, ReaderTakesWhatTheWriterNeverProduces) {
    // Any non-zero bool byte is true; a date-time keeps the low 32 bits.
    struct Case {
        std::string strBytes;
        CAutoPtr<QZPAR::Value> pExpected;
    } const aCases[] = {
        {std::string("\x03\x02", 2), QZPARTEST::Make(QZPAR::CreateBoolValue, true)},
        {std::string("\x06\x05\0\0\0\x01\0\0\0", 9),
         QZPARTEST::Make(QZPAR::CreateDateTimeValue, int64_t{5})},
    };
    // In the second case the stored number is 0x100000005; its upper half, the 1, is dropped and 5
    // remains.
    for (const Case& c : aCases) {
        CAutoPtr<QZPAR::Params> pRead =
            Deserialize(Doc(LeBytes<uint32_t>(1) + Name("v") + c.strBytes));
        EXPECT_EQ(pRead->Compare(With(L"v", c.pExpected)), 0);
    }
    // A header size other than 28 has no effect; bytes after the root block
    // are not read.
    CAutoPtr<QZPAR::Params> pRead = Deserialize(Doc(LeBytes<uint32_t>(0), 0x1, 99) + "trailing");
    ASSERT_TRUE(pRead);
    EXPECT_EQ(pRead->GetSize(), 0u);
}

// Each document is broken in one place. Tag 13 is the first one past the array's 12, and the date
// length is one over 0x2000000. Tag 0 would be fine in an array slot but not as an entry. The
// repeated name has a code of its own, 1043, since AddValue refuses it and not the reader's own
// checks.
TEST_F(BinaryFormatTest, MalformedDocumentsAreRefused) {
    const std::string strEntry = LeBytes<uint32_t>(1) + Name("v");
    struct Case {
        const char* szWhat;
        std::string strDoc;
        int32_t nCode;
    } const aCases[] = {
        {"tag 1", Doc(strEntry + "\x01"), 1192},
        {"tag 13", Doc(strEntry + "\x0D"), 1192},
        {"tag 255", Doc(strEntry + "\xFF"), 1192},
        {"entry without value", Doc(strEntry + std::string(1, '\0')), 1192},
        {"empty name", Doc(LeBytes<uint32_t>(1) + LeBytes<uint32_t>(0) + "\x04" + LeBytes(1)),
         1192},
        {"name with a zero unit",
         Doc(LeBytes<uint32_t>(1) + LeBytes<uint32_t>(2) + std::string("a\0\0\0", 4) + "\x04" +
             LeBytes(1)),
         1192},
        {"negative array count", Doc(strEntry + "\x0C" + LeBytes<uint32_t>(0x80000000)), 1192},
        {"negative binary size", Doc(strEntry + "\x08" + LeBytes<uint32_t>(0xFFFFFFFF)), 1192},
        {"date text over its limit", Doc(strEntry + "\x07" + LeBytes<uint32_t>(0x2000001)), 1192},
        {"duplicate name",
         Doc(LeBytes<uint32_t>(2) + Name("v") + "\x04" + LeBytes(1) + Name("v") + "\x04" +
             LeBytes(2)),
         1043},
        {"shorter than the marker", "<!--QZPAR", 1192},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szWhat);
        EXPECT_EQ(ReadError(c.strDoc), c.nCode);
    }
}

TEST_F(BinaryFormatTest, InputEndingAnywhereHandsNothingOut) {
    QZPARTEST::RandomTrees trees(11);
    CAutoPtr<QZPAR::Params> pParams = trees.Container(4);
    // Random trees can be tiny, so new ones are drawn until the plain form has at least 1000 bytes
    // and the cuts fall inside many kinds of field.
    while (Serialize(pParams).size() < 1000) {
        pParams = trees.Container(4);
    }
    for (uint32_t dwFlags : {0x1u, 0x1u | 0x20000u}) {
        const std::string strDoc = Serialize(pParams, dwFlags);
        // Starts with empty input and stops one byte short of the whole document. A plain document
        // has to fail at every cut, since its counts and lengths still ask for the bytes that are
        // gone.
        for (size_t n = 0; n < strDoc.size(); ++n) {
            const std::string strCut = strDoc.substr(0, n);
            const int32_t nCode = ReadError(strCut);
            // The last bytes of a deflate stream may end it without adding
            // content: such a cut still holds the whole document.
            if ((dwFlags & 0x20000) != 0 && nCode == 0) {
                EXPECT_EQ(Deserialize(strCut)->Compare(pParams), 0);
                continue;
            }
            ASSERT_EQ(nCode, 1192) << n << " of " << strDoc.size();
        }
    }
}

TEST_F(BinaryFormatTest, CountLimits) {
    // Counts up to the caller's limit pass, one more fails; once the input is
    // compressed, the compressed limit replaces the caller's.
    auto fnBlock = [](uint32_t nEntries) {
        CAutoPtr<QZPAR::Params> pParams = NewParams();
        for (uint32_t i = 0; i < nEntries; ++i) {
            pParams->AddValue(std::to_wstring(1000 + i).c_str(), QZPARTEST::IntValue(1));
        }
        return pParams;
    };
    struct Case {
        uint32_t nEntries;
        uint32_t dwFlags;
        int32_t nCode;
    } const aCases[] = {
        {100, 0x1, 0},
        {101, 0x1, 1192},
        {101, 0x1 | 0x20000, 0},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.nEntries);
        // The third case has the same 101 entries that fail under the limit of 100 in the second,
        // but passes as compressed input.
        EXPECT_EQ(ReadError(Serialize(fnBlock(c.nEntries), c.dwFlags), 100), c.nCode);
    }
    // The default limit of 0x2000000 applies to every count.
    const std::string strEntry = LeBytes<uint32_t>(1) + Name("v");
    // Without a limit argument ReadError passes 0, which selects the default; 0x2000001 is one
    // more than it allows for an array, a binary and the root block.
    EXPECT_EQ(ReadError(Doc(strEntry + "\x0C" + LeBytes<uint32_t>(0x2000001))), 1192);
    EXPECT_EQ(ReadError(Doc(strEntry + "\x08" + LeBytes<uint32_t>(0x2000001))), 1192);
    EXPECT_EQ(ReadError(Doc(LeBytes<uint32_t>(0x2000001))), 1192);
}

// A name may have 0x1000000 units, 32 MiB of bytes, and one unit more is refused. ReadError is not
// used because the test needs the stream's position: at most 64 KiB may have been fetched by then,
// which shows that the length alone was enough to refuse the name.
TEST_F(BinaryFormatTest, NameLengthIsRefusedBeforeItsBytes) {
    for (uint32_t nUnits : {0x1000000u, 0x1000001u}) {
        std::string strName(size_t{nUnits} * 2, 'n');
        const std::string strDoc =
            Doc(LeBytes<uint32_t>(1) + LeBytes(nUnits) + strName + "\x04" + LeBytes(7));
        strName.clear();
        QZPARTEST::ChunkedReadStream in(strDoc);
        QZPAR::SerializeFormat format{12, 1, 0};
        QZPAR::Params* pParams = nullptr;
        if (nUnits == 0x1000000) {
            DeserializeParamsFromStream(&in, 0, &format, &pParams, nullptr, 0);
            ASSERT_NE(pParams, nullptr);
            EXPECT_EQ(pParams->GetSize(), 1u);
            pParams->Release();
        } else {
            const QZTEST::CaughtError caught = QZTEST::CatchError(
                [&] { DeserializeParamsFromStream(&in, 0, &format, &pParams, nullptr, 0); });
            EXPECT_EQ(caught.nCode, 1192);
            EXPECT_LE(in.Position(), 0x10000u);
        }
    }
}

// Option 1 turns the pool on: "a" and "b" then hold the same object, while without it they are
// equal but separate. The tree compares equal either way, so the sharing shows only in the
// pointers.
TEST_F(BinaryFormatTest, InterningSharesEqualStrings) {
    CAutoPtr<QZPAR::Params> pParams = NewParams();
    pParams->AddValue(L"a", QZPARTEST::StringValue(L"x"));
    pParams->AddValue(L"b", QZPARTEST::StringValue(L"x"));
    pParams->AddValue(L"c", QZPARTEST::StringValue(L"y"));
    const std::string strDoc = Serialize(pParams);
    for (uint32_t dwOptions : {0u, 1u}) {
        CAutoPtr<QZPAR::Params> pRead = Deserialize(strDoc, 0, 0, dwOptions);
        EXPECT_EQ(pRead->Compare(pParams), 0);
        CAutoPtr<QZPAR::Value> pA, pB, pC;
        pRead->GetValue(L"a", pA.Out());
        pRead->GetValue(L"b", pB.Out());
        pRead->GetValue(L"c", pC.Out());
        EXPECT_EQ(pA.Get() == pB.Get(), dwOptions == 1);
        EXPECT_NE(pA.Get(), pC.Get());
    }
    CAutoPtr<QZPAR::PooledStrings> pPool;
    QZPAR::CreatePooledStrings(pPool);
    CAutoPtr<QZPAR::StringValue> pNull, pEmpty;
    pPool->Intern(nullptr, pNull.Out());
    pPool->Intern(L"", pEmpty.Out());
    EXPECT_EQ(pNull.Get(), pEmpty.Get());
    // pEmpty still holds the value from above, and an out pointer that is not null is refused with
    // 1187.
    EXPECT_EQ(QZTEST::CatchError([&] { pPool->Intern(L"z", pEmpty.Out()); }).nCode, 1187);
}

TEST_F(BinaryFormatTest, WriterRefusesWhatTheFormatCannotHold) {
    QZPARTEST::StringWriteStream out;
    QZPAR::CBinWriter writer(&out, 0x1, nullptr, 0xFFFFFFFF);
    QZPAR::CParamsBinWriter binWriter(writer);
    // 12 is one above the highest type code, 11, so its tag would be 13.
    CodeValue empty(0), unknown(12);
    // Type 0 is written as tag 1 without payload and null as tag 0, hence the two bytes expected
    // below.
    binWriter.WriteBinValue(&empty);
    binWriter.WriteBinValue(nullptr);
    writer.Flush(false);
    EXPECT_EQ(out.m_strData, std::string("\x01\x00", 2));
    EXPECT_EQ(QZTEST::CatchError([&] { binWriter.WriteBinValue(&unknown); }).nCode, 1192);
    EXPECT_EQ(QZTEST::CatchError([&] { binWriter.OnValue(L"", &empty); }).nCode, 1198);
    EXPECT_EQ(QZTEST::CatchError([&] { binWriter.OnValue(L"x", nullptr); }).nCode, 1198);
    // Reading the empty value's tag fails.
    EXPECT_EQ(ReadError(Doc(LeBytes<uint32_t>(1) + Name("v") + "\x01")), 1192);

    void* pObject = nullptr;
    EXPECT_TRUE(binWriter.QueryInterface("QZPAR::EnumValuesCallback", &pObject));
    EXPECT_EQ(pObject, static_cast<QZPAR::EnumValuesCallback*>(&binWriter));
    pObject = nullptr;
    EXPECT_TRUE(binWriter.QueryInterface("QZSTD::QZBaseQI", &pObject));
    pObject = nullptr;
    EXPECT_FALSE(binWriter.QueryInterface("QZPAR::Params", &pObject));
    EXPECT_EQ(pObject, nullptr);
}

TEST_F(BinaryFormatTest, NestingIsBounded) {
    // A chain of containers as deep as the bound is written and read; one
    // level more is refused by the writer and by the reader.
    auto fnChain = [](uint32_t nDepth) {
        // Builds nDepth containers in total: the root and nDepth - 1 below it. pInner is a plain
        // pointer; the container above keeps the inner one alive once pNext goes out of scope.
        CAutoPtr<QZPAR::Params> pRoot = NewParams();
        QZPAR::Params* pInner = pRoot;
        for (uint32_t i = 1; i < nDepth; ++i) {
            CAutoPtr<QZPAR::Params> pNext = NewParams();
            pInner->AddValue(L"p", QZPARTEST::ParamsValueOf(pNext));
            pInner = pNext;
        }
        return pRoot;
    };
    const std::string strDoc = Serialize(fnChain(QZPAR::c_nMaxNestingDepth));
    EXPECT_EQ(Deserialize(strDoc)->Compare(fnChain(QZPAR::c_nMaxNestingDepth)), 0);
    EXPECT_EQ(QZTEST::CatchError([&] { Serialize(fnChain(QZPAR::c_nMaxNestingDepth + 1)); }).nCode,
              1192);

    // Hand-made: one block deeper than the bound, and arrays in arrays.
    std::string strDeep;
    // Each round opens a block whose entry "p" holds another one, so with the empty block appended
    // below the document has one level more than the bound.
    for (uint32_t i = 0; i < QZPAR::c_nMaxNestingDepth; ++i) {
        strDeep += LeBytes<uint32_t>(1) + Name("p") + "\x0B";
    }
    EXPECT_EQ(ReadError(Doc(strDeep + LeBytes<uint32_t>(0))), 1192);
    std::string strArrays = LeBytes<uint32_t>(1) + Name("a");
    // Each array holds one array and no container lies between them, so the levels pass the bound
    // only if arrays are counted as well.
    for (uint32_t i = 0; i < QZPAR::c_nMaxNestingDepth; ++i) {
        strArrays += "\x0C" + LeBytes<uint32_t>(1);
    }
    EXPECT_EQ(ReadError(Doc(strArrays + "\x0C" + LeBytes<uint32_t>(0))), 1192);

    // A container that holds itself through another one.
    CAutoPtr<QZPAR::Params> pA = NewParams();
    CAutoPtr<QZPAR::Params> pB = NewParams();
    pA->AddValue(L"b", QZPARTEST::ParamsValueOf(pB));
    pB->AddValue(L"a", QZPARTEST::ParamsValueOf(pA));
    // The writer keeps no list of visited containers; the nesting bound is what ends this walk.
    EXPECT_EQ(QZTEST::CatchError([&] { Serialize(pA); }).nCode, 1192);
    // Breaks the cycle; the two containers would otherwise hold references to each other and stay
    // alive.
    pB->DeleteValue(L"a", true);
}

// The fixed seed gives the same trees on each run. Every third tree is read one byte per call, so
// that its fields arrive split between calls. format starts with flags 0, so the last check shows
// that the reader filled them in from the document.
TEST_F(BinaryFormatTest, RandomTreesRoundTrip) {
    QZPARTEST::RandomTrees trees(20240601);
    for (int i = 0; i < 60; ++i) {
        CAutoPtr<QZPAR::Params> pParams = trees.Container(4);
        for (uint32_t dwFlags : {0x1u, 0x1u | 0x20000u, 0x1u | 0x20000u | 0x40000u | 0x80000u}) {
            SCOPED_TRACE(testing::Message() << i << " flags " << dwFlags);
            uint32_t dwWritten = 0, dwRead = 0;
            const std::string strDoc = Serialize(pParams, dwFlags, &dwWritten);
            QZPAR::SerializeFormat format{12, 1, 0};
            CAutoPtr<QZPAR::Params> pRead =
                Deserialize(strDoc, 0, i % 3 == 0 ? 1 : 0, 0, &dwRead, &format);
            ASSERT_TRUE(pRead);
            EXPECT_EQ(pRead->Compare(pParams), 0);
            EXPECT_EQ(dwRead, dwWritten);
            EXPECT_EQ(format.dwFlags, dwFlags);
        }
    }
}

// Counts and sizes that declare far more than the input holds fail with
// 1192, plain and compressed, without the reader allocating what they
// declare.
TEST_F(BinaryFormatTest, HugeDeclarationsFailWithinAMemoryLimit) {
    const std::string strEntry = LeBytes<uint32_t>(1) + Name("v");
    std::string strDeep;
    for (int i = 0; i < 20000; ++i) {
        strDeep += LeBytes<uint32_t>(1) + Name("p") + "\x0B";
    }
    // The string and date lengths are the largest that pass the length check, so these two have to
    // fail on the missing bytes. The array's 1000 zero bytes would be 1000 empty slots out of some
    // 268 million declared.
    struct Case {
        const char* szWhat;
        std::string strRoot;
    } const aCases[] = {
        {"array", strEntry + "\x0C" + LeBytes<uint32_t>(0x0FFFFFFF) + std::string(1000, '\0')},
        {"binary", strEntry + "\x08" + LeBytes<uint32_t>(0x0FFFFFFF) + std::string(1000, 'b')},
        {"string", strEntry + "\x02" + LeBytes<uint32_t>(0x1000000) + "ab"},
        {"date", strEntry + "\x07" + LeBytes<uint32_t>(0x2000000) + "ab"},
        {"block", LeBytes<uint32_t>(0x0FFFFFFF) + strEntry + "\x04" + LeBytes(1)},
        {"nesting", strDeep},
    };
    for (const Case& c : aCases) {
        for (uint32_t dwFlags : {0x1u, 0x1u | 0x20000u}) {
            SCOPED_TRACE(testing::Message() << c.szWhat << " flags " << dwFlags);
            // The compressed form is the same document deflated.
            std::string strDoc = Doc(c.strRoot, dwFlags);
            if ((dwFlags & 0x20000) != 0) {
                QZPARTEST::StringWriteStream out;
                QZPAR::CBinWriter writer(&out, dwFlags, nullptr, 0xFFFFFFFF);
                writer.Write(strDoc.data(), strDoc.size());
                writer.Flush(true);
                strDoc = out.m_strData;
            }
            // The limit of 96 MiB binds the child alone. Slots for the declared 0x0FFFFFFF
            // elements would take about 2 GiB at 8 bytes a pointer and could not be allocated
            // under it. Exit status 0 means that the code was 1192.
            QZTEST::Child child = QZTEST::ForkChild([&] {
#if !defined(__SANITIZE_ADDRESS__)
                QZTEST::LimitAddressSpace(size_t{96} << 20);
#endif
                return ReadError(strDoc) == 1192 ? 0 : 1;
            });
            EXPECT_EQ(child.Wait(), 0);
        }
    }
}

// A compressed document of 32 M Bool values: 65 KB that inflate to 64 MiB
// and would make 32 M value objects.
std::string BoolValuesBomb() {
    // 0x2000000 values of two bytes each, tag 3 and the byte 1, make 64 MiB. They are written as
    // 512 runs of 0x10000 values (128 KiB), so the test itself does not hold the inflated
    // document.
    constexpr uint32_t c_nValues = 0x2000000;
    constexpr uint32_t dwFlags = 0x1 | 0x20000 | 0x40000;
    const std::string strHead =
        Doc(LeBytes<uint32_t>(1) + Name("v") + "\x0C" + LeBytes(c_nValues), dwFlags);
    std::string strRun;
    for (uint32_t i = 0; i < 0x10000; ++i) {
        strRun += "\x03\x01";
    }
    QZPARTEST::StringWriteStream out;
    QZPAR::CBinWriter writer(&out, dwFlags, nullptr, 0xFFFFFFFF);
    writer.Write(strHead.data(), strHead.size());
    for (uint32_t i = 0; i < c_nValues / 0x10000; ++i) {
        writer.Write(strRun.data(), strRun.size());
    }
    writer.Flush(true);
    return out.m_strData;
}

// The code of the framework error that reading the bytes from memory
// throws; anything else that escapes ends the child that runs it.
int32_t ReadFromMemoryError(const std::string& strDoc) {
    uint32_t dwFlags = 0;
    CAutoPtr<QZPAR::Params> pParams;
    try {
        DeserializeParamsFromMemory(strDoc.data(), static_cast<uint32_t>(strDoc.size()), &dwFlags,
                                    pParams.Out(), nullptr);
    } catch (QZERR::Error* pError) {
        const int32_t nCode = pError->GetCode();
        pError->Release();
        return nCode;
    }
    return 0;
}

// Runs fnBody in a forked child under an address-space limit (0: none;
// c_nAboveNow: what the child uses now plus 32 MiB) and reads the bomb
// there.  The child's report ("code C, peak P MiB") comes back through a
// pipe, so that a failure shows it; the result is empty when the child
// ended without one.
constexpr rlim_t c_nNoLimit = 0;
constexpr rlim_t c_nAboveNow = 1;

std::string ReadBombInChild(const std::string& strBomb, rlim_t nLimit,
                            const std::function<void()>& fnBeforeRead, int* pnExit) {
    QZTEST::Pipe report;
    QZTEST::Child child = QZTEST::ForkChild([&] {
        report.CloseRead();
        if (nLimit == c_nAboveNow) {
            QZTEST::LimitAddressSpace(size_t{32} << 20);
        } else if (nLimit != c_nNoLimit) {
            rlimit limit{};
            getrlimit(RLIMIT_AS, &limit);
            limit.rlim_cur = nLimit;
            setrlimit(RLIMIT_AS, &limit);
        }
        // Runs under the limit, so that memory used up here is missing in the read.
        fnBeforeRead();
        const int32_t nCode = ReadFromMemoryError(strBomb);
        // ru_maxrss is in KiB on Linux, so the shift by 10 gives MiB.
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        char szReport[64];
        const int nLength = std::snprintf(szReport, sizeof(szReport), "code %d, peak %ld MiB",
                                          nCode, usage.ru_maxrss >> 10);
        // No allocation here: memory may still be short.
        return write(report.writeFd, szReport, nLength) == nLength ? 0 : 1;
    });
    // The parent has to give up its own write end first: a pipe reports its end when the last
    // write end is closed, and otherwise the loop would wait forever for a child that died without
    // a report.
    report.CloseWrite();
    std::string strReport;
    char c = 0;
    while ((c = report.Receive()) != 0) {
        strReport += c;
    }
    *pnExit = child.Wait();
    return strReport;
}

// "code 1192, peak 40 MiB" gives 1192. An empty or broken report gives -1, which matches no
// expected code, so a child that died fails the test.
int32_t CodeOf(const std::string& strReport) {
    int nCode = 0;
    return std::sscanf(strReport.c_str(), "code %d", &nCode) == 1 ? nCode : -1;
}

long PeakMiBOf(const std::string& strReport) {
    const size_t nAt = strReport.find("peak ");
    return nAt == std::string::npos ? -1 : std::atol(strReport.c_str() + nAt + 5);
}

// A small compressed document inflates no further than a hundred times its
// size plus 1 MiB (1192), and memory that runs out on the way is the
// framework's out-of-memory error (1183), never an exception of the
// standard library or an abort.
TEST_F(BinaryFormatTest, CompressedInputInflatesWithinItsBound) {
    // With less than 70000 bytes of input the bound is below 7000000 + 1048576 bytes, about 8 MB
    // of the 67 MB the document would inflate to, so the read is stopped early with 1192.
    const std::string strBomb = BoolValuesBomb();
    ASSERT_LT(strBomb.size(), 70000u);
    // With 1 GiB or no limit the inflation bound is reached first. The bound still lets in several
    // million values, which do not fit into 32 MiB above present use, so there 1183 is the one
    // right answer; at 256 MiB either may come first.
    const struct {
        rlim_t nLimit;
        std::vector<int32_t> vecCodes;
    } aCases[] = {
        {c_nNoLimit, {1192}},
        {rlim_t{1} << 30, {1192}},
        {rlim_t{256} << 20, {1183, 1192}},
        {c_nAboveNow, {1183}},
    };
    for (const auto& c : aCases) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // The sanitizers reserve address space far beyond any such limit.
        if (c.nLimit != c_nNoLimit) {
            continue;
        }
#endif
        int nExit = 0;
        const std::string strReport = ReadBombInChild(strBomb, c.nLimit, [] {}, &nExit);
        SCOPED_TRACE(testing::Message() << "limit " << c.nLimit << ": " << strReport);
        EXPECT_EQ(nExit, 0);
        EXPECT_NE(std::find(c.vecCodes.begin(), c.vecCodes.end(), CodeOf(strReport)),
                  c.vecCodes.end());
        // Fails when the report has no peak, whose -1 would pass the upper bound below.
        EXPECT_GE(PeakMiBOf(strReport), 0);
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // (Under the sanitizers their own memory counts in the peak.)
        EXPECT_LT(PeakMiBOf(strReport), 512);
#endif
    }
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// With the address space used up before the read, only a little left over,
// whatever allocation of the read fails first (zlib's state or window, the
// reader's buffers, the values) makes the read fail with 1183: zlib's
// out-of-memory answer is not corrupt input.
TEST_F(BinaryFormatTest, ReadWithMemoryUsedUpFailsWithOutOfMemory) {
    const std::string strBomb = BoolValuesBomb();
    // Seventeen runs, from nothing left to 256 KiB. The lambda passes sizes of 4000 bytes: none
    // for 0 KiB, 4 for 16 KiB and 65 for 256 KiB, so the read can get a little further from run to
    // run before an allocation fails.
    for (size_t nLeftKiB = 0; nLeftKiB <= 256; nLeftKiB += 16) {
        int nExit = 0;
        const std::string strReport = ReadBombInChild(
            strBomb, c_nAboveNow,
            [nLeftKiB] { QZTEST::UseUpMemory(std::vector<size_t>(nLeftKiB * 1024 / 4000, 4000)); },
            &nExit);
        SCOPED_TRACE(testing::Message() << nLeftKiB << " KiB left: " << strReport);
        EXPECT_EQ(nExit, 0);
        EXPECT_EQ(CodeOf(strReport), 1183);
    }
}
#endif

}  // namespace
