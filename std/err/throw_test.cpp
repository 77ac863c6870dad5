/*
 * Checks the errors that the throwing helpers produce: module, code, subcode, message and source
 * position. Most checks go through Catch, which runs a lambda, copies the error's data into a
 * plain struct and verifies that the error is freed. The last test catches the raw pointer itself,
 * to show that errors can be caught through their root class.
 */
#include "std/err/throw.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <string>

#include "std/err/error.h"
#include "tests/support/caught_error.h"

namespace {

using Caught = QZTEST::CaughtError;

// The thrown error, which the catch holds the only reference to.
Caught Catch(const std::function<void()>& fnBody) {
    Caught caught = QZTEST::CatchError(fnBody);
    // A count above 0 would mean that something still holds the error. ASSERT_EQ cannot be used in
    // a function that returns a value.
    EXPECT_EQ(0, caught.nCountAfterRelease);
    return caught;
}

TEST(ThrowTest, FrameworkErrorsCarryCodeMessageAndSite) {
    struct Case {
        const char* szName;
        std::function<void()> fnThrow;
        int32_t nCode;
        const wchar_t* szwMessage;
    };
    // In the last row the name holds format directives; it has to be passed as an argument, never
    // merged into the format.
    const Case aCases[] = {
        {"bad parameter", [] { QZSTD_ThrowBadParam("ppCS", "a.cpp", 12); }, 1187,
         L"Bad parameter \"ppCS\""},
        {"assertion", [] { QZSTD_ThrowAssertFailed("n > 0", "a.cpp", 12); }, 1198,
         L"Assertion \"n > 0\" failed"},
        {"false check", [] { QZSTD_CheckOrThrow(false, "b", "a.cpp", 12); }, 1198,
         L"Assertion \"b\" failed"},
        {"percent in the name stays text", [] { QZSTD_ThrowBadParam("%ls%n", "a.cpp", 12); }, 1187,
         L"Bad parameter \"%ls%n\""},
    };
    for (const Case& c : aCases) {
        SCOPED_TRACE(c.szName);
        const Caught caught = Catch(c.fnThrow);
        EXPECT_EQ(L"QZSTD", caught.wstrModule);
        EXPECT_EQ(c.nCode, caught.nCode);
        EXPECT_EQ(0, caught.nSubcode);
        EXPECT_EQ("a.cpp", caught.strFile);
        EXPECT_EQ(12, caught.nLine);
        EXPECT_EQ(c.szwMessage, caught.wstrMessage);
    }
}

TEST(ThrowTest, TrueCheckDoesNothing) { QZSTD_CheckOrThrow(true, "x"); }

TEST(ThrowTest, LastErrorIsTheSubcodeOfASystemError) {
    const Caught caught = Catch([] {
        SetLastError(ERROR_FILE_NOT_FOUND);
        QZSTD_ThrowLastErrorNoMap("f.cpp", 7);
    });
    EXPECT_EQ(1181, caught.nCode);
    EXPECT_EQ(2, caught.nSubcode);
    // Only the frame around the text is compared, as the text itself comes from Windows.
    // ERROR_FILE_NOT_FOUND is 2.
    EXPECT_EQ(0u, caught.wstrMessage.rfind(L"System error 0x2 (", 0)) << caught.wstrMessage;
    EXPECT_EQ(L')', caught.wstrMessage.back());
    EXPECT_EQ(std::wstring::npos, caught.wstrMessage.find(L"\r\n"));
}

TEST(ThrowTest, ErrorsAreCaughtAsRootObjects) {
    try {
        QZERR_throwError(L"QZPAR", 5000, {L"%d items", nullptr, 0}, 3);
    } catch (QZSTD::QZBase* pBase) {
        auto* pError = static_cast<QZERR::Error*>(pBase);
        EXPECT_STREQ(L"QZPAR", pError->GetModuleName());
        // The null file name given above reads back as an empty string.
        EXPECT_STREQ("", pError->GetFileName());
        EXPECT_STREQ(L"3 items", pError->GetMessageText());
        pError->SetSubcode(9);
        EXPECT_EQ(9, pError->GetSubcode());
        // The handler owns the reference, so it releases the error after its last use.
        pBase->Release();
    }
}

}  // namespace
