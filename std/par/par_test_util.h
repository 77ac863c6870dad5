// Shared helpers of the params module's tests: expectations on framework
// errors, a fixture that brings the params module up and down, and makers of
// containers and values.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "std/base/autoptr.h"
#include "std/err/error.h"
#include "std/par/params.h"
#include "tests/support/caught_error.h"

namespace QZPARTEST {

// fn throws QZSTD 1187 naming the parameter.
#define EXPECT_BAD_PARAM(fn, param)                                                          \
    do {                                                                                     \
        const QZTEST::CaughtError caught_ = QZTEST::CatchError(fn);                          \
        EXPECT_EQ(caught_.nCode, 1187);                                                      \
        EXPECT_EQ(caught_.wstrMessage, std::wstring(L"Bad parameter \"") + (param) + L"\""); \
    } while (0)

// fn throws the error of the module with the code.
#define EXPECT_ERROR(fn, module, code)                              \
    do {                                                            \
        const QZTEST::CaughtError caught_ = QZTEST::CatchError(fn); \
        EXPECT_EQ(caught_.wstrModule, (module));                    \
        EXPECT_EQ(caught_.nCode, (code));                           \
    } while (0)

// The params module (and with it the framework) initialised for each test.
class ParamsTest : public ::testing::Test {
protected:
    void SetUp() override { QZPAR_Initialize(); }
    void TearDown() override { QZPAR_Deinitialize(); }
};

inline QZSTD::CAutoPtr<QZPAR::Params> NewParams() {
    QZSTD::CAutoPtr<QZPAR::Params> p;
    CreateParamsContainer(p.Out());
    return p;
}

// A value made by one of the creation functions, as a plain value.
template <class TInterface, class TArg, class TValue>
QZSTD::CAutoPtr<QZPAR::Value> Make(void (*pfnCreate)(TArg, TInterface**), TValue value) {
    QZSTD::CAutoPtr<TInterface> p;
    pfnCreate(value, p.Out());
    return QZSTD::CAutoPtr<QZPAR::Value>(p.Detach());
}

inline QZSTD::CAutoPtr<QZPAR::Value> IntValue(int32_t n) { return Make(QZPAR::CreateIntValue, n); }

inline QZSTD::CAutoPtr<QZPAR::Value> StringValue(const wchar_t* szw) {
    return Make(QZPAR::CreateStringValue, szw);
}

inline QZSTD::CAutoPtr<QZPAR::ParamsValue> ParamsValueOf(QZPAR::Params* pParams) {
    QZSTD::CAutoPtr<QZPAR::ParamsValue> p;
    QZPAR::CreateParamsValue(pParams, p.Out());
    return p;
}

}  // namespace QZPARTEST
