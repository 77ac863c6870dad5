// Helpers of the catalogue case tests: element texts built from their
// children, and tables of elements read in lax and strict mode with the
// outcome expected of each.  Test code only.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "soap/test_fixture.h"

namespace QZTEST {

// A minimal complete error record.
inline const std::string c_strError = "<error><code>0</code><line>0</line></error>";

// A params container child named strTag.
inline std::string Params(const std::string& strTag) {
    return "<" + strTag +
           " xsi:type=\"param:params\"><checksum>0</checksum>"
           "<binfmt>PCEtLVFaUEFSQklOIC0tPhwAAAABAAAAAQAAAAAAAAA=</binfmt></" +
           strTag + ">";
}

inline std::string Child(const std::string& strTag, const std::string& strText) {
    return "<" + strTag + ">" + strText + "</" + strTag + ">";
}

// The element strTag as a document root holding the children, less the one
// at nSkip (none when out of range).
inline std::string Root(const std::string& strTag, const std::vector<std::string>& vecChildren,
                        size_t nSkip = SIZE_MAX) {
    std::string str = "<" + strTag + "@NS>";
    for (size_t i = 0; i < vecChildren.size(); ++i) {
        if (i != nSkip) str += vecChildren[i];
    }
    return str + "</" + strTag + ">";
}

// Reads strXml through the dispatch; the outcome in lax and strict mode.
struct Outcome {
    int nLax;
    int nStrict;
};

inline Outcome ReadBoth(SoapTestContext& ctx, const std::string& strXml) {
    Outcome outcome{};
    ctx.Read(strXml, false, {}, &outcome.nLax);
    ctx.Read(strXml, true, {}, &outcome.nStrict);
    return outcome;
}

struct Case {
    const char* szWhat;
    std::string strXml;
    int nLax;
    int nStrict;
};

inline void ExpectOutcomes(const std::vector<Case>& vecCases) {
    SoapTestContext ctx;
    for (const Case& c : vecCases) {
        const Outcome outcome = ReadBoth(ctx, c.strXml);
        EXPECT_EQ(outcome.nLax, c.nLax) << c.szWhat << " (lax)";
        EXPECT_EQ(outcome.nStrict, c.nStrict) << c.szWhat << " (strict)";
    }
}

// A strict reader refuses the element without each required child (one
// row per child) and reads it complete and without the optional ones.
inline void ExpectRequiredSet(const std::string& strTag,
                              const std::vector<std::string>& vecChildren,
                              const std::vector<bool>& vecRequired) {
    SoapTestContext ctx;
    ASSERT_EQ(vecChildren.size(), vecRequired.size());
    std::vector<std::string> vecOnlyRequired;
    for (size_t i = 0; i < vecChildren.size(); ++i) {
        const Outcome outcome = ReadBoth(ctx, Root(strTag, vecChildren, i));
        EXPECT_EQ(outcome.nLax, SOAP_OK) << strTag << " without child " << i + 1;
        EXPECT_EQ(outcome.nStrict, vecRequired[i] ? SOAP_OCCURS : SOAP_OK)
            << strTag << " without child " << i + 1;
        if (vecRequired[i]) vecOnlyRequired.push_back(vecChildren[i]);
    }
    EXPECT_EQ(ReadBoth(ctx, Root(strTag, vecOnlyRequired)).nStrict, SOAP_OK)
        << strTag << " with its required children only";
}

}  // namespace QZTEST
