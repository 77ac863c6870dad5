// Allocations of the binary reader, counted at malloc (the binary is linked
// with --wrap=malloc, so every operator new of the process is seen): reading
// a 1,000-string localisation table stays within the bytes it took when the
// reader built every entry from separate blocks.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "bin_test_docs.h"
#include "tests/support/malloc_count.h"

namespace {

using QZSTD::CAutoPtr;

// Bytes one read of the table below asked malloc for when the reader built
// every entry from separate blocks (a registry node per heap block, the
// document copied into the reader's buffer).  The stream read includes the
// test stream's own copy of the document.
constexpr size_t c_nFromMemoryBytes = 578834;
constexpr size_t c_nFromStreamBytes = 734631;

class BinaryReaderAllocationTest : public QZPARTEST::ParamsTest {};

std::string LocTable() {
    CAutoPtr<QZPAR::Params> pTable = QZPARTEST::NewParams();
    for (int i = 0; i < 1000; ++i) {
        const std::wstring wstrKey = L"IDS_TABLE_ENTRY_NUMBER_" + std::to_wstring(100000 + i);
        const std::wstring wstrText = L"\u00DCbersetzung " + std::to_wstring(i) +
                                      L": \u0434\u0430\u043D\u043D\u044B\u0435 "
                                      L"\u0441\u0435\u0430\u043D\u0441\u0430 \u2014 session text";
        pTable->AddValue(wstrKey.c_str(), QZPARTEST::StringValue(wstrText.c_str()));
    }
    return QZPARTEST::Serialize(pTable);
}

TEST_F(BinaryReaderAllocationTest, TableReadStaysWithinItsFormerBytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "allocations are not counted under the sanitizers";
#endif
    ASSERT_TRUE(QZTEST::MallocCountingWorks());
    const std::string strDoc = LocTable();
    auto fnFromMemory = [&] {
        CAutoPtr<QZPAR::Params> pParams;
        uint32_t dwFlags = 0;
        DeserializeParamsFromMemory(strDoc.data(), static_cast<uint32_t>(strDoc.size()), &dwFlags,
                                    pParams.Out(), nullptr);
        ASSERT_EQ(1000u, pParams->GetSize());
    };
    auto fnFromStream = [&] { ASSERT_EQ(1000u, QZPARTEST::Deserialize(strDoc)->GetSize()); };
    const struct {
        const char* szWhat;
        std::function<void()> fnRead;
        size_t nBound;
    } c_cases[] = {{"from memory", fnFromMemory, c_nFromMemoryBytes},
                   {"from a stream", fnFromStream, c_nFromStreamBytes}};
    for (const auto& c : c_cases) {
        c.fnRead();  // the first read may grow tables that later reads reuse
        const QZTEST::MallocTally tally = QZTEST::TallyMallocs(c.fnRead);
        EXPECT_LE(tally.nBytes, c.nBound) << c.szWhat << ", " << tally.nCalls << " calls";
    }
}

}  // namespace
