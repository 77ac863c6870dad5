// Helpers of the tests of the file-system operations: the framework started
// for a test, errors caught with their localisation record, the count of
// the delays a call asked for, and a listing of a tree on disk.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "std/base/init.h"
#include "std/err/error.h"
#include "std/startup/startup.h"
#include "tests/support/error_fixture.h"
#include "tests/support/io_test_util.h"

namespace QZTEST {

inline std::wstring W(const std::string& str) { return std::wstring(str.begin(), str.end()); }

// The framework started (io stage included) for the test.
class FrameworkTest : public ::testing::Test {
protected:
    void SetUp() override { QZSTD_Initialize(); }
    void TearDown() override { QZSTD_Deinitialize(); }
};

// A framework error with the record of its current localisation.
struct IoError {
    int32_t nCode = 0;
    int32_t nSubcode = 0;
    uint32_t nTemplate = 0;
    std::wstring wstrPath1;
    std::wstring wstrPath2;
};

inline IoError CatchIoError(const std::function<void()>& fnBody) {
    IoError caught;
    try {
        fnBody();
        ADD_FAILURE() << "no error thrown";
    } catch (QZERR::Error* pError) {
        caught.nCode = pError->GetCode();
        caught.nSubcode = pError->GetSubcode();
        QZSTD::CAutoPtr<QZERR::ErrorLocalization2> pLoc = LocView(pError);
        caught.nTemplate = pLoc->GetLocFormatId();
        caught.wstrPath1 = pLoc->GetLocParam(3);
        caught.wstrPath2 = pLoc->GetLocParam(4);
        pError->Release();
    }
    return caught;
}

// How many sleeps and timed waits were asked for.
inline size_t DelayCount(const VirtualDelays& delays) {
    return delays.Sleeps().size() + delays.TimedWaits().size();
}

// Every path below strRoot (relative to it, folders with a trailing "/"),
// without following links; a link is listed with " -> " and its target.
std::set<std::string> TreeOf(const std::string& strRoot);

}  // namespace QZTEST
