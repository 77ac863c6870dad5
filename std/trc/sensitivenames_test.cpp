/*
 * Runs a table of names through the sensitive-name matcher and compares each verdict, covering
 * whole names, embedded parts and near misses.
 */
#include "std/trc/sensitivenames.h"

#include <gtest/gtest.h>

namespace {

TEST(SensitiveNamesTest, KnownNamesAndSensitivePartsInAnyCase) {
    struct Case {
        const wchar_t* szwName;
        bool bSensitive;
    };
    // The false rows guard against matching too much: PASS and PWD are mere fragments of listed
    // names, and TOKE is one letter short of a part.
    const Case aCases[] = {
        {L"ACCESS_TOKEN", true},
        {L"access_token", true},
        {L"wstrPassMD5", true},
        {L"WSTRPASSMD5", true},
        {L"HDS_CERT_PASS", true},
        {L"SERVICESACCOUNTPWD", true},
        {L"UninstallPwd", true},
        {L"MSSQLACCOUNTPWD", true},
        {L"MY_PASSWORD_FILE", true},
        {L"passwd", true},
        {L"GITHUB_TOKEN", true},
        {L"client_secret", true},
        {L"X_ApiKey", true},
        {L"MY_API_KEY", true},
        {L"AWS_CREDENTIALS", true},
        {L"SSH_PRIVATE_KEY", true},
        {L"PATH", false},
        {L"HOME", false},
        {L"PASS", false},
        {L"PWD", false},
        {L"", false},
        {L"TOKE", false},
    };
    for (const Case& c : aCases) {
        EXPECT_EQ(c.bSensitive, QZSTD::IsSensitiveName(c.szwName)) << c.szwName;
    }
}

}  // namespace
