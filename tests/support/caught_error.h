// Catching the framework's error objects in tests.
//
//   const QZTEST::CaughtError caught = QZTEST::CatchError([] { ... });
//   EXPECT_EQ(1187, caught.nCode);
//
// The caught error is released; a body that throws nothing gives code 0 and
// a test failure.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>

#include "std/err/error.h"

namespace QZTEST {

struct CaughtError {
    std::wstring wstrModule;
    int32_t nCode = 0;
    int32_t nSubcode = 0;
    std::string strFile;
    int32_t nLine = 0;
    std::wstring wstrMessage;
    int32_t nCountAfterRelease = -1;  // what the catch's Release gave
};

inline CaughtError CatchError(const std::function<void()>& fnBody) {
    CaughtError caught;
    try {
        fnBody();
        ADD_FAILURE() << "no error thrown";
    } catch (QZERR::Error* pError) {
        caught.wstrModule = pError->GetModuleName();
        caught.nCode = pError->GetCode();
        caught.nSubcode = pError->GetSubcode();
        caught.strFile = pError->GetFileName();
        caught.nLine = pError->GetLine();
        caught.wstrMessage = pError->GetMessageText();
        caught.nCountAfterRelease = pError->Release();
    }
    return caught;
}

// The code of the error fnBody throws; its message into *pwstrMessage when
// asked for.
inline int32_t CatchErrorCode(const std::function<void()>& fnBody,
                              std::wstring* pwstrMessage = nullptr) {
    const CaughtError caught = CatchError(fnBody);
    if (pwstrMessage != nullptr) {
        *pwstrMessage = caught.wstrMessage;
    }
    return caught.nCode;
}

}  // namespace QZTEST
