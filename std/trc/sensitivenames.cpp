// The sensitive-name matcher.  Comparisons fold ASCII letters only, so the
// result never depends on the process locale.
#include "std/trc/sensitivenames.h"

#include <cstddef>

namespace QZSTD {
namespace {

// Whole names, compared over their full length. Entries such as HDS_CERT_PASS and UninstallPwd
// need their place here because they contain none of the parts below; PASS or PWD alone does not
// make a name sensitive.
constexpr std::wstring_view c_aSensitiveNames[] = {
    L"ACCESS_TOKEN",
    L"ACCESS_TOKEN_TTL",
    L"CMD_ACCESS_TOKEN",
    L"HDS_CERT_PASS",
    L"QZASGNBUG_MAIL_PWD",
    L"QZASGNBUG_USER_PASSWORD",
    L"QZCLOUD_AZURE_CLIENT_SECRET",
    L"QZCLOUD_AZURESQL_PASSWORD",
    L"QZCLOUD_GOOGLE_IAM_CLIENT_SECRET",
    L"QZCLOUD_IAM_CLIENT_SECRET",
    L"QZCLOUD_RDS_PASSWORD",
    L"QZNUT_RDS_PASSWORD",
    L"QZDBCON_PASSWORD",
    L"QZEVP_ND_EMAIL_ESMTP_PASSWORD",
    L"QZEVP_ND_SMS_EMAIL_ESMTP_PASSWORD",
    L"QZPEL_B2BC_CERT_PRVPWD_PLAINTEXT",
    L"QZPEL_PROXYHOST_PASSWORD1",
    L"QZPEL_PROXYHOST_PASSWORD",
    L"QZSPL_USER_PWD",
    L"QZSPL_USER_PWD_ENCRYPTED",
    L"QZSRV_PROXY_PASSWORD",
    L"QZTFS_ACCOUNT_PASS",
    L"QZTST_ENV_SSH_PWD",
    L"QZTST_SVC_ACCOUNT_PASSWORD",
    L"MYSQL_PASSWORD",
    L"Password",
    L"PGPASSWORD",
    L"ProxyPassword",
    L"REFRESH_TOKEN",
    L"REFRESH_TOKEN_TTL",
    L"RIUSERPASSWORD",
    L"SERVICESACCOUNTPWD",
    L"SVC_PASSWORD",
    L"SYSTEM_ACCESSTOKEN",
    L"UninstallPwd",
    L"wstrPass",
    L"wstrPassMD5",
    L"wstrPassSHA256",
    L"QZSRV_UNATT_DBMS_PASSWORD",
    L"DRAVPL_API_KEY",
    L"QZCONN_OAUTH2_CLIENT_SECRET_ID",
    L"AZURE_FDE_CLIENT_SECRET",
    L"QZSRV_AZURE_FDE_CLIENT_SECRET",
    L"MSSQLACCOUNTPWD",
};
// Pins the table size, so adding or removing a name has to change this number too.
static_assert(std::size(c_aSensitiveNames) == 44);

// Matched anywhere in a name, so MY_PASSWORD_FILE is caught by PASSWORD. APIKEY and API_KEY are
// both needed because an underscore is compared like any other character.
constexpr std::wstring_view c_aSensitiveParts[] = {
    L"PASSWORD", L"PASSWD", L"SECRET", L"TOKEN", L"APIKEY", L"API_KEY", L"CREDENTIAL", L"PRIVATE",
};

// Maps a to z onto A to Z and returns other characters as they are, so an accented letter equals
// just itself.
constexpr wchar_t FoldCase(wchar_t c) noexcept {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

// The length test comes first because the loop indexes b with positions of a.
bool EqualsFolded(std::wstring_view a, std::wstring_view b) noexcept {
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldCase(a[i]) != FoldCase(b[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Tries the whole names first, then slides each part over the name. An empty name matches nothing,
// as no table entry is empty.
bool IsSensitiveName(std::wstring_view wsvName) noexcept {
    for (std::wstring_view name : c_aSensitiveNames) {
        if (EqualsFolded(wsvName, name)) {
            return true;
        }
    }
    for (std::wstring_view part : c_aSensitiveParts) {
        // Adding on the left avoids an unsigned wrap when the part is longer than the name: for
        // TOKE and TOKEN, 0 + 5 <= 4 fails at once.
        for (size_t i = 0; i + part.size() <= wsvName.size(); ++i) {
            if (EqualsFolded(wsvName.substr(i, part.size()), part)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace QZSTD
