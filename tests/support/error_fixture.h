// Test helpers of the error module: the module with the core tables
// registered, as the framework's start-up leaves it, and the localisation
// view of an error.
#pragma once

#include <gtest/gtest.h>

#include "std/err/error.h"
#include "std/err/tables.h"

namespace QZTEST {

class ErrorModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        QZERR_Initialize();
        QZERR_RegisterCoreTables();
    }
    void TearDown() override {
        QZERR_UnregisterCoreTables();
        QZERR_Deinitialize();
    }
};

inline QZSTD::CAutoPtr<QZERR::ErrorLocalization2> LocView(QZERR::Error* pError) {
    void* pView = nullptr;
    EXPECT_TRUE(pError->GetError2()->QueryInterface("QZERR::ErrorLocalization2", &pView));
    return QZSTD::CAutoPtr<QZERR::ErrorLocalization2>(
        static_cast<QZERR::ErrorLocalization2*>(pView));
}

}  // namespace QZTEST
