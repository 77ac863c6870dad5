// The password rule's localisation templates and character groups.  No
// operation of this program checks a password; the templates are
// registered so that errors of the rule could be localised, and the groups
// are the rule's static data.
#include <algorithm>
#include <array>
#include <string_view>

#include "std/err/error.h"
#include "std/qznupwd/qznupwd.h"

namespace {

constexpr wchar_t c_szwModule[] = L"QZNUPWD";

// The second text says "0-1" for the digits and lists the specials without
// "<>": it is kept exactly as it stands, since its translation is looked up
// by the MD5 of the text.
constexpr QZERR::ErrorMessageRow c_aTemplates[] = {
    {1, L"The password cannot have less than 8 and more than 16 characters"},
    {2,
     L"The password must contain characters at least from any 3 of following 4 groups:\n"
     L" - A-Z\n - a-z\n - 0-1\n - @#$%^&*-_!+=[]{}|\\:',.?/`~\"();"},
};

constexpr std::wstring_view c_aGroups[] = {
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZ",
    L"abcdefghijklmnopqrstuvwxyz",
    L"0123456789",
    L"@#$%^&*-_!+=[]{}|\\:',.?/`~\"();<>",
};

constexpr size_t c_nGroupChars = 26 + 26 + 10 + 32;

using GroupTable = std::array<QZNUPWD::PasswordCharGroup, c_nGroupChars>;

GroupTable BuildGroupTable() {
    GroupTable table{};
    size_t n = 0;
    for (uint8_t nGroup = 0; nGroup < 4; ++nGroup) {
        for (const wchar_t c : c_aGroups[nGroup]) table[n++] = {c, nGroup};
    }
    std::sort(table.begin(), table.end(),
              [](const auto& a, const auto& b) { return a.cChar < b.cChar; });
    return table;
}

}  // namespace

namespace QZNUPWD {

const PasswordCharGroup* GetPasswordCharGroups(uint32_t* pnCount) noexcept {
    static const GroupTable s_table = BuildGroupTable();
    if (pnCount != nullptr) *pnCount = static_cast<uint32_t>(s_table.size());
    return s_table.data();
}

void RegisterPasswordRuleTemplates() {
    QZERR_RegisterLocalizationTable(c_szwModule, c_aTemplates,
                                    static_cast<uint32_t>(std::size(c_aTemplates)));
}

void UnregisterPasswordRuleTemplates() { QZERR_UnregisterLocalizationTable(c_szwModule); }

}  // namespace QZNUPWD
